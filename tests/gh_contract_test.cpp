// The real `gh` (Debian's) through Ovelo's own code, against a fake GitHub Enterprise served over
// TLS on 127.0.0.1 (tests/support/fake_github.h): gh takes Ovelo's arguments, sends what Ovelo
// expects, and prints what Ovelo parses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/json.h"
#include "platform/workers.h"
#include "commands/dispatcher.h"
#include "db/database.h"
#include "github/github.h"
#include "github/pr_discussion.h"
#include "github/review_post.h"
#include "support/fake_github.h"
#include "support/fixtures.h"
#include "support/github_double.h"
#include "support/recording_app.h"

namespace ovelo::testing {
namespace {

bool have_real_gh() { return sh("test -x /usr/bin/gh") == 0; }

class GhContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_real_gh()) GTEST_SKIP() << "Debian's gh is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(github_.running()) << "the fake GitHub did not start";
  }
  // Only the real programs on the search path.
  ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path()};
  FakeGithub github_{dir_.path()};
  std::vector<std::unique_ptr<ScopedEnv>> gh_env_ = github_.gh_environment();
  const std::string repo_ = github_.repo("acme/tools");
};

using PR = FakeGithub::PullRequest;

TEST_F(GhContractTest, ListsReviewRequestsWithDraftsBotsAndAuthorsWithoutAName) {
  github_.add_pull_request("acme/tools", {7, "Tidy", "octo", "Octo Cat", false, "aaa7", false});
  github_.add_pull_request("acme/tools", {8, "Draft", "nameless", std::nullopt, false, "aaa8", true});
  github_.add_pull_request("acme/tools", {9, "Bump", "dependabot", std::nullopt, true, "aaa9", false});
  github_.add_pull_request("acme/tools", {10, "Gone", std::nullopt, std::nullopt, false, "aaa10", false});
  github_.add_pull_request("acme/tools", {11, "Not asked", "octo", "Octo Cat", false, "b11", false},
                           false);
  auto prs = fetch_review_requested_prs(repo_);
  ASSERT_TRUE(prs.ok()) << prs.error();
  ASSERT_EQ(prs->size(), 4u);
  std::map<int64_t, GhPullRequest> by_number;
  for (const GhPullRequest& pr : *prs) by_number[pr.number] = pr;
  ASSERT_EQ(by_number.size(), 4u);
  EXPECT_EQ(by_number[7].title, "Tidy");
  EXPECT_EQ(by_number[7].url, github_.pr_url("acme/tools", 7));
  EXPECT_EQ(by_number[7].head_ref_oid, "aaa7");
  ASSERT_TRUE(by_number[7].author);
  EXPECT_EQ(by_number[7].author->login, "octo");
  EXPECT_FALSE(by_number[7].author->is_bot);
  EXPECT_FALSE(by_number[7].is_draft);
  EXPECT_TRUE(by_number[8].is_draft);
  EXPECT_EQ(by_number[8].author->login, "nameless");
  ASSERT_TRUE(by_number[9].author);
  EXPECT_TRUE(by_number[9].author->is_bot);
  EXPECT_EQ(by_number[9].author->login, "app/dependabot");
  EXPECT_FALSE(by_number[10].author);  // gh prints it as "app/"

  // One search, for the open pull requests of this repository that ask for the user's review.
  const auto queries = github_.graphql();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_NE(queries[0]["query"].get<std::string>().find("search("), std::string::npos);
  EXPECT_EQ(queries[0]["variables"]["q"],
            "user-review-requested:@me repo:acme/tools state:open type:pr");
  for (const auto& request : github_.requests())
    EXPECT_EQ(request.headers.at("authorization"), "token fake-enterprise-token");
}

