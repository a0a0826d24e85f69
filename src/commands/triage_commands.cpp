// Triage: the open findings of each listed pull request's latest review, by severity.
#include "claude/triage.h"
#include "commands/bodies.h"

namespace ovelo::commands {

CommandResult list_triage(const CommandContext& context) {
  OVELO_TRY(auto prs, context.db->list_pull_requests());
  OVELO_TRY(auto all, triage_counts(*context.db, prs));
  return to_json_list(all);
}

}  // namespace ovelo::commands
