// The review queue: whoever moves a review from "queued" to "in_progress" runs it.
#include "base/events.h"
#include "base/workers.h"
#include "claude/runner.h"
#include "logger/logger.h"
#include "poller/poller.h"

namespace ovelo {

namespace {

void report_failure(AppHandle& app, const std::string& text) {
  log("ERROR", text);
  emit_review_error(app, text);
}

}  // namespace

void start_review_for_pr(AppHandlePtr app, const std::string& local_path,
                         const std::string& github_repo, DatabasePtr db, int64_t pr_id,
                         int64_t pr_number) {
  const std::string prefix = "Review failed for PR #" + std::to_string(pr_number) + ": ";
  bool started = spawn_worker([=] {
    Result<int64_t> created = db->create_review(pr_id, std::nullopt);
    if (!created) {
      log("ERROR", "Failed to create review: " + created.error());
      return;
    }
    // A claim that answers false, or fails, leaves the review to its owner or the queue.
    Result<bool> claimed = db->claim_review(*created);
    if (!claimed || !*claimed) return;
    Status result = run_review(app, db, *created, pr_id, local_path, github_repo, pr_number,
                               std::nullopt, std::nullopt);
    if (!result) report_failure(*app, prefix + result.error());
  });
  if (!started) log("ERROR", prefix + "failed to spawn thread");
}

void process_queued_reviews(AppHandlePtr app, DatabasePtr db) {
  Result<std::vector<Review>> queued = db->get_queued_reviews();
  if (!queued) return;
  for (const Review& review : *queued) {
    Result<bool> claimed = db->claim_review(review.id);
    if (!claimed || !*claimed) continue;

    // From here on this thread owns the review: if it cannot be run, it is failed rather
    // than left "in_progress" with nothing running it.
    Result<std::optional<PullRequest>> pr = db->get_pull_request(review.pr_id);
    std::optional<Repo> repo;
    if (pr && pr->has_value() && (*pr)->github_repo) {
      if (Result<std::vector<Repo>> repos = db->list_repos(); repos) {
        for (const Repo& candidate : *repos) {
          if (candidate.github_repo == *(*pr)->github_repo) {
            repo = candidate;
            break;
          }
        }
      }
    }
    if (!repo) {
      log("WARN", "Review " + std::to_string(review.id) +
                      " cannot run: its pull request or repository is gone");
      fail_unrunnable_review(*app, *db, review.id);
      continue;
    }

    const int64_t pr_id = review.pr_id;
    const int64_t pr_number = (*pr)->pr_number;
    const std::optional<std::string> model = review.model;
    const int64_t review_id = review.id;
    bool started = spawn_worker([app, db, review_id, pr_id, repo = *repo, pr_number, model] {
      Status result = run_review(app, db, review_id, pr_id, repo.local_path, repo.github_repo,
                                 pr_number, model, std::nullopt);
      if (!result) report_failure(*app, "Review failed: " + result.error());
    });
    if (!started) {
      fail_unrunnable_review(*app, *db, review_id);
      report_failure(*app, "Review failed: failed to spawn thread");
    }
  }
}

}  // namespace ovelo