TEST_F(GhContractTest, ListsNoneAndAHundredAndTwentyOverPages) {
  auto none = fetch_review_requested_prs(repo_);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());

  for (int n = 1; n <= 120; ++n)
    github_.add_pull_request("acme/tools", {n, "PR " + std::to_string(n), "octo", "O", false,
                                            "h" + std::to_string(n), false});
  auto all = fetch_review_requested_prs(repo_);
  ASSERT_TRUE(all.ok()) << all.error();
  std::set<int64_t> numbers;
  for (const GhPullRequest& pr : *all) numbers.insert(pr.number);
  EXPECT_EQ(numbers.size(), 120u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 120);
  EXPECT_EQ(github_.graphql().size(), 3u);  // the empty listing, then two pages
}

TEST_F(GhContractTest, APullRequestThatLeftTheListIsFoundMergedInOneQuery) {
  github_.add_pull_request("acme/tools", {42, "Fix", "octo", "O", false, "h42", false});
  github_.add_pull_request("acme/tools", {43, "Open", "octo", "O", false, "h43", false});
  github_.add_pull_request("acme/tools", {44, "Shut", "octo", "O", false, "h44", false});
  github_.set_state("acme/tools", 42, "MERGED");
  github_.set_state("acme/tools", 44, "CLOSED");
  github_.set_requested("acme/tools", 43, false);
  auto states = fetch_pr_states(repo_, {42, 43, 44, 99});
  ASSERT_TRUE(states.ok()) << states.error();
  EXPECT_EQ(*states,
            (std::map<int64_t, std::string>{{42, "MERGED"}, {43, "OPEN"}, {44, "CLOSED"}}));
  EXPECT_EQ(github_.graphql().size(), 1u);
  EXPECT_EQ(github_.graphql()[0]["variables"],
            nlohmann::json({{"owner", "acme"}, {"name", "tools"}}));

  EXPECT_TRUE(is_pr_closed(repo_, 42));
  EXPECT_FALSE(is_pr_closed(repo_, 43));
  auto base = fetch_pr_base_branch(repo_, 42);
  ASSERT_TRUE(base.ok()) << base.error();
  EXPECT_EQ(*base, "main");
}

