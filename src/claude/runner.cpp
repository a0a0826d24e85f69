#include "claude/runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <thread>

#include "base/events.h"
#include "base/workers.h"
#include "claude/allowed_tools.h"
#include "claude/stream_parser.h"
#include "logger/logger.h"
#include "base/text.h"
#include "process/process.h"

namespace ovelo {

namespace {

std::mutex g_timings_mutex;
WatchdogTimings g_timings;

uint64_t now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

// One run's watchdog. It wakes every tick; when the reviewer has been silent for longer than
// the limit it sends SIGTERM, but only while the run's table entry is present and still holds
// this process. The runner stops it early once the process has ended.
class Watchdog {
 public:
  Watchdog(int64_t review_id, pid_t pid, const std::atomic<uint64_t>& last_output)
      : review_id_(review_id), pid_(pid), last_output_(last_output) {}

  void run() {
    const WatchdogTimings timings = watchdog_timings();
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, timings.tick, [&] { return stopped_; })) return;
      }
      if (!entry_holds_our_process()) return;
      const uint64_t last = last_output_.load();
      const uint64_t now = now_seconds();
      const uint64_t silence = now > last ? now - last : 0;
      if (silence <= static_cast<uint64_t>(timings.silence_limit_seconds)) continue;
      log("INFO", " Watchdog: no output for " + std::to_string(timings.silence_limit_seconds) +
                      "s, killing process (pid " + std::to_string(pid_) + ")");
      RunningProcesses& running = RUNNING_PROCESSES();
      std::lock_guard lock(running.mutex);
      auto it = running.table.find(review_id_);
      if (it != running.table.end() && it->second == pid_) ::kill(pid_, SIGTERM);
      return;
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

 private:
  bool entry_holds_our_process() const {
    RunningProcesses& running = RUNNING_PROCESSES();
    std::lock_guard lock(running.mutex);
    auto it = running.table.find(review_id_);
    return it != running.table.end() && it->second == pid_;
  }

  const int64_t review_id_;
  const pid_t pid_;
  const std::atomic<uint64_t>& last_output_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

// Logs every line of the reviewer's standard error, empty ones included, until it ends.
void read_stderr(int fd) {
  LineReader reader(fd);
  while (auto line = reader.next_line()) {
    if (!is_valid_utf8(*line)) continue;
    log("WARN", "claude stderr: " + *line);
  }
  ::close(fd);
}

// Waits until the process has ended but leaves it unreaped, so that its pid cannot be given
// to another process while the table entry may still be signalled.
void wait_until_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

bool remove_entry(int64_t review_id, pid_t pid) {
  RunningProcesses& running = RUNNING_PROCESSES();
  std::lock_guard lock(running.mutex);
  auto it = running.table.find(review_id);
  if (it == running.table.end() || it->second != pid) return false;
  running.table.erase(it);
  return true;
}

// A helper thread could not be started: stop the reviewer, reap it and fail the review.
Status abandon_run(AppHandle& app, Database& db, int64_t review_id, Child& child) {
  {
    RunningProcesses& running = RUNNING_PROCESSES();
    std::lock_guard lock(running.mutex);
    auto it = running.table.find(review_id);
    if (it != running.table.end() && it->second == child.pid()) {
      ::kill(child.pid(), SIGTERM);
      running.table.erase(it);
    }
  }
  child.close_stdout();
  child.close_stderr();
  (void)child.wait();
  fail_unrunnable_review(app, db, review_id);
  return make_error("failed to spawn thread");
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

WatchdogTimings watchdog_timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

void fail_unrunnable_review(AppHandle& app, Database& db, int64_t review_id) {
  (void)db.update_review_status(review_id, "failed");
  emit_review_done(app, review_id);
}

Status run_review(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                  const std::string& local_path, const std::string& github_repo, int64_t pr_number,
                  const std::optional<std::string>& model,
                  const std::optional<std::string>& session_id) {
  if (Status marked = db->update_review_status(review_id, "in_progress"); !marked) return marked;

  const std::string prompt = build_review_prompt(pr_number, github_repo, session_id);
  log("INFO", " Starting review " + std::to_string(review_id) + " in " + local_path + " for " +
                  github_repo + "#" + std::to_string(pr_number));

  SpawnOptions options;
  options.program = "claude";
  options.args = build_review_args(prompt, model, session_id, allowed_tools(reviewer_access(*db)));
  options.cwd = local_path;
  options.stdin_mode = Stdio::Inherit;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  Result<Child> spawned = spawn(options);
  if (!spawned) {
    // Nothing will ever run this review: it must not stay "in_progress".
    fail_unrunnable_review(*app, *db, review_id);
    return make_error("Failed to spawn claude: " + spawned.error());
  }
  Child child = std::move(spawned).value();
  const pid_t pid = child.pid();
  {
    RunningProcesses& running = RUNNING_PROCESSES();
    std::lock_guard lock(running.mutex);
    running.table[review_id] = pid;
  }

  std::atomic<uint64_t> last_output{now_seconds()};
  Watchdog watchdog(review_id, pid, last_output);
  std::thread watchdog_thread;
  try {
    watchdog_thread = std::thread([&watchdog] { watchdog.run(); });
  } catch (...) {
    return abandon_run(*app, *db, review_id, child);
  }
  std::thread stderr_thread;
  try {
    stderr_thread = std::thread(read_stderr, child.stderr_fd());
    (void)child.release_stderr();  // the reader closes it
  } catch (...) {
    watchdog.stop();
    watchdog_thread.join();
    return abandon_run(*app, *db, review_id, child);
  }

  stream_reviewer_output(child.stdout_fd(), *app, *db, review_id, pr_id,
                         [&last_output] { last_output.store(now_seconds()); });
  child.close_stdout();

  wait_until_ended(pid);
  const bool still_registered = remove_entry(review_id, pid);
  watchdog.stop();
  watchdog_thread.join();
  Result<ExitStatus> exit = child.wait();
  stderr_thread.join();
  if (!exit) return make_error("Claude process error: " + exit.error());

  log("INFO",
      " Review " + std::to_string(review_id) + " finished with status: " + exit->describe());
  if (still_registered) {
    // A cancel removes the entry and sets "cancelled" itself; that status stays.
    Status final_status =
        db->update_review_status(review_id, exit->success() ? "completed" : "failed");
    if (!final_status) return final_status;
  }
  emit_review_done(*app, review_id);
  return Status{};
}

bool cancel_review(int64_t review_id) {
  RunningProcesses& running = RUNNING_PROCESSES();
  std::lock_guard lock(running.mutex);
  auto it = running.table.find(review_id);
  if (it == running.table.end()) return false;
  const pid_t pid = it->second;
  running.table.erase(it);
  ::kill(pid, SIGTERM);
  return true;
}

void spawn_requested_review(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                            std::string local_path, std::string github_repo, int64_t pr_number,
                            std::optional<std::string> model,
                            std::optional<std::string> session_id) {
  auto report = [](AppHandle& app, const std::string& error) {
    log("ERROR", "Review failed: " + error);
    emit_review_error(app, "Review failed: " + error);
  };
  bool started = spawn_worker([=] {
    Status result = run_review(app, db, review_id, pr_id, local_path, github_repo, pr_number, model,
                               session_id);
    if (!result) report(*app, result.error());
  });
  if (!started) {
    log("ERROR", "failed to spawn thread");
    fail_unrunnable_review(*app, *db, review_id);
    report(*app, "failed to spawn thread");
  }
}

}  // namespace ovelo
