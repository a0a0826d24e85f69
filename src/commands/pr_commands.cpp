// Pull-request commands: the sidebar list, ignored pull requests, ignoring.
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
  OVELO_CHECK(context.db->set_pr_ignored(pr_id, ignored));
  return Json(nullptr);
}

}  // namespace ovelo::commands
