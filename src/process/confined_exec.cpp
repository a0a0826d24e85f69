/*
 * Carries confinement rules across a program start as plain command-line arguments. One side
 * flattens the rules and the command into a list; the started process parses that list, confines
 * itself and is then replaced by the program. Parsing is completed before any rule is applied, and
 * the rules are applied before execv, so the program's first instruction already runs under them.
 */
#include "process/confined_exec.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "process/process.h"

namespace ovelo {

std::vector<std::string> confined_exec_args(const ConfineRules& rules, const std::string& program,
                                            const std::vector<std::string>& args) {
  // The option comes first for the executable to recognise; parse_confined_exec expects the list
  // without it and would reject it as unknown.
  std::vector<std::string> out = {kConfinedExecOption};
  auto add = [&out](const char* option, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) out.insert(out.end(), {option, path});
  };
  add("--read", rules.read);
  add("--write", rules.write);
  add("--device", rules.devices);
  for (int port : rules.connect_ports) out.insert(out.end(), {"--connect", std::to_string(port)});
  out.push_back("--");
  out.push_back(program);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

Result<ConfinedExec> parse_confined_exec(const std::vector<std::string>& args) {
  ConfinedExec parsed;
  // The pointers lead into `parsed`, so a path pushed through this map lands directly in its
  // rules.
  const std::map<std::string, std::vector<std::string>*> lists = {
      {"--read", &parsed.rules.read},
      {"--write", &parsed.rules.write},
      {"--device", &parsed.rules.devices}};
  size_t i = 0;
  // Options come in pairs, so "--" ends them only where an option name is due.
  for (; i < args.size() && args[i] != "--"; i += 2) {
    if (i + 1 >= args.size()) return invalid_argument("missing value after " + args[i]);
    const std::string& value = args[i + 1];
    if (args[i] == "--connect") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      // `end` must reach the terminator, so "80x" is refused; a number too large for long is
      // clamped by strtol and fails the range check.
      if (value.empty() || *end != '\0' || port < 1 || port > 65535)
        return invalid_argument("invalid port " + value);
      parsed.rules.connect_ports.push_back(static_cast<int>(port));
      continue;
    }
    auto list = lists.find(args[i]);
    if (list == lists.end()) return invalid_argument("unknown option " + args[i]);
    if (value.empty() || value[0] != '/') return invalid_argument("not an absolute path: " + value);
    list->second->push_back(value);
  }
  // Covers both a missing "--" and one with nothing after it, so command[0] exists below.
  if (i + 1 >= args.size()) return invalid_argument("no program after --");
  parsed.command.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  if (parsed.command[0].empty() || parsed.command[0][0] != '/')
    return invalid_argument("the program must be an absolute path: " + parsed.command[0]);
  return parsed;
}

int confined_exec_main(const std::vector<std::string>& args) {
  Result<ConfinedExec> parsed = parse_confined_exec(args);
  if (!parsed) {
    std::fprintf(stderr, "ovelo: %s: %s\n", kConfinedExecOption, parsed.error().c_str());
    return 126;
  }
  // A failure ends the step here, so the program is never run without its rules.
  if (Status confined = confine_this_process(parsed->rules); !confined) {
    std::fprintf(stderr, "ovelo: could not confine %s: %s\n", parsed->command[0].c_str(),
                 confined.error().c_str());
    return 126;
  }
  // These pointers borrow the strings of parsed->command, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (std::string& arg : parsed->command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  // Reached only when execv failed, as a successful call does not return.
  std::fprintf(stderr, "ovelo: could not run %s: %s\n", argv[0], system_error_text(errno).c_str());
  return 127;
}

}  // namespace ovelo
