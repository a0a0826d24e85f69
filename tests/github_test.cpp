/*
 * Checks how pull requests and their states are read through the gh command, and how repository
 * names with or without a host are taken apart. Most tests first write an answer or failure file
 * into a temporary directory, then call the function, which runs a fake gh that replies from those
 * files. They then compare the parsed result or the exact error text, and in places the arguments
 * the fake recorded. The directory reaches the fake through FAKE_GH_DIR, so files must be in place
 * before the call. Tests of a failing or absent gh change PATH instead, while the parser and the
 * repository names are tested on plain strings.
 */
#include "github/github.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "github/repo_ref.h"
#include "support/fake_gh.h"
#include "support/fixtures.h"
#include "tools/login_environment.h"
#include "tools/tool_command.h"

namespace ovelo {
namespace {

using namespace ovelo::testing;

class GithubTest : public ::testing::Test {
 protected:
  // The list and state folders must exist before a test writes its answers. The initialiser reads
  // gh_dir_, so gh_dir_ has to stay declared above gh_env_: members are built in declaration
  // order, whatever the order written here.
  GithubTest() : gh_env_("FAKE_GH_DIR", gh_dir_.path()) {
    std::filesystem::create_directories(gh_dir_.file("list"));
    std::filesystem::create_directories(gh_dir_.file("state"));
  }
  // The slash of acme/tools becomes two underscores in the file name, so these helpers serve that
  // one repository. A test that asks for another repository gets nothing from them.
  void list_answer(const std::string& json) { write_file(gh_dir_.file("list/acme__tools.json"), json); }
  // The failure file wins over an answer file for the same repository: GhFailureSaysWhatToDo keeps
  // "[]" in place and still gets errors.
  void list_failure(const std::string& stderr_text) {
    write_file(gh_dir_.file("list/acme__tools.fail"), stderr_text);
  }
  // One file for each pull request number, used both for the single state check and for the query
  // that asks about many numbers.
  void state_answer(int64_t number, const std::string& state) {
    write_file(gh_dir_.file("state/acme__tools__" + std::to_string(number)), state);
  }

  FakeTools tools_;
  TempDir gh_dir_;
  ScopedEnv gh_env_;
};

TEST_F(GithubTest, ListsPullRequestsWithTheExactGhCommand) {
  // The four entries differ in what they leave out: 42 is complete, 7 has a null author and no
  // headRefOid key, 8 has a bot author and no isDraft, and 9 has no author key and a null
  // headRefOid. A null and an absent key must read the same.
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
  // The whole argument list is compared in order, so a field added to --json or a new limit has to
  // be changed here too. The limit of 1000 is also what the cut warning in the next test depends
  // on.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"pr", "list", "--repo", "acme/tools", "-S",
                                                "user-review-requested:@me", "--json",
                                                "number,title,url,author,headRefOid,isDraft",
                                                "--limit", "1000"}));
}

// `count` review requests as gh lists them.
std::string listing_of(int count) {
  // Entries carry just the three required fields. Numbers run from 1 to count, so the last number
  // equals the length and shows that nothing was dropped at the end.
  Json list = Json::array();
  for (int i = 1; i <= count; ++i)
    list.push_back({{"number", i}, {"title", "PR " + std::to_string(i)}, {"url", "u"}});
  return list.dump();
}

