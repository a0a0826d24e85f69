// The two facilities the page reaches outside the command table: a native folder picker and
// an opener that hands a web address to the default browser. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace ovelo::desktop {

inline constexpr const char* kFolderPickerTitle = "Select a Git Repository";

// Shows a folder chooser over `parent` and calls `done` with the chosen folder, or nothing
// when the user cancels. Returns at once; `done` runs later on the main thread.
void pick_directory(GtkWindow* parent, const std::string& title,
                    std::function<void(std::optional<std::string> folder)> done);

// Shows `message` in an error dialog with a Close button, before any window of the application,
// and returns when the user closed it.
void show_start_error(const std::string& message);

// Only http and https addresses with a host are handed to the browser.
bool is_openable_url(const std::string& url);

// Opens `url` in the default browser. `done` gets an empty text on success, else the reason
// (a refused address gets "Only http and https addresses can be opened"). `done` runs on the
// main thread, possibly before open_url returns.
void open_url(const std::string& url, std::function<void(std::string error)> done);

}  // namespace ovelo::desktop
