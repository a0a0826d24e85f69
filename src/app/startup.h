#pragma once

#include "app/app_handle.h"
#include "core/result.h"
#include "db/database.h"

namespace ovelo {

// Creates the data folder, opens the store and runs its schema. Error text:
// "Failed to initialize database" followed by the engine's error.
Result<DatabasePtr> open_store();

// Reviews left "in_progress" by an earlier run that ended mid-review cannot be running any
// more: each becomes "failed", with a WARN line naming it. Runs before the polling thread.
void recover_stuck_reviews(Database& db);

// The setup step, once the front end's window and tray exist: fix_path, window background
// #111111, first tray menu, polling thread. Returns false when the polling thread could not
// be started ("failed to spawn thread").
bool run_setup_step(AppHandlePtr app, DatabasePtr db);

}  // namespace ovelo
