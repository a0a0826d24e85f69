#include "poller/poller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "base/workers.h"
#include "poller/repo_health.h"
#include "settings/repo_policy.h"
#include "support/fake_claude.h"
#include "support/fake_gh.h"
#include "support/raw_http.h"

namespace ovelo::testing {
namespace {

struct Listed {
  int64_t number;
  std::string title;
  std::optional<std::string> head;
  bool draft = false;
  bool bot = false;
};

// The poller's own log lines (the runner threads log too; those are left out).
std::vector<std::string> poller_lines(const std::string& log) {
  static const std::regex poller_message(
      R"(^\[\d\d:\d\d:\d\d\] \[(?:INFO|ERROR)\] ((?:Polling for|New PR detected|PR |Failed to fetch|Failed to list).*)$)");
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_match(line, match, poller_message)) out.push_back(match[1]);
  return out;
}

class PollerTest : public ReviewWorld {
 protected:
  PollerTest() {
    // The fixture's repository and pull request are not wanted here: start from nothing.
    EXPECT_TRUE(db_->remove_repo(repo_.id).ok());
    repo_.local_path = clone("app");
    repo_.github_repo = "acme/app";
    repo_.id = db_->add_repo(repo_.local_path, repo_.github_repo).value();
  }

  void list(const std::string& github_repo, const std::vector<Listed>& prs) {
    Json listing = Json::array();
    for (const auto& pr : prs) {
      Json item = {
          {"number", pr.number},
          {"title", pr.title},
          {"url", "https://github.com/" + github_repo + "/pull/" + std::to_string(pr.number)},
          {"author", {{"login", pr.bot ? "dependabot" : "octocat"}, {"is_bot", pr.bot}}},
          {"isDraft", pr.draft}};
      if (pr.head) item["headRefOid"] = *pr.head;
      listing.push_back(item);
    }
    write_file(gh_dir() + "/list/" + file_name(github_repo) + ".json", listing.dump());
  }
  void report_state(const std::string& github_repo, int64_t number, const std::string& state) {
    write_file(gh_dir() + "/state/" + file_name(github_repo) + "__" + std::to_string(number),
               state + "\n");
  }
  static std::string file_name(std::string github_repo) {
    return std::regex_replace(github_repo, std::regex("/"), "__");
  }

  // One pass over the repository; waits for the reviews it started and returns its log.
  std::vector<std::string> pass() {
    ::testing::internal::CaptureStderr();
    poll_repo(app_, db_, repo_);
    EXPECT_TRUE(wait_for_workers(std::chrono::seconds(60)));
    return poller_lines(::testing::internal::GetCapturedStderr());
  }

