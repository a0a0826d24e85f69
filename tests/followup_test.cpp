#include "claude/followup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/workers.h"
#include "support/review_states.h"
#include "support/fake_claude.h"

namespace ovelo::testing {
namespace {

class FollowupTest : public ReviewWorld {
 protected:
  FollowupTest() {
    review_id_ = db_->create_review(pr_id_, std::nullopt).value();
    EXPECT_TRUE(claim(*db_, review_id_).value());
    EXPECT_TRUE(set_review_status(*db_, review_id_, "failed").ok());
  }
  std::vector<std::pair<std::string, std::string>> stored() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : messages_of(review_id_)) out.emplace_back(m.msg_type, m.content);
    return out;
  }
  int64_t review_id_;
};

TEST_F(FollowupTest, ArgumentsResumeTheSessionWithoutAModel) {
  // The options, then "--", then the question: a question that begins with "-" (a Markdown
  // list item) is not read as an option.
  for (const char* tools : {kReadOnlyTools, kFullTools}) {
    const std::vector<std::string> expected = {
        "-p",          "--resume",  "s-1",           "--output-format",
        "stream-json", "--verbose", "--allowedTools", tools,
        "--setting-sources", "user",
        "--",          "- is \"x\" fine?\n$(rm -rf ~)"};
    EXPECT_EQ(build_followup_args("- is \"x\" fine?\n$(rm -rf ~)", "s-1", tools), expected);
  }
}

TEST_F(FollowupTest, AnswerStreamsIntoTheReviewAndTheStatusStays) {
  // Standard error is logged, as a review's is.
  ScopedEnv script_env("FAKE_CLAUDE_FOLLOWUP_SCRIPT",
                       script(repo_.local_path,
                              "@stderr a warning of the reviewer\n"
                              "{\"type\":\"system\",\"session_id\":\"s-2\"}\n"
                              "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":"
                              "\"text\",\"text\":\"Yes, line 12.\"}]}}\n"
                              "{\"type\":\"result\",\"result\":\"Yes, line 12.\","
                              "\"session_id\":\"s-3\"}\n"));
  ::testing::internal::CaptureStderr();
  const std::string question = "Is the bounds check enough?";
  Status result = send_followup(app_, db_, review_id_, pr_id_, "s-1", repo_.local_path, question);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok()) << result.error();

  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(stored(), (std::vector<Pair>{{"user", question}, {"text", "Yes, line 12."}}));
  auto streamed = app_->events_named("review-stream");
  ASSERT_EQ(streamed.size(), 1u);  // the question itself is never streamed
  EXPECT_EQ(streamed[0].payload["content"], "Yes, line 12.");
  EXPECT_EQ(app_->events().back().name, "review-done");
  EXPECT_EQ(app_->events_named("review-done").size(), 1u);
  EXPECT_TRUE(app_->events_named("review-ended").empty());  // a follow-up is no review's end
  EXPECT_EQ(status_of(review_id_), "failed");
  EXPECT_EQ(db_->get_pull_request(pr_id_).value()->session_id, "s-3");
  EXPECT_NE(log.find("[WARN] claude stderr: a warning of the reviewer\n"), std::string::npos)
      << log;

  auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cwd, repo_.local_path);
  EXPECT_EQ(calls[0].args, build_followup_args(question, "s-1", kReadOnlyTools));
}

TEST_F(FollowupTest, AFailingReviewerIsReportedAndStillEndsWithReviewDone) {
  ScopedEnv script_env(
      "FAKE_CLAUDE_FOLLOWUP_SCRIPT",
      script(repo_.local_path, "@stderr error: unknown option '- is this fine?'\n@stderr\n@exit 1\n"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(
      spawn_followup(app_, db_, review_id_, pr_id_, "s-1", repo_.local_path, "Anything else?")
          .ok());
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stored(),
            (std::vector<std::pair<std::string, std::string>>{{"user", "Anything else?"}}));
  const std::string reason = "exited with status 1: error: unknown option '- is this fine?'";
  auto errors = app_->events_named("review-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["message"], "Follow-up failed: " + reason);
  EXPECT_NE(log.find("[ERROR] Follow-up of review " + std::to_string(review_id_) + " failed: " +
                     reason + "\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(app_->events_named("review-stream").empty());
  EXPECT_EQ(status_of(review_id_), "failed");  // the review's own status stays
}

TEST_F(FollowupTest, MissingReviewerIsLoggedAndReportedWithTheirOwnTexts) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(
      spawn_followup(app_, db_, review_id_, pr_id_, "s-1", repo_.local_path, "Still there?").ok());
  ASSERT_TRUE(app_->wait_for("review-error", 1, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  std::string log = ::testing::internal::GetCapturedStderr();

  std::string message = app_->events_named("review-error").at(0).payload["message"];
  const std::string emitted_prefix = "Follow-up failed: Failed to spawn claude: ";
  ASSERT_EQ(message.rfind(emitted_prefix, 0), 0u) << message;
  const std::string error = message.substr(std::string("Follow-up failed: ").size());
  EXPECT_NE(log.find("] [ERROR] Followup failed: " + error + "\n"), std::string::npos) << log;
  EXPECT_EQ(app_->events_named("review-done").size(), 1u);  // the view stops showing it running
  EXPECT_EQ(stored(), (std::vector<std::pair<std::string, std::string>>{{"user", "Still there?"}}));
}

}  // namespace
}  // namespace ovelo::testing
