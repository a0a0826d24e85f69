// The application handle of browser mode: events go to the connected browsers over
// Server-Sent Events; there is no window and no tray icon.
#pragma once

#include <memory>

#include "base/app_handle.h"
#include "server/event_hub.h"

namespace ovelo {

class ServerApp : public AppHandle {
 public:
  explicit ServerApp(std::shared_ptr<EventHub> hub) : hub_(std::move(hub)) {}

  // Safe from any thread; queues the event for every connected browser and returns at once.
  bool emit(const std::string& event, const Json& payload) override;
  bool set_tray_menu(std::vector<TrayMenuItem> items, TrayClickHandler on_click) override;
  bool show_main_window() override;
  bool focus_main_window() override;
  void set_window_color(double r, double g, double b) override;
  void quit(int status) override;

 private:
  std::shared_ptr<EventHub> hub_;
};

}  // namespace ovelo
