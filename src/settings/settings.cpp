/*
 * Answers every read and write of a setting from one table, which holds each key with its default
 * and its rule. The rule builders pair a test with the words for its error message and the shape
 * of the value. A write is validated against the rule and then stored as JSON text; a read parses
 * the stored text and tests it again with the same rule, falling back to the default. The typed
 * readers at the end rely on that second test, so they convert the value directly, and each has
 * its own fallback for a store that cannot be read.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/json_depth.h"
#include "logger/logger.h"

namespace ovelo {

namespace {

// The pointer leads into the static table, which is not changed after it is built, so it stays
// valid as long as the program runs. It is null for an unknown key.
const SettingDefinition* find_setting(const std::string& key) {
  const auto& table = known_settings();
  auto found = std::find_if(table.begin(), table.end(),
                            [&](const SettingDefinition& setting) { return setting.key == key; });
  return found == table.end() ? nullptr : &*found;
}

Error unknown_setting(const std::string& key) {
  return invalid_argument("Unknown setting `" + key + "`");
}

// The stored value of a setting when it is JSON its rule accepts, else its default.
Json current_value(const SettingDefinition& setting, const std::vector<StoredSetting>& stored) {
  for (const StoredSetting& row : stored) {
    // The first row with this key decides. If its text is too deep, broken or refused by the rule,
    // the loop ends and the default is used; no later row is tried.
    if (row.key != setting.key) continue;
    if (!json_depth_within(row.value)) break;
    Json value = Json::parse(row.value, nullptr, /*allow_exceptions=*/false);
    // The discarded test catches text that is not JSON, which parse reports this way when
    // exceptions are off.
    if (value.is_discarded() || !setting.rule.accepts(value)) break;
    return value;
  }
  return setting.default_value;
}

}  // namespace

// The expected words quote each choice through dump() and put "or" before the last: the choices a,
// b and c give "a", "b" or "c", with the quotes. A single choice stands alone.
SettingRule one_of(std::vector<std::string> choices, std::string name) {
  std::string expected;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) expected += i + 1 == choices.size() ? " or " : ", ";
    expected += Json(choices[i]).dump();
  }
  // Has to come before the return below, which moves `choices` into the test and leaves the local
  // vector without its contents.
  ShapePtr shape = choice_shape(std::move(name), choices);
  return {expected,
          [choices = std::move(choices)](const Json& value) {
            return value.is_string() && std::find(choices.begin(), choices.end(),
                                                  value.get<std::string>()) != choices.end();
          },
          std::move(shape)};
}

SettingRule whole_number_between(int64_t low, int64_t high) {
  return {"a whole number from " + std::to_string(low) + " to " + std::to_string(high),
          [low, high](const Json& value) {
            // Looks at the JSON type, not the amount, so 5.0 is refused although it is whole. The
            // unsigned check that follows matters because 18446744073709551615 would otherwise
            // turn into -1 in the conversion, and could then fall inside a range that includes
            // negative numbers.
            if (!value.is_number_integer()) return false;
            // Past the signed 64-bit range is past any bound.
            if (value.is_number_unsigned() &&
                value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
              return false;
            const int64_t number = value.get<int64_t>();
            return number >= low && number <= high;
          },
          integer_shape()};
}

SettingRule true_or_false() {
  return {"true or false", [](const Json& value) { return value.is_boolean(); },
          boolean_shape()};
}

// The words follow the same pattern as in one_of, without quotes: 0, 30, 90, 180 and 365 give "0,
// 30, 90, 180 or 365". They are built first because the test then takes over `choices`.
SettingRule one_of_numbers(std::vector<int64_t> choices) {
  std::string expected;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) expected += i + 1 == choices.size() ? " or " : ", ";
    expected += std::to_string(choices[i]);
  }
  return {expected, [choices = std::move(choices)](const Json& value) {
            if (!value.is_number_integer()) return false;
            // Past the signed 64-bit range is none of them.
            if (value.is_number_unsigned() &&
                value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
              return false;
            return std::find(choices.begin(), choices.end(), value.get<int64_t>()) !=
                   choices.end();
          },
          integer_shape()};
}

SettingRule dollars_or_off(double highest) {
  char most[32];
  std::snprintf(most, sizeof most, "%.2f", highest);
  return {std::string("null or an amount of dollars in whole cents from 0.01 to ") + most,
          [highest](const Json& value) {
            // null means no limit and must be let through before the number test, which would
            // refuse it.
            if (value.is_null()) return true;
            if (!value.is_number()) return false;
            const double dollars = value.get<double>();
            // Negating the whole condition also refuses NaN, for which both comparisons are false.
            if (!(dollars >= 0.01 && dollars <= highest)) return false;
            const double cents = dollars * 100;
            // Most cent amounts have no exact binary form, so the distance to the nearest whole
            // cent is compared with a small tolerance. 0.29 * 100 comes out just under 29 and is
            // accepted, while 0.125 gives 12.5, half a cent away, and is refused.
            return std::fabs(cents - std::round(cents)) < 1e-6;
          },
          nullable(number_shape())};
}

