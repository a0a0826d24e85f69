// Command lines run in the user's login shell, so that its search path and settings apply.
#pragma once

#include <string>
#include <vector>

#include "process/process.h"

namespace ovelo {

// Quotes a value as one shell word: single quotes, with '\'' for a quote inside.
std::string shell_quote(const std::string& value);

// Joins words, each quoted as one shell word.
std::string shell_join(const std::vector<std::string>& words);

// The prepared (not yet started) login-shell child: program $SHELL (or "/bin/zsh"),
// arguments "-li", "-c", command_line; environment, working directory and standard input
// inherited; standard output and standard error piped.
SpawnOptions shell_command(const std::string& command_line);

}  // namespace ovelo
