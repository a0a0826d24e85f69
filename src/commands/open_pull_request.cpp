#include "commands/open_pull_request.h"

#include <algorithm>
#include <cctype>

#include "base/events.h"
#include "github/pull_request_url.h"

namespace ovelo {

namespace {

bool same_repo(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Status open_pull_request_url(AppHandle& app, Database& db, const std::string& url) {
  OVELO_TRY(const PullRequestAddress address, parse_pull_request_url(url));
  OVELO_TRY(const auto listed, db.list_pull_requests());
  const auto found = std::find_if(listed.begin(), listed.end(), [&](const PullRequest& pr) {
    return pr.pr_number == address.number && pr.github_repo &&
           same_repo(*pr.github_repo, address.github_repo);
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
