/*
 * Plays GitHub with two local repositories: commits are made in work_ and pushed by path to bare_,
 * from which clones are taken. Each pull request method first checks out its starting point, main
 * or the current head, then writes, commits and pushes to refs/pull/<n>/head. They all share
 * work_, so calls on one object must not overlap.
 */
#include "support/github_double.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "process/process.h"
#include "support/fixtures.h"

namespace ovelo::testing {

namespace {

// Given on the command line so that commits work without any git configuration on the machine. The
// branch name matters as well: later checkouts expect "main" in work_.
const char* const kIdentity =
    " -c user.name=Author -c user.email=author@example.com -c init.defaultBranch=main ";

// A failed command fails the test with its text, but ASSERT_EQ leaves only this function: the
// caller carries on with its next step.
void run(const std::string& command_line) {
  ASSERT_EQ(sh(command_line + " >/dev/null 2>&1"), 0) << command_line;
}

}  // namespace

std::string git_output(const std::string& folder, const std::string& args) {
  SpawnOptions options;
  options.program = "/bin/sh";
  // Only the folder is quoted; `args` goes to the shell as written, so callers quote what needs
  // it.
  options.args = {"-c", "git -C " + shell_word(folder) + " " + args};
  options.stdin_mode = Stdio::Null;
  auto output = run_to_end(options);
  if (!output || !output->status.success()) return "";
  return trim(output->stdout_text);
}

GithubDouble::GithubDouble(const std::string& folder, const std::string& github_repo)
    : folder_(folder), github_repo_(github_repo) {
  // "acme/app" becomes "acme__app", one folder name. The name must contain a slash: without one,
  // replace throws out_of_range.
  std::string flat = github_repo;
  flat.replace(flat.find('/'), 1, "__");
  bare_ = folder + "/github/" + flat + ".git";
  work_ = folder + "/github/" + flat + ".work";
  std::filesystem::create_directories(folder + "/github");
  run(std::string("git") + kIdentity + "init -q --bare " + shell_word(bare_));
  run(std::string("git") + kIdentity + "init -q " + shell_word(work_));
  write_file(work_ + "/README.md", "# " + github_repo + "\n");
  run("cd " + shell_word(work_) + " && git add README.md && git" + kIdentity +
      "commit -q -m 'First commit' && git push -q " + shell_word(bare_) + " HEAD:refs/heads/main");
  // Clones check out the branch that HEAD names here.
  run("git -C " + shell_word(bare_) + " symbolic-ref HEAD refs/heads/main");
}

std::string GithubDouble::push_pr_head(int64_t number, const std::string& file,
                                       const std::string& content) {
  const std::string n = std::to_string(number);
  // Detached, so that the commit does not move main in work_. Each head starts afresh from main
  // and need not descend from the previous one, which is why the push below is forced.
  run("git -C " + shell_word(work_) + " checkout -q --detach main");
  std::filesystem::create_directories(std::filesystem::path(work_ + "/" + file).parent_path());
  write_file(work_ + "/" + file, content);
  run("cd " + shell_word(work_) + " && git add -A && git" + kIdentity + "commit -q -m 'Change for #" +
      n + "' && git push -q -f " + shell_word(bare_) + " HEAD:refs/pull/" + n + "/head");
  return git_output(work_, "rev-parse HEAD");
}

std::string GithubDouble::push_pr_head(
    int64_t number, const std::function<void(const std::string& folder)>& change) {
  const std::string n = std::to_string(number);
  run("git -C " + shell_word(work_) + " checkout -q --detach main");
  change(work_);
  // `add -A` stages deletions too, so `change` may remove files.
  run("cd " + shell_word(work_) + " && git add -A && git" + kIdentity + "commit -q -m 'Change for #" +
      n + "' && git push -q -f " + shell_word(bare_) + " HEAD:refs/pull/" + n + "/head");
  return git_output(work_, "rev-parse HEAD");
}

std::string GithubDouble::push_pr_commit(int64_t number, const std::string& file,
                                         const std::string& content) {
  const std::string n = std::to_string(number);
  // Starts from the published head, whatever work_ has checked out, so the push is a fast-forward
  // and needs no -f.
  run("git -C " + shell_word(work_) + " fetch -q " + shell_word(bare_) + " refs/pull/" + n +
      "/head && git -C " + shell_word(work_) + " checkout -q --detach FETCH_HEAD");
  std::filesystem::create_directories(std::filesystem::path(work_ + "/" + file).parent_path());
  write_file(work_ + "/" + file, content);
  run("cd " + shell_word(work_) + " && git add -A && git" + kIdentity + "commit -q -m 'More for #" +
      n + "' && git push -q " + shell_word(bare_) + " HEAD:refs/pull/" + n + "/head");
  return git_output(work_, "rev-parse HEAD");
}

void GithubDouble::commit_to_main(const std::string& file, const std::string& content) {
  // On the branch itself this time: main moves forward in work_, and later pull request heads
  // start from the new commit.
  run("git -C " + shell_word(work_) + " checkout -q main");
  write_file(work_ + "/" + file, content);
  run("cd " + shell_word(work_) + " && git add -A && git" + kIdentity + "commit -q -m 'Add " +
      file + "' && git push -q " + shell_word(bare_) + " HEAD:refs/heads/main");
}

void GithubDouble::clone_to(const std::string& path) const { clone_to(path, url()); }

void GithubDouble::clone_to(const std::string& path, const std::string& address) const {
  // Cloned by path, since the address mapping is kept in the clone's own configuration and can be
  // written only once it exists.
  run("git clone -q " + shell_word(bare_) + " " + shell_word(path));
  run("git -C " + shell_word(path) + " remote set-url origin " + shell_word(address));
  run("git -C " + shell_word(path) + " config url." + shell_word(bare_) + ".insteadOf " +
      shell_word(address));
}

}  // namespace ovelo::testing
