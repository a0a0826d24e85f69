// The findings block that the review prompt asks the reviewer to end every answer with: a
// fenced block of language "findings", four lines per finding (severity, title, "file:line",
// description), the findings separated by a line holding only "---". A review that builds on an
// earlier one puts a line "status: new | still present | fixed" after the location. The
// interface parses the
// same block to draw its checklist (ui/src/findings/findings.ts); both parsers follow the same
// rules and make the same keys, held to one table (tests/fixtures/findings-cases.json).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovelo {

struct Finding {
  std::string severity;  // "HIGH", "MEDIUM" or "LOW"
  std::string title;
  std::string file;  // the location without its line number; may be empty
  // The line number when the location ends in one. A double, as the interface reads it (a
  // JavaScript number): a digit run too long for an integer then rounds, and keys, alike.
  std::optional<double> line;
  std::string description;
  // "new", "still present" or "fixed", from the line after the location; nothing when the
  // finding has no such line.
  std::optional<std::string> status;

  bool operator==(const Finding&) const = default;
};

// The findings of the answer's first complete block (possibly none); nullopt when the answer
// has no complete block.
std::optional<std::vector<Finding>> parse_findings_strict(std::string_view answer);

// The findings the interface lists under an answer: those of its first complete block or, when
// there is none, those written so far in an unclosed one.
std::vector<Finding> parse_findings_lenient(std::string_view answer);

// The line number in decimal digits, as the interface writes it (-0 as "0").
std::string format_finding_line(double line);

// The key under which the user's resolved mark is stored: title, "::", file, "::", line (nothing
// after the second "::" when there is no line). It names no review, so the same finding in
// any answer shares one mark.
std::string finding_key(const Finding& finding);

}  // namespace ovelo
