#include "github/github.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_gh.h"
#include "support/fixtures.h"
#include "tools/login_environment.h"
#include "tools/tool_command.h"

namespace ovelo {
namespace {

using namespace ovelo::testing;

class GithubTest : public ::testing::Test {
 protected:
  GithubTest() : gh_env_("FAKE_GH_DIR", gh_dir_.path()) {
    std::filesystem::create_directories(gh_dir_.file("list"));
    std::filesystem::create_directories(gh_dir_.file("state"));
  }
  void list_answer(const std::string& json) { write_file(gh_dir_.file("list/acme__tools.json"), json); }
  void list_failure(const std::string& stderr_text) {
    write_file(gh_dir_.file("list/acme__tools.fail"), stderr_text);
  }
  void state_answer(int64_t number, const std::string& state) {
    write_file(gh_dir_.file("state/acme__tools__" + std::to_string(number)), state);
  }

  FakeTools tools_;
  TempDir gh_dir_;
  ScopedEnv gh_env_;
};

TEST_F(GithubTest, ListsPullRequestsWithTheExactGhCommand) {
  list_answer(R"([
    {"number": 42, "title": "Fix the \"parser\"", "url": "https://github.com/acme/tools/pull/42",
     "author": {"login": "octo", "name": "Octo Cat", "is_bot": false},
     "headRefOid": "0123abcd", "labels": [], "isDraft": false},
    {"number": 7, "title": "Tidy", "url": "https://github.com/acme/tools/pull/7",
     "author": null, "isDraft": true},
    {"number": 8, "title": "Bump", "url": "u8", "author": {"login": "app/bot", "is_bot": true}},
    {"number": 9, "title": "No author", "url": "u9", "headRefOid": null}
  ])");
  auto prs = fetch_review_requested_prs("acme/tools");
  ASSERT_TRUE(prs.ok()) << prs.error();
  ASSERT_EQ(prs->size(), 4u);
  const auto& first = (*prs)[0];
  EXPECT_EQ(first.number, 42);
  EXPECT_EQ(first.title, "Fix the \"parser\"");
  EXPECT_EQ(first.url, "https://github.com/acme/tools/pull/42");
  ASSERT_TRUE(first.author.has_value());
  EXPECT_EQ(first.author->login, "octo");
  EXPECT_EQ(first.head_ref_oid, "0123abcd");
  EXPECT_FALSE(first.author->is_bot);
  EXPECT_FALSE(first.is_draft);
  EXPECT_EQ((*prs)[1].number, 7);
  EXPECT_FALSE((*prs)[1].author.has_value());
  EXPECT_FALSE((*prs)[1].head_ref_oid.has_value());
  EXPECT_TRUE((*prs)[1].is_draft);
  EXPECT_TRUE((*prs)[2].author->is_bot);
  EXPECT_FALSE((*prs)[2].is_draft);  // a listing without the field: not a draft
  EXPECT_FALSE((*prs)[3].author.has_value());
  EXPECT_FALSE((*prs)[3].head_ref_oid.has_value());

  auto calls = read_fake_gh_calls(gh_dir_.path());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"pr", "list", "--repo", "acme/tools", "-S",
                                                "user-review-requested:@me", "--json",
                                                "number,title,url,author,headRefOid,isDraft",
                                                "--limit", "50"}));
}

TEST_F(GithubTest, EmptyArrayIsAnEmptyList) {
  auto prs = fetch_review_requested_prs("acme/tools");  // the fake prints "[]"
  ASSERT_TRUE(prs.ok()) << prs.error();
  EXPECT_TRUE(prs->empty());
}

