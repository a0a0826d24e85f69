// Review commands: reading reviews and their messages, starting, cancelling and continuing a
// review, and the user's resolved findings.
#include <filesystem>
#include <optional>
#include <system_error>

#include "claude/followup.h"
#include "claude/review_life.h"
#include "claude/reviewer_process.h"
#include "claude/runner.h"
#include "base/events.h"
#include "commands/bodies.h"
#include "db/records.h"
#include "poller/poller.h"
#include "repos/worktree.h"

namespace ovelo::commands {

namespace {

// The active repository whose GitHub name is `github_repo`.
Result<Repo> active_repo_named(Database& db, const std::string& github_repo) {
  OVELO_TRY(auto repo, db.find_active_repo(github_repo));
  if (!repo) return not_found("Repo not found");
  return *repo;
}

}  // namespace

CommandResult list_reviews_for_pr(const CommandContext& context, int64_t pr_id) {
  OVELO_TRY(auto reviews, context.db->list_reviews_for_pr(pr_id));
  return to_json_list(reviews);
}

CommandResult get_review_messages(const CommandContext& context, int64_t review_id) {
  OVELO_TRY(auto messages, context.db->get_review_messages(review_id));
  return to_json_list(messages);
}

CommandResult get_review_messages_page(const CommandContext& context, int64_t review_id,
                                       std::optional<int64_t> before, int64_t limit) {
  if (limit < 1 || limit > 1000)
    return invalid_argument("invalid args `limit` for command `get_review_messages_page`: "
                            "expected a whole number from 1 to 1000");
  OVELO_TRY(auto page, context.db->get_review_messages_page(review_id, before, limit));
  return to_json(page);
}

CommandResult trigger_review(const CommandContext& context, int64_t pr_id,
                             const std::optional<std::string>& requested_model) {
  OVELO_TRY(auto pr, context.db->get_pull_request(pr_id));
  if (!pr) return not_found("PR not found");
  const PullRequest& found = *pr;

  // An empty model name means the reviewer's default, as does no name at all.
  std::optional<std::string> model = requested_model;
  if (model && model->empty()) model.reset();

  // The repository is checked before the review is created, so a pull request whose
  // repository is gone (or inactive) leaves no review behind that nothing would ever run.
  if (!found.github_repo) return invalid_argument("No github repo for PR");
  OVELO_TRY(Repo repo, active_repo_named(*context.db, *found.github_repo));

  OVELO_TRY(int64_t review_id, request_review(context.app, context.db, found.id, model));
  return Json(review_id);
}

CommandResult cancel_review(const CommandContext& context, int64_t review_id) {
  // A queued or running review is cancelled; otherwise Stop ends a running follow-up. Stop on a
  // review that has ended (or never was) changes nothing.
  if (!ovelo::cancel_review(*context.app, *context.db, review_id, kStoppedByUser))
    (void)stop_run(review_id);
  return Json(nullptr);
}

CommandResult send_followup(const CommandContext& context, int64_t review_id,
                            const std::string& message) {
  OVELO_TRY(auto review, context.db->get_review(review_id));
  if (!review) return not_found("Review not found");
  const int64_t pr_id = review->pr_id;

  OVELO_TRY(auto pr, context.db->get_pull_request(pr_id));
  if (!pr) return not_found("PR not found");
  // A follow-up continues its own review's conversation; a review of an older build, which
  // named none, continues the pull request's latest one.
  const std::optional<std::string> session = review->session_id ? review->session_id : pr->session_id;
  if (!session) return invalid_argument("No session ID for this PR");
  if (!pr->github_repo) return invalid_argument("No github repo for PR");
  OVELO_TRY(Repo repo, active_repo_named(*context.db, *pr->github_repo));

  // A follow-up runs where its review ran: its tools see the same code as the review did.
  std::string folder = repo.local_path;
  if (review->checkout == "worktree") {
    std::string worktree = pr_worktree_path(*pr->github_repo, pr->pr_number);
    std::error_code error;
    if (std::filesystem::is_directory(worktree, error)) folder = std::move(worktree);
  }
  OVELO_CHECK(spawn_followup(context.app, context.db, review_id, pr_id, *session, folder, message,
                             [app = context.app, db = context.db] {
                               // On the follow-up's thread: a review that waited for it starts.
                               process_queued_reviews(app, db);
                             }));
  return Json(nullptr);
}

CommandResult get_resolved_findings(const CommandContext& context, int64_t pr_id) {
  OVELO_TRY(auto keys, context.db->get_resolved_findings(pr_id));
  Json list = Json::array();
  for (const auto& key : keys) list.push_back(key);
  return list;
}

CommandResult set_finding_resolved(const CommandContext& context, int64_t pr_id,
                                   const std::string& finding_key, bool resolved) {
  OVELO_TRY(auto pr, context.db->get_pull_request(pr_id));
  if (!pr) return not_found("PR not found");
  OVELO_CHECK(context.db->set_finding_resolved(pr_id, finding_key, resolved));
  // The sidebar counts the open findings of each pull request.
  emit_pull_requests_changed(*context.app);
  return Json(nullptr);
}

}  // namespace ovelo::commands
