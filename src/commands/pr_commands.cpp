// Pull-request commands: the sidebar list, ignored pull requests, ignoring.
#include "commands/bodies.h"
#include "db/records.h"

namespace ovelo::commands {

CommandResult list_pull_requests(const CommandContext& context) {
  auto prs = context.db->list_pull_requests();
  if (!prs) return prs.take_error();
  return to_json_list(prs.value());
}

CommandResult list_ignored_prs(const CommandContext& context, int64_t repo_id) {
  auto prs = context.db->list_ignored_prs(repo_id);
  if (!prs) return prs.take_error();
  return to_json_list(prs.value());
}

CommandResult set_pr_ignored(const CommandContext& context, int64_t pr_id, bool ignored) {
  auto changed = context.db->set_pr_ignored(pr_id, ignored);
  if (!changed) return changed.take_error();
  return Json(nullptr);
}

}  // namespace ovelo::commands
