#pragma once

#include "db/database.h"

namespace ovelo {

// Runs the desktop front end (window "main", tray icon "main", setup step, main loop) with an
// opened store. Returns the process's exit status.
int run_desktop(DatabasePtr db, int argc, char** argv);

}  // namespace ovelo
