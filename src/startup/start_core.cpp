/*
 * Takes the core through its start-up steps in a fixed order and leaves the upkeep and polling
 * threads running; only a failed polling thread is returned as an error.
 */
#include "base/config.h"
#include "logger/logger.h"
#include "poller/poller.h"
#include "startup/startup.h"
#include "tools/login_environment.h"
#include "tray/tray_menu.h"

namespace ovelo {

Status start_core(AppHandlePtr app, DatabasePtr db) {
  recover_stuck_reviews(*db);
  // Comes before both threads, because it can change this process's PATH with setenv.
  load_login_environment();
  app->set_window_color(config::kStartupWindowColor, config::kStartupWindowColor,
                        config::kStartupWindowColor);
  update_tray_menu(app, db);
  if (!start_store_upkeep(db)) log("ERROR", "Failed to start the store's upkeep");
  if (!start_polling_thread(app, db)) {
    log("ERROR", "failed to spawn thread");
    return make_error("failed to spawn thread");
  }
  return {};
}

}  // namespace ovelo
