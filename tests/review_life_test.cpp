// The life of a review when things happen close together: Stop, a new head, ignoring and a
// second request landed exactly between the queue's claim and the runner's start (a hook holds
// the thread there), a worktree kept until its reviewer has ended, each review its own
// conversation, and a review failed at start-up saying why.
#include "claude/review_life.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/workers.h"
#include "claude/pr_runs.h"
#include "claude/reviewer_process.h"
#include "commands/dispatcher.h"
#include "poller/poller.h"
#include "repos/worktree.h"
#include "startup/startup.h"
#include "support/fake_claude.h"
#include "support/github_double.h"
#include "support/point_gate.h"
#include "support/review_states.h"

namespace ovelo::testing {
namespace {

const char* const kAnswer =
    "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Fine.\\n\\n"
    "```findings\\n```\"}]}}\n"
    "{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Fine.\"}\n";

size_t done_events(RecordingApp& app, int64_t review_id) {
  size_t n = 0;
  for (const auto& e : app.events_named("review-done"))
    if (e.payload["review_id"] == review_id && e.payload["followup"] == false) ++n;
  return n;
}

class ReviewLifeTest : public ReviewWorld {
 protected:
  ReviewLifeTest() : github_(dir_.file("gh-double"), "acme/tools") {
    // A real clone of the double, so the reviewer runs in a worktree of its own.
    const std::string clone_path = dir_.file("clones/tools");
    github_.clone_to(clone_path);
    EXPECT_TRUE(db_->remove_repo(repo_.id).ok());
    repo_.local_path = clone_path;
    EXPECT_EQ(db_->add_repo(clone_path, "acme/tools").value(), repo_.id);
    head_ = github_.push_pr_head(42, "fix.c", "int x;\n");
    EXPECT_TRUE(db_->set_pr_head_sha(pr_id_, head_).ok());
    list_head(head_);
    write_file(dir_.file("script.jsonl"), kAnswer);
  }
  void TearDown() override {
    set_review_life_hook({});
    ReviewWorld::TearDown();
  }

  // What `gh pr list` answers for acme/tools: #42 at `head`.
  void list_head(const std::string& head) {
    Json listing = Json::array({{{"number", 42},
                                 {"title", "Fix build"},
                                 {"url", "https://github.com/acme/tools/pull/42"},
                                 {"author", {{"login", "octocat"}, {"is_bot", false}}},
                                 {"isDraft", false},
                                 {"headRefOid", head}}});
    write_file(gh_dir() + "/list/acme__tools.json", listing.dump());
  }
  CommandOutcome command(const std::string& name, const Json& args) {
    return dispatcher_.call(name, args);
  }
  bool settled() { return wait_for_workers(std::chrono::seconds(60)); }
  std::vector<Review> reviews() { return db_->list_reviews_for_pr(pr_id_).value(); }

