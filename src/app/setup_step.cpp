/*
 * Prepares the path, window colour and tray before polling starts; the result reports only whether
 * the polling thread started.
 */
#include "app/config.h"
#include "app/fix_path.h"
#include "app/startup.h"
#include "poller/poller.h"
#include "tray/tray_menu.h"

namespace ovelo {

bool run_setup_step(AppHandlePtr app, DatabasePtr db) {
  fix_path();
  app->set_window_color(config::kStartupWindowColor, config::kStartupWindowColor,
                        config::kStartupWindowColor);
  update_tray_menu(app, db);
  return start_polling_thread(app, db);
}

}  // namespace ovelo
