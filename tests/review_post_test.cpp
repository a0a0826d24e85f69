// Posting findings to GitHub: the lines a comment may go on, and the one `gh api` call that
// posts a review, with its JSON on standard input, never twice by accident.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "commands/dispatcher.h"
#include "github/review_post.h"
#include "support/fake_claude.h"
#include "repos/worktree.h"
#include "support/declared_shapes.h"
#include "support/fake_gh.h"
#include "support/github_double.h"
#include "support/fixtures.h"

namespace ovelo::testing {
namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Feeds the parser two pages of a pull request's file list and checks which lines of each file's
// new side may take a comment, then checks that malformed input is refused.
TEST(CommentableLines, AreTheNewSidesLinesOfEachPatch) {
  // In the first hunk the new side starts at 1: ctx is 1, added 2, ctx2 3 and added2 4, while the
  // removed line takes no number, giving {1, 4}. The second header announces two new lines from
  // 41, but its body holds only one, so the expected range is {41, 41}: the body decides, not the
  // count in the header. The "No newline" marker is no line either.
  const std::string patch =
      "@@ -1,3 +1,4 @@\n ctx\n+added\n-removed\n ctx2\n+added2\n"
      "@@ -40,2 +41,2 @@ int main()\n-old\n+new\n\\ No newline at end of file\n";
  auto lines = parse_commentable_lines(
      Json::array({{{"filename", "src/a c.c"}, {"patch", patch}}}).dump() +
      // A second page, as `gh api --paginate` prints it: another array right after.
      Json::array({{{"filename", "img/ü.png"}}, {{"filename", "b.c"}, {"patch", "@@ -0,0 +1 @@\n+x"}}})
          .dump());
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(lines->files.at("src/a c.c"), (Ranges{{1, 4}, {41, 41}}));
  // A file without a patch, such as an image, still gets an entry, with no ranges.
  EXPECT_EQ(lines->files.at("img/ü.png"), Ranges{});
  // A hunk header may leave out the count, which then means one line: `+1` gives {1, 1}.
  EXPECT_EQ(lines->files.at("b.c"), (Ranges{{1, 1}}));
  // Both ends of a range belong to it, and a path that was not in the list simply has no lines.
  EXPECT_TRUE(lines->contains("src/a c.c", 4));
  EXPECT_FALSE(lines->contains("src/a c.c", 5));
  EXPECT_FALSE(lines->contains("src/other.c", 1));

  // An object instead of a list, an entry without a filename, and JSON cut off in the middle.
  for (const char* bad : {"{}", "[{\"patch\":\"x\"}]", "[1,"}) {
    auto refused = parse_commentable_lines(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    // `rfind(prefix, 0) == 0` tests for a prefix, so the wording after it is left open.
    EXPECT_EQ(refused.error().rfind("Failed to read the pull request's files: ", 0), 0u)
        << refused.error();
  }
}

// acme/tools#42 reviewed at a head that adds "src/a c.c"; the clone has that commit, as the
// review's checkout fetched it.
class ReviewPostTest : public ReviewWorld {
 protected:
  // The order matters: the clone exists before the head is pushed, preparing the worktree brings
  // that commit into the clone, and the head is stored on the pull request before the review is
  // created, because a review keeps the head it was created at.
  ReviewPostTest() {
    github_.clone_to(repo_.local_path);
    reviewed_ = github_.push_pr_head(42, "src/a c.c", "ctx\nadded\nctx2\n");
    EXPECT_TRUE(prepare_pr_worktree(repo_.local_path, "acme/tools", 42).ok());
    EXPECT_TRUE(db_->set_pr_head_sha(pr_id_, reviewed_).ok());
    review_id_ = db_->create_review(pr_id_, std::nullopt).value();
    write_file(api("repos/acme/tools/pulls/42/reviews") + ".json",
               R"({"id":7,"html_url":"https://github.com/acme/tools/pull/42#pullrequestreview-7"})");
  }
  // Turns an endpoint into the path of the fake `gh`'s answer file:
  // `repos/acme/tools/pulls/42/reviews` becomes `repos__acme__tools__pulls__42__reviews`. Callers
  // add the suffix: `.json` for an answer, `.fail` and `.fail.json` for a refusal.
  std::string api(const std::string& endpoint) {
    std::string name = endpoint;
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at))
      name.replace(at, 1, "__");
    return gh_dir() + "/api/" + name;
  }
  CommandOutcome post(const Json& comments, bool again = false, const std::string& body = "Notes") {
    return dispatcher_.call("post_review_comments", {{"reviewId", review_id_},
                                                     {"body", body},
                                                     {"comments", comments},
                                                     {"again", again}});
  }
  // Counts the calls that tried to post a review, refused ones included. The endpoint is the
  // fourth argument, after `api --method POST`; shorter calls are skipped before it is read.
  size_t posts() {
    size_t count = 0;
    for (const auto& call : read_fake_gh_calls(gh_dir()))
      if (call.size() > 3 && call[3].ends_with("/reviews")) ++count;
    return count;
  }
  // `line` is Json rather than a number so that a test can pass null for a comment on no line, or
  // a value that must be refused.
  static Json comment(const std::string& key, const std::string& path, Json line,
                      const std::string& body) {
    return {{"findingKey", key}, {"path", path}, {"line", line}, {"body", body}};
  }

  GithubDouble github_{dir_.file("remote"), "acme/tools"};
  std::string reviewed_;
  int64_t review_id_ = 0;
  Dispatcher dispatcher_{CommandContext{app_, db_}};
};

TEST_F(ReviewPostTest, OneReviewGoesOutOnStandardInputAndItsFindingsAreMarkedPosted) {
  // The author pushed since the review, a head that adds only src/b.c: the dialog warns, and
  // the lines and the post are those of the reviewed commit.
  const std::string newer = github_.push_pr_head(42, "src/b.c", "b\n");
  ASSERT_TRUE(db_->set_pr_head_sha(pr_id_, newer).ok());
  auto context = dispatcher_.call("get_post_context", {{"reviewId", review_id_}});
  ASSERT_TRUE(context.ok()) << context.error();
  // The reviewed commit adds "src/a c.c" with three lines, hence the range 1 to 3. src/b.c is
  // absent because only the newer head has it.
  EXPECT_EQ(*context, Json({{"commit_id", reviewed_},
                            {"head_moved", true},
                            {"commentable", {{"src/a c.c", {{1, 3}}}}},
                            {"posted", Json::array()}}));

  const Json comments = Json::array({
      comment("Leak::src/a c.c::2", "src/a c.c", 2, "**HIGH** Leak\n\nFree it."),
      comment("Far::src/a c.c::40", "src/a c.c", 40, "Outside the diff"),
      comment("Later::src/b.c::1", "src/b.c", 1, "Only the newer head"),
      comment("Whole::README::", "README", nullptr, "About the whole file"),
      comment("General::::", "", nullptr, "About the change as a whole"),
  });
  auto posted = post(comments);
  ASSERT_TRUE(posted.ok()) << posted.error();
  EXPECT_EQ((*posted)["html_url"], "https://github.com/acme/tools/pull/42#pullrequestreview-7");
  EXPECT_EQ((*posted)["inline"], 1);
  EXPECT_EQ((*posted)["in_body"], 4);
  EXPECT_EQ(answer_mismatch("post_review_comments", *posted), std::nullopt);

  auto calls = read_fake_gh_calls(gh_dir());
  ASSERT_EQ(posts(), 1u);
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"api", "--method", "POST",
                                                    "repos/acme/tools/pulls/42/reviews",
                                                    "--input", "-"}));
  auto inputs = read_fake_gh_inputs(gh_dir());
  ASSERT_EQ(inputs.size(), 1u);
  // The body starts with the user's text, then takes the four other comments in their given order,
  // parted by blank lines. Each is headed by `path:line`, by the path alone when the line is null,
  // or by nothing when the path is empty.
  EXPECT_EQ(Json::parse(inputs[0]), Json({
    {"commit_id", reviewed_}, {"event", "COMMENT"},
    {"body", "Notes\n\n**`src/a c.c:40`**\n\nOutside the diff\n\n**`src/b.c:1`**\n\nOnly the "
             "newer head\n\n**`README`**\n\nAbout the whole file\n\nAbout the change as a whole"},
    {"comments", {{{"path", "src/a c.c"}, {"line", 2}, {"side", "RIGHT"},
                   {"body", "**HIGH** Leak\n\nFree it."}}}}}));

  auto listed = dispatcher_.call("list_posted_findings", {{"prId", pr_id_}});
  ASSERT_TRUE(listed.ok());
  // Findings that went into the body count as posted just like the inline one.
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_EQ((*listed)[0]["html_url"], "https://github.com/acme/tools/pull/42#pullrequestreview-7");

  // Not twice by accident: refused before anything is sent, unless the user confirms.
  auto twice = post(Json::array({comments[0]}));
  ASSERT_FALSE(twice.ok());
  // The message names the finding by the first part of its key, before the first `::`.
  EXPECT_EQ(twice.error(), "Already posted to GitHub: Leak. Confirm to post them again.");
  EXPECT_EQ(posts(), 1u);
  ASSERT_TRUE(post(Json::array({comments[0]}), true).ok());
  EXPECT_EQ(posts(), 2u);

  // What the dialog reads now lists the posted findings, in the shape the interface expects.
  auto again = dispatcher_.call("get_post_context", {{"reviewId", review_id_}});
  ASSERT_TRUE(again.ok()) << again.error();
  // Still five after the confirmed second post: posting a finding again does not list it twice.
  EXPECT_EQ(again->at("posted").size(), 5u);
  EXPECT_EQ(answer_mismatch("get_post_context", *again), std::nullopt);
}

