#pragma once

#include <string>

namespace ovelo {

// The data folder: "$HOME/.ovelo", or ".ovelo" relative to the working directory when HOME
// is not set.
std::string data_folder();
std::string store_path();  // data folder + "/data.db"
std::string log_path();    // data folder + "/ovelo.log"

// The user's login shell: $SHELL, or "/bin/zsh" when it is unset or empty.
std::string login_shell_program();

}  // namespace ovelo
