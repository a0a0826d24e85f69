// What a re-review is told the user already resolved: the findings of the pull request's
// stored answers whose keys the user marked resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "claude/findings.h"
#include "db/database.h"

namespace ovelo {

// The findings the interface lists under one review's answers (its "text" messages, parsed
// leniently), in order, each key once.
Result<std::vector<Finding>> findings_of_review(Database& db, int64_t review_id);

// The resolved findings among those the interface lists under the pull request's answers
// (its reviews' "text" messages, parsed leniently), in the order they appear there, each key
// once.
Result<std::vector<Finding>> resolved_findings_of_pr(Database& db, int64_t pr_id);

// The resolved findings a run's prompt names: none for a first review (no session id); for a
// re-review those of the pull request. When the store cannot say, the run goes on without
// them and a warning is logged.
std::vector<Finding> resolved_findings_for_run(Database& db, int64_t review_id, int64_t pr_id,
                                               const std::optional<std::string>& session_id);

// Moves the resolved keys of older builds, kept for every pull request at once, to each pull
// request whose stored answers hold that finding, so no tick is lost; a key that no answer
// holds goes. Run at start-up; returns how many keys were moved.
Result<size_t> move_legacy_resolved_findings(Database& db);

}  // namespace ovelo
