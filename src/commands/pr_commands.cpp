// Pull-request commands: the sidebar list, ignored pull requests, ignoring.
#include "base/workers.h"
#include "commands/bodies.h"
#include "db/records.h"
#include "repos/worktree.h"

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
  OVELO_CHECK(context.db->set_pr_ignored(pr_id, ignored));
  if (ignored) {
    // An ignored pull request's checkout goes, on a worker thread (git).
    OVELO_TRY(auto pr, context.db->get_pull_request(pr_id));
    if (pr && pr->github_repo) {
      OVELO_TRY(auto repo, context.db->find_active_repo(*pr->github_repo));
      if (repo) {
        (void)spawn_worker([clone = repo->local_path, name = repo->github_repo,
                            number = pr->pr_number] { remove_pr_worktree(clone, name, number); });
      }
    }
  }
  return Json(nullptr);
}

}  // namespace ovelo::commands
