// Where Ovelo keeps its data and where the user keeps configuration, and which login shell
// the user has.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ovelo {

// The data folder: "$HOME/.ovelo", or ".ovelo" relative to the working directory when HOME
// is not set.
std::string data_folder();
std::string store_path();  // data folder + "/data.db"
std::string log_path();    // data folder + "/ovelo.log"

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// "$HOME/.config" (".config" relative to the working directory when HOME is not set).
std::string config_home();
// The value of `name` among "NAME=value" entries; nothing when it is not set.
std::optional<std::string> entry_value(const std::vector<std::string>& environment,
                                       const std::string& name);
// The same folder for another process's environment ("NAME=value" entries).
std::string config_home_in(const std::vector<std::string>& environment);

// The user's login shell: $SHELL, or "/bin/zsh" when it is unset or empty.
std::string login_shell_program();

}  // namespace ovelo
