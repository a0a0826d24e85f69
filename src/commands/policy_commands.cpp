// Review policy commands: each repository's policy, read and changed by the user.
#include "commands/bodies.h"
#include "poller/poller.h"
#include "settings/repo_policy.h"

namespace ovelo::commands {

CommandResult get_repo_policy(const CommandContext& context, int64_t repo_id) {
  OVELO_TRY(auto repo, context.db->find_active_repo(repo_id));
  if (!repo) return not_found("Repo not found");
  OVELO_TRY(RepoPolicy policy, read_repo_policy(*context.db, repo_id));
  return to_json(policy);
}

CommandResult set_repo_policy(const CommandContext& context, int64_t repo_id,
                              const Json& changes) {
  OVELO_TRY(auto repo, context.db->find_active_repo(repo_id));
  if (!repo) return not_found("Repo not found");
  OVELO_TRY(RepoPolicy policy, write_repo_policy(*context.db, repo_id, changes));
  // The listed pull requests follow the new policy at once (a head left to the user is
  // reviewed when nothing holds it back any more), not at the next poll.
  (void)spawn_repo_poll(context.app, context.db, *repo);
  return to_json(policy);
}

}  // namespace ovelo::commands
