/*
 * Runs an HTTP server on its own thread that answers model requests from a queue the test fills,
 * and picks texts and tool results out of JSON bodies for assertions. A POST to /v1/messages is
 * copied into a Request, then takes its answer from the script and is logged in one locked step;
 * the reply, an error body or a turn's list of events, is built after the lock is released. Other
 * requests are logged and answered without touching the script. An answer has to be queued before
 * the request that needs it arrives, since an empty script is answered with a 400 at once.
 */
#include "support/fake_api.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

namespace ovelo::testing {

namespace {

using json = nlohmann::json;

struct ErrorAnswer {
  int status;
  std::string type;
  std::string message;
  int times;  // requests left to answer; 0: every request from now on
};

using Answer = std::variant<std::vector<FakeApi::Block>, ErrorAnswer>;

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // signed char holds for bytes above 0x7F.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Cuts text in two near its middle, never inside a UTF-8 sequence, so that every delta the
// fake sends is valid JSON text and the client has to join pieces.
std::pair<std::string, std::string> halves(const std::string& text) {
  // "hello" is cut at 2 into "he" and "llo". A lone two-byte character starts at 1, steps back to
  // 0 and leaves the first half empty, which the callers skip.
  std::size_t cut = text.size() / 2;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return {text.substr(0, cut), text.substr(cut)};
}

std::string event(const std::string& name, const json& data) {
  // The blank line ends the event. dump() escapes line breaks inside strings, so the data stays on
  // the single line this format needs.
  return "event: " + name + "\ndata: " + data.dump() + "\n\n";
}

// Builds the whole reply up front, one string per event. A block's start, deltas and stop carry
// the same index, its place in `blocks`, by which the client puts the pieces together.
std::vector<std::string> turn_events(const std::vector<FakeApi::Block>& blocks, int turn,
                                     const std::string& model, int input_tokens) {
  std::vector<std::string> events;
  events.push_back(event(
      "message_start",
      {{"type", "message_start"},
       {"message",
        {{"id", "msg_fake_" + std::to_string(turn)},
         {"type", "message"},
         {"role", "assistant"},
         {"model", model},
         {"content", json::array()},
         {"stop_reason", nullptr},
         {"stop_sequence", nullptr},
         {"usage",
          {{"input_tokens", input_tokens},
           {"cache_creation_input_tokens", 0},
           {"cache_read_input_tokens", 0},
           {"output_tokens", 1}}}}}}));
  events.push_back(event("ping", {{"type", "ping"}}));

  bool uses_tool = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const FakeApi::Block& block = blocks[i];
    const int index = static_cast<int>(i);
    auto delta = [&](const json& body) {
      events.push_back(event("content_block_delta",
                             {{"type", "content_block_delta"}, {"index", index}, {"delta", body}}));
    };
    switch (block.kind) {
      case FakeApi::Block::Kind::kText: {
        events.push_back(event("content_block_start",
                               {{"type", "content_block_start"},
                                {"index", index},
                                {"content_block", {{"type", "text"}, {"text", ""}}}}));
        auto [first, second] = halves(block.text);
        // Empty pieces are dropped, so an empty text gives a start and a stop with no delta
        // between them.
        for (const std::string& piece : {first, second})
          if (!piece.empty()) delta({{"type", "text_delta"}, {"text", piece}});
        break;
      }
      case FakeApi::Block::Kind::kThinking: {
        events.push_back(
            event("content_block_start",
                  {{"type", "content_block_start"},
                   {"index", index},
                   {"content_block", {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}}}));
        auto [first, second] = halves(block.text);
        for (const std::string& piece : {first, second})
          if (!piece.empty()) delta({{"type", "thinking_delta"}, {"thinking", piece}});
        // The signature follows the thinking text as a delta of its own, and is sent even when
        // that text is empty.
        delta({{"type", "signature_delta"}, {"signature", "ZmFrZS1zaWduYXR1cmU="}});
        break;
      }
      case FakeApi::Block::Kind::kToolUse: {
        uses_tool = true;
        // A tool as the second block of turn 2 gets "toolu_fake_2_1": turns count from 1, blocks
        // from 0. Generated ids therefore do not repeat within one FakeApi.
        const std::string id = block.id.empty() ? "toolu_fake_" + std::to_string(turn) + "_" +
                                                      std::to_string(index)
                                                : block.id;
        events.push_back(event("content_block_start",
                               {{"type", "content_block_start"},
                                {"index", index},
                                {"content_block",
                                 {{"type", "tool_use"},
                                  {"id", id},
                                  {"name", block.name},
                                  {"input", json::object()}}}}));
        // The input is cut as serialized text: {"a":1} is sent as {"a and ":1}, so the client can
        // parse it only after joining the pieces.
        auto [first, second] = halves(block.input.dump());
        for (const std::string& piece : {first, second})
          if (!piece.empty()) delta({{"type", "input_json_delta"}, {"partial_json", piece}});
        break;
      }
    }
    events.push_back(
        event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
  }

  events.push_back(event("message_delta",
                         {{"type", "message_delta"},
                          {"delta",
                           {{"stop_reason", uses_tool ? "tool_use" : "end_turn"},
                            {"stop_sequence", nullptr}}},
                          {"usage", {{"output_tokens", FakeApi::kOutputTokens}}}}));
  events.push_back(event("message_stop", {{"type", "message_stop"}}));
  return events;
}

void answer_error(httplib::Response& res, int status, const std::string& type,
                  const std::string& message, const std::string& request_id) {
  res.status = status;
  res.set_header("request-id", request_id);
  res.set_content(json{{"type", "error"},
                       {"error", {{"type", type}, {"message", message}}},
                       {"request_id", request_id}}
                      .dump(),
                  "application/json");
}

}  // namespace

// Shared by the test's thread and the server's threads. The mutex guards script, requests,
// turns_served and input_tokens; port is written once, before the listening thread starts, and is
// read without it.
struct FakeApi::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::deque<Answer> script;
  std::vector<Request> requests;
  // Counts turns only; errors and requests without a scripted answer leave it unchanged.
  int turns_served = 0;
  int input_tokens = kInputTokens;

