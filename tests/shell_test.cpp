/*
 * Checks that values placed in a shell command line arrive as the arguments they were. The first
 * tests look only at the quoted text and at the options built for the login shell. The last one
 * sends awkward repository names through the GitHub calls to a fake gh, then compares the
 * arguments it recorded.
 */
#include "tools/shell.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "github/github.h"
#include "support/fake_gh.h"
#include "support/fixtures.h"

namespace ovelo {
namespace {

using namespace ovelo::testing;

TEST(ShellQuote, QuotesEveryValueAsOneWord) {
  EXPECT_EQ(shell_quote("acme/tools"), "'acme/tools'");
  EXPECT_EQ(shell_quote(""), "''");
  // Nothing can be escaped inside single quotes, so the text is closed, an escaped quote is added
  // and a new quoted part opens.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_join({"gh", "pr", "", "a b"}), "'gh' 'pr' '' 'a b'");
}

TEST(ShellCommand, RunsTheLoginShellWithTheCommandLine) {
  {
    ScopedEnv shell("SHELL", "/usr/bin/fish");
    SpawnOptions options = shell_command("echo hi");
    EXPECT_EQ(options.program, "/usr/bin/fish");
    EXPECT_EQ(options.args, (std::vector<std::string>{"-li", "-c", "echo hi"}));
    EXPECT_FALSE(options.cwd.has_value());
    EXPECT_EQ(options.stdin_mode, Stdio::Inherit);
  }
  // With SHELL unset the program falls back to /bin/zsh.
  ScopedEnv unset("SHELL", std::nullopt);
  EXPECT_EQ(shell_command("true").program, "/bin/zsh");
}

// Values that would run a command, split a word or vanish if they were not quoted. Each must
// reach gh unchanged as one argument and create nothing.
TEST(ShellCommand, HostileValuesReachGhAsOneUnchangedArgument) {
  FakeTools tools;
  TempDir gh_dir, victim;
  ScopedEnv fake_gh("FAKE_GH_DIR", gh_dir.path());
  // This file appears only if a shell runs one of the touch commands.
  const std::string pwned = victim.file("pwned");
  const std::vector<std::string> values = {
      "acme/it's",
      "acme/tools; touch " + pwned,
      "acme/$(touch " + pwned + ")",
      "acme/`touch " + pwned + "`",
      "acme/tools\ntouch " + pwned,
      "acme/two  spaced   words",
      "acme/'\"; touch " + pwned + "; echo '",
      "acme/\xC3\xBCnic\xC3\xB8" "de-\xD1\x80\xD0\xB5\xD0\xBF\xD0\xBE",
      "acme/$HOME*?[a]\\n|&>",
      "",
  };
  for (const auto& value : values) {
    auto listed = fetch_review_requested_prs(value);
    EXPECT_TRUE(listed.ok()) << value << ": " << listed.error();
    EXPECT_FALSE(is_pr_closed(value, 12)) << value;
  }
  auto calls = read_fake_gh_calls(gh_dir.path());
  // Each value causes two runs, list and then view, so value i is found at 2 * i and 2 * i + 1.
  ASSERT_EQ(calls.size(), values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& list = calls[2 * i];
    const auto& view = calls[2 * i + 1];
    // A fixed count catches a value that was split or, if empty, dropped.
    ASSERT_EQ(list.size(), 10u) << values[i];
    EXPECT_EQ(list[3], values[i]);
    ASSERT_EQ(view.size(), 9u) << values[i];
    EXPECT_EQ(view[2], "12");
    EXPECT_EQ(view[4], values[i]);
  }
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

}  // namespace
}  // namespace ovelo
