// The review queue: every review is created "queued" and started here, at most
// `reviews_at_once` at a time, the user's requests first, then the oldest first. Whoever moves
// a review from "queued" to "in_progress" runs it. Once today's spending has reached the daily
// limit, automatic reviews wait until the limit is raised or the day turns.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/events.h"
#include "platform/workers.h"
#include "claude/pr_runs.h"
#include "claude/review_life.h"
#include "claude/runner.h"
#include "logger/logger.h"
#include "poller/poller.h"
#include "settings/settings.h"
#include "settings/spending_limit.h"

namespace ovelo {

namespace {

void report_failure(AppHandle& app, const std::string& text) {
  log("ERROR", text);
  emit_review_error(app, text);
}

// The slots of running reviews. A slot is taken before a review is claimed and given back when
// its run has ended (or when there was nothing to claim after all).
struct Slots {
  std::mutex mutex;
  int taken = 0;
  bool closed = false;  // quitting: no review starts any more
};

Slots& slots() {
  static auto* all = new Slots();  // outlives detached runner threads
  return *all;
}

bool take_slot(int limit) {
  Slots& s = slots();
  std::lock_guard lock(s.mutex);
  if (s.closed || s.taken >= limit) return false;
  ++s.taken;
  return true;
}

void give_slot() {
  Slots& s = slots();
  std::lock_guard lock(s.mutex);
  --s.taken;
}

// The active repository a pull request belongs to, if both are still there.
std::optional<std::pair<PullRequest, Repo>> find_pr_and_repo(Database& db, int64_t pr_id) {
  Result<std::optional<PullRequest>> pr = db.get_pull_request(pr_id);
  if (!pr || !pr->has_value() || !(*pr)->github_repo) return std::nullopt;
  Result<std::optional<Repo>> repo = db.find_active_repo(*(*pr)->github_repo);
  if (!repo || !repo->has_value()) return std::nullopt;
  return std::make_pair(**pr, **repo);
}

// The conversation a review continues: the user's re-review continues that of the pull
// request's latest review (or, for reviews of older builds, the pull request's latest one); an
// automatic review of a new head starts a fresh one.
std::optional<std::string> session_to_resume(Database& db, const Review& review,
                                             const PullRequest& pr) {
  if (!review.requested) return std::nullopt;
  if (auto reviews = db.list_reviews_for_pr(pr.id); reviews) {
    for (auto it = reviews->rbegin(); it != reviews->rend(); ++it)
      if (it->id != review.id && it->session_id) return it->session_id;
  }
  return pr.session_id;
}

// Runs a claimed review on a worker thread that holds its slot and its pull request; when the
// run has ended both go back and the queue is looked at again. False when the thread could not
// start.
bool run_claimed_review(AppHandlePtr app, DatabasePtr db, const Review& review,
                        const PullRequest& pr, const Repo& repo) {
  const std::optional<std::string> session_id = session_to_resume(*db, review, pr);
  const std::string prefix = review.requested
                                 ? std::string("Review failed: ")
                                 : "Review failed for PR #" + std::to_string(pr.pr_number) + ": ";
  const int64_t review_id = review.id;
  const std::optional<std::string> model = review.model;
  return spawn_worker([app, db, review_id, pr, repo, model, session_id, prefix] {
    Status result = run_review(app, db, review_id, pr.id, repo.local_path, repo.github_repo,
                               pr.pr_number, model, session_id);
    if (!result) report_failure(*app, prefix + result.error());
    release_pr(pr.id);
    give_slot();
    process_queued_reviews(app, db);
  });
}

// Claims a queued review whose pull request is free, holding the pull request for it; false
// (and nothing held) when it cannot run now: a run of the same pull request goes on (this one
// waits for it), or another thread claimed it.
bool claim_for_run(AppHandle& app, Database& db, const Review& review) {
  if (!hold_pr(review.pr_id, review.id, RunKind::Review)) return false;
  if (claim_review(app, db, review.id)) return true;
  release_pr(review.pr_id);
  return false;
}

// Whether automatic reviews wait now: today's spending has reached the daily limit. The user's
// own requests (the page asks before it makes one past the limit) do not wait. A store that
// cannot tell lets them run, as without a limit (logged). The first pass that holds reviews back
// logs why, once until the limit no longer holds.
bool daily_limit_holds_back(Database& db, const std::vector<Review>& queued) {
  static std::atomic<bool> told{false};
  Result<DailyLimitState> state = daily_limit_state(db);
  if (!state) {
    log("WARN", "Could not read today's spending, the daily limit is not applied: " +
                    state.error());
    return false;
  }
  if (!state->reached()) {
    told = false;
    return false;
  }
  const auto waiting = std::count_if(queued.begin(), queued.end(),
                                     [](const Review& review) { return !review.requested; });
  if (waiting > 0 && !told.exchange(true))
    log("INFO", daily_limit_message(*state) + " (" + std::to_string(waiting) +
                    " automatic reviews wait)");
  return true;
}

}  // namespace

void start_review_for_pr(AppHandlePtr app, DatabasePtr db, int64_t pr_id) {
  Result<std::optional<int64_t>> created = db->create_review_if_idle(pr_id, std::nullopt, false);
  if (!created) {
    log("ERROR", "Failed to create review: " + created.error());
    return;
  }
  if (*created) emit_pull_requests_changed(*app);
  process_queued_reviews(app, db);
}

Result<int64_t> request_review(AppHandlePtr app, DatabasePtr db, int64_t pr_id,
                               const std::optional<std::string>& model) {
  OVELO_TRY(std::optional<int64_t> review_id,
            db->create_review_if_idle(pr_id, model, /*requested=*/true));
  if (!review_id) return invalid_argument(kReviewAlreadyActive);
  (void)db->set_pr_skipped(pr_id, std::nullopt);  // the head left to the user is reviewed now
  emit_pull_requests_changed(*app);
  process_queued_reviews(app, db);
  return *review_id;
}

void process_queued_reviews(AppHandlePtr app, DatabasePtr db) {
  const int limit = reviews_at_once(*db);
  Result<std::vector<Review>> queued = db->get_queued_reviews();
  if (!queued) return;
  const bool automatic_wait = daily_limit_holds_back(*db, *queued);
  for (const Review& review : *queued) {
    if (automatic_wait && !review.requested) continue;  // until the limit is raised or tomorrow
    if (!take_slot(limit)) return;
    if (!claim_for_run(*app, *db, review)) {
      give_slot();
      continue;
    }
    review_life_point(LifePoint::Claimed, review.id);

    // From here on this thread owns the review: if it cannot be run, it is failed rather
    // than left "in_progress" with nothing running it.
    std::optional<std::pair<PullRequest, Repo>> found = find_pr_and_repo(*db, review.pr_id);
    if (!found) {
      release_pr(review.pr_id);
      give_slot();
      log("WARN", "Review " + std::to_string(review.id) +
                      " cannot run: its pull request or repository is gone");
      (void)finish_review(*app, *db, review.id,
                          "The reviewer stopped: its pull request or repository is gone");
      continue;
    }
    if (!run_claimed_review(app, db, review, found->first, found->second)) {
      release_pr(review.pr_id);
      give_slot();
      (void)finish_review(*app, *db, review.id, "The reviewer stopped: failed to spawn thread");
      report_failure(*app, "Review failed: failed to spawn thread");
    }
  }
}

void close_review_queue() {
  Slots& s = slots();
  std::lock_guard lock(s.mutex);
  s.closed = true;
}

void reopen_review_queue() {
  Slots& s = slots();
  std::lock_guard lock(s.mutex);
  s.closed = false;
}

}  // namespace ovelo
