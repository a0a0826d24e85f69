// The lines of a pull request that an inline comment can be made on, at the commit a review
// read: the diff is computed in the user's clone, so the lines always belong to the commit the
// comments are posted for, whatever the pull request's head is now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "github/review_post.h"

namespace ovelo {

// A full or abbreviated commit id as git prints it: 7 to 64 lower-case hex digits.
bool is_commit_id(const std::string& text);
// git with `args` (which start with "-C <folder>"): its output, or as error git's own last
// words, or how it could not run.
Result<std::string> git_text(const std::vector<std::string>& args);

// `git diff <merge base> <commit>` in the clone, where the merge base is that of `commit` and
// the pull request's base branch (asked of GitHub, then fetched; the commit is fetched too when
// the clone lacks it). InvalidArgument for a commit that is not a commit id; otherwise errors
// carry gh's or git's message.
Result<CommentableLines> commentable_lines_at(const std::string& clone,
                                              const std::string& github_repo, int64_t pr_number,
                                              const std::string& commit);

}  // namespace ovelo