  std::optional<PullRequest> open_pr(int64_t number) {
    std::vector<PullRequest> open = db_->get_open_prs_for_repo(repo_.id).value();
    for (const auto& pr : open)
      if (pr.pr_number == number) return pr;
    return std::nullopt;
  }
  PullRequest stored(int64_t number) {
    std::optional<PullRequest> pr = open_pr(number);
    if (!pr) ADD_FAILURE() << "no open pull request #" << number;
    return pr.value_or(PullRequest{});
  }
  bool is_open(int64_t number) { return open_pr(number).has_value(); }
  std::vector<int64_t> reviewed_numbers() {
    std::vector<int64_t> numbers;
    for (const auto& call : claude_calls()) {
      std::smatch match;
      std::regex_search(call.args.back(), match, std::regex("^Review PR #(\\d+) "));
      numbers.push_back(std::stoll(match[1]));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
};

// The repository's policy decides which listed pull requests are reviewed on their own; the
// others carry the reason, are reviewed when the user asks, and are reviewed on their own once
// nothing holds them back any more.
TEST_F(PollerTest, TheReviewPolicyDecidesWhatIsReviewedOnItsOwn) {
  using Numbers = std::vector<int64_t>;
  auto skipped = [&](int64_t number) { return stored(number).skipped; };
  list("acme/app", {{1, "Fix build", "a1"},
                    {2, "Parser [WIP]", "a2"},
                    {3, "Add docs", "a3", /*draft=*/true},
                    {4, "Bump deps", "a4", false, /*bot=*/true}});
  const std::vector<std::string> first = pass();
  EXPECT_EQ(reviewed_numbers(), Numbers{1});
  EXPECT_EQ(skipped(1), std::nullopt);
  EXPECT_EQ(skipped(2), "title");
  EXPECT_EQ(skipped(3), "draft");
  EXPECT_EQ(skipped(4), "bot");
  EXPECT_NE(std::find(first.begin(), first.end(),
                      "PR acme/app#3 not reviewed automatically: draft"),
            first.end());

  // The draft is made ready: reviewed now. The others stay as they are.
  list("acme/app", {{1, "Fix build", "a1"},
                    {2, "Parser [WIP]", "a2"},
                    {3, "Add docs", "a3"},
                    {4, "Bump deps", "a4", false, true}});
  pass();
  EXPECT_EQ(reviewed_numbers(), (Numbers{1, 3}));
  EXPECT_EQ(skipped(3), std::nullopt);

  // Reviewed on request only: a new head and a new pull request wait for the user.
  ASSERT_TRUE(write_repo_policy(*db_, repo_.id, {{"review_automatically", false}}).ok());
  list("acme/app", {{1, "Fix build", "b1"},
                    {2, "Parser [WIP]", "a2"},
                    {3, "Add docs", "a3"},
                    {4, "Bump deps", "a4", false, true},
                    {5, "New thing", "a5"}});
  pass();
  EXPECT_EQ(reviewed_numbers(), (Numbers{1, 3}));
  EXPECT_EQ(skipped(1), "manual");
  EXPECT_EQ(skipped(5), "manual");
  EXPECT_EQ(skipped(2), "manual");  // the stronger reason is shown
  ASSERT_TRUE(request_review(app_, db_, stored(5).id, std::nullopt).ok());
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(60)));
  EXPECT_EQ(reviewed_numbers(), (Numbers{1, 3, 5}));
  EXPECT_EQ(skipped(5), std::nullopt);

