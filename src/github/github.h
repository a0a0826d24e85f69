// What the core learns about pull requests, through the `gh` CLI (started directly, in the
// login shell's environment).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "process/process.h"

namespace ovelo {

struct GhAuthor {
  std::string login;
  bool is_bot = false;
};

struct GhPullRequest {
  int64_t number = 0;
  std::string title;
  std::string url;
  std::optional<GhAuthor> author;
  std::optional<std::string> head_ref_oid;
  bool is_draft = false;
};

// The most review requests one listing asks for; gh fetches them page by page itself.
inline constexpr int kReviewRequestLimit = 1000;

// Open pull requests of owner/name that request the user's review, at most `limit` (GitHub's
// search answers at most 1,000). A listing that reaches the limit logs WARN "Listed the first
// <limit> review requests of <repo>": there may be more.
Result<std::vector<GhPullRequest>> fetch_review_requested_prs(const std::string& github_repo,
                                                              int limit = kReviewRequestLimit);

// What a failed gh call about `github_repo` says: "gh is not logged in to <host>: run `gh auth
// login --hostname <host>`" when gh has no login for the repository's host (or GitHub refused
// it), "GitHub's rate limit for <host> is reached: <gh's message>" when GitHub refused for its
// rate limit, else "gh command failed for <repo>: <gh's standard error>".
Error gh_failure(const std::string& github_repo, const Output& output);
// True for gh's message of a rate limit, and for the error above that carries one.
bool is_rate_limit_message(const std::string& text);

// When GitHub lets the user's GraphQL calls on the repository's host run again after a rate
// limit: the reset time of the "graphql" resource, in seconds since the Unix epoch
// (`gh api rate_limit`, which does not count against the limit). An error when gh fails or the
// host keeps no rate limit.
Result<int64_t> fetch_rate_limit_reset(const std::string& github_repo);

// Parses gh's JSON listing; error "Failed to parse gh output: <reason>".
Result<std::vector<GhPullRequest>> parse_gh_pr_list(const std::string& json_text);

// The repository's default branch on GitHub, by name.
Result<std::string> fetch_default_branch(const std::string& github_repo);

// The branch the pull request asks to be merged into, by name
// (`gh pr view <n> --json baseRefName`).
Result<std::string> fetch_pr_base_branch(const std::string& github_repo, int64_t number);

// The state GitHub reports for each of the pull requests ("OPEN", "CLOSED" or "MERGED"), asked
// in ONE gh call however many there are (`gh api graphql`, one aliased `pullRequest` field per
// number). No numbers: an empty map and no call. A number GitHub does not know is left out of
// the map (the others are still answered); numbers below 1 are never asked about. Errors:
// "Failed to run gh: ...", "gh command failed for <repo>: <gh's message>" (nothing answered),
// "Failed to parse gh output: ...".
Result<std::map<int64_t, std::string>> fetch_pr_states(const std::string& github_repo,
                                                       const std::vector<int64_t>& numbers);

// True only when GitHub reports the pull request merged or closed; false on any failure.
bool is_pr_closed(const std::string& github_repo, int64_t number);

}  // namespace ovelo