TEST(ParseGhPrList, RejectsWrongShapes) {
  const std::string ok_fields = R"("title": "t", "url": "u")";
  const std::vector<std::string> bad = {
      R"([{"number": 1, "url": "u"}])",                              // no title
      R"([{"title": "t", "url": "u"}])",                             // no number
      R"([{"number": 1, "title": "t"}])",                            // no url
      R"([{"number": "1", )" + ok_fields + "}]",                     // number as text
      R"([{"number": 1.5, )" + ok_fields + "}]",                     // fractional number
      R"([{"number": 18446744073709551615, )" + ok_fields + "}]",    // beyond 64-bit signed
      R"([{"number": 1, "title": 5, "url": "u"}])",                  // title not text
      R"([{"number": 1, "title": null, "url": "u"}])",               // title null
      R"([{"number": 1, )" + ok_fields + R"(, "author": "octo"}])",  // author not an object
      R"([{"number": 1, )" + ok_fields + R"(, "author": {}}])",      // author without login
      R"([{"number": 1, )" + ok_fields + R"(, "author": {"login": 3}}])",
      R"([{"number": 1, )" + ok_fields + R"(, "headRefOid": 12}])",
      R"([{"number": 1, )" + ok_fields + R"(, "isDraft": "yes"}])",
      R"([{"number": 1, )" + ok_fields + R"(, "author": {"login": "a", "is_bot": 1}}])",
      R"([1])",
      R"({"number": 1})",
      R"([{"number": 1, )" + ok_fields + "}",                        // truncated
      "",
  };
  for (const auto& text : bad) {
    auto parsed = parse_gh_pr_list(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().rfind("Failed to parse gh output: ", 0), 0u) << parsed.error();
    EXPECT_GT(parsed.error().size(), std::string("Failed to parse gh output: ").size());
  }
  auto negative = parse_gh_pr_list(R"([{"number": -3, "title": "", "url": ""}])");
  ASSERT_TRUE(negative.ok()) << negative.error();
  EXPECT_EQ((*negative)[0].number, -3);
}

TEST_F(GithubTest, MissingTitleFailsTheWholeList) {
  list_answer(R"([{"number": 1, "title": "ok", "url": "u"}, {"number": 2, "url": "u"}])");
  auto prs = fetch_review_requested_prs("acme/tools");
  ASSERT_FALSE(prs.ok());
  EXPECT_EQ(prs.error().rfind("Failed to parse gh output: ", 0), 0u) << prs.error();
  EXPECT_NE(prs.error().find("title"), std::string::npos) << prs.error();
}

TEST_F(GithubTest, ShellStartupNoiseLeavesTheListAndTheStateCheckWorking) {
  // gh runs directly: what the user's start-up files print never reaches its output.
  ScopedEnv noise("FAKE_SHELL_NOISE", "Welcome back!");
  const std::vector<std::string> saved = tool_environment();
  load_login_environment();
  list_answer(R"([{"number": 1, "title": "t", "url": "u"}])");
  state_answer(1, "MERGED\n");
  auto prs = fetch_review_requested_prs("acme/tools");
  const bool closed = is_pr_closed("acme/tools", 1);
  set_tool_environment(saved);
  ASSERT_TRUE(prs.ok()) << prs.error();
  EXPECT_EQ(prs->size(), 1u);
  EXPECT_TRUE(closed);
}

TEST_F(GithubTest, GhFailureCarriesItsStrippedStandardError) {
  list_answer("[]");
  list_failure("\n  HTTP 401: Bad credentials (https://api.github.com/graphql)\n\n");
  auto prs = fetch_review_requested_prs("acme/tools");
  ASSERT_FALSE(prs.ok());
  EXPECT_EQ(prs.error(),
            "gh command failed for acme/tools: HTTP 401: Bad credentials "
            "(https://api.github.com/graphql)");
}

TEST(Github, GhMissing) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path());
  auto unstarted = fetch_review_requested_prs("acme/tools");
  ASSERT_FALSE(unstarted.ok());
  EXPECT_EQ(unstarted.error(), "Failed to run gh: No such file or directory (os error 2)");
  EXPECT_FALSE(is_pr_closed("acme/tools", 1));
}

TEST_F(GithubTest, ClosedOnlyWhenMergedOrClosed) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MERGED", true}, {"merged\n", true}, {"  Closed \n", true}, {"CLOSED", true},
      {"OPEN", false},  {"", false},        {"MERGED_QUEUE", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    state_answer(static_cast<int64_t>(i + 1), cases[i].first);
    EXPECT_EQ(is_pr_closed("acme/tools", static_cast<int64_t>(i + 1)), cases[i].second)
        << cases[i].first;
  }
  auto calls = read_fake_gh_calls(gh_dir_.path());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], (std::vector<std::string>{"pr", "view", "1", "--repo", "acme/tools",
                                                "--json", "state", "--jq", ".state"}));
}

TEST_F(GithubTest, StateCheckFailureIsNotClosed) {
  // A gh that prints MERGED but fails must not mark the pull request closed.
  TempDir bin;
  write_file(bin.file("gh"), "#!/bin/sh\necho MERGED\nexit 1\n", true);
  ScopedEnv path("PATH", bin.path() + ":/usr/bin:/bin");
  EXPECT_FALSE(is_pr_closed("acme/tools", 1));
}

}  // namespace
}  // namespace ovelo
