/*
 * Compares today's cost with the daily limit and puts both limits into words. Comparison and text
 * round through the same function, so a limit is told as reached exactly when the amounts shown
 * say so.
 */
#include "settings/spending_limit.h"

#include <cmath>
#include <cstdio>

#include "settings/settings.h"

namespace ovelo {

namespace {

long long cents(double amount) { return std::llround(amount * 100); }

std::string two_decimals(double amount) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(cents(amount)) / 100);
  return text;
}

}  // namespace

// Spending of 4.996 rounds to 500 cents, so it reaches a limit of 5.00, just as it reads "$5.00".
// Without a limit this is false.
bool DailyLimitState::reached() const { return limit && cents(spent_today) >= cents(*limit); }

Result<DailyLimitState> daily_limit_state(Database& db) {
  DailyLimitState state;
  state.limit = daily_limit_usd(db);
  // Without a limit the store is not asked for the spending, and spent_today stays 0.
  if (!state.limit) return state;
  OVELO_TRY(state.spent_today, db.spent_today());
  return state;
}

std::string dollars(double amount) { return "$" + two_decimals(amount); }

std::string daily_limit_message(const DailyLimitState& state) {
  return "Daily limit reached — " + dollars(state.spent_today) + " of " +
         dollars(state.limit.value_or(0)) + "; reviews resume tomorrow or when you raise it";
}

std::string review_limit_message(double limit) {
  return "Stopped at the limit per review (" + dollars(limit) + ")";
}

std::string budget_argument(double limit) { return two_decimals(limit); }

}  // namespace ovelo