  // Automatic again, bots too: what was held back is reviewed; the title still holds #2.
  ASSERT_TRUE(write_repo_policy(*db_, repo_.id,
                                {{"review_automatically", true}, {"skip_bots", false}})
                  .ok());
  pass();
  EXPECT_EQ(reviewed_numbers(), (Numbers{1, 1, 3, 4, 5}));
  EXPECT_EQ(skipped(2), "title");
  for (int64_t number : {1, 3, 4, 5}) EXPECT_EQ(skipped(number), std::nullopt) << number;
}

TEST_F(PollerTest, PullRequestLifeAcrossPasses) {
  using Lines = std::vector<std::string>;
  list("acme/app", {{42, "Fix build", "aaa"}, {43, "Add docs", std::nullopt}});
  EXPECT_EQ(pass(), (Lines{"New PR detected: acme/app#42 - Fix build",
                           "New PR detected: acme/app#43 - Add docs"}));
  EXPECT_EQ(reviewed_numbers(), (std::vector<int64_t>{42, 43}));
  EXPECT_EQ(stored(42).head_sha, "aaa");
  EXPECT_EQ(stored(43).head_sha, std::nullopt);
  EXPECT_EQ(stored(42).author_handle, "octocat");

  // Same heads: nothing happens.
  EXPECT_EQ(pass(), Lines{});
  EXPECT_EQ(claude_calls().size(), 2u);

  // A new head, and a first head for a pull request listed without one: both re-reviewed.
  list("acme/app", {{42, "Fix build", "bbb"}, {43, "Add docs", "ccc"}});
  EXPECT_EQ(pass(), (Lines{"PR acme/app#42 updated (new commits), triggering re-review",
                           "PR acme/app#43 updated (new commits), triggering re-review"}));
  EXPECT_EQ(reviewed_numbers(), (std::vector<int64_t>{42, 42, 43, 43}));
  EXPECT_EQ(stored(42).head_sha, "bbb");

  // 42 leaves the list merged; the ignored 43 moves on without a review; 44 is new.
  ASSERT_TRUE(db_->set_pr_ignored(stored(43).id, true).ok());
  report_state("acme/app", 42, "MERGED");
  list("acme/app", {{43, "Add docs", "ddd"}, {44, "Bump", "eee"}});
  EXPECT_EQ(pass(), (Lines{"New PR detected: acme/app#44 - Bump",
                           "PR acme/app#42 merged/closed, removing"}));
  EXPECT_FALSE(is_open(42));
  EXPECT_EQ(stored(43).head_sha, "ddd");
  EXPECT_EQ(reviewed_numbers(), (std::vector<int64_t>{42, 42, 43, 43, 44}));

  report_state("acme/app", 43, "CLOSED");
  list("acme/app", {{42, "Fix build", "bbb"}});
  // 44 left the list but is still open on GitHub: it stays open. The ignored 43 is closed
  // like any other.
  EXPECT_EQ(pass(), (Lines{"PR acme/app#43 merged/closed, removing"}));
  EXPECT_TRUE(is_open(42));  // listed again: open again, same head, no review
  EXPECT_TRUE(is_open(44));
  EXPECT_EQ(reviewed_numbers(), (std::vector<int64_t>{42, 42, 43, 43, 44}));
}

// Open pull requests that left the review-requested list cost one gh call a poll, however
// many there are.
TEST_F(PollerTest, PullRequestsThatLeftTheListCostOneCallAPoll) {
  list("acme/app", {{1, "One", "a1"}, {2, "Two", "a2"}, {3, "Three", "a3"}, {4, "Four", "a4"}});
  pass();
  report_state("acme/app", 2, "MERGED");
  list("acme/app", {{4, "Four", "a4"}});
  auto calls_of_poll = [&] {
    const size_t before = read_fake_gh_calls(gh_dir()).size();
    pass();
    return read_fake_gh_calls(gh_dir()).size() - before;
  };
  EXPECT_EQ(calls_of_poll(), 2u);  // the list, and one question about 1, 2 and 3
  EXPECT_FALSE(is_open(2));
  EXPECT_TRUE(is_open(1));
  EXPECT_TRUE(is_open(3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(calls_of_poll(), 2u);  // 1 and 3, still in one call
}

TEST_F(PollerTest, AFailingRepositoryDoesNotStopTheNext) {
  const std::string other_path = clone("widgets");
  ASSERT_TRUE(db_->add_repo(clone("broken"), "acme/broken").ok());
  ASSERT_TRUE(db_->add_repo(other_path, "acme/widgets").ok());
  write_file(gh_dir() + "/list/acme__broken.fail", "HTTP 404: Not Found");
  list("acme/widgets", {{5, "Speed up", "fff"}});

  ::testing::internal::CaptureStderr();
  poll_once(app_, db_);
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(60)));
  auto lines = poller_lines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Failed to fetch PRs for acme/broken: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("HTTP 404: Not Found"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "New PR detected: acme/widgets#5 - Speed up");
  auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cwd, other_path);
}

// A failing poll is told once (one log line, one "repo-poll-failed"), stays on the repository
// while polls keep failing, and goes with the first poll that succeeds.
TEST_F(PollerTest, AFailingPollIsToldOnceAndClearedByASuccess) {
  const std::string fail_file = gh_dir() + "/list/acme__app.fail";
  write_file(fail_file, "HTTP 404: Not Found (https://api.github.com/graphql)");
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string> lines = pass();
    EXPECT_EQ(lines.size(), i == 0 ? 1u : 0u) << "pass " << i;
  }
  auto failed = app_->events_named("repo-poll-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].payload["repo_id"], repo_.id);
  EXPECT_EQ(failed[0].payload["github_repo"], "acme/app");
  const std::string message = failed[0].payload["message"].get<std::string>();
  EXPECT_NE(message.find("HTTP 404: Not Found"), std::string::npos) << message;
  EXPECT_EQ(repo_health(repo_.id).poll_error, message);
  EXPECT_EQ(app_->events_named("repos-changed").size(), 1u);

  std::filesystem::remove(fail_file);
  list("acme/app", {});
  pass();
  EXPECT_EQ(repo_health(repo_.id).poll_error, std::nullopt);
  EXPECT_EQ(app_->events_named("repos-changed").size(), 2u);

  // Failing again after a success is a new failure, told again.
  write_file(fail_file, "gh: Could not resolve to a Repository");
  pass();
  EXPECT_EQ(app_->events_named("repo-poll-failed").size(), 2u);
}

