#include "claude/findings.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ovelo {

namespace {

constexpr std::string_view kMarker = "```findings";
constexpr std::string_view kFence = "```";
constexpr std::string_view kSeparator = "\n---\n";

// The white space of the interface's pattern and trim (JavaScript's \s), in UTF-8: besides the
// ASCII ones, the no-break and typographic spaces, the line and paragraph separators and the
// byte-order mark.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};

// The length in bytes of the white-space character at `at`, or 0 when there is none.
size_t space_at(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const char c = text[at];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  for (std::string_view space : kWideSpaces)
    if (text.substr(at).starts_with(space)) return space.size();
  return 0;
}

std::string_view trim(std::string_view text) {
  size_t start = 0;
  while (size_t n = space_at(text, start)) start += n;
  // No white space starts inside another UTF-8 character, so stepping byte by byte over the
  // rest finds the end of its last character that is not white space.
  size_t end = start;
  for (size_t at = start; at < text.size();) {
    if (size_t n = space_at(text, at)) {
      at += n;
    } else {
      end = ++at;
    }
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Where the first findings block's body starts: after the marker and the run of white space
// that follows it, which must hold a line feed (the body starts after its last line feed).
std::optional<size_t> first_body(std::string_view text) {
  for (size_t at = text.find(kMarker); at != std::string_view::npos;
       at = text.find(kMarker, at + 1)) {
    std::optional<size_t> body;
    for (size_t run = at + kMarker.size(); size_t n = space_at(text, run); run += n)
      if (text[run] == '\n') body = run + 1;
    if (body) return body;
  }
  return std::nullopt;
}

std::string severity_of(std::string_view line) {
  std::string upper;
  const std::string_view trimmed = trim(line);
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // The dotless i is the one letter outside ASCII whose upper case is a letter of the three
    // words ("h\u0131gh" reads HIGH in the interface too).
    if (trimmed.substr(i).starts_with("\xC4\xB1")) {
      upper += 'I';
      ++i;
    } else {
      const char c = trimmed[i];
      upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return upper == "HIGH" || upper == "LOW" ? upper : "MEDIUM";
}

// The number at the start of `text` read the lenient way: leading white space skipped, an
// optional sign, then the longest run of digits. Rounded to a double, as the interface's
// Number() does; none when there are no digits or the number is out of a double's range.
std::optional<double> leading_number(std::string_view text) {
  size_t at = 0;
  while (size_t n = space_at(text, at)) at += n;
  const size_t start = at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits) return std::nullopt;
  const std::string number(text.substr(start, at - start));
  const double value = std::strtod(number.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

void read_location(std::string_view location, Finding& finding) {
  const size_t colon = location.rfind(':');
  if (colon != std::string_view::npos && colon > 0) {
    if (std::optional<double> line = leading_number(location.substr(colon + 1))) {
      finding.file = location.substr(0, colon);
      finding.line = line;
      return;
    }
  }
  finding.file = location;
}

// The state a line "status: <state>" gives (the word "status" and the state in any case, white
// space around them); none for any other line. Only ASCII letters are lowered: no other
// letter lowers to one of the states' letters, so the interface's toLowerCase agrees.
std::optional<std::string> status_of(std::string_view line) {
  std::string lowered(trim(line));
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::string_view kWord = "status:";
  if (!std::string_view(lowered).starts_with(kWord)) return std::nullopt;
  const std::string state(trim(std::string_view(lowered).substr(kWord.size())));
  if (state == "new" || state == "still present" || state == "fixed") return state;
  return std::nullopt;
}

// One piece between separators; none when it has fewer than four lines. A status line after
// the location counts only when a description follows it.
std::optional<Finding> read_piece(std::string_view piece) {
  const std::vector<std::string_view> lines = split(trim(piece), "\n");
  if (lines.size() < 4) return std::nullopt;
  Finding finding;
  finding.severity = severity_of(lines[0]);
  finding.title = trim(lines[1]);
  read_location(trim(lines[2]), finding);
  size_t description = 3;
  if (lines.size() >= 5) {
    finding.status = status_of(lines[3]);
    if (finding.status) description = 4;
  }
  const std::string_view first = lines[description];
  const std::string_view last = lines.back();
  // The fourth and every later line, with the line feeds between them.
  finding.description =
      trim(std::string_view(first.data(), last.data() + last.size() - first.data()));
  return finding;
}

std::vector<Finding> read_body(std::string_view body) {
  std::vector<Finding> findings;
  const std::string_view trimmed = trim(body);
  if (trimmed.empty()) return findings;
  for (std::string_view piece : split(trimmed, kSeparator))
    if (std::optional<Finding> finding = read_piece(piece)) findings.push_back(std::move(*finding));
  return findings;
}

}  // namespace

// A complete block's body ends at the first "```" after its start. Only the first marker can
// begin one: any later marker holds such a "```" itself.
std::optional<std::vector<Finding>> parse_findings_strict(std::string_view answer) {
  const std::optional<size_t> body = first_body(answer);
  if (!body) return std::nullopt;
  const size_t close = answer.find(kFence, *body);
  if (close == std::string_view::npos) return std::nullopt;
  return read_body(answer.substr(*body, close - *body));
}

std::vector<Finding> parse_findings_lenient(std::string_view answer) {
  if (std::optional<std::vector<Finding>> complete = parse_findings_strict(answer))
    return std::move(*complete);
  const std::optional<size_t> body = first_body(answer);
  return body ? read_body(answer.substr(*body)) : std::vector<Finding>{};
}

std::string format_finding_line(double line) {
  if (line == 0) return "0";
  constexpr double kLargestExact = 9007199254740991.0;  // 2^53 - 1
  if (std::fabs(line) <= kLargestExact) return std::to_string(static_cast<int64_t>(line));
  // Beyond that the double is still a whole number; %.0f writes all of its digits (at most 309
  // and a sign).
  char digits[320];
  std::snprintf(digits, sizeof digits, "%.0f", line);
  return digits;
}

std::string finding_key(const Finding& finding) {
  return finding.title + "::" + finding.file +
         "::" + (finding.line ? format_finding_line(*finding.line) : std::string());
}

}  // namespace ovelo
