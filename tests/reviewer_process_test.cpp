// Reviewer runs that always end: process groups, pipes held open by what a reviewer started,
// Stop of reviews and follow-ups, one follow-up at a time, quitting with reviews running.
#include "claude/reviewer_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/workers.h"
#include "claude/followup.h"
#include "claude/review_life.h"
#include "claude/runner.h"
#include "commands/dispatcher.h"
#include "poller/poller.h"
#include "settings/repo_policy.h"
#include "startup/startup.h"
#include "support/review_states.h"
#include "support/fake_claude.h"
#include "support/raw_http.h"
#include "support/point_gate.h"

namespace ovelo::testing {
namespace {

const char* const kTextLine =
    R"({"type":"assistant","message":{"content":[{"type":"text","text":"started"}]}})";

std::vector<pid_t> pids_in(const std::string& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) pids.push_back(std::stoi(line));
  return pids;
}

class ReviewerProcessTest : public ReviewWorld {
 protected:
  int64_t start_review(const std::string& folder_name, const std::string& script_text,
                       int64_t number = 42) {
    const std::string folder = clone(folder_name);
    script(folder, script_text);
    const int64_t pr = number == 42 ? pr_id_
                                    : db_->upsert_pull_request(repo_.id, number, "t", "u",
                                                               std::nullopt)
                                          ->id;
    const int64_t id = db_->create_review(pr, std::nullopt).value();
    EXPECT_TRUE(claim(*db_, id).value());
    (void)spawn_worker([app = app_, db = db_, id, pr, folder, number] {
      (void)run_review(app, db, id, pr, folder, "acme/tools", number, std::nullopt, std::nullopt);
    });
    return id;
  }
  bool running(int64_t review_id) {
    std::lock_guard lock(RUNNING_PROCESSES().mutex);
    auto it = RUNNING_PROCESSES().table.find(review_id);
    return it != RUNNING_PROCESSES().table.end() && it->second.group > 0;
  }
  std::vector<pid_t> reviewer_pids() { return pids_in(claude_dir() + "/pids.log"); }
  std::vector<pid_t> child_pids() { return pids_in(claude_dir() + "/children.log"); }

  ScopedEnv script_name_{"FAKE_CLAUDE_SCRIPT", "script.jsonl"};
  Dispatcher dispatcher_{CommandContext{app_, db_}};
};

TEST_F(ReviewerProcessTest, AReviewEndsWhenItsReviewerEndsWhateverHoldsItsOutput) {
  for (const std::string pipe : {"stdout", "stderr"}) {
    SCOPED_TRACE(pipe);
    const size_t children_before = child_pids().size();
    const int64_t id =
        start_review("hold-" + pipe, std::string(kTextLine) + "\n@hold-" + pipe + " 60\n" +
                                         R"({"type":"result","session_id":"s-1"})" + "\n");
    // The child sleeps for a minute; the review ends within seconds of the reviewer.
    ASSERT_TRUE(app_->wait_for("review-done", children_before + 1, std::chrono::seconds(20)));
    EXPECT_EQ(status_of(id), "completed");
    ASSERT_EQ(child_pids().size(), children_before + 1);
    // What the reviewer left running went with its group.
    EXPECT_TRUE(eventually([&] { return process_ended(child_pids().back()); },
                           std::chrono::seconds(10)));
  }
}

TEST_F(ReviewerProcessTest, StopEndsTheWholeGroupAndKillsWhatIgnoresSigterm) {
  set_watchdog_timings(WatchdogTimings{std::chrono::milliseconds(10'000), 120,
                                       std::chrono::milliseconds(300)});
  const int64_t id = start_review(
      "stubborn", std::string(kTextLine) + "\n@hold-stdout 60\n@ignore-term\n@sleep 60\n");
  ASSERT_TRUE(app_->wait_for("review-stream", 1, std::chrono::seconds(30)));
  ASSERT_TRUE(eventually([&] { return child_pids().size() == 1; }, std::chrono::seconds(10)));
  auto stopped = dispatcher_.call("cancel_review", {{"reviewId", id}});
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(20)));
  EXPECT_EQ(status_of(id), "cancelled");
  EXPECT_TRUE(eventually([&] { return process_ended(reviewer_pids().at(0)); },
                         std::chrono::seconds(10)));
  EXPECT_TRUE(eventually([&] { return process_ended(child_pids().at(0)); },
                         std::chrono::seconds(10)));
}

