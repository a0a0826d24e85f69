#pragma once

#include <cstdint>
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

// Review queue. start_review_for_pr returns at once; the review runs on its own thread.
void start_review_for_pr(AppHandlePtr app, const std::string& local_path,
                         const std::string& github_repo, DatabasePtr db, int64_t pr_id,
                         int64_t pr_number);
void process_queued_reviews(AppHandlePtr app, DatabasePtr db);

}  // namespace ovelo
