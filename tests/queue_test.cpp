/*
 * Runs the review queue end to end against a fake reviewer: reviews enter the store directly,
 * through a poll, through `start_review_for_pr` or through dispatcher commands, and queue passes
 * or setting changes start them on worker threads. The tests judge the outcome from three shared
 * places: review rows in `db_`, events recorded by `app_`, and the logs the fake reviewer writes.
 * Since runs are asynchronous, a test first waits for the expected number of `review-done` events
 * and then for the workers, and only then reads final statuses or counts.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include <fstream>
#include <numeric>
#include <regex>
#include <thread>

#include "platform/workers.h"
#include "claude/reviewer_process.h"
#include "claude/runner.h"
#include "commands/dispatcher.h"
#include "poller/poller.h"
#include "settings/settings.h"
#include "support/fake_claude.h"

namespace ovelo::testing {
namespace {

// Counts the events of one review, where `wait_for` counts those of all reviews together.
// Comparing the result with 1 catches both a missing and a repeated `review-done`.
size_t done_count(RecordingApp& app, int64_t review_id) {
  size_t n = 0;
  for (const auto& e : app.events_named("review-done"))
    if (e.payload["review_id"] == review_id) ++n;
  return n;
}

class QueueTest : public ReviewWorld {
 protected:
  int64_t add_pr(int64_t number) {
    return db_->upsert_pull_request(repo_.id, number, "PR " + std::to_string(number), "u",
                                    std::nullopt)
        ->id;
  }
  // The pull request numbers of the reviews the fake reviewer was started for, in start order.
  std::vector<int64_t> started_numbers() {
    std::vector<int64_t> numbers;
    for (const auto& call : claude_calls()) {
      std::smatch match;
      // The prompt is the last argument, so "Review PR #42 ..." yields 42. A call whose prompt
      // starts differently is left out of the list.
      if (std::regex_search(call.args.back(), match, std::regex("^Review PR #(\\d+) ")))
        numbers.push_back(std::stoll(match[1]));
    }
    return numbers;
  }
  // The most reviewers that were alive at the same time, from the fake's start and end lines.
  int most_alive_at_once() {
    std::ifstream in(claude_dir() + "/runs.log");
    int alive = 0, most = 0;
    for (std::string line; std::getline(in, line);) {
      // The count is raised before it is compared, so the new reviewer is included: start, start,
      // end, start gives 1, 2, 1, 2 alive and a result of 2.
      if (line.rfind("start ", 0) == 0) most = std::max(most, ++alive);
      if (line.rfind("end ", 0) == 0) --alive;
    }
    return most;
  }
  size_t running_reviews() {
    // Worker threads may be starting or ending reviews meanwhile, so the table's size is read
    // under its mutex.
    std::lock_guard lock(RUNNING_PROCESSES().mutex);
    return RUNNING_PROCESSES().table.size();
  }
};

TEST_F(QueueTest, EachQueuedReviewRunsOnceWithItsOwnModel) {
  int64_t other_pr = db_->upsert_pull_request(repo_.id, 43, "Other", "u", std::nullopt)->id;
  int64_t with_model = db_->create_review(pr_id_, std::string("opus")).value();
  int64_t without_model = db_->create_review(other_pr, std::nullopt).value();

  // Two claimants at once: the polling thread's queue pass and a second one.
  std::thread second([&] { process_queued_reviews(app_, db_); });
  // Both threads may see the same two queued rows. Whichever claims a row first must be the only
  // one to run it.
  process_queued_reviews(app_, db_);
  second.join();
  ASSERT_TRUE(app_->wait_for("review-done", 2, std::chrono::seconds(30)));
  // Two events could also come from one review that ran twice, so the counts below are read only
  // after every worker has ended and a late duplicate would have shown up.
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));

  EXPECT_EQ(done_count(*app_, with_model), 1u);
  EXPECT_EQ(done_count(*app_, without_model), 1u);
  EXPECT_EQ(status_of(with_model), "completed");
  EXPECT_EQ(status_of(without_model), "completed");

  auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 2u);
  std::map<std::string, std::vector<std::string>> args_by_pr;
  for (const auto& call : calls) {
    EXPECT_EQ(call.cwd, repo_.local_path);
    // "Review PR #42 " is exactly 14 characters, which makes the prompt's start usable as a key.
    // The calls can't be matched by position because the two claimants may start them in either
    // order.
    args_by_pr[call.args.back().substr(0, 14)] = call.args;
  }
  const std::string prompt42 = default_policy_prompt(42, "acme/tools", std::nullopt);
  const std::string prompt43 = default_policy_prompt(43, "acme/tools", std::nullopt);
  // Each run names a conversation of its own (the uuid after --session-id, kept on the review).
  auto session_of = [](const std::vector<std::string>& args) {
    auto it = std::find(args.begin(), args.end(), "--session-id");
    // An option that is missing, or that is the last argument with no value after it, gives an
    // empty optional instead of reading past the end.
    return it == args.end() || it + 1 == args.end() ? std::optional<std::string>()
                                                    : std::optional<std::string>(*(it + 1));
  };
  // The session id differs from run to run, so it is taken from the call itself and put into the
  // expected arguments. That leaves every other argument compared exactly, and the id is checked
  // separately below.
  EXPECT_EQ(args_by_pr["Review PR #42 "],
            build_review_args(prompt42, "opus", std::nullopt, kReadOnlyTools, std::nullopt,
                              session_of(args_by_pr["Review PR #42 "])));
  EXPECT_EQ(args_by_pr["Review PR #43 "],
            build_review_args(prompt43, std::nullopt, std::nullopt, kReadOnlyTools, std::nullopt,
                              session_of(args_by_pr["Review PR #43 "])));
  // Two runs without any id would both give an empty optional, compare equal and fail here too.
  EXPECT_NE(session_of(args_by_pr["Review PR #42 "]), session_of(args_by_pr["Review PR #43 "]));

  process_queued_reviews(app_, db_);  // nothing is queued any more
  EXPECT_EQ(claude_calls().size(), 2u);
}

// A review that is claimed but has nothing to run on must still end: its row becomes failed and
// one `review-done` is sent. The reason goes to the log as a warning, not to the interface as a
// `review-error`.
TEST_F(QueueTest, AClaimedReviewThatCannotRunIsFailed) {
  struct Case {
    const char* name;
    std::function<int64_t()> make;
  };
  // The cases share one store and run in order. The first removes the repository, so a case added
  // after it can't count on `repo_` or `pr_id_` still being usable.
  const std::vector<Case> cases = {
      {"repository removed",
       [&] {
         // The review has to be queued while the repository still exists; removing it afterwards
         // leaves a queued row whose repository is gone.
         int64_t review = db_->create_review(pr_id_, std::nullopt).value();
         EXPECT_TRUE(db_->remove_repo(repo_.id).ok());
         return review;
       }},
      {"pull request missing", [&] { return db_->create_review(987654, std::nullopt).value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t review = c.make();
    ::testing::internal::CaptureStderr();
    // No waiting is needed here: the failure is settled within the pass itself, so its warning
    // falls inside the stderr capture and the status can be read at once.
    process_queued_reviews(app_, db_);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status_of(review), "failed");
    EXPECT_EQ(done_count(*app_, review), 1u);
    EXPECT_NE(log.find("[WARN] Review " + std::to_string(review) + " cannot run"),
              std::string::npos)
        << log;
  }
  EXPECT_TRUE(claude_calls().empty());
  EXPECT_TRUE(app_->events_named("review-error").empty());
}

TEST_F(QueueTest, StartReviewForPrCreatesClaimsAndRunsAFreshReview) {
  // Gives the pull request an earlier conversation, so that a run which resumed it would differ
  // from the arguments expected below.
  ASSERT_TRUE(db_->set_pr_session_id(pr_id_, "old-session").ok());
  start_review_for_pr(app_, db_, pr_id_);
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));

  auto reviews = db_->list_reviews_for_pr(pr_id_).value();
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0].status, "completed");
  EXPECT_FALSE(reviews[0].model.has_value());
  auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 1u);
  // Automatic reviews never resume an earlier conversation.
  EXPECT_EQ(calls[0].args, build_review_args(default_policy_prompt(42, "acme/tools", std::nullopt),
                                             std::nullopt, std::nullopt, kReadOnlyTools,
                                             std::nullopt, reviews[0].session_id));
  // The review was claimed when it was started, so a later pass must find nothing left to run.
  process_queued_reviews(app_, db_);
  EXPECT_EQ(claude_calls().size(), 1u);
}

TEST_F(QueueTest, StartReviewForPrReportsAFailedRunWithThePrNumber) {
  TempDir empty_bin;
  // With only an empty folder on PATH, the reviewer's program can't be found and spawning it
  // fails.
  ScopedEnv path("PATH", empty_bin.path());
  ::testing::internal::CaptureStderr();
  start_review_for_pr(app_, db_, pr_id_);
  ASSERT_TRUE(app_->wait_for("review-error", 1, std::chrono::seconds(30)));
  // The error is logged from the worker, so the capture and the changed PATH must last until the
  // workers have ended.
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  std::string log = ::testing::internal::GetCapturedStderr();

  std::string message = app_->events_named("review-error").at(0).payload["message"];
  // `rfind` with position 0 matches only at the start of the text. The system's own reason follows
  // this prefix and is deliberately not compared.
  EXPECT_EQ(message.rfind("Review failed for PR #42: Failed to spawn claude: ", 0), 0u) << message;
  EXPECT_NE(log.find("[ERROR] " + message + "\n"), std::string::npos);
  auto reviews = db_->list_reviews_for_pr(pr_id_).value();
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0].status, "failed");
  // A failed run sends `review-done` as well as `review-error`, so listeners can rely on it as the
  // end of a review.
  EXPECT_EQ(done_count(*app_, reviews[0].id), 1u);
}

TEST_F(QueueTest, TenPullRequestsListedAtOnceRunTwoAtATimeAndAllComplete) {
  Json listing = Json::array();
  for (int64_t number = 101; number <= 110; ++number)
    listing.push_back({{"number", number},
                       {"title", "Change " + std::to_string(number)},
                       {"url", "https://github.com/acme/tools/pull/" + std::to_string(number)},
                       {"headRefOid", "head" + std::to_string(number)}});
  write_file(gh_dir() + "/list/acme__tools.json", listing.dump());
  // Slows the fake's output so that runs overlap. Without the delay one run could end before the
  // next starts, and the peak checked below might never reach the cap.
  ScopedEnv slow_lines("FAKE_CLAUDE_LINE_DELAY", "0.05");

  poll_repo(app_, db_, repo_);
  ASSERT_TRUE(app_->wait_for("review-done", 10, std::chrono::seconds(120)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));

  EXPECT_EQ(most_alive_at_once(), kDefaultReviewsAtOnce);
  // Oldest first: the reviews are claimed in the order the pull requests were listed. Two that
  // are started together may reach the reviewer in either order, never further apart.
  std::vector<int64_t> numbers = started_numbers();
  ASSERT_EQ(numbers.size(), 10u);
  // Compares each start with its listed position: the order 102, 101, 103 gives offsets 1, -1 and
  // 0, all allowed. The cast keeps the subtraction signed; with an unsigned index, -1 would wrap
  // to a huge number.
  for (size_t i = 0; i < numbers.size(); ++i)
    EXPECT_LE(std::abs(numbers[i] - 101 - static_cast<int64_t>(i)), 1) << "start " << i;
  // The tolerance above would accept a repeated number, such as 101 twice (offsets 0 and -1).
  // Comparing the sorted list with 101 to 110 shows that each pull request was started exactly
  // once.
  std::sort(numbers.begin(), numbers.end());
  std::vector<int64_t> expected(10);
  std::iota(expected.begin(), expected.end(), 101);
  EXPECT_EQ(numbers, expected);
  for (int64_t number = 101; number <= 110; ++number) {
    SCOPED_TRACE(number);
    // The upsert serves as a lookup here: for a number the poll has already stored, it returns the
    // existing row's id.
    auto pr = db_->upsert_pull_request(repo_.id, number, "", "", std::nullopt)->id;
    auto reviews = db_->list_reviews_for_pr(pr).value();
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0].status, "completed");
  }
}

// With one review at a time: what the user asks for goes before what the poller queued, a
// queued review can be cancelled, and a higher cap starts waiting reviews at once.
TEST_F(QueueTest, RequestsGoFirstAndTheCapFollowsTheSetting) {
  Dispatcher dispatcher{CommandContext{app_, db_}};
  // The cap must be 1 before the first review starts, or several of the reviews below would start
  // side by side.
  ASSERT_TRUE(dispatcher.call("set_setting", {{"key", "reviews_at_once"}, {"value", 1}}).ok());
  const std::string release = dir_.file("release");
  ScopedEnv script_name("FAKE_CLAUDE_SCRIPT", "script.jsonl");
  // Each run prints one message and then blocks until the `release` file exists, which lets the
  // test hold a slot for as long as it needs.
  script(repo_.local_path,
         R"({"type":"assistant","message":{"content":[{"type":"text","text":"on it"}]}})"
         "\n@wait-for-file " + release + "\n");

  start_review_for_pr(app_, db_, pr_id_);  // #42 takes the one slot
  // `start_review_for_pr` returns before the reviewer is up. Waiting for its call makes sure #42
  // holds the slot before the others are queued.
  ASSERT_TRUE(eventually([&] { return claude_calls().size() == 1; }, std::chrono::seconds(30)));
  const int64_t pr43 = add_pr(43), pr44 = add_pr(44), pr45 = add_pr(45);
  start_review_for_pr(app_, db_, pr43);
  auto requested = dispatcher.call("trigger_review", {{"prId", pr44}});
  ASSERT_TRUE(requested.ok()) << requested.error();
  start_review_for_pr(app_, db_, pr45);

  // `trigger_review` answers with the new review's id, while the automatic ones have to be looked
  // up through their pull requests.
  const int64_t review44 = requested.value().get<int64_t>();
  const int64_t review43 = db_->list_reviews_for_pr(pr43).value().at(0).id;
  const int64_t review45 = db_->list_reviews_for_pr(pr45).value().at(0).id;
  for (int64_t id : {review43, review44, review45}) EXPECT_EQ(status_of(id), "queued");

  ASSERT_TRUE(dispatcher.call("cancel_review", {{"reviewId", review45}}).ok());
  EXPECT_EQ(status_of(review45), "cancelled");
  // Cancelling a queued review sends its `review-done` at once, although no reviewer was ever
  // started for it.
  EXPECT_EQ(done_count(*app_, review45), 1u);

  // A second slot: the request starts beside #42 at once; #43 still waits.
  ASSERT_TRUE(dispatcher.call("set_setting", {{"key", "reviews_at_once"}, {"value", 2}}).ok());
  ASSERT_TRUE(eventually([&] { return claude_calls().size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(running_reviews(), 2u);
  EXPECT_EQ(status_of(review44), "in_progress");
  EXPECT_EQ(status_of(review43), "queued");

  // The file stays in place, so #43, which starts only when a slot frees up, passes straight
  // through its own wait.
  write_file(release, "");
  // Four events are three finished runs, #42, #43 and #44, plus the cancellation of #45 sent
  // earlier.
  ASSERT_TRUE(app_->wait_for("review-done", 4, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  // #44 was queued after #43 but starts before it because the user asked for it; #45 never reaches
  // the reviewer.
  EXPECT_EQ(started_numbers(), (std::vector<int64_t>{42, 44, 43}));
  EXPECT_EQ(status_of(review43), "completed");
  EXPECT_EQ(status_of(review44), "completed");
  EXPECT_EQ(status_of(review45), "cancelled");
  EXPECT_LE(most_alive_at_once(), 2);
}

// Once today's reviews have cost the daily limit, automatic reviews wait in the queue; the
// user's own go ahead (the page has asked them first); the waiting ones start when the limit is
// raised or the day turns. Every run here reports a cost of $5.
TEST_F(QueueTest, AutomaticReviewsWaitAtTheDailyLimitUntilItIsRaisedOrTheDayTurns) {
  Dispatcher dispatcher{CommandContext{app_, db_}};
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed command
  // is reported by name and gives a null JSON value.
  auto call = [&](const std::string& name, const Json& args) {
    auto answer = dispatcher.call(name, args);
    EXPECT_TRUE(answer.ok()) << name << ": " << answer.error();
    return answer.ok() ? answer.value() : Json();
  };
  auto set_daily_limit = [&](const Json& dollars) {
    call("set_setting", {{"key", "daily_limit_usd"}, {"value", dollars}});
  };
  auto limit = [&] { return call("get_spending_limit", Json::object()); };
  ScopedEnv script_name("FAKE_CLAUDE_SCRIPT", "script.jsonl");
  script(repo_.local_path,
         R"({"type":"assistant","message":{"content":[{"type":"text","text":"Looks fine."}]}})"
         "\n"
         R"({"type":"result","subtype":"success","is_error":false,"total_cost_usd":5.0})"
         "\n");
  size_t ended = 0;
  auto wait_for_runs = [&](size_t runs) {
    // `wait_for` counts events from the start of the test, so the target has to add up: the four
    // waits below look for 1, 2, 3 and 4 events.
    ended += runs;
    ASSERT_TRUE(app_->wait_for("review-done", ended, std::chrono::seconds(60)));
    ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  };
  auto review_of = [&](int64_t pr) { return db_->list_reviews_for_pr(pr).value().back().id; };

  // The limit equals the cost of one run. The first review starts with $0 spent and brings the
  // total to exactly $5, which already counts as reached.
  set_daily_limit(5);
  EXPECT_EQ(limit()["reached"], false);
  start_review_for_pr(app_, db_, pr_id_);
  wait_for_runs(1);
  EXPECT_EQ(limit(), Json({{"daily_limit_usd", 5.0},
                           {"review_limit_usd", nullptr},
                           {"spent_today_usd", 5.0},
                           {"reached", true},
                           {"waiting", 0},
                           {"message", "Daily limit reached — $5.00 of $5.00; reviews resume "
                                       "tomorrow or when you raise it"}}));

  // An automatic review waits, pass after pass.
  const int64_t pr43 = add_pr(43);
  start_review_for_pr(app_, db_, pr43);
  // Starting the review made one attempt already; this second pass shows that waiting doesn't wear
  // off.
  process_queued_reviews(app_, db_);
  EXPECT_EQ(status_of(review_of(pr43)), "queued");
  EXPECT_EQ(limit()["waiting"], 1);
  // The user's review does not.
  const int64_t pr44 = add_pr(44);
  call("trigger_review", {{"prId", pr44}});
  wait_for_runs(1);
  EXPECT_EQ(status_of(review_of(pr44)), "completed");
  EXPECT_EQ(status_of(review_of(pr43)), "queued");
  EXPECT_EQ(limit()["message"],
            "Daily limit reached — $10.00 of $5.00; reviews resume tomorrow or when you raise it");

  // The day turns: what was spent is yesterday's, and the next pass starts the waiting review,
  // whose cost then counts today although it was queued yesterday.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file("data.db").c_str(), &raw), SQLITE_OK);
    // The store under test has the same file open, so this connection waits up to five seconds for
    // a lock instead of failing at once.
    sqlite3_busy_timeout(raw, 5000);
    // Moves every row back a day, including the queued #43. Its `completed_at` is still NULL, and
    // `datetime` of NULL stays NULL.
    EXPECT_EQ(sqlite3_exec(raw,
                           "UPDATE reviews SET created_at = datetime(created_at, '-1 day'),"
                           " completed_at = datetime(completed_at, '-1 day')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  EXPECT_EQ(limit()["reached"], false);
  // Nothing here reacts to the date by itself; the waiting review starts on the next pass over the
  // queue.
  process_queued_reviews(app_, db_);
  wait_for_runs(1);
  EXPECT_EQ(status_of(review_of(pr43)), "completed");
  // Only #43's $5 counts, not $15 in all: its run ended today, while the other two now lie in
  // yesterday.
  EXPECT_EQ(limit()["spent_today_usd"], 5.0);

  // Reached again: the next automatic review waits until the limit is raised, then starts at
  // once.
  const int64_t pr45 = add_pr(45);
  start_review_for_pr(app_, db_, pr45);
  EXPECT_EQ(status_of(review_of(pr45)), "queued");
  // $5 spent is below $7.50, so changing the setting starts #45 without a further queue pass from
  // the test.
  set_daily_limit(7.5);
  wait_for_runs(1);
  EXPECT_EQ(status_of(review_of(pr45)), "completed");
  EXPECT_EQ(started_numbers(), (std::vector<int64_t>{42, 44, 43, 45}));
  // Off: nothing waits, whatever was spent.
  set_daily_limit(nullptr);
  // $10 has been spent today by now, above the last limit of $7.50, so only the missing limit can
  // make this false.
  EXPECT_EQ(limit()["reached"], false);
  EXPECT_EQ(limit()["daily_limit_usd"], nullptr);
}

}  // namespace
}  // namespace ovelo::testing