TEST_F(ReviewerProcessTest, FollowUpsRunOneAtATimeAndStopEndsThem) {
  const int64_t id = db_->create_review(pr_id_, std::nullopt).value();
  ASSERT_TRUE(set_review_status(*db_, id, "completed").ok());
  ASSERT_TRUE(db_->set_pr_session_id(pr_id_, "s-1").ok());
  ScopedEnv followup_script("FAKE_CLAUDE_FOLLOWUP_SCRIPT",
                            script(repo_.local_path, std::string(kTextLine) + "\n@sleep 60\n"));
  const Json question = {{"reviewId", id}, {"message", "- is this fine?"}};

  ASSERT_TRUE(dispatcher_.call("send_followup", question).ok());
  ASSERT_TRUE(app_->wait_for("review-stream", 1, std::chrono::seconds(30)));
  // A second question while the first is answered would resume the same session twice.
  auto second = dispatcher_.call("send_followup", question);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "A follow-up is already running for this review");

  // Stop reaches the follow-up; the review keeps its own status.
  ASSERT_TRUE(dispatcher_.call("cancel_review", {{"reviewId", id}}).ok());
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(20)));
  EXPECT_TRUE(eventually([&] { return process_ended(reviewer_pids().at(0)); },
                         std::chrono::seconds(10)));
  EXPECT_EQ(status_of(id), "completed");
  EXPECT_TRUE(app_->events_named("review-error").empty());
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));

  // Once it has ended, the next question is taken.
  ScopedEnv quick("FAKE_CLAUDE_FOLLOWUP_SCRIPT", std::nullopt);
  ASSERT_TRUE(dispatcher_.call("send_followup", question).ok());
  ASSERT_TRUE(app_->wait_for("review-done", 2, std::chrono::seconds(30)));
  ASSERT_EQ(claude_calls().size(), 2u);
  EXPECT_EQ(claude_calls()[1].args.back(), "- is this fine?");
}

