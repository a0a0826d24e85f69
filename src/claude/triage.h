// Triage: how much of each pull request's latest review is still open, by severity.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "base/shape.h"
#include "db/database.h"

namespace ovelo {

struct TriageCounts {
  int64_t pr_id = 0;
  int64_t high = 0;
  int64_t medium = 0;
  int64_t low = 0;
};
// Its wire form (to_json, base/shape.h).
const Record<TriageCounts>& record_of(const TriageCounts*);

// For each pull request with a latest review that has ended: the findings listed under that
// review's answers (each key once) that the user has not marked resolved in the pull request
// and that the review does not report fixed since the last review, counted by severity. Pull
// requests whose latest review is queued or running, or that have none, are left out.
Result<std::vector<TriageCounts>> triage_counts(Database& db,
                                                const std::vector<PullRequest>& prs);

}  // namespace ovelo
