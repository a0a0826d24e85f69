// The web address of a pull request on GitHub, as a launch names one to open.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace ovelo {

struct PullRequestAddress {
  std::string github_repo;  // "owner/name" on github.com, "host/owner/name" on another host
  int64_t number = 0;
};

// Accepts exactly "https://<host>/<owner>/<name>/pull/<number>": a host of lower-case DNS
// labels with an optional port (github.com, or a GitHub Enterprise host), an owner of letters,
// digits and inner single hyphens (at most 39), a name of letters, digits, ".", "_" and "-"
// (at most 100, not "." or ".."), a number from 1 without leading zeros; nothing before or
// after it (no query, fragment or trailing slash). InvalidArgument "Not the address of a pull
// request on GitHub: <text>" otherwise.
Result<PullRequestAddress> parse_pull_request_url(const std::string& text);

}  // namespace ovelo
