#include "desktop/bridge.h"

#include <optional>

#include "desktop/dialogs.h"
#include "desktop/main_thread.h"
#include "desktop/scheme_handler.h"
#include "logger/logger.h"

namespace ovelo::desktop {

namespace {

constexpr const char* kHandlerName = "ovelo";

// Runs before any script of the page. The delivery object is fixed on window so that the
// page can neither replace it nor intercept another caller's answers.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.oveloDesktop || !window.webkit || !window.webkit.messageHandlers.ovelo) return;
  const channel = window.webkit.messageHandlers.ovelo;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const call = (kind, fields) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify(Object.assign({ kind, id }, fields)));
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });
  const desktop = {
    invoke: (name, args) => call('invoke', { name: String(name), args: args === undefined ? {} : args }),
    listen: (event, handler) => {
      const name = String(event);
      if (!listeners.has(name)) {
        listeners.set(name, new Set());
        // The shell holds back what it has for a listener until the page has one.
        try { channel.postMessage(JSON.stringify({ kind: 'listening', id: 0, event: name })); } catch (error) {}
      }
      const entry = { handler };
      listeners.get(name).add(entry);
      return () => { const set = listeners.get(name); if (set) set.delete(entry); };
    },
    openUrl: (url) => call('openUrl', { url: String(url) }).then(() => undefined),
    pickDirectory: (title) => call('pickDirectory', { title: title == null ? '' : String(title) }),
  };
  const deliver = Object.freeze({
    answer(id, ok, value) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value); else entry.reject(value);
    },
    event(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try { entry.handler(payload); } catch (error) { console.error(error); }
      }
    },
  });
  Object.defineProperty(window, '__oveloBridge', { value: deliver });
  Object.defineProperty(window, 'oveloDesktop', { value: Object.freeze(desktop), enumerable: true });
})();)JS";

// Main thread: the evaluation completes from the main loop. Failures (a page that is being
// replaced, for one) only mean that nobody was listening.
void on_evaluated(GObject* web_view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(web_view), result, &error);
  if (value != nullptr) g_object_unref(value);
  g_clear_error(&error);
}

}  // namespace

std::string to_script_literal(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

Bridge::Bridge(WebKitWebView* web_view, GtkWindow* parent, CommandContext context)
    : web_view_(web_view), parent_(parent), dispatcher_(std::move(context)) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web_view_);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::ovelo", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName);
}

// Main thread: WebKit delivers script messages from the main loop. Nothing thrown while a
// message is handled may reach GLib: it would end the process.
void Bridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  // Only the embedded page may call in; anything else (which navigation rules already keep
  // out) is ignored.
  if (!is_ui_origin(webkit_web_view_get_uri(bridge->web_view_))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) {
    log("WARN", "Ignored a message from the page that is not a text");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  try {
    bridge->handle_message(text);
  } catch (const std::exception& error) {
    log("ERROR", std::string("A message from the page failed: ") + error.what());
  } catch (...) {
    log("ERROR", "A message from the page failed");
  }
  g_free(text);
}

void Bridge::handle_message(const std::string& text) {
  const Json message = Json::parse(text, nullptr, false);
  // Without a call id there is nobody to answer.
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer()) {
    log("WARN", "Ignored a malformed message from the page: no call id");
    return;
  }
  const int64_t id = message["id"].get<int64_t>();
  const auto malformed = [&](const std::string& why) {
    answer(id, false, "Malformed request: " + why);
  };
  // A member that must be a text when present; `fallback` stands for an absent one.
  const auto text_member = [&](const char* key, std::optional<std::string> fallback,
                               std::string& out) {
    auto it = message.find(key);
    if (it == message.end() && fallback) {
      out = *fallback;
      return true;
    }
    if (it == message.end() || !it->is_string()) {
      malformed(std::string("`") + key + "` must be a text");
      return false;
    }
    out = it->get<std::string>();
    return true;
  };

  std::string kind;
  if (!text_member("kind", std::nullopt, kind)) return;
  if (kind == "invoke") {
    std::string name;
    if (!text_member("name", std::nullopt, name)) return;
    auto args = message.find("args");
    if (args != message.end() && !args->is_object() && !args->is_null()) {
      malformed("`args` must be an object");
      return;
    }
    // The answer may come from a worker thread (a command that runs git): it is handed back
    // to the main thread, where the page is reached.
    dispatcher_.submit(name, args != message.end() ? *args : Json::object(),
                       [this, id](CommandOutcome outcome) {
                         run_on_main_thread([this, id, outcome = std::move(outcome)] {
                           if (outcome) {
                             answer(id, true, outcome.value());
                           } else {
                             answer(id, false, outcome.error());
                           }
                         });
                       });
  } else if (kind == "listening") {
    // No answer: the page does not wait for one.
    auto event = message.find("event");
    if (event == message.end() || !event->is_string()) {
      log("WARN", "Ignored a malformed message from the page: `event` must be a text");
      return;
    }
    listened_.insert(event->get<std::string>());
    run_ready_actions();
  } else if (kind == "openUrl") {
    std::string url;
    if (!text_member("url", std::nullopt, url)) return;
    open_url(url, [this, id](std::string error) {
      if (error.empty()) {
        answer(id, true, nullptr);
      } else {
        answer(id, false, error);
      }
    });
  } else if (kind == "pickDirectory") {
    std::string title;
    if (!text_member("title", std::string(), title)) return;
    pick_directory(parent_, title, [this, id](std::optional<std::string> folder) {
      answer(id, true, folder ? Json(*folder) : Json(nullptr));
    });
  } else {
    answer(id, false, "Unknown request: " + kind);
  }
}

void Bridge::page_reset() { listened_.clear(); }

void Bridge::when_listening(std::vector<std::string> events, std::function<void()> action) {
  waiting_.push_back({std::move(events), std::move(action)});
  run_ready_actions();
}

void Bridge::run_ready_actions() {
  // An action may add another; each runs once, in the order they were added.
  for (size_t i = 0; i < waiting_.size();) {
    bool ready = true;
    for (const std::string& event : waiting_[i].events) ready = ready && listened_.count(event) > 0;
    if (!ready) {
      ++i;
      continue;
    }
    std::function<void()> action = std::move(waiting_[i].action);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
    action();
  }
}

void Bridge::answer(int64_t call_id, bool ok, const Json& value) {
  run_script("window.__oveloBridge && window.__oveloBridge.answer(" + std::to_string(call_id) +
             ", " + (ok ? "true" : "false") + ", " + to_script_literal(value) + ");");
}

void Bridge::deliver_event(const std::string& event, const Json& payload) {
  run_script("window.__oveloBridge && window.__oveloBridge.event(" +
             to_script_literal(Json(event)) + ", " + to_script_literal(payload) + ");");
}

void Bridge::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, on_evaluated, nullptr);
}

}  // namespace ovelo::desktop
