// A bound on how deeply JSON text from outside may nest. The JSON library parses without
// recursion, but copying, writing and comparing a value recurse once per level, so a line of
// a hundred thousand "[" would overflow the stack. Text nested deeper than the bound is
// treated like text that is not JSON at all.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovelo {

// Deep enough for any real message, tool input or command argument.
inline constexpr size_t kMaxJsonDepth = 512;

// False when arrays and objects in `text` open more than `max_depth` levels deep at any
// point. Brackets inside strings do not count. One pass, no allocation; the text need not be
// valid JSON (the parser decides that afterwards).
bool json_depth_within(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace ovelo
