// A launch's command line and the pull request it may name: what is accepted, what is refused
// with which words, and what opening a named pull request shows the user.
#include "startup/launch_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/open_pull_request.h"
#include "db/database.h"
#include "github/pull_request_url.h"
#include "support/fixtures.h"
#include "support/recording_app.h"

namespace ovelo::testing {
namespace {

using Mode = LaunchOptions::Mode;
// Number 42 under acme/tools is also the pull request that OpenPullRequestTest stores as listed,
// so a change here has to keep the two in step.
constexpr const char* kPr = "https://github.com/acme/tools/pull/42";

// Each row runs through parse_pull_request_url once. An empty `repo` marks a refusal, and any
// other row gives the exact repository text and number expected. github.com is left out of the
// repository text, while another host stays in front of it with its port, as in
// localhost:8443/acme/tools.
TEST(PullRequestUrl, OnlyTheExactFormOfAPullRequestsAddress) {
  struct Case {
    std::string url;
    std::string repo;  // empty: refused
    // 64 bits are needed: the largest accepted row, 9999999999, does not fit in 32. That is ten
    // digits, and the row with eleven is refused.
    int64_t number = 0;
  };
  // 39 characters is the longest owner accepted. The row that appends one more `o` makes 40 and
  // must be refused, so the two rows pin both sides of the limit.
  const std::string long_owner(39, 'o');
  const Case cases[] = {
      {kPr, "acme/tools", 42},
      {"https://github.com/Acme-Corp/tools.js/pull/1", "Acme-Corp/tools.js", 1},
      {"https://github.com/a/_.-x/pull/9999999999", "a/_.-x", 9999999999},
      {"https://github.com/" + long_owner + "/r/pull/7", long_owner + "/r", 7},
      {"https://github.com/" + long_owner + "o/r/pull/7", ""},  // 40 characters
      {"http://github.com/acme/tools/pull/42", ""},
      // Another host is a GitHub Enterprise host: its repositories are never github.com's.
      {"https://github.example.com/acme/tools/pull/42", "github.example.com/acme/tools", 42},
      {"https://localhost:8443/acme/tools/pull/3", "localhost:8443/acme/tools", 3},
      {"https://github.com.evil.example/acme/tools/pull/42", "github.com.evil.example/acme/tools",
       42},
      {"https://git_hub.example/acme/tools/pull/42", ""},
      {"https://-github.example/acme/tools/pull/42", ""},
      {"https://github..example/acme/tools/pull/42", ""},
      {"https://github.example:0/acme/tools/pull/42", ""},
      {"https://github.example:/acme/tools/pull/42", ""},
      {"https://evil.example/github.com/acme/tools/pull/42", ""},
      {"HTTPS://GITHUB.COM/acme/tools/pull/42", ""},
      {"https://github.com/acme/tools/pull/42/", ""},
      {"https://github.com/acme/tools/pull/42/files", ""},
      {"https://github.com/acme/tools/pull/42?x=1", ""},
      {"https://github.com/acme/tools/pull/42#discussion", ""},
      {"https://github.com/acme/tools/issues/42", ""},
      {"https://github.com/acme/tools/pulls/42", ""},
      {"https://github.com/acme/tools/pull/0", ""},
      {"https://github.com/acme/tools/pull/042", ""},
      {"https://github.com/acme/tools/pull/-1", ""},
      {"https://github.com/acme/tools/pull/12345678901", ""},
      {"https://github.com/acme/../pull/42", ""},
      {"https://github.com/acme/./pull/42", ""},
      {"https://github.com/-acme/tools/pull/42", ""},
      {"https://github.com/acme-/tools/pull/42", ""},
      {"https://github.com/ac--me/tools/pull/42", ""},
      {"https://github.com/acme/to ols/pull/42", ""},
      {"https://github.com/acme/tools/pull/42\n", ""},
      {" https://github.com/acme/tools/pull/42", ""},
      {"https://user@github.com/acme/tools/pull/42", ""},
      {"https://github.com:443/acme/tools/pull/42", ""},
      {"https://github.com/acme/tools/pull/4%32", ""},
      {"https://github.com/acme/" + std::string(101, 'r') + "/pull/42", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_pull_request_url(c.url);
    if (c.repo.empty()) {
      // ASSERT rather than EXPECT, because the lines after it read the error, which only a refused
      // address has. A failure here ends the whole test, and the trace names the address.
      ASSERT_FALSE(parsed.ok());
      // The refused text is quoted back unchanged, including a trailing newline or leading space,
      // so the parser must not trim before it reports.
      EXPECT_EQ(parsed.error(), "Not the address of a pull request on GitHub: " + c.url);
      EXPECT_EQ(parsed.error_kind(), ErrorKind::InvalidArgument);
    } else {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(parsed->github_repo, c.repo);
      EXPECT_EQ(parsed->number, c.number);
    }
  }
  // A long text is not quoted whole.
  auto long_text = parse_pull_request_url(std::string(kPr) + std::string(5000, '1'));
  // The 5000 extra digits follow the 42, so the address has the right form but a number far too
  // long, and the refusal comes from the length alone.
  ASSERT_FALSE(long_text.ok());
  // The bound covers the fixed words plus whatever part of the address is quoted. The whole input
  // is over 5000 characters, so quoting it in full would fail here.
  EXPECT_LT(long_text.error().size(), 300u);
}

// Every field is compared in every row, so a row also proves that its arguments leave the other
// fields at their defaults: `--serve` alone must still give port 0, not hidden and no address.
TEST(LaunchOptions, Accepted) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    int port = 0;
    bool hidden = false;
    std::string open_url;
  };
  // Order and precedence matter in these rows. `--version` wins over an unknown option after it,
  // `--help` wins over an earlier `--serve`, and `--port=65535` is accepted before the `--serve`
  // that it depends on, so that rule can only be checked once all arguments are read.
  const Case cases[] = {
      {{}, Mode::Desktop, 0, false, ""},
      {{"--hidden"}, Mode::Desktop, 0, true, ""},
      {{"--open", kPr}, Mode::Desktop, 0, false, kPr},
      {{std::string("--open=") + kPr}, Mode::Desktop, 0, false, kPr},
      {{kPr}, Mode::Desktop, 0, false, kPr},  // the desktop entry's %u
      {{"--hidden", "--open", kPr}, Mode::Desktop, 0, true, kPr},
      {{"--serve"}, Mode::Serve, 0, false, ""},
      {{"--serve", "--port", "8080"}, Mode::Serve, 8080, false, ""},
      {{"--port=65535", "--serve"}, Mode::Serve, 65535, false, ""},
      {{"--version", "--bogus"}, Mode::Version, 0, false, ""},
      {{"--serve", "--help"}, Mode::Help, 0, false, ""},
      {{"-h"}, Mode::Help, 0, false, ""},
      {{"--has-desktop"}, Mode::HasDesktop, 0, false, ""},
      {{"--backup", "/tmp/b.db"}, Mode::Backup, 0, false, ""},
      {{"--overwrite", "--backup=b.db"}, Mode::Backup, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = parse_launch_options(c.args);
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_EQ(options->mode, c.mode);
    EXPECT_EQ(options->port, c.port);
    EXPECT_EQ(options->hidden, c.hidden);
    EXPECT_EQ(options->open_url, c.open_url);
  }
}

// The table in Accepted checks only the mode of a backup, so the file name and the overwrite flag
// are checked here, in both spellings and with `--overwrite` placed first.
TEST(LaunchOptions, BackupNamesItsFileAndWhetherItMayBeReplaced) {
  auto plain = parse_launch_options({"--backup", "/tmp/b.db"});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->backup_file, "/tmp/b.db");
  EXPECT_FALSE(plain->overwrite);
  auto replace = parse_launch_options({"--overwrite", "--backup=b.db"});
  ASSERT_TRUE(replace.ok());
  EXPECT_EQ(replace->backup_file, "b.db");
  EXPECT_TRUE(replace->overwrite);
}

// The program itself: a copy of the store of the data folder, refused over an existing file
// unless asked, with exit status 1 and the reason.
TEST(LaunchOptions, BackupCopiesTheStoreAndKeepsAnExistingFileUnlessAsked) {
  TempDir dir;
  std::filesystem::create_directories(dir.file(".ovelo"));
  // The program is later run with HOME set to this temp folder, and this is the path where it
  // looks for its store. The handle stays open until the test ends, so the copy is taken while
  // another process has the store open.
  auto store = Database::open(dir.file(".ovelo/data.db"));
  ASSERT_TRUE(store.ok()) << store.error();
  ASSERT_TRUE(store.value()->add_repo("/src/x", "octo/x").ok());
  // An assignment in front of a shell command holds for that command alone, so the runner's own
  // HOME is untouched. shell_word keeps each path a single word.
  const std::string ovelo = "HOME=" + shell_word(dir.path()) + " " + shell_word(OVELO_BINARY);
  const std::string copy = dir.file("copy.db");
  // `>` empties the file at the start of each run, so the message read after the second run cannot
  // contain output of the first.
  const std::string err = " 2> " + shell_word(dir.file("err"));
  EXPECT_EQ(sh(ovelo + " --backup " + shell_word(copy) + " >/dev/null" + err), 0);
  auto copied = Database::open(copy);
  ASSERT_TRUE(copied.ok()) << copied.error();
  // The one repository added above must be in the copy, which shows that the data came along and
  // not just an openable file.
  EXPECT_EQ(copied.value()->list_repos()->size(), 1u);
  // Assigning an error drops the DatabasePtr that `copied` holds, so the test is done with the
  // copy before its file is overwritten with plain text.
  copied = Result<DatabasePtr>(make_error("closed"));

  // Four bytes that are no database: still finding them after the refused run proves the file was
  // not touched, and finding anything else after `--overwrite` proves it was replaced.
  write_file(copy, "mine");
  EXPECT_EQ(sh(ovelo + " --backup " + shell_word(copy) + " >/dev/null" + err), 1);
  EXPECT_EQ(read_file(dir.file("err")), "ovelo: " + copy + " already exists\n");
  EXPECT_EQ(read_file(copy), "mine");
  EXPECT_EQ(sh(ovelo + " --backup " + shell_word(copy) + " --overwrite >/dev/null" + err), 0);
  EXPECT_NE(read_file(copy), "mine");
}

// The messages are compared word for word, so rewording one in the parser means changing its row
// here as well.
TEST(LaunchOptions, Refused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // With `--open=` the value is present but empty, so the expected error is this text with nothing
  // after it. A bare `--open` has no value at all and gets a different message.
  const std::string not_a_pr = "Not the address of a pull request on GitHub: ";
  // Some rows hold parts that are valid alone and are refused for the combination: port 80 is in
  // range but lacks `--serve`, and the same address given twice still counts as two. 65536 is one
  // past the largest port.
  const Case cases[] = {
      {{"--bogus"}, "unknown option `--bogus`"},
      {{"-x"}, "unknown option `-x`"},
      {{"--port"}, "--port needs a value"},
      {{"--serve", "--port", "65536"},
       "invalid port `65536`: expected a whole number from 0 to 65535"},
      {{"--port", "80"}, "--port is only used with --serve"},
      {{"--open"}, "--open needs a value"},
      {{"--open="}, not_a_pr},
      {{"--open", "https://github.com/acme/tools/pull/42/files"},
       not_a_pr + "https://github.com/acme/tools/pull/42/files"},
      {{"file:///etc/passwd"}, not_a_pr + "file:///etc/passwd"},
      {{"--open", kPr, kPr}, "only one pull request can be opened at a time"},
      {{"--serve", "--hidden"}, "--open and --hidden are only used with the desktop window"},
      {{"--serve", kPr}, "--open and --hidden are only used with the desktop window"},
      {{"--backup"}, "--backup needs a file"},
      {{"--backup="}, "--backup needs a file"},
      {{"--overwrite"}, "--overwrite is only used with --backup"},
      {{"--backup", "b.db", "--serve"}, "--backup is used alone (with --overwrite)"},
      {{"--hidden", "--backup", "b.db"}, "--backup is used alone (with --overwrite)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = parse_launch_options(c.args);
    ASSERT_FALSE(options.ok());
    EXPECT_EQ(options.error(), c.error);
  }
}

// Gives each test a fresh store with a listed and an ignored pull request on github.com and a
// listed one on another host. Member order matters: `home_` is built from `dir_`, and since
// destruction runs backwards, the database goes first and the folder last.
class OpenPullRequestTest : public ::testing::Test {
 protected:
  OpenPullRequestTest() : home_("HOME", dir_.path()) {
    // Failures surface through value() and EXPECT here, because googletest's ASSERT macros cannot
    // be used in a constructor.
    db_ = Database::open(dir_.file("data.db")).value();
    // Stored in mixed case while the addresses in the tests use acme/tools and ACME/tools, so a
    // match proves that case is ignored.
    const int64_t repo = db_->add_repo(dir_.path(), "Acme/Tools").value();
    listed_ = db_->upsert_pull_request(repo, 42, "Fix", kPr, std::nullopt)->id;
    // Number 43 is in the store but ignored, unlike 44, which has no row at all. Both must get the
    // same answer.
    ignored_ = db_->upsert_pull_request(repo, 43, "Skip", "u", std::nullopt)->id;
    EXPECT_TRUE(db_->set_pr_ignored(ignored_, true).ok());
    // Same owner, name and number as the github.com entry, so only the host can tell the two
    // apart.
    const int64_t enterprise =
        db_->add_repo(dir_.path() + "/ghe", "ghe.example/acme/tools").value();
    enterprise_ = db_->upsert_pull_request(enterprise, 42, "Fix",
                                           "https://ghe.example/acme/tools/pull/42", std::nullopt)
                      ->id;
  }

  TempDir dir_;
  ScopedEnv home_;
  DatabasePtr db_;
  int64_t listed_ = 0;
  int64_t ignored_ = 0;
  int64_t enterprise_ = 0;
};

TEST_F(OpenPullRequestTest, AListedPullRequestIsShownAnyOtherIsAnnounced) {
  struct Case {
    std::string url;
    std::string event;  // what the page is told
    // Null stands for `listed_`. The table is built inside the test body, after the fixture's
    // constructor has filled in the ids, so the pointer leads to the final value.
    int64_t* pr_id = nullptr;  // the pull request shown, for "navigate-to-pr"
  };
  const Case cases[] = {
      // The same owner/name on another host is another repository.
      {"https://ghe.example/acme/tools/pull/42", "navigate-to-pr", &enterprise_},
      {"https://ghe.example/acme/tools/pull/43", "pr-not-listed"},
      {"https://other.example/acme/tools/pull/42", "pr-not-listed"},
      // GitHub's owner/name does not depend on case.
      {"https://github.com/acme/tools/pull/42", "navigate-to-pr"},
      {"https://github.com/ACME/tools/pull/42", "navigate-to-pr"},
      {"https://github.com/acme/tools/pull/43", "pr-not-listed"},  // ignored
      {"https://github.com/acme/tools/pull/44", "pr-not-listed"},
      {"https://github.com/acme/tool/pull/42", "pr-not-listed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A new recorder for each case, so that the count of exactly one event is not disturbed by
    // earlier cases.
    RecordingApp app;
    // Success is expected for unlisted pull requests too: a well-formed address that matches
    // nothing is answered with an event, not with an error.
    ASSERT_TRUE(open_pull_request_url(app, *db_, c.url).ok());
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, c.event);
    if (c.event == "navigate-to-pr") {
      EXPECT_EQ(events[0].payload, Json({{"pr_id", c.pr_id ? *c.pr_id : listed_}}));
    } else {
      EXPECT_EQ(
          events[0].payload,
          Json({{"url", c.url}, {"message", "That pull request is not waiting for your review"}}));
    }
    // The window comes forward either way, so that the user sees the answer.
    EXPECT_EQ(app.window_calls(), (std::vector<std::string>{"show", "focus"}));
  }
}

// The address names the listed pull request 42 and is spoiled only by `?x`. It must be refused
// before any event is sent or the window is moved, and the caller gets the error instead.
TEST_F(OpenPullRequestTest, AnInvalidAddressChangesNothing) {
  RecordingApp app;
  auto opened = open_pull_request_url(app, *db_, "https://github.com/acme/tools/pull/42?x");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error_kind(), ErrorKind::InvalidArgument);
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.window_calls().empty());
}

}  // namespace
}  // namespace ovelo::testing
