// Running the real Claude Code CLI, offline, against a FakeApi (fake_api.h).
//
// The CLI is the one scripts/install-claude.sh installs (make deps runs it), at the pinned
// version kRealClaudeVersion, found at
//   ${OVELO_CLAUDE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovelo}/claude-code-<version>/bin/claude
// as the environment was when the test program started, or at $OVELO_CLAUDE_BIN when set.
// A missing or different binary is an error that names the install script, never a skip.
//
// Each RealClaude has a private HOME in a temp folder, with TMPDIR, CLAUDE_CODE_TMPDIR,
// XDG_RUNTIME_DIR and the other XDG folders inside it: the CLI writes its sessions, settings,
// shell snapshots and temp files there and nowhere else (checked with strace on 2.1.328; it
// also writes nothing in the working folder unless a tool it runs does).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace ovelo::testing {

inline constexpr const char* kRealClaudeVersion = "2.1.328";

// Where the CLI is expected, whether or not it is there.
std::string real_claude_path();

// What one run of the CLI left behind.
struct CliRun {
  std::vector<std::string> lines;  // standard output, one entry per line, without line breaks
  std::string err;                 // standard error
  int exit_code = -1;              // the exit status; 128 + the signal when killed by one
  bool timed_out = false;          // killed (with its process group) when the time ran out
  std::chrono::milliseconds elapsed{0};

  // Each stdout line parsed; a discarded value for a line that is not JSON.
  std::vector<nlohmann::json> json() const;
  // The stdout lines that are JSON objects with this "type", in order.
  std::vector<nlohmann::json> of_type(const std::string& type) const;
  // Exit status, standard error and standard output, for failure messages.
  std::string describe() const;
};

// Sets variables in this process until destroyed (RealClaude::scoped_environment).
class ScopedVariables {
 public:
  explicit ScopedVariables(const std::map<std::string, std::optional<std::string>>& variables);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

class RealClaude {
 public:
  // Throws std::runtime_error, naming scripts/install-claude.sh, when the pinned CLI is not
  // at real_claude_path().
  explicit RealClaude(std::string api_base_url);

  const std::string& binary() const { return binary_; }
  const std::string& home() const { return home_.path(); }
  // A folder holding only `claude`, a link to binary(), to put first on PATH for a program
  // that starts `claude` itself.
  std::string bin_dir() const { return home_.file("bin"); }

  // The variables the CLI runs with: ANTHROPIC_BASE_URL, ANTHROPIC_API_KEY=test-key, the
  // private HOME and its temp and XDG folders, the switches that turn off telemetry, error
  // reports, the auto-updater and all other traffic but the API's, NO_PROXY for loopback;
  // and PATH, this process's PATH with bin_dir() first.
  std::map<std::string, std::string> environment() const;
  // environment(), plus the removal of what would steer the CLI elsewhere: any
  // ANTHROPIC_* / CLAUDE* variable of this process that environment() does not set, and
  // proxy settings.
  std::map<std::string, std::optional<std::string>> environment_changes() const;
  // Applies environment_changes() to this process until the result is destroyed, for tests
  // of the application's own process, which then finds the CLI as `claude` on PATH.
  std::unique_ptr<ScopedVariables> scoped_environment() const;

  // Runs the CLI with these arguments in `cwd`, standard input /dev/null, this process's
  // environment with environment_changes() applied. Kills it and its process group when
  // `timeout` runs out.
  CliRun run(const std::vector<std::string>& args, const std::string& cwd,
             std::chrono::seconds timeout = std::chrono::seconds(60)) const;

 private:
  std::string binary_;
  std::string base_url_;
  TempDir home_;
};

}  // namespace ovelo::testing
