// The lines of a pull request that an inline comment can be made on, at the commit a review
// read: the diff is computed in the user's clone, so the lines always belong to the commit the
// comments are posted for, whatever the pull request's head is now.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "github/review_post.h"

namespace ovelo {

// `git diff <merge base> <commit>` in the clone, where the merge base is that of `commit` and
// the pull request's base branch (asked of GitHub, then fetched; the commit is fetched too when
// the clone lacks it). InvalidArgument for a commit that is not a commit id; otherwise errors
// carry gh's or git's message.
Result<CommentableLines> commentable_lines_at(const std::string& clone,
                                              const std::string& github_repo, int64_t pr_number,
                                              const std::string& commit);

}  // namespace ovelo
