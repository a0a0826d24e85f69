// The tray icon "main": an Ayatana AppIndicator (an XEmbed status icon where no indicator
// host runs) whose menu the core replaces through the application handle. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"

typedef struct _AppIndicator AppIndicator;

namespace ovelo::desktop {

class Tray {
 public:
  Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Replaces the menu and its click handler; afterwards exactly this handler is active.
  void set_menu(std::vector<TrayMenuItem> items, TrayClickHandler on_click);

  // Activates the enabled item with this id as a click on it would. False when there is no
  // such enabled item.
  bool activate(const std::string& item_id);
  // The installed menu as a list of {"id", "label", "enabled"} (separators: {"separator":true}).
  Json describe_menu() const;

 private:
  static void on_item_activated(GtkMenuItem* item, gpointer self);

  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  TrayClickHandler on_click_;
};

// Writes the tray icon, recoloured for the panel, to a per-user folder and returns that
// folder and the icon's name (the indicator host loads the icon from a file).
struct TrayIconFile {
  std::string folder;
  std::string name;
};
TrayIconFile write_tray_icon();

}  // namespace ovelo::desktop
