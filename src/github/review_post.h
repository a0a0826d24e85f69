// Posting the user's chosen findings to GitHub as one pull-request review (event COMMENT),
// through `gh api` with the user's own login; and the lines of a pull request's diff that such
// a review may comment on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ovelo {

// The lines of each changed file that an inline comment can be made on: the new side's added
// and context lines, as inclusive ranges in file order.
struct CommentableLines {
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> files;
  bool contains(const std::string& path, int64_t line) const;
};

// The new side's added and context lines of one file's patch (its hunks), as ranges.
std::vector<std::pair<int64_t, int64_t>> patch_commentable_ranges(const std::string& patch);

// The same from the whole output of `git diff` (with the a/ and b/ prefixes): each file by its
// new name; a deleted or binary file has no line to comment on and is left out.
CommentableLines parse_git_diff_lines(const std::string& diff_text);

// From the JSON of the pull request's files (one array, or the arrays of several pages one
// after the other, as `gh api --paginate` prints them): each file's "filename" and "patch".
// Error "Failed to read the pull request's files: <reason>".
Result<CommentableLines> parse_commentable_lines(const std::string& json_text);

// `gh api --paginate repos/<repo>/pulls/<number>/files`.
Result<CommentableLines> fetch_commentable_lines(const std::string& github_repo, int64_t number);

// `gh api --method POST repos/<repo>/pulls/<number>/reviews --input -` with `review` (its JSON)
// on standard input. Returns the posted review's web address ("html_url"; empty when GitHub's
// answer names none, the review being posted all the same). Errors carry
// GitHub's message: "GitHub refused the review: <message>".
Result<std::string> post_pr_review(const std::string& github_repo, int64_t number,
                                   const Json& review);

}  // namespace ovelo
