// The user's login shell is run once at start, to learn the environment (search path above
// all) that the user's programs expect; gh, git and claude are then started directly in it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ovelo {

// The login shell may take this long before Ovelo goes on with its own environment.
inline constexpr std::chrono::seconds kLoginShellTimeLimit{10};

// Runs the login shell ($SHELL, or /bin/zsh) as `-li -c <command>` with standard input
// /dev/null to print its environment between two markers made for this run, and makes that
// environment the tool environment, its PATH being the shell's followed by this process's
// (merged_search_path); this process's PATH is set the same way. Text the shell's start-up
// files print before or after the markers is ignored. When the shell cannot be run, fails,
// times out or prints no environment, Ovelo keeps its own environment and logs a WARN with
// the reason. Never fails; logs what it did.
void load_login_environment(std::chrono::milliseconds time_limit = kLoginShellTimeLimit);

// The PATH rule: shell output (trimmed) first, then a colon and the old value when it is
// not empty. An empty shell output changes nothing.
std::string merged_search_path(const std::string& shell_output, const std::string& old_path);

// The command line given to the login shell: three simple commands separated by ";", with no
// quoting at all, so any shell (sh, bash, zsh, fish) reads it alike.
std::string environment_command(const std::string& marker);

// The "NAME=value" entries that the environment listing (platform/spawning.h) printed between
// "<marker>-begin\n" and "<marker>-end" in `output`; nothing when the markers are missing.
std::optional<std::vector<std::string>> parse_environment(const std::string& output,
                                                          const std::string& marker);

}  // namespace ovelo
