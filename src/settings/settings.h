// The user's settings: each known setting with its key, its default and the values it
// accepts, kept in the store as JSON text. A setting is added by a row in settings.cpp.
// Safe to call from any thread (the store is).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/shape.h"
#include "db/database.h"

namespace ovelo {

// The values a setting accepts: a test, the words that follow "expected" when a value is
// refused, and the shape the interface's type of the setting is made from.
struct SettingRule {
  std::string expected;  // e.g. "\"read-only\" or \"full\""
  std::function<bool(const Json&)> accepts;
  ShapePtr shape;
};

// One of the given strings; `name` names their type in the interface.
SettingRule one_of(std::vector<std::string> choices, std::string name = "");
// A whole number from `low` to `high`, both included.
SettingRule whole_number_between(int64_t low, int64_t high);
// true or false.
SettingRule true_or_false();
// One of the given whole numbers.
SettingRule one_of_numbers(std::vector<int64_t> choices);
// null (off), or an amount of dollars in whole cents from 0.01 to `highest`.
SettingRule dollars_or_off(double highest);

struct SettingDefinition {
  std::string key;
  Json default_value;
  SettingRule rule;
  std::string doc;  // what the interface's developer reads beside the setting
};

// Every known setting, in the order the settings object lists them.
const std::vector<SettingDefinition>& known_settings();

// The settings object as the interface receives it: one member per known setting, of its
// rule's shape.
const ShapePtr& settings_shape();

// InvalidArgument "Unknown setting `<key>`" for a key that is not known, or InvalidArgument
// "Invalid value for `<key>`: expected <what>" for a value its rule refuses.
Status validate_setting(const std::string& key, const Json& value);

// Every known setting and its current value, as one object in the table's order. A setting
// never stored, or stored with a value this build does not accept (a newer build may accept
// more), has its default. Rows of settings this build does not know are left alone.
Result<Json> read_settings(Database& db);
// One known setting's current value, as read_settings gives it.
Result<Json> read_setting(Database& db, const std::string& key);
// Validates the value, then stores it.
Status write_setting(Database& db, const std::string& key, const Json& value);

// Which tools the reviewer may use: "read-only" (the default), "build-and-test" (also edit
// files of the checkout and run the repository's test commands) or "full". A repository's
// review policy may choose another (settings/repo_policy.h).
inline constexpr const char* kReviewerAccessKey = "reviewer_access";
enum class ReviewerAccess { ReadOnly, BuildAndTest, Full };
// The access a setting's value names; nothing for another value.
std::optional<ReviewerAccess> reviewer_access_named(const std::string& name);

// The access a reviewer run starting now gets. A store that cannot be read gives read-only:
// a failure never widens what the reviewer may do. Logs the failure.
ReviewerAccess reviewer_access(Database& db);

// How many reviews may run at once, 1 to 8; more wait "queued". Follow-ups do not count.
inline constexpr const char* kReviewsAtOnceKey = "reviews_at_once";
inline constexpr int kDefaultReviewsAtOnce = 2;

// The cap for reviews starting now. A store that cannot be read gives the default (logged).
int reviews_at_once(Database& db);

// Whether Ovelo starts, in the tray, when the user logs in (default false). Changing it writes
// or removes the autostart entry (platform/login_start.h).
inline constexpr const char* kStartAtLoginKey = "start_at_login";

// Whether a review that ends is told in a desktop (or browser) notification (default true).
inline constexpr const char* kNotificationsKey = "notifications";
// Whether to notify now; a store that cannot be read gives the default (logged).
bool notifications_on(Database& db);

// How long the conversations of pull requests closed, merged or ignored are kept, in days: 0
// (for ever), 30, 90, 180 (the default) or 365. Their review rows stay.
inline constexpr const char* kKeepReviewsDaysKey = "keep_reviews_days";
inline constexpr int kDefaultKeepReviewsDays = 180;
// The days to keep now; a store that cannot be read gives 0, keeping everything (logged):
// a failure never deletes.
int64_t keep_reviews_days(Database& db);

// Spending limits, in dollars; null (the default) is no limit. "Daily limit": once today's
// reviews have cost that much, automatic reviews wait in the queue (poller/queue.cpp).
// "Limit per review": what one run of the reviewer, a review or a follow-up, may spend.
inline constexpr const char* kDailyLimitKey = "daily_limit_usd";
inline constexpr const char* kReviewLimitKey = "review_limit_usd";
// The limit in force now; a store that cannot be read gives none (logged).
std::optional<double> daily_limit_usd(Database& db);
std::optional<double> review_limit_usd(Database& db);

}  // namespace ovelo
