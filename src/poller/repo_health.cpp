/*
 * Keeps one process-wide map from repository id to the reason its polls fail and the time they may
 * resume. The outcome of a poll is written through the note functions, while repo_health and
 * polls_paused read it. A repository without an entry counts as having no trouble, so a success
 * erases the entry instead of blanking it. The note functions work out under the mutex what
 * changed, then log and emit after releasing it, so event handlers never run with the table
 * locked.
 */
#include "poller/repo_health.h"

#include <chrono>
#include <map>
#include <mutex>

#include "base/events.h"
#include "logger/logger.h"

namespace ovelo {

namespace {

struct Table {
  std::mutex mutex;
  std::map<int64_t, RepoHealth> by_repo;
};

Table& table() {
  static auto* shared = new Table();  // outlives detached poll threads
  return *shared;
}

}  // namespace

RepoHealth repo_health(int64_t repo_id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.by_repo.find(repo_id);
  // Returns a copy, so the caller holds nothing that needs the lock.
  return found == t.by_repo.end() ? RepoHealth{} : found->second;
}

void note_poll_failed(AppHandle& app, int64_t repo_id, const std::string& github_repo,
                      const std::string& message) {
  bool first = false;
  bool changed = false;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    RepoHealth& health = t.by_repo[repo_id];
    // Both flags compare with the old state, so they must be set before the fields below are
    // overwritten.
    first = !health.poll_error;
    // A pending pause counts as a change even when the message is the same, because it is about to
    // be cleared.
    changed = health.poll_error != message || health.polls_resume_at;
    health.poll_error = message;
    health.polls_resume_at.reset();
  }
  if (first) {
    log("ERROR", "Failed to fetch PRs for " + github_repo + ": " + message);
    emit_repo_poll_failed(app, repo_id, github_repo, message);
  }
  if (changed) emit_repos_changed(app);
}

void note_rate_limited(AppHandle& app, int64_t repo_id, const std::string& github_repo,
                       const std::string& message, int64_t resume_at) {
  bool first = false;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    RepoHealth& health = t.by_repo[repo_id];
    // Judged by the pause, not by poll_error: a limit that follows an ordinary failure is still
    // announced.
    first = !health.polls_resume_at;
    health.poll_error = message;
    health.polls_resume_at = resume_at;
  }
  if (!first) return;
  log("WARN", "Polls of " + github_repo + " wait for GitHub's rate limit until " +
                  std::to_string(resume_at) + ": " + message);
  emit_repo_poll_failed(app, repo_id, github_repo, message);
  emit_repos_changed(app);
}

void note_poll_succeeded(AppHandle& app, int64_t repo_id, const std::string& github_repo) {
  bool cleared = false;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.by_repo.find(repo_id);
    if (found == t.by_repo.end()) return;
    cleared = found->second.poll_error.has_value();
    t.by_repo.erase(found);
  }
  if (!cleared) return;
  log("INFO", "Polls of " + github_repo + " succeed again");
  emit_repos_changed(app);
}

int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool polls_paused(int64_t repo_id) {
  const int64_t now = seconds_now();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.by_repo.find(repo_id);
  // The comparison is strict: with a resume time of 1000, polls are paused at 999 and run again at
  // 1000.
  return found != t.by_repo.end() && found->second.polls_resume_at &&
         *found->second.polls_resume_at > now;
}

void forget_repo_health(int64_t repo_id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.by_repo.erase(repo_id);
}

}  // namespace ovelo
