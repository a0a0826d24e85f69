// Review commands: reading reviews and their messages, starting, cancelling and continuing a
// review, and the user's resolved findings.
#include <optional>

#include "claude/followup.h"
#include "claude/runner.h"
#include "commands/bodies.h"
#include "db/records.h"

namespace ovelo::commands {

namespace {

// The active repository whose GitHub name is `github_repo`.
Result<Repo> active_repo_named(Database& db, const std::string& github_repo) {
  auto repos = db.list_repos();
  if (!repos) return repos.take_error();
  for (const auto& repo : repos.value())
    if (repo.github_repo == github_repo) return repo;
  return make_error("Repo not found");
}

}  // namespace

CommandResult list_reviews_for_pr(const CommandContext& context, int64_t pr_id) {
  auto reviews = context.db->list_reviews_for_pr(pr_id);
  if (!reviews) return reviews.take_error();
  return to_json_list(reviews.value());
}

CommandResult get_review_messages(const CommandContext& context, int64_t review_id) {
  auto messages = context.db->get_review_messages(review_id);
  if (!messages) return messages.take_error();
  return to_json_list(messages.value());
}

CommandResult trigger_review(const CommandContext& context, int64_t pr_id,
                             const std::optional<std::string>& requested_model) {
  auto pr = context.db->get_pull_request(pr_id);
  if (!pr) return pr.take_error();
  if (!pr.value()) return make_error("PR not found");
  const PullRequest& found = *pr.value();

  // An empty model name means the reviewer's default, as does no name at all.
  std::optional<std::string> model = requested_model;
  if (model && model->empty()) model.reset();
  const std::optional<std::string> session_id = found.session_id;

  // The repository is checked before the review is created, so a pull request whose
  // repository is gone (or inactive) leaves no review behind that nothing would ever run.
  if (!found.github_repo) return make_error("No github repo for PR");
  auto repo = active_repo_named(*context.db, *found.github_repo);
  if (!repo) return repo.take_error();

  auto review_id = context.db->create_review(pr_id, model);
  if (!review_id) return review_id.take_error();
  auto claimed = context.db->claim_review(review_id.value());
  if (!claimed) return claimed.take_error();
  // When the claim did not change the row, the queue took the review in between and runs it.
  if (claimed.value())
    spawn_requested_review(context.app, context.db, review_id.value(), found.id,
                           repo.value().local_path, *found.github_repo, found.pr_number, model,
                           session_id);
  return Json(review_id.value());
}

CommandResult cancel_review(const CommandContext& context, int64_t review_id) {
  // Only a reviewer that was still running is marked cancelled; anything else is left as is.
  if (ovelo::cancel_review(review_id)) {
    auto updated = context.db->update_review_status(review_id, "cancelled");
    if (!updated) return updated.take_error();
  }
  return Json(nullptr);
}

CommandResult send_followup(const CommandContext& context, int64_t review_id,
                            const std::string& message) {
  auto review = context.db->get_review(review_id);
  if (!review) return review.take_error();
  if (!review.value()) return make_error("Review not found");
  const int64_t pr_id = review.value()->pr_id;

  auto pr = context.db->get_pull_request(pr_id);
  if (!pr) return pr.take_error();
  if (!pr.value()) return make_error("PR not found");
  if (!pr.value()->session_id) return make_error("No session ID for this PR");
  if (!pr.value()->github_repo) return make_error("No github repo for PR");
  auto repo = active_repo_named(*context.db, *pr.value()->github_repo);
  if (!repo) return repo.take_error();

  spawn_followup(context.app, context.db, review_id, pr_id, *pr.value()->session_id,
                 repo.value().local_path, message);
  return Json(nullptr);
}

CommandResult get_resolved_findings(const CommandContext& context) {
  auto keys = context.db->get_resolved_findings();
  if (!keys) return keys.take_error();
  Json list = Json::array();
  for (const auto& key : keys.value()) list.push_back(key);
  return list;
}

CommandResult set_finding_resolved(const CommandContext& context, const std::string& finding_key,
                                   bool resolved) {
  auto changed = context.db->set_finding_resolved(finding_key, resolved);
  if (!changed) return changed.take_error();
  return Json(nullptr);
}

}  // namespace ovelo::commands
