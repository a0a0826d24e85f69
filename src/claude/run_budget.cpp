/*
 * Puts the spending limit into a run's argument list as two separate elements, the option and its
 * amount.
 */
#include "claude/run_budget.h"

#include <algorithm>

#include "settings/spending_limit.h"

namespace ovelo {

std::vector<std::string> with_budget(std::vector<std::string> args,
                                     const std::optional<double>& limit_usd) {
  if (!limit_usd) return args;
  // Without a "--", this is end() and the pair is appended.
  auto end_of_options = std::find(args.begin(), args.end(), "--");
  args.insert(end_of_options, {"--max-budget-usd", budget_argument(*limit_usd)});
  return args;
}

}  // namespace ovelo