  // Touches no shared state, so it runs before the lock is taken and parsing a large body does not
  // hold up other requests.
  Request record(const httplib::Request& req) {
    Request r;
    r.method = req.method;
    r.target = req.target.empty() ? req.path : req.target;
    r.path = req.path;
    // A header sent more than once keeps only the last value met here.
    for (const auto& [name, value] : req.headers) r.headers[lower(name)] = value;
    r.body = req.body;
    // The false turns exceptions off, so an empty or broken body does not throw inside the
    // handler.
    r.json = json::parse(req.body, nullptr, false);
    return r;
  }

  // Choosing the answer and logging the request happen under one lock, so two requests at once
  // cannot take the same turn, and the log has the order in which answers were handed out.
  void on_messages(const httplib::Request& req, httplib::Response& res) {
    Request r = record(req);
    std::string request_id;
    std::optional<Answer> answer;
    int turn = 0;
    int tokens = kInputTokens;
    {
      std::lock_guard lock(mutex);
      tokens = input_tokens;
      // The number is this request's place in the log, counted from 1: with three requests logged,
      // of whatever path, it is "req_fake_4".
      request_id = "req_fake_" + std::to_string(requests.size() + 1);
      if (!script.empty()) {
        // A copy, because the entry may be popped below while the reply still has to be built from
        // it.
        answer = script.front();
        if (auto* error = std::get_if<ErrorAnswer>(&script.front())) {
          // With times 2 the first request leaves 1, the second reaches 0 and removes the entry.
          // With times 0 the first test fails, so the entry stays in front and answers queued
          // behind it are not reached.
          if (error->times > 0 && --error->times == 0) script.pop_front();
        } else {
          script.pop_front();
          turn = ++turns_served;
        }
      }
      if (!answer)
        r.answer = "script exhausted";
      else if (const auto* error = std::get_if<ErrorAnswer>(&*answer))
        r.answer = "error " + std::to_string(error->status);
      else
        r.answer = "turn " + std::to_string(turn);
      // Logged before any reply goes out, so a client that has its answer is already in
      // requests(). Copied, not moved, because r.json is read again below.
      requests.push_back(r);
    }

    if (!answer) {
      answer_error(res, 400, "invalid_request_error",
                   "fake API: the test scripted no answer for this request (" + request_id + ")",
                   request_id);
      return;
    }
    if (const auto* error = std::get_if<ErrorAnswer>(&*answer)) {
      answer_error(res, error->status, error->type, error->message, request_id);
      return;
    }
    // Echoes the model asked for; a body that is not an object, or whose model is absent or not a
    // string, gets the fixed name instead of an exception.
    const std::string model =
        r.json.is_object() && r.json.contains("model") && r.json["model"].is_string()
            ? r.json["model"].get<std::string>()
            : "claude-fake";
    // httplib calls the content provider after this handler has returned, so the events must
    // outlive it; the lambda shares their ownership.
    auto events = std::make_shared<std::vector<std::string>>(
        turn_events(std::get<std::vector<Block>>(*answer), turn, model, tokens));
    res.set_header("request-id", request_id);
    res.set_chunked_content_provider("text/event-stream",
                                     [events](std::size_t, httplib::DataSink& sink) {
                                       // One call writes all events and ends the stream with
                                       // done(). A failed write means the connection is gone, and
                                       // returning false gives the transfer up.
                                       for (const std::string& e : *events)
                                         if (!sink.write(e.data(), e.size())) return false;
                                       sink.done();
                                       return true;
                                     });
  }

