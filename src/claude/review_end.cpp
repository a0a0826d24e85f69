#include "claude/review_end.h"

#include "base/events.h"
#include "logger/logger.h"
#include "settings/settings.h"

namespace ovelo {

FindingCounts count_findings(const std::vector<Finding>& findings) {
  FindingCounts counts;
  for (const Finding& finding : findings) {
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

void emit_review_ended(AppHandle& app, Database& db, int64_t review_id) {
  auto review = db.get_review(review_id);
  if (!review || !*review) return;
  auto pr = db.get_pull_request((*review)->pr_id);
  auto messages = db.get_review_messages(review_id);
  if (!pr || !*pr || !messages) {
    log("WARN", "Review " + std::to_string(review_id) + " ended but could not be told");
    return;
  }
  // The findings of its last answer.
  FindingCounts counts;
  for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
    if (it->msg_type != "text") continue;
    counts = count_findings(parse_findings_lenient(it->content));
    break;
  }
  const bool failed = (*review)->status == "failed";
  const ReviewNotice notice = review_notice((*pr)->pr_number, (*pr)->pr_title, failed, counts);
  Json payload = Json::object();
  payload["review_id"] = review_id;
  payload["pr_id"] = (*pr)->id;
  payload["pr_number"] = (*pr)->pr_number;
  payload["status"] = (*review)->status;
  payload["high"] = counts.high;
  payload["medium"] = counts.medium;
  payload["low"] = counts.low;
  payload["title"] = notice.title;
  payload["body"] = notice.body;
  payload["notify"] = notifications_on(db);
  try {
    app.emit(kReviewEnded, payload);
  } catch (...) {
    // As every emit: a front end that cannot take it loses only this event.
  }
}

}  // namespace ovelo