  GithubDouble github_;
  std::string head_;
  ScopedEnv script_{"FAKE_CLAUDE_SCRIPT", dir_.file("script.jsonl")};
  Dispatcher dispatcher_{CommandContext{app_, db_}};
};

enum class Action { Stop, NewHead, Ignore, SecondRequest };

// Each action landed at each point of a review's start: the review ends as the action says,
// told once, its reviewer never started, and the pull request free again afterwards.
TEST_F(ReviewLifeTest, AnActionLandedBetweenClaimAndStartWins) {
  struct Case {
    LifePoint point;
    Action action;
  };
  const Case cases[] = {
      {LifePoint::Claimed, Action::Stop},          {LifePoint::Starting, Action::Stop},
      {LifePoint::Claimed, Action::NewHead},       {LifePoint::Starting, Action::NewHead},
      {LifePoint::Claimed, Action::Ignore},        {LifePoint::Starting, Action::Ignore},
      {LifePoint::Claimed, Action::SecondRequest}, {LifePoint::Starting, Action::SecondRequest},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("point " + std::to_string(static_cast<int>(c.point)) + ", action " +
                 std::to_string(static_cast<int>(c.action)));
    // Every round starts from a watched pull request without reviews of its current head.
    ASSERT_EQ(command("set_pr_ignored", {{"prId", pr_id_}, {"ignored", false}}).ok(), true);
    const std::string head = github_.push_pr_head(42, "fix.c", "round " + std::to_string(++round));
    ASSERT_TRUE(db_->set_pr_head_sha(pr_id_, head).ok());
    list_head(head);
    const size_t calls_before = claude_calls().size();

    const int64_t review = db_->create_review_if_idle(pr_id_, std::nullopt, true).value().value();
    PointGate gate(set_review_life_hook, c.point, review);
    // The queue runs on a thread of its own here, as it does on the polling thread.
    std::thread queue([&] { process_queued_reviews(app_, db_); });
    ASSERT_TRUE(gate.wait_reached());

    std::optional<std::string> stopped;
    switch (c.action) {
      case Action::Stop:
        ASSERT_TRUE(command("cancel_review", {{"reviewId", review}}).ok());
        stopped = kStoppedByUser;
        break;
      case Action::NewHead: {
        const std::string newer = github_.push_pr_head(42, "fix.c", "newer " + head);
        list_head(newer);
        poll_repo(app_, db_, repo_);
        stopped = kStoppedNewHead;
        break;
      }
      case Action::Ignore:
        ASSERT_TRUE(command("set_pr_ignored", {{"prId", pr_id_}, {"ignored", true}}).ok());
        stopped = kStoppedIgnored;
        break;
      case Action::SecondRequest: {
        CommandOutcome second = command("trigger_review", {{"prId", pr_id_}});
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(), "A review of this pull request is already queued or running");
        break;
      }
    }
    if (stopped) {
      // Told at once, before the runner goes on.
      EXPECT_EQ(status_of(review), "cancelled");
      EXPECT_EQ(db_->get_review(review).value()->error, stopped);
      EXPECT_EQ(done_events(*app_, review), 1u);
    }
    gate.open();
    queue.join();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(wait_pr_released(pr_id_, std::chrono::seconds(30)));

    EXPECT_EQ(done_events(*app_, review), 1u);
    for (const Review& r : reviews())
      EXPECT_TRUE(r.status == "completed" || r.status == "cancelled") << r.id << " " << r.status;
    const size_t started = claude_calls().size() - calls_before;
    switch (c.action) {
      case Action::Stop:
      case Action::Ignore:
        EXPECT_EQ(status_of(review), "cancelled");
        EXPECT_EQ(started, 0u);  // the cancelled review's reviewer never started
        break;
      case Action::NewHead:
        // The old head's review never ran; the new head's did, after it.
        EXPECT_EQ(status_of(review), "cancelled");
        EXPECT_EQ(started, 1u);
        EXPECT_EQ(reviews().back().status, "completed");
        EXPECT_NE(reviews().back().id, review);
        break;
      case Action::SecondRequest:
        EXPECT_EQ(status_of(review), "completed");
        EXPECT_EQ(started, 1u);
        EXPECT_EQ(reviews().back().id, review);  // the second request made no review
        break;
    }
    if (c.action == Action::Ignore)
      EXPECT_FALSE(std::filesystem::exists(pr_worktree_path("acme/tools", 42)));
  }
  // After all of it the pull request is reviewed on request again.
  const Json again = command("trigger_review", {{"prId", pr_id_}}).value();
  ASSERT_TRUE(settled());
  ASSERT_TRUE(wait_pr_released(pr_id_, std::chrono::seconds(30)));
  EXPECT_EQ(status_of(again.get<int64_t>()), "completed");
}

// The most reviewers alive at once, from the fake's "start <pid>" and "end <pid>" lines.
int most_at_once(const std::string& runs_log) {
  std::istringstream in(runs_log);
  std::string word, pid;
  int alive = 0, most = 0;
  while (in >> word >> pid) {
    alive += word == "start" ? 1 : -1;
    most = std::max(most, alive);
  }
  return most;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Ignoring a pull request whose reviewer runs (and does not end at SIGTERM): the review is
// cancelled at once, and its worktree stays until the reviewer has ended.
TEST_F(ReviewLifeTest, TheWorktreeGoesOnlyAfterItsReviewerHasEnded) {
  set_watchdog_timings(WatchdogTimings{std::chrono::milliseconds(10'000), 120,
                                       std::chrono::milliseconds(1'500)});
  write_file(dir_.file("script.jsonl"),
             std::string("@ignore-term\n") +
                 "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\","
                 "\"text\":\"Reading.\"}]}}\n@sleep 60\n");
  const int64_t review = command("trigger_review", {{"prId", pr_id_}}).value().get<int64_t>();
  ASSERT_TRUE(app_->wait_for("review-stream", 1, std::chrono::seconds(30)));
  const std::string worktree = pr_worktree_path("acme/tools", 42);
  ASSERT_TRUE(std::filesystem::is_directory(worktree));
  ASSERT_EQ(claude_calls().size(), 1u);
  const pid_t reviewer = [&] {
    std::lock_guard lock(RUNNING_PROCESSES().mutex);
    auto it = RUNNING_PROCESSES().table.find(review);
    return it == RUNNING_PROCESSES().table.end() ? 0 : it->second.group;
  }();
  ASSERT_GT(reviewer, 0);

  ASSERT_TRUE(command("set_pr_ignored", {{"prId", pr_id_}, {"ignored", true}}).ok());
  EXPECT_EQ(status_of(review), "cancelled");
  EXPECT_EQ(done_events(*app_, review), 1u);
  // The reviewer ignores SIGTERM: while it lives, its folder stays.
  ASSERT_TRUE(alive(reviewer));
  EXPECT_TRUE(std::filesystem::is_directory(worktree));
  ASSERT_TRUE(alive(reviewer));

  ASSERT_TRUE(wait_pr_released(pr_id_, std::chrono::seconds(30)));
  ASSERT_TRUE(settled());
  EXPECT_FALSE(std::filesystem::exists(worktree));
  EXPECT_EQ(status_of(review), "cancelled");
  EXPECT_EQ(done_events(*app_, review), 1u);
  EXPECT_TRUE(app_->events_named("review-ended").empty());  // an ignored one is not notified
  set_watchdog_timings(WatchdogTimings{});
}

// The argument that follows `name` in a reviewer call, if any.
std::optional<std::string> option(const FakeClaudeCall& call, const std::string& name) {
  for (size_t i = 0; i + 1 < call.args.size(); ++i)
    if (call.args[i] == name) return call.args[i + 1];
  return std::nullopt;
}

// A review names its conversation; a re-review continues the latest in a copy of its own; a
// follow-up resumes its own review's conversation, even after a newer review.
TEST_F(ReviewLifeTest, EachReviewIsItsOwnConversation) {
  const int64_t first = command("trigger_review", {{"prId", pr_id_}}).value().get<int64_t>();
  ASSERT_TRUE(settled());
  ASSERT_TRUE(wait_pr_released(pr_id_, std::chrono::seconds(30)));
  const int64_t second = command("trigger_review", {{"prId", pr_id_}}).value().get<int64_t>();
  ASSERT_TRUE(settled());
  ASSERT_TRUE(wait_pr_released(pr_id_, std::chrono::seconds(30)));
  ASSERT_TRUE(command("send_followup", {{"reviewId", first}, {"message", "And line 3?"}}).ok());
  ASSERT_TRUE(settled());
  ASSERT_TRUE(wait_pr_released(pr_id_, std::chrono::seconds(30)));

  const std::optional<std::string> first_session = db_->get_review(first).value()->session_id;
  const std::optional<std::string> second_session = db_->get_review(second).value()->session_id;
  ASSERT_TRUE(first_session && second_session);
  EXPECT_NE(*first_session, *second_session);
  EXPECT_EQ(first_session->size(), 36u);

  const auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(option(calls[0], "--session-id"), first_session);
  EXPECT_EQ(option(calls[0], "--resume"), std::nullopt);
  EXPECT_EQ(option(calls[1], "--session-id"), second_session);
  EXPECT_EQ(option(calls[1], "--resume"), first_session);
  EXPECT_NE(std::find(calls[1].args.begin(), calls[1].args.end(), "--fork-session"),
            calls[1].args.end());
  // The follow-up to the first review continues the first conversation, not the latest.
  EXPECT_EQ(option(calls[2], "--resume"), first_session);
  EXPECT_EQ(option(calls[2], "--session-id"), std::nullopt);
  EXPECT_EQ(calls[2].args.back(), "And line 3?");
}

// A follow-up never runs beside a review of its pull request: a review asked for during a
// follow-up waits for it, and a follow-up asked for during a review is refused.
TEST_F(ReviewLifeTest, AFollowUpAndAReviewOfOnePullRequestNeverRunTogether) {
  const int64_t first = command("trigger_review", {{"prId", pr_id_}}).value().get<int64_t>();
  ASSERT_TRUE(settled());
  ASSERT_TRUE(wait_pr_released(pr_id_, std::chrono::seconds(30)));

  // A follow-up and a review that each wait for a file before they answer.
  ScopedEnv slow("FAKE_CLAUDE_FOLLOWUP_SCRIPT", dir_.file("followup.jsonl"));
  write_file(dir_.file("followup.jsonl"),
             "@wait-for-file " + dir_.file("answer-followup") + "\n" + kAnswer);
  write_file(dir_.file("script.jsonl"),
             "@wait-for-file " + dir_.file("answer-review") + "\n" + kAnswer);

  ASSERT_TRUE(command("send_followup", {{"reviewId", first}, {"message", "Why?"}}).ok());
  ASSERT_TRUE(eventually([&] { return claude_calls().size() == 2; }, std::chrono::seconds(30)));
  CommandOutcome again = command("send_followup", {{"reviewId", first}, {"message", "Again?"}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "A follow-up is already running for this review");
  const int64_t waiting = command("trigger_review", {{"prId", pr_id_}}).value().get<int64_t>();
  EXPECT_EQ(status_of(waiting), "queued");  // the follow-up holds the pull request

  write_file(dir_.file("answer-followup"), "");
  ASSERT_TRUE(eventually([&] { return claude_calls().size() == 3; }, std::chrono::seconds(30)));
  EXPECT_EQ(status_of(waiting), "in_progress");
  CommandOutcome during = command("send_followup", {{"reviewId", first}, {"message", "Now?"}});
  ASSERT_FALSE(during.ok());
  EXPECT_EQ(during.error(), "A review of this pull request is already queued or running");

  write_file(dir_.file("answer-review"), "");
  ASSERT_TRUE(eventually([&] { return status_of(waiting) == "completed"; },
                         std::chrono::seconds(60)));
  ASSERT_TRUE(settled());
  EXPECT_EQ(claude_calls().size(), 3u);
  // Never two at once: each reviewer ended before the next started.
  EXPECT_EQ(most_at_once(read_file(claude_dir() + "/runs.log")), 1) << read_file(claude_dir() + "/runs.log");
}

TEST_F(ReviewLifeTest, AReviewFoundRunningAtStartUpFailsSayingWhy) {
  const int64_t review = db_->create_review_if_idle(pr_id_, std::nullopt, false).value().value();
  ASSERT_TRUE(claim(*db_, review).value());
  recover_stuck_reviews(*db_);
  const Review failed = db_->get_review(review).value().value();
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, std::optional<std::string>("Ovelo stopped while this review was running"));
}

}  // namespace
}  // namespace ovelo::testing