  void on_other(const httplib::Request& req, httplib::Response& res) {
    Request r = record(req);
    r.answer = "other";
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
    }
    // Reports the constant, whatever set_input_tokens was given.
    if (req.method == "POST" && req.path == "/v1/messages/count_tokens") {
      res.set_content(json{{"input_tokens", kInputTokens}}.dump(), "application/json");
    } else if (req.method == "GET" || req.method == "HEAD") {
      res.status = 200;
    } else {
      answer_error(res, 404, "not_found_error", "fake API: nothing at " + req.path,
                   "req_fake_other");
    }
  }
};

FakeApi::Block FakeApi::text(std::string text) {
  Block b;
  b.kind = Block::Kind::kText;
  b.text = std::move(text);
  return b;
}

FakeApi::Block FakeApi::thinking(std::string thinking) {
  Block b;
  b.kind = Block::Kind::kThinking;
  b.text = std::move(thinking);
  return b;
}

FakeApi::Block FakeApi::tool_use(std::string name, nlohmann::json input, std::string id) {
  Block b;
  b.kind = Block::Kind::kToolUse;
  b.name = std::move(name);
  b.input = std::move(input);
  b.id = std::move(id);
  return b;
}

// Returns only once the server is running, so a test can connect right away; throws when it cannot
// listen or does not start in time.
FakeApi::FakeApi() : state_(std::make_shared<State>()) {
  // The handlers capture a raw pointer because State owns the server that owns them: a shared_ptr
  // captured here would be a cycle that keeps State alive for good.
  State* s = state_.get();
  // Must be registered before the catch-all routes: httplib takes the first handler that matches.
  // The query is not part of the match.
  s->server.Post("/v1/messages", [s](const httplib::Request& req, httplib::Response& res) {
    s->on_messages(req, res);
  });
  auto other = [s](const httplib::Request& req, httplib::Response& res) { s->on_other(req, res); };
  s->server.Post(R"(/.*)", other);
  // httplib sends HEAD requests to the Get handlers too.
  s->server.Get(R"(/.*)", other);
  s->server.Put(R"(/.*)", other);
  s->server.Patch(R"(/.*)", other);
  s->server.Delete(R"(/.*)", other);
  // Requests of a whole review carry the growing conversation: allow large bodies.
  s->server.set_payload_max_length(256u << 20);
  // The CLI keeps its connection open between turns, also while a tool runs for a while.
  s->server.set_keep_alive_timeout(15);

  // Bound here and not on the thread, so that the port is known and a failure can be thrown from
  // the constructor.
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("fake API: cannot listen on 127.0.0.1");
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s->server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      s->server.stop();
      // The destructor does not run when the constructor throws, and destroying a thread that was
      // not joined would end the program.
      s->thread.join();
      throw std::runtime_error("fake API: the server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FakeApi::~FakeApi() {
  // stop() makes listen_after_bind return, which lets the join finish; State may go only after
  // that, as the handlers point into it.
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeApi::port() const { return state_->port; }

std::string FakeApi::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeApi::add_turn(std::vector<Block> blocks) {
  std::lock_guard lock(state_->mutex);
  state_->script.emplace_back(std::move(blocks));
}

void FakeApi::add_error(int status, std::string type, std::string message, int times) {
  std::lock_guard lock(state_->mutex);
  // A negative `times` becomes 0 and so answers every request from then on.
  state_->script.emplace_back(
      ErrorAnswer{status, std::move(type), std::move(message), std::max(times, 0)});
}

std::vector<FakeApi::Request> FakeApi::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<FakeApi::Request> FakeApi::message_requests() const {
  std::vector<Request> out;
  // requests() returns a copy taken under the lock, so its elements can be moved out. The path has
  // no query: "/v1/messages?beta=true" counts, "/v1/messages/count_tokens" does not.
  for (Request& r : requests())
    if (r.method == "POST" && r.path == "/v1/messages") out.push_back(std::move(r));
  return out;
}

void FakeApi::set_input_tokens(int tokens) {
  std::lock_guard lock(state_->mutex);
  state_->input_tokens = tokens;
}

std::size_t FakeApi::answers_left() const {
  std::lock_guard lock(state_->mutex);
  // An error with several requests left counts as one until the last of them is answered.
  return state_->script.size();
}

std::string system_prompt_text(const nlohmann::json& body) {
  // The key is checked first because operator[] on a const json must not be given a missing key.
  if (!body.is_object() || !body.contains("system")) return "";
  const json& system = body["system"];
  if (system.is_string()) return system.get<std::string>();
  std::string text;
  if (system.is_array()) {
    for (const json& block : system) {
      if (!block.is_object() || block.value("type", "") != "text") continue;
      // Blocks "a" and "b" give "a\nb"; while the text is still empty no break is added, so an
      // empty first block leaves no leading one.
      if (!text.empty()) text += "\n";
      text += block.value("text", "");
    }
  }
  return text;
}

// Other block types are skipped, so a text's position in the result need not be its block's index
// in the content.
std::vector<std::string> message_texts(const nlohmann::json& message) {
  std::vector<std::string> texts;
  if (!message.is_object() || !message.contains("content")) return texts;
  const json& content = message["content"];
  if (content.is_string()) {
    texts.push_back(content.get<std::string>());
  } else if (content.is_array()) {
    for (const json& block : content)
      if (block.is_object() && block.value("type", "") == "text")
        texts.push_back(block.value("text", ""));
  }
  return texts;
}

// Walks the whole conversation: a request that repeats earlier messages yields their results
// again, with the newest last.
std::vector<nlohmann::json> tool_results(const nlohmann::json& body) {
  std::vector<json> results;
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
    return results;
  for (const json& message : body["messages"]) {
    if (!message.is_object() || message.value("role", "") != "user") continue;
    if (!message.contains("content") || !message["content"].is_array()) continue;
    for (const json& block : message["content"])
      if (block.is_object() && block.value("type", "") == "tool_result") results.push_back(block);
  }
  return results;
}

}  // namespace ovelo::testing
