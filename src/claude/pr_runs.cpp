#include "claude/pr_runs.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace ovelo {

namespace {

struct Hold {
  PrHolder holder;
  std::vector<std::function<void()>> after;  // run when the hold goes
};

struct PrRuns {
  std::mutex mutex;
  std::condition_variable released;
  std::map<int64_t, Hold> holds;
};

PrRuns& pr_runs() {
  static auto* runs = new PrRuns();  // outlives detached runner threads
  return *runs;
}

}  // namespace

bool hold_pr(int64_t pr_id, int64_t review_id, RunKind kind) {
  PrRuns& runs = pr_runs();
  std::lock_guard lock(runs.mutex);
  Hold hold;
  hold.holder = PrHolder{review_id, kind};
  return runs.holds.emplace(pr_id, std::move(hold)).second;
}

void release_pr(int64_t pr_id) {
  PrRuns& runs = pr_runs();
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(runs.mutex);
      auto it = runs.holds.find(pr_id);
      if (it == runs.holds.end()) return;
      if (it->second.after.empty()) {
        runs.holds.erase(it);
        runs.released.notify_all();
        return;
      }
      work.swap(it->second.after);
    }
    // Outside the lock: the work may run git, and may leave more work for this hold.
    for (auto& step : work) {
      try {
        step();
      } catch (...) {
        // Work left for a hold never stops its release.
      }
    }
  }
}

std::optional<PrHolder> pr_holder(int64_t pr_id) {
  PrRuns& runs = pr_runs();
  std::lock_guard lock(runs.mutex);
  auto it = runs.holds.find(pr_id);
  if (it == runs.holds.end()) return std::nullopt;
  return it->second.holder;
}

void after_pr_released(int64_t pr_id, std::function<void()> work) {
  {
    PrRuns& runs = pr_runs();
    std::lock_guard lock(runs.mutex);
    auto it = runs.holds.find(pr_id);
    if (it != runs.holds.end()) {
      it->second.after.push_back(std::move(work));
      return;
    }
    Hold hold;
    hold.after.push_back(std::move(work));
    runs.holds.emplace(pr_id, std::move(hold));
  }
  release_pr(pr_id);  // runs the work, then lets the pull request go
}

bool wait_pr_released(int64_t pr_id, std::chrono::milliseconds timeout) {
  PrRuns& runs = pr_runs();
  std::unique_lock lock(runs.mutex);
  return runs.released.wait_for(lock, timeout, [&] { return !runs.holds.contains(pr_id); });
}

}  // namespace ovelo
