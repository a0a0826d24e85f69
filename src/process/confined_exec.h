// The confined start of a program: Ovelo's executable, started with the hidden option
// `--confined-exec`, puts Landlock rules on itself and then becomes the program (execv), so
// that the program and all it starts run under those rules. Spawning stays as it is: the
// spawner starts this step in place of the program.
//
//   ovelo --confined-exec [--read <path>]... [--write <path>]... [--device <path>]...
//         [--connect <port>]... -- <program> [<argument>]...
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/landlock.h"

namespace ovelo {

inline constexpr const char* kConfinedExecOption = "--confined-exec";

// The arguments (after the executable's name) that start `program` with `args` under `rules`.
std::vector<std::string> confined_exec_args(const ConfineRules& rules, const std::string& program,
                                            const std::vector<std::string>& args);

struct ConfinedExec {
  ConfineRules rules;
  std::vector<std::string> command;  // the program (an absolute path) and its arguments
};
// Reads confined_exec_args' output back. Errors (InvalidArgument) name what is wrong.
Result<ConfinedExec> parse_confined_exec(const std::vector<std::string>& args);

// The step itself, given the arguments after `--confined-exec`: returns only when it failed,
// with the exit status (126: the rules could not be set; 127: the program could not be run),
// having said why on standard error.
int confined_exec_main(const std::vector<std::string>& args);

}  // namespace ovelo
