/*
 * Turns an address into one of two events for the interface, depending on whether the stored list
 * holds that pull request, then brings the window forward.
 */
#include "commands/open_pull_request.h"

#include <algorithm>

#include "base/events.h"
#include "base/text.h"
#include "github/pull_request_url.h"

namespace ovelo {

Status open_pull_request_url(AppHandle& app, Database& db, const std::string& url) {
  OVELO_TRY(const PullRequestAddress address, parse_pull_request_url(url));
  OVELO_TRY(const auto listed, db.list_pull_requests());
  // A listed pull request without a repository name cannot match; that test must come before the
  // dereference.
  const auto found = std::find_if(listed.begin(), listed.end(), [&](const PullRequest& pr) {
    return pr.pr_number == address.number && pr.github_repo &&
           ascii_lower(*pr.github_repo) == ascii_lower(address.github_repo);
  });
  if (found != listed.end()) {
    emit_navigate_to_pr(app, found->id);
  } else {
    emit_pr_not_listed(app, url, kPrNotListedMessage);
  }
  app.show_main_window();
  app.focus_main_window();
  return {};
}

}  // namespace ovelo
