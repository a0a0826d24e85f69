#include "claude/reviewer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <thread>

#include "base/point_hook.h"
#include "base/text.h"
#include "claude/reviewer_confinement.h"
#include "platform/descriptors.h"
#include "platform/workers.h"
#include "logger/logger.h"
#include "tools/tool_command.h"

namespace ovelo {

// What the threads of one run share, and the stops that wake its watchdog.
struct RunState {
  std::mutex mutex;
  std::condition_variable changed;
  bool stdout_done = false;
  bool stderr_done = false;
  bool finished = false;  // the run is over: the watchdog leaves
  bool woken = false;     // a stop changed what the watchdog waits for
  std::atomic<bool> leader_ended{false};
  std::atomic<int64_t> last_output_ms{0};  // monotonic milliseconds
  int64_t started_ms = 0;                   // monotonic milliseconds
  int64_t time_limit_ms = 0;                // 0: no limit
  bool timed_out = false;                   // under the table's lock
  bool silenced = false;                    // under the table's lock
  std::string last_stderr;
};

namespace {

using Clock = std::chrono::steady_clock;

// After the reviewer has ended, its output is read for at most this long.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);

std::mutex g_timings_mutex;
WatchdogTimings g_timings;

PointHook<RunPoint>& run_hook() {
  static auto* hook = new PointHook<RunPoint>();  // outlives detached runner threads
  return *hook;
}

void run_point(RunPoint point, int64_t review_id) { run_hook().reach(point, review_id); }

// Sends SIGTERM to a started run's group, once; called with the table's lock held. The group
// is the leader's pid, which cannot be reused while the run (which reaps the leader only after
// leaving the table) is in the table.
void terminate_locked(RunEntry& entry) {
  if (entry.group <= 0 || entry.terminated_at != Clock::time_point{}) return;
  ::kill(-entry.group, SIGTERM);
  entry.terminated_at = Clock::now();
}

// Waits until the process has ended but leaves it unreaped, so that its pid (and its group's
// id) cannot be given to another process while the table entry may still be signalled.
void wait_until_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// Wakes the run's watchdog: a stop changed what it watches for. `state` is the run's, taken
// from its entry under the table's lock.
void wake_watchdog(int64_t review_id, const std::shared_ptr<RunState>& state) {
  if (!state) return;  // not started yet
  run_point(RunPoint::Waking, review_id);
  std::lock_guard lock(state->mutex);
  state->woken = true;
  state->changed.notify_all();
}

std::mutex g_clock_mutex;
std::function<int64_t()> g_clock;  // empty: the monotonic clock

// The watchdog's time, in milliseconds.
int64_t monotonic_ms() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// Logs every line of the reviewer's standard error, empty ones included, until it ends or
// reading is stopped. Runs on a thread of its own.
void read_stderr(int fd, int stop_fd, RunState& state) {
  name_this_thread("review-stderr");
  LineReader reader(fd, stop_fd);
  while (auto line = reader.next_line()) {
    if (!is_valid_utf8(*line)) continue;
    log("WARN", "claude stderr: " + *line);
    if (!trim(*line).empty()) {
      std::lock_guard lock(state.mutex);
      state.last_stderr = trim(*line);
    }
  }
  ::close(fd);
  std::lock_guard lock(state.mutex);
  state.stderr_done = true;
  state.changed.notify_all();
}

// The watchdog of one run, on a thread of its own: stops a reviewer that has been silent for
// longer than the limit (measured on the monotonic clock, so a suspended machine or a clock
// step does not count as silence), and sends SIGKILL to a group that SIGTERM did not end.
void watch(int64_t review_id, pid_t group, RunState& state) {
  name_this_thread("review-watch");
  const WatchdogTimings timings = watchdog_timings();
  for (;;) {
    auto wait = timings.tick;
    {
      std::lock_guard lock(RUNNING_PROCESSES().mutex);
      auto it = RUNNING_PROCESSES().table.find(review_id);
      if (it != RUNNING_PROCESSES().table.end() &&
          it->second.terminated_at != Clock::time_point{}) {
        const auto due = it->second.terminated_at + timings.kill_grace - Clock::now();
        wait = std::min(wait, std::max(std::chrono::milliseconds(1),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(due)));
      }
    }
    {
      std::unique_lock lock(state.mutex);
      state.changed.wait_for(lock, wait, [&] { return state.finished || state.woken; });
      if (state.finished) return;
      state.woken = false;
    }
    RunningProcesses& running = RUNNING_PROCESSES();
    std::lock_guard lock(running.mutex);
    auto it = running.table.find(review_id);
    if (it == running.table.end() || it->second.group != group) return;
    RunEntry& entry = it->second;
    const auto now = Clock::now();
    if (entry.terminated_at != Clock::time_point{}) {
      if (now - entry.terminated_at >= timings.kill_grace && !state.leader_ended) {
        ::kill(-group, SIGKILL);
      }
      continue;
    }
    if (state.time_limit_ms > 0 && monotonic_ms() - state.started_ms > state.time_limit_ms) {
      log("INFO", " Review " + std::to_string(review_id) + " reached its time limit, stopping " +
                      "process (pid " + std::to_string(group) + ")");
      state.timed_out = true;
      terminate_locked(entry);
      continue;
    }
    const int64_t silence_ms = monotonic_ms() - state.last_output_ms.load();
    if (silence_ms <= timings.silence_limit_seconds * 1000) continue;
    log("INFO", " Watchdog: no output for " + std::to_string(timings.silence_limit_seconds) +
                    "s, killing process (pid " + std::to_string(group) + ")");
    state.silenced = true;
    terminate_locked(entry);
  }
}

// Once the reviewer has ended, on a thread of its own: its output is read for at most two
// more seconds (something it started may hold the pipes open), then reading stops; whatever
// of its group is still running then is ended.
void watch_exit(pid_t group, int stop_write_fd, RunState& state) {
  name_this_thread("review-exit");
  wait_until_ended(group);
  state.leader_ended = true;
  {
    std::unique_lock lock(state.mutex);
    const bool drained = state.changed.wait_for(
        lock, kDrainAfterExit, [&] { return state.stdout_done && state.stderr_done; });
    if (!drained) {
      const char stop = 1;
      [[maybe_unused]] ssize_t ignored = ::write(stop_write_fd, &stop, 1);
    }
  }
  // The leader is not reaped yet: the group's id is still its own.
  ::kill(-group, SIGKILL);
}

}  // namespace

RunningProcesses& RUNNING_PROCESSES() {
  static RunningProcesses* table = new RunningProcesses();  // outlives detached threads
  return *table;
}

void set_watchdog_timings(WatchdogTimings timings) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = timings;
}

