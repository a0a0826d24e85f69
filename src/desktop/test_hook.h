// A driver for end-to-end tests of the desktop shell, off unless the environment variable
// OVELO_DESKTOP_TEST_SCRIPT names a steps file. The page cannot reach it: it reads only that
// file and acts from the native side. Once the page has loaded, it runs the steps in order,
// one per line, each after the previous one has finished, printing one line
// "OVELO_TEST <step> <result>" per step on standard output:
//   js <file>         runs the file's text as the body of an async function in the page and
//                     prints its JSON result (or "error <message>")
//   menu              prints the tray menu as JSON
//   tray <item id>    clicks the tray item with that id ("ok" or "missing")
//   window            prints the window's title, size, visibility, application id and
//                     window class as JSON
//   mark <file>       creates the file (a test's run of another program waits for it)
//   wait <file>       waits until the file exists, at most 30 s ("ok" or "timeout")
//   titlebar          prints the title bar's CSS as a JSON string
//   titletext         prints the text the title bar shows as a JSON string
//   screenshot <file> writes a PNG of the whole window, title bar included
//   snapshot <file>   writes a PNG of the web view's visible area ("ok" or "error <message>")
//   notifications     prints the desktop notifications sent so far as JSON
//   activate <pr id>  activates a notification's action for that pull request ("ok")
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace ovelo::desktop {

class MainWindow;
class Notifier;
class Tray;

class TestHook {
 public:
  // Nothing when the variable is unset; a hook that only reports the error when the file
  // cannot be read.
  static TestHook* from_environment(MainWindow& window, Tray& tray, Notifier& notifier);

  // Called when the page has finished loading; starts the steps on the first call.
  void page_loaded();

 private:
  TestHook(MainWindow& window, Tray& tray, Notifier& notifier, std::vector<std::string> steps)
      : window_(window), tray_(tray), notifier_(notifier), steps_(std::move(steps)) {}
  void next();
  void finish_step(const std::string& step, const std::string& result);

  MainWindow& window_;
  Tray& tray_;
  Notifier& notifier_;
  std::vector<std::string> steps_;
  size_t position_ = 0;
  bool started_ = false;
};

}  // namespace ovelo::desktop
