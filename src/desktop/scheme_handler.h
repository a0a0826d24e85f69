// The "ovelo" URI scheme: serves the embedded user interface from memory to the web view, and
// keeps the web view on that origin.
#pragma once

#include <webkit2/webkit2.h>

namespace ovelo::desktop {

inline constexpr const char* kScheme = "ovelo";
inline constexpr const char* kOrigin = "ovelo://localhost";
inline constexpr const char* kStartPage = "ovelo://localhost/index.html";

// Registers the scheme on `context` as secure and CORS-enabled. Must run before the first
// load. Main thread.
void register_ui_scheme(WebKitWebContext* context);

// Lets the web view load only the embedded page's own origin and open no other window:
// navigations elsewhere, new windows and pop-ups are refused. Main thread.
void restrict_navigation(WebKitWebView* web_view);

// Whether `uri` lies on the embedded page's origin (scheme "ovelo", host "localhost").
bool is_ui_origin(const char* uri);

}  // namespace ovelo::desktop
