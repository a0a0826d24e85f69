/*
 * Derives the store and log locations from one folder under HOME, and picks the login shell from
 * SHELL with a fixed fallback. The environment is read again on each call.
 */
#include "app/paths.h"

#include <cstdlib>

namespace ovelo {

namespace {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    unsigned int code;
    unsigned int min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The last byte needed is at i + extra: a three-byte lead at 1 in a text of 3 gives 1 + 2 >=
    // 3.
    if (i + extra >= n) return false;  // truncated sequence
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string data_folder() {
  const char* home = std::getenv("HOME");
  // Without HOME the folder is relative to the working directory.
  std::string base = home ? home : ".";
  return base + "/.ovelo";
}

std::string store_path() { return data_folder() + "/data.db"; }

std::string log_path() { return data_folder() + "/ovelo.log"; }

std::string login_shell_program() {
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) return "/bin/zsh";
  std::string program = shell;
  if (!is_valid_utf8(program)) return "/bin/zsh";
  return program;
}

}  // namespace ovelo
