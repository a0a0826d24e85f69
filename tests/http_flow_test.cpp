// A whole session of browser mode, spoken only over HTTP as the page speaks it: add a clone,
// watch its pull request's automatic review stream in, read it back, resolve a finding, ask a
// follow-up, re-review with another model, cancel a running review, ignore and unignore.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_claude.h"
#include "support/fixtures.h"
#include "support/serve_process.h"

namespace ovelo::testing {
namespace {

// The review-stream events of one review, as (msg_type, content) pairs.
std::vector<std::pair<std::string, std::string>> streamed(EventStream& events, int64_t review_id) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& event : events.events()) {
    if (event.name != "review-stream") continue;
    const Json payload = Json::parse(event.data);
    if (payload["review_id"] == review_id)
      out.emplace_back(payload["msg_type"].get<std::string>(),
                       payload["content"].get<std::string>());
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> stored(const Json& messages) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& message : messages)
    out.emplace_back(message["msg_type"].get<std::string>(), message["content"].get<std::string>());
  return out;
}

TEST(HttpFlowTest, ReviewAPullRequestFromTheBrowser) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  FakeTools tools;
  ScopedEnv gh_dir("FAKE_GH_DIR", dir.file("gh"));
  ScopedEnv claude_dir("FAKE_CLAUDE_DIR", dir.file("claude"));
  // The reviewer plays scripts from the clone's folder, so the test can change what the next
  // run does: first reviews play review.jsonl, runs that resume a session resume.jsonl.
  ScopedEnv script("FAKE_CLAUDE_SCRIPT", "review.jsonl");
  ScopedEnv followup_script("FAKE_CLAUDE_FOLLOWUP_SCRIPT", "resume.jsonl");
  std::filesystem::create_directories(dir.file("gh/list"));
  std::filesystem::create_directories(dir.file("claude"));

  const std::string clone = dir.file("widgets");
  ASSERT_EQ(sh("git init -q '" + clone + "' && git -C '" + clone +
               "' remote add origin https://github.com/acme/widgets.git"),
            0);
  write_file(clone + "/review.jsonl", read_file(fixtures_dir() + "/transcript-review.jsonl"));
  write_file(clone + "/resume.jsonl", read_file(fixtures_dir() + "/transcript-followup.jsonl"));
  write_file(dir.file("gh/list/acme__widgets.json"),
             R"([{"number":7,"title":"Add widgets","url":"https://github.com/acme/widgets/pull/7",)"
             R"("author":{"login":"octocat"},"headRefOid":"abc123"}])");

  ServeProcess server;
  {
    EventStream events(server);
    ASSERT_TRUE(events.wait_connected());

    // Add the repository; its review-requested pull request is reviewed at once.
    const Json repo = server.command("add_repo", {{"path", clone}});
    EXPECT_EQ(repo["github_repo"], "acme/widgets");
    EXPECT_EQ(server.command("list_repos"), Json::array({repo}));
    ASSERT_TRUE(events.wait_for("review-done", 1));
    // The end is told with the review's record as it ended.
    Json done;
    for (const auto& event : events.events())
      if (event.name == "review-done") done = Json::parse(event.data);
    EXPECT_EQ(done.value("review_id", 0), 1);
    EXPECT_EQ(done["review"].value("status", ""), "completed");

    const Json prs = server.command("list_pull_requests");
    ASSERT_EQ(prs.size(), 1u);
    const Json pr = prs[0];
    EXPECT_EQ(pr["pr_number"], 7);
    EXPECT_EQ(pr["github_repo"], "acme/widgets");
    EXPECT_EQ(pr["latest_review_id"], 1);
    EXPECT_EQ(pr["latest_review_status"], "completed");
    const int64_t pr_id = pr["id"].get<int64_t>();

    // What streamed is what was stored, in the same order.
    const Json messages = server.command("get_review_messages", {{"reviewId", 1}});
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(stored(messages), streamed(events, 1));
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const Json& m) { return m["msg_type"] == "tool_use"; }));

    // Resolve a finding.
    const std::string key = "Out-of-bounds read::src/parser.c::12";
    server.command("set_finding_resolved", {{"prId", pr_id}, {"findingKey", key}, {"resolved", true}});
    EXPECT_EQ(server.command("get_resolved_findings", {{"prId", pr_id}}), Json::array({key}));

    // A follow-up: the question is stored as "user" (never streamed), then the answer.
    EXPECT_EQ(
        server.command("send_followup", {{"reviewId", 1}, {"message", "Is 12 the only place?"}}),
        nullptr);
    ASSERT_TRUE(events.wait_for("review-done", 2));
    const Json after = server.command("get_review_messages", {{"reviewId", 1}});
    ASSERT_EQ(after.size(), messages.size() + 2);
    EXPECT_EQ(after[messages.size()]["msg_type"], "user");
    EXPECT_EQ(after[messages.size()]["content"], "Is 12 the only place?");
    EXPECT_EQ(after[messages.size() + 1]["msg_type"], "text");
    for (const auto& [type, content] : streamed(events, 1)) EXPECT_NE(type, "user");

    // A re-review with another model resumes the pull request's session.
    const Json second = server.command("trigger_review", {{"prId", pr_id}, {"model", "sonnet"}});
    ASSERT_EQ(second, 2);
    ASSERT_TRUE(events.wait_for("review-done", 3));
    const auto calls = read_fake_claude_calls(dir.file("claude"));
    ASSERT_EQ(calls.size(), 3u);  // review, follow-up, re-review
    const auto& args = calls[2].args;
    const auto model = std::find(args.begin(), args.end(), "--model");
    ASSERT_NE(model, args.end());
    EXPECT_EQ(*(model + 1), "sonnet");
    EXPECT_NE(std::find(args.begin(), args.end(), "--resume"), args.end());

    // Cancel a review while its reviewer runs (a re-review: it resumes the session).
    write_file(clone + "/resume.jsonl",
               "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\","
               "\"text\":\"Reading the diff...\"}]}}\n@sleep 60\n");
    const int64_t third = server.command("trigger_review", {{"prId", pr_id}}).get<int64_t>();
    ASSERT_TRUE(events.wait_for("review-stream",
                                streamed(events, 1).size() + streamed(events, 2).size() + 1));
    EXPECT_EQ(server.command("cancel_review", {{"reviewId", third}}), nullptr);
    ASSERT_TRUE(events.wait_for("review-done", 4));
    const Json reviews = server.command("list_reviews_for_pr", {{"prId", pr_id}});
    ASSERT_EQ(reviews.size(), 3u);
    EXPECT_EQ(reviews[1]["model"], "sonnet");
    EXPECT_EQ(reviews[1]["status"], "completed");
    EXPECT_EQ(reviews[2]["status"], "cancelled");

    // Ignore the pull request, then bring it back.
    server.command("set_pr_ignored", {{"prId", pr_id}, {"ignored", true}});
    EXPECT_EQ(server.command("list_pull_requests"), Json::array());
    const Json ignored = server.command("list_ignored_prs", {{"repoId", repo["id"]}});
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0]["id"], pr_id);
    server.command("set_pr_ignored", {{"prId", pr_id}, {"ignored", false}});
    EXPECT_EQ(server.command("list_pull_requests").size(), 1u);
  }
  EXPECT_TRUE(server.stop(SIGTERM).success());
}

}  // namespace
}  // namespace ovelo::testing
