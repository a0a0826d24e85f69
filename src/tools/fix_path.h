#pragma once

#include <string>

namespace ovelo {

// Puts the login shell's search path in front of PATH. Never fails; logs what it did.
void fix_path();

// The PATH rule: shell output (trimmed) first, then a colon and the old value when it is
// not empty. An empty shell output changes nothing.
std::string merged_search_path(const std::string& shell_output, const std::string& old_path);

}  // namespace ovelo
