// Compiled-in configuration of the application.
#pragma once

#include "base/version.h"

namespace ovelo::config {

inline constexpr const char* kProductName = "Ovelo";
inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "Ovelo";
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 700;
// One value serves for red, green and blue alike on the 0..255 scale: hexadecimal 11 is 16 + 1 =
// 17.
inline constexpr double kStartupWindowColor = 17.0;  // #111111

}  // namespace ovelo::config
