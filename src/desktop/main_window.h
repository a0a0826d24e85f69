// The window "main": a GTK window with a header bar as its title bar (window buttons and the
// page's title) and the web view as its content. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace ovelo::desktop {

class MainWindow {
 public:
  // Creates the window (1100 x 700, resizable) around `web_view`, which it takes over.
  explicit MainWindow(WebKitWebView* web_view);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

  void show();
  void focus();
  // The window's title, which its title bar shows.
  void set_title(const std::string& title);
  // The text the title bar shows.
  std::string titlebar_text() const;
  // Paints the title bar (components on the 0..255 scale) so that it reads as one surface
  // with the page below it; the buttons take a light or dark colour to stay visible.
  void set_titlebar_color(double r, double g, double b);
  // The CSS currently applied to the title bar (what set_titlebar_color produced last).
  const std::string& titlebar_css() const { return titlebar_css_; }

 private:
  GtkWindow* window_ = nullptr;
  GtkWidget* header_bar_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GtkCssProvider* titlebar_style_ = nullptr;
  std::string titlebar_css_;
};

// The CSS that paints the title bar in the given colour (0..255 components; values outside
// that range are taken as the nearest end, as no screen can show them).
std::string titlebar_css_for(double r, double g, double b);

}  // namespace ovelo::desktop
