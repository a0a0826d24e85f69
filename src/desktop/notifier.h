// Desktop notifications of reviews that ended, through GNotification: activating one opens
// the window on its pull request (the application's "open-pr" action). Every notification
// sent is also kept, for the test driver to read. Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "base/json.h"

namespace ovelo::desktop {

// The application action a notification activates, with the pull request's store id.
inline constexpr const char* kOpenPrAction = "open-pr";

class Notifier {
 public:
  explicit Notifier(GApplication* application) : application_(application) {}

  // Sends the notification of a "review-ended" payload; one of the same review replaces it.
  void show_review_ended(const Json& payload);
  // {"id", "title", "body", "pr_id"} of each notification sent, oldest first.
  const Json& sent() const { return sent_; }

 private:
  GApplication* application_;
  Json sent_ = Json::array();
};

}  // namespace ovelo::desktop
