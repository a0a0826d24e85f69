/*
 * Gathers a run's figures and its reasons for failing from parsed stream lines. Each line goes
 * through read_run_report, which picks a branch by type and updates the caller's RunReport, so the
 * same report has to be passed for the whole stream. Small typed readers turn a missing or
 * mistyped member into an empty optional instead of an exception. Once the stream has ended,
 * run_failure picks one explanation from the filled report, the exit status and standard error.
 */
#include "claude/run_report.h"

#include "claude/stream_json.h"

namespace ovelo {

namespace {

using JsonValue = nlohmann::json;

std::optional<std::string> text_of(const JsonValue& object, const char* key) {
  const std::string* text = text_member(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Accepts a number written either way: 1500 stays 1500, and 1500.9 loses its fraction and gives
// 1500. A string such as "1500" gives nothing.
std::optional<int64_t> whole_of(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  return it->get<int64_t>();
}

std::optional<double> number_of(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// "Bash: rm -rf build": the tool and what it was asked to do (its command, file or address
// when it has one, else its whole input), cut to a line a tooltip can show.
std::string describe_refusal(const JsonValue& denial) {
  std::string tool = text_of(denial, "tool_name").value_or("unknown tool");
  auto input = denial.find("tool_input");
  std::string what;
  if (input != denial.end() && input->is_object()) {
    for (const char* key : {"command", "file_path", "url", "pattern", "path"}) {
      if (auto value = text_of(*input, key)) {
        what = *value;
        break;
      }
    }
    // Also reached when the member found was an empty string. The replace handler keeps dump from
    // throwing on invalid UTF-8.
    if (what.empty()) what = input->dump(-1, ' ', false, JsonValue::error_handler_t::replace);
  }
  constexpr size_t kLongest = 300;
  if (what.size() > kLongest) what = what.substr(0, kLongest) + "…";
  return what.empty() ? tool : tool + ": " + what;
}

// Most fields are assigned outright, so a later result line replaces an earlier one, and a member
// it lacks becomes empty; only is_error keeps its old value when absent.
void read_result(const JsonValue& line, RunReport& report) {
  RunFigures& figures = report.figures;
  report.has_result = true;
  if (auto it = line.find("is_error"); it != line.end() && it->is_boolean())
    report.is_error = it->get<bool>();
  report.result_text = text_of(line, "result");
  report.budget_reached = text_of(line, "subtype") == "error_max_budget_usd";
  figures.session_id = text_of(line, "session_id");
  figures.duration_ms = whole_of(line, "duration_ms");
  figures.num_turns = whole_of(line, "num_turns");
  figures.session_cost_usd = number_of(line, "total_cost_usd");
  if (auto usage = line.find("usage"); usage != line.end() && usage->is_object()) {
    // Tokens read from the cache are input too: the whole prompt, however it was billed.
    std::optional<int64_t> input;
    // Counts of 10, 200 and 3000 give 3210. With none of the three present the total stays empty,
    // which keeps "not reported" apart from zero.
    for (const char* key :
         {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
      if (auto count = whole_of(*usage, key)) input = input.value_or(0) + *count;
    }
    figures.input_tokens = input;
    figures.output_tokens = whole_of(*usage, "output_tokens");
  }
  // Cleared first, so a second result line does not list refusals twice.
  figures.refused_calls.clear();
  if (auto denials = line.find("permission_denials");
      denials != line.end() && denials->is_array()) {
    for (const auto& denial : *denials)
      if (denial.is_object()) figures.refused_calls.push_back(describe_refusal(denial));
  }
}

// The text of an assistant line that reports the API's error instead of an answer.
std::optional<std::string> api_error_text(const JsonValue& line) {
  auto flag = line.find("is_api_error_message");
  if (flag == line.end() || !flag->is_boolean() || !flag->get<bool>()) return std::nullopt;
  const JsonValue* content = message_content(line);
  if (!content) return std::nullopt;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    if (auto text = text_of(block, "text")) return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RetryNotice> read_run_report(const nlohmann::json& line, const std::string& type,
                                           RunReport& report) {
  if (type == "result") {
    read_result(line, report);
  } else if (type == "assistant") {
    // Set only when an error is found: a later ordinary answer does not erase an earlier error.
    if (auto error = api_error_text(line)) report.api_error = error;
  } else if (type == "system") {
    const std::optional<std::string> subtype = text_of(line, "subtype");
    if (subtype == "init") {
      if (auto model = text_of(line, "model")) report.figures.model_used = model;
    } else if (subtype == "api_retry") {
      RetryNotice notice;
      notice.attempt = whole_of(line, "attempt").value_or(0);
      notice.max_retries = whole_of(line, "max_retries").value_or(0);
      notice.retry_delay_ms = whole_of(line, "retry_delay_ms").value_or(0);
      // Stays optional, unlike the counts above: a retry without a status is not given a made-up
      // 0.
      notice.error_status = whole_of(line, "error_status");
      notice.error = text_of(line, "error").value_or("");
      return notice;
    }
  }
  return std::nullopt;
}

std::string run_failure(const RunReport& report, const ExitStatus& status,
                        const std::string& last_stderr) {
  // Comes first even when the result line has its own text.
  if (report.api_error) return *report.api_error;
  if (report.is_error && report.result_text && !report.result_text->empty())
    return *report.result_text;
  std::string why = status.in_words();
  if (!last_stderr.empty()) why += ": " + last_stderr;
  return why;
}

}  // namespace ovelo
