// Text helpers for bytes that come from outside: UTF-8 checks and white space.
#pragma once

#include <string>
#include <string_view>

namespace ovelo {

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(const std::string& bytes);
bool is_valid_utf8(const std::string& bytes);
// Strips leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string trim(const std::string& text);
// The text with A-Z turned to a-z; other bytes as they are.
std::string ascii_lower(std::string_view text);

}  // namespace ovelo
