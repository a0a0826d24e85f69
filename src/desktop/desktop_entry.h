// The desktop shell lives in its own module (config::kDesktopModuleName) beside the executable, so that
// browser mode never maps the GTK and WebKitGTK libraries. The module uses the executable's
// one copy of the core: it is linked without it and binds to the symbols the executable exports.
// This header is what the executable and the module agree on; the executable includes nothing
// else of the desktop shell.
#pragma once

#include "base/version.h"
#include "startup/launch_options.h"

namespace ovelo {

// The module's file name, looked up beside the running executable (a build folder), then in
// kDesktopModuleFolder relative to the executable's folder (an installed layout: bin/ovelo and
// lib/<architecture>/ovelo/ovelo-desktop.so).
inline constexpr const char* kDesktopModuleName = config::kDesktopModuleName;
inline constexpr const char* kDesktopModuleFolder = config::kDesktopModuleFolder;
// The module's entry point, a C name: it runs a desktop launch with its checked options and
// returns the process's exit status. The first desktop launch takes the data folder and opens
// the store itself; a later one hands its options over to the running one and returns.
inline constexpr const char* kDesktopEntryName = "ovelo_desktop_run";
using DesktopEntry = int (*)(const LaunchOptions& options);

}  // namespace ovelo
