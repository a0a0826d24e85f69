/*
 * Drives the running window from a script named by an environment variable and prints one
 * "OVELO_TEST step result" line per step to standard output. The script is read into a list at
 * startup, and the first page load starts it. Each step takes the next line, acts on the window,
 * tray or notifier, and reports its result, which in turn schedules the following step from the
 * main loop. Steps that need time report from their own callbacks, so a step has finished before
 * the next one begins.
 */
#include "desktop/test_hook.h"

#include "desktop/notifier.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "desktop/main_window.h"
#include "desktop/tray.h"

namespace ovelo::desktop {

namespace {

// Returns false, leaving the text untouched, when the file cannot be opened.
bool read_text(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// The window's class on the display (WM_CLASS: instance and class name), as the desktop
// matches it against a desktop entry; null before the window is realized.
Json window_class(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return nullptr;
  guchar* data = nullptr;
  gint length = 0;
  // On success GDK allocates the data, which is freed once copied into the string below.
  if (!gdk_property_get(surface, gdk_atom_intern_static_string("WM_CLASS"),
                        gdk_atom_intern_static_string("STRING"), 0, 1024, FALSE, nullptr, nullptr,
                        &length, &data)) {
    return nullptr;
  }
  // Two strings, each ending in a zero byte.
  Json names = Json::array();
  const std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  g_free(data);
  // For the 12 bytes "ovelo", zero, "Ovelo", zero: the first pass takes bytes 0 to 4 and moves to
  // 6, the second takes 6 to 10 and moves to 12, which ends the loop. If the last zero is missing,
  // the search finds nothing and the end is clamped to the size.
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// State for steps whose callback runs after next() has returned. It is allocated by the step and
// deleted by the final callback; only "wait" uses the poll count.
struct StepContext {
  TestHook* hook;
  std::string argument;
  int polls = 0;
};

constexpr int kWaitPolls = 600;  // 30 s at 50 ms

}  // namespace

// Returns null when the variable is unset or empty. The hook is allocated with new, and idle
// sources and pending WebKit calls hold plain pointers to it, so it must outlive them.
TestHook* TestHook::from_environment(MainWindow& window, Tray& tray, Notifier& notifier) {
  const char* path = std::getenv("OVELO_DESKTOP_TEST_SCRIPT");
  if (path == nullptr || *path == '\0') return nullptr;
  std::string text;
  std::vector<std::string> steps;
  // An unreadable script still yields a hook, but with no steps, so the page load starts nothing.
  if (!read_text(path, text)) {
    std::printf("OVELO_TEST steps error cannot read %s\n", path);
    std::fflush(stdout);
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Accepts scripts with CRLF line ends; a line holding only a carriage return becomes empty and
    // is skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') steps.push_back(line);
  }
  return new TestHook(window, tray, notifier, std::move(steps));
}

// Later loads, such as a reload made by a step, must not start a second run through the list.
void TestHook::page_loaded() {
  if (started_) return;
  started_ = true;
  next();
}

// A step must end here exactly once: without this call the script stalls, and a second call would
// start two steps side by side.
void TestHook::finish_step(const std::string& step, const std::string& result) {
  std::printf("OVELO_TEST %s %s\n", step.c_str(), result.c_str());
  // Standard output is block-buffered when piped, so without the flush a waiting reader would not
  // see the result yet.
  std::fflush(stdout);
  // The next step starts from the main loop, after whatever this one set in motion.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<TestHook*>(self)->next();
        return G_SOURCE_REMOVE;
      },
      this);
}

// The position moves on before the step runs, so the next call takes the following line; past the
// last line it just returns. Only the first space splits: "wait /tmp/a b" gives step "wait" and
// argument "/tmp/a b", and a line without a space has an empty argument.
void TestHook::next() {
  if (position_ >= steps_.size()) return;
  const std::string line = steps_[position_++];
  const size_t space = line.find(' ');
  const std::string step = line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);

