// One run of the reviewer, for a review or a follow-up: `claude` in a process group of its own,
// in the review's folder, entered in the running table (so that Stop and quitting reach it),
// watched for silence on the monotonic clock, its standard error logged. A run ends when the
// reviewer ends, even while something it started still holds its output open.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "process/process.h"

namespace ovelo {

enum class RunKind { Review, Followup };

// What a started run's threads share (its watchdog among them).
struct RunState;

struct RunEntry {
  RunKind kind = RunKind::Review;
  pid_t group = 0;              // the reviewer's pid, which leads its group; 0 until started
  bool stop_requested = false;  // by Stop or by quitting
  std::chrono::steady_clock::time_point terminated_at{};  // when the group got SIGTERM
  // Set when the run starts. A stop that wakes the watchdog holds it until it has: the run
  // may end meanwhile, and its thread with it.
  std::shared_ptr<RunState> state;
};

// review id -> that review's running reviewer (at most one per review), behind its own lock.
struct RunningProcesses {
  std::mutex mutex;
  std::map<int64_t, RunEntry> table;
};
RunningProcesses& RUNNING_PROCESSES();

// Watchdog timings: a tick every 10 s; a reviewer silent for more than 120 s is stopped. A
// group that SIGTERM did not end gets SIGKILL `kill_grace` later.
struct WatchdogTimings {
  std::chrono::milliseconds tick{10'000};
  int64_t silence_limit_seconds = 120;
  std::chrono::milliseconds kill_grace{5'000};
};
// Tests may shorten the timings; the application never changes them.
void set_watchdog_timings(WatchdogTimings timings);
WatchdogTimings watchdog_timings();
// The time, in milliseconds, that silence is measured on: the monotonic clock, so neither a
// suspended machine nor a step of the wall clock counts as silence. Tests may give another
// source (nothing restores the monotonic clock); it is read from the run's threads.
void set_watchdog_clock(std::function<int64_t()> milliseconds);

// Enters a run for the review in the running table before it starts, so that no second one
// can start beside it. False when the review already has one.
bool reserve_run(int64_t review_id, RunKind kind);
// Takes a reservation back when the run will not start after all.
void release_run(int64_t review_id);
// The kind of the review's run in progress, if any.
std::optional<RunKind> running_kind(int64_t review_id);

// Stop: SIGTERM to the run's whole group (SIGKILL follows if it does not end). A run reserved
// but not started yet is stopped as soon as it starts. Returns the run's kind; nothing when the
// review has no run.
std::optional<RunKind> stop_run(int64_t review_id);

// Quitting: every run is stopped, and this waits until all have ended or `grace` has passed,
// when what is left gets SIGKILL. Returns the ids of the reviews whose own runs (not
// follow-ups) were stopped.
std::vector<int64_t> stop_all_runs(std::chrono::milliseconds grace);

// Test hook: the points in a run where a test lands another action. `Waking`: a stop (Stop,
// quitting) has found the run's watchdog to wake and not yet woken it; the run may end
// meanwhile. The hook runs on the stopping thread and may block it. Empty (the default):
// nothing is called.
enum class RunPoint { Waking };
void set_run_hook(std::function<void(RunPoint, int64_t review_id)> hook);

struct RunOutcome {
  ExitStatus status;
  bool stopped = false;        // by Stop or quitting (not by the watchdog)
  bool timed_out = false;      // stopped by the watchdog at the run's time limit
  bool silenced = false;       // stopped by the watchdog for its silence
  std::string last_stderr;     // the last non-empty line of standard error
  // How far the system confined the reviewer: "confined", "partly confined", "not confined".
  std::string confinement;
};

// Reads the reviewer's standard output: `fd`, a callback to call for each line (the
// watchdog's clock), and a descriptor that becomes readable when reading must stop.
using OutputReader = std::function<void(int fd, const std::function<void()>& on_output, int stop_fd)>;

// Runs `claude <args>` in `folder` for a run reserved with reserve_run, and blocks until it has
// ended. The entry leaves the table when the run ends. A run still going after `time_limit`
// (zero: none) is stopped by the watchdog like a silent one. The reviewer runs confined by the
// system (claude/reviewer_confinement.h); `write_folder`: it may change files in `folder`.
// Errors: the reviewer could not be started ("Failed to spawn claude: <reason>"), or a thread
// could not be.
Result<RunOutcome> run_reviewer(int64_t review_id, std::vector<std::string> args,
                                const std::string& folder, const OutputReader& read_output,
                                std::chrono::milliseconds time_limit = {},
                                bool write_folder = false);

}  // namespace ovelo
