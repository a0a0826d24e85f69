// How Ovelo starts the programs it works with (gh, git, claude): directly, with an argument
// vector, in the environment of the user's login shell, never through a shell. Nothing is
// ever quoted for a shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "process/process.h"

namespace ovelo {

// gh and git calls end after this long (their group gets SIGTERM, then SIGKILL).
inline constexpr std::chrono::seconds kToolTimeLimit{60};
// Tests may shorten the limit; the application never changes it.
void set_tool_time_limit(std::chrono::milliseconds limit);

// The environment the programs get: the one set at start from the login shell, or this
// process's own until then. Safe from any thread.
void set_tool_environment(std::vector<std::string> entries);
std::vector<std::string> tool_environment();

// The prepared (not yet started) child: `program` found through the tool environment's PATH,
// run in that environment with `args`; standard input /dev/null, standard output and error
// piped.
SpawnOptions tool_command(std::string program, std::vector<std::string> args);

// Runs a tool command to its end within kToolTimeLimit: "<program> timed out after 60 s".
// With `input`, the program reads it on its standard input; `extra_environment` entries
// ("NAME=value") are set for this call only, over the tool environment's.
Result<Output> run_tool(std::string program, std::vector<std::string> args,
                        std::optional<std::string> input = std::nullopt,
                        const std::vector<std::string>& extra_environment = {});

}  // namespace ovelo
