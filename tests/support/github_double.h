// A bare repository that plays GitHub for one repository, offline: it holds the default branch
// and refs/pull/<n>/head, and clones made from it map GitHub's address onto it with
// url.<bare>.insteadOf, so `git fetch origin` in them works exactly as against GitHub.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ovelo::testing {

class GithubDouble {
 public:
  // Creates "<folder>/github/<owner>__<name>.git" with one commit on main (README.md).
  GithubDouble(const std::string& folder, const std::string& github_repo);

  const std::string& bare() const { return bare_; }
  std::string url() const { return "https://github.com/" + github_repo_ + ".git"; }

  // A pull request's head: a commit on top of main that writes `file` with `content`,
  // published as refs/pull/<number>/head. Returns its commit id.
  std::string push_pr_head(int64_t number, const std::string& file, const std::string& content);

  // A pull request's head made by `change`, which edits the working folder it is given (at
  // main) as it likes; everything it leaves is committed and published. Returns the commit id.
  std::string push_pr_head(int64_t number,
                           const std::function<void(const std::string& folder)>& change);

  // A new push of the pull request's branch: a commit on top of its current head that writes
  // `file` with `content`. Returns the commit id.
  std::string push_pr_commit(int64_t number, const std::string& file, const std::string& content);

  // A commit on main that writes `file` with `content`; clones see it once they fetch.
  void commit_to_main(const std::string& file, const std::string& content);

  // A clone of the repository at `path` whose origin is GitHub's address, mapped onto the bare
  // repository; on main.
  void clone_to(const std::string& path) const;
  // The same with another address for the repository (a GitHub Enterprise host's).
  void clone_to(const std::string& path, const std::string& address) const;

 private:
  std::string folder_;
  std::string github_repo_;
  std::string bare_;
  std::string work_;  // where commits are made before they are pushed
};

// `git -C <folder> <args>`'s standard output, trimmed; "" on failure.
std::string git_output(const std::string& folder, const std::string& args);

}  // namespace ovelo::testing
