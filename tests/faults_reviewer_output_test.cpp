// Hostile reviewer output played by the fake `claude` through the real runner: bytes that are
// not UTF-8, a 10 MB line, JSON nested far deeper than any real tool input, tool inputs of
// every JSON type and a session id of odd characters. Nothing may crash, what can be stored is
// stored in order, and the watchdog still stops the reviewer when it falls silent afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "claude/runner.h"
#include "claude/stream_parser.h"
#include "support/review_states.h"
#include "support/fake_claude.h"

namespace ovelo::testing {
namespace {

std::string assistant_line(const std::string& blocks) {
  return R"({"type":"assistant","message":{"content":[)" + blocks + "]}}";
}
std::string text_line(const std::string& json_text) {
  return assistant_line(R"({"type":"text","text":)" + json_text + "}");
}
std::string tool_line(const std::string& input_json) {
  return assistant_line(R"({"type":"tool_use","name":"Probe","input":)" + input_json + "}");
}
std::string nested(size_t depth, const std::string& open, const std::string& close,
                   const std::string& inner = "1") {
  std::string out;
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (size_t i = 0; i < depth; ++i) out += close;
  return out;
}

class HostileReviewerOutput : public ReviewWorld {
 protected:
  std::vector<Message> stored(int64_t review_id) {
    std::vector<Message> out;
    for (const auto& m : messages_of(review_id)) out.push_back({m.msg_type, m.content});
    return out;
  }
  std::vector<Message> streamed(int64_t review_id) {
    std::vector<Message> out;
    for (const auto& e : app_->events_named("review-stream"))
      if (e.payload["review_id"] == review_id)
        out.push_back(
            {e.payload["msg_type"].get<std::string>(), e.payload["content"].get<std::string>()});
    return out;
  }
};

TEST_F(HostileReviewerOutput, NothingCrashesStorableMessagesAreKeptAndTheWatchdogStillWorks) {
  // Silence of more than 5 s is stopped, checked every 100 ms. The limit leaves room for the
  // slowest hostile line (10 MB, or 100,000 levels of nesting) on a busy machine: the reviewer
  // is not read while a line is being handled, so a shorter limit could end it early.
  set_watchdog_timings(WatchdogTimings{std::chrono::milliseconds(100), 5});

  const std::string big(10 * 1024 * 1024, 'x');
  const std::string odd_session =
      "sess \"quoted\" 'single'; DROP TABLE pull_requests; -- $(touch canary) `id` \\ \n\t "
      "\xC3\xA9\xE2\x80\x94\xF0\x9F\x90\x9B " +
      std::string(4000, 's');
  nlohmann::json session_line = {{"type", "system"}, {"session_id", odd_session}};

  struct Line {
    std::string line;
    std::vector<Message> recorded;
  };
  std::vector<Line> lines = {
      {text_line(R"("before")"), {{"text", "before"}}},
      // Not UTF-8: a lone continuation byte, an overlong slash, a UTF-16 surrogate, a cut
      // four-byte sequence. The line is skipped; reading goes on.
      {text_line("\"bad \x80 \xC0\xAF \xED\xA0\x80 \xF0\x9F\x90\""), {}},
      {"\xFF\xFE{\"type\":\"system\",\"session_id\":\"not-this\"}", {}},
      // One line of 10 MB is stored and streamed whole.
      {text_line("\"" + big + "\""), {{"text", big}}},
      // Deep nesting: far beyond any real tool input, as an array, as objects, and unclosed.
      {tool_line(nested(100'000, "[", "]")), {}},
      {tool_line(nested(100'000, "{\"a\":", "}")), {}},
      {tool_line(nested(100'000, "[", "")), {}},
      {text_line("\"" + nested(100'000, "[", "]", "") + "\""),
       {{"text", nested(100'000, "[", "]", "")}}},
      // Nesting a real tool could produce is kept.
      {tool_line(nested(64, "[", "]")),
       {{"tool_use", R"({"input":)" + nested(64, "[", "]") + R"(,"tool":"Probe"})"}}},
      // Tool inputs of every JSON type; object keys come out sorted, numbers keep their value.
      {tool_line("null"), {{"tool_use", R"({"input":null,"tool":"Probe"})"}}},
      {tool_line("true"), {{"tool_use", R"({"input":true,"tool":"Probe"})"}}},
      {tool_line("false"), {{"tool_use", R"({"input":false,"tool":"Probe"})"}}},
      {tool_line("-9223372036854775808"),
       {{"tool_use", R"({"input":-9223372036854775808,"tool":"Probe"})"}}},
      {tool_line("18446744073709551615"),
       {{"tool_use", R"({"input":18446744073709551615,"tool":"Probe"})"}}},
      {tool_line("2.5e-3"), {{"tool_use", R"({"input":0.0025,"tool":"Probe"})"}}},
      {tool_line(R"("line\nbreak \"q\" \u00e9 \ud83d\udc1b \u0000 end")"),
       {{"tool_use",
         "{\"input\":\"line\\nbreak \\\"q\\\" \xC3\xA9 \xF0\x9F\x90\x9B \\u0000 end\",\"tool\":"
         "\"Probe\"}"}}},
      {tool_line(R"([])"), {{"tool_use", R"({"input":[],"tool":"Probe"})"}}},
      {tool_line(R"({})"), {{"tool_use", R"({"input":{},"tool":"Probe"})"}}},
      {tool_line(R"({"z":[1,{"b":null,"a":"x"}],"a":{"d":false,"c":0.5}})"),
       {{"tool_use",
         R"({"input":{"a":{"c":0.5,"d":false},"z":[1,{"a":"x","b":null}]},"tool":"Probe"})"}}},
      // A lone surrogate escape is not valid JSON text: nothing is recorded.
      {text_line(R"("\ud800")"), {}},
      // An escaped NUL is kept inside the text.
      {text_line(R"("a\u0000b")"), {{"text", std::string("a\0b", 3)}}},
      {session_line.dump(), {}},
      {text_line(R"("after")"), {{"text", "after"}}},
  };

  std::string script_text;
  std::vector<Message> expected;
  for (const Line& l : lines) {
    script_text += l.line + "\n";
    expected.insert(expected.end(), l.recorded.begin(), l.recorded.end());
  }
  script_text += "@sleep 30\n";  // silent from here on: the watchdog must end it

  std::string folder = clone("hostile");
  ScopedEnv script_env("FAKE_CLAUDE_SCRIPT", script(folder, script_text));
  int64_t review_id = db_->create_review(pr_id_, std::nullopt).value();
  ASSERT_TRUE(claim(*db_, review_id).value());

  ::testing::internal::CaptureStderr();
  Status result = run_review(app_, db_, review_id, pr_id_, folder, "acme/tools", 42, std::nullopt,
                             std::nullopt);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok()) << result.error();

  EXPECT_EQ(stored(review_id), expected);
  EXPECT_EQ(streamed(review_id), expected);
  EXPECT_EQ(db_->get_pull_request(pr_id_).value()->session_id, odd_session);
  EXPECT_EQ(status_of(review_id), "failed");
  EXPECT_NE(log.find("Watchdog: no output for 5s, killing process"), std::string::npos);
  EXPECT_NE(log.find("finished with status: signal: 15"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder + "/canary"));
}

}  // namespace
}  // namespace ovelo::testing
