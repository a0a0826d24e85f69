// Start-up of the core, the same for every front end.
#pragma once

#include "base/app_handle.h"
#include "base/result.h"
#include "db/database.h"

namespace ovelo {

// Creates the data folder, opens the store and brings its schema to this build's. Error text:
// "Failed to initialize database" followed by the engine's error, or, kind InvalidArgument,
// "This store was written by a newer Ovelo (schema N); this build reads up to schema M.".
Result<DatabasePtr> open_store();

// Reviews left "in_progress" by an earlier run that ended mid-review cannot be running any
// more: each becomes "failed" ("Ovelo stopped while this review was running"), with a WARN
// line naming it; resolved findings kept by older builds for every pull request move to the
// pull requests that hold them. Runs before the polling thread.
void recover_stuck_reviews(Database& db);

// Takes the data folder for this process: an exclusive lock on "<data folder>/lock", held
// until the process ends, with the holder's pid written in it. Before the store is touched.
// Error text: "Ovelo is already running (pid <pid>)" when another process holds it.
Status lock_data_folder();
// What every front end does first: takes the data folder, then opens its store.
Result<DatabasePtr> take_data_folder();

// Quitting: no queued review starts any more; the reviews that were running become "cancelled"
// ("Stopped: Ovelo quit"), and every running reviewer and follow-up is ended through its
// process group (SIGTERM, then SIGKILL after 5 s). Blocks until that is done.
void stop_core(AppHandle& app, Database& db);

// Starts the core once its front end can run (the desktop after the toolkit opened the
// display, browser mode after binding its port): marks leftover reviews failed, takes the
// login shell's search path, sets the window's background to #111111, installs the first
// tray menu and starts the polling thread. A step that fails is logged; the error is
// "failed to spawn thread" when the polling thread cannot be started.
Status start_core(AppHandlePtr app, DatabasePtr db);

// The store's upkeep (settings/store_upkeep.h) on a thread of its own: at once, then daily.
// False when the thread cannot be started.
bool start_store_upkeep(DatabasePtr db);

}  // namespace ovelo
