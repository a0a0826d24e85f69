#include "claude/review_life.h"
#include "claude/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/workers.h"
#include "commands/dispatcher.h"
#include "poller/poller.h"
#include "claude/allowed_tools.h"
#include "claude/review_end.h"
#include "support/review_states.h"
#include "support/fake_claude.h"
#include "support/github_double.h"

namespace ovelo::testing {
namespace {

// Splits on newlines and keeps the lines that contain the needle as plain text, not as a pattern.
// Tests take size() of the result to prove that a log line was written exactly once, or not at
// all.
std::vector<std::string> lines_containing(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) out.push_back(line);
  return out;
}

// All reviews of a test share one event log, so events are told apart by the review_id in their
// payload. This is what lets a test with several reviews ask about just one of them.
size_t count_of(const std::vector<RecordedEvent>& events, int64_t review_id) {
  size_t n = 0;
  for (const auto& e : events)
    if (e.payload["review_id"] == review_id) ++n;
  return n;
}

class RunnerTest : public ReviewWorld {
 protected:
  // The tests call run_review directly, so the claim has to be made here first. A claim that fails
  // is recorded as a test failure, but the id is still returned and the test goes on.
  int64_t new_claimed_review(int64_t pr_id, std::optional<std::string> model = std::nullopt) {
    int64_t id = db_->create_review(pr_id, model).value();
    EXPECT_TRUE(claim(*db_, id).value());
    return id;
  }
  int64_t new_pr(int64_t number) {
    return db_
        ->upsert_pull_request(repo_.id, number, "PR " + std::to_string(number), "u", std::nullopt)
        .value()
        .id;
  }
  // Runs the review on a worker thread. The lambda holds its own copies of everything, strings
  // included, because it can outlive the caller's arguments. The run's result is dropped, so the
  // outcome shows only in events and in the store, and a caller has to wait with wait_done or
  // wait_for_workers.
  void request(int64_t review_id, int64_t pr_id, const std::string& local_path, int64_t number) {
    (void)spawn_worker([app = app_, db = db_, review_id, pr_id, local_path, number] {
      (void)run_review(app, db, review_id, pr_id, local_path, "acme/tools", number, std::nullopt,
                       std::nullopt);
    });
  }
  // Gives up after 600 rounds of at most 100 ms, so about a minute when no event comes. Each round
  // waits for one more "review-done" than there is now, whichever review it belongs to, and then
  // looks again for this one. The short wait also covers an event that lands between the check and
  // the wait: it is missed by the wait but found in the next round.
  bool wait_done(int64_t review_id) {
    for (int i = 0; i < 600; ++i) {
      if (count_of(app_->events_named("review-done"), review_id) > 0) return true;
      app_->wait_for("review-done", app_->events_named("review-done").size() + 1,
                     std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(RunnerTest, PromptsAndArgumentLists) {
  std::string format = kAnswerFormat;
  // The length and the number of newlines pin the whole text, so any edit to kAnswerFormat has to
  // update these figures too.
  EXPECT_EQ(format.size(), 638u);
  EXPECT_EQ(std::count(format.begin(), format.end(), '\n'), 24);
  EXPECT_EQ(format.substr(0, 52), "Your response MUST end with exactly this structure:\n");
  // The doubled backslash is deliberate: the prompt shows the reviewer a backslash followed by an
  // "n", while the last \n of the needle is a real line break.
  EXPECT_NE(format.find("empty findings block: ```findings\\n```\n"), std::string::npos);

  std::string first = build_review_prompt(42, "acme/tools", std::nullopt);
  EXPECT_EQ(first, first_review_prompt(42, "acme/tools") + "\n\n" + format);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  EXPECT_EQ(first.rfind("Review PR #42 in acme/tools. Use `gh pr diff 42 --repo acme/tools` "
                        "to get the diff.",
                        0),
            0u);
  // The three escapes are the UTF-8 bytes of a long dash. The space after them matters: a hex
  // escape takes every hex digit that follows, so an "f" directly after it would become part of
  // the last one.
  EXPECT_NE(first.find("working directory \xE2\x80\x94 feel free"), std::string::npos);
  // Passing a session is what selects the re-review wording; the session's value does not appear
  // in the text checked here.
  std::string again = build_review_prompt(7, "a/b", std::string("s"));
  EXPECT_EQ(again.rfind("The PR #7 in a/b has been updated. Use `gh pr diff 7 --repo a/b` to "
                        "get the latest diff.",
                        0),
            0u);
  EXPECT_NE(again.find("Focus on what changed since your last review."), std::string::npos);

  // The repository's policy: its paragraphs go between the prompt and the answer format.
  RepoPolicy policy;
  policy.ignore_paths = {"*.lock", "gen/**"};
  policy.instructions = "  Check every SQL query.\nMention tests.\n";
  // Each setting gives one paragraph, paths first. The instructions lose the whitespace around
  // them but keep the line break inside.
  EXPECT_EQ(policy_notes(policy),
            (std::vector<std::string>{
                "Do not review changes to files matching: *.lock, gen/**",
                "Reviewer instructions from the user:\nCheck every SQL query.\nMention tests."}));
  EXPECT_EQ(build_review_prompt(42, "acme/tools", std::nullopt, policy_notes(policy)),
            first_review_prompt(42, "acme/tools") +
                "\n\nDo not review changes to files matching: *.lock, gen/**\n\nReviewer "
                "instructions from the user:\nCheck every SQL query.\nMention tests.\n\n" +
                format);
  policy.ignore_paths.clear();
  // Instructions made only of whitespace trim down to nothing, so they must add no paragraph, just
  // like an empty list of paths.
  policy.instructions = " \n ";
  EXPECT_TRUE(policy_notes(policy).empty());

  EXPECT_EQ(allowed_tools(ReviewerAccess::ReadOnly), kReadOnlyTools);
  EXPECT_EQ(allowed_tools(ReviewerAccess::Full), kFullTools);

  // The optional fields are the inputs, and tail holds the options they should add between the
  // fixed ones and "--". The order within tail counts: model, guidance, session to resume, then
  // the new session's id. "--fork-session" is expected only in the row that has both an earlier
  // session and a new one.
  struct Case {
    std::optional<std::string> model, session, guidance, new_session;
    const char* tools;
    std::vector<std::string> tail;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, std::nullopt, std::nullopt, kReadOnlyTools, {}},
           {"opus", std::nullopt, std::nullopt, std::nullopt, kReadOnlyTools, {"--model", "opus"}},
           {std::nullopt, "sess", "Be brief.", std::nullopt, kFullTools,
            {"--append-system-prompt", "Be brief.", "--resume", "sess"}},
           {"haiku", "sess", std::nullopt, std::nullopt, kReadOnlyTools,
            {"--model", "haiku", "--resume", "sess"}},
           // A run names its own conversation; a re-review continues the earlier one in a copy.
           {std::nullopt, std::nullopt, std::nullopt, "new", kReadOnlyTools,
            {"--session-id", "new"}},
           {std::nullopt, "sess", std::nullopt, "new", kReadOnlyTools,
            {"--resume", "sess", "--fork-session", "--session-id", "new"}}}) {
    // The options, then "--", then the prompt (which may begin with "-"). Only the user's own
    // settings are read: never those of the checkout, which the pull request may have changed.
    std::vector<std::string> expected = {"-p",        "--output-format", "stream-json",
                                         "--verbose", "--allowedTools",  c.tools,
                                         "--setting-sources", "user"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    expected.insert(expected.end(), {"--", "-P"});
    EXPECT_EQ(build_review_args("-P", c.model, c.session, c.tools, c.guidance, c.new_session),
              expected);
  }
}

// The run happens on the test thread, so every message, event and log line is in place when
// run_review returns and nothing has to be waited for.
TEST_F(RunnerTest, StreamsEveryMessageInArrivalOrderAndCompletes) {
  ::testing::internal::CaptureStderr();
  int64_t review_id = new_claimed_review(pr_id_);
  Status result = run_review(app_, db_, review_id, pr_id_, repo_.local_path, "acme/tools", 42,
                             std::nullopt, std::nullopt);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok()) << result.error();

  EXPECT_EQ(status_of(review_id), "completed");
  EXPECT_EQ(db_->get_review(review_id).value()->completed_at.has_value(), true);
  EXPECT_EQ(db_->get_pull_request(pr_id_).value()->session_id,
            "5d3c9a1e-7b42-4f0e-9c61-2a8e4b7d1f30");

  std::vector<std::pair<std::string, std::string>> stored;
  for (const auto& m : messages_of(review_id)) stored.emplace_back(m.msg_type, m.content);
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[0].first, "thinking");
  // The tool call is stored as JSON text and compared as a string, so the order of its keys is
  // part of what is checked.
  EXPECT_EQ(stored[1],
            std::make_pair(
                std::string("tool_use"),
                std::string(R"({"input":{"file_path":"src/parser.c","limit":80},"tool":"Read"})")));
  EXPECT_EQ(stored[2].first, "tool_result");
  EXPECT_EQ(stored[3].first, "tool_use");
  EXPECT_EQ(
      stored[4],
      std::make_pair(std::string("tool_result"),
                     std::string("src/parser.c:3:int parse_header(const char *buf, size_t len) {\n"
                                 "src/main.c:41:  parse_header(line, n);")));
  EXPECT_EQ(stored[5].first, "text");
  EXPECT_NE(stored[5].second.find("```findings\nHIGH\n"), std::string::npos);

  auto streamed = app_->events_named("review-stream");
  // The events must match the stored messages one for one and in the same order. The size is
  // asserted first because the loop indexes both lists together.
  ASSERT_EQ(streamed.size(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(streamed[i].payload["msg_type"], stored[i].first);
    EXPECT_EQ(streamed[i].payload["content"], stored[i].second);
  }
  // The end is told once, with the review's record as it ended.
  auto done = app_->events_named("review-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["review_id"], review_id);
  EXPECT_EQ(done[0].payload["followup"], false);
  EXPECT_EQ(done[0].payload["review"]["status"], "completed");
  EXPECT_EQ(done[0].payload["review"]["id"], review_id);
  EXPECT_EQ(done[0].payload["review"]["error"], nullptr);

  // The end is told with the last answer's findings counted, for a notification.
  auto ended = app_->events_named("review-ended");
  ASSERT_EQ(ended.size(), 1u);
  // The payload is compared as dumped text, so a new, renamed or moved key fails here. The "low"
  // count is 0, which is why the body names only high and medium while the payload still carries
  // all three.
  EXPECT_EQ(ended[0].payload.dump(),
            R"({"review_id":)" + std::to_string(review_id) + R"(,"pr_id":)" +
                std::to_string(pr_id_) +
                R"(,"pr_number":42,"status":"completed","high":1,"medium":1,"low":0,)"
                R"("title":"Review of #42 ready","body":"Fix build\n1 high, 1 medium",)"
                R"("notify":true})");

  // The run picks the id of its new conversation itself, so the expected arguments take it from
  // the review's record. That also proves that the stored id is the one the reviewer was started
  // with.
  auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cwd, repo_.local_path);
  // A store where the access was never chosen gives the reviewer the read-only tools.
  EXPECT_EQ(calls[0].args, build_review_args(default_policy_prompt(42, "acme/tools", std::nullopt),
                                             std::nullopt, std::nullopt, kReadOnlyTools,
                                             std::nullopt,
                                             db_->get_review(review_id).value()->session_id));

  // The first count allows one start line of any kind, and the second requires one with this exact
  // review, folder and pull request. Together they rule out a second start with other details.
  EXPECT_EQ(lines_containing(log, "[INFO]  Starting review ").size(), 1u);
  EXPECT_EQ(lines_containing(log, "[INFO]  Starting review " + std::to_string(review_id) + " in " +
                                      repo_.local_path + " for acme/tools#42")
                .size(),
            1u);
  EXPECT_EQ(lines_containing(log, "[INFO]  Review " + std::to_string(review_id) +
                                      " finished with status: exit status: 0")
                .size(),
            1u);
  // A finished run has to take its process out of the shared table.
  EXPECT_TRUE(RUNNING_PROCESSES().table.empty());
}

TEST(ReviewNotice, TitleBodyAndCounts) {
  // One HIGH, one LOW and two MEDIUM findings become "1 high, 2 medium, 1 low": the body goes by
  // severity, not by the order of the findings.
  const FindingCounts counts = count_findings({{"HIGH", "a", "", std::nullopt, ""},
                                               {"LOW", "b", "", std::nullopt, ""},
                                               {"MEDIUM", "c", "", std::nullopt, ""},
                                               {"MEDIUM", "d", "", std::nullopt, ""}});
  EXPECT_EQ(review_notice(7, "Add a cache", false, counts).body, "Add a cache\n1 high, 2 medium, 1 low");
  // Counts that are all zero read "No findings" instead of an empty second line.
  EXPECT_EQ(review_notice(7, "Add a cache", false, {}).body, "Add a cache\nNo findings");
  // The third argument marks a failed review. Its body is the title alone, even though counts were
  // passed in.
  const ReviewNotice failed = review_notice(7, "Add a cache", true, counts);
  EXPECT_EQ(failed.title, "Review of #7 failed");
  EXPECT_EQ(failed.body, "Add a cache");
  EXPECT_EQ(review_notice(7, "x", false, {}).title, "Review of #7 ready");
}

// Both scripts should stream one message. In the first, the blank lines and the line with the byte
// 0xff, which is not valid UTF-8, must give no event and must not end the run. In the second, the
// line ends in \r\n and still has to be read.
TEST_F(RunnerTest, ExitCodeDecidesTheStatusAndStderrIsLogged) {
  struct Case {
    const char* script;
    const char* status;
    const char* finished;
    size_t streamed;
  };
  const std::vector<Case> cases = {
      {"{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"ok\"}]}}\n"
       "   \t \n\n"
       "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"\xff\"}]}}"
       "\n"
       "@stderr boom\n@stderr\n@exit 1\n",
       "failed", "exit status: 1", 1},
      {"{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"ok\"}]}}"
       "\r\n"
       "@stderr boom\n@stderr\n@exit 0\n",
       "completed", "exit status: 0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::string folder = clone(c.status);
    ScopedEnv script_env("FAKE_CLAUDE_SCRIPT", script(folder, c.script));
    // The event log keeps growing from one case to the next, so each case counts only what it
    // added itself.
    size_t streamed_before = app_->events_named("review-stream").size();
    ::testing::internal::CaptureStderr();
    int64_t review_id = new_claimed_review(pr_id_);
    Status result = run_review(app_, db_, review_id, pr_id_, folder, "acme/tools", 42, std::nullopt,
                               std::nullopt);
    std::string log = ::testing::internal::GetCapturedStderr();
    // The result is ok even when the reviewer exits with 1. A failing exit status is an outcome
    // kept on the review, not an error of run_review.
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(status_of(review_id), c.status);
    EXPECT_EQ(count_of(app_->events_named("review-done"), review_id), 1u);
    EXPECT_EQ(app_->events_named("review-stream").size() - streamed_before, c.streamed);
    EXPECT_EQ(lines_containing(log, std::string("finished with status: ") + c.finished).size(), 1u);
    EXPECT_EQ(lines_containing(log, "] [WARN] claude stderr: boom").size(), 1u);
    auto all_stderr = lines_containing(log, "] [WARN] claude stderr: ");
    ASSERT_EQ(all_stderr.size(), 2u);
    // Cutting through the first "]" drops the part of the log line that varies. What is left shows
    // that an empty stderr line is still logged, with nothing after the prefix.
    EXPECT_EQ(all_stderr[1].substr(all_stderr[1].find("]") + 1), " [WARN] claude stderr: ");
  }
}

// The limit per review is the budget of each run, review or follow-up: "--max-budget-usd" among
// the options, before the "--" that ends them. A run the reviewer ended there (its result line's
// subtype "error_max_budget_usd" and exit status 1, as the real CLI ends it) says so.
TEST_F(RunnerTest, TheLimitPerReviewIsEachRunsBudgetAndARunStoppedThereSaysSo) {
  // The last line of JSON needs the "json" delimiter because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::string stopped_at_budget =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"Half an answer"}]}})"
      "\n"
      R"({"type":"result","subtype":"error_max_budget_usd","is_error":true,)"
      R"json("total_cost_usd":0.8,"errors":["Reached maximum budget ($0.5)"]})json"
      "\n@exit 1\n";
  ScopedEnv review_script("FAKE_CLAUDE_SCRIPT", script(repo_.local_path, stopped_at_budget));
  // A bare file name is looked up in the folder the reviewer runs in, so the follow-up replays the
  // script written there for the review.
  ScopedEnv followup_script("FAKE_CLAUDE_FOLLOWUP_SCRIPT", "script.jsonl");
  Dispatcher dispatcher(CommandContext{app_, db_});
  auto set_limit = [&](const Json& dollars) {
    auto set = dispatcher.call("set_setting", {{"key", "review_limit_usd"}, {"value", dollars}});
    ASSERT_TRUE(set.ok()) << set.error();
  };
  // Returns the value after the flag, or nothing when the flag is absent. It also expects "--"
  // right after the value, so the budget has to be the last option.
  auto budget_of = [](const std::vector<std::string>& args) -> std::optional<std::string> {
    auto at = std::find(args.begin(), args.end(), "--max-budget-usd");
    if (at == args.end()) return std::nullopt;
    EXPECT_TRUE(at + 2 < args.end() && *(at + 2) == "--");
    return at + 1 < args.end() ? std::optional<std::string>(*(at + 1)) : std::nullopt;
  };
  // The amount is written with two decimals, as in the "0.50" argument, so 0.5 becomes $0.50. The
  // script's own error says $0.5, so passing that text on would not satisfy these checks.
  const std::string told = "Stopped at the limit per review ($0.50)";

  set_limit(0.5);
  const int64_t review_id = new_claimed_review(pr_id_);
  ASSERT_TRUE(run_review(app_, db_, review_id, pr_id_, repo_.local_path, "acme/tools", 42,
                         std::nullopt, std::nullopt)
                  .ok());
  // This is a copy taken before the follow-up runs; the later status check reads the store again.
  const Review review = **db_->get_review(review_id);
  EXPECT_EQ(review.status, "failed");
  EXPECT_EQ(review.error, told);
  EXPECT_NEAR(review.cost_usd.value_or(0), 0.8, 1e-9);  // what it spent is kept all the same
  auto errors = app_->events_named("review-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["message"], told);

  auto followed = dispatcher.call("send_followup", {{"reviewId", review_id}, {"message", "And?"}});
  ASSERT_TRUE(followed.ok()) << followed.error();
  // The call returns while the follow-up may still be running on a worker, so its error event can
  // be counted only after the workers are done.
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  errors = app_->events_named("review-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].payload["message"], told);
  EXPECT_EQ(status_of(review_id), "failed");  // a follow-up leaves the review's status

  // Without a limit there is no budget.
  set_limit(nullptr);
  const int64_t pr43 = new_pr(43);
  const int64_t unlimited = new_claimed_review(pr43);
  ASSERT_TRUE(run_review(app_, db_, unlimited, pr43, repo_.local_path, "acme/tools", 43,
                         std::nullopt, std::nullopt)
                  .ok());
  const auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 3u);
  // The calls are in the order they were made: the review, its follow-up, then the review without
  // a limit. "--resume" in the second confirms that it is the follow-up.
  EXPECT_EQ(budget_of(calls[0].args), "0.50");
  EXPECT_EQ(budget_of(calls[1].args), "0.50");
  EXPECT_NE(std::find(calls[1].args.begin(), calls[1].args.end(), "--resume"),
            calls[1].args.end());
  EXPECT_EQ(budget_of(calls[2].args), std::nullopt);
  // The same script ran and again reported a budget stop, but no limit was set, so the review must
  // not claim to have been stopped at one.
  EXPECT_NE(db_->get_review(unlimited).value()->error, told);
}

TEST_F(RunnerTest, CancelStopsTheReviewerAndLeavesCancelled) {
  // Nothing with this id is under review, so there is nothing to cancel and the answer is false.
  EXPECT_FALSE(cancel_review(*app_, *db_, 999, kStoppedByUser));

  std::string folder = clone("slow");
  // The reviewer prints one message and then sleeps for far longer than the test takes. Waiting
  // for that message proves that the process is up before the cancel comes.
  ScopedEnv script_env("FAKE_CLAUDE_SCRIPT",
                       script(folder,
                              "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":"
                              "\"text\",\"text\":\"started\"}]}}\n@sleep 60\n"));
  ::testing::internal::CaptureStderr();
  int64_t review_id = new_claimed_review(pr_id_);
  request(review_id, pr_id_, folder, 42);
  ASSERT_TRUE(app_->wait_for("review-stream", 1, std::chrono::seconds(30)));

  // The cancel is told at once; the reviewer's end changes nothing after it.
  ASSERT_TRUE(cancel_review(*app_, *db_, review_id, kStoppedByUser));
  // Only the cancel that ends the review returns true. A second one finds it already ended and
  // must not send another "review-done".
  EXPECT_FALSE(cancel_review(*app_, *db_, review_id, kStoppedByUser));
  EXPECT_EQ(count_of(app_->events_named("review-done"), review_id), 1u);

  // The cancel has already sent "review-done", so this returns at once. The wait for the workers
  // is the one that lets the reviewer die and its last log line be written.
  ASSERT_TRUE(wait_done(review_id));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status_of(review_id), "cancelled");
  EXPECT_EQ(db_->get_review(review_id).value()->error, std::optional<std::string>("Stopped by you"));
  EXPECT_EQ(count_of(app_->events_named("review-done"), review_id), 1u);
  EXPECT_TRUE(app_->events_named("review-error").empty());
  EXPECT_TRUE(app_->events_named("review-ended").empty());  // the user stopped it: no notice
  // Signal 15 is SIGTERM: the reviewer was stopped in its sleep and did not exit by itself.
  EXPECT_EQ(lines_containing(log, "finished with status: signal: 15").size(), 1u);
}

// Each reviewer reads the script in its own folder, so differently behaving reviewers run at
// the same moment under shortened watchdog timings.
TEST_F(RunnerTest, WatchdogStopsOnlySilentReviewers) {
  // Two seconds of silence: long enough for a fake reviewer to start on a loaded machine.
  set_watchdog_timings(WatchdogTimings{std::chrono::milliseconds(100), 2});
  ScopedEnv script_env("FAKE_CLAUDE_SCRIPT", "script.jsonl");
  const std::string text_line =
      "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"end\"}]}}\n";
  // Fifteen rounds of 0.4 s make about 6 s, three times the allowed silence, though no single
  // pause comes near 2 s. Lines of only spaces do not count as output, so "blank" is stopped,
  // while "still working" counts although it is not JSON, so "noise" runs to its end.
  std::string blank_lines, noise_lines;
  for (int i = 0; i < 15; ++i) {
    blank_lines += "   \n@sleep 0.4\n";
    noise_lines += "still working\n@sleep 0.4\n";
  }
  struct Case {
    std::string name, script, status;
    bool killed;
  };
  // Every script ends in a valid answer, so a reviewer that the watchdog wrongly left alone would
  // end as "completed" and fail its case.
  const std::vector<Case> cases = {
      {"silent", "@sleep 60\n" + text_line, "failed", true},
      {"blank", blank_lines + text_line, "failed", true},
      {"noise", noise_lines + text_line, "completed", false},
      {"quick", text_line, "completed", false},
  };
  ::testing::internal::CaptureStderr();
  std::vector<int64_t> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string folder = clone(cases[i].name);
    script(folder, cases[i].script);
    int64_t pr_id = new_pr(100 + static_cast<int64_t>(i));
    ids.push_back(new_claimed_review(pr_id));
    request(ids.back(), pr_id, folder, 100 + static_cast<int64_t>(i));
  }
  for (int64_t id : ids) ASSERT_TRUE(wait_done(id));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  std::string log = ::testing::internal::GetCapturedStderr();

  // The reviewers start together and can be recorded in any order, so a call's index says nothing
  // about its case. The folder each one ran in links its process id to the case; calls and pids
  // are matched by index.
  std::map<std::string, std::string> pid_of_folder;
  auto calls = claude_calls();
  auto pids = read_fake_claude_pids(claude_dir());
  ASSERT_EQ(calls.size(), cases.size()) << log;
  for (size_t i = 0; i < calls.size(); ++i) pid_of_folder[calls[i].cwd] = pids[i];

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(status_of(ids[i]), cases[i].status);
    // The folder's name is asked for a second time here, so the same name has to give the same
    // path that the reviewer ran in.
    const std::string pid = pid_of_folder[clone(cases[i].name)];
    auto watchdog = lines_containing(
        log, "[INFO]  Watchdog: no output for 2s, killing process (pid " + pid + ")");
    EXPECT_EQ(watchdog.size(), cases[i].killed ? 1u : 0u);
    auto finished = lines_containing(
        log, " Review " + std::to_string(ids[i]) + " finished with status: signal: 15");
    EXPECT_EQ(finished.size(), cases[i].killed ? 1u : 0u);
    // A stopped review says why, in the store and in a notification.
    const std::optional<std::string> error = db_->get_review(ids[i]).value()->error;
    EXPECT_EQ(error, cases[i].killed ? std::optional<std::string>(
                                           "The reviewer stopped: it was silent for 2 s")
                                     : std::nullopt);
  }
  const auto errors = app_->events_named("review-error");
  // Just the "silent" and "blank" reviewers were stopped, so there are two errors, and both give
  // the same reason.
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& error : errors)
    EXPECT_EQ(error.payload["message"], "The reviewer stopped: it was silent for 2 s");
}

TEST_F(RunnerTest, ReviewsRunSideBySide) {
  ScopedEnv script_env("FAKE_CLAUDE_SCRIPT", "script.jsonl");
  // The held reviewer waits until this file exists, and it is requested first. If reviews ran one
  // after another, the free one could not finish before the file is written.
  const std::string go = dir_.file("go");
  std::string held = clone("held"), free = clone("free");
  script(held, "@wait-for-file " + go +
                   "\n{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\","
                   "\"text\":\"late\"}]}}\n");
  script(free,
         "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\","
         "\"text\":\"early\"}]}}\n");
  int64_t held_pr = new_pr(7), free_pr = new_pr(8);
  int64_t held_id = new_claimed_review(held_pr), free_id = new_claimed_review(free_pr);
  request(held_id, held_pr, held, 7);
  request(free_id, free_pr, free, 8);

  // The free review ends while the held one is still waiting for its go.
  ASSERT_TRUE(wait_done(free_id));
  EXPECT_EQ(status_of(held_id), "in_progress");
  EXPECT_EQ(count_of(app_->events_named("review-done"), held_id), 0u);
  write_file(go, "");
  ASSERT_TRUE(wait_done(held_id));
  EXPECT_EQ(status_of(free_id), "completed");
  EXPECT_EQ(status_of(held_id), "completed");
  EXPECT_EQ(messages_of(held_id).at(0).content, "late");
  EXPECT_EQ(messages_of(free_id).at(0).content, "early");
}

TEST_F(RunnerTest, MissingReviewerFailsTheReviewAndReportsIt) {
  TempDir empty_bin;
  // With an empty folder as the whole PATH, no claude can be found to start. The variable is
  // declared after the folder, so PATH is restored before the folder goes away.
  ScopedEnv path("PATH", empty_bin.path());
  ::testing::internal::CaptureStderr();
  // request_review takes the pull request and starts the run itself, so no review is created or
  // claimed beforehand as in the other tests.
  const int64_t review_id = request_review(app_, db_, pr_id_, std::nullopt).value();
  ASSERT_TRUE(app_->wait_for("review-error", 1, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  std::string log = ::testing::internal::GetCapturedStderr();

  const std::string prefix = "Review failed: Failed to spawn claude: ";
  auto errors = app_->events_named("review-error");
  ASSERT_EQ(errors.size(), 1u);
  std::string message = errors[0].payload["message"];
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  // The system's reason has to follow the prefix. Its wording is left open because it depends on
  // the platform.
  EXPECT_GT(message.size(), prefix.size());
  EXPECT_EQ(lines_containing(log, "[ERROR] " + message).size(), 1u);
  // Nothing will ever run it, so it does not stay "in_progress".
  EXPECT_EQ(status_of(review_id), "failed");
  EXPECT_EQ(count_of(app_->events_named("review-done"), review_id), 1u);
  EXPECT_TRUE(RUNNING_PROCESSES().table.empty());
}

}  // namespace
}  // namespace ovelo::testing

namespace ovelo::testing {
namespace {

TEST_F(RunnerTest, ReviewsRunInAnIsolatedCheckoutOfTheHeadAndFollowUpsThere) {
  // A real clone of a repository that plays GitHub, with the user's work in progress on main.
  GithubDouble github(dir_.path(), "acme/tools");
  // Inside this test the variable hides the fixture's clone() function.
  const std::string clone = dir_.file("real-clone");
  github.clone_to(clone);
  write_file(clone + "/notes.txt", "mine\n");
  // The repository is registered again under the same name with another path. The fixture's pr_id_
  // is still used below, so removing the repository has to leave that pull request usable.
  ASSERT_TRUE(db_->remove_repo(repo_.id).ok());
  auto repo_id = db_->add_repo(clone, "acme/tools");  // the same repository, now at the clone
  ASSERT_TRUE(repo_id.ok());
  const std::string head = github.push_pr_head(42, "src/fix.c", "fixed\n");
  // Uncommitted changes and the current commit are recorded together. The same text after the
  // review shows that it neither touched the user's files nor moved their HEAD.
  const auto before = git_output(clone, "status --porcelain") + git_output(clone, "rev-parse HEAD");

  const int64_t review_id = new_claimed_review(pr_id_);
  request(review_id, pr_id_, clone, 42);
  ASSERT_TRUE(wait_done(review_id));
  // The slash in the repository's name becomes two underscores, so each pull request has a single
  // folder directly below the repository's.
  const std::string worktree = dir_.file(".ovelo/worktrees/acme__tools/pr-42");
  auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cwd, worktree);
  EXPECT_EQ(git_output(worktree, "rev-parse HEAD"), head);
  EXPECT_EQ(db_->get_review(review_id).value()->checkout, "worktree");
  EXPECT_EQ(git_output(clone, "status --porcelain") + git_output(clone, "rev-parse HEAD"), before);

