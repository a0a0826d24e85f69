// The changes a review read, from its worktree with real git against a bare repository that
// plays GitHub: the files and hunks against the merge base, the bound on a file's hunks, the
// unchanged lines between hunks, and what is refused (a checkout that is gone, a path that
// leaves the pull request's files).
#include "repos/review_diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/workers.h"
#include "commands/dispatcher.h"
#include "repos/worktree.h"
#include "support/declared_shapes.h"
#include "support/fake_claude.h"
#include "support/fixtures.h"
#include "support/github_double.h"

namespace ovelo::testing {
namespace {

// Both ends are included and each line ends in a newline, so numbered(1, 40) is 40 lines and the
// line counts expected below follow directly from the arguments.
std::string numbered(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// googletest builds this fixture anew for each test, so a test may scribble in the worktree or
// remove it without touching the others. Tests reach the same pull request by two routes: source_
// for direct calls, and review_id_ through the dispatcher.
class ReviewDiffTest : public ReviewWorld {
 protected:
  // The three files go to main before the clone and the fork, so that the pull request has
  // something to modify, rename and delete.
  ReviewDiffTest() : github_(dir_.path(), "acme/tools") {
    github_.commit_to_main("src/app.c", numbered(1, 40));
    github_.commit_to_main("docs/old.md", "# Guide\nstep one\nstep two\nstep three\n");
    github_.commit_to_main("doomed.txt", "bye\n");
    clone_ = dir_.file("clone");
    github_.clone_to(clone_);
    head_ = github_.push_pr_head(42, [](const std::string& work) {
      std::string app = numbered(1, 40);
      app.replace(app.find("line 5\n"), 7, "line five\n");
      app.replace(app.find("line 30\n"), 8, "line 30\nline 30b\n");
      write_file(work + "/src/app.c", app);
      std::filesystem::rename(work + "/docs/old.md", work + "/docs/guide.md");
      // The four old lines stay and one is added. Enough content is shared for git to pair the two
      // names as a rename instead of a deletion and an addition.
      write_file(work + "/docs/guide.md", "# Guide\nstep one\nstep two\nstep three\nstep four\n");
      std::filesystem::remove(work + "/doomed.txt");
      write_file(work + "/new dir/fresh ü.txt", "hello\nworld\n");
      // The length is given because the bytes hold NULs: without it the string would end at the
      // first one. A NUL in the content is also what makes git treat the file as binary.
      write_file(work + "/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
      write_file(work + "/big.txt", numbered(1, 3000));
      std::filesystem::create_symlink("/etc/passwd", work + "/escape");
    });
    // Main moves on after the pull request forked: none of it is the pull request's.
    github_.commit_to_main("later.txt", "not in the pull request\n");
    // The fetch brings the clone's origin/HEAD past the fork point. Without it the tip of main and
    // the merge base would be the same commit, and a diff against the wrong one would go
    // unnoticed.
    EXPECT_EQ(sh("git -C " + shell_word(clone_) + " fetch -q origin"), 0);
    auto worktree = prepare_pr_worktree(clone_, "acme/tools", 42);
    EXPECT_TRUE(worktree.ok()) << worktree.error();
    // An EXPECT does not stop the constructor, so a failed worktree must not be dereferenced here;
    // the path is left empty instead.
    source_ = DiffSource{worktree.ok() ? *worktree : "", 42, head_};
    EXPECT_TRUE(db_->set_pr_head_sha(pr_id_, head_).ok());
    review_id_ = *db_->create_review(pr_id_, std::nullopt);
  }

  // The arguments are taken by value, so adding the review's id leaves the caller's object as it
  // was.
  CommandOutcome call(const std::string& name, Json args) {
    args["reviewId"] = review_id_;
    return dispatcher_.call(name, args);
  }

  GithubDouble github_;
  std::string clone_;
  std::string head_;
  DiffSource source_;
  int64_t review_id_ = 0;
  Dispatcher dispatcher_{CommandContext{app_, db_}};
};

TEST_F(ReviewDiffTest, ListsEachChangedFileAgainstTheMergeBase) {
  auto diff = review_diff(source_);
  ASSERT_TRUE(diff.ok()) << diff.error();
  EXPECT_EQ(diff->commit, head_);
  EXPECT_EQ(diff->base_ref, "refs/remotes/origin/HEAD");
  // The pull request is a single commit on top of main, so its parent is the fork point.
  EXPECT_EQ(diff->merge_base, git_output(clone_, "rev-parse " + head_ + "~1"));

  struct Expected {
    std::string old_path, status;
    bool binary;
    int64_t additions, deletions, new_lines;
  };
  // Keyed by the new path; a deleted file keeps its old one. For src/app.c, two lines are added
  // and one removed, so 40 + 2 - 1 = 41.
  const std::map<std::string, Expected> expected = {
      {"big.txt", {"big.txt", "added", false, 3000, 0, 3000}},
      {"docs/guide.md", {"docs/old.md", "renamed", false, 1, 0, 5}},
      {"doomed.txt", {"doomed.txt", "deleted", false, 0, 1, 0}},
      {"escape", {"escape", "added", false, 1, 0, 1}},
      {"logo.png", {"logo.png", "added", true, 0, 0, 0}},
      {"new dir/fresh ü.txt", {"new dir/fresh ü.txt", "added", false, 2, 0, 2}},
      {"src/app.c", {"src/app.c", "modified", false, 2, 1, 41}},
  };
  // The map holds pointers into diff->files, so diff must stay alive and unchanged while it is
  // used. Looking up by path also keeps the test independent of the order of the files.
  std::map<std::string, const DiffFile*> files;
  for (const DiffFile& file : diff->files) files[file.path] = &file;
  // Equal sizes, together with the lookup of each expected path below, rule out extra files such
  // as later.txt.
  ASSERT_EQ(files.size(), expected.size()) << to_json(ReviewDiff(*diff)).dump();
  for (const auto& [path, want] : expected) {
    // This must stop the test: files[path] on a missing key would insert a null pointer, which the
    // next line dereferences.
    ASSERT_TRUE(files.count(path)) << path;
    const DiffFile& file = *files[path];
    EXPECT_EQ(file.old_path, want.old_path) << path;
    EXPECT_EQ(file.status, want.status) << path;
    EXPECT_EQ(file.binary, want.binary) << path;
    EXPECT_EQ(file.additions, want.additions) << path;
    EXPECT_EQ(file.deletions, want.deletions) << path;
    EXPECT_EQ(file.new_line_count, want.new_lines) << path;
    // Hunks that are absent and hunks that are empty differ: a binary file has an empty list,
    // while a file over the bound has none at all.
    ASSERT_TRUE(file.hunks.has_value()) << path;
    EXPECT_EQ(file.hunks->empty(), want.binary) << path;
  }

  // The modified file: two hunks, each with git's three lines of context around its change.
  const auto& hunks = *files["src/app.c"]->hunks;
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(hunks[0].old_start, 2);
  EXPECT_EQ(hunks[0].old_lines, 7);
  EXPECT_EQ(hunks[0].new_start, 2);
  EXPECT_EQ(hunks[0].new_lines, 7);
  EXPECT_EQ(hunks[0].lines, (std::vector<std::string>{" line 2", " line 3", " line 4", "-line 5",
                                                      "+line five", " line 6", " line 7",
                                                      " line 8"}));
  EXPECT_EQ(hunks[1].new_start, 28);
  EXPECT_EQ(hunks[1].new_lines, 7);
  // The section is the text git puts after the hunk's second @@, here the line just before the
  // hunk.
  EXPECT_EQ(hunks[1].section, "line 27");
  EXPECT_EQ(hunks[1].lines[3], "+line 30b");
  const auto& deleted = *files["doomed.txt"]->hunks;
  ASSERT_EQ(deleted.size(), 1u);
  // With no new side left, git writes the new range as starting at 0.
  EXPECT_EQ(deleted[0].new_start, 0);
  EXPECT_EQ(deleted[0].lines, std::vector<std::string>{"-bye"});
}

TEST_F(ReviewDiffTest, AFileOverTheBoundComesAloneOnRequest) {
  // The 3000 added lines of big.txt come to about 32,000 bytes, well over this bound, while the
  // other files stay under it and keep their hunks.
  auto bounded = review_diff(source_, 10'000);
  ASSERT_TRUE(bounded.ok()) << bounded.error();
  for (const DiffFile& file : bounded->files) {
    EXPECT_EQ(file.hunks.has_value(), file.path != "big.txt") << file.path;
    if (file.path == "big.txt") {
      EXPECT_GT(file.patch_bytes, 10'000u);
      // Its length is read from the commit, its hunks not being there to tell it.
      EXPECT_EQ(file.new_line_count, 3000);
    }
  }
  auto whole = review_diff_file(source_, "big.txt");
  ASSERT_TRUE(whole.ok()) << whole.error();
  // An added file has no old lines to separate its changes, so all of it is one hunk.
  ASSERT_EQ(whole->hunks->size(), 1u);
  EXPECT_EQ(whole->hunks->front().lines.size(), 3000u);
  EXPECT_EQ(whole->hunks->front().lines.back(), "+line 3000");

  // The same through the commands: the whole diff as JSON, one file with all its hunks.
  auto listed = call("get_review_diff", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->at("files").size(), 7u);
  EXPECT_EQ(answer_mismatch("get_review_diff", *listed), std::nullopt);
  // A renamed file is asked for by its new path; the answer carries the old one.
  auto one = call("get_review_diff_file", {{"path", "docs/guide.md"}});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one->at("old_path"), "docs/old.md");
  EXPECT_EQ(one->at("hunks")[0]["lines"].back(), "+step four");
  EXPECT_EQ(answer_mismatch("get_review_diff_file", *one), std::nullopt);
}

TEST_F(ReviewDiffTest, UnchangedLinesBetweenHunksComeFromTheReviewedCommit) {
  // What a reviewer left in the checkout is not what was reviewed.
  write_file(source_.worktree + "/src/app.c", "scribbled over\n");
  auto lines = call("get_review_file_lines", {{"path", "src/app.c"}, {"first", 9}, {"last", 11}});
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(lines->at("lines"), Json({"line 9", "line 10", "line 11"}));
  EXPECT_EQ(answer_mismatch("get_review_file_lines", *lines), std::nullopt);
  auto tail = review_file_lines(source_, "src/app.c", 40, 45);
  ASSERT_TRUE(tail.ok()) << tail.error();
  // 41 lines, one added after line 30: cut at the end.
  EXPECT_EQ(*tail, (std::vector<std::string>{"line 39", "line 40"}));
  // A symbolic link's lines are its target's name, never the file it points at.
  auto link = review_file_lines(source_, "escape", 1, 5);
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_EQ(*link, std::vector<std::string>{"/etc/passwd"});
}

TEST_F(ReviewDiffTest, PathsOutsideThePullRequestsFilesAreRefused) {
  struct Case {
    const char* command;
    const char* path;
    ErrorKind kind;
  };
  // InvalidArgument is for a path refused by its form, even ./src/app.c, which would lead to a
  // changed file; NotFound is for a well-formed path that has nothing to show. The lines of
  // doomed.txt are not found because the reviewed commit no longer has it, and a binary file has
  // no lines to give.
  const Case cases[] = {
      {"get_review_diff_file", "../../../../etc/passwd", ErrorKind::InvalidArgument},
      {"get_review_diff_file", "/etc/passwd", ErrorKind::InvalidArgument},
      {"get_review_diff_file", "src/../../clone/README.md", ErrorKind::InvalidArgument},
      {"get_review_diff_file", "./src/app.c", ErrorKind::InvalidArgument},
      {"get_review_diff_file", "", ErrorKind::InvalidArgument},
      {"get_review_diff_file", "README.md", ErrorKind::NotFound},  // in the repository, unchanged
      {"get_review_diff_file", "docs/old.md", ErrorKind::NotFound},  // a rename's old name
      {"get_review_file_lines", "../../../../etc/passwd", ErrorKind::InvalidArgument},
      {"get_review_file_lines", "README.md", ErrorKind::NotFound},
      {"get_review_file_lines", "doomed.txt", ErrorKind::NotFound},
      {"get_review_file_lines", "logo.png", ErrorKind::InvalidArgument},
  };
  for (const Case& c : cases) {
    auto outcome = call(c.command, {{"path", c.path}, {"first", 1}, {"last", 10}});
    // The streamed value() is evaluated only when the assertion fails, which is when the outcome
    // holds a value.
    ASSERT_FALSE(outcome.ok()) << c.command << " " << c.path << ": " << outcome.value();
    EXPECT_EQ(outcome.error_kind(), c.kind) << c.command << " " << c.path << ": "
                                            << outcome.error();
  }
}

TEST_F(ReviewDiffTest, AGoneCheckoutAsksForAReReview) {
  // Only the worktree goes. The clone stays, so the refusals below come from the missing checkout,
  // and the worktree can be prepared again further down.
  remove_pr_worktree(clone_, "acme/tools", 42);
  for (const char* command : {"get_review_diff", "get_review_diff_file", "get_review_file_lines"}) {
    auto outcome = call(command, {{"path", "src/app.c"}, {"first", 1}, {"last", 2}});
    ASSERT_FALSE(outcome.ok()) << command;
    EXPECT_EQ(outcome.error(), "This review's checkout is gone; re-review to see its changes");
    EXPECT_EQ(outcome.error_kind(), ErrorKind::NotFound);
  }
  // A worktree moved on to a commit whose history does not hold the reviewed one.
  auto again = prepare_pr_worktree(clone_, "acme/tools", 42);
  ASSERT_TRUE(again.ok()) << again.error();
  // Forty letters a have the form of a commit id but name no commit here, so this is answered like
  // a missing checkout.
  auto other = review_diff({*again, 42, std::string(40, 'a')});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "This review's checkout is gone; re-review to see its changes");
  // Git could resolve HEAD~1, but a revision expression is not accepted as a commit, and the error
  // kind tells this apart from a checkout that is gone.
  EXPECT_EQ(review_diff({*again, 42, "HEAD~1"}).error_kind(), ErrorKind::InvalidArgument);
}

}  // namespace
}  // namespace ovelo::testing