void set_watchdog_clock(std::function<int64_t()> milliseconds) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(milliseconds);
}

void set_run_hook(std::function<void(RunPoint, int64_t)> hook) { run_hook().set(std::move(hook)); }

WatchdogTimings watchdog_timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

bool reserve_run(int64_t review_id, RunKind kind) {
  RunningProcesses& running = RUNNING_PROCESSES();
  std::lock_guard lock(running.mutex);
  RunEntry entry;
  entry.kind = kind;
  return running.table.emplace(review_id, entry).second;
}

void release_run(int64_t review_id) {
  RunningProcesses& running = RUNNING_PROCESSES();
  std::lock_guard lock(running.mutex);
  auto it = running.table.find(review_id);
  if (it != running.table.end() && it->second.group == 0) running.table.erase(it);
}

std::optional<RunKind> running_kind(int64_t review_id) {
  RunningProcesses& running = RUNNING_PROCESSES();
  std::lock_guard lock(running.mutex);
  auto it = running.table.find(review_id);
  if (it == running.table.end()) return std::nullopt;
  return it->second.kind;
}

std::optional<RunKind> stop_run(int64_t review_id) {
  std::optional<RunKind> kind;
  std::shared_ptr<RunState> state;
  {
    RunningProcesses& running = RUNNING_PROCESSES();
    std::lock_guard lock(running.mutex);
    auto it = running.table.find(review_id);
    if (it == running.table.end() || it->second.stop_requested) return std::nullopt;
    it->second.stop_requested = true;
    terminate_locked(it->second);
    kind = it->second.kind;
    state = it->second.state;
  }
  wake_watchdog(review_id, state);
  return kind;
}