TEST_F(GhContractTest, DefaultBranch) {
  github_.add_pull_request("acme/tools", {1, "x", "octo", "O", false, "h", false});
  github_.set_default_branch("acme/tools", "trunk");
  auto branch = fetch_default_branch(repo_);
  ASSERT_TRUE(branch.ok()) << branch.error();
  EXPECT_EQ(*branch, "trunk");
  auto missing = fetch_default_branch(github_.repo("acme/nothing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("acme/nothing"), std::string::npos) << missing.error();
}

// What the pull request says: gh sends the number as the integer GitHub's query asks for, and
// prints the answer Ovelo reads, newest first.
TEST_F(GhContractTest, ThePullRequestsDescriptionCommentsAndReviews) {
  github_.add_pull_request("acme/tools", {42, "Cache", "octo", "O", false, "h", false});
  github_.set_discussion(
      "acme/tools", 42,
      nlohmann::json::parse(R"({"body":"Adds a cache.",
        "comments":{"nodes":[{"author":{"login":"alice"},"body":"Big change.",
                              "createdAt":"2026-01-02T10:00:00Z"}]},
        "reviews":{"nodes":[{"author":{"login":"bob"},"body":"","state":"COMMENTED",
                             "submittedAt":"2026-01-03T10:00:00Z","comments":{"nodes":[
          {"author":{"login":"bob"},"body":"Off by one?","path":"src/cache.c","line":12,
           "originalLine":12,"createdAt":"2026-01-03T09:00:00Z"}]}}]}})"));
  auto discussion = fetch_pr_discussion(repo_, 42);
  ASSERT_TRUE(discussion.ok()) << discussion.error();
  EXPECT_EQ(discussion->description, "Adds a cache.");
  ASSERT_EQ(discussion->remarks.size(), 2u);  // the review without text is left out
  EXPECT_EQ(discussion->remarks[0].kind, "review comment");
  EXPECT_EQ(discussion->remarks[0].author, "bob");
  EXPECT_EQ(discussion->remarks[0].detail, "src/cache.c:12");
  EXPECT_EQ(discussion->remarks[1].author, "alice");
  EXPECT_EQ(discussion->remarks[1].text, "Big change.");
  const auto graphql = github_.graphql();
  ASSERT_EQ(graphql.size(), 1u);
  EXPECT_EQ(graphql[0]["variables"]["number"], 42);
  EXPECT_EQ(graphql[0]["variables"]["owner"], "acme");
  EXPECT_EQ(graphql[0]["variables"]["name"], "tools");

  // A pull request GitHub does not know is gh's failure, with GitHub's words.
  auto missing = fetch_pr_discussion(repo_, 9);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("Could not resolve to a PullRequest"), std::string::npos)
      << missing.error();
}

TEST_F(GhContractTest, CommentableLinesOverTwoPages) {
  github_.set_files("acme/tools", 42,
                    nlohmann::json::array({
                        {{"filename", "a.c"}, {"patch", "@@ -1,2 +1,3 @@\n x\n+y\n z"}},
                        {{"filename", "logo.png"}},
                        {{"filename", "b.c"}, {"patch", "@@ -10,1 +10,2 @@\n q\n+r"}},
                    }),
                    2);
  auto lines = fetch_commentable_lines(repo_, 42);
  ASSERT_TRUE(lines.ok()) << lines.error();
  using Ranges = std::vector<std::pair<int64_t, int64_t>>;
  EXPECT_EQ(lines->files, (std::map<std::string, Ranges>{
                              {"a.c", {{1, 3}}}, {"logo.png", {}}, {"b.c", {{10, 11}}}}));
  std::vector<std::string> targets;
  for (const auto& request : github_.requests()) targets.push_back(request.target);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].substr(0, targets[0].find('?')), "/api/v3/repos/acme/tools/pulls/42/files");
  EXPECT_NE(targets[1].find("page=2"), std::string::npos) << targets[1];
}

TEST_F(GhContractTest, PostsAReviewAsGithubReceivesIt) {
  const nlohmann::json review = {
      {"commit_id", "abc123"},
      {"event", "COMMENT"},
      {"body", "Notes\n\n**`a.c:40`**\n\nOutside the diff"},
      {"comments",
       {{{"path", "a.c"}, {"line", 2}, {"side", "RIGHT"}, {"body", "**HIGH** Leak\n\nFree it."}}}}};
  auto url = post_pr_review(repo_, 42, review);
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(*url, github_.pr_url("acme/tools", 42) + "#pullrequestreview-7");
  const auto requests = github_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v3/repos/acme/tools/pulls/42/reviews");
  EXPECT_EQ(requests[0].json, review);
}

TEST_F(GhContractTest, RefusalsSayWhatToDo) {
  github_.add_pull_request("acme/tools", {1, "x", "octo", "O", false, "h", false});
  const std::string login = "gh is not logged in to " + github_.host() +
                            ": run `gh auth login --hostname " + github_.host() + "`";
  {
    // No login at all for the host.
    ScopedEnv no_token("GH_ENTERPRISE_TOKEN", std::nullopt);
    auto logged_out = fetch_review_requested_prs(repo_);
    ASSERT_FALSE(logged_out.ok());
    EXPECT_EQ(logged_out.error(), login);
  }

  github_.fail_every_request(401, {{"message", "Bad credentials"}});
  auto unauthorized = fetch_review_requested_prs(repo_);
  ASSERT_FALSE(unauthorized.ok());
  EXPECT_EQ(unauthorized.error(), login);

  github_.fail_every_request(
      403, {{"message", "API rate limit exceeded for user ID 1."}},
      {{"X-RateLimit-Limit", "5000"}, {"X-RateLimit-Remaining", "0"},
       {"X-RateLimit-Reset", "4102444800"}, {"X-RateLimit-Resource", "graphql"}});
  auto limited = fetch_review_requested_prs(repo_);
  ASSERT_FALSE(limited.ok());
  EXPECT_TRUE(is_rate_limit_message(limited.error())) << limited.error();
  EXPECT_EQ(limited.error(), "GitHub's rate limit for " + github_.host() +
                                 " is reached: HTTP 403: API rate limit exceeded for user ID 1. "
                                 "(https://" + github_.host() + "/api/graphql)");
  // When it lifts, as GitHub says.
  auto reset = fetch_rate_limit_reset(repo_);
  ASSERT_TRUE(reset.ok()) << reset.error();
  EXPECT_EQ(*reset, 4102444800);
}

