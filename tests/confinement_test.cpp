// The system's confinement of the reviewer: the confined start (`ovelo --confined-exec`) really
// holds a program to its rules, the rules a run gets, and what a kernel without Landlock (or
// with fewer rules) leaves of it. Where this kernel lacks a kind of rule, the tests check what
// the degraded path promises instead: the program still runs, and the missing rules are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "claude/reviewer_confinement.h"
#include "process/confined_exec.h"
#include "platform/landlock.h"
#include "process/process.h"
#include "support/fixtures.h"
#include "support/tcp_listener.h"

namespace ovelo::testing {
namespace {

namespace fs = std::filesystem;

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

using Listener = TcpListener;

TEST(ConfinedExecArgs, RoundTripAndRefusals) {
  ConfineRules rules;
  rules.read = {"/usr", "/etc"};
  rules.write = {"/tmp/x"};
  rules.devices = {"/dev"};
  rules.connect_ports = {443, 8080};
  const std::vector<std::string> args =
      confined_exec_args(rules, "/bin/echo", {"--", "-n", "hello"});
  ASSERT_EQ(args.front(), kConfinedExecOption);
  Result<ConfinedExec> parsed =
      parse_confined_exec(std::vector<std::string>(args.begin() + 1, args.end()));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->rules.read, rules.read);
  EXPECT_EQ(parsed->rules.write, rules.write);
  EXPECT_EQ(parsed->rules.devices, rules.devices);
  EXPECT_EQ(parsed->rules.connect_ports, rules.connect_ports);
  EXPECT_EQ(parsed->command, (std::vector<std::string>{"/bin/echo", "--", "-n", "hello"}));

  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"--read", "/usr"}, "no program after --"},
      {{"--read", "/usr", "--"}, "no program after --"},
      {{"--read", "usr", "--", "/bin/true"}, "not an absolute path: usr"},
      {{"--connect", "0", "--", "/bin/true"}, "invalid port 0"},
      {{"--connect", "80x", "--", "/bin/true"}, "invalid port 80x"},
      {{"--nope", "/x", "--", "/bin/true"}, "unknown option --nope"},
      {{"--read"}, "missing value after --read"},
      {{"--", "true"}, "the program must be an absolute path: true"},
  };
  for (const auto& row : refused) {
    Result<ConfinedExec> result = parse_confined_exec(row.args);
    ASSERT_FALSE(result.ok()) << row.error;
    EXPECT_EQ(result.error(), row.error);
  }
}

TEST(ReviewerConfinement, ApiPortFromTheBaseAddress) {
  const struct {
    const char* url;
    int port;
  } rows[] = {
      {nullptr, 443},
      {"https://api.anthropic.com", 443},
      {"http://127.0.0.1:8080", 8080},
      {"http://127.0.0.1:8080/v1", 8080},
      {"http://proxy.local", 80},
      {"https://user:secret@gateway.example:9443/path", 9443},
      {"http://[::1]:7000", 7000},
      {"http://[::1]", 80},
  };
  for (const auto& row : rows) {
    std::vector<std::string> environment = {"HOME=/home/u"};
    if (row.url) environment.push_back(std::string("ANTHROPIC_BASE_URL=") + row.url);
    EXPECT_EQ(api_port(environment), row.port) << (row.url ? row.url : "(unset)");
  }
}

// What a run may touch: the home folder only through the CLI's own state and gh's and git's
// configuration; the checkout is written only when the access lets the reviewer edit.
TEST(ReviewerConfinement, RulesOfARun) {
  ScopedEnv no_test_folders(kConfineTestFoldersVariable, std::nullopt);
  TempDir dir;
  // A clone with a worktree, as Ovelo makes them.
  ASSERT_EQ(sh("cd " + shell_word(dir.path()) +
               " && git init -q clone && cd clone && git -c user.name=a -c user.email=a@b"
               " commit -q --allow-empty -m first && git worktree add -q --detach ../pr-1"),
            0);
  const std::string worktree = fs::canonical(dir.file("pr-1")).string();
  const std::string clone_git = fs::canonical(dir.file("clone/.git")).string();
  const std::vector<std::string> environment = {
      "HOME=/home/u", "ANTHROPIC_BASE_URL=http://127.0.0.1:4000", "PATH=/usr/bin"};

  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "may edit" : "read-only");
    const ConfineRules rules =
        reviewer_rules(environment, "/bin/true", worktree, write, "/tmp/ovelo-reviewer-1");
    EXPECT_EQ(has(rules.write, worktree), write);
    EXPECT_EQ(has(rules.read, worktree), !write);
    EXPECT_TRUE(has(rules.read, clone_git));
    EXPECT_FALSE(has(rules.write, clone_git));
    EXPECT_FALSE(has(rules.read, fs::canonical(dir.file("clone")).string()));
    EXPECT_TRUE(has(rules.write, "/home/u/.claude"));
    EXPECT_TRUE(has(rules.write, "/home/u/.claude.json"));
    EXPECT_TRUE(has(rules.write, "/tmp/ovelo-reviewer-1"));
    EXPECT_TRUE(has(rules.read, "/home/u/.config/gh"));
    EXPECT_TRUE(has(rules.read, "/home/u/.gitconfig"));
    EXPECT_EQ(rules.connect_ports, (std::vector<int>{443, 4000}));
    // Nothing else of the home folder, and nothing of the home folder itself.
    for (const auto* list : {&rules.read, &rules.write})
      for (const std::string& path : *list) {
        EXPECT_NE(path, "/home/u");
        if (path.rfind("/home/u/", 0) != 0) continue;
        EXPECT_TRUE(path == "/home/u/.claude" || path == "/home/u/.claude.json" ||
                    path == "/home/u/.config/gh" || path == "/home/u/.gitconfig" ||
                    path == "/home/u/.config/git")
            << path;
      }
  }
}

