// A review as a Markdown file that the user can hand to a colleague: the pull request (title,
// link, reviewed commit), each answer of the review and each follow-up question with its
// answer, the findings with their resolved and posted marks, and the figures line. Text from
// the reviewer or GitHub stays text: HTML in it is escaped outside code, and a code fence it
// leaves open is closed, so that nothing it holds becomes markup of the file.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "db/records.h"

namespace ovelo {

struct ReviewExport {
  std::string file_name;  // e.g. "octo-app-pr-42-review-7.md"
  std::string markdown;
};

ReviewExport export_review_markdown(const PullRequest& pr, const Review& review,
                                    const std::vector<ReviewMessage>& messages,
                                    const std::set<std::string>& resolved_keys,
                                    const std::vector<PostedFinding>& posted,
                                    bool conversation_pruned);

// Reviewer or GitHub text made safe to put in Markdown: outside code fences and code spans,
// "<" and "&" are escaped; a fence left open is closed.
std::string markdown_text(const std::string& text);
// A single line (a title): line breaks become spaces, then as markdown_text, with the
// characters that would start Markdown syntax escaped.
std::string markdown_line(const std::string& text);

}  // namespace ovelo
