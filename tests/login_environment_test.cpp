// The login shell's environment, learned once at start, and the programs started directly in it.
#include "tools/login_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "github/github.h"
#include "support/fake_gh.h"
#include "support/fixtures.h"
#include "tools/tool_command.h"

namespace ovelo {
namespace {

using namespace ovelo::testing;

std::optional<std::string> current_path() {
  const char* value = std::getenv("PATH");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> tool_variable(const std::string& name) {
  for (const auto& entry : tool_environment())
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return std::nullopt;
}

// Runs load_login_environment with a shell script of the test's own as the login shell (it
// checks its arguments and that standard input is not a terminal, then runs `body`), the old
// PATH as given, HOME in a temp folder. PATH, the tool environment and the other variables
// are restored afterwards.
struct LoadRun {
  std::optional<std::string> path;
  std::optional<std::string> tool_path;
  std::optional<std::string> tool_greeting;  // GREETING as the programs would see it
  std::string log;
};

LoadRun load_with(const std::string& body, std::optional<std::string> old_path,
                  bool shell_exists = true,
                  std::chrono::milliseconds limit = kLoginShellTimeLimit) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  const std::string shell = dir.file("my-shell");
  if (shell_exists) {
    write_file(shell,
               "#!/bin/sh\n"
               "[ \"$1 $2\" = '-li -c' ] || { echo \"bad args: $*\" >&2; exit 9; }\n"
               "[ -t 0 ] && { echo 'stdin is a terminal' >&2; exit 9; }\n" +
                   body,
               true);
  }
  ScopedEnv shell_env("SHELL", shell);
  ScopedEnv path_env("PATH", old_path);
  const std::vector<std::string> saved = tool_environment();
  ::testing::internal::CaptureStderr();
  load_login_environment(limit);
  LoadRun run;
  run.log = ::testing::internal::GetCapturedStderr();
  run.path = current_path();
  run.tool_path = tool_variable("PATH");
  run.tool_greeting = tool_variable("GREETING");
  set_tool_environment(saved);
  return run;
}

// A shell whose start-up files set PATH and a variable of their own and print text around
// whatever they run.
const char* const kChattyShell =
    "PATH=/opt/bin:/usr/bin; export PATH\n"
    "GREETING='hello\nworld'; export GREETING\n"
    "echo 'Welcome back!'\n"
    "eval \"$3\"\n"
    "echo 'Bye.'\n";

TEST(LoginEnvironment, TakesTheShellsEnvironmentWithItsPathFirst) {
  auto run = load_with(kChattyShell, "/usr/bin:/bin");
  EXPECT_EQ(run.path, "/opt/bin:/usr/bin:/usr/bin:/bin");
  EXPECT_EQ(run.tool_path, "/opt/bin:/usr/bin:/usr/bin:/bin");
  EXPECT_EQ(run.tool_greeting, "hello\nworld");  // values may hold line breaks
  EXPECT_NE(run.log.find("[INFO] Resolving PATH from shell: "), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("[INFO] PATH updated from shell"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("WARN"), std::string::npos) << run.log;

  run = load_with(kChattyShell, std::nullopt);
  EXPECT_EQ(run.path, "/opt/bin:/usr/bin");
}

TEST(LoginEnvironment, AShellThatCannotTellKeepsOvelosOwnWithAWarning) {
  struct Case {
    const char* name;
    std::string body;
    bool shell_exists;
    std::chrono::milliseconds limit;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"fails", "echo 'zsh: bad option' >&2; exit 1\n", true, kLoginShellTimeLimit,
       "[WARN] Shell PATH resolution failed: zsh: bad option; using Ovelo's own environment"},
      {"missing", "", false, kLoginShellTimeLimit,
       "[WARN] Failed to run shell for PATH resolution: No such file or directory"},
      {"prints nothing of it", "echo 'just a banner'\n", true, kLoginShellTimeLimit,
       "[WARN] The login shell printed no environment; using Ovelo's own environment"},
      {"hangs", "exec sleep 60\n", true, std::chrono::milliseconds(1000),
       "[WARN] Failed to run shell for PATH resolution: my-shell timed out after 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv no_greeting("GREETING", std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    auto run = load_with(c.body, "/usr/bin:/bin", c.shell_exists, c.limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(run.path, "/usr/bin:/bin");
    EXPECT_EQ(run.tool_path, "/usr/bin:/bin");
    EXPECT_EQ(run.tool_greeting, std::nullopt);
    EXPECT_NE(run.log.find(c.warning), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("PATH updated"), std::string::npos) << run.log;
  }
}

TEST(LoginEnvironment, ParsesOnlyWhatLiesBetweenItsMarkers) {
  const std::string m = "ovelo-environment-1234";
  struct Case {
    std::string output;
    std::optional<std::vector<std::string>> entries;
  };
  const std::vector<Case> cases = {
      {"noise\n" + m + "-begin\nA=1" + std::string(1, '\0') + "B=x\ny" + std::string(1, '\0') +
           m + "-end\nmore noise\n",
       std::vector<std::string>{"A=1", "B=x\ny"}},
      {m + "-begin\n" + m + "-end\n", std::vector<std::string>{}},
      {"A=1" + std::string(1, '\0'), std::nullopt},                  // no markers
      {m + "-begin\nA=1" + std::string(1, '\0'), std::nullopt},      // no end marker
      {"ovelo-environment-9999-begin\nA=1" + std::string(1, '\0') + "ovelo-environment-9999-end",
       std::nullopt},  // another run's markers
  };
  for (const auto& c : cases) EXPECT_EQ(parse_environment(c.output, m), c.entries) << c.output;
  // The command has nothing for any shell to unquote.
  const std::string command = environment_command(m);
  EXPECT_EQ(command.find_first_of("'\"\\$`"), std::string::npos) << command;
}

TEST(MergedSearchPath, Rule) {
  struct Case {
    const char* shell_output;
    const char* old_path;
    const char* merged;
  };
  const std::vector<Case> cases = {
      {"/a:/b\n", "/c", "/a:/b:/c"},
      {"/a", "", "/a"},
      {"  \n", "/c", "/c"},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merged_search_path(c.shell_output, c.old_path), c.merged) << c.shell_output;
}

// Values that would run a command, split a word or vanish if a shell read them. Each must
// reach gh unchanged as one argument and create nothing, whatever the login shell is.
TEST(ToolCommand, HostileValuesReachGhAsOneUnchangedArgument) {
  FakeTools tools;
  TempDir gh_dir, victim;
  ScopedEnv fake_gh("FAKE_GH_DIR", gh_dir.path());
  ScopedEnv fish("FAKE_SHELL_FISH", "1");
  ScopedEnv noise("FAKE_SHELL_NOISE", "Welcome back! [] {} \"\"");
  const std::vector<std::string> saved = tool_environment();
  load_login_environment();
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
      "-acme",
      "",
  };
  for (const auto& value : values) {
    auto listed = fetch_review_requested_prs(value);
    EXPECT_TRUE(listed.ok()) << value << ": " << listed.error();
    EXPECT_FALSE(is_pr_closed(value, 12)) << value;
  }
  set_tool_environment(saved);
  auto calls = read_fake_gh_calls(gh_dir.path());
  ASSERT_EQ(calls.size(), values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& list = calls[2 * i];
    const auto& view = calls[2 * i + 1];
    ASSERT_EQ(list.size(), 10u) << values[i];
    EXPECT_EQ(list[3], values[i]);
    ASSERT_EQ(view.size(), 9u) << values[i];
    EXPECT_EQ(view[2], "12");
    EXPECT_EQ(view[4], values[i]);
  }
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST(ToolCommand, FindsTheProgramThroughTheToolEnvironmentAndGivesItNoInput) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("bin"));
  write_file(dir.file("bin/probe"),
             "#!/bin/sh\n[ -t 0 ] && echo terminal; cat; echo \"FROM_SHELL=$FROM_SHELL\"\n", true);
  const std::vector<std::string> saved = tool_environment();
  set_tool_environment({"PATH=relative:" + dir.file("bin"), "FROM_SHELL=yes"});
  auto output = run_tool("probe", {});
  auto missing = run_tool("no-such-program-here", {});
  set_tool_environment(saved);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->stdout_text, "FROM_SHELL=yes\n");  // standard input is empty, not a terminal
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
  // This process's own PATH was not used for the lookup.
  EXPECT_EQ(find_program("probe", std::getenv("PATH")), std::nullopt);
}

TEST(ToolCommand, AGhThatNeverAnswersEndsAtTheTimeLimitWithWhatItStarted) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("bin"));
  // A gh that starts a child of its own and then never answers.
  write_file(dir.file("bin/gh"),
             "#!/bin/sh\nsleep 300 &\necho $! > " + dir.file("child") + "\nexec sleep 300\n", true);
  ScopedEnv path("PATH", dir.file("bin") + ":/usr/bin:/bin");
  set_tool_time_limit(std::chrono::milliseconds(1000));
  const auto started = std::chrono::steady_clock::now();
  auto listed = fetch_review_requested_prs("acme/tools");
  const auto took = std::chrono::steady_clock::now() - started;
  set_tool_time_limit(kToolTimeLimit);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "Failed to run gh: gh timed out after 1 s");
  EXPECT_LT(took, std::chrono::seconds(30));
  // The child went with the group.
  const std::string child = "/proc/" + trim(read_file(dir.file("child")));
  for (int i = 0; i < 250 && std::filesystem::exists(child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(std::filesystem::exists(child));
}

}  // namespace
}  // namespace ovelo
