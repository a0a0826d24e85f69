// The desktop front end: start-up on the GTK main loop and the application handle through
// which the core reaches the window, the tray and the page.
#include "desktop/desktop_app.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "base/app_handle.h"
#include "assets/assets.h"
#include "base/config.h"
#include "base/events.h"
#include "commands/open_pull_request.h"
#include "desktop/bridge.h"
#include "desktop/dialogs.h"
#include "desktop/desktop_entry.h"
#include "desktop/main_thread.h"
#include "desktop/main_window.h"
#include "desktop/notifier.h"
#include "desktop/scheme_handler.h"
#include "desktop/test_hook.h"
#include "desktop/tray.h"
#include "logger/logger.h"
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

  void attach(MainWindow* window, Tray* tray, Bridge* bridge, desktop::Notifier* notifier) {
    window_ = window;
    tray_ = tray;
    bridge_ = bridge;
    notifier_ = notifier;
  }

  bool emit(const std::string& event, const Json& payload) override {
    if (bridge_ == nullptr) return false;
    // The end of a review is also a desktop notification, when the user wants those.
    desktop::Notifier* notifier = notifier_;
    if (notifier != nullptr && event == kReviewEnded && payload.value("notify", false))
      run_on_main_thread([notifier, payload] { notifier->show_review_ended(payload); });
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
    stop_core(*this, *db_);
    std::fflush(nullptr);
    _exit(status);
  }

 private:
  std::atomic<MainWindow*> window_{nullptr};
  std::atomic<Tray*> tray_{nullptr};
  std::atomic<Bridge*> bridge_{nullptr};
  std::atomic<desktop::Notifier*> notifier_{nullptr};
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
  GtkApplication* application = nullptr;
  std::shared_ptr<DesktopApp> app;
  DatabasePtr db;
  MainWindow* window = nullptr;
  Tray* tray = nullptr;
  Bridge* bridge = nullptr;
  desktop::Notifier* notifier = nullptr;
  desktop::TestHook* test_hook = nullptr;
  bool started = false;
};

// Main thread.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_STARTED) shell->bridge->page_reset();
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

// Main thread: a notification was activated: the window comes forward on its pull request.
void on_open_pr(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (parameter == nullptr || shell->window == nullptr) return;
  shell->window->show();
  shell->window->focus();
  emit_navigate_to_pr(*shell->app, g_variant_get_int64(parameter));
}

// Main thread: what a launch asks of the running window. The pull request is looked up once
// the page listens for the answer, so that one asked for while the page loads is not lost.
void serve_launch(Shell* shell, const LaunchOptions& options) {
  if (!options.open_url.empty()) {
    shell->bridge->when_listening({kNavigateToPr, kPrNotListed}, [shell, url = options.open_url] {
      if (Status opened = open_pull_request_url(*shell->app, *shell->db, url); !opened)
        log("WARN", "Could not open " + url + ": " + opened.error());
    });
  }
  if (!options.hidden || !options.open_url.empty()) {
    shell->window->show();
    shell->window->focus();
  }
}

