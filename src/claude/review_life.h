// The life of a review, and the only place where a review's status changes:
//
//   queued ──claim──▶ in_progress ──finish──▶ completed | failed
//     │                   │
//     └──cancel──▶ cancelled ◀──cancel──┘
//
// Every change is a compare-and-set in the store (the status changes only when it still is what
// the change starts from). A change that loses its race changes nothing and returns false, and
// its caller adapts: a runner whose review was cancelled never starts its reviewer, and one
// cancelled while starting has its run stopped. Whoever moves a review into a terminal state
// (completed, failed, cancelled) tells the page, exactly once per review: "review-done" with
// the review's record as it ended. Every change also sends "pull-requests-changed", the
// sidebar showing each pull request's latest review status.
//
// Stop, the watchdog, the time limit, a new head, ignoring, removing a repository, a closed
// pull request, quitting and start-up recovery all ask for their changes here. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "db/database.h"

namespace ovelo {

// Why a review was cancelled, as its page says it.
inline constexpr const char* kStoppedByUser = "Stopped by you";
inline constexpr const char* kStoppedNewHead = "Stopped: the pull request has a new head";
inline constexpr const char* kStoppedIgnored = "Stopped: the pull request was ignored";
inline constexpr const char* kStoppedRepoRemoved = "Stopped: its repository was removed";
inline constexpr const char* kStoppedClosed = "Stopped: the pull request was closed";
inline constexpr const char* kStoppedQuit = "Stopped: Ovelo quit";
// Why a review found running at start-up failed.
inline constexpr const char* kStoppedWithOvelo = "Ovelo stopped while this review was running";

// queued → in_progress: the caller now runs the review. False when it is not queued any more.
bool claim_review(AppHandle& app, Database& db, int64_t review_id);

// in_progress → completed, or failed with `failure` as its reason. False when the review is not
// running any more (it was cancelled meanwhile): the caller then tells nobody of its end.
// `before_told`, when the change is made, runs before "review-done" goes out (the runner's
// notice of the end).
bool finish_review(AppHandle& app, Database& db, int64_t review_id,
                   const std::optional<std::string>& failure,
                   const std::function<void()>& before_told = {});

// queued or in_progress → cancelled, with `reason`; its reviewer, if one runs or is about to
// start, is stopped (SIGTERM to its group, SIGKILL 5 s later). False when the review had ended
// already (nothing changes).
bool cancel_review(AppHandle& app, Database& db, int64_t review_id, const std::string& reason);

// Cancels every queued or running review of the pull request; returns their ids.
std::vector<int64_t> cancel_reviews_of_pr(AppHandle& app, Database& db, int64_t pr_id,
                                          const std::string& reason);

// Start-up: every review left "in_progress" by a process that is gone becomes "failed" with
// kStoppedWithOvelo. Queued reviews stay queued. Returns the ids it failed.
std::vector<int64_t> recover_reviews_at_start(Database& db);

// Tells the page that the review's follow-up ended (its record as it stands).
void announce_followup_done(AppHandle& app, Database& db, int64_t review_id);

// Test hooks: the points in a review's start where a test lands another action. `Claimed`:
// the queue has claimed the review and not yet handed it to its runner thread; `Starting`: the
// runner has entered its run and not yet started the reviewer. The hook runs on the thread at
// that point and may block it. Empty (the default): nothing is called.
enum class LifePoint { Claimed, Starting };
void set_review_life_hook(std::function<void(LifePoint, int64_t review_id)> hook);
void review_life_point(LifePoint point, int64_t review_id);

}  // namespace ovelo
