// Compiled-in configuration of the application.
#pragma once

namespace ovelo::config {

inline constexpr const char* kProductName = "Ovelo";
inline constexpr const char* kVersion = "0.3.2";
inline constexpr const char* kIdentifier = "dev.ovelo.app";
inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "Ovelo";
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 700;
inline constexpr const char* kTrayId = "main";
// One level passed for red, green and blue alike, on a scale of 0 to 255: 17 is 0x11, hence a dark
// grey.
inline constexpr double kStartupWindowColor = 17.0;  // #111111

}  // namespace ovelo::config
