/*
 * Answers the web view's requests for the embedded pages out of memory and keeps the view from
 * leaving them. A request passes an origin check, a method check and an asset lookup; a failure at
 * one of these ends in a short plain-text error, otherwise the asset is inflated and sent with its
 * security headers. Navigation goes through the same origin check, so serving and browsing agree
 * on what belongs to the page. The scheme is registered on the context, the navigation limits on a
 * single view.
 */
#include "desktop/scheme_handler.h"

#include <string>

#include "assets/assets.h"

namespace ovelo::desktop {

namespace {

// The text serves as both reason phrase and body. The stream reads it in place without copying, so
// it must outlive the request; callers pass string literals.
void finish_with_status(WebKitURISchemeRequest* request, int status, const char* text) {
  GInputStream* body = g_memory_input_stream_new_from_data(text, -1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, -1);
  webkit_uri_scheme_response_set_status(response, status, text);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

// Main thread: WebKit calls scheme handlers on the thread that runs the web context.
void serve_request(WebKitURISchemeRequest* request, gpointer) {
  if (!is_ui_origin(webkit_uri_scheme_request_get_uri(request))) {
    finish_with_status(request, 404, "Not Found");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method is treated like GET. HEAD takes the same path as GET below.
  if (method != nullptr && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    finish_with_status(request, 405, "Method Not Allowed");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = find_asset(path != nullptr && *path != '\0' ? path : "/");
  if (asset == nullptr) {
    finish_with_status(request, 404, "Not Found");
    return;
  }

  // WebKit may read the body after this function returns, so the inflated bytes live on the heap
  // and are deleted when the last reference to the GBytes goes.
  auto* bytes = new std::string(inflate_asset(*asset));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* body = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(g_bytes_get_size(data)));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string csp(content_security_policy());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // Makes the engine keep to the declared type instead of guessing one from the content.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps its own references to what it still needs; these calls drop only the local
  // ones.
  g_object_unref(response);
  g_object_unref(body);
  g_bytes_unref(data);
}

// Main thread.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  // Returning TRUE after ignoring the decision stops further handling, so a link that asks for a
  // new window does nothing.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as the one on a response, fall through to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // "about:blank" is where an empty frame starts; it carries nothing of its own.
    if (!is_ui_origin(uri) && g_strcmp0(uri, "about:blank") != 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default: use
}

// Main thread. No pop-up or second window is ever created.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

bool is_ui_origin(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const bool same = g_ascii_strcasecmp(g_uri_get_scheme(parsed), kScheme) == 0 &&
                    g_uri_get_host(parsed) != nullptr &&
                    g_ascii_strcasecmp(g_uri_get_host(parsed), "localhost") == 0 &&
                    g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
  // The getters above return pointers into the parsed address, so it is released only after the
  // comparison.
  g_uri_unref(parsed);
  return same;
}

void register_ui_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure scheme counts as a secure context, so the page is not treated like plain http
  // content.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void restrict_navigation(WebKitWebView* web_view) {
  // The policy handler judges navigations and new-window requests; the "create" handler answers
  // WebKit's request for another view with null, so none is made.
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(web_view, "create", G_CALLBACK(refuse_new_window), nullptr);
}

}  // namespace ovelo::desktop
