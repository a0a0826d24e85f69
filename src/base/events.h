// The events the core sends to the user interface. Every payload is a JSON object.
// Emitting is safe from any thread; a failed emit is ignored by every caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/app_handle.h"

namespace ovelo {

inline constexpr const char* kReviewStream = "review-stream";
inline constexpr const char* kReviewDone = "review-done";
inline constexpr const char* kReviewError = "review-error";
inline constexpr const char* kNavigateToPr = "navigate-to-pr";
inline constexpr const char* kReviewRetry = "review-retry";
inline constexpr const char* kReviewEnded = "review-ended";
inline constexpr const char* kPrNotListed = "pr-not-listed";
inline constexpr const char* kPullRequestsChanged = "pull-requests-changed";
inline constexpr const char* kReposChanged = "repos-changed";
inline constexpr const char* kRepoPollFailed = "repo-poll-failed";

// StreamEvent: {"review_id", "id" (the stored message's id, absent when storing failed),
// "msg_type", "content"} in that order.
bool emit_review_stream(AppHandle& app, int64_t review_id, const std::string& msg_type,
                        const std::string& content,
                        std::optional<int64_t> message_id = std::nullopt);
// The end of a review, or of a follow-up to it: {"review_id", "review", "followup"}. A
// review's own end is told exactly once, with its record as it ended ("review": the Review
// JSON); a follow-up's end carries the review's record as it stands then, and "followup":
// true.
bool emit_review_done(AppHandle& app, int64_t review_id, const Json& review,
                      bool followup = false);
// What the sidebar shows changed (a pull request new, updated, closed, skipped or ignored, a
// review's status, a repository added or removed): {}. The page reads its lists again.
bool emit_pull_requests_changed(AppHandle& app);
bool emit_review_error(AppHandle& app, const std::string& message);
// A repository's poll state changed (its poll failed or succeeded again, its polls were slowed
// by a rate limit or resumed): {}. The page reads the repositories again.
bool emit_repos_changed(AppHandle& app);
// A repository's poll failed after one that succeeded (or the first since start):
// {"repo_id", "github_repo", "message"}. Told once until a poll succeeds again.
bool emit_repo_poll_failed(AppHandle& app, int64_t repo_id, const std::string& github_repo,
                           const std::string& message);
bool emit_navigate_to_pr(AppHandle& app, int64_t pr_id);
// A pull request asked for from outside (a launch with its address) that the list does not
// hold: {"url", "message"}.
bool emit_pr_not_listed(AppHandle& app, const std::string& url, const std::string& message);

// The API refused a request and the reviewer waits to try again: {"review_id", "attempt",
// "max_retries", "retry_delay_ms", "error_status" (null when none), "error"}.
struct RetryNotice {
  int64_t attempt = 0;
  int64_t max_retries = 0;
  int64_t retry_delay_ms = 0;
  std::optional<int64_t> error_status;
  std::string error;
};
bool emit_review_retry(AppHandle& app, int64_t review_id, const RetryNotice& notice);

// A review's own run ended, completed or failed (never for a follow-up, nor for a review the
// user stopped): {"review_id", "pr_id", "pr_number", "status", "high", "medium", "low",
// "title", "body", "notify"} in that order. "title" and "body" are the notification's text;
// "notify" says whether the user wants one.
struct ReviewEnded {
  int64_t review_id = 0;
  int64_t pr_id = 0;
  int64_t pr_number = 0;
  std::string status;
  int64_t high = 0;
  int64_t medium = 0;
  int64_t low = 0;
  std::string title;
  std::string body;
  bool notify = true;
};
bool emit_review_ended(AppHandle& app, const ReviewEnded& ended);

}  // namespace ovelo
