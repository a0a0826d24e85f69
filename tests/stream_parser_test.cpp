/*
 * Feeds lines of the reviewer's JSON stream to the parser one at a time and checks what comes out:
 * rows in the store, events sent to the app, the session id kept with the pull request, and the
 * value returned. The store is a real one, while the app only records its events, so both outlets
 * can be compared for the same line. Later tests break both outlets, or pass a report that gathers
 * figures across several lines. The last one checks how such a report, the exit status and the
 * error output become one failure message.
 */
#include "claude/stream_parser.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "claude/run_report.h"
#include "support/fake_claude.h"

namespace ovelo::testing {
namespace {

class StreamParserTest : public ReviewWorld {
 protected:
  // Each test gets a review of its own with no messages yet, so whatever is stored for it later
  // came from the lines the test fed.
  StreamParserTest() { review_id_ = db_->create_review(pr_id_, std::nullopt).value(); }

  // Passes no report, so these tests cover parsing without one. The value handed back is the
  // session id of a result line, or nothing.
  std::optional<std::string> feed(const std::string& line) {
    return process_stream_line(line, *app_, *db_, review_id_, pr_id_);
  }

  // Keeps just type and content, leaving out row ids, so that the result compares directly with
  // the expected lists and with what was streamed.
  std::vector<Message> stored() {
    std::vector<Message> out;
    for (const auto& m : messages_of(review_id_)) out.push_back({m.msg_type, m.content});
    return out;
  }

  // Also checks on the way that each event names this test's review. A type or content that is not
  // text makes get throw, which fails the test.
  std::vector<Message> streamed() {
    std::vector<Message> out;
    for (const auto& e : app_->events_named("review-stream")) {
      EXPECT_EQ(e.payload["review_id"], review_id_);
      out.push_back(
          {e.payload["msg_type"].get<std::string>(), e.payload["content"].get<std::string>()});
    }
    return out;
  }

  // Reads the pull request afresh from the store, so it sees what the parser saved and not what it
  // returned.
  std::optional<std::string> session_id() {
    return db_->get_pull_request(pr_id_).value()->session_id;
  }

  int64_t review_id_;
};

struct LineCase {
  const char* name;
  std::string line;
  // Expected both in the store and in the events, in this order; empty means the line must leave
  // no trace in either.
  std::vector<Message> recorded;
};

TEST_F(StreamParserTest, LinesBecomeStoredAndStreamedMessages) {
  // Neighbouring raw strings join into one line of JSON. In the tool cases the name 7 is not text
  // and so becomes "unknown", and "input" comes before "tool" because keys are sorted. For the
  // array result, "a" and "b" are joined by a real line break and the image between them adds
  // nothing.
  const std::vector<LineCase> cases = {
      {"text, thinking and tool use in order",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"Looking"},)"
       R"({"type":"thinking","thinking":"hmm"},)"
       R"({"type":"tool_use","name":"Read","input":{"path":"a.txt"}}]}})",
       {{"text", "Looking"},
        {"thinking", "hmm"},
        {"tool_use", R"({"input":{"path":"a.txt"},"tool":"Read"})"}}},
      {"tool use without name and input",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1"}]}})",
       {{"tool_use", R"({"input":null,"tool":"unknown"})"}}},
      {"nested input keys sorted at every depth, compact",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":7,)"
       R"("input":{"z":[{"b":1,"a":2}],"a":{"y":"é","x":null}}}]}})",
       {{"tool_use",
         R"({"input":{"a":{"x":null,"y":"é"},"z":[{"a":2,"b":1}]},"tool":"unknown"})"}}},
      {"a block without type stops the line",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"one"},)"
       R"({"text":"two"},{"type":"text","text":"three"}]}})",
       {{"text", "one"}}},
      {"unknown blocks and non-text values are skipped, empty text is kept",
       R"({"type":"assistant","message":{"content":[{"type":"image"},{"type":"text","text":5},)"
       R"({"type":"text","text":""},{"type":"thinking"}]}})",
       {{"text", ""}}},
      {"tool result as text and as array of texts",
       R"({"type":"user","message":{"content":[{"type":"tool_result","content":"42 lines"},)"
       R"({"type":"tool_result","content":[{"type":"text","text":"a"},{"type":"image"},)"
       R"({"type":"text","text":"b"}]}]}})",
       {{"tool_result", "42 lines"}, {"tool_result", "a\nb"}}},
      {"empty or image-only tool results and other user blocks record nothing",
       R"({"type":"user","message":{"content":[{"type":"tool_result","content":""},)"
       R"({"type":"tool_result","content":[{"type":"image","source":{}}]},)"
       R"({"type":"tool_result","content":{"text":"x"}},{"type":"text","text":"hi"}]}})",
       {}},
      {"not JSON", "Warning: telemetry is disabled", {}},
      {"no type", R"({"message":{"content":[{"type":"text","text":"x"}]}})", {}},
      {"type not text", R"({"type":1})", {}},
      {"not an object", R"(["assistant"])", {}},
      {"content not an array", R"({"type":"assistant","message":{"content":"plain"}})", {}},
      {"unknown line type", R"({"type":"stream_event","event":{}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one review, so messages pile up. The counts taken before the line mark where
    // its own begin: the first case leaves three, so the second is compared from index 3 on.
    const size_t stored_before = stored().size();
    const size_t streamed_before = streamed().size();
    EXPECT_EQ(feed(c.line), std::nullopt);
    std::vector<Message> now_stored = stored();
    std::vector<Message> now_streamed = streamed();
    EXPECT_EQ(std::vector<Message>(now_stored.begin() + stored_before, now_stored.end()),
              c.recorded);
    EXPECT_EQ(std::vector<Message>(now_streamed.begin() + streamed_before, now_streamed.end()),
              c.recorded);
  }
}