// A rate limit stops the repository's polls until GitHub's reset (at most an hour away); gh
// is not asked again meanwhile, and the limit is told once.
TEST_F(PollerTest, ARateLimitPausesTheRepositoryUntilItsReset) {
  write_file(gh_dir() + "/list/acme__app.fail",
             "GraphQL: API rate limit exceeded for user ID 1. (https://api.github.com/graphql)");
  const int64_t reset = seconds_now() + 600;
  write_file(gh_dir() + "/api/rate_limit.json", std::to_string(reset) + "\n");
  auto listings = [&] {
    size_t count = 0;
    for (const auto& call : read_fake_gh_calls(gh_dir()))
      if (call.size() > 1 && call[0] == "pr" && call[1] == "list") ++count;
    return count;
  };
  pass();
  EXPECT_EQ(listings(), 1u);
  const RepoHealth health = repo_health(repo_.id);
  EXPECT_EQ(health.polls_resume_at, reset);
  ASSERT_TRUE(health.poll_error);
  EXPECT_EQ(health.poll_error->rfind("GitHub's rate limit for github.com is reached: ", 0), 0u)
      << *health.poll_error;
  EXPECT_TRUE(polls_paused(repo_.id));

  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(listings(), 1u);
  EXPECT_EQ(app_->events_named("repo-poll-failed").size(), 1u);

  // A reset far away (a wrong clock, a day-long limit) waits an hour at most.
  forget_repo_health(repo_.id);
  write_file(gh_dir() + "/api/rate_limit.json", std::to_string(seconds_now() + 86400) + "\n");
  pass();
  ASSERT_TRUE(repo_health(repo_.id).polls_resume_at);
  EXPECT_LE(*repo_health(repo_.id).polls_resume_at, seconds_now() + 3600);
}

// Both passes could read the old head before either stores the new one; a pass over a
// repository therefore waits for another pass over the same repository to end.
TEST_F(PollerTest, TwoPassesAtOnceReviewAHeadChangeOnce) {
  // A gh in front of the fake that holds every listing until the "go" file exists.
  TempDir gate;
  write_file(gate.file("gh"),
             "#!/bin/sh\n"
             "if [ \"$1 $2\" = \"pr list\" ]; then\n"
             "  echo listing >> \"" +
                 gate.file("entered") +
                 "\"\n"
                 "  while [ ! -e \"" +
                 gate.file("go") +
                 "\" ]; do sleep 0.02; done\n"
                 "fi\n"
                 "exec \"" +
                 fakes_dir() + "/gh\" \"$@\"\n",
             /*executable=*/true);
  ScopedEnv path("PATH", gate.path() + ":" + std::getenv("PATH"));
  auto listings_in_flight = [&] {
    std::string entered = read_file(gate.file("entered"));
    return std::count(entered.begin(), entered.end(), '\n');
  };

  write_file(gate.file("go"), "");
  list("acme/app", {{42, "Fix build", "aaa"}});
  pass();
  std::filesystem::remove(gate.file("go"));
  std::filesystem::remove(gate.file("entered"));

  list("acme/app", {{42, "Fix build", "bbb"}});
  std::thread polling_pass([&] { poll_repo(app_, db_, repo_); });
  for (int i = 0; i < 600 && listings_in_flight() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(listings_in_flight(), 1);
  std::thread command_pass([&] { poll_repo(app_, db_, repo_); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(listings_in_flight(), 1) << "the second pass asked GitHub while the first ran";
  write_file(gate.file("go"), "");
  polling_pass.join();
  command_pass.join();
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(60)));
  EXPECT_EQ(listings_in_flight(), 2);
  EXPECT_EQ(reviewed_numbers(), (std::vector<int64_t>{42, 42}));
}

TEST_F(PollerTest, ANewHeadCancelsTheReviewOfTheOldOne) {
  // Reviews wait for a file that only the end of the test writes.
  const std::string go = dir_.file("go");
  ScopedEnv script_env("FAKE_CLAUDE_SCRIPT", script(repo_.local_path,
                                                    "@wait-for-file " + go + "\n"));
  list("acme/app", {{42, "Fix build", "aaa"}});
  ::testing::internal::CaptureStderr();
  poll_repo(app_, db_, repo_);
  const int64_t pr_id = stored(42).id;
  for (int i = 0; i < 600 && claude_calls().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (claude_calls().size() != 1u) {
    ADD_FAILURE() << "the first review did not start: " << ::testing::internal::GetCapturedStderr();
    return;
  }
  auto first = db_->list_reviews_for_pr(pr_id).value();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].head_sha, "aaa");

  // The author pushes: the running review of "aaa" stops, and "bbb" is reviewed.
  list("acme/app", {{42, "Fix build", "bbb"}});
  poll_repo(app_, db_, repo_);
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(30)));
  write_file(go, "");
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(60)));
  const std::string log = ::testing::internal::GetCapturedStderr();

  auto reviews = db_->list_reviews_for_pr(pr_id).value();
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_EQ(reviews[0].status, "cancelled");
  EXPECT_EQ(reviews[1].status, "completed");
  EXPECT_EQ(reviews[1].head_sha, "bbb");
  EXPECT_NE(log.find("[INFO] Review " + std::to_string(reviews[0].id) +
                     " cancelled: Stopped: the pull request has a new head"),
            std::string::npos)
      << log;
  EXPECT_TRUE(process_ended(std::stoi(read_fake_claude_pids(claude_dir()).at(0))));
}

