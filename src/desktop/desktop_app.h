#pragma once

#include "startup/launch_options.h"

namespace ovelo {

// Runs a desktop launch as the GtkApplication config::kAppId. The first one in the session
// takes the data folder, opens the store and runs the desktop front end (window "main", tray
// icon "main", main loop); a later one hands its options over to it through the session bus
// (the running window comes forward, shows the pull request asked for) and returns 0. Without
// a session bus every launch is a first one, and the data folder's lock turns a second away.
// Returns the process's exit status.
int run_desktop(const LaunchOptions& options);

}  // namespace ovelo
