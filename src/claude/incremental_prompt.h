// The texts of a review that builds on the pull request's last completed review: it reads the
// change between the commit last reviewed and the new head, and says of each earlier finding
// whether the change fixed it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "claude/findings.h"

namespace ovelo {

// A finding of the last review, with what became of it: "resolved by the user", "posted to
// GitHub" (either, both, or neither: open).
struct EarlierFinding {
  Finding finding;
  std::vector<std::string> states;
};

// What an incremental review reads: the commit last reviewed, the new head (full ids) and the
// last review's findings.
struct IncrementalBasis {
  std::string since;
  std::string head;
  std::vector<EarlierFinding> earlier;
};

// The opening of an incremental review's prompt, in place of the first-review prompt.
std::string incremental_review_prompt(int64_t number, const std::string& repo,
                                      const IncrementalBasis& basis);
// The paragraph that lists the earlier findings with their states and asks for a status line
// in every finding.
std::string earlier_findings_paragraph(const std::vector<EarlierFinding>& earlier);
// The line a whole review gets when the commit last reviewed left the branch (a force-push).
std::string force_push_note(const std::string& since);

}  // namespace ovelo
