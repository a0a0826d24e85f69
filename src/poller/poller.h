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
// The user's review: it resumes the pull request's conversation when there is one. Returns the
// new review's id at once; the review runs when a slot is free.
Result<int64_t> request_review(AppHandlePtr app, DatabasePtr db, int64_t pr_id,
                               const std::optional<std::string>& model);
// Starts queued reviews while slots are free, each on a thread of its own; returns at once.
// Called by the polling thread, after a review is created, when a run ends and when the cap
// changes.
void process_queued_reviews(AppHandlePtr app, DatabasePtr db);
// Quitting: no queued review starts any more in this process (they stay "queued").
void close_review_queue();

}  // namespace ovelo
