/*
 * Passes events to the hub as frames and declines window and tray requests.
 */
#include "server/server_app.h"

#include <cstdio>
#include <cstdlib>

namespace ovelo {

bool ServerApp::emit(const std::string& event, const Json& payload) {
  hub_->broadcast(sse_frame(event, payload));
  // True even when no client took the frame.
  return true;
}

bool ServerApp::set_tray_menu(std::vector<TrayMenuItem>, TrayClickHandler) { return false; }
bool ServerApp::show_main_window() { return false; }
bool ServerApp::focus_main_window() { return false; }
void ServerApp::set_window_color(double, double, double) {}

void ServerApp::quit(int status) {
  // _Exit runs no destructors or exit handlers, so buffered output is flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ovelo
