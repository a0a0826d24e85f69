#include "claude/resolved_findings.h"

#include <unordered_set>

#include "logger/logger.h"

namespace ovelo {

namespace {

using KeySet = std::unordered_set<std::string>;

// Adds the answer's resolved findings that are not listed yet.
void add_resolved(const std::string& answer, const KeySet& resolved, KeySet& listed,
                  std::vector<Finding>& found) {
  for (Finding& finding : parse_findings_lenient(answer)) {
    const std::string key = finding_key(finding);
    if (resolved.contains(key) && listed.insert(key).second) found.push_back(std::move(finding));
  }
}

}  // namespace

Result<std::vector<Finding>> resolved_findings_of_pr(Database& db, int64_t pr_id) {
  OVELO_TRY(std::vector<std::string> keys, db.get_resolved_findings());
  std::vector<Finding> found;
  if (keys.empty()) return found;
  const KeySet resolved(keys.begin(), keys.end());
  KeySet listed;
  OVELO_TRY(std::vector<Review> reviews, db.list_reviews_for_pr(pr_id));  // oldest first
  for (const Review& review : reviews) {
    OVELO_TRY(std::vector<ReviewMessage> messages, db.get_review_messages(review.id));
    for (const ReviewMessage& message : messages)
      if (message.msg_type == "text") add_resolved(message.content, resolved, listed, found);
  }
  return found;
}

std::vector<Finding> resolved_findings_for_run(Database& db, int64_t review_id, int64_t pr_id,
                                               const std::optional<std::string>& session_id) {
  if (!session_id) return {};
  Result<std::vector<Finding>> found = resolved_findings_of_pr(db, pr_id);
  if (!found) {
    log("WARN", "Review " + std::to_string(review_id) +
                    " does not name the resolved findings: " + found.error());
    return {};
  }
  return std::move(found).value();
}

}  // namespace ovelo