TEST_F(StreamParserTest, SessionIdsAreStoredAndOnlyResultLinesReturnThem) {
  EXPECT_EQ(feed(R"({"type":"system","subtype":"init","session_id":"s-1"})"), std::nullopt);
  EXPECT_EQ(session_id(), "s-1");
  // A session id that is not text is ignored and must not wipe the one already stored.
  EXPECT_EQ(feed(R"({"type":"system","session_id":17})"), std::nullopt);
  EXPECT_EQ(session_id(), "s-1");
  EXPECT_EQ(feed(R"({"type":"result","result":"Done.","session_id":"s-2"})"), "s-2");
  EXPECT_EQ(session_id(), "s-2");
  // Without an id in the line itself nothing is returned, even though the pull request still holds
  // "s-2".
  EXPECT_EQ(feed(R"({"type":"result","result":"Done."})"), std::nullopt);
  // The result text "Done." is not a conversation message, so it is neither stored nor streamed.
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(StreamParserTest, PayloadsAreObjectsWithMembersInOrder) {
  feed(R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi \"x\""}]}})");
  auto events = app_->events_named("review-stream");
  ASSERT_EQ(events.size(), 1u);
  // The stored message's id goes with it, so that a view can merge it with the stored ones.
  const int64_t id = db_->get_review_messages(review_id_).value().at(0).id;
  // Comparing the dumped text, not the parsed values, makes the order of the members part of the
  // check.
  EXPECT_EQ(events[0].payload.dump(), R"({"review_id":)" + std::to_string(review_id_) +
                                          R"(,"id":)" + std::to_string(id) +
                                          R"(,"msg_type":"text","content":"hi \"x\""})");
}

TEST_F(StreamParserTest, AFailingStoreStillEmitsAndAFailingEmitIsIgnored) {
  // A second connection drops the table beneath the open store, so each later insert of a message
  // fails.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.file("data.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE review_messages", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);

  app_->emit_result = false;
  // Two blocks, because a failure on the first must not keep the second from being sent.
  feed(R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},)"
       R"({"type":"text","text":"b"}]}})");
  EXPECT_EQ(streamed(), (std::vector<Message>{{"text", "a"}, {"text", "b"}}));
  for (const auto& event : app_->events_named("review-stream"))
    EXPECT_FALSE(event.payload.contains("id"));  // nothing stored, no id
}

