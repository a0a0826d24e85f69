/*
 * Prepares and runs external programs. One mutex guards the two shared settings, the environment
 * and the time limit. Each command gets its own copy of the environment, so a later
 * set_tool_environment reaches only commands prepared after it, and a call's extra entries stay
 * out of the shared list.
 */
#include "tools/tool_command.h"

#include <mutex>
#include <optional>

extern char** environ;

namespace ovelo {

namespace {

std::mutex g_environment_mutex;
// No value until set_tool_environment runs; a list set empty still counts as set.
std::optional<std::vector<std::string>> g_environment;
std::chrono::milliseconds g_time_limit = kToolTimeLimit;

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return entries;
}

}  // namespace

void set_tool_environment(std::vector<std::string> entries) {
  std::lock_guard lock(g_environment_mutex);
  g_environment = std::move(entries);
}

std::vector<std::string> tool_environment() {
  {
    std::lock_guard lock(g_environment_mutex);
    if (g_environment) return *g_environment;
  }
  return own_environment();
}

SpawnOptions tool_command(std::string program, std::vector<std::string> args) {
  SpawnOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.environment = tool_environment();
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  return options;
}

void set_tool_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(g_environment_mutex);
  g_time_limit = limit;
}

Result<Output> run_tool(std::string program, std::vector<std::string> args,
                        std::optional<std::string> input,
                        const std::vector<std::string>& extra_environment) {
  // Copied in a scope of its own: tool_command below locks the same mutex, which one thread may
  // not lock twice, and the lock must not last as long as the program.
  std::chrono::milliseconds limit;
  {
    std::lock_guard lock(g_environment_mutex);
    limit = g_time_limit;
  }
  SpawnOptions options = tool_command(std::move(program), std::move(args));
  options.input = std::move(input);
  for (const std::string& entry : extra_environment) {
    // The "=" stays in the name, so "PATH=/x" replaces a "PATH=" entry but not a "PATHEXT=" one.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(*options.environment,
                  [&](const std::string& have) { return have.rfind(name, 0) == 0; });
    options.environment->push_back(entry);
  }
  return run_to_end(std::move(options), limit);
}

}  // namespace ovelo
