// The isolated checkout of a pull request: a git worktree of the user's clone, owned by Ovelo,
// detached at the pull request's head. The reviewer runs there, so it sees the pull request's
// code and nothing it does touches the user's branch, index, working files or stash.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/result.h"

namespace ovelo {

// "<data folder>/worktrees/<owner>__<name>/pr-<number>" ("<host>__<owner>__<name>" for a host
// other than github.com).
std::string pr_worktree_path(const std::string& github_repo, int64_t pr_number);

// The ref in the clone that keeps the pull request's base branch as last fetched.
std::string pr_base_ref(int64_t pr_number);

// Fetches the pull request's head as the clone's remotes, url rewrites and credential helpers
// say (`git fetch --no-tags origin +refs/pull/<n>/head:refs/ovelo/pr/<n>`), then makes the
// pull request's worktree, or moves the existing one, detached at that commit and clean.
// Returns the worktree's path; the error is git's own message.
Result<std::string> prepare_pr_worktree(const std::string& clone, const std::string& github_repo,
                                        int64_t pr_number);

// Makes sure the clone has what the diff of a reviewed commit needs: the pull request's base
// branch as GitHub has it now (`git fetch origin +refs/heads/<base>:refs/ovelo/base/<n>`), and
// `commit`, fetched as the pull request's head (as a review does) or by its id when the clone
// lacks it. Returns the base branch's ref; errors are git's own message, or "The reviewed
// commit <commit> is not in the clone any more".
Result<std::string> fetch_for_diff(const std::string& clone, int64_t pr_number,
                                   const std::string& base_branch, const std::string& commit);

// The commit the pull request's last completed review read, kept in the clone as
// refs/ovelo/reviewed/<n> (which also keeps git from pruning it); nothing when no review of
// the worktree's era completed or the ref is gone.
std::optional<std::string> last_reviewed_commit(const std::string& clone, int64_t pr_number);
// Records `commit` as the last reviewed one. Errors are git's own message.
Status mark_reviewed_commit(const std::string& clone, int64_t pr_number,
                            const std::string& commit);
// The commit the pull request's worktree is at (its full id). Errors are git's own message.
Result<std::string> worktree_commit(const std::string& worktree);
// Whether `older` is an ancestor of (or the same as) `newer` in the clone: false after a
// force-push that dropped it. Errors: git could not tell (a commit is missing).
Result<bool> is_ancestor(const std::string& clone, const std::string& older,
                         const std::string& newer);

// Removes the pull request's worktree and its refs/ovelo/ refs. Whatever is already gone is
// fine; nothing of the clone's own changes.
void remove_pr_worktree(const std::string& clone, const std::string& github_repo,
                        int64_t pr_number);

// Removes the worktrees of the repository's pull requests whose numbers are not in `keep`.
void remove_other_pr_worktrees(const std::string& clone, const std::string& github_repo,
                               const std::set<int64_t>& keep);

}  // namespace ovelo
