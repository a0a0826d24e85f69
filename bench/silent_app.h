// A front end for benchmarks that shows nothing: no tray, no window. A benchmark derives from
// it and overrides emit() with what it counts or times.
#pragma once

#include <vector>

#include "base/app_handle.h"

namespace bench {

class SilentApp : public ovelo::AppHandle {
 public:
  bool set_tray_menu(std::vector<ovelo::TrayMenuItem>, ovelo::TrayClickHandler) override {
    return false;
  }
  bool show_main_window() override { return false; }
  bool focus_main_window() override { return false; }
  void set_window_color(double, double, double) override {}
  void quit(int) override {}
};

}  // namespace bench
