// The pull requests the user ignored, of every watched repository, for Settings to restore.
#include "commands/bodies.h"

namespace ovelo::commands {

CommandResult list_all_ignored_prs(const CommandContext& context) {
  OVELO_TRY(auto repos, context.db->list_repos());
  std::vector<PullRequest> all;
  for (const Repo& repo : repos) {
    OVELO_TRY(auto prs, context.db->list_ignored_prs(repo.id));
    all.insert(all.end(), prs.begin(), prs.end());
  }
  return to_json_list(all);
}

}  // namespace ovelo::commands