// What a run reports of itself is read beside the messages, which stay exactly as they are
// stored without a report.
TEST_F(StreamParserTest, TheRunsReportComesFromItsInitResultRetryAndApiErrorLines) {
  const std::vector<std::string> lines = {
      R"({"session_id":"s-9","model":"claude-sonnet-4-5-20250929","tools":["Read"],)"
      R"("subtype":"init","type":"system"})",
      R"({"type":"system","subtype":"thinking_tokens","estimated_tokens":120,"session_id":"s-9"})",
      R"({"type":"system","subtype":"api_retry","attempt":3,"max_retries":10,)"
      R"("retry_delay_ms":35097,"error_status":529,"error":"overloaded","session_id":"s-9"})",
      R"({"type":"assistant","is_api_error_message":true,"message":{"content":)"
      R"([{"type":"text","text":"API Error: 400 {\"message\":\"bad\"}"}]},"session_id":"s-9"})",
      // The result's keys in no fixed order, "type" not first.
      R"({"usage":{"output_tokens":40,"input_tokens":100,"cache_creation_input_tokens":1000,)"
      R"("cache_read_input_tokens":20000},"is_error":true,"duration_ms":130512,"num_turns":7,)"
      R"("total_cost_usd":0.4213,"permission_denials":[{"tool_name":"Bash","tool_use_id":"t1",)"
      R"("tool_input":{"command":"rm -rf build","description":"Clean"}},{"tool_name":"Write",)"
      R"("tool_use_id":"t2","tool_input":{"file_path":"/etc/x","content":"y"}},)"
      R"({"tool_name":"Odd","tool_input":{"n":1}}],"session_id":"s-9","subtype":"success",)"
      R"("result":"done","type":"result"})",
  };
  // One report serves all the lines: the model comes from the init line, the figures from the
  // result line, and neither may erase the other's.
  RunReport report;
  for (const std::string& line : lines)
    process_stream_line(line, *app_, *db_, review_id_, pr_id_, &report);

  const RunFigures& figures = report.figures;
  EXPECT_EQ(figures.model_used, "claude-sonnet-4-5-20250929");
  EXPECT_EQ(figures.session_id, "s-9");
  EXPECT_EQ(figures.duration_ms, 130512);
  EXPECT_EQ(figures.num_turns, 7);
  // 100 + 1000 + 20000 = 21100.
  EXPECT_EQ(figures.input_tokens, 21100);  // with what the cache made and read
  EXPECT_EQ(figures.output_tokens, 40);
  EXPECT_DOUBLE_EQ(figures.session_cost_usd.value_or(0), 0.4213);
  // A refused call is shown by its command or file path where it has one, otherwise by its whole
  // input as compact JSON.
  EXPECT_EQ(figures.refused_calls, (std::vector<std::string>{
                                       "Bash: rm -rf build", "Write: /etc/x", R"(Odd: {"n":1})"}));
  EXPECT_TRUE(report.has_result);
  EXPECT_TRUE(report.is_error);
  // The API error wins over both the result text "done" and the error output.
  EXPECT_EQ(run_failure(report, ExitStatus{}, "stderr line"), R"(API Error: 400 {"message":"bad"})");

  const auto retries = app_->events_named("review-retry");
  // The thinking_tokens line is a system line too, but must not count as a retry.
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].payload.dump(),
            R"({"review_id":)" + std::to_string(review_id_) +
                R"(,"attempt":3,"max_retries":10,"retry_delay_ms":35097,"error_status":529,)"
                R"("error":"overloaded"})");
  // The error message is shown as the reviewer printed it; nothing else became a message.
  EXPECT_EQ(stored(), (std::vector<Message>{{"text", R"(API Error: 400 {"message":"bad"})"}}));
}

// The order of preference is the text of a failed result, then the exit status with the error
// output, then the status alone.
TEST(RunFailure, SaysWhyInTheBestWordsAtHand) {
  ExitStatus exited;
  exited.exited = true;
  exited.code = 1;
  RunReport failed_result;
  failed_result.is_error = true;
  failed_result.result_text = "Credit balance is too low";
  EXPECT_EQ(run_failure(failed_result, exited, "ignored"), "Credit balance is too low");
  EXPECT_EQ(run_failure(RunReport{}, exited, "error: unknown option"),
            "exited with status 1: error: unknown option");
  // With no error output the colon goes as well.
  EXPECT_EQ(run_failure(RunReport{}, exited, ""), "exited with status 1");
}

}  // namespace
}  // namespace ovelo::testing
