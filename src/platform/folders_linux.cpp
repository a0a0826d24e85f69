/*
 * Derives the data and configuration folders and the login shell from environment variables, with
 * a fallback for each. Nothing is cached or created here: each call reads the environment again
 * and returns only text.
 */
#include "platform/folders.h"

#include <cstdlib>

#include "base/text.h"

namespace ovelo {

std::string data_folder() {
  const char* home = std::getenv("HOME");
  std::string base = home ? home : ".";
  return base + "/.ovelo";
}

std::string store_path() { return data_folder() + "/data.db"; }

std::string log_path() { return data_folder() + "/ovelo.log"; }

namespace {

// Holds the one rule for both callers, this process's environment and a given list: with HOME
// "/home/a", a value of "conf" gives "/home/a/.config".
std::string config_home_of(const std::optional<std::string>& xdg_config_home,
                           const std::string& home) {
  // XDG's base directory rules ignore a relative value.
  if (xdg_config_home && !xdg_config_home->empty() && (*xdg_config_home)[0] == '/')
    return *xdg_config_home;
  return home + "/.config";
}

}  // namespace

std::optional<std::string> entry_value(const std::vector<std::string>& environment,
                                       const std::string& name) {
  // The "=" keeps HOME from matching "HOMEPAGE=...". The first match wins, and "HOME=" yields an
  // empty string, not nothing.
  const std::string prefix = name + "=";
  for (const std::string& entry : environment)
    if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
  return std::nullopt;
}

std::string config_home_in(const std::vector<std::string>& environment) {
  return config_home_of(entry_value(environment, "XDG_CONFIG_HOME"),
                        entry_value(environment, "HOME").value_or("."));
}

std::string config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  return config_home_of(xdg ? std::optional<std::string>(xdg) : std::nullopt, home ? home : ".");
}

std::string login_shell_program() {
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) return "/bin/zsh";
  std::string program = shell;
  // A path that is not valid UTF-8 is treated like an unset one.
  if (!is_valid_utf8(program)) return "/bin/zsh";
  return program;
}

}  // namespace ovelo
