// A scripted stand-in for the Anthropic Messages API on 127.0.0.1, for running the real
// `claude` CLI offline (see real_claude.h).
//
// A test queues turns; each `POST /v1/messages` takes the next one and gets it back as the
// API streams it (server-sent events: message_start, ping, content_block_start / _delta /
// _stop for each block, message_delta with the stop reason and usage, message_stop). A
// queued error is answered as the API answers one: that HTTP status and an error JSON body.
// Every request is recorded, whatever its path, so tests can read what the CLI sent.
//
// What Claude Code 2.1.328 sends, run as RealClaude runs it (with
// CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1): one `POST /v1/messages?beta=true` per model
// turn and nothing else, no token counting and no side request with a small model. Without
// that variable it also sends `HEAD /api/hello` to the base URL and looks up the name of the
// real API host; such requests are recorded and answered 200 here, without using the script.
//
// When a request fails with a 400, the CLI asks again up to five more times, each time
// leaving out some optional beta features, before it gives up. An error is therefore queued
// to answer every request from then on unless told otherwise. A 5xx or 429 is retried up to
// ten times with growing pauses (over three minutes in all): a test that wants a quick
// failure queues a 4xx. When the script is used up, the fake answers 400 with a message
// saying so (in the CLI's result line), for the same reason.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovelo::testing {

class FakeApi {
 public:
  // Usage the fake reports for every turn: input tokens in message_start (see
  // set_input_tokens), output tokens in message_delta. The CLI adds them up over the turns of
  // a run in its result line.
  static constexpr int kInputTokens = 10;
  static constexpr int kOutputTokens = 5;

  struct Block {
    enum class Kind { kText, kThinking, kToolUse };
    Kind kind = Kind::kText;
    std::string text;      // the text, or the thinking
    std::string name;      // tool_use: the tool
    nlohmann::json input;  // tool_use: its input, streamed as input_json_delta pieces
    std::string id;        // tool_use: its id; empty gives "toolu_fake_<turn>_<index>"
  };
  static Block text(std::string text);
  static Block thinking(std::string thinking);
  static Block tool_use(std::string name, nlohmann::json input, std::string id = "");

  struct Request {
    std::string method;
    std::string target;  // path and query as sent, e.g. "/v1/messages?beta=true"
    std::string path;    // without the query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    nlohmann::json json;  // the body parsed; a discarded value when it is not JSON
    // What answered it: "turn <n>", "error <status>", "script exhausted" or "other".
    std::string answer;
  };

  // Listens on a free port of 127.0.0.1 on its own thread until destroyed.
  FakeApi();
  ~FakeApi();
  FakeApi(const FakeApi&) = delete;
  FakeApi& operator=(const FakeApi&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>", for ANTHROPIC_BASE_URL

  // Queues a turn: the answer to one request. It stops with "tool_use" when it holds a
  // tool_use block and with "end_turn" otherwise.
  void add_turn(std::vector<Block> blocks);
  // Queues an error answer with an Anthropic-style body
  // {"type":"error","error":{"type":<type>,"message":<message>},"request_id":...}. It answers
  // `times` requests, or every request from then on when `times` is 0.
  void add_error(int status, std::string type, std::string message, int times = 0);

  // The input tokens the turns served from now on report (kInputTokens until then): a run that
  // must cost dollars, not fractions of a cent, reports many.
  void set_input_tokens(int tokens);

  // Every request received so far, in order of arrival.
  std::vector<Request> requests() const;
  // The `POST /v1/messages` requests among them.
  std::vector<Request> message_requests() const;
  // Queued answers not used yet (an error that answers every request counts as one).
  std::size_t answers_left() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The text of a request's top-level system prompt (its text blocks joined by line breaks).
std::string system_prompt_text(const nlohmann::json& body);
// The text blocks of one message's content (a string content counts as one block).
std::vector<std::string> message_texts(const nlohmann::json& message);
// The tool_result blocks of all user messages of a request body, in order.
std::vector<nlohmann::json> tool_results(const nlohmann::json& body);

}  // namespace ovelo::testing
