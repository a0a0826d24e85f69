#include "repos/worktree.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/keyed_locks.h"
#include "platform/folders.h"
#include "base/text.h"
#include "tools/tool_command.h"

namespace ovelo {

namespace {

namespace fs = std::filesystem;

// The repository's folder under worktrees/: host, owner and name cannot hold a slash, so
// "<owner>__<name>" (on github.com) or "<host>__<owner>__<name>" is one path component.
std::string repo_folder(const std::string& github_repo) {
  std::string folder = github_repo;
  for (size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash))
    folder.replace(slash, 1, "__");
  return data_folder() + "/worktrees/" + folder;
}

// Git refuses two changes of one repository's refs or worktrees at once: the worktree
// operations on one clone take turns.
std::shared_ptr<std::mutex> clone_lock(const std::string& clone) {
  static auto* locks = new KeyedLocks<std::string>();  // outlives detached threads
  return locks->lock_for(clone);
}

std::string pr_ref(int64_t pr_number) { return "refs/ovelo/pr/" + std::to_string(pr_number); }
std::string reviewed_ref(int64_t pr_number) {
  return "refs/ovelo/reviewed/" + std::to_string(pr_number);
}

bool has_commit(const std::string& clone, const std::string& commit) {
  auto output = run_tool("git", {"-C", clone, "cat-file", "-e", commit + "^{commit}"});
  return output && output->status.success();
}

// Runs git; its error is git's own last words, or how it could not run.
Status git(const std::vector<std::string>& args) {
  auto output = run_tool("git", args);
  if (!output) return make_error(output.error());
  if (output->status.success()) return {};
  std::string reason = trim(utf8_lossy(output->stderr_text));
  if (reason.empty()) reason = "git " + args.at(2) + " failed (" + output->status.describe() + ")";
  return make_error(reason);
}

// True when `path` is a worktree that git knows as one of the clone's.
bool is_worktree_of(const std::string& clone, const std::string& path) {
  auto output = run_tool("git", {"-C", clone, "worktree", "list", "--porcelain"});
  if (!output || !output->status.success()) return false;
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(path, error);
  for (size_t start = 0; start < output->stdout_text.size();) {
    size_t end = output->stdout_text.find('\n', start);
    if (end == std::string::npos) end = output->stdout_text.size();
    const std::string line = output->stdout_text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("worktree ", 0) != 0) continue;
    if (fs::weakly_canonical(line.substr(9), error) == wanted) return true;
  }
  return false;
}

}  // namespace

std::string pr_base_ref(int64_t pr_number) {
  return "refs/ovelo/base/" + std::to_string(pr_number);
}

std::string pr_worktree_path(const std::string& github_repo, int64_t pr_number) {
  return repo_folder(github_repo) + "/pr-" + std::to_string(pr_number);
}

Result<std::string> prepare_pr_worktree(const std::string& clone, const std::string& github_repo,
                                        int64_t pr_number) {
  auto lock = clone_lock(clone);
  std::lock_guard turn(*lock);
  const std::string ref = pr_ref(pr_number);
  OVELO_CHECK(git({"-C", clone, "fetch", "--quiet", "--no-tags", "origin",
                   "+refs/pull/" + std::to_string(pr_number) + "/head:" + ref}));
  const std::string path = pr_worktree_path(github_repo, pr_number);
  if (is_worktree_of(clone, path)) {
    // Ovelo's own folder: whatever a reviewer left there goes.
    OVELO_CHECK(git({"-C", path, "checkout", "--quiet", "--force", "--detach", ref}));
    OVELO_CHECK(git({"-C", path, "clean", "--quiet", "-ffdx"}));
    return path;
  }
  // A folder git does not know (left by a crash, or of a clone that moved) is made anew.
  std::error_code error;
  fs::remove_all(path, error);
  (void)git({"-C", clone, "worktree", "prune"});
  fs::create_directories(fs::path(path).parent_path(), error);
  OVELO_CHECK(git({"-C", clone, "worktree", "add", "--quiet", "--force", "--detach", path, ref}));
  return path;
}

