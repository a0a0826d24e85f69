#include "claude/stream_parser.h"

#include <nlohmann/json.hpp>

#include "base/events.h"
#include "base/json_depth.h"
#include "base/text.h"
#include "claude/run_report.h"
#include "claude/stream_json.h"
#include "process/process.h"

namespace ovelo {

namespace {

// Plain nlohmann::json keeps object members in a sorted map, so a dump writes the keys of
// every object, nested ones included, in ascending order.
using SortedJson = nlohmann::json;

struct Recorder {
  AppHandle& app;
  Database& db;
  int64_t review_id;

  // Stores the message, then emits it whether or not storing worked; with its stored id, so
  // that a view merging it with the stored messages keeps each once.
  void record(const char* kind, const std::string& content) const {
    Result<int64_t> stored = db.add_review_message(review_id, kind, content);
    emit_review_stream(app, review_id, kind, content,
                       stored ? std::optional<int64_t>(*stored) : std::nullopt);
  }
};

void store_session_id(Database& db, int64_t pr_id, const std::string& session_id) {
  (void)db.set_pr_session_id(pr_id, session_id);
}

void assistant_blocks(const SortedJson& content, const Recorder& recorder) {
  for (const auto& block : content) {
    const std::string* type = text_member(block, "type");
    if (!type) return;  // the rest of the line is not looked at
    if (*type == "text") {
      if (const std::string* text = text_member(block, "text")) recorder.record("text", *text);
    } else if (*type == "thinking") {
      if (const std::string* text = text_member(block, "thinking"))
        recorder.record("thinking", *text);
    } else if (*type == "tool_use") {
      const std::string* name = text_member(block, "name");
      SortedJson call = SortedJson::object();
      auto input = block.find("input");
      call["input"] = input != block.end() ? *input : SortedJson(nullptr);
      call["tool"] = name ? *name : std::string("unknown");
      recorder.record("tool_use", call.dump(-1, ' ', false, SortedJson::error_handler_t::replace));
    }
  }
}

void tool_results(const SortedJson& content, const Recorder& recorder) {
  for (const auto& block : content) {
    const std::string* type = text_member(block, "type");
    if (!type || *type != "tool_result") continue;
    auto body = block.find("content");
    if (body == block.end()) continue;
    std::string result;
    if (body->is_string()) {
      result = body->get<std::string>();
    } else if (body->is_array()) {
      bool first = true;
      for (const auto& element : *body) {
        const std::string* text = text_member(element, "text");
        if (!text) continue;
        if (!first) result += '\n';
        result += *text;
        first = false;
      }
    } else {
      continue;
    }
    if (!result.empty()) recorder.record("tool_result", result);
  }
}

}  // namespace

std::optional<std::string> process_stream_line(const std::string& line, AppHandle& app,
                                               Database& db, int64_t review_id, int64_t pr_id,
                                               RunReport* report) {
  try {
    // Nesting deeper than any real message could make copying or writing the value overflow
    // the stack: such a line counts as one that is not JSON.
    if (!json_depth_within(line)) return std::nullopt;
    SortedJson value = SortedJson::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    const std::string* type = text_member(value, "type");
    if (!type) return std::nullopt;
    const Recorder recorder{app, db, review_id};
    if (report) {
      if (std::optional<RetryNotice> retry = read_run_report(value, *type, *report))
        emit_review_retry(app, review_id, *retry);
    }

    if (*type == "system" || *type == "result") {
      const std::string* session_id = text_member(value, "session_id");
      if (!session_id) return std::nullopt;
      store_session_id(db, pr_id, *session_id);
      if (*type == "result") return *session_id;
    } else if (*type == "assistant") {
      if (const SortedJson* content = message_content(value)) assistant_blocks(*content, recorder);
    } else if (*type == "user") {
      if (const SortedJson* content = message_content(value)) tool_results(*content, recorder);
    }
  } catch (...) {
    // Nothing leaves the parser: a line it cannot handle records nothing more.
  }
  return std::nullopt;
}

void stream_reviewer_output(int fd, AppHandle& app, Database& db, int64_t review_id,
                            int64_t pr_id, const std::function<void()>& on_output,
                            int stop_fd, RunReport* report) {
  // Blank after trimming, tested without copying the line (lines can be megabytes long).
  auto is_blank = [](const std::string& line) {
    return line.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
  };
  LineReader reader(fd, stop_fd);
  while (auto line = reader.next_line()) {
    if (!is_valid_utf8(*line) || is_blank(*line)) continue;
    if (on_output) on_output();
    process_stream_line(*line, app, db, review_id, pr_id, report);
  }
}

}  // namespace ovelo
