#include <gtest/gtest.h>

#include <thread>

#include "base/workers.h"
#include "claude/runner.h"
#include "poller/poller.h"
#include "support/fake_claude.h"

namespace ovelo::testing {
namespace {

size_t done_count(RecordingApp& app, int64_t review_id) {
  size_t n = 0;
  for (const auto& e : app.events_named("review-done"))
    if (e.payload["review_id"] == review_id) ++n;
  return n;
}

using QueueTest = ReviewWorld;

TEST_F(QueueTest, EachQueuedReviewRunsOnceWithItsOwnModel) {
  int64_t other_pr = db_->upsert_pull_request(repo_.id, 43, "Other", "u", std::nullopt)->id;
  int64_t with_model = db_->create_review(pr_id_, std::string("opus")).value();
  int64_t without_model = db_->create_review(other_pr, std::nullopt).value();

  // Two claimants at once: the polling thread's queue pass and a second one.
  std::thread second([&] { process_queued_reviews(app_, db_); });
  process_queued_reviews(app_, db_);
  second.join();
  ASSERT_TRUE(app_->wait_for("review-done", 2, std::chrono::seconds(30)));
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
    args_by_pr[call.args.back().substr(0, 14)] = call.args;
  }
  const std::string prompt42 = build_review_prompt(42, "acme/tools", std::nullopt);
  const std::string prompt43 = build_review_prompt(43, "acme/tools", std::nullopt);
  EXPECT_EQ(args_by_pr["Review PR #42 "],
            build_review_args(prompt42, "opus", std::nullopt, kReadOnlyTools));
  EXPECT_EQ(args_by_pr["Review PR #43 "],
            build_review_args(prompt43, std::nullopt, std::nullopt, kReadOnlyTools));

  process_queued_reviews(app_, db_);  // nothing is queued any more
  EXPECT_EQ(claude_calls().size(), 2u);
}

TEST_F(QueueTest, AClaimedReviewThatCannotRunIsFailed) {
  struct Case {
    const char* name;
    std::function<int64_t()> make;
  };
  const std::vector<Case> cases = {
      {"repository removed",
       [&] {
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
  ASSERT_TRUE(db_->set_pr_session_id(pr_id_, "old-session").ok());
  start_review_for_pr(app_, repo_.local_path, "acme/tools", db_, pr_id_, 42);
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));

  auto reviews = db_->list_reviews_for_pr(pr_id_).value();
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0].status, "completed");
  EXPECT_FALSE(reviews[0].model.has_value());
  auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 1u);
  // Automatic reviews never resume an earlier conversation.
  EXPECT_EQ(calls[0].args, build_review_args(build_review_prompt(42, "acme/tools", std::nullopt),
                                             std::nullopt, std::nullopt, kReadOnlyTools));
  process_queued_reviews(app_, db_);
  EXPECT_EQ(claude_calls().size(), 1u);
}

TEST_F(QueueTest, StartReviewForPrReportsAFailedRunWithThePrNumber) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path());
  ::testing::internal::CaptureStderr();
  start_review_for_pr(app_, repo_.local_path, "acme/tools", db_, pr_id_, 42);
  ASSERT_TRUE(app_->wait_for("review-error", 1, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  std::string log = ::testing::internal::GetCapturedStderr();

  std::string message = app_->events_named("review-error").at(0).payload["message"];
  EXPECT_EQ(message.rfind("Review failed for PR #42: Failed to spawn claude: ", 0), 0u) << message;
  EXPECT_NE(log.find("[ERROR] " + message + "\n"), std::string::npos);
  auto reviews = db_->list_reviews_for_pr(pr_id_).value();
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0].status, "failed");
  EXPECT_EQ(done_count(*app_, reviews[0].id), 1u);
}

}  // namespace
}  // namespace ovelo::testing
