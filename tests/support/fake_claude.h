// Reading what the fake `claude` (tests/fakes/claude) recorded, and a fixture that sets up
// the world a review runs in: a temp HOME, the fakes on PATH, a store with one repository and
// one pull request, and a recording application handle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/fixtures.h"
#include "support/recording_app.h"

namespace ovelo::testing {

// One stored or streamed conversation message, compared by kind and content. Printed cut to
// 200 bytes so that a failing comparison of a huge message stays readable.
struct Message {
  std::string kind;
  std::string content;
  bool operator==(const Message&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Message& m);

// The reviewer's --allowedTools value for each reviewer access, written out in full: what the
// reviewer must be given, whatever the code that builds it.
inline constexpr const char* kReadOnlyTools =
    "Read(./**),Grep(./**),Glob(./**),WebSearch,Bash(gh pr diff:*),Bash(gh pr view:*),"
    "Bash(git log:*),Bash(git diff:*),Bash(git show:*),Bash(git blame:*),Bash(git status:*)";
inline constexpr const char* kFullTools = "Read,Grep,Glob,Bash,WebFetch,WebSearch";

// The review prompt as a repository with the default review policy gets it.
std::string default_policy_prompt(int64_t number, const std::string& repo,
                                  const std::optional<std::string>& session_id);

struct FakeClaudeCall {
  std::string cwd;
  std::vector<std::string> args;
};

// One entry per call, in call order, from "<dir>/calls.log".
std::vector<FakeClaudeCall> read_fake_claude_calls(const std::string& dir);
// The pids the fake recorded in "<dir>/pids.log".
std::vector<std::string> read_fake_claude_pids(const std::string& dir);

// Decodes the fakes' hex argument encoding (two hex digits per byte).
std::string decode_hex(const std::string& hex);

class ReviewWorld : public ::testing::Test {
 protected:
  ReviewWorld();
  // Waits for every worker thread of the core, so nothing outlives the test.
  void TearDown() override;

  std::string claude_dir() const { return dir_.file("claude"); }
  std::string gh_dir() const { return dir_.file("gh"); }
  // A folder standing for a local clone; created if missing.
  std::string clone(const std::string& name);
  // Writes a fake claude script into `folder` and returns its path.
  std::string script(const std::string& folder, const std::string& content);
  std::vector<FakeClaudeCall> claude_calls() const { return read_fake_claude_calls(claude_dir()); }

  std::string status_of(int64_t review_id);
  std::vector<ReviewMessage> messages_of(int64_t review_id);

  TempDir dir_;
  ScopedEnv home_;
  FakeTools tools_;
  ScopedEnv claude_env_;
  ScopedEnv gh_env_;
  ScopedEnv script_env_;
  ScopedEnv followup_script_env_;
  ScopedEnv delay_env_;
  ScopedEnv exit_env_;
  DatabasePtr db_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  Repo repo_;      // acme/tools at clone("tools")
  int64_t pr_id_;  // acme/tools#42 "Fix build"
};

}  // namespace ovelo::testing
