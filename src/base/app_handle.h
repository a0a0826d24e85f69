// The one interface through which the core reaches its front end (desktop window and tray,
// or the loopback browser server). Shared by reference counting and safe to call from any
// thread: each front end hops to its own main thread where it has to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"

namespace ovelo {

struct TrayMenuItem {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;     // empty for a separator; "" lets the front end choose one
  std::string label;  // empty for a separator
  bool enabled = true;

  static TrayMenuItem item(std::string id, std::string label, bool enabled = true) {
    return TrayMenuItem{Kind::Item, std::move(id), std::move(label), enabled};
  }
  static TrayMenuItem separator() { return TrayMenuItem{Kind::Separator, "", "", false}; }
};

// Called with the id of the chosen tray item, on the front end's main thread.
using TrayClickHandler = std::function<void(const std::string& item_id)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Broadcasts an event to every listener of the user interface. The payload is always a
  // JSON object. Returns false when the event could not be handed on; callers ignore that.
  virtual bool emit(const std::string& event, const Json& payload) = 0;

  // Replaces the tray icon's menu and its click handler: after this call exactly this
  // handler is active. Returns false when there is no tray icon (the menu is dropped).
  virtual bool set_tray_menu(std::vector<TrayMenuItem> items, TrayClickHandler on_click) = 0;

  // Shows the main window, then gives it focus. Each returns false when there is no window.
  virtual bool show_main_window() = 0;
  virtual bool focus_main_window() = 0;

  // Sets the native background colour of the main window (components on the 0..255 scale,
  // not validated or clamped). Does nothing where the front end has no window.
  virtual void set_window_color(double r, double g, double b) = 0;

  // Ends the process at once with the given status, without further clean-up.
  virtual void quit(int status) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace ovelo