// Silence is measured on the watchdog's own time source (the monotonic clock in the
// application), never on the wall clock: a source that stands still, as the monotonic clock does
// while the machine sleeps, keeps a silent reviewer alive however far real time moves on; a step
// of the source ends the reviewer at the next tick.
TEST_F(ReviewerProcessTest, TheWatchdogMeasuresSilenceOnItsOwnClock) {
  set_watchdog_timings(WatchdogTimings{std::chrono::milliseconds(50), 1, std::chrono::seconds(5)});
  auto now_ms = std::make_shared<std::atomic<int64_t>>(1'000'000);
  set_watchdog_clock([now_ms] { return now_ms->load(); });

  ::testing::internal::CaptureStderr();
  const int64_t calm = start_review("calm", std::string(kTextLine) + "\n@sleep 2.5\n" + kTextLine);
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(30)));
  EXPECT_EQ(status_of(calm), "completed");

  const int64_t stepped =
      start_review("stepped", std::string(kTextLine) + "\n@sleep 60\n" + kTextLine, 43);
  ASSERT_TRUE(app_->wait_for("review-stream", 3, std::chrono::seconds(30)));
  *now_ms += 10 * 60'000;  // within the review's time limit
  ASSERT_TRUE(app_->wait_for("review-done", 2, std::chrono::seconds(10)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  set_watchdog_clock(nullptr);

  EXPECT_EQ(status_of(stepped), "failed");
  EXPECT_EQ(log.find("Watchdog: no output for 1s, killing process (pid " +
                     std::to_string(reviewer_pids().at(0)) + ")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Watchdog: no output for 1s, killing process (pid " +
                     std::to_string(reviewer_pids().at(1)) + ")"),
            std::string::npos)
      << log;
}

// A review still running at its repository's "Longest review" is stopped and fails, saying why.
TEST_F(ReviewerProcessTest, AReviewStillRunningAtItsTimeLimitFails) {
  set_watchdog_timings(
      WatchdogTimings{std::chrono::milliseconds(50), 1'000'000, std::chrono::seconds(5)});
  auto now_ms = std::make_shared<std::atomic<int64_t>>(1'000'000);
  set_watchdog_clock([now_ms] { return now_ms->load(); });
  ASSERT_TRUE(write_repo_policy(*db_, repo_.id, {{"longest_review_minutes", 45}}).ok());

  ::testing::internal::CaptureStderr();
  const int64_t id = start_review("long", std::string(kTextLine) + "\n@sleep 60\n" + kTextLine);
  ASSERT_TRUE(app_->wait_for("review-stream", 1, std::chrono::seconds(30)));
  *now_ms += 44 * 60'000;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(running(id));
  *now_ms += 2 * 60'000;
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(10)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  set_watchdog_clock(nullptr);

  EXPECT_EQ(status_of(id), "failed");
  const auto errors = app_->events_named("review-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["message"], "Review stopped after 45 min");
  EXPECT_NE(log.find("[WARN]  Review " + std::to_string(id) + ": Review stopped after 45 min"),
            std::string::npos)
      << log;
  EXPECT_TRUE(process_ended(reviewer_pids().at(0)));
}

// A stop finds the run's watchdog to wake, and the run ends before the wake lands (the stop's
// own SIGTERM ends it): the wake reaches what the run shared with its watchdog only while that
// is still there, never what went with the ended run's thread. A wake into a thread's stack
// that is gone shows as a hang or a crash here (quitting while a review ended once hung the
// randomized schedules so), and an address sanitizer reports it every time.
TEST_F(ReviewerProcessTest, AStopWhoseRunEndsBeforeItWakesTheWatchdogReachesNothingGone) {
  const int64_t id = db_->create_review(pr_id_, std::nullopt).value();
  const std::string folder = clone("ends");
  script(folder, std::string(kTextLine) + "\n@sleep 60\n");
  ASSERT_TRUE(reserve_run(id, RunKind::Review));

  Result<RunOutcome> outcome = make_error("not run");
  std::optional<RunKind> stopped;
  std::atomic<bool> spoke{false};
  {
    PointGate gate(set_run_hook, RunPoint::Waking, id);
    // The run's own thread, as a runner's is: what the run kept goes when it ends.
    std::thread run([&] {
      outcome = run_reviewer(id, {"-p", "review"}, folder,
                             [&](int fd, const std::function<void()>& on_output, int stop_fd) {
                               LineReader reader(fd, stop_fd);
                               while (reader.next_line()) {
                                 on_output();
                                 spoke = true;
                               }
                             });
    });
    EXPECT_TRUE(eventually([&] { return spoke.load(); }, std::chrono::seconds(30)));
    std::thread stop([&] { stopped = stop_run(id); });
    EXPECT_TRUE(gate.wait_reached());
    run.join();  // the stopped reviewer has ended, and its run with it
    gate.open();
    stop.join();
  }

  EXPECT_EQ(stopped, RunKind::Review);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->status.signal, SIGTERM);
  EXPECT_FALSE(running_kind(id).has_value());
  EXPECT_TRUE(process_ended(reviewer_pids().at(0)));
}

TEST_F(ReviewerProcessTest, QuittingEndsRunningReviewsAndMarksThemCancelled) {
  const int64_t first = start_review("slow-1", std::string(kTextLine) + "\n@sleep 60\n");
  const int64_t second = start_review("slow-2", std::string(kTextLine) + "\n@sleep 60\n", 43);
  ASSERT_TRUE(eventually([&] { return running(first) && running(second); },
                         std::chrono::seconds(30)));
  ASSERT_TRUE(app_->wait_for("review-stream", 2, std::chrono::seconds(30)));

  ::testing::internal::CaptureStderr();
  stop_core(*app_, *db_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (int64_t id : {first, second}) {
    EXPECT_EQ(status_of(id), "cancelled");
    EXPECT_NE(log.find("[INFO] Review " + std::to_string(id) + " cancelled: Stopped: Ovelo quit"),
              std::string::npos)
        << log;
  }
  for (pid_t pid : reviewer_pids()) EXPECT_TRUE(process_ended(pid)) << pid;
  EXPECT_TRUE(RUNNING_PROCESSES().table.empty());

  // A review still waiting for a slot stays queued for the next start; none starts any more.
  const int64_t waiting = db_->create_review(pr_id_, std::nullopt).value();
  process_queued_reviews(app_, db_);
  EXPECT_EQ(status_of(waiting), "queued");
  EXPECT_EQ(claude_calls().size(), 2u);
}

}  // namespace
}  // namespace ovelo::testing
