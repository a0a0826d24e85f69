/*
 * Builds a Markdown report of one review from records the caller has already loaded; it reads no
 * database and writes no file, handing back the text and a suggested file name. The export goes
 * through the messages once, writing questions and answers as it meets them while gathering
 * findings, which are listed after the conversation. Multi-line prose passes through
 * markdown_text, which keeps fenced code as it is, and short values pass through markdown_line or
 * code_span, which flatten them to one line. Findings, resolved marks and posted links are matched
 * by the string finding_key returns.
 */
#include "commands/review_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>

#include "claude/findings.h"

namespace ovelo {

namespace {

// A line that opens or closes a fenced code block: up to three spaces, then three or more
// backticks or tildes. The fence's character and length, or nothing.
std::optional<std::string> fence_of(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  // Running out of characters also ends here, so an empty or blank line is no fence.
  if (at >= line.size() || (line[at] != '`' && line[at] != '~')) return std::nullopt;
  const char mark = line[at];
  size_t end = at;
  while (end < line.size() && line[end] == mark) ++end;
  if (end - at < 3) return std::nullopt;
  // Only the run of marks is returned: "```cpp" gives three backticks, and the caller looks at the
  // rest of the line itself.
  return std::string(end - at, mark);
}

// One line outside code blocks: code spans are copied as they are, "<" and "&" elsewhere
// escaped, so no HTML tag or entity of the text takes effect.
std::string escape_line(std::string_view line) {
  std::string out;
  for (size_t at = 0; at < line.size();) {
    if (line[at] == '`') {
      size_t run = at;
      while (run < line.size() && line[run] == '`') ++run;
      const std::string_view ticks = line.substr(at, run - at);
      size_t close = line.find(ticks, run);
      // The closing run must be exactly as long.
      while (close != std::string_view::npos && close + ticks.size() < line.size() &&
             line[close + ticks.size()] == '`')
        close = line.find(ticks, close + ticks.size() + 1);
      if (close != std::string_view::npos) {
        out.append(line.substr(at, close + ticks.size() - at));
        at = close + ticks.size();
        continue;
      }
      // A backtick run with no partner is plain text. Scanning resumes after the whole run, so
      // what follows on the line is still escaped.
      out.append(ticks);
      at = run;
      continue;
    }
    if (line[at] == '<') {
      out += "&lt;";
    } else if (line[at] == '&') {
      out += "&amp;";
    } else {
      out += line[at];
    }
    ++at;
  }
  return out;
}

// The answer without its findings block (listed on its own below).
std::string without_findings_block(const std::string& text) {
  const size_t start = text.find("```findings");
  // Only the first block is cut. When its opening line or its closing fence is missing an end,
  // everything from the block's start is dropped, so half-written findings don't show up in the
  // answer.
  if (start == std::string::npos) return text;
  const size_t body = text.find('\n', start);
  if (body == std::string::npos) return text.substr(0, start);
  const size_t close = text.find("```", body);
  if (close == std::string::npos) return text.substr(0, start);
  return text.substr(0, start) + text.substr(close + 3);
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // The last search can't fail here, since a character that is not whitespace was already found.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string thousands(int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out = value < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 1234567 has seven digits, so
    // commas precede indexes 1 and 4, giving 1,234,567. The check on i keeps 123456 from starting
    // with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string duration(int64_t ms) {
  // Rounds to the nearest second before choosing the form, so 59499 ms is "59 s" and 59500 ms is
  // "1 min 0 s", never "60 s".
  const int64_t seconds = (ms + 500) / 1000;
  if (seconds < 60) return std::to_string(seconds) + " s";
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

std::string dollars(double cost) {
  char text[32];
  std::snprintf(text, sizeof text, "$%.2f", cost);
  return text;
}

// Model, length, turns, tokens and cost, as far as the review's runs reported them.
std::string figures_line(const Review& review) {
  std::vector<std::string> parts;
  // The model the run reported wins over the one stored as requested or chosen in the other field.
  if (review.model_used || review.model) parts.push_back(*(review.model_used ? review.model_used : review.model));
  if (review.duration_ms) parts.push_back(duration(*review.duration_ms));
  if (review.num_turns) parts.push_back(thousands(*review.num_turns) + " turns");
  // One count is enough to show the pair; the absent one reads as 0.
  if (review.input_tokens || review.output_tokens)
    parts.push_back(thousands(review.input_tokens.value_or(0)) + " tokens in, " +
                    thousands(review.output_tokens.value_or(0)) + " out");
  if (review.cost_usd) parts.push_back(dollars(*review.cost_usd));
  std::string line;
  for (const std::string& part : parts) line += (line.empty() ? "" : " · ") + markdown_line(part);
  return line;
}

// Text shown as code, whatever it holds: fenced by a backtick run longer than any in it.
std::string code_span(const std::string& text) {
  std::string flat;
  size_t run = 0, longest = 0;
  for (char c : text) {
    flat += (c == '\n' || c == '\r') ? ' ' : c;
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // One backtick more than the longest run inside, so the text can't close the span: "a``b" gets
  // three on each side. The spaces keep a backtick at either end of the text from joining the
  // delimiter.
  const std::string ticks(longest + 1, '`');
  return ticks + " " + flat + " " + ticks;
}

// An address as a link when it is one whole (no space or angle bracket), else as code.
std::string link(const std::string& url) {
  if (url.starts_with("https://") && url.find_first_of(" \t\r\n<>") == std::string::npos)
    return "<" + url + ">";
  return code_span(url);
}

// Blank lines get the prefix too, so a question of several paragraphs stays one quote.
std::string quoted(const std::string& text) {
  std::string out = "> ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "> ";
  }
  return out;
}

// Works byte by byte: "acme/web.app" becomes "acme-web-app", and a multi-byte character becomes
// several dashes. With the slash gone, a repository name adds no folder to the file name.
std::string slug(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += plain ? c : '-';
  }
  return out;
}

}  // namespace

std::string markdown_text(const std::string& text) {
  std::string out;
  std::optional<std::string> open_fence;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    const std::optional<std::string> fence = fence_of(line);
    if (open_fence) {
      // Inside a code block the text is shown as it is; only its own fence closes it.
      out.append(line);
      // A closing fence has the same mark, is at least as long and carries nothing but spaces
      // besides. Within a block opened by four backticks, a line of three is content, as is
      // "```cpp" within one opened by three.
      if (fence && fence->front() == open_fence->front() && fence->size() >= open_fence->size() &&
          line.find_first_not_of(" " + *fence) == std::string_view::npos)
        open_fence.reset();
    } else if (fence) {
      open_fence = fence;
      out.append(line);
    } else {
      out += escape_line(line);
    }
    // Stops before adding a newline the text didn't have. A text ending in a newline gets one more
    // pass with an empty line, and an empty text gets just that pass.
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  // An unclosed block is closed here, or the report's later headings and findings would be shown
  // as code.
  if (open_fence) out += "\n" + *open_fence;
  return out;
}

// Line breaks become spaces so the value can't leave its heading or list item. Backslashes go in
// after escape_line, which needs to see the backticks unescaped to find code spans; "a_b" comes
// out as "a\_b".
std::string markdown_line(const std::string& text) {
  std::string flat;
  for (char c : text) flat += (c == '\n' || c == '\r') ? ' ' : c;
  std::string out;
  for (char c : escape_line(flat)) {
    if (std::string_view("\\`*_[]#|!~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

ReviewExport export_review_markdown(const PullRequest& pr, const Review& review,
                                    const std::vector<ReviewMessage>& messages,
                                    const std::set<std::string>& resolved_keys,
                                    const std::vector<PostedFinding>& posted,
                                    bool conversation_pruned) {
  const std::string repo = pr.github_repo.value_or("");
  ReviewExport out;
  out.file_name = slug(repo) + "-pr-" + std::to_string(pr.pr_number) + "-review-" +
                  std::to_string(review.id) + ".md";
  std::string& md = out.markdown;
  md += "# Review of " + markdown_line(repo) + " #" + std::to_string(pr.pr_number) + ": " +
        markdown_line(pr.pr_title) + "\n\n";
  md += "- Pull request: " + link(pr.pr_url) + "\n";
  if (pr.author_handle) md += "- Author: " + markdown_line(*pr.author_handle) + "\n";
  md += "- Reviewed commit: " +
        (review.head_sha ? code_span(*review.head_sha) : std::string("unknown")) +
        "\n";
  md += "- Review " + std::to_string(review.id) + ", " + markdown_line(review.status) +
        ", started " + markdown_line(review.created_at) + " UTC\n";
  const std::string figures = figures_line(review);
  if (!figures.empty()) md += "- Figures: " + figures + "\n";

  std::vector<Finding> findings;
  std::set<std::string> seen;
  int answers = 0;
  for (const ReviewMessage& message : messages) {
    if (message.msg_type == "user") {
      md += "\n## Follow-up question\n\n" + quoted(markdown_text(trimmed(message.content))) + "\n";
    } else if (message.msg_type == "text") {
      // Findings are read before the block is cut and before the empty check below, so a message
      // holding nothing but findings still adds them, without an answer heading.
      for (Finding& finding : parse_findings_lenient(message.content)) {
        // A finding repeated in a later answer is listed once, in its first wording and position.
        // The key is computed before the finding is moved from.
        if (seen.insert(finding_key(finding)).second) findings.push_back(std::move(finding));
      }
      const std::string answer = trimmed(without_findings_block(message.content));
      if (answer.empty()) continue;
      // The first heading is plain "Answer"; the next reads "Answer 2", as the counter has already
      // been raised when it is printed.
      md += "\n## " + std::string(answers++ == 0 ? "Answer" : "Answer " + std::to_string(answers)) +
            "\n\n" + markdown_text(answer) + "\n";
    }
  }
  if (answers == 0) {
    md += conversation_pruned
              ? "\n*The conversation of this review was removed to save space.*\n"
              : "\n*This review has no answer.*\n";
  }

  md += "\n## Findings\n\n";
  if (findings.empty()) md += "None.\n";
  std::map<std::string, std::string> posted_at;
  // When a key was posted more than once, the last entry's address is kept.
  for (const PostedFinding& p : posted) posted_at[p.finding_key] = p.html_url;
  for (const Finding& finding : findings) {
    const std::string key = finding_key(finding);
    std::string location = finding.file;
    if (finding.line) location += ":" + format_finding_line(*finding.line);
    md += "- [" + std::string(resolved_keys.count(key) ? "x" : " ") + "] **" +
          markdown_line(finding.severity) + "** " + markdown_line(finding.title);
    if (!location.empty()) md += " (" + code_span(location) + ")";
    if (resolved_keys.count(key)) md += " — resolved";
    if (auto url = posted_at.find(key); url != posted_at.end())
      md += " — posted to GitHub: " + link(url->second);
    md += "\n";
    const std::string description = trimmed(finding.description);
    // The two-space indent keeps the description inside its list item, as a paragraph of its own.
    if (!description.empty()) md += "\n  " + markdown_line(description) + "\n\n";
  }
  return out;
}

}  // namespace ovelo