// Main thread: the first launch. Takes the data folder (one core per data folder), opens the
// store, builds the window, the tray and the bridge and starts the core. Returns the exit
// status of a launch that cannot go on, or 0.
int start_shell(Shell* shell, const LaunchOptions& options) {
  auto store = take_data_folder();
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    // A store this build must not touch (written by a newer Ovelo): the user reads why.
    if (store.error_kind() == ErrorKind::InvalidArgument) desktop::show_start_error(store.error());
    return 1;
  }
  shell->db = store.value();
  if (GdkPixbuf* icon = load_app_icon()) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  shell->app = std::make_shared<DesktopApp>(shell->db);

  WebKitWebContext* context = webkit_web_context_get_default();
  desktop::register_ui_scheme(context);  // before the first load
  const char* test_script = std::getenv("OVELO_DESKTOP_TEST_SCRIPT");
  WebKitWebView* view = create_web_view(context, test_script != nullptr && *test_script != '\0');
  desktop::restrict_navigation(view);

  shell->window = new MainWindow(view);
  gtk_application_add_window(shell->application, shell->window->window());
  shell->bridge = new Bridge(view, shell->window->window(), CommandContext{shell->app, shell->db});
  g_signal_connect(shell->window->window(), "delete-event", G_CALLBACK(on_window_delete), shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shell);
  webkit_web_view_load_uri(view, desktop::kStartPage);

  shell->tray = new Tray();
  shell->notifier = new desktop::Notifier(G_APPLICATION(shell->application));
  GSimpleAction* open_pr = g_simple_action_new(desktop::kOpenPrAction, G_VARIANT_TYPE_INT64);
  g_signal_connect(open_pr, "activate", G_CALLBACK(on_open_pr), shell);
  g_action_map_add_action(G_ACTION_MAP(shell->application), G_ACTION(open_pr));
  g_object_unref(open_pr);
  shell->test_hook =
      desktop::TestHook::from_environment(*shell->window, *shell->tray, *shell->notifier);
  shell->app->attach(shell->window, shell->tray, shell->bridge, shell->notifier);
  // Started hidden (at login), the window waits in the tray until the user opens it.
  serve_launch(shell, options);

  if (Status started = start_core(shell->app, shell->db); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  g_unix_signal_add(SIGTERM, on_quit_signal, shell);
  g_unix_signal_add(SIGINT, on_quit_signal, shell);
  return 0;
}

// Main thread: a launch's command line, this process's own first, then those that later
// launches hand over through the session bus. The returned status is the launch's exit
// status.
int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                    gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  // Another launch's command line is read with the same rules as this one's.
  auto options = parse_launch_options(arguments);
  if (!options || options->mode != LaunchOptions::Mode::Desktop) {
    g_application_command_line_printerr(
        command_line, "ovelo: %s\n",
        options ? "only a desktop launch can be handed to the running Ovelo"
                : options.error().c_str());
    return 2;
  }
  if (shell->started) {
    serve_launch(shell, *options);
    return 0;
  }
  shell->started = true;
  const int status = start_shell(shell, *options);
  // The application runs until the user quits, which ends the process.
  if (status == 0) g_application_hold(application);
  return status;
}

// The command line a launch hands to the running application: its options in their plain
// form (they were checked before).
std::vector<std::string> launch_arguments(const LaunchOptions& options) {
  std::vector<std::string> arguments = {"ovelo"};
  if (options.hidden) arguments.emplace_back("--hidden");
  if (!options.open_url.empty()) {
    arguments.emplace_back("--open");
    arguments.push_back(options.open_url);
  }
  return arguments;
}

}  // namespace

int run_desktop(const LaunchOptions& options) {
  // This thread is the main thread: owning the default main context from here on makes every
  // hop from another thread land here (see run_on_main_thread).
  g_main_context_acquire(g_main_context_default());

  // The application id names the window's class too, which the desktop entry's
  // StartupWMClass matches.
  g_set_prgname(config::kAppId);
  g_set_application_name(config::kProductName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Running the application failed: cannot open the display\n");
    return 1;
  }
  gdk_set_program_class(config::kAppId);

  // Never freed: the shell lives as long as the process, which ends through quit().
  auto* shell = new Shell;
  shell->application = gtk_application_new(config::kAppId, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(shell->application, "command-line", G_CALLBACK(on_command_line), shell);

  std::vector<std::string> arguments = launch_arguments(options);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return g_application_run(G_APPLICATION(shell->application), static_cast<int>(arguments.size()),
                           argv.data());
}

}  // namespace ovelo

// The module's entry point, looked up by name when the executable loads the desktop shell.
extern "C" __attribute__((visibility("default"))) int ovelo_desktop_run(
    const ovelo::LaunchOptions& options) {
  return ovelo::run_desktop(options);
}
static_assert(std::is_same_v<decltype(&ovelo_desktop_run), ovelo::DesktopEntry>,
              "the entry point must match what the executable calls");
