// The spending limits as the queue, the reviewer's runs and the page see them: today's
// spending against the daily limit, and the words in which a limit is told.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "db/database.h"

namespace ovelo {

struct DailyLimitState {
  std::optional<double> limit;  // none: no daily limit
  double spent_today = 0;       // what the reviews that ended today cost (Database::spent_today)

  // Today's spending has reached the limit, counted in whole cents as the user reads both.
  bool reached() const;
};

// The daily limit in force and today's spending ("today" starts at the local midnight).
Result<DailyLimitState> daily_limit_state(Database& db);

// "$5.00": an amount as the user reads it, in whole cents.
std::string dollars(double amount);

// "Daily limit reached — $5.00 of $5.00; reviews resume tomorrow or when you raise it".
std::string daily_limit_message(const DailyLimitState& state);

// "Stopped at the limit per review ($0.50)": why a run that reached its limit ended.
std::string review_limit_message(double limit);

// The reviewer's "--max-budget-usd" value for a limit: "0.50".
std::string budget_argument(double limit);

}  // namespace ovelo
