// The settings module over a real store: the rules of the known settings, defaults, what a
// store holds that this build does not accept, and the reviewer access when the store fails.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/fixtures.h"

namespace ovelo {
namespace {

using ovelo::testing::ScopedEnv;
using ovelo::testing::TempDir;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir.file("data.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = opened.value();
  }
  // Runs SQL on a second connection, as an older or newer build (or a broken disk) would
  // leave the file.
  void raw(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("data.db").c_str(), &other), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(other);
  }

  TempDir dir;
  // The log file goes under HOME: this one, not the user's.
  ScopedEnv home{"HOME", dir.path()};
  DatabasePtr db;
};

TEST_F(SettingsTest, RulesAcceptExactlyTheirValues) {
  struct Case {
    SettingRule rule;
    const char* expected;
    std::vector<const char*> accepted;
    std::vector<const char*> refused;
  };
  const std::vector<Case> cases = {
      {one_of({"read-only", "full"}),
       "\"read-only\" or \"full\"",
       {"\"read-only\"", "\"full\""},
       {"\"Full\"", "\"read-only \"", "\"\"", "null", "true", "0", "[\"full\"]", "{}"}},
      {one_of({"a", "b", "c"}), "\"a\", \"b\" or \"c\"", {"\"c\""}, {"\"d\""}},
      {whole_number_between(1, 8),
       "a whole number from 1 to 8",
       {"1", "2", "8"},
       {"0", "9", "-1", "2.5", "\"2\"", "true", "null", "18446744073709551615",
        "-9223372036854775808"}},
      {true_or_false(), "true or false", {"true", "false"}, {"0", "1", "\"true\"", "null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.rule.expected, c.expected);
    for (const char* value : c.accepted) EXPECT_TRUE(c.rule.accepts(Json::parse(value))) << value;
    for (const char* value : c.refused) EXPECT_FALSE(c.rule.accepts(Json::parse(value))) << value;
  }
}

TEST_F(SettingsTest, EveryKnownSettingHasAnAcceptedDefault) {
  ASSERT_FALSE(known_settings().empty());
  Json defaults = Json::object();
  for (const SettingDefinition& setting : known_settings()) {
    EXPECT_TRUE(setting.rule.accepts(setting.default_value)) << setting.key;
    EXPECT_TRUE(validate_setting(setting.key, setting.default_value).ok()) << setting.key;
    defaults[setting.key] = setting.default_value;
  }
  EXPECT_EQ(read_settings(*db).value(), defaults);
  EXPECT_EQ(defaults, Json::parse(R"({"reviewer_access": "read-only", "reviews_at_once": 2})"));
}

// What another build left in the store: a value this build does not accept reads as the
// default, a setting it does not know is neither listed nor lost.
TEST_F(SettingsTest, StoredValuesThisBuildDoesNotAcceptReadAsTheDefault) {
  struct Case {
    const char* stored;
    const char* read;
  };
  const Case cases[] = {
      {R"("full")", "full"},
      {R"("read-only")", "read-only"},
      {R"("network")", "read-only"},
      {R"(true)", "read-only"},
      {"full", "read-only"},  // not JSON
      {"", "read-only"},
      {"[[[[[[[[[[", "read-only"},
  };
  raw("INSERT INTO settings (key, value) VALUES ('from_a_newer_build', '42')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(db->set_setting(kReviewerAccessKey, c.stored).ok());
    EXPECT_EQ(read_settings(*db).value(),
              Json({{kReviewerAccessKey, c.read}, {kReviewsAtOnceKey, kDefaultReviewsAtOnce}}));
    EXPECT_EQ(read_setting(*db, kReviewerAccessKey).value(), c.read);
    EXPECT_EQ(reviewer_access(*db),
              std::string(c.read) == "full" ? ReviewerAccess::Full : ReviewerAccess::ReadOnly);
  }
  const auto stored = db->list_settings().value();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (StoredSetting{"from_a_newer_build", "42"}));

  auto unknown = read_setting(*db, "from_a_newer_build");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown setting `from_a_newer_build`");
  EXPECT_EQ(unknown.error_kind(), ErrorKind::InvalidArgument);
}

TEST_F(SettingsTest, WritingValidatesFirstAndStoresJsonText) {
  ASSERT_TRUE(write_setting(*db, kReviewerAccessKey, "full").ok());
  EXPECT_EQ(db->list_settings().value(),
            std::vector<StoredSetting>({{kReviewerAccessKey, "\"full\""}}));
  auto refused = write_setting(*db, kReviewerAccessKey, Json::array({"read-only"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Invalid value for `reviewer_access`: expected \"read-only\" or \"full\"");
  EXPECT_EQ(refused.error_kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(write_setting(*db, "theme", "dark").error(), "Unknown setting `theme`");
  EXPECT_EQ(db->list_settings().value(),
            std::vector<StoredSetting>({{kReviewerAccessKey, "\"full\""}}));
}

// A store that cannot be read gives the reviewer the read-only tools, even when "full" was
// chosen, and the commands report the store's error.
TEST_F(SettingsTest, AStoreThatCannotBeReadNeverWidensTheAccess) {
  ASSERT_TRUE(write_setting(*db, kReviewerAccessKey, "full").ok());
  ASSERT_EQ(reviewer_access(*db), ReviewerAccess::Full);

  raw("ALTER TABLE settings RENAME TO settings_elsewhere");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reviewer_access(*db), ReviewerAccess::ReadOnly);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[WARN] Could not read the reviewer access, using read-only: no such table: "
                     "settings"),
            std::string::npos)
      << log;
  auto all = read_settings(*db);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error_kind(), ErrorKind::Internal);

  raw("ALTER TABLE settings_elsewhere RENAME TO settings");
  EXPECT_EQ(reviewer_access(*db), ReviewerAccess::Full);
}

}  // namespace
}  // namespace ovelo
