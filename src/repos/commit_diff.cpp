/*
 * Finds the lines of a pull request that can carry an inline comment, by parsing a diff that git
 * makes in a local clone. commentable_lines_at goes from base branch to fetch to merge base to
 * diff; each step needs the one before, and the first failure ends the chain.
 */
#include "repos/commit_diff.h"

#include <algorithm>

#include "base/text.h"
#include "github/github.h"
#include "repos/worktree.h"
#include "tools/tool_command.h"

namespace ovelo {

Result<std::string> git_text(const std::vector<std::string>& args) {
  auto output = run_tool("git", args);
  if (!output) return make_error("Failed to run git: " + output.error());
  if (!output->status.success()) {
    std::string reason = trim(utf8_lossy(output->stderr_text));
    // Needs at least three arguments, since at() throws on fewer: {"-C", clone, "merge-base", ...}
    // gives "git merge-base failed (...)".
    if (reason.empty()) reason = "git " + args.at(2) + " failed (" + output->status.describe() + ")";
    return make_error(reason);
  }
  return std::move(output->stdout_text);
}

bool is_commit_id(const std::string& text) {
  return text.size() >= 7 && text.size() <= 64 &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Result<CommentableLines> commentable_lines_at(const std::string& clone,
                                              const std::string& github_repo, int64_t pr_number,
                                              const std::string& commit) {
  // Checked before anything is fetched; hex digits alone also mean that git cannot take the text
  // for an option.
  if (!is_commit_id(commit)) return invalid_argument("Not a commit id: " + commit);
  OVELO_TRY(auto base_branch, fetch_pr_base_branch(github_repo, pr_number));
  OVELO_TRY(auto base, fetch_for_diff(clone, pr_number, base_branch, commit));
  // git ends the id with a line feed, which is why it is trimmed before it becomes an argument of
  // the diff.
  OVELO_TRY(auto merge_base, git_text({"-C", clone, "merge-base", base, commit}));
  // The same three lines of context as GitHub's diff of a pull request; the user's own diff
  // settings (external tools, colours, other prefixes) left out.
  OVELO_TRY(auto diff, git_text({"-C", clone, "-c", "core.quotePath=false", "diff", "--no-color",
                                 "--no-ext-diff", "--no-textconv", "--unified=3", "--find-renames",
                                 "--src-prefix=a/", "--dst-prefix=b/", trim(merge_base), commit}));
  return parse_git_diff_lines(utf8_lossy(diff));
}

}  // namespace ovelo
