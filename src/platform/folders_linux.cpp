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

std::string config_home() {
  // The base directory specification ignores a relative value.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.config";
}

std::string login_shell_program() {
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) return "/bin/zsh";
  std::string program = shell;
  if (!is_valid_utf8(program)) return "/bin/zsh";
  return program;
}

}  // namespace ovelo
