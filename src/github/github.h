// What the core learns about pull requests, through the `gh` CLI (started directly, in the
// login shell's environment).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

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

// Open pull requests of owner/name that request the user's review (at most 50).
Result<std::vector<GhPullRequest>> fetch_review_requested_prs(const std::string& github_repo);

// Parses gh's JSON listing; error "Failed to parse gh output: <reason>".
Result<std::vector<GhPullRequest>> parse_gh_pr_list(const std::string& json_text);

// The repository's default branch on GitHub, by name.
Result<std::string> fetch_default_branch(const std::string& github_repo);

// True only when GitHub reports the pull request merged or closed; false on any failure.
bool is_pr_closed(const std::string& github_repo, int64_t number);

}  // namespace ovelo