// A clone whose origin is on the enterprise host: added, listed, reviewed (the fake reviewer)
// and posted to, with the real gh and git.
TEST_F(GhContractTest, AnEnterpriseCloneFromAddingToPosting) {
  GithubDouble remote(dir_.file("remote"), "acme/tools");
  const std::string head = remote.push_pr_head(42, "src/a.c", "int a;\nint b;\n");
  github_.add_pull_request("acme/tools", {42, "Fix build", "octo", "Octo", false, head, false});
  const std::string clone = dir_.file("clone");
  remote.clone_to(clone, "https://" + github_.host() + "/acme/tools.git");
  // The reviewer is the fake; gh and git are the real ones.
  TempDir bin;
  std::filesystem::create_symlink(fakes_dir() + "/claude", bin.file("claude"));
  ScopedEnv path("PATH", bin.path() + ":/usr/bin:/bin");
  ScopedEnv claude_dir("FAKE_CLAUDE_DIR", dir_.file("claude"));

  auto db = Database::open(dir_.file("data.db"));
  ASSERT_TRUE(db.ok()) << db.error();
  auto app = std::make_shared<RecordingApp>();
  Dispatcher dispatcher{CommandContext{app, *db}};
  auto added = dispatcher.call("add_repo", {{"path", clone}});
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ((*added)["github_repo"], repo_);

  Json pr;
  ASSERT_TRUE(eventually(
      [&] {
        auto prs = dispatcher.call("list_pull_requests", Json::object());
        if (!prs.ok() || prs->size() != 1) return false;
        pr = (*prs)[0];
        return pr["latest_review_status"] == "completed";
      },
      std::chrono::seconds(60)))
      << pr.dump();
  EXPECT_EQ(pr["pr_url"], github_.pr_url("acme/tools", 42));
  EXPECT_EQ(pr["github_repo"], repo_);
  const int64_t review_id = pr["latest_review_id"].get<int64_t>();

  auto context = dispatcher.call("get_post_context", {{"reviewId", review_id}});
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ((*context)["commit_id"], head);
  EXPECT_EQ((*context)["head_moved"], false);
  EXPECT_EQ((*context)["commentable"], Json::parse(R"({"src/a.c": [[1, 2]]})"));

  auto posted = dispatcher.call(
      "post_review_comments",
      {{"reviewId", review_id},
       {"body", "Notes"},
       {"comments", {{{"findingKey", "Leak::src/a.c::2"}, {"path", "src/a.c"}, {"line", 2},
                      {"body", "Free it."}}}},
       {"again", false}});
  ASSERT_TRUE(posted.ok()) << posted.error();
  EXPECT_EQ((*posted)["html_url"], github_.pr_url("acme/tools", 42) + "#pullrequestreview-7");
  std::optional<nlohmann::json> received;
  for (const auto& request : github_.requests())
    if (request.path == "/api/v3/repos/acme/tools/pulls/42/reviews") received = request.json;
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, nlohmann::json({{"commit_id", head},
                             {"event", "COMMENT"},
                             {"body", "Notes"},
                             {"comments", {{{"path", "src/a.c"}, {"line", 2}, {"side", "RIGHT"},
                                            {"body", "Free it."}}}}}));
  EXPECT_TRUE(wait_for_workers(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace ovelo::testing
