// One run per pull request. A review or a follow-up holds its pull request from before its
// checkout is prepared until its reviewer has ended, so that no two reviewers ever share a
// worktree; work that must not happen under a run (removing the worktree) waits for the hold
// to go. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "claude/reviewer_process.h"

namespace ovelo {

struct PrHolder {
  int64_t review_id = 0;  // 0 while work left for the pull request (no run) holds it
  RunKind kind = RunKind::Review;
};

// Takes the pull request for a run of `review_id`; false when a run holds it already.
bool hold_pr(int64_t pr_id, int64_t review_id, RunKind kind);
// Gives the pull request back once its run has ended. The work left for it by
// after_pr_released runs first, on this thread, while no other run can take it.
void release_pr(int64_t pr_id);
// Who holds the pull request, if anyone.
std::optional<PrHolder> pr_holder(int64_t pr_id);
// Runs `work` while no run holds the pull request: now, on this thread, holding it meanwhile,
// when nothing holds it; else when its run gives it back, on that run's thread. Either way no
// run can take the pull request until the work is done.
void after_pr_released(int64_t pr_id, std::function<void()> work);
// Blocks until nothing holds the pull request or `timeout` has passed; true when free.
bool wait_pr_released(int64_t pr_id, std::chrono::milliseconds timeout);

}  // namespace ovelo
