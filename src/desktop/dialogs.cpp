/*
 * Wraps three native facilities for the desktop window: a folder chooser, the default browser, and
 * a blocking error box. The first two return before the user or GIO has answered, so the caller's
 * callback moves to the heap, travels as the signal's or call's user data, and is deleted by the
 * handler that runs it. An address is checked before it reaches GIO.
 */
#include "desktop/dialogs.h"

#include <gio/gio.h>

namespace ovelo::desktop {

namespace {

using PickDone = std::function<void(std::optional<std::string>)>;
using OpenDone = std::function<void(std::string)>;

// Main thread: the dialog answers from the main loop.
void on_picker_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<PickDone*>(data);
  std::optional<std::string> folder;
  // Cancel or closing the dialog arrives as another response code and leaves the folder empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // GTK returns the path in GLib's filename encoding. A path that cannot be converted to UTF-8
    // gives null and is reported like a cancel.
    gchar* utf8 =
        name != nullptr ? g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr) : nullptr;
    if (utf8 != nullptr) folder = std::string(utf8);
    g_free(utf8);
    g_free(name);
  }
  // Destroyed before the callback runs, so the callback finds the chooser already gone.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(std::move(folder));
  delete done;
}

// Main thread: GIO completes the launch from the main loop.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<OpenDone*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*done)(std::string());
  } else {
    (*done)(std::string("Could not open the address: ") +
            (error != nullptr ? error->message : "unknown error"));
    g_clear_error(&error);
  }
  delete done;
}

}  // namespace

void pick_directory(GtkWindow* parent, const std::string& title, PickDone done) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.empty() ? kFolderPickerTitle : title.c_str(), parent,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Limits the choice to local folders, which have a path for the response handler to read.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response),
                   new PickDone(std::move(done)));
  gtk_widget_show(dialog);
}

bool is_openable_url(const std::string& url) {
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool web =
      (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
      host != nullptr && *host != '\0';
  // Scheme and host point into the parsed address, so the verdict is computed before this release.
  g_uri_unref(parsed);
  return web;
}

void open_url(const std::string& url, OpenDone done) {
  if (!is_openable_url(url)) {
    done("Only http and https addresses can be opened");
    return;
  }
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched,
                                          new OpenDone(std::move(done)));
}

void show_start_error(const std::string& message) {
  // The "%s" format keeps percent signs in the message from being read as conversions.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Ovelo");
  // Runs a nested main loop until the user answers, which is what makes this call block.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace ovelo::desktop
