// Triage: the open findings of each listed pull request's latest review, by severity.
#include "claude/triage.h"
#include "commands/bodies.h"

namespace ovelo::commands {

CommandResult list_triage(const CommandContext& context) {
  OVELO_TRY(auto prs, context.db->list_pull_requests());
  OVELO_TRY(auto all, triage_counts(*context.db, prs));
  Json list = Json::array();
  for (const TriageCounts& counts : all)
    list.push_back({{"pr_id", counts.pr_id},
                    {"high", counts.high},
                    {"medium", counts.medium},
                    {"low", counts.low}});
  return list;
}

}  // namespace ovelo::commands
