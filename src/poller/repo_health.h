// How each watched repository's polls fare: the reason its last poll failed, and, while
// GitHub's rate limit holds, when its polls resume. Kept in memory: a new start polls afresh.
// Safe from any thread (the poll workers, the command threads).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/app_handle.h"

namespace ovelo {

struct RepoHealth {
  // Why the last poll failed (gh's words, or the login or rate limit message); none after a
  // poll that succeeded.
  std::optional<std::string> poll_error;
  // While a rate limit holds: when the repository is polled again, in seconds since the Unix
  // epoch.
  std::optional<int64_t> polls_resume_at;
};

RepoHealth repo_health(int64_t repo_id);

// A poll of the repository failed with `message`. The first failure after a success (or since
// start) logs ERROR and tells the page once ("repo-poll-failed"); a later failure with other
// words only updates what the page shows.
void note_poll_failed(AppHandle& app, int64_t repo_id, const std::string& github_repo,
                      const std::string& message);
// GitHub's rate limit refused a poll: the repository is not polled again before `resume_at`
// (seconds since the epoch). Logged WARN once per limit.
void note_rate_limited(AppHandle& app, int64_t repo_id, const std::string& github_repo,
                       const std::string& message, int64_t resume_at);
// A poll of the repository succeeded: its failure, if any, is cleared.
void note_poll_succeeded(AppHandle& app, int64_t repo_id, const std::string& github_repo);
// Seconds since the Unix epoch, by the system clock.
int64_t seconds_now();
// Whether the repository's polls wait for a rate limit now.
bool polls_paused(int64_t repo_id);
// A removed repository's state goes with it.
void forget_repo_health(int64_t repo_id);

}  // namespace ovelo
