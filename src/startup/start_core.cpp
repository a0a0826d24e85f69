#include "base/config.h"
#include "logger/logger.h"
#include "poller/poller.h"
#include "startup/startup.h"
#include "tools/fix_path.h"
#include "tray/tray_menu.h"

namespace ovelo {

Status start_core(AppHandlePtr app, DatabasePtr db) {
  recover_stuck_reviews(*db);
  fix_path();
  app->set_window_color(config::kStartupWindowColor, config::kStartupWindowColor,
                        config::kStartupWindowColor);
  update_tray_menu(app, db);
  if (!start_polling_thread(app, db)) {
    log("ERROR", "failed to spawn thread");
    return make_error("failed to spawn thread");
  }
  return {};
}

}  // namespace ovelo
