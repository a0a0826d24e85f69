/* The smallest desktop window that shows the built user interface: a GTK window holding one
 * WebKitGTK web view, loading ui/dist through a custom URI scheme (module scripts do not run
 * from file://). It is the yardstick the desktop benchmark measures the application against.
 *
 *   bench_webview_baseline <ui dist folder> <script file>
 *
 * Once the page has loaded it runs the script file's text as the body of an async function in
 * the page and prints "BASELINE js <json result>" on standard output, then stays idle until it
 * is ended. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* dist_dir;
static char* script;
static gboolean script_started;

static const char* mime_of(const char* path) {
  const char* dot = strrchr(path, '.');
  if (dot == NULL) return "application/octet-stream";
  if (strcmp(dot, ".html") == 0) return "text/html";
  if (strcmp(dot, ".js") == 0 || strcmp(dot, ".mjs") == 0) return "text/javascript";
  if (strcmp(dot, ".css") == 0) return "text/css";
  if (strcmp(dot, ".svg") == 0) return "image/svg+xml";
  if (strcmp(dot, ".png") == 0) return "image/png";
  if (strcmp(dot, ".woff2") == 0) return "font/woff2";
  if (strcmp(dot, ".json") == 0) return "application/json";
  return "application/octet-stream";
}

/* Main thread. Serves files below the dist folder; ".." never reaches the file system. */
static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || *path == '\0' || strcmp(path, "/") == 0) path = "/index.html";
  char* file = strstr(path, "..") != NULL ? NULL : g_build_filename(dist_dir, path, NULL);
  gchar* data = NULL;
  gsize size = 0;
  if (file == NULL || !g_file_get_contents(file, &data, &size, NULL)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* body = g_memory_input_stream_new_from_data(data, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, body, (gint64)size, mime_of(path));
  g_object_unref(body);
  g_free(file);
}

static void script_done(GObject* view, GAsyncResult* result, gpointer unused) {
  (void)unused;
  GError* error = NULL;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == NULL) {
    printf("BASELINE js error %s\n", error->message);
    g_clear_error(&error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    printf("BASELINE js %s\n", json != NULL ? json : "undefined");
    g_free(json);
    g_object_unref(value);
  }
  fflush(stdout);
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)unused;
  if (event != WEBKIT_LOAD_FINISHED || script_started) return;
  script_started = TRUE;
  webkit_web_view_call_async_javascript_function(view, script, -1, NULL, NULL, NULL, NULL,
                                                 script_done, NULL);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <ui dist folder> <script file>\n", argv[0]);
    return 2;
  }
  dist_dir = argv[1];
  if (!g_file_get_contents(argv[2], &script, NULL, NULL)) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bench");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bench://localhost/index.html");
  gtk_main();
  return 0;
}
