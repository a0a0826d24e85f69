// An application handle that records what the core asks of its front end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_handle.h"

namespace ovelo::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingApp : public AppHandle {
 public:
  bool emit(const std::string& event, const Json& payload) override;
  bool set_tray_menu(std::vector<TrayMenuItem> items, TrayClickHandler on_click) override;
  bool show_main_window() override;
  bool focus_main_window() override;
  void set_window_color(double r, double g, double b) override;
  void quit(int status) override;

  std::vector<RecordedEvent> events();
  std::vector<RecordedEvent> events_named(const std::string& name);
  // Waits until `count` events named `name` have been recorded; false on timeout.
  bool wait_for(const std::string& name, size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::vector<TrayMenuItem> tray_items();
  // Calls the currently installed click handler.
  void click_tray(const std::string& item_id);
  int tray_updates();

  std::vector<std::string> window_calls();  // "show", "focus", "color r g b", "quit N"

  bool has_tray = true;
  bool emit_result = true;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<TrayMenuItem> tray_items_;
  TrayClickHandler tray_handler_;
  int tray_updates_ = 0;
  std::vector<std::string> window_calls_;
};

}  // namespace ovelo::testing
