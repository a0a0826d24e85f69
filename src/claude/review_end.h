// The end of a review's own run, told to the front ends: what the notification of it says
// ("Review of #42 ready", the pull request's title and the findings counted by severity).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "claude/findings.h"
#include "db/database.h"

namespace ovelo {

struct FindingCounts {
  int64_t high = 0;
  int64_t medium = 0;
  int64_t low = 0;
};
FindingCounts count_findings(const std::vector<Finding>& findings);

struct ReviewNotice {
  std::string title;  // "Review of #42 ready" or "Review of #42 failed"
  std::string body;   // the title of the pull request, then "1 high, 2 medium" or "No findings"
};
ReviewNotice review_notice(int64_t pr_number, const std::string& pr_title, bool failed,
                           const FindingCounts& counts);

// Emits "review-ended" for a review that has just completed or failed, its counts taken from
// its last answer. Store failures leave the event out (logged). Any thread.
void announce_review_end(AppHandle& app, Database& db, int64_t review_id);

}  // namespace ovelo