TEST_F(PollerTest, APollingCycleRunsTheQueueAndRebuildsTheTray) {
  list("acme/app", {{42, "Fix build", "aaa"}});
  ::testing::internal::CaptureStderr();
  run_polling_cycle(app_, db_);
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(60)));
  auto lines = poller_lines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines, (std::vector<std::string>{"Polling for review requests...",
                                             "New PR detected: acme/app#42 - Fix build"}));
  auto items = app_->tray_items();
  ASSERT_EQ(items.size(), 4u);  // the pull request, a separator, "Open Ovelo", "Quit Ovelo"
  EXPECT_EQ(items[0].label, "acme/app#42 - Fix build");

  // A review left queued (its creator did not claim it) is started by the next cycle.
  int64_t queued = db_->create_review(stored(42).id, std::string("sonnet")).value();
  run_polling_cycle(app_, db_);
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(60)));
  EXPECT_EQ(status_of(queued), "completed");
  auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 2u);
  auto model = std::find(calls[1].args.begin(), calls[1].args.end(), "--model");
  ASSERT_NE(model, calls[1].args.end());
  EXPECT_EQ(*(model + 1), "sonnet");
  // Each cycle rebuilds the menu, and so does each repository's pass when it ends.
  EXPECT_EQ(app_->tray_updates(), 4);
}

TEST_F(PollerTest, ARepositoryWhoseGhHangsDelaysOnlyItsOwnPass) {
  // A gh in front of the fake that holds acme/slow's listing until the "go" file exists.
  TempDir gate;
  write_file(gate.file("gh"),
             "#!/bin/sh\n"
             "case \"$*\" in *acme/slow*) echo asked >> \"" + gate.file("asked") + "\"\n"
             "  while [ ! -e \"" + gate.file("go") + "\" ]; do sleep 0.02; done ;; esac\n"
             "exec \"" + fakes_dir() + "/gh\" \"$@\"\n",
             /*executable=*/true);
  ScopedEnv path("PATH", gate.path() + ":" + std::getenv("PATH"));
  ASSERT_TRUE(db_->add_repo(clone("slow"), "acme/slow").ok());
  list("acme/app", {{42, "Fix build", "aaa"}});

  run_polling_cycle(app_, db_);
  // acme/app is listed and reviewed while acme/slow's gh still hangs.
  for (int i = 0; i < 1500 && !(is_open(42) && claude_calls().size() == 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(is_open(42));
  EXPECT_EQ(claude_calls().size(), 1u);
  auto items = app_->tray_items();
  ASSERT_FALSE(items.empty());
  // A second cycle leaves acme/slow to the pass that still waits for it.
  run_polling_cycle(app_, db_);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read_file(gate.file("asked")), "asked\n");
  write_file(gate.file("go"), "");
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace ovelo::testing