TEST_F(GithubTest, EveryRequestIsListedAndACutIsSaid) {
  TempDir home;
  // The log is looked for under HOME, so a temporary home keeps the user's own log out of the
  // test.
  ScopedEnv home_env("HOME", home.path());
  const std::string warning = "Listed the first 1000 review requests of acme/tools";
  struct Case {
    int listed;
    // At 1000 the listing is as long as the limit, and a complete list cannot be told from a cut
    // one, so the warning is due. 999 is the largest length that proves the list complete.
    bool warned;
  } cases[] = {{120, false}, {999, false}, {1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    // A warning left from an earlier case would count for this one. Removing a file that is not
    // there is no error.
    std::filesystem::remove(home.file(".ovelo/ovelo.log"));
    list_answer(listing_of(c.listed));
    auto prs = fetch_review_requested_prs("acme/tools");
    ASSERT_TRUE(prs.ok()) << prs.error();
    ASSERT_EQ(prs->size(), static_cast<size_t>(c.listed));
    EXPECT_EQ(prs->back().number, c.listed);
    // A case that logs nothing may leave no log file, which counts as an empty log.
    const std::string log = std::filesystem::exists(home.file(".ovelo/ovelo.log"))
                                ? read_file(home.file(".ovelo/ovelo.log"))
                                : "";
    EXPECT_EQ(log.find("[WARN] " + warning) != std::string::npos, c.warned) << log;
  }
}

TEST_F(GithubTest, StatesOfManyPullRequestsInOneCall) {
  state_answer(3, "MERGED\n");
  state_answer(5, "closed");
  state_answer(9, "OPEN");
  // 7 and every number from 100 on have no state file: open.
  std::vector<int64_t> numbers = {9, 3, 5, 7, 3};
  // Adds 60 numbers to the five above, enough to show that the count does not lead to more calls.
  for (int64_t n = 100; n < 160; ++n) numbers.push_back(n);
  auto states = fetch_pr_states("acme/tools", numbers);
  ASSERT_TRUE(states.ok()) << states.error();
  // Five numbers with 3 given twice make four distinct ones, and 4 + 60 = 64: a repeated number
  // gets one entry.
  EXPECT_EQ(states->size(), 64u);
  EXPECT_EQ(states->at(3), "MERGED");
  // The state file says "closed" in small letters, and the one for 3 ends in a newline; the map
  // holds the bare word in capitals.
  EXPECT_EQ(states->at(5), "CLOSED");
  EXPECT_EQ(states->at(7), "OPEN");
  EXPECT_EQ(states->at(9), "OPEN");
  EXPECT_EQ(states->at(159), "OPEN");

  auto calls = read_fake_gh_calls(gh_dir_.path());
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = calls[0];
  // Three leading words, the query text, then two -f pairs for owner and name: 3 + 1 + 4 = 8. The
  // query at index 3 is searched rather than compared whole.
  ASSERT_EQ(call.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 3),
            (std::vector<std::string>{"api", "graphql", "-f"}));
  // Each number gets its own alias, such as pr3, which lets one query ask for the same field many
  // times and keeps the answers apart.
  EXPECT_NE(call[3].find("pr3:pullRequest(number:3){state}"), std::string::npos) << call[3];
  EXPECT_EQ(std::vector<std::string>(call.begin() + 4, call.end()),
            (std::vector<std::string>{"-f", "owner=acme", "-f", "name=tools"}));
}

TEST_F(GithubTest, StatesAskNothingForNoNumbersAndSurviveAnUnknownOne) {
  auto none = fetch_pr_states("acme/tools", {});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  // Zero and negative numbers are dropped before the query is built. With none left the result is
  // an empty map and gh is not run, as the check on recorded calls below shows.
  auto invalid = fetch_pr_states("acme/tools", {0, -4});
  ASSERT_TRUE(invalid.ok()) << invalid.error();
  EXPECT_TRUE(invalid->empty());
  EXPECT_TRUE(read_fake_gh_calls(gh_dir_.path()).empty());

  // GitHub fails the query for a number it does not know, and answers the others beside.
  state_answer(4, "MISSING");
  state_answer(6, "MERGED");
  // The call succeeds although 4 is unknown, and 4 is simply absent from the map. A caller must
  // therefore look a number up before using its state; 8 has no state file and comes back open.
  auto partial = fetch_pr_states("acme/tools", {4, 6, 8});
  ASSERT_TRUE(partial.ok()) << partial.error();
  EXPECT_EQ(*partial, (std::map<int64_t, std::string>{{6, "MERGED"}, {8, "OPEN"}}));

  // gh itself failing answers nothing.
  write_file(gh_dir_.file("api/graphql.fail"), "HTTP 502: Bad gateway\n");
  // The state file of 6 still says MERGED, yet the failure gives an error and no partial map.
  auto failed = fetch_pr_states("acme/tools", {6});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "gh command failed for acme/tools: HTTP 502: Bad gateway");
}

TEST_F(GithubTest, EmptyArrayIsAnEmptyList) {
  auto prs = fetch_review_requested_prs("acme/tools");  // the fake prints "[]"
  ASSERT_TRUE(prs.ok()) << prs.error();
  EXPECT_TRUE(prs->empty());
}

