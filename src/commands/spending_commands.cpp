// What the reviews cost: read from the store's figures of every run; and the spending limits.
#include <algorithm>

#include "commands/bodies.h"
#include "settings/settings.h"
#include "settings/spending_limit.h"

namespace ovelo::commands {

CommandResult get_spending(const CommandContext& context) {
  Result<Spending> spending = context.db->spending();
  if (!spending) return spending.take_error();
  return to_json(*spending);
}

namespace {

// An amount that is not set goes out as null, so that it stays distinct from an amount of 0.
Json optional_dollars(const std::optional<double>& amount) {
  return amount ? Json(*amount) : Json(nullptr);
}

}  // namespace

// A queued review counts as waiting only when the limit is reached and nobody requested it: with
// the limit reached and three queued, one of them requested, `waiting` is 2. Below the limit it is
// 0, however long the queue.
CommandResult get_spending_limit(const CommandContext& context) {
  OVELO_TRY(DailyLimitState daily, daily_limit_state(*context.db));
  OVELO_TRY(std::vector<Review> queued, context.db->get_queued_reviews());
  const bool reached = daily.reached();
  const auto waiting = reached ? std::count_if(queued.begin(), queued.end(),
                                               [](const Review& r) { return !r.requested; })
                               : 0;
  // Without a daily limit, `spent_today_usd` is a plain 0 and not a measured figure.
  return Json{{"daily_limit_usd", optional_dollars(daily.limit)},
              {"review_limit_usd", optional_dollars(review_limit_usd(*context.db))},
              {"spent_today_usd", daily.limit ? daily.spent_today : 0.0},
              {"reached", reached},
              {"waiting", waiting},
              {"message", reached ? Json(daily_limit_message(daily)) : Json(nullptr)}};
}

}  // namespace ovelo::commands
