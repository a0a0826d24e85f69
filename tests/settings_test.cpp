// The settings module over a real store: the rules of the known settings, defaults, what a
// store holds that this build does not accept, and the reviewer access when the store fails.
#include "settings/settings.h"
#include "settings/repo_policy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/login_start.h"
#include "support/fixtures.h"

namespace ovelo {
namespace {

using ovelo::testing::ScopedEnv;
using ovelo::testing::TempDir;

// Each test gets its own store file in its own folder, so nothing one test writes can reach
// another. The tests use the open database through the settings functions and go behind its back
// with raw() when the store must hold something those functions would refuse.
class SettingsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, so the tests may dereference
  // db without checking it.
  void SetUp() override {
    auto opened = Database::open(dir.file("data.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = opened.value();
  }
  // Runs SQL on a second connection, as an older or newer build (or a broken disk) would
  // leave the file.
  void raw(const std::string& sql) {
    // ASSERT_EQ only leaves this helper, not the calling test, and it needs a function that
    // returns void.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("data.db").c_str(), &other), SQLITE_OK);
    char* error = nullptr;
    // EXPECT rather than ASSERT: after a failing statement the message must still be freed and the
    // connection closed below.
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    // SQLite allocates the message, so SQLite must free it; after a successful statement the
    // pointer is null and this does nothing.
    sqlite3_free(error);
    sqlite3_close(other);
  }

  // Must be declared before home and db. The initialiser of home calls dir.path(), and members are
  // destroyed in reverse order, so the database handle is released before the folder object goes.
  TempDir dir;
  // The log file goes under HOME: this one, not the user's.
  ScopedEnv home{"HOME", dir.path()};
  DatabasePtr db;
};

TEST_F(SettingsTest, RulesAcceptExactlyTheirValues) {
  // The accepted and refused values are JSON text, not plain strings: "\"2\"" is the string 2,
  // while "2" is the number.
  struct Case {
    SettingRule rule;
    const char* expected;
    std::vector<const char*> accepted;
    std::vector<const char*> refused;
  };
  // The values sit at the edges of each rule. 18446744073709551615 is the largest unsigned 64-bit
  // number and would turn into -1 if narrowed to a signed one before the range check. 180.0 is
  // refused because it is a floating-point value, even though 180 is in the list. For the dollars,
  // 0.29 * 100 gives 28.999999999999996 in a double and 1.1 * 100 gives 110.00000000000001, so the
  // test for whole cents has to allow for rounding and still refuse 1.005.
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
      {one_of_numbers({0, 30, 90, 180, 365}),
       "0, 30, 90, 180 or 365",
       {"0", "30", "180", "365"},
       {"1", "-30", "180.0", "\"180\"", "null", "true", "18446744073709551615", "[180]"}},
      {dollars_or_off(100),
       "null or an amount of dollars in whole cents from 0.01 to 100.00",
       {"null", "0.01", "0.5", "5", "12.34", "100", "0.29", "1.1"},
       {"0", "-5", "0.001", "1.005", "100.01", "1e300", "\"5\"", "true", "[5]", "{}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // This wording is what a refused write shows after "expected", so a change to it also changes
    // the error messages checked further down.
    EXPECT_EQ(c.rule.expected, c.expected);
    for (const char* value : c.accepted) EXPECT_TRUE(c.rule.accepts(Json::parse(value))) << value;
    for (const char* value : c.refused) EXPECT_FALSE(c.rule.accepts(Json::parse(value))) << value;
  }
}

TEST_F(SettingsTest, EveryKnownSettingHasAnAcceptedDefault) {
  // With an empty table the loop below would check nothing and still pass.
  ASSERT_FALSE(known_settings().empty());
  Json defaults = Json::object();
  for (const SettingDefinition& setting : known_settings()) {
    EXPECT_TRUE(setting.rule.accepts(setting.default_value)) << setting.key;
    // The same default goes through the lookup by key as well, which shows that the key leads to a
    // rule accepting it and not only that the rule in the table does.
    EXPECT_TRUE(validate_setting(setting.key, setting.default_value).ok()) << setting.key;
    defaults[setting.key] = setting.default_value;
  }
  // Nothing has been written yet, so every value read here has to come from the defaults.
  EXPECT_EQ(read_settings(*db).value(), defaults);
  // The object above is built from the table itself and would follow any change to it. This
  // literal pins the actual keys and values, so adding a setting or changing a default has to be
  // repeated here.
  EXPECT_EQ(
      defaults,
      Json::parse(
          R"({"reviewer_access": "read-only", "reviews_at_once": 2, "start_at_login": false,)"
          R"( "notifications": true, "keep_reviews_days": 180, "daily_limit_usd": null,)"
          R"( "review_limit_usd": null})"));
}

// What another build left in the store: a value this build does not accept reads as the
// default, a setting it does not know is neither listed nor lost.
TEST_F(SettingsTest, StoredValuesThisBuildDoesNotAcceptReadAsTheDefault) {
  // `stored` is the exact text put in the value column; `read` is the plain value that must come
  // back.
  struct Case {
    const char* stored;
    const char* read;
  };
  // The cases fail at different stages: "network" in quotes is valid JSON but not a known choice,
  // true has the wrong type, and the last three cannot be parsed at all. The bare word full is
  // among these, since only the quoted form is a JSON string. All of them must end at read-only,
  // the default.
  const Case cases[] = {
      {R"("full")", "full"},
      {R"("read-only")", "read-only"},
      {R"("network")", "read-only"},
      {R"(true)", "read-only"},
      {"full", "read-only"},  // not JSON
      {"", "read-only"},
      {"[[[[[[[[[[", "read-only"},
  };
  // This row stays for the whole loop, so each read below also has to cope with a key it does not
  // know.
  raw("INSERT INTO settings (key, value) VALUES ('from_a_newer_build', '42')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // set_setting stores the text as given, without the rules. write_setting would refuse most of
    // these cases and could not set up the test.
    ASSERT_TRUE(db->set_setting(kReviewerAccessKey, c.stored).ok());
    // Comparing the whole object shows two more things: the unknown key is left out, and one bad
    // value does not disturb the other settings.
    EXPECT_EQ(read_settings(*db).value(),
              Json({{kReviewerAccessKey, c.read},
                    {kReviewsAtOnceKey, kDefaultReviewsAtOnce},
                    {kStartAtLoginKey, false},
                    {kNotificationsKey, true},
                    {kKeepReviewsDaysKey, kDefaultKeepReviewsDays},
                    {kDailyLimitKey, nullptr},
                    {kReviewLimitKey, nullptr}}));
    EXPECT_EQ(read_setting(*db, kReviewerAccessKey).value(), c.read);
    // reviewer_access decides which tools the reviewer gets, so it must reach the same answer as
    // the two general readers for each stored text.
    EXPECT_EQ(reviewer_access(*db),
              std::string(c.read) == "full" ? ReviewerAccess::Full : ReviewerAccess::ReadOnly);
  }
  const auto stored = db->list_settings().value();
  // The seven writes in the loop went to one key and replaced each other, which leaves one row for
  // it beside the unknown one.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (StoredSetting{"from_a_newer_build", "42"}));

  // A known key with a bad value falls back to its default, but an unknown key has no default to
  // fall back to, so asking for it by name is an error.
  auto unknown = read_setting(*db, "from_a_newer_build");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown setting `from_a_newer_build`");
  EXPECT_EQ(unknown.error_kind(), ErrorKind::InvalidArgument);
}

TEST_F(SettingsTest, WritingValidatesFirstAndStoresJsonText) {
  ASSERT_TRUE(write_setting(*db, kReviewerAccessKey, "full").ok());
  // The value is stored as JSON, quotes included: full becomes the six characters "full". That is
  // the form the readers parse.
  EXPECT_EQ(db->list_settings().value(),
            std::vector<StoredSetting>({{kReviewerAccessKey, "\"full\""}}));
  // An array is refused even though its only element would be accepted by itself.
  auto refused = write_setting(*db, kReviewerAccessKey, Json::array({"read-only"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Invalid value for `reviewer_access`: expected \"read-only\", \"build-and-test\" or \"full\"");
  EXPECT_EQ(refused.error_kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(write_setting(*db, "theme", "dark").error(), "Unknown setting `theme`");
  // Neither refused write left a trace: the earlier value is unchanged and no row exists for
  // theme.
  EXPECT_EQ(db->list_settings().value(),
            std::vector<StoredSetting>({{kReviewerAccessKey, "\"full\""}}));
}

// A store that cannot be read gives the reviewer the read-only tools, even when "full" was
// chosen, and the commands report the store's error.
TEST_F(SettingsTest, AStoreThatCannotBeReadNeverWidensTheAccess) {
  // The choice has to be "full" first. With the default in place, a read-only answer after the
  // failure would prove nothing.
  ASSERT_TRUE(write_setting(*db, kReviewerAccessKey, "full").ok());
  ASSERT_EQ(reviewer_access(*db), ReviewerAccess::Full);

  // Renaming the table makes queries on the open connection fail while keeping the rows, so the
  // stored choice can be brought back at the end of the test.
  raw("ALTER TABLE settings RENAME TO settings_elsewhere");
  ::testing::internal::CaptureStderr();
  // The call has to come between starting and ending the capture, because the warning is written
  // to standard error while it runs.
  EXPECT_EQ(reviewer_access(*db), ReviewerAccess::ReadOnly);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[WARN] Could not read the reviewer access, using read-only: no such table: "
                     "settings"),
            std::string::npos)
      << log;
  // Unlike reviewer_access, the general reader does not hide the failure behind defaults; its
  // caller gets the error.
  auto all = read_settings(*db);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error_kind(), ErrorKind::Internal);

  // The same connection reads "full" again, so the fallback is neither remembered nor written to
  // the store.
  raw("ALTER TABLE settings_elsewhere RENAME TO settings");
  EXPECT_EQ(reviewer_access(*db), ReviewerAccess::Full);
}

// Each repository's review policy: its defaults, the values each key accepts (a change with
// one bad value changes nothing), what another build left in the store, and when the poller
// leaves a pull request to the user.
TEST_F(SettingsTest, RepoPoliciesKeepOnlyValuesTheyAccept) {
  // The second repository is left alone until later, to show that a change to the first one's
  // policy does not reach it.
  const int64_t repo = db->add_repo("/src/tools", "acme/tools").value();
  const int64_t other = db->add_repo("/src/other", "acme/other").value();
  // No policy has been stored for this repository, so the read succeeds with the defaults. Going
  // through to_json compares every key at once.
  EXPECT_EQ(to_json(read_repo_policy(*db, repo).value()), Json::parse(R"({
      "review_automatically": true, "skip_drafts": true, "skip_bots": true,
      "skip_titles": ["[skip-review]", "[wip]"],
      "ignore_paths": ["*.lock", "package-lock.json", "dist/**", "vendor/**"],
      "instructions": "", "longest_review_minutes": 30, "reviewer_access": "default",
      "test_commands": [], "on_new_head": "since-last-review"})"));

  struct Case {
    const char* changes;
    const char* error;
  };
  // One byte over the limit of 4096, the smallest text that must be refused.
  const std::string long_text(kMaxInstructionBytes + 1, 'x');
  // The table below keeps only a pointer into this string, so it has to live as long as the table
  // does.
  const std::string long_changes = Json{{"instructions", long_text}}.dump();
  const Case refused[] = {
      {R"([])", "A review policy must be an object"},
      {R"({"skip_drafts": true, "colour": "red"})", "Unknown policy key `colour`"},
      {R"({"skip_drafts": "yes"})", "Invalid value for `skip_drafts`: expected true or false"},
      {R"({"longest_review_minutes": 0})",
       "Invalid value for `longest_review_minutes`: expected a whole number from 1 to 1440"},
      {R"({"longest_review_minutes": 30.5})",
       "Invalid value for `longest_review_minutes`: expected a whole number from 1 to 1440"},
      {R"({"skip_titles": "[wip]"})",
       "Invalid value for `skip_titles`: expected a list of at most 50 one-line texts"},
      {R"({"ignore_paths": ["ok/**", "two\nlines"]})",
       "Invalid value for `ignore_paths`: expected a list of at most 50 one-line texts"},
      {R"({"ignore_paths": ["  "]})",
       "Invalid value for `ignore_paths`: expected a list of at most 50 one-line texts"},
      {long_changes.c_str(), "Invalid value for `instructions`: expected a text of at most 4096 bytes"},
      {R"({"reviewer_access": "root"})",
       "Invalid value for `reviewer_access`: expected \"default\", \"read-only\", "
       "\"build-and-test\" or \"full\""},
      // A command may not end its tool rule or start another one.
      {R"({"test_commands": ["make test), Bash(rm"]})",
       "Invalid value for `test_commands`: expected a list of at most 50 one-line commands "
       "without commas or parentheses"},
      {R"({"test_commands": ["npm test,Bash"]})",
       "Invalid value for `test_commands`: expected a list of at most 50 one-line commands "
       "without commas or parentheses"},
      {R"({"on_new_head": "all"})",
       "Invalid value for `on_new_head`: expected \"since-last-review\" or \"everything\""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.changes);
    auto written = write_repo_policy(*db, repo, Json::parse(c.changes));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error);
    EXPECT_EQ(written.error_kind(), ErrorKind::InvalidArgument);
    // nullopt means there is still no stored policy at all. Reading the policy would not show this
    // as clearly, because a missing one reads as the defaults.
    EXPECT_EQ(db->get_repo_policy(repo).value(), std::nullopt);  // nothing applied
  }

  auto written = write_repo_policy(
      *db, repo,
      Json::parse(R"({"skip_bots": false, "ignore_paths": [" gen/** ", "*.pb.go"],
                      "instructions": "Check the SQL.", "longest_review_minutes": 1440,
                      "on_new_head": "everything"})"));
  ASSERT_TRUE(written.ok()) << written.error();
  const RepoPolicy read = read_repo_policy(*db, repo).value();
  // The returned policy is the one now in the store, after trimming, so a caller can show it
  // without reading again.
  EXPECT_EQ(to_json(read), to_json(written.value()));
  EXPECT_FALSE(read.skip_bots);
  EXPECT_EQ(read.on_new_head, "everything");
  EXPECT_TRUE(read.skip_drafts);  // keys not given keep their values
  EXPECT_EQ(read.ignore_paths, (std::vector<std::string>{"gen/**", "*.pb.go"}));
  EXPECT_EQ(read.longest_review_minutes, 1440);
  EXPECT_TRUE(read_repo_policy(*db, other).value().skip_bots);  // one policy per repository

  // Another build's values: what this one does not accept keeps its default, key by key.
  ASSERT_TRUE(db->set_repo_policy(other, R"({"skip_drafts": false, "skip_bots": "sometimes",
      "longest_review_minutes": 99999, "from_a_newer_build": 1})").ok());
  const RepoPolicy mixed = read_repo_policy(*db, other).value();
  EXPECT_FALSE(mixed.skip_drafts);
  EXPECT_TRUE(mixed.skip_bots);
  EXPECT_EQ(mixed.longest_review_minutes, 30);
  // Text that is not JSON has no keys to save, so the whole policy goes back to the defaults,
  // including skip_drafts, which was false a moment ago.
  ASSERT_TRUE(db->set_repo_policy(other, "not json").ok());
  EXPECT_EQ(to_json(read_repo_policy(*db, other).value()), to_json(RepoPolicy{}));

  // An empty reason means that the poller may review the pull request by itself.
  struct Skip {
    RepoPolicy policy;
    bool draft, bot;
    const char* title;
    std::optional<std::string> reason;
  };
  RepoPolicy manual;
  manual.review_automatically = false;
  RepoPolicy lenient;
  // Drafts, bots and titles are all let through here while automatic review stays on, so this
  // policy must give no reason even for a draft by a bot titled [wip].
  lenient.skip_drafts = lenient.skip_bots = false;
  lenient.skip_titles.clear();
  // Titles match without regard to case and at any position, but the brackets count: "wip: parser"
  // is not skipped. A pull request that is a draft, by a bot and marked [wip] reports "draft", so
  // that check comes before the other two.
  const Skip skips[] = {
      {RepoPolicy{}, false, false, "Fix the build", std::nullopt},
      {RepoPolicy{}, false, false, "[WIP] parser", "title"},
      {RepoPolicy{}, false, false, "Docs [Skip-Review]", "title"},
      {RepoPolicy{}, false, false, "wip: parser", std::nullopt},
      {RepoPolicy{}, true, true, "[wip]", "draft"},
      {RepoPolicy{}, false, true, "Bump", "bot"},
      {manual, false, false, "Fix the build", "manual"},
      {lenient, true, true, "[wip]", std::nullopt},
  };
  for (const Skip& c : skips) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(skip_reason(c.policy, c.draft, c.bot, c.title), c.reason);
  }
}

// The autostart entry's Exec line runs the program at whatever path it has: the desktop's own
// rules for quoting are what desktop-file-validate and the session read back.
TEST(AutostartEntry, ExecQuotesTheProgramsPath) {
  struct Case {
    std::string program;
    std::string exec;  // the Exec line as written in the file
  };
  const Case cases[] = {
      {"/usr/bin/ovelo", "Exec=/usr/bin/ovelo --hidden"},
      {"/opt/my apps/ovelo", R"(Exec="/opt/my apps/ovelo" --hidden)"},
      {R"(/opt/a"b$c`d/ovelo)", R"(Exec="/opt/a\\"b\\$c\\`d/ovelo" --hidden)"},
      {R"(/opt/back\slash/ovelo)", R"(Exec="/opt/back\\\\slash/ovelo" --hidden)"},
      {"/opt/100%/ovelo", "Exec=/opt/100%%/ovelo --hidden"},
      {"/opt/é/ovelo", "Exec=\"/opt/é/ovelo\" --hidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto entry = autostart_entry(c.program);
    ASSERT_TRUE(entry.ok()) << entry.error();
    // The line breaks on both sides make this match a complete line and not just the start of a
    // longer one.
    EXPECT_NE(entry->find("\n" + c.exec + "\n"), std::string::npos) << *entry;
    // The validator is a second opinion and is used only where it is installed; the exact
    // comparison above runs everywhere.
    if (testing::sh("command -v desktop-file-validate >/dev/null") == 0) {
      testing::TempDir dir;
      testing::write_file(dir.file("entry.desktop"), *entry);
      EXPECT_EQ(testing::sh("desktop-file-validate " + testing::shell_word(dir.file("entry.desktop"))), 0);
    }
  }
  // A line break would end the Exec line, and the rest of the path would be read as a line of its
  // own, so such a path is refused and not quoted.
  auto refused = autostart_entry("/opt/new\nline/ovelo");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_kind(), ErrorKind::InvalidArgument);
}

}  // namespace
}  // namespace ovelo