TEST_F(ReviewPostTest, WhenTheCloneCannotTellGithubsDiffServesOnlyAnUnmovedHead) {
  // No commit in the clone has this id, so the diff cannot be worked out locally and has to come
  // from GitHub's file list.
  const std::string unknown(40, 'd');
  ASSERT_TRUE(db_->set_pr_head_sha(pr_id_, unknown).ok());
  // Created after the head was changed, so that this review, unlike the fixture's, belongs to the
  // unknown commit.
  const int64_t review = db_->create_review(pr_id_, std::nullopt).value();
  write_file(api("repos/acme/tools/pulls/42/files") + ".json",
             R"([{"filename":"x.c","patch":"@@ -1 +1,2 @@\n a\n+b"}])");
  auto context = dispatcher_.call("get_post_context", {{"reviewId", review}});
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ((*context)["commentable"], Json::parse(R"({"x.c":[[1,2]]})"));

  // Once the pull request has moved on, GitHub's diff is another commit's: no lines then.
  ASSERT_TRUE(db_->set_pr_head_sha(pr_id_, reviewed_).ok());
  auto moved = dispatcher_.call("get_post_context", {{"reviewId", review}});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "The reviewed commit " + unknown + " is not in the clone any more");
}

TEST_F(ReviewPostTest, GitHubsRefusalIsShownAndNothingIsMarkedPosted) {
  write_file(api("repos/acme/tools/pulls/42/reviews") + ".fail",
             "gh: Validation Failed (HTTP 422)\n");
  write_file(api("repos/acme/tools/pulls/42/reviews") + ".fail.json",
             R"({"message":"Validation Failed","errors":["Line could not be resolved"]})");
  auto refused = post(Json::array({comment("Leak::src/a c.c::2", "src/a c.c", 2, "Leak")}));
  ASSERT_FALSE(refused.ok());
  // The text joins GitHub's message and its list of errors with "; ", taken from the JSON answer
  // and not from the line `gh` prints.
  EXPECT_EQ(refused.error(), "GitHub refused the review: Validation Failed; Line could not be resolved");
  EXPECT_TRUE(dispatcher_.call("list_posted_findings", {{"prId", pr_id_}})->empty());
}

