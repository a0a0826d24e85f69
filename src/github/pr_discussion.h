// What the pull request already says before the reviewer reads it: its description, and what
// colleagues wrote on it (comments, reviews and the comments of reviews on lines), as GitHub
// has them (one `gh api graphql` call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace ovelo {

struct PrRemark {
  std::string author;  // the login; "ghost" for an account that is gone
  std::string when;    // the time GitHub gives, as it gives it (ISO 8601, UTC)
  std::string kind;    // "comment", "review" or "review comment"
  std::string detail;  // a review's state ("APPROVED", ...), a line comment's "path:line"
  std::string text;
};

struct PrDiscussion {
  std::string description;
  std::vector<PrRemark> remarks;  // newest first; those without text left out
};

// The last 50 comments and reviews of the pull request, with the first 50 line comments of
// each review. Errors: "Failed to run gh: ...", gh's failure (github.h), "Failed to parse gh
// output: ...".
Result<PrDiscussion> fetch_pr_discussion(const std::string& github_repo, int64_t number);

// GitHub's answer to that call. Error "Failed to parse gh output: <reason>".
Result<PrDiscussion> parse_pr_discussion(const std::string& json_text);

}  // namespace ovelo
