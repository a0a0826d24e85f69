// Generates a reviewer's stream-json transcript of any length with the mix of kinds a real
// review has: thinking, tool calls with their results (as text and as arrays of text), answer
// text, a two-block assistant line, now and then a line of non-JSON noise, one system line at
// the start and one result line at the end.
#pragma once

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace bench {

inline std::string prose(std::mt19937_64& rng, size_t size) {
  static const char* words[] = {"the",     "parser",  "reads", "past",   "end",    "of",
                                "buffer",  "when",    "input", "is",     "short",  "`len`",
                                "returns", "without", "check", "this",   "branch", "handles",
                                "errors",  "and",     "frees", "memory", "twice",  "here"};
  std::string out;
  while (out.size() < size) {
    out += words[rng() % std::size(words)];
    out += rng() % 13 == 0 ? "\n" : " ";
  }
  out.resize(size);
  return out;
}

inline std::string code(std::mt19937_64& rng, size_t size) {
  std::string out;
  int line = 1;
  while (out.size() < size) {
    out += "    " + std::to_string(line++) + "\t";
    out += rng() % 3 == 0 ? "  if (i + 1 < len && buf[i] == '\\\\') {" : "  return parse(buf, len);";
    out += "\n";
  }
  out.resize(size);
  return out;
}

// The text of one transcript line. `marker` (may be empty) is put at the start of the text of
// assistant "text" lines, so that a reader can find the line again in what it receives.
class StreamWriter {
 public:
  explicit StreamWriter(uint64_t seed) : rng_(seed) {}

  static std::string system_line() {
    return nlohmann::json{{"type", "system"},
                          {"subtype", "init"},
                          {"cwd", "/home/user/src/project"},
                          {"session_id", kSession},
                          {"tools", {"Read", "Grep", "Glob", "Bash"}},
                          {"model", "claude-sonnet-4-5"}}
        .dump();
  }
  static std::string result_line() {
    return nlohmann::json{{"type", "result"},
                          {"subtype", "success"},
                          {"is_error", false},
                          {"result", "Done."},
                          {"session_id", kSession}}
        .dump();
  }

  // The n-th line of the body of the transcript.
  std::string body_line(size_t n) {
    if (n % 500 == 499) return "Warning: telemetry is disabled";
    switch (n % 10) {
      case 0: return assistant({block("thinking", "thinking", prose(rng_, 300))});
      case 1: return assistant({tool("Read", {{"file_path", path()}, {"limit", 120}})});
      case 2: return user_text(code(rng_, 900));
      case 3: return assistant({tool("Grep", {{"pattern", "parse_header"}, {"path", "src"}})});
      case 4: return user_array({path() + ":12:  parse_header(buf, n);", path() + ":40: int x;"});
      case 5: return assistant({block("text", "text", prose(rng_, 400))});
      case 6:
        return assistant({block("thinking", "thinking", prose(rng_, 200)),
                          block("text", "text", prose(rng_, 250))});
      case 7: return user_text(code(rng_, 2000));
      case 8: return assistant({tool("Bash", {{"command", "git diff --stat HEAD~1"}})});
      default: return user_text(" src/parser.c | 12 ++++++------\n 1 file changed");
    }
  }

  // An assistant text line whose text starts with the marker.
  std::string marked_text_line(const std::string& marker) {
    return assistant({block("text", "text", marker + " " + prose(rng_, 200))});
  }

 private:
  static constexpr const char* kSession = "5d3c9a1e-7b42-4f0e-9c61-2a8e4b7d1f30";

  std::string path() { return "src/module_" + std::to_string(rng_() % 40) + ".c"; }
  static nlohmann::json block(const char* type, const char* key, std::string text) {
    return {{"type", type}, {key, std::move(text)}};
  }
  nlohmann::json tool(const char* name, nlohmann::json input) {
    return {{"type", "tool_use"},
            {"id", "toolu_" + std::to_string(++tool_id_)},
            {"name", name},
            {"input", std::move(input)}};
  }
  std::string assistant(nlohmann::json content) {
    return nlohmann::json{{"type", "assistant"},
                          {"message", {{"role", "assistant"}, {"content", std::move(content)}}},
                          {"session_id", kSession}}
        .dump();
  }
  std::string user_text(std::string text) {
    return user({{{"type", "tool_result"},
                  {"tool_use_id", "toolu_" + std::to_string(tool_id_)},
                  {"content", std::move(text)}}});
  }
  std::string user_array(std::vector<std::string> texts) {
    nlohmann::json parts = nlohmann::json::array();
    for (auto& t : texts) parts.push_back({{"type", "text"}, {"text", std::move(t)}});
    return user({{{"type", "tool_result"},
                  {"tool_use_id", "toolu_" + std::to_string(tool_id_)},
                  {"content", std::move(parts)}}});
  }
  std::string user(nlohmann::json content) {
    return nlohmann::json{{"type", "user"},
                          {"message", {{"role", "user"}, {"content", std::move(content)}}},
                          {"session_id", kSession}}
        .dump();
  }

  std::mt19937_64 rng_;
  uint64_t tool_id_ = 0;
};

}  // namespace bench