  // The follow-up resumes the session where it was made.
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  Dispatcher dispatcher(CommandContext{app_, db_});
  auto followed = dispatcher.call("send_followup", {{"reviewId", review_id}, {"message", "Why?"}});
  ASSERT_TRUE(followed.ok()) << followed.error();
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  calls = claude_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].cwd, worktree);
}

TEST_F(RunnerTest, WithoutACheckoutTheReviewRunsInTheCloneAndSaysSo) {
  // The fixture's clone is a plain folder: git cannot fetch there.
  const int64_t review_id = new_claimed_review(pr_id_);
  ::testing::internal::CaptureStderr();
  request(review_id, pr_id_, repo_.local_path, 42);
  // The result is kept and asserted only after the capture has ended, because a failing ASSERT
  // leaves the test at once and would leave stderr captured.
  const bool done = wait_done(review_id);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  auto calls = claude_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cwd, repo_.local_path);
  EXPECT_EQ(db_->get_review(review_id).value()->checkout, "clone");
  // The match stops at the last colon, since the reason that follows is not fixed by this test.
  EXPECT_EQ(lines_containing(log, "[WARN] Review " + std::to_string(review_id) +
                                      " runs in the clone: no checkout of acme/tools#42: ")
                .size(),
            1u)
      << log;
}

}  // namespace
}  // namespace ovelo::testing