  if (step == "js") {
    std::string body;
    if (!read_text(argument, body)) {
      finish_step(step, "error cannot read " + argument);
      return;
    }
    // The file's text becomes the body of an async function, so it can use await and must return
    // its result. The path is passed as the source address, which lets script errors name the
    // file.
    webkit_web_view_call_async_javascript_function(
        window_.web_view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
        argument.c_str(), nullptr,
        // Main thread: the call completes from the main loop.
        [](GObject* view, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          auto* hook = static_cast<TestHook*>(self);
          if (value == nullptr) {
            hook->finish_step("js", std::string("error ") + error->message);
            g_clear_error(&error);
            return;
          }
          // A value with no JSON form, such as undefined, gives null here and is printed as
          // "undefined".
          char* json = jsc_value_to_json(value, 0);
          hook->finish_step("js", json != nullptr ? json : "undefined");
          g_free(json);
          g_object_unref(value);
        },
        this);
  } else if (step == "notifications") {
    finish_step(step, notifier_.sent().dump());
  } else if (step == "activate") {
    GtkApplication* application = gtk_window_get_application(window_.window());
    char* end = nullptr;
    // Without leading digits the end pointer stays at the start and the step fails; "12abc" is
    // taken as 12.
    const long long pr_id = std::strtoll(argument.c_str(), &end, 10);
    if (application == nullptr || end == argument.c_str()) {
      finish_step(step, "error");
      return;
    }
    // Uses the same action and 64-bit parameter type as a notification's click. The "app." prefix
    // is left out because the action is activated directly on the application.
    g_action_group_activate_action(G_ACTION_GROUP(application), kOpenPrAction,
                                   g_variant_new_int64(pr_id));
    // Says that the action was requested, not what came of it.
    finish_step(step, "ok");
  } else if (step == "menu") {
    finish_step(step, tray_.describe_menu().dump());
  } else if (step == "tray") {
    finish_step(step, argument + (tray_.activate(argument) ? " ok" : " missing"));
  } else if (step == "window") {
    int width = 0, height = 0;
    gtk_window_get_size(window_.window(), &width, &height);
    const char* title = gtk_window_get_title(window_.window());
    GtkApplication* application = gtk_window_get_application(window_.window());
    // A window not attached to an application reports a null id.
    const char* app_id = application != nullptr
                             ? g_application_get_application_id(G_APPLICATION(application))
                             : nullptr;
    Json state = {
        {"title", title != nullptr ? Json(title) : Json(nullptr)},
        {"width", width},
        {"height", height},
        {"resizable", static_cast<bool>(gtk_window_get_resizable(window_.window()))},
        {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_.window())))},
        {"application_id", app_id != nullptr ? Json(app_id) : Json(nullptr)},
        {"wm_class", window_class(window_.window())}};
    finish_step(step, state.dump());
  } else if (step == "wait") {
    // Polled from the main loop, which goes on serving the window meanwhile.
    auto* context = new StepContext{this, argument};
    // The timer keeps only the context pointer, which stays valid until the poll that stops the
    // timer.
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* context = static_cast<StepContext*>(data);
          const bool there = g_file_test(context->argument.c_str(), G_FILE_TEST_EXISTS);
          // The count rises only while the file is absent. The 599th miss still continues; the
          // 600th makes the test 600 < 600 false and reports a timeout.
          if (!there && ++context->polls < kWaitPolls) return G_SOURCE_CONTINUE;
          context->hook->finish_step("wait", there ? "ok" : "timeout");
          delete context;
          return G_SOURCE_REMOVE;
        },
        context);
  } else if (step == "mark") {
    // Creates the file or empties an existing one, giving an outside process something to watch
    // for, the counterpart of "wait".
    std::ofstream(argument, std::ios::trunc).flush();
    finish_step(step, argument);
  } else if (step == "screenshot") {
    // The whole window as drawn on the display, title bar included.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_.window()));
    GdkPixbuf* image = surface == nullptr ? nullptr
                                          : gdk_pixbuf_get_from_window(
                                                surface, 0, 0, gdk_window_get_width(surface),
                                                gdk_window_get_height(surface));
    // Before the window is realized there is no image, and the step reports an error.
    const bool saved =
        image != nullptr && gdk_pixbuf_save(image, argument.c_str(), "png", nullptr, nullptr);
    if (image != nullptr) g_object_unref(image);
    finish_step(step, saved ? "ok" : "error cannot capture the window");
  } else if (step == "titletext") {
    finish_step(step, Json(window_.titlebar_text()).dump());
  } else if (step == "titlebar") {
    // Written as JSON so that the line breaks in the CSS are escaped and the result stays on one
    // output line.
    finish_step(step, Json(window_.titlebar_css()).dump());
  } else if (step == "snapshot") {
    auto* context = new StepContext{this, argument};
    // Captures only the visible part of the page as WebKit renders it, without the title bar that
    // "screenshot" includes.
    webkit_web_view_get_snapshot(
        window_.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        // Main thread: the snapshot completes from the main loop.
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* context = static_cast<StepContext*>(data);
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
          std::string outcome = "ok";
          if (surface == nullptr) {
            outcome = std::string("error ") + error->message;
            g_clear_error(&error);
          } else {
            if (cairo_surface_write_to_png(surface, context->argument.c_str()) !=
                CAIRO_STATUS_SUCCESS) {
              outcome = "error cannot write " + context->argument;
            }
            cairo_surface_destroy(surface);
          }
          context->hook->finish_step("snapshot", outcome);
          delete context;
        },
        context);
  } else {
    // Reports and goes on, so a misspelt step does not stop the rest of the script.
    finish_step(step, "error unknown step");
  }
}

}  // namespace ovelo::desktop