std::vector<int64_t> stop_all_runs(std::chrono::milliseconds grace) {
  std::vector<int64_t> reviews;
  std::vector<std::pair<int64_t, std::shared_ptr<RunState>>> all;
  {
    RunningProcesses& running = RUNNING_PROCESSES();
    std::lock_guard lock(running.mutex);
    for (auto& [id, entry] : running.table) {
      all.emplace_back(id, entry.state);
      if (entry.stop_requested) continue;
      entry.stop_requested = true;
      terminate_locked(entry);
      if (entry.kind == RunKind::Review) reviews.push_back(id);
    }
  }
  for (const auto& [id, state] : all) wake_watchdog(id, state);
  // The runs end and leave the table; what has not ended when the grace has passed is killed.
  const auto deadline = Clock::now() + grace;
  for (;;) {
    {
      RunningProcesses& running = RUNNING_PROCESSES();
      std::lock_guard lock(running.mutex);
      if (running.table.empty()) break;
      if (Clock::now() >= deadline) {
        for (auto& [id, entry] : running.table)
          if (entry.group > 0) ::kill(-entry.group, SIGKILL);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return reviews;
}

Result<RunOutcome> run_reviewer(int64_t review_id, std::vector<std::string> args,
                                const std::string& folder, const OutputReader& read_output,
                                std::chrono::milliseconds time_limit, bool write_folder) {
  RunOutcome outcome;
  SpawnOptions command = tool_command("claude", std::move(args));
  command.cwd = folder;
  command.new_process_group = true;
  Result<ConfinedStart> confined = confine_reviewer_start(std::move(command), folder, write_folder);
  if (!confined) {
    release_run(review_id);
    return make_error("Failed to spawn claude: " + confined.error());
  }
  const SpawnOptions& options = confined->options;
  outcome.confinement = confined->level;

  int stop_pipe[2] = {-1, -1};
  if (open_pipe(stop_pipe) != 0) {
    release_run(review_id);
    return make_error("failed to spawn thread");
  }
  auto close_stop_pipe = [&] {
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
  };

  // Shared with the run's threads and with the stops that wake its watchdog; its own threads
  // end before this returns.
  const auto shared_state = std::make_shared<RunState>();
  RunState& state = *shared_state;
  Child child;
  {
    RunningProcesses& running = RUNNING_PROCESSES();
    std::lock_guard lock(running.mutex);
    auto it = running.table.find(review_id);
    if (it != running.table.end() && it->second.stop_requested) {
      // Stopped before it could start: nothing is started at all.
      running.table.erase(it);
      close_stop_pipe();
      outcome.stopped = true;
      outcome.status.signal = SIGTERM;
      return outcome;
    }
    Result<Child> spawned = spawn(options);
    if (!spawned) {
      if (it != running.table.end()) running.table.erase(it);
      close_stop_pipe();
      return make_error("Failed to spawn claude: " + spawned.error());
    }
    child = std::move(spawned).value();
    RunEntry& entry = running.table[review_id];
    entry.group = child.pid();
    entry.state = shared_state;
  }
  const pid_t group = child.pid();

  state.last_output_ms = monotonic_ms();
  state.started_ms = state.last_output_ms;
  state.time_limit_ms = time_limit.count();

  std::thread stderr_thread, watchdog_thread, exit_thread;
  bool threads_started = true;
  try {
    const int stderr_fd = child.release_stderr();  // the reader closes it
    stderr_thread = std::thread(read_stderr, stderr_fd, stop_pipe[0], std::ref(state));
    watchdog_thread = std::thread(watch, review_id, group, std::ref(state));
    exit_thread = std::thread(watch_exit, group, stop_pipe[1], std::ref(state));
  } catch (...) {
    threads_started = false;
  }
  if (!threads_started) {
    // Without its helpers the run cannot be watched: it is ended at once.
    stop_run(review_id);
    const char stop = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stop_pipe[1], &stop, 1);
  } else {
    read_output(child.stdout_fd(), [&state] { state.last_output_ms = monotonic_ms(); },
                stop_pipe[0]);
  }
  child.close_stdout();
  {
    std::lock_guard lock(state.mutex);
    state.stdout_done = true;
    state.changed.notify_all();
  }
  if (!threads_started) {
    if (stderr_thread.joinable()) stderr_thread.join();
    wait_until_ended(group);
    ::kill(-group, SIGKILL);
  }
  if (exit_thread.joinable()) exit_thread.join();
  if (stderr_thread.joinable()) stderr_thread.join();

  {
    RunningProcesses& running = RUNNING_PROCESSES();
    std::lock_guard lock(running.mutex);
    auto it = running.table.find(review_id);
    if (it != running.table.end() && it->second.group == group) {
      outcome.stopped = it->second.stop_requested;
      running.table.erase(it);
    }
    outcome.timed_out = state.timed_out;
    outcome.silenced = state.silenced;
  }
  {
    std::lock_guard lock(state.mutex);
    state.finished = true;
    state.changed.notify_all();
  }
  if (watchdog_thread.joinable()) watchdog_thread.join();
  close_stop_pipe();

  Result<ExitStatus> exit = child.wait();
  if (!exit) return make_error("Claude process error: " + exit.error());
  if (!threads_started) return make_error("failed to spawn thread");
  outcome.status = exit.value();
  {
    std::lock_guard lock(state.mutex);
    outcome.last_stderr = state.last_stderr;
  }
  return outcome;
}

}  // namespace ovelo
