/*
 * Stores each call the core makes on its front end, under one mutex, and hands tests copies of the
 * records. Events also wake wait_for through the condition variable; tray and window calls do not,
 * so tests must read those directly.
 */
#include "support/recording_app.h"

#include <sstream>

namespace ovelo::testing {

// The event is recorded even when emit_result makes the call report failure. The lock is released
// before notifying, so a woken waiter can take it at once.
bool RecordingApp::emit(const std::string& event, const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  changed_.notify_all();
  return emit_result;
}

bool RecordingApp::set_tray_menu(std::vector<TrayMenuItem> items, TrayClickHandler on_click) {
  std::lock_guard lock(mutex_);
  // Without a tray, the earlier items, handler and update count stay unchanged.
  if (!has_tray) return false;
  tray_items_ = std::move(items);
  tray_handler_ = std::move(on_click);
  ++tray_updates_;
  return true;
}

bool RecordingApp::show_main_window() {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("show");
  return true;
}

bool RecordingApp::focus_main_window() {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("focus");
  return true;
}

void RecordingApp::set_window_color(double r, double g, double b) {
  std::ostringstream text;
  // Default stream formatting: 0.5, 0, 1 is recorded as "color 0.5 0 1".
  text << "color " << r << " " << g << " " << b;
  std::lock_guard lock(mutex_);
  window_calls_.push_back(text.str());
}

void RecordingApp::quit(int status) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("quit " + std::to_string(status));
}

std::vector<RecordedEvent> RecordingApp::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingApp::events_named(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool RecordingApp::wait_for(const std::string& name, size_t count,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& e : events_)
      if (e.name == name) ++n;
    return n >= count;
  });
}

std::vector<TrayMenuItem> RecordingApp::tray_items() {
  std::lock_guard lock(mutex_);
  return tray_items_;
}

void RecordingApp::click_tray(const std::string& item_id) {
  TrayClickHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it runs without the lock: a handler that calls emit or set_tray_menu would
    // otherwise deadlock.
    handler = tray_handler_;
  }
  if (handler) handler(item_id);
}

int RecordingApp::tray_updates() {
  std::lock_guard lock(mutex_);
  return tray_updates_;
}

std::vector<std::string> RecordingApp::window_calls() {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

}  // namespace ovelo::testing
