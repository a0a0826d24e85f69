/*
 * Turns typed arguments into JSON payloads and hands them to the front end under the event names
 * from the header. Each emitter builds its object and passes it to one shared helper, which
 * reports a refusal or an exception from the front end as false. No state is kept between calls.
 * Members are encoded in the order they are assigned, so the order of the assignments is part of
 * each event's format.
 */
#include "base/events.h"

namespace ovelo {

namespace {

// A payload that cannot be handed on (or serialised by the front end) counts as a failed
// emit; no exception leaves an emitter.
bool emit_object(AppHandle& app, const char* name, const Json& payload) {
  // Encoding can throw too: the JSON library refuses to write a string that is not valid UTF-8.
  try {
    return app.emit(name, payload);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool emit_review_stream(AppHandle& app, int64_t review_id, const std::string& msg_type,
                        const std::string& content, std::optional<int64_t> message_id) {
  Json payload = Json::object();
  payload["review_id"] = review_id;
  // Without a stored message the member is left out, not set to null, so a reader has to test for
  // its presence.
  if (message_id) payload["id"] = *message_id;
  payload["msg_type"] = msg_type;
  payload["content"] = content;
  return emit_object(app, kReviewStream, payload);
}

bool emit_review_done(AppHandle& app, int64_t review_id, const Json& review, bool followup) {
  Json payload = Json::object();
  payload["review_id"] = review_id;
  payload["review"] = review;
  payload["followup"] = followup;
  return emit_object(app, kReviewDone, payload);
}

bool emit_pull_requests_changed(AppHandle& app) {
  // An explicit object, because a default-constructed Json is null and would break the rule that
  // payloads are objects.
  return emit_object(app, kPullRequestsChanged, Json::object());
}

bool emit_repos_changed(AppHandle& app) { return emit_object(app, kReposChanged, Json::object()); }

bool emit_repo_poll_failed(AppHandle& app, int64_t repo_id, const std::string& github_repo,
                           const std::string& message) {
  Json payload = Json::object();
  payload["repo_id"] = repo_id;
  payload["github_repo"] = github_repo;
  payload["message"] = message;
  return emit_object(app, kRepoPollFailed, payload);
}

bool emit_review_error(AppHandle& app, const std::string& message) {
  Json payload = Json::object();
  payload["message"] = message;
  return emit_object(app, kReviewError, payload);
}

bool emit_navigate_to_pr(AppHandle& app, int64_t pr_id) {
  Json payload = Json::object();
  payload["pr_id"] = pr_id;
  return emit_object(app, kNavigateToPr, payload);
}

bool emit_pr_not_listed(AppHandle& app, const std::string& url, const std::string& message) {
  Json payload = Json::object();
  payload["url"] = url;
  payload["message"] = message;
  return emit_object(app, kPrNotListed, payload);
}

bool emit_review_retry(AppHandle& app, int64_t review_id, const RetryNotice& notice) {
  Json payload = Json::object();
  payload["review_id"] = review_id;
  payload["attempt"] = notice.attempt;
  payload["max_retries"] = notice.max_retries;
  payload["retry_delay_ms"] = notice.retry_delay_ms;
  // Unlike the stream event's "id", this member is present even without a value, as null. Both
  // branches are wrapped in Json to give the conditional one type.
  payload["error_status"] =
      notice.error_status ? Json(*notice.error_status) : Json(nullptr);
  payload["error"] = notice.error;
  return emit_object(app, kReviewRetry, payload);
}

bool emit_review_ended(AppHandle& app, const ReviewEnded& ended) {
  Json payload = Json::object();
  // New members belong at the end unless the documented order changes with them.
  payload["review_id"] = ended.review_id;
  payload["pr_id"] = ended.pr_id;
  payload["pr_number"] = ended.pr_number;
  payload["status"] = ended.status;
  payload["high"] = ended.high;
  payload["medium"] = ended.medium;
  payload["low"] = ended.low;
  payload["title"] = ended.title;
  payload["body"] = ended.body;
  payload["notify"] = ended.notify;
  return emit_object(app, kReviewEnded, payload);
}

}  // namespace ovelo
