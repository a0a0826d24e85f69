#include "claude/review_life.h"

#include "base/events.h"
#include "base/point_hook.h"
#include "claude/reviewer_process.h"
#include "db/records.h"
#include "logger/logger.h"

namespace ovelo {

namespace {

const std::vector<std::string> kFromQueued = {"queued"};
const std::vector<std::string> kFromRunning = {"in_progress"};
const std::vector<std::string> kFromActive = {"queued", "in_progress"};

// The review's record as JSON, null when it cannot be read.
Json review_json(Database& db, int64_t review_id) {
  Result<std::optional<Review>> review = db.get_review(review_id);
  if (!review || !*review) return nullptr;
  return to_json(**review);
}

// A transition that failed in the store is logged and counts as lost: the review keeps the
// status it had, which the caller's next step (or start-up recovery) deals with.
bool transition(Database& db, int64_t review_id, const std::vector<std::string>& from,
                const std::string& to, const std::optional<std::string>& error) {
  Result<bool> changed = db.transition_review(review_id, from, to, error);
  if (!changed) {
    log("ERROR", "Review " + std::to_string(review_id) + " could not become " + to + ": " +
                     changed.error());
    return false;
  }
  return *changed;
}

void tell_ended(AppHandle& app, Database& db, int64_t review_id) {
  emit_review_done(app, review_id, review_json(db, review_id));
  emit_pull_requests_changed(app);
}

PointHook<LifePoint>& life_hook() {
  static auto* hook = new PointHook<LifePoint>();  // outlives detached runner threads
  return *hook;
}

}  // namespace

bool claim_review(AppHandle& app, Database& db, int64_t review_id) {
  if (!transition(db, review_id, kFromQueued, "in_progress", std::nullopt)) return false;
  emit_pull_requests_changed(app);
  return true;
}

bool finish_review(AppHandle& app, Database& db, int64_t review_id,
                   const std::optional<std::string>& failure,
                   const std::function<void()>& before_told) {
  if (!transition(db, review_id, kFromRunning, failure ? "failed" : "completed", failure))
    return false;
  if (before_told) before_told();
  tell_ended(app, db, review_id);
  return true;
}

bool cancel_review(AppHandle& app, Database& db, int64_t review_id, const std::string& reason) {
  if (!transition(db, review_id, kFromActive, "cancelled", reason)) return false;
  // The status is written first: a runner that enters its run from here on finds the review
  // cancelled and starts nothing; one that entered before is in the running table, where
  // this reaches it (a run entered but not started yet is stopped as it starts).
  (void)stop_run(review_id);
  log("INFO", "Review " + std::to_string(review_id) + " cancelled: " + reason);
  tell_ended(app, db, review_id);
  return true;
}

std::vector<int64_t> cancel_reviews_of_pr(AppHandle& app, Database& db, int64_t pr_id,
                                          const std::string& reason) {
  std::vector<int64_t> cancelled;
  Result<std::vector<Review>> active = db.active_reviews_for_pr(pr_id);
  if (!active) {
    log("ERROR", "Reviews of pull request " + std::to_string(pr_id) +
                     " could not be read to cancel them: " + active.error());
    return cancelled;
  }
  for (const Review& review : *active)
    if (cancel_review(app, db, review.id, reason)) cancelled.push_back(review.id);
  return cancelled;
}

std::vector<int64_t> recover_reviews_at_start(Database& db) {
  Result<std::vector<int64_t>> ids = db.fail_in_progress_reviews(kStoppedWithOvelo);
  if (!ids) {
    log("ERROR", "Failed to recover reviews left in progress: " + ids.error());
    return {};
  }
  for (int64_t id : *ids)
    log("WARN", "Review " + std::to_string(id) + " was still in progress at start-up, marked failed");
  return *ids;
}

void announce_followup_done(AppHandle& app, Database& db, int64_t review_id) {
  emit_review_done(app, review_id, review_json(db, review_id), /*followup=*/true);
}

void set_review_life_hook(std::function<void(LifePoint, int64_t)> hook) {
  life_hook().set(std::move(hook));
}

void review_life_point(LifePoint point, int64_t review_id) { life_hook().reach(point, review_id); }

}  // namespace ovelo