Result<std::string> fetch_for_diff(const std::string& clone, int64_t pr_number,
                                   const std::string& base_branch, const std::string& commit) {
  auto lock = clone_lock(clone);
  std::lock_guard turn(*lock);
  const std::string base = pr_base_ref(pr_number);
  OVELO_CHECK(git({"-C", clone, "fetch", "--quiet", "--no-tags", "origin",
                   "+refs/heads/" + base_branch + ":" + base}));
  // The clone lacks the reviewed head: fetched as the pull request's head, as a review does;
  // when the pull request has moved on since, by its id (GitHub serves a commit it knows).
  if (!has_commit(clone, commit))
    (void)git({"-C", clone, "fetch", "--quiet", "--no-tags", "origin",
               "+refs/pull/" + std::to_string(pr_number) + "/head:" + pr_ref(pr_number)});
  if (!has_commit(clone, commit))
    (void)git({"-C", clone, "fetch", "--quiet", "--no-tags", "origin", commit});
  if (!has_commit(clone, commit))
    return make_error("The reviewed commit " + commit + " is not in the clone any more");
  return base;
}

std::optional<std::string> last_reviewed_commit(const std::string& clone, int64_t pr_number) {
  auto output = run_tool("git", {"-C", clone, "rev-parse", "--verify", "--quiet",
                                 reviewed_ref(pr_number) + "^{commit}"});
  if (!output || !output->status.success()) return std::nullopt;
  std::string commit = trim(utf8_lossy(output->stdout_text));
  if (commit.empty()) return std::nullopt;
  return commit;
}

Status mark_reviewed_commit(const std::string& clone, int64_t pr_number,
                            const std::string& commit) {
  auto lock = clone_lock(clone);
  std::lock_guard turn(*lock);
  return git({"-C", clone, "update-ref", reviewed_ref(pr_number), commit});
}

Result<std::string> worktree_commit(const std::string& worktree) {
  auto output = run_tool("git", {"-C", worktree, "rev-parse", "--verify", "HEAD^{commit}"});
  if (!output) return make_error(output.error());
  if (!output->status.success()) return make_error(trim(utf8_lossy(output->stderr_text)));
  return trim(utf8_lossy(output->stdout_text));
}

Result<bool> is_ancestor(const std::string& clone, const std::string& older,
                         const std::string& newer) {
  auto output = run_tool("git", {"-C", clone, "merge-base", "--is-ancestor", older, newer});
  if (!output) return make_error(output.error());
  // 0: an ancestor; 1: not one; anything else: git could not tell.
  if (output->status.exited && output->status.code == 0) return true;
  if (output->status.exited && output->status.code == 1) return false;
  std::string reason = trim(utf8_lossy(output->stderr_text));
  if (reason.empty()) reason = "git merge-base failed (" + output->status.describe() + ")";
  return make_error(reason);
}

void remove_pr_worktree(const std::string& clone, const std::string& github_repo,
                        int64_t pr_number) {
  auto lock = clone_lock(clone);
  std::lock_guard turn(*lock);
  const std::string path = pr_worktree_path(github_repo, pr_number);
  std::error_code error;
  if (fs::exists(path, error)) {
    (void)git({"-C", clone, "worktree", "remove", "--force", "--force", path});
    fs::remove_all(path, error);
  }
  (void)git({"-C", clone, "worktree", "prune"});
  (void)git({"-C", clone, "update-ref", "-d", pr_ref(pr_number)});
  (void)git({"-C", clone, "update-ref", "-d", pr_base_ref(pr_number)});
  (void)git({"-C", clone, "update-ref", "-d", reviewed_ref(pr_number)});
}

void remove_other_pr_worktrees(const std::string& clone, const std::string& github_repo,
                               const std::set<int64_t>& keep) {
  // The numbers are gathered first: the folder changes as worktrees are removed.
  std::set<int64_t> found;
  std::error_code error;
  for (fs::directory_iterator it(repo_folder(github_repo), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= 3 || name.size() > 21 || name.rfind("pr-", 0) != 0) continue;
    int64_t number = 0;
    bool digits = true;
    for (size_t i = 3; i < name.size() && digits; ++i) {
      digits = name[i] >= '0' && name[i] <= '9';
      number = number * 10 + (name[i] - '0');
    }
    if (digits && !keep.count(number)) found.insert(number);
  }
  for (int64_t number : found) remove_pr_worktree(clone, github_repo, number);
}

}  // namespace ovelo
