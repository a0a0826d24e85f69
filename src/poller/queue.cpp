// The review queue: every review is created "queued" and started here, at most
// `reviews_at_once` at a time, the user's requests first, then the oldest first. Whoever moves
// a review from "queued" to "in_progress" runs it.
#include <mutex>

#include "base/events.h"
#include "base/workers.h"
#include "claude/runner.h"
#include "logger/logger.h"
#include "poller/poller.h"
#include "settings/settings.h"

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

// Runs a claimed review on a worker thread that holds one slot; when the run has ended the
// slot goes back and the queue is looked at again. False when the thread could not start.
bool run_claimed_review(AppHandlePtr app, DatabasePtr db, const Review& review,
                        const PullRequest& pr, const Repo& repo) {
  // The user's re-review continues the pull request's conversation; an automatic review of a
  // new head starts a fresh one.
  const std::optional<std::string> session_id =
      review.requested ? pr.session_id : std::optional<std::string>{};
  const std::string prefix = review.requested
                                 ? std::string("Review failed: ")
                                 : "Review failed for PR #" + std::to_string(pr.pr_number) + ": ";
  const int64_t review_id = review.id;
  const std::optional<std::string> model = review.model;
  return spawn_worker([app, db, review_id, pr, repo, model, session_id, prefix] {
    Status result = run_review(app, db, review_id, pr.id, repo.local_path, repo.github_repo,
                               pr.pr_number, model, session_id);
    if (!result) report_failure(*app, prefix + result.error());
    give_slot();
    process_queued_reviews(app, db);
  });
}

}  // namespace

void start_review_for_pr(AppHandlePtr app, DatabasePtr db, int64_t pr_id) {
  Result<int64_t> created = db->create_review(pr_id, std::nullopt);
  if (!created) {
    log("ERROR", "Failed to create review: " + created.error());
    return;
  }
  process_queued_reviews(app, db);
}

Result<int64_t> request_review(AppHandlePtr app, DatabasePtr db, int64_t pr_id,
                               const std::optional<std::string>& model) {
  OVELO_TRY(int64_t review_id, db->create_review(pr_id, model, /*requested=*/true));
  (void)db->set_pr_skipped(pr_id, std::nullopt);  // the head left to the user is reviewed now
  process_queued_reviews(app, db);
  return review_id;
}

void process_queued_reviews(AppHandlePtr app, DatabasePtr db) {
  const int limit = reviews_at_once(*db);
  Result<std::vector<Review>> queued = db->get_queued_reviews();
  if (!queued) return;
  for (const Review& review : *queued) {
    if (!take_slot(limit)) return;
    Result<bool> claimed = db->claim_review(review.id);
    if (!claimed || !*claimed) {
      give_slot();
      continue;
    }

    // From here on this thread owns the review: if it cannot be run, it is failed rather
    // than left "in_progress" with nothing running it.
    std::optional<std::pair<PullRequest, Repo>> found = find_pr_and_repo(*db, review.pr_id);
    if (!found) {
      give_slot();
      log("WARN", "Review " + std::to_string(review.id) +
                      " cannot run: its pull request or repository is gone");
      fail_unrunnable_review(*app, *db, review.id, "its pull request or repository is gone");
      continue;
    }
    if (!run_claimed_review(app, db, review, found->first, found->second)) {
      give_slot();
      fail_unrunnable_review(*app, *db, review.id, "failed to spawn thread");
      report_failure(*app, "Review failed: failed to spawn thread");
    }
  }
}

void close_review_queue() {
  Slots& s = slots();
  std::lock_guard lock(s.mutex);
  s.closed = true;
}

}  // namespace ovelo
