#include "desktop/main_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/config.h"

namespace ovelo::desktop {

namespace {

constexpr const char* kTitlebarName = "ovelo-titlebar";

// A 0..255 component as a whole 0..255 value; not-a-number counts as 0.
int css_component(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

std::string titlebar_css_for(double r, double g, double b) {
  const int red = css_component(r), green = css_component(g), blue = css_component(b);
  // Relative luminance decides whether the buttons are drawn light or dark.
  const double luminance = (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255.0;
  const char* foreground = luminance < 0.5 ? "#eeeeee" : "#1f1f1f";
  char css[512];
  std::snprintf(css, sizeof css,
                "#%s { background: rgb(%d, %d, %d); background-image: none; "
                "border-color: rgb(%d, %d, %d); box-shadow: none; color: %s; }\n"
                "#%s button, #%s button image { color: %s; }\n",
                kTitlebarName, red, green, blue, red, green, blue, foreground, kTitlebarName,
                kTitlebarName, foreground);
  return css;
}

MainWindow::MainWindow(WebKitWebView* web_view) : web_view_(web_view) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_role(window_, config::kWindowLabel);
  gtk_window_set_default_size(window_, config::kWindowWidth, config::kWindowHeight);
  gtk_window_set_resizable(window_, TRUE);

  // The header bar keeps the window buttons and shows the window's title, which follows the
  // page's: the pull request shown, then the application's name.
  header_bar_ = gtk_header_bar_new();
  gtk_widget_set_name(header_bar_, kTitlebarName);
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_bar_), TRUE);
  gtk_window_set_titlebar(window_, header_bar_);
  set_title(config::kWindowTitle);  // after the title bar, which resets it
  g_signal_connect(web_view_, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*,
                                                                gpointer self) {
                     // Main thread: the page's title changed.
                     const gchar* title = webkit_web_view_get_title(view);
                     static_cast<MainWindow*>(self)->set_title(
                         title != nullptr && *title != '\0' ? title : config::kWindowTitle);
                   }),
                   this);

  titlebar_style_ = gtk_css_provider_new();
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)),
                                            GTK_STYLE_PROVIDER(titlebar_style_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show_all(header_bar_);
  gtk_widget_show(GTK_WIDGET(web_view_));
}

void MainWindow::set_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
  gtk_header_bar_set_title(GTK_HEADER_BAR(header_bar_), title.c_str());
}

std::string MainWindow::titlebar_text() const {
  const gchar* title = gtk_header_bar_get_title(GTK_HEADER_BAR(header_bar_));
  return title != nullptr ? title : "";
}

void MainWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

void MainWindow::focus() {
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

void MainWindow::set_titlebar_color(double r, double g, double b) {
  std::string css = titlebar_css_for(r, g, b);
  if (css == titlebar_css_) return;
  titlebar_css_ = std::move(css);
  gtk_css_provider_load_from_data(titlebar_style_, titlebar_css_.c_str(), -1, nullptr);
  // The web view shows the same colour until the page paints its own background.
  GdkRGBA background = {css_component(r) / 255.0, css_component(g) / 255.0,
                        css_component(b) / 255.0, 1.0};
  webkit_web_view_set_background_color(web_view_, &background);
}

}  // namespace ovelo::desktop