TEST_F(ReviewPostTest, BadRequestsAreRefusedBeforeGitHubIsAsked) {
  // Each row breaks one rule. The first four have a usable body, so the refusal can only come from
  // the comments; the last has no comments and a body of blanks, which counts as empty.
  struct Case {
    const char* name;
    Json comments;
    std::string body;
    std::string error;
  } cases[] = {
      {"not a list", Json::object(), "x", "Bad comment: expected a list of comments"},
      {"an empty comment", Json::array({comment("k", "a.c", 1, "  ")}), "x",
       "Bad comment: the text of a comment may not be empty"},
      {"line zero", Json::array({comment("k", "a.c", 0, "x")}), "x",
       "Bad comment: `line` must be a positive whole number or null"},
      {"no path", Json::array({{{"findingKey", "k"}, {"line", 1}, {"body", "x"}}}), "x",
       "Bad comment: `path` must be a text"},
      {"nothing at all", Json::array(), " ", "Nothing to post"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = post(c.comments, false, c.body);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.error);
  }
  // A review from before the reviewed commit was kept cannot say where its lines are.
  const int64_t old = db_->create_review(pr_id_, std::nullopt).value();
  // The pull request does have a head here, so the refusal below shows that it is not taken in
  // place of the commit missing from the review.
  ASSERT_TRUE(db_->set_pr_head_sha(pr_id_, "x").ok());
  // Clears the column with SQL through a second connection to the database file, since a newly
  // created review has its commit filled in.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.file("data.db").c_str(), &raw), SQLITE_OK);
  const std::string forget = "UPDATE reviews SET head_sha = NULL WHERE id = " + std::to_string(old);
  EXPECT_EQ(sqlite3_exec(raw, forget.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto headless = dispatcher_.call("get_post_context", {{"reviewId", old}});
  ASSERT_FALSE(headless.ok());
  EXPECT_EQ(headless.error(),
            "This review does not know which commit it reviewed; re-review to post its findings");
  // Covers the whole test: none of the refused requests got as far as a post.
  EXPECT_EQ(posts(), 0u);
}

}  // namespace
}  // namespace ovelo::testing
