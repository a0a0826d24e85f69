#pragma once

#include <string>
#include <vector>

#include "base/app_handle.h"
#include "db/database.h"

namespace ovelo {

// "<github_repo>#<number> - <title>", cut to 57 bytes plus "..." when longer than 60 bytes,
// never inside a UTF-8 character.
std::string tray_label(const PullRequest& pr);
// The menu: the five most recent pull requests (or a disabled "No recent PRs"), a separator,
// "Open Ovelo" (id "open") and "Quit Ovelo" (id "quit").
std::vector<TrayMenuItem> build_tray_menu(Database& db);
// Handles a click on a tray item: "open" shows and focuses the window, "quit", "pr-<id>";
// anything else is ignored. Main thread.
void handle_tray_click(AppHandle& app, const std::string& item_id);
// Rebuilds the menu from the store and installs it with its click handler. Never fails.
void update_tray_menu(AppHandlePtr app, DatabasePtr db);

}  // namespace ovelo
