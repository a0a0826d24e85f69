// Pull-request commands: the sidebar list, ignored pull requests, ignoring.
#include "base/events.h"
#include "claude/review_life.h"
#include "poller/poller.h"
#include "commands/bodies.h"
#include "db/records.h"

namespace ovelo::commands {

CommandResult list_pull_requests(const CommandContext& context) {
  OVELO_TRY(auto prs, context.db->list_pull_requests());
  return to_json_list(prs);
}

CommandResult list_ignored_prs(const CommandContext& context, int64_t repo_id) {
  OVELO_TRY(auto prs, context.db->list_ignored_prs(repo_id));
  return to_json_list(prs);
}

CommandResult set_pr_ignored(const CommandContext& context, int64_t pr_id, bool ignored) {
  OVELO_TRY(auto pr, context.db->get_pull_request(pr_id));
  if (!pr) return Json(nullptr);  // nothing to ignore: nothing changes
  OVELO_CHECK(context.db->set_pr_ignored(pr_id, ignored));
  emit_pull_requests_changed(*context.app);
  if (ignored && pr->github_repo) {
    // Its runs end first; its checkout goes once none holds it (git, on a worker thread).
    OVELO_TRY(auto repo, context.db->find_active_repo(*pr->github_repo));
    if (repo)
      end_pr_runs_then_remove_checkout(context.app, context.db, *pr, *repo, kStoppedIgnored,
                                       /*on_this_thread=*/false);
    else
      (void)cancel_reviews_of_pr(*context.app, *context.db, pr_id, kStoppedIgnored);
  }
  return Json(nullptr);
}

}  // namespace ovelo::commands
