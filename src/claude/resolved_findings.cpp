/*
 * Reads findings back out of stored review answers and matches them by key with the user's
 * resolved marks. Findings are parsed again from the "text" messages on each call, for one review
 * or for all reviews of a pull request, and handed to a visitor that collects them or their keys.
 * The same path serves the move of old marks that weren't tied to a pull request. Store errors are
 * passed up, except in resolved_findings_for_run, which logs them and carries on.
 */
#include "claude/resolved_findings.h"

#include <functional>
#include <map>
#include <unordered_set>

#include "logger/logger.h"

namespace ovelo {

namespace {

using KeySet = std::unordered_set<std::string>;

// Calls `visit` with each finding of the review's stored answers, in order.
Status for_each_review_finding(Database& db, int64_t review_id,
                               const std::function<void(Finding&)>& visit) {
  OVELO_TRY(std::vector<ReviewMessage> messages, db.get_review_messages(review_id));
  for (const ReviewMessage& message : messages)
    if (message.msg_type == "text")
      for (Finding& finding : parse_findings_lenient(message.content)) visit(finding);
  return {};
}

// Calls `visit` with each finding of the pull request's stored answers (its reviews' "text"
// messages, parsed leniently), oldest first: what the interface lists under them.
Status for_each_answer_finding(Database& db, int64_t pr_id,
                               const std::function<void(Finding&)>& visit) {
  OVELO_TRY(std::vector<Review> reviews, db.list_reviews_for_pr(pr_id));  // oldest first
  for (const Review& review : reviews) OVELO_CHECK(for_each_review_finding(db, review.id, visit));
  return {};
}

}  // namespace

Result<std::vector<Finding>> findings_of_review(Database& db, int64_t review_id) {
  std::vector<Finding> found;
  KeySet listed;
  OVELO_CHECK(for_each_review_finding(db, review_id, [&](Finding& finding) {
    // The key is taken before the move. Of several findings with the same key the first is kept,
    // in the order of the answers.
    if (listed.insert(finding_key(finding)).second) found.push_back(std::move(finding));
  }));
  return found;
}

Result<size_t> move_legacy_resolved_findings(Database& db) {
  OVELO_TRY(std::vector<std::string> legacy, db.legacy_resolved_findings());
  if (legacy.empty()) return size_t{0};
  std::map<std::string, std::vector<int64_t>> holders;
  // Indexing creates an empty entry, so a key that no pull request holds still reaches the store
  // below, with an empty list.
  for (const std::string& key : legacy) holders[key];
  OVELO_TRY(std::vector<int64_t> prs, db.reviewed_pr_ids());
  for (int64_t pr_id : prs) {
    // One set per pull request, so a finding repeated across its reviews adds the pull request
    // only once to a key's list.
    KeySet keys;
    OVELO_CHECK(for_each_answer_finding(db, pr_id,
                                        [&](Finding& finding) { keys.insert(finding_key(finding)); }));
    for (auto& [key, pr_ids] : holders)
      if (keys.contains(key)) pr_ids.push_back(pr_id);
  }
  // Writing starts only after every answer has been read, so a failed read changes nothing. A
  // failed write ends the loop with the keys before it already moved.
  for (const auto& [key, pr_ids] : holders)
    OVELO_CHECK(db.move_legacy_resolved_finding(key, pr_ids));
  log("INFO", "Moved " + std::to_string(legacy.size()) +
                  " resolved findings to the pull requests that hold them");
  return legacy.size();
}

Result<std::vector<Finding>> resolved_findings_of_pr(Database& db, int64_t pr_id) {
  OVELO_TRY(std::vector<std::string> keys, db.get_resolved_findings(pr_id));
  std::vector<Finding> found;
  if (keys.empty()) return found;
  const KeySet resolved(keys.begin(), keys.end());
  KeySet listed;
  OVELO_CHECK(for_each_answer_finding(db, pr_id, [&](Finding& finding) {
    const std::string key = finding_key(finding);
    // Reviews are visited oldest first, so a finding reported repeatedly is returned as its oldest
    // copy.
    if (resolved.contains(key) && listed.insert(key).second) found.push_back(std::move(finding));
  }));
  return found;
}

std::vector<Finding> resolved_findings_for_run(Database& db, int64_t review_id, int64_t pr_id,
                                               const std::optional<std::string>& session_id) {
  // Without a session there is no earlier conversation to refer to, and build_review_prompt would
  // leave the list out anyway, so the store isn't read.
  if (!session_id) return {};
  Result<std::vector<Finding>> found = resolved_findings_of_pr(db, pr_id);
  if (!found) {
    log("WARN", "Review " + std::to_string(review_id) +
                    " does not name the resolved findings: " + found.error());
    // An empty list lets the run go ahead; its prompt just doesn't mention the resolved findings.
    return {};
  }
  return std::move(found).value();
}

}  // namespace ovelo
