/*
 * Finds what is still open by parsing the stored text messages of each pull request's latest ended
 * review again, since findings are read out of the messages' content here. One set of keys per
 * pull request filters out both resolved findings and repeats.
 */
#include "claude/triage.h"

#include <unordered_set>

#include "claude/findings.h"

namespace ovelo {

namespace {

// An empty status equals none of these words, so it counts as not ended.
bool has_ended(const std::optional<std::string>& status) {
  return status == "completed" || status == "failed" || status == "cancelled";
}

}  // namespace

Result<std::vector<TriageCounts>> triage_counts(Database& db,
                                                const std::vector<PullRequest>& prs) {
  std::vector<TriageCounts> all;
  for (const PullRequest& pr : prs) {
    if (!pr.latest_review_id || !has_ended(pr.latest_review_status)) continue;
    OVELO_TRY(std::vector<std::string> resolved_keys, db.get_resolved_findings(pr.id));
    OVELO_TRY(std::vector<ReviewMessage> messages, db.get_review_messages(*pr.latest_review_id));
    // Starting with the resolved keys lets one failed insert below mean either case.
    std::unordered_set<std::string> seen(resolved_keys.begin(), resolved_keys.end());
    TriageCounts counts;
    counts.pr_id = pr.id;
    for (const ReviewMessage& message : messages) {
      if (message.msg_type != "text") continue;
      for (const Finding& finding : parse_findings_lenient(message.content)) {
        // Skipped before its key is inserted, so an open finding with the same key still counts.
        if (finding.status == "fixed") continue;  // fixed since the last review
        if (!seen.insert(finding_key(finding)).second) continue;  // resolved, or counted
        if (finding.severity == "HIGH") ++counts.high;
        else if (finding.severity == "MEDIUM") ++counts.medium;
        else if (finding.severity == "LOW") ++counts.low;
      }
    }
    // Added even when all three counts are zero, which sets a finished review with nothing open
    // apart from no entry.
    all.push_back(counts);
  }
  return all;
}

const Record<TriageCounts>& record_of(const TriageCounts*) {
  static const Record<TriageCounts> record(
      "TriageCounts",
      "The open (not resolved) findings of a pull request's latest review, by severity.",
      field("pr_id", &TriageCounts::pr_id), field("high", &TriageCounts::high),
      field("medium", &TriageCounts::medium), field("low", &TriageCounts::low));
  return record;
}

}  // namespace ovelo
