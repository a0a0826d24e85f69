#include "tools/fix_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixtures.h"

namespace ovelo {
namespace {

using namespace ovelo::testing;

std::optional<std::string> current_path() {
  const char* value = std::getenv("PATH");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Runs fix_path with a shell script of the test's own as the login shell, the old PATH as
// given, HOME in a temp folder; returns the resulting PATH and what was logged. PATH and
// the other variables are restored afterwards.
struct FixPathRun {
  std::optional<std::string> path;
  std::string log;
};

FixPathRun run_fix_path(const std::string& shell_script, std::optional<std::string> old_path,
                        bool shell_exists = true) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  const std::string shell = dir.file("my-shell");
  if (shell_exists) {
    write_file(shell,
               "#!/bin/sh\n"
               "[ \"$1 $2 $3\" = '-li -c echo $PATH' ] || { echo \"bad args: $*\" >&2; exit 9; }\n"
               "[ -t 0 ] && { echo 'stdin is a terminal' >&2; exit 9; }\n" +
                   shell_script,
               true);
  }
  ScopedEnv shell_env("SHELL", shell);
  ScopedEnv path_env("PATH", old_path);
  ::testing::internal::CaptureStderr();
  fix_path();
  FixPathRun run;
  run.log = ::testing::internal::GetCapturedStderr();
  run.path = current_path();
  return run;
}

TEST(FixPath, PutsTheShellsPathFirst) {
  auto run = run_fix_path("printf '  /opt/bin:/usr/bin\\n'\n", "/usr/bin:/bin");
  EXPECT_EQ(run.path, "/opt/bin:/usr/bin:/usr/bin:/bin");
  EXPECT_NE(run.log.find("[INFO] Resolving PATH from shell: "), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("[INFO] PATH updated from shell"), std::string::npos) << run.log;
}

TEST(FixPath, WithoutOldPathTheShellsPathStandsAlone) {
  auto run = run_fix_path("echo /opt/bin:/usr/bin\n", std::nullopt);
  EXPECT_EQ(run.path, "/opt/bin:/usr/bin");
}

TEST(FixPath, EmptyOutputChangesNothingAndLogsOnlyTheFirstLine) {
  auto run = run_fix_path("printf ' \\n'\n", "/usr/bin:/bin");
  EXPECT_EQ(run.path, "/usr/bin:/bin");
  EXPECT_NE(run.log.find("Resolving PATH from shell: "), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("PATH updated"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("ERROR"), std::string::npos) << run.log;
}

TEST(FixPath, FailingShellChangesNothingAndLogsItsError) {
  auto run = run_fix_path("echo /opt/bin\necho 'zsh: bad option' >&2\nexit 1\n", "/usr/bin:/bin");
  EXPECT_EQ(run.path, "/usr/bin:/bin");
  EXPECT_NE(run.log.find("[ERROR] Shell PATH resolution failed: zsh: bad option"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("PATH updated"), std::string::npos) << run.log;
}

TEST(FixPath, MissingShellChangesNothing) {
  auto run = run_fix_path("", "/usr/bin:/bin", /*shell_exists=*/false);
  EXPECT_EQ(run.path, "/usr/bin:/bin");
  EXPECT_NE(run.log.find("[ERROR] Failed to run shell for PATH resolution"), std::string::npos)
      << run.log;
}

TEST(MergedSearchPath, Rule) {
  struct Case {
    std::string shell_output, old_path, merged;
  };
  const std::vector<Case> cases = {
      {"  /opt/bin:/usr/bin\n", "/usr/bin:/bin", "/opt/bin:/usr/bin:/usr/bin:/bin"},
      {"/opt/bin\n", "", "/opt/bin"},
      {" \n\t", "/usr/bin", "/usr/bin"},
      {"", "", ""},
      {"Welcome!\n/opt/bin", "/bin", "Welcome!\n/opt/bin:/bin"},  // start-up noise is kept
  };
  for (const auto& c : cases)
    EXPECT_EQ(merged_search_path(c.shell_output, c.old_path), c.merged) << c.shell_output;
}

}  // namespace
}  // namespace ovelo