TEST(ParseGhPrList, RejectsWrongShapes) {
  // Valid title and url, so that a row built with them fails for its one wrong field and not for a
  // missing one.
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
    // rfind with position 0 matches only at the start, so this tests the prefix. The size check
    // after it demands that some detail follows.
    EXPECT_EQ(parsed.error().rfind("Failed to parse gh output: ", 0), 0u) << parsed.error();
    EXPECT_GT(parsed.error().size(), std::string("Failed to parse gh output: ").size());
  }
  // A deleted account, as gh 2.23 prints GitHub's null author (and with an empty login).
  auto ghost = parse_gh_pr_list(
      R"([{"number": 1, "title": "t", "url": "u", "author": {"id": "", "is_bot": true, "login": "app/", "name": ""}},
          {"number": 2, "title": "t", "url": "u", "author": {"is_bot": false, "login": ""}}])");
  // Both "app/" with nothing after the slash and an empty login mean no author, even where is_bot
  // is true.
  ASSERT_TRUE(ghost.ok()) << ghost.error();
  EXPECT_FALSE((*ghost)[0].author.has_value());
  EXPECT_FALSE((*ghost)[1].author.has_value());
  // The parser checks types, not values: a negative number and empty texts pass. It is
  // fetch_pr_states that drops numbers below 1.
  auto negative = parse_gh_pr_list(R"([{"number": -3, "title": "", "url": ""}])");
  ASSERT_TRUE(negative.ok()) << negative.error();
  EXPECT_EQ((*negative)[0].number, -3);
}

TEST_F(GithubTest, MissingTitleFailsTheWholeList) {
  // The first entry is valid, but one bad entry fails the list as a whole, so a caller never takes
  // a shortened list for a complete one.
  list_answer(R"([{"number": 1, "title": "ok", "url": "u"}, {"number": 2, "url": "u"}])");
  auto prs = fetch_review_requested_prs("acme/tools");
  ASSERT_FALSE(prs.ok());
  EXPECT_EQ(prs.error().rfind("Failed to parse gh output: ", 0), 0u) << prs.error();
  EXPECT_NE(prs.error().find("title"), std::string::npos) << prs.error();
}

TEST_F(GithubTest, ShellStartupNoiseLeavesTheListAndTheStateCheckWorking) {
  // gh runs directly: what the user's start-up files print never reaches its output.
  ScopedEnv noise("FAKE_SHELL_NOISE", "Welcome back!");
  // The tool environment outlives this test, so it is kept here and put back below.
  const std::vector<std::string> saved = tool_environment();
  load_login_environment();
  list_answer(R"([{"number": 1, "title": "t", "url": "u"}])");
  state_answer(1, "MERGED\n");
  auto prs = fetch_review_requested_prs("acme/tools");
  const bool closed = is_pr_closed("acme/tools", 1);
  // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and later
  // tests would run with the changed environment.
  set_tool_environment(saved);
  ASSERT_TRUE(prs.ok()) << prs.error();
  EXPECT_EQ(prs->size(), 1u);
  EXPECT_TRUE(closed);
}

TEST_F(GithubTest, GhFailureSaysWhatToDo) {
  list_answer("[]");
  const std::string login =
      "gh is not logged in to github.com: run `gh auth login --hostname github.com`";
  // Three kinds of failure: an unknown one keeps gh's text with the blank space around it trimmed,
  // a 401 is replaced by the login advice, and a rate limit keeps its text behind a sentence
  // naming the host.
  struct Case {
    std::string stderr_text;
    std::string error;
  } cases[] = {
      {"\n  HTTP 502: Bad gateway (https://api.github.com/graphql)\n\n",
       "gh command failed for acme/tools: HTTP 502: Bad gateway (https://api.github.com/graphql)"},
      {"HTTP 401: Bad credentials (https://api.github.com/graphql)\n", login},
      {"GraphQL: API rate limit exceeded for user ID 1.\n",
       "GitHub's rate limit for github.com is reached: GraphQL: API rate limit exceeded for user "
       "ID 1."},
  };
  for (const Case& c : cases) {
    list_failure(c.stderr_text);
    auto prs = fetch_review_requested_prs("acme/tools");
    ASSERT_FALSE(prs.ok());
    EXPECT_EQ(prs.error(), c.error);
    // The check must work on the finished error text, not on what gh printed. Of the three cases
    // only the last expects true.
    EXPECT_EQ(is_rate_limit_message(prs.error()), c.error.find("rate limit") != std::string::npos);
  }
  // gh without a login for the host ends with status 4.
  TempDir bin;
  write_file(bin.file("gh"),
             "#!/bin/sh\necho 'To get started with GitHub CLI, please run:  gh auth login' >&2\n"
             "exit 4\n",
             true);
  // The script's folder comes first in PATH, so its gh is the one found.
  ScopedEnv path("PATH", bin.path() + ":/usr/bin:/bin");
  // The host in front of the owner must reach both places in the advice, the sentence and the
  // --hostname argument.
  auto logged_out = fetch_review_requested_prs("ghe.example.com/acme/tools");
  ASSERT_FALSE(logged_out.ok());
  EXPECT_EQ(logged_out.error(),
            "gh is not logged in to ghe.example.com: run `gh auth login --hostname "
            "ghe.example.com`");
}

