// Reviews that build on the pull request's last completed review. An automatic review of a
// new head reads only the change since the commit that review read (kept in the clone as
// refs/ovelo/reviewed/<n>) when the repository's policy says so; the user's reviews, the
// first review and a review after a force-push read everything. Once a review has completed,
// its commit becomes the one last reviewed, and the user's resolved ticks follow the findings
// that only moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "claude/findings.h"
#include "claude/incremental_prompt.h"
#include "db/database.h"
#include "repos/line_map.h"
#include "settings/repo_policy.h"

namespace ovelo {

struct ReviewBasis {
  // The commit the worktree is at: what this review reads (nothing when it runs in the clone).
  std::optional<std::string> head;
  // The commit the last completed review read, as the clone keeps it.
  std::optional<std::string> previous;
  std::optional<int64_t> previous_review_id;
  // Set when this review reads only the change since `previous`.
  std::optional<IncrementalBasis> incremental;
  // A whole review after a force-push says so.
  std::optional<std::string> note;
};

// What the review reads. `worktree`: the checkout it runs in, when it has one. Git's or the
// store's failures make a whole review (logged).
ReviewBasis review_basis(Database& db, const Review& review, const RepoPolicy& policy,
                         const std::string& clone, const std::optional<std::string>& worktree,
                         int64_t pr_number);

// The keys of the findings in `now` that take over a resolved tick: each finding of `now` with
// the title and file of a finding of `resolved` (the earlier review's findings the user
// resolved) whose line `map` carries to its line. Keys already among the resolved ones are
// left out.
std::vector<std::string> carried_keys(const std::vector<Finding>& resolved,
                                      const std::vector<Finding>& now, const LineMap& map);

// After a review completed: its commit becomes the last reviewed one, and the ticks of the
// last review's resolved findings carry over to this review's findings (through the diff of
// the two commits). Failures are logged; nothing is undone.
void after_completed_review(Database& db, const ReviewBasis& basis, int64_t review_id,
                            int64_t pr_id, const std::string& clone, int64_t pr_number);

}  // namespace ovelo
