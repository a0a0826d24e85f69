// The native bridge between the page and the core. A user script injected at document start
// defines `window.oveloDesktop`:
//   invoke(name, args) -> Promise   (rejects with the core's error text)
//   listen(event, handler) -> unlisten
//   openUrl(url) -> Promise<void>
//   pickDirectory(title) -> Promise<string|null>
// Calls reach the shell through the WebKit script message handler "ovelo"; answers and events
// go back by evaluating a call of the script's own delivery functions in the page. Main
// thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "base/json.h"

namespace ovelo::desktop {

class Bridge {
 public:
  // Installs the user script and the message handler on `web_view`'s content manager; must
  // run before the first load. Commands run against `context`; dialogs sit over `parent`.
  Bridge(WebKitWebView* web_view, GtkWindow* parent, CommandContext context);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Delivers an event to the page's listeners.
  void deliver_event(const std::string& event, const Json& payload);

  // Runs `action` once the page listens to every one of `events` (at once when it already
  // does). An event sent before the page listens to it reaches nobody; what must not be lost
  // (a pull request a launch asked for) waits here instead.
  void when_listening(std::vector<std::string> events, std::function<void()> action);
  // A new page is loading: nothing listens any more until it says so.
  void page_reset();

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  void handle_message(const std::string& text);
  void answer(int64_t call_id, bool ok, const Json& value);
  void run_script(const std::string& script);
  void run_ready_actions();

  struct WaitingAction {
    std::vector<std::string> events;
    std::function<void()> action;
  };

  WebKitWebView* web_view_;
  GtkWindow* parent_;
  Dispatcher dispatcher_;
  std::set<std::string> listened_;  // events the current page has listeners for
  std::vector<WaitingAction> waiting_;
};

// JSON text that can stand as a JavaScript expression inside a script: ASCII only, invalid
// UTF-8 replaced.
std::string to_script_literal(const Json& value);

}  // namespace ovelo::desktop
