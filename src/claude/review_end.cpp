/*
 * Builds the notice of a review's end and sends it to the front ends. The review and its pull
 * request are read from the store, the newest text answer is parsed and tallied by severity, and
 * the title and body made from that tally go out in one event with the counts. No state is kept
 * between calls.
 */
#include "claude/review_end.h"

#include "base/events.h"
#include "logger/logger.h"
#include "settings/settings.h"

namespace ovelo {

FindingCounts count_findings(const std::vector<Finding>& findings) {
  FindingCounts counts;
  for (const Finding& finding : findings) {
    // The match is exact: any other severity, an empty one included, counts as low, so the three
    // counts add up to the number of findings.
    if (finding.severity == "HIGH") ++counts.high;
    else if (finding.severity == "MEDIUM") ++counts.medium;
    else ++counts.low;
  }
  return counts;
}

ReviewNotice review_notice(int64_t pr_number, const std::string& pr_title, bool failed,
                           const FindingCounts& counts) {
  ReviewNotice notice;
  notice.title =
      "Review of #" + std::to_string(pr_number) + (failed ? " failed" : " ready");
  std::string tally;
  // Zero counts are skipped, so 1, 0 and 2 give "1 high, 2 low".
  auto add = [&](int64_t count, const char* severity) {
    if (count == 0) return;
    tally += (tally.empty() ? "" : ", ") + std::to_string(count) + " " + severity;
  };
  add(counts.high, "high");
  add(counts.medium, "medium");
  add(counts.low, "low");
  notice.body = pr_title;
  if (!failed) notice.body += "\n" + (tally.empty() ? std::string("No findings") : tally);
  return notice;
}

namespace {

// The findings of the review's last answer, read a page at a time from its newest message
// back (the answer is nearly always the last message: most reviews need one page).
FindingCounts last_answer_counts(Database& db, int64_t review_id) {
  constexpr int64_t kPage = 50;
  std::optional<int64_t> before;
  for (;;) {
    Result<MessagePage> page = db.get_review_messages_page(review_id, before, kPage);
    if (!page || page->messages.empty()) return {};
    // The newest text message decides even when it holds no findings; older answers are then not
    // consulted.
    for (auto it = page->messages.rbegin(); it != page->messages.rend(); ++it)
      if (it->msg_type == "text") return count_findings(parse_findings_lenient(it->content));
    if (!page->has_older) return {};
    // A page runs oldest first, so its front id is where the next older page ends.
    before = page->messages.front().id;
  }
}

}  // namespace

void announce_review_end(AppHandle& app, Database& db, int64_t review_id) {
  auto review = db.get_review(review_id);
  if (!review || !*review) return;
  auto pr = db.get_pull_request((*review)->pr_id);
  if (!pr || !*pr) {
    log("WARN", "Review " + std::to_string(review_id) + " ended but could not be told");
    return;
  }
  const FindingCounts counts = last_answer_counts(db, review_id);
  // The status comes from the store, so it must be written before this call; anything but "failed"
  // is titled "ready".
  const bool failed = (*review)->status == "failed";
  const ReviewNotice notice = review_notice((*pr)->pr_number, (*pr)->pr_title, failed, counts);
  emit_review_ended(app, ReviewEnded{review_id, (*pr)->id, (*pr)->pr_number, (*review)->status,
                                     counts.high, counts.medium, counts.low, notice.title,
                                     notice.body, notifications_on(db)});
}

}  // namespace ovelo
