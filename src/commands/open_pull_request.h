// Opening a pull request named from outside Ovelo (a launch with its address): the window
// comes forward showing it, or says that it is not in the list.
#pragma once

#include <string>

#include "base/app_handle.h"
#include "base/result.h"
#include "db/database.h"

namespace ovelo {

inline constexpr const char* kPrNotListedMessage =
    "That pull request is not waiting for your review";

// Validates `url` (github/pull_request_url.h; its InvalidArgument error is returned and
// nothing else happens). When the sidebar's list holds that pull request (the repository's
// owner/name compared without regard to case, as GitHub does), emits "navigate-to-pr";
// otherwise "pr-not-listed" with kPrNotListedMessage. Either way the window is shown and
// focused. Any thread.
Status open_pull_request_url(AppHandle& app, Database& db, const std::string& url);

}  // namespace ovelo
