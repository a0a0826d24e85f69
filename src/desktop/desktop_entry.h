// The desktop shell lives in its own module (ovelo-desktop.so) beside the executable, so that
// browser mode never maps the GTK and WebKitGTK libraries. The module uses the executable's
// one copy of the core: it is linked without it and binds to the symbols the executable exports.
// This header is what the executable and the module agree on; the executable includes nothing
// else of the desktop shell.
#pragma once

#include "db/database.h"

namespace ovelo {

// The module's file name, looked up only in the folder of the running executable.
inline constexpr const char* kDesktopModuleName = "ovelo-desktop.so";
// The module's entry point, a C name: it runs the desktop front end with an opened store and
// returns the process's exit status.
inline constexpr const char* kDesktopEntryName = "ovelo_desktop_run";
using DesktopEntry = int (*)(DatabasePtr db, int argc, char** argv);

}  // namespace ovelo
