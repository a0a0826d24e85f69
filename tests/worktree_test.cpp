// The isolated checkout of a pull request, with real git against a bare repository that plays
// GitHub: the reviewer gets the pull request's head, and the user's clone never changes.
#include "repos/worktree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"
#include "support/github_double.h"

namespace ovelo {
namespace {

using namespace ovelo::testing;

// What the user sees of a clone: branch, commit, status, stash.
std::string clone_state(const std::string& clone) {
  return git_output(clone, "rev-parse --abbrev-ref HEAD") + "|" +
         git_output(clone, "rev-parse HEAD") + "|" + git_output(clone, "status --porcelain") +
         "|" + git_output(clone, "stash list");
}

class WorktreeTest : public ::testing::Test {
 protected:
  WorktreeTest() : home_("HOME", dir_.path()), github_(dir_.path(), "acme/tools") {
    clone_ = dir_.file("clone");
    github_.clone_to(clone_);
    // The user is in the middle of something: a stash, a changed file, a new one.
    write_file(clone_ + "/README.md", "stashed work\n");
    EXPECT_EQ(sh("cd " + shell_word(clone_) + " && git stash -q"), 0);
    write_file(clone_ + "/README.md", "work in progress\n");
    write_file(clone_ + "/notes.txt", "mine\n");
  }

  TempDir dir_;
  ScopedEnv home_;
  GithubDouble github_;
  std::string clone_;
};

TEST_F(WorktreeTest, ChecksOutEachHeadApartAndLeavesTheCloneAsItWas) {
  const std::string before = clone_state(clone_);
  const std::string first = github_.push_pr_head(7, "src/feature.c", "int feature;\n");

  auto path = prepare_pr_worktree(clone_, "acme/tools", 7);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, dir_.file(".ovelo/worktrees/acme__tools/pr-7"));
  EXPECT_EQ(git_output(*path, "rev-parse HEAD"), first);
  EXPECT_EQ(read_file(*path + "/src/feature.c"), "int feature;\n");
  EXPECT_EQ(clone_state(clone_), before);

  // The author pushes again; what a reviewer left behind goes with the old head.
  write_file(*path + "/scratch.txt", "left by a reviewer\n");
  write_file(*path + "/README.md", "changed by a reviewer\n");
  const std::string second = github_.push_pr_head(7, "src/feature.c", "int feature = 2;\n");
  auto again = prepare_pr_worktree(clone_, "acme/tools", 7);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(git_output(*path, "rev-parse HEAD"), second);
  EXPECT_EQ(git_output(*path, "status --porcelain --ignored"), "");
  EXPECT_EQ(clone_state(clone_), before);

  // A second pull request has a folder of its own.
  github_.push_pr_head(8, "other.txt", "x\n");
  auto other = prepare_pr_worktree(clone_, "acme/tools", 8);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(*other, dir_.file(".ovelo/worktrees/acme__tools/pr-8"));

  // Only the pull requests still kept keep their checkouts; the refs go with them.
  remove_other_pr_worktrees(clone_, "acme/tools", {8});
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_TRUE(std::filesystem::exists(*other));
  EXPECT_EQ(git_output(clone_, "show-ref refs/ovelo/pr/7"), "");
  remove_pr_worktree(clone_, "acme/tools", 8);
  EXPECT_FALSE(std::filesystem::exists(*other));
  EXPECT_EQ(git_output(clone_, "for-each-ref refs/ovelo/"), "");
  EXPECT_EQ(git_output(clone_, "worktree list --porcelain").find("pr-"), std::string::npos);
  EXPECT_EQ(clone_state(clone_), before);
}

TEST_F(WorktreeTest, AFolderLeftBehindIsMadeAnewAndAMissingHeadIsGitsError) {
  github_.push_pr_head(9, "a.txt", "a\n");
  const std::string stale = dir_.file(".ovelo/worktrees/acme__tools/pr-9");
  write_file(stale + "/junk", "from a crash\n");
  auto path = prepare_pr_worktree(clone_, "acme/tools", 9);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_FALSE(std::filesystem::exists(stale + "/junk"));
  EXPECT_EQ(read_file(*path + "/a.txt"), "a\n");

  auto missing = prepare_pr_worktree(clone_, "acme/tools", 404);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("couldn't find remote ref refs/pull/404/head"), std::string::npos)
      << missing.error();
  auto not_a_clone = prepare_pr_worktree(dir_.file("nowhere"), "acme/tools", 9);
  EXPECT_FALSE(not_a_clone.ok());
}

}  // namespace
}  // namespace ovelo
