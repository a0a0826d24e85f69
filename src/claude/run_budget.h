// The limit per review as the reviewer's own budget. The CLI ends a run once what that run has
// spent reaches "--max-budget-usd", looking after each model turn (so the turn that reaches
// the budget is the last, and may go past it); a resumed session's earlier runs do not count.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovelo {

// A review's or follow-up's arguments with "--max-budget-usd <amount>" among their options,
// before the "--" that ends them; unchanged when there is no limit.
std::vector<std::string> with_budget(std::vector<std::string> args,
                                     const std::optional<double>& limit_usd);

}  // namespace ovelo
