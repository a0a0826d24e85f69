#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "db/database.h"

namespace ovelo {

// One pass over all active repositories.
void poll_once(AppHandlePtr app, DatabasePtr db);
// One pass over one repository.
void poll_repo(AppHandlePtr app, DatabasePtr db, const Repo& repo);
// Removes the checkouts of pull requests that are no longer open and watched (closed, ignored,
// or of a repository no longer watched). Runs on the polling thread before its first cycle.
void prune_worktrees(Database& db);
// Ends the pull request's runs (its queued and running reviews cancelled with `reason`, a
// follow-up stopped), then removes its checkout once no run holds it: by the run's own thread
// as it ends, or, when none holds it, on this thread (`on_this_thread`) or a worker thread.
void end_pr_runs_then_remove_checkout(AppHandlePtr app, DatabasePtr db, const PullRequest& pr,
                                      const Repo& repo, const std::string& reason,
                                      bool on_this_thread);
// One pass per repository, each on a worker thread of its own, so that a repository whose gh
// hangs delays only its own pass; a repository whose previous pass still runs is skipped. Each
// pass rebuilds the tray menu when it ends. Returns at once.
void poll_repos_apart(AppHandlePtr app, DatabasePtr db);
// One cycle of the polling thread: log "Polling for review requests...", poll_repos_apart,
// start the queued reviews, rebuild the tray menu.
void run_polling_cycle(AppHandlePtr app, DatabasePtr db);
// Starts the polling thread (detached, runs forever): poll, start queued reviews, rebuild the
// tray menu, sleep 30 s. Returns false when the thread could not be started.
bool start_polling_thread(AppHandlePtr app, DatabasePtr db);
// A detached thread running poll_repo once (after add_repo and refresh_repo).
bool spawn_repo_poll(AppHandlePtr app, DatabasePtr db, Repo repo);

// The review queue. Every review is created "queued"; at most `reviews_at_once` run at a time,
// the user's requests first, then the oldest first. Follow-ups do not count.
// start_review_for_pr: an automatic review of the pull request (a fresh conversation).
void start_review_for_pr(AppHandlePtr app, DatabasePtr db, int64_t pr_id);
// What trigger_review answers while a review of the pull request is queued or running.
inline constexpr const char* kReviewAlreadyActive =
    "A review of this pull request is already queued or running";
// The user's review: it continues the conversation of the pull request's latest review when
// there is one. Returns the new review's id at once; the review runs when a slot and its pull
// request are free. Refused (kReviewAlreadyActive) while a review of the pull request is
// queued or running.
Result<int64_t> request_review(AppHandlePtr app, DatabasePtr db, int64_t pr_id,
                               const std::optional<std::string>& model);
// Starts queued reviews while slots are free, each on a thread of its own; returns at once.
// Called by the polling thread, after a review is created, when a run ends and when the cap
// changes.
void process_queued_reviews(AppHandlePtr app, DatabasePtr db);
// Quitting: no queued review starts any more in this process (they stay "queued").
void close_review_queue();
// A new start of the core in the same process (a restart in tests): queued reviews start again.
void reopen_review_queue();

}  // namespace ovelo
