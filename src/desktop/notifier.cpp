#include "desktop/notifier.h"

namespace ovelo::desktop {

void Notifier::show_review_ended(const Json& payload) {
  const std::string title = payload.value("title", std::string());
  const std::string body = payload.value("body", std::string());
  const int64_t pr_id = payload.value("pr_id", int64_t{0});
  const std::string id = "review-" + std::to_string(payload.value("review_id", int64_t{0}));
  GNotification* notification = g_notification_new(title.c_str());
  g_notification_set_body(notification, body.c_str());
  g_notification_set_default_action_and_target_value(
      notification, (std::string("app.") + kOpenPrAction).c_str(), g_variant_new_int64(pr_id));
  // Without a session bus (or a notification service) this shows nothing, and says so in
  // GLib's own warning; the window and the page go on as before.
  if (g_application_get_is_registered(application_))
    g_application_send_notification(application_, id.c_str(), notification);
  g_object_unref(notification);
  sent_.push_back({{"id", id}, {"title", title}, {"body", body}, {"pr_id", pr_id}});
}

}  // namespace ovelo::desktop
