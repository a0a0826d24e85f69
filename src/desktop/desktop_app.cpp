// The desktop front end: start-up on the GTK main loop and the application handle through
// which the core reaches the window, the tray and the page.
#include "desktop/desktop_app.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <type_traits>

#include "base/app_handle.h"
#include "assets/assets.h"
#include "base/config.h"
#include "desktop/bridge.h"
#include "desktop/desktop_entry.h"
#include "desktop/main_thread.h"
#include "desktop/main_window.h"
#include "desktop/scheme_handler.h"
#include "desktop/test_hook.h"
#include "desktop/tray.h"
#include "startup/startup.h"

namespace ovelo {

namespace {

using desktop::Bridge;
using desktop::MainWindow;
using desktop::run_on_main_thread;
using desktop::Tray;

// Safe from any thread: every call that touches GTK hops to the main thread. The window, tray
// and bridge are attached once, on the main thread, and live until the process ends.
class DesktopApp final : public AppHandle {
 public:
  explicit DesktopApp(DatabasePtr db) : db_(std::move(db)) {}

  void attach(MainWindow* window, Tray* tray, Bridge* bridge) {
    window_ = window;
    tray_ = tray;
    bridge_ = bridge;
  }

  bool emit(const std::string& event, const Json& payload) override {
    if (bridge_ == nullptr) return false;
    run_on_main_thread(
        [bridge = bridge_.load(), event, payload] { bridge->deliver_event(event, payload); });
    return true;
  }

  bool set_tray_menu(std::vector<TrayMenuItem> items, TrayClickHandler on_click) override {
    Tray* tray = tray_;
    if (tray == nullptr) return false;
    run_on_main_thread([tray, items = std::move(items), on_click = std::move(on_click)]() mutable {
      tray->set_menu(std::move(items), std::move(on_click));
    });
    return true;
  }

  bool show_main_window() override {
    MainWindow* window = window_;
    if (window == nullptr) return false;
    run_on_main_thread([window] { window->show(); });
    return true;
  }

  bool focus_main_window() override {
    MainWindow* window = window_;
    if (window == nullptr) return false;
    run_on_main_thread([window] { window->focus(); });
    return true;
  }

  void set_window_color(double r, double g, double b) override {
    MainWindow* window = window_;
    if (window == nullptr) return;
    run_on_main_thread([window, r, g, b] { window->set_titlebar_color(r, g, b); });
  }

  void quit(int status) override {
    // The running reviewers are ended and their reviews marked cancelled; then the process
    // ends at once, without further clean-up: worker threads are never joined.
    stop_core(*db_);
    std::fflush(nullptr);
    _exit(status);
  }

 private:
  std::atomic<MainWindow*> window_{nullptr};
  std::atomic<Tray*> tray_{nullptr};
  std::atomic<Bridge*> bridge_{nullptr};
  DatabasePtr db_;
};

GdkPixbuf* load_app_icon() {
  const EmbeddedAsset* asset = find_asset("/icons/128x128.png");
  if (asset == nullptr) return nullptr;
  const std::string png = inflate_asset(*asset);
  GInputStream* stream = g_memory_input_stream_new_from_data(
      png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return icon;
}

WebKitWebView* create_web_view(WebKitWebContext* context, bool test_mode) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, test_mode);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                   settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  return view;
}

struct Shell {
  std::shared_ptr<DesktopApp> app;
  MainWindow* window = nullptr;
  Tray* tray = nullptr;
  Bridge* bridge = nullptr;
  desktop::TestHook* test_hook = nullptr;
};

// Main thread.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_FINISHED && shell->test_hook != nullptr &&
      desktop::is_ui_origin(webkit_web_view_get_uri(view))) {
    shell->test_hook->page_loaded();
  }
}

// Main thread: SIGTERM and SIGINT quit like the tray's "Quit".
gboolean on_quit_signal(gpointer data) {
  static_cast<Shell*>(data)->app->quit(0);
  return G_SOURCE_REMOVE;
}

// Main thread: closing the window ends the application.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Shell*>(data)->app->quit(0);
  return TRUE;
}

}  // namespace

int run_desktop(DatabasePtr db, int argc, char** argv) {
  // This thread is the main thread: owning the default main context from here on makes every
  // hop from another thread land here (see run_on_main_thread).
  g_main_context_acquire(g_main_context_default());

  g_set_prgname("ovelo");
  g_set_application_name(config::kProductName);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Running the application failed: cannot open the display\n");
    return 1;
  }
  if (GdkPixbuf* icon = load_app_icon()) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // Never freed: the shell lives as long as the process, which ends through quit().
  auto* shell = new Shell;
  shell->app = std::make_shared<DesktopApp>(db);

  WebKitWebContext* context = webkit_web_context_get_default();
  desktop::register_ui_scheme(context);  // before the first load
  const char* test_script = std::getenv("OVELO_DESKTOP_TEST_SCRIPT");
  WebKitWebView* view = create_web_view(context, test_script != nullptr && *test_script != '\0');
  desktop::restrict_navigation(view);

  shell->window = new MainWindow(view);
  shell->bridge = new Bridge(view, shell->window->window(), CommandContext{shell->app, db});
  g_signal_connect(shell->window->window(), "delete-event", G_CALLBACK(on_window_delete), shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shell);
  shell->window->show();
  shell->window->focus();
  webkit_web_view_load_uri(view, desktop::kStartPage);

  shell->tray = new Tray();
  shell->test_hook = desktop::TestHook::from_environment(*shell->window, *shell->tray);
  shell->app->attach(shell->window, shell->tray, shell->bridge);

  if (Status started = start_core(shell->app, db); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }

  g_unix_signal_add(SIGTERM, on_quit_signal, shell);
  g_unix_signal_add(SIGINT, on_quit_signal, shell);
  gtk_main();
  return 0;
}

}  // namespace ovelo

// The module's entry point, looked up by name when the executable loads the desktop shell.
extern "C" __attribute__((visibility("default"))) int ovelo_desktop_run(ovelo::DatabasePtr db,
                                                                        int argc, char** argv) {
  return ovelo::run_desktop(std::move(db), argc, argv);
}
static_assert(std::is_same_v<decltype(&ovelo_desktop_run), ovelo::DesktopEntry>,
              "the entry point must match what the executable calls");