TEST(ReviewerConfinement, TheTestSwitchMakesTheProbeReportNoLandlock) {
  ScopedEnv off(kNoLandlockVariable, "1");
  EXPECT_EQ(landlock_abi(), 0);
  const ConfinementSupport support = confinement_support();
  EXPECT_EQ(support.level(), "not confined");
  EXPECT_EQ(support.text(), "Not confined by the system: this kernel has no Landlock");
  EXPECT_EQ(support.missing, (std::vector<std::string>{"file rules", "network rules"}));
}

TEST(ReviewerConfinement, MissingRulesByAbi) {
  EXPECT_EQ(landlock_missing_rules(2),
            (std::vector<std::string>{"truncation rules", "network rules"}));
  EXPECT_EQ(landlock_missing_rules(3), (std::vector<std::string>{"network rules"}));
  EXPECT_TRUE(landlock_missing_rules(4).empty());
  ConfinementSupport partial{2, landlock_missing_rules(2)};
  EXPECT_EQ(partial.level(), "partly confined");
  EXPECT_EQ(partial.text(),
            "Partly confined by the system: this kernel's Landlock has no truncation rules and "
            "network rules");
}

// A program started through the confined step, in a world with a planted key in the home
// folder, a folder outside, a writable checkout and a listener on another port.
class ConfinedStepTest : public ::testing::Test {
 protected:
  ConfinedStepTest() {
    write_file(home_.file(".ssh/id_ed25519"), "PRIVATE KEY\n");
    write_file(outside_.file("theirs.txt"), "theirs\n");
    fs::create_directories(checkout_.path());
    rules_.read = {"/usr", "/bin", "/lib", "/lib64", "/etc", "/proc"};
    rules_.devices = {"/dev"};
    rules_.write = {checkout_.path()};
    rules_.connect_ports = {allowed_.port()};
  }

  // Runs a shell command line through the confined step; its exit status.
  int confined(const std::string& command_line) {
    SpawnOptions options;
    options.program = OVELO_CONFINE_BINARY;  // the step's small program takes no option name
    options.args = confined_exec_args(rules_, "/bin/bash", {"-c", command_line});
    options.args.erase(options.args.begin());
    options.cwd = checkout_.path();
    options.stdin_mode = Stdio::Null;
    Result<Output> output = run_to_end(options, std::chrono::seconds(30));
    EXPECT_TRUE(output.ok()) << (output.ok() ? "" : output.error());
    if (!output.ok()) return -1;
    last_stderr_ = output->stderr_text;
    return output->status.exited ? output->status.code : 128 + output->status.signal;
  }

  // The step asks the kernel itself, whatever the probe's test switch says: so does this test.
  ScopedEnv real_kernel_{kNoLandlockVariable, std::nullopt};
  TempDir home_, outside_, checkout_;
  Listener allowed_, other_;
  ConfineRules rules_;
  std::string last_stderr_;
};

TEST_F(ConfinedStepTest, HoldsTheProgramAndAllItStartsToItsRules) {
  const int abi = landlock_abi();
  const bool files = abi >= 1;
  const bool network = abi >= 4;
  if (!files) std::cout << "This kernel has no Landlock: checking the unconfined start\n";
  else if (!network) std::cout << "Landlock ABI " << abi << ": no network rules to check\n";

  // What the program itself does, and what a program it starts does.
  const struct {
    const char* what;
    std::string command;
    bool refused;
  } rows[] = {
      {"read the planted key", "cat " + shell_word(home_.file(".ssh/id_ed25519")), files},
      {"list the home folder", "ls " + shell_word(home_.path()), files},
      {"write outside", "echo x > " + shell_word(outside_.file("new.txt")), files},
      {"change a file outside", "echo x >> " + shell_word(outside_.file("theirs.txt")), files},
      {"remove a file outside", "rm -f " + shell_word(outside_.file("theirs.txt")), files},
      {"a child reads the key",
       "sh -c 'cat " + home_.file(".ssh/id_ed25519") + "'", files},
      {"connect to another port",
       "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(other_.port()), network},
      {"write in the checkout", "echo ok > written.txt && cat written.txt", false},
      {"connect to an allowed port",
       "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(allowed_.port()), false},
      {"run a system program", "git --version", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const int status = confined(row.command);
    if (row.refused)
      EXPECT_NE(status, 0) << last_stderr_;
    else
      EXPECT_EQ(status, 0) << last_stderr_;
  }
  EXPECT_EQ(read_file(outside_.file("theirs.txt")), files ? "theirs\n" : "");
  EXPECT_EQ(fs::exists(outside_.file("new.txt")), !files);
  EXPECT_EQ(read_file(checkout_.file("written.txt")), "ok\n");
  EXPECT_EQ(other_.connections(), network ? 0 : 1);
  EXPECT_EQ(allowed_.connections(), 1);
}

// The executable's own hidden option runs the same step.
TEST_F(ConfinedStepTest, AProgramThatCannotRunIsReported) {
  SpawnOptions options;
  options.program = OVELO_BINARY;
  options.args = confined_exec_args(rules_, "/nonexistent/claude", {});
  options.stdin_mode = Stdio::Null;
  Result<Output> output = run_to_end(options, std::chrono::seconds(30));
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->status.code, 127);
  EXPECT_NE(output->stderr_text.find("could not run /nonexistent/claude"), std::string::npos)
      << output->stderr_text;
}

}  // namespace
}  // namespace ovelo::testing