// The known settings. A new one is a row: its key, its default, its rule, and what the
// interface's developer reads about it.
const std::vector<SettingDefinition>& known_settings() {
  // Being local to the function, the table is built on first use and is ready even for a caller
  // that runs during static initialization. Defaults are not tested against their rules, so a new
  // row needs a default its own rule accepts: the typed readers convert it unchecked.
  static const std::vector<SettingDefinition> table = {
      {kReviewerAccessKey, "read-only",
       one_of({"read-only", "build-and-test", "full"}, "ReviewerAccess"),
       "Which tools the reviewer may use."},
      {kReviewsAtOnceKey, kDefaultReviewsAtOnce, whole_number_between(1, 8),
       "How many reviews may run at the same time, 1 to 8; the others wait \"queued\"."},
      {kStartAtLoginKey, false, true_or_false(),
       "Whether Ovelo starts, in the tray, when the user logs in to the desktop."},
      {kNotificationsKey, true, true_or_false(),
       "Whether a review that ends is told in a notification."},
      {kKeepReviewsDaysKey, kDefaultKeepReviewsDays, one_of_numbers({0, 30, 90, 180, 365}),
       "Days the conversations of pull requests closed, merged or ignored are kept: 0 (for "
       "ever), 30, 90, 180 or 365. Their reviews' status, figures and cost stay."},
      {kDailyLimitKey, nullptr, dollars_or_off(100000),
       "Dollars; null is no limit. Once today's reviews cost this much, automatic reviews "
       "wait."},
      {kReviewLimitKey, nullptr, dollars_or_off(10000),
       "Dollars; null is no limit. What one run of the reviewer (a review or a follow-up) may "
       "spend."},
  };
  return table;
}

// Derived from the table once, on the first call, so a new row appears in the interface's type
// without a change here.
const ShapePtr& settings_shape() {
  static const ShapePtr shape = [] {
    std::vector<FieldShape> fields;
    for (const SettingDefinition& setting : known_settings())
      fields.push_back({setting.key, setting.rule.shape, false, setting.doc});
    return record_shape("Settings",
                        std::move(fields),
                        "Every setting the core knows, with its current value (its default when "
                        "never set).");
  }();
  return shape;
}

Status validate_setting(const std::string& key, const Json& value) {
  const SettingDefinition* setting = find_setting(key);
  if (!setting) return unknown_setting(key);
  if (!setting->rule.accepts(value))
    return invalid_argument("Invalid value for `" + key + "`: expected " + setting->rule.expected);
  return {};
}

// The rows are fetched once and every setting is taken from that one list. Because the loop runs
// over the table, rows with other keys never reach the result.
Result<Json> read_settings(Database& db) {
  OVELO_TRY(auto stored, db.list_settings());
  Json settings = Json::object();
  for (const SettingDefinition& setting : known_settings())
    settings[setting.key] = current_value(setting, stored);
  return settings;
}

// The key is looked up before the store is touched, so an unknown key gives its error even when
// the store cannot be read.
Result<Json> read_setting(Database& db, const std::string& key) {
  const SettingDefinition* setting = find_setting(key);
  if (!setting) return unknown_setting(key);
  OVELO_TRY(auto stored, db.list_settings());
  return current_value(*setting, stored);
}

// A refused value returns before the store is reached. dump() keeps the quotes of a string, which
// current_value needs in order to parse the text again.
Status write_setting(Database& db, const std::string& key, const Json& value) {
  OVELO_CHECK(validate_setting(key, value));
  return db.set_setting(key, value.dump());
}

bool notifications_on(Database& db) {
  // read_setting gives the default for a stored value this build does not accept.
  Result<Json> value = read_setting(db, kNotificationsKey);
  if (!value) {
    log("WARN", "Could not read the notifications setting, notifying: " + value.error());
    return true;
  }
  return value->get<bool>();
}

ReviewerAccess reviewer_access(Database& db) {
  Result<Json> value = read_setting(db, kReviewerAccessKey);
  if (!value) {
    log("WARN", "Could not read the reviewer access, using read-only: " + value.error());
    return ReviewerAccess::ReadOnly;
  }
  // Every name the setting's rule accepts must also be known to reviewer_access_named. One added
  // only to the rule would be stored without complaint and then run as read-only.
  return reviewer_access_named(value->is_string() ? value->get<std::string>() : "")
      .value_or(ReviewerAccess::ReadOnly);
}

std::optional<ReviewerAccess> reviewer_access_named(const std::string& name) {
  if (name == "read-only") return ReviewerAccess::ReadOnly;
  if (name == "build-and-test") return ReviewerAccess::BuildAndTest;
  if (name == "full") return ReviewerAccess::Full;
  return std::nullopt;
}

int64_t keep_reviews_days(Database& db) {
  Result<Json> value = read_setting(db, kKeepReviewsDaysKey);
  if (!value) {
    log("WARN", "Could not read how long to keep review conversations, keeping them: " +
                    value.error());
    // Not the default of 180, because run_store_upkeep passes this number straight on to the
    // pruning.
    return 0;
  }
  return value->get<int64_t>();
}

int reviews_at_once(Database& db) {
  Result<Json> value = read_setting(db, kReviewsAtOnceKey);
  if (!value) {
    log("WARN", "Could not read how many reviews may run at once, using " +
                    std::to_string(kDefaultReviewsAtOnce) + ": " + value.error());
    return kDefaultReviewsAtOnce;
  }
  // The rule limits the value to 1 to 8, so it fits an int.
  return value->get<int>();
}

namespace {

// Nothing comes back both for null and for a failed read, and callers cannot tell the two apart;
// only the log line does. `what` completes the sentence of that line.
std::optional<double> limit_setting(Database& db, const char* key, const char* what) {
  Result<Json> value = read_setting(db, key);
  if (!value) {
    log("WARN", std::string("Could not read the ") + what + ", using none: " + value.error());
    return std::nullopt;
  }
  if (value->is_null()) return std::nullopt;
  return value->get<double>();
}

}  // namespace

std::optional<double> daily_limit_usd(Database& db) {
  return limit_setting(db, kDailyLimitKey, "daily limit");
}

std::optional<double> review_limit_usd(Database& db) {
  return limit_setting(db, kReviewLimitKey, "limit per review");
}

}  // namespace ovelo