// Uses no fixture, so no fake gh is set up, and PATH names one empty folder where the lookup has
// to fail.
TEST(Github, GhMissing) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path());
  auto unstarted = fetch_review_requested_prs("acme/tools");
  ASSERT_FALSE(unstarted.ok());
  EXPECT_EQ(unstarted.error(), "Failed to run gh: No such file or directory (os error 2)");
  EXPECT_FALSE(is_pr_closed("acme/tools", 1));
}

TEST_F(GithubTest, ClosedOnlyWhenMergedOrClosed) {
  // Blank space and letter case are ignored, but the whole word has to match: MERGED_QUEUE begins
  // with MERGED and still is not closed.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MERGED", true}, {"merged\n", true}, {"  Closed \n", true}, {"CLOSED", true},
      {"OPEN", false},  {"", false},        {"MERGED_QUEUE", false},
  };
  // Each case has its own pull request number, hence its own state file. Numbers start at 1, so
  // the first recorded call below asks for "1".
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
  // The result has no room for an error: false means open or not known, and true needs both a
  // closing state and a gh that succeeded.
  EXPECT_FALSE(is_pr_closed("acme/tools", 1));
}

}  // namespace
}  // namespace ovelo

namespace ovelo {
namespace {

TEST(RepoRef, NamesARepositoryOnAnyHost) {
  struct Case {
    std::string text;
    // Empty values mark a text that names no repository. For a valid text an empty environment
    // means that gh needs no GH_HOST, as with github.com.
    std::optional<std::string> host, owner_name, environment;
  } cases[] = {
      {"acme/tools", "github.com", "acme/tools", std::nullopt},
      {"ghe.example.com/acme/tools", "ghe.example.com", "acme/tools", "GH_HOST=ghe.example.com"},
      {"GHE.example.com:8443/acme/tools", "ghe.example.com:8443", "acme/tools",
       "GH_HOST=ghe.example.com:8443"},
      {"github.com/acme/tools", "github.com", "acme/tools", std::nullopt},
      {"tools", std::nullopt, std::nullopt, std::nullopt},
      {"/acme/tools", std::nullopt, std::nullopt, std::nullopt},
      {"a/b/c/d", std::nullopt, std::nullopt, std::nullopt},
      {"acme/", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto ref = parse_repo_ref(c.text);
    // Two parts mean github.com and three put the host first; one part, four parts or an empty
    // part are refused. The host is put in small letters and keeps its port.
    ASSERT_EQ(ref.has_value(), c.host.has_value());
    if (!ref) continue;
    EXPECT_EQ(ref->host, *c.host);
    EXPECT_EQ(ref->owner + "/" + ref->name, *c.owner_name);
    EXPECT_EQ(repo_owner_name(c.text), *c.owner_name);
    const auto environment = gh_host_environment(c.text);
    // Turns an empty list into no value, so that it can be compared with the expected one without
    // reading a first entry that is not there.
    EXPECT_EQ(environment.empty() ? std::nullopt : std::optional(environment.at(0)), c.environment);
  }
  // What Ovelo stores for github.com is what it always stored.
  EXPECT_EQ(repo_ref_text({"github.com", "acme", "tools"}), "acme/tools");
  // Other hosts stay in the stored text, otherwise acme/tools on two hosts would read as one
  // repository.
  EXPECT_EQ(repo_ref_text({"ghe.example.com", "acme", "tools"}), "ghe.example.com/acme/tools");
}

}  // namespace
}  // namespace ovelo
