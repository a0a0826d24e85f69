#include "poller/poller.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/keyed_locks.h"
#include "base/workers.h"
#include "base/events.h"
#include "claude/pr_runs.h"
#include "claude/review_life.h"
#include "claude/reviewer_process.h"
#include "github/github.h"
#include "logger/logger.h"
#include "poller/repo_health.h"
#include "repos/worktree.h"
#include "settings/repo_policy.h"
#include "tray/tray_menu.h"

namespace ovelo {

namespace {

// The polling thread and a repository command's thread may pass over the same repository at
// once; both could read the old head before either stores the new one and start two reviews.
// One lock per repository id, held for the whole pass, keeps those passes one after another.
std::shared_ptr<std::mutex> repo_pass_lock(int64_t repo_id) {
  static auto* locks = new KeyedLocks<int64_t>();  // outlives detached threads
  return locks->lock_for(repo_id);
}

void poll_repo_locked(AppHandlePtr app, DatabasePtr db, const Repo& repo);

// Cancels the pull request's queued and running reviews of another head than `head`: a review
// of an older head would only spend on code that is gone.
void cancel_reviews_of_old_heads(AppHandle& app, Database& db, int64_t pr_id,
                                 const std::string& head) {
  auto old = db.unfinished_reviews_for_other_heads(pr_id, head);
  if (!old) return;
  for (const Review& review : *old) (void)cancel_review(app, db, review.id, kStoppedNewHead);
}

// The words of the log line for a pull request the poller leaves to the user.
std::string skip_words(const std::string& reason) {
  if (reason == "manual") return "the repository is reviewed on request";
  if (reason == "draft") return "draft";
  if (reason == "bot") return "bot author";
  return "its title asks for no review";
}

// Starts an automatic review of the pull request's head, or records why there is none.
void review_unless_skipped(AppHandlePtr app, DatabasePtr db, int64_t pr_id,
                           const std::string& name, const std::optional<std::string>& skip) {
  (void)db->set_pr_skipped(pr_id, skip);
  if (skip) {
    log("INFO", "PR " + name + " not reviewed automatically: " + skip_words(*skip));
    return;
  }
  start_review_for_pr(app, db, pr_id);
}

// Decides whether the listed head counts as moved, and stores it.
bool record_head(Database& db, int64_t pr_id, bool inserted,
                 const std::optional<PullRequest>& stored,
                 const std::optional<std::string>& listed_head) {
  if (!listed_head) return false;
  bool moved;
  if (!stored || !stored->head_sha)
    moved = !inserted;
  else
    moved = *stored->head_sha != *listed_head;
  (void)db.set_pr_head_sha(pr_id, *listed_head);
  return moved;
}

// A rate limit refused the listing: the repository's polls wait until GitHub's reset (at most
// an hour; five minutes when gh cannot tell the reset, as for a secondary limit).
void slow_polls_for_rate_limit(AppHandle& app, const Repo& repo, const std::string& message) {
  const int64_t now = seconds_now();
  int64_t resume_at = now + 300;
  if (Result<int64_t> reset = fetch_rate_limit_reset(repo.github_repo); reset && *reset > now)
    resume_at = std::min(*reset, now + 3600);
  note_rate_limited(app, repo.id, repo.github_repo, message, resume_at);
}

}  // namespace

void poll_repo(AppHandlePtr app, DatabasePtr db, const Repo& repo) {
  std::shared_ptr<std::mutex> pass_lock = repo_pass_lock(repo.id);
  std::lock_guard pass(*pass_lock);
  poll_repo_locked(app, db, repo);
}

namespace {

void poll_repo_locked(AppHandlePtr app, DatabasePtr db, const Repo& repo) {
  // While GitHub's rate limit holds, asking again would only be refused again.
  if (polls_paused(repo.id)) return;
  Result<std::vector<GhPullRequest>> listed = fetch_review_requested_prs(repo.github_repo);
  if (!listed) {
    if (is_rate_limit_message(listed.error()))
      slow_polls_for_rate_limit(*app, repo, listed.error());
    else
      note_poll_failed(*app, repo.id, repo.github_repo, listed.error());
    return;
  }
  note_poll_succeeded(*app, repo.id, repo.github_repo);

  // The repository's policy decides which listed pull requests are reviewed on their own.
  const RepoPolicy policy = repo_policy_or_defaults(*db, repo.id);

  std::set<int64_t> listed_numbers;
  for (const GhPullRequest& gh_pr : *listed) listed_numbers.insert(gh_pr.number);
  bool changed = false;  // in what the sidebar shows

  for (const GhPullRequest& gh_pr : *listed) {
    std::optional<std::string> author;
    if (gh_pr.author) author = gh_pr.author->login;
    Result<UpsertOutcome> upserted =
        db->upsert_pull_request(repo.id, gh_pr.number, gh_pr.title, gh_pr.url, author);
    if (!upserted) {
      log("ERROR", "Failed to upsert PR: " + upserted.error());
      continue;
    }
    const int64_t pr_id = upserted->id;
    const bool inserted = upserted->inserted;
    if (inserted) changed = true;

    std::optional<PullRequest> stored;
    if (auto read = db->get_pull_request(pr_id); read) stored = std::move(read).value();

    if (stored && stored->closed) (void)db->set_pr_closed(pr_id, false);
    const bool moved = record_head(*db, pr_id, inserted, stored, gh_pr.head_ref_oid);
    if (stored && (stored->closed || moved || stored->pr_title != gh_pr.title ||
                   stored->author_handle != author))
      changed = true;
    const bool ignored = stored ? stored->ignored : false;
    const std::string name = repo.github_repo + "#" + std::to_string(gh_pr.number);

    if (ignored) continue;
    const bool is_bot = gh_pr.author && gh_pr.author->is_bot;
    const std::optional<std::string> skip = skip_reason(policy, gh_pr.is_draft, is_bot, gh_pr.title);
    if (inserted) {
      log("INFO", "New PR detected: " + name + " - " + gh_pr.title);
      review_unless_skipped(app, db, pr_id, name, skip);
    } else if (moved) {
      cancel_reviews_of_old_heads(*app, *db, pr_id, *gh_pr.head_ref_oid);
      log("INFO", "PR " + name + " updated (new commits), triggering re-review");
      review_unless_skipped(app, db, pr_id, name, skip);
    } else if (stored && stored->skipped && stored->skipped != skip) {
      // A head left unreviewed is reviewed once nothing holds it back any more (a draft made
      // ready, a policy changed); while something does, the reason shown follows it.
      if (!skip) log("INFO", "PR " + name + " no longer skipped, triggering review");
      changed = true;
      review_unless_skipped(app, db, pr_id, name, skip);
    }
  }

  Result<std::vector<PullRequest>> open_prs = db->get_open_prs_for_repo(repo.id);
  if (!open_prs) {
    if (changed) emit_pull_requests_changed(*app);
    return;
  }
  // Open pull requests that left the review-requested list: one gh call asks about them all.
  std::vector<int64_t> unlisted;
  for (const PullRequest& pr : *open_prs)
    if (!listed_numbers.count(pr.pr_number)) unlisted.push_back(pr.pr_number);
  std::map<int64_t, std::string> states;
  if (!unlisted.empty()) {
    Result<std::map<int64_t, std::string>> asked = fetch_pr_states(repo.github_repo, unlisted);
    if (asked)
      states = std::move(asked).value();
    else
      log("ERROR", "Failed to fetch PR states for " + repo.github_repo + ": " + asked.error());
  }
  for (const PullRequest& pr : *open_prs) {
    if (listed_numbers.count(pr.pr_number)) continue;
    auto state = states.find(pr.pr_number);
    if (state == states.end() || (state->second != "CLOSED" && state->second != "MERGED"))
      continue;
    log("INFO",
        "PR " + repo.github_repo + "#" + std::to_string(pr.pr_number) + " merged/closed, removing");
    (void)db->set_pr_closed(pr.id, true);
    changed = true;
    end_pr_runs_then_remove_checkout(app, db, pr, repo, kStoppedClosed, /*on_this_thread=*/true);
  }
  if (changed) emit_pull_requests_changed(*app);
}

}  // namespace

void end_pr_runs_then_remove_checkout(AppHandlePtr app, DatabasePtr db, const PullRequest& pr,
                                      const Repo& repo, const std::string& reason, bool on_this_thread) {
  (void)cancel_reviews_of_pr(*app, *db, pr.id, reason);
  // A follow-up's run is stopped too; the worktree goes once the run has given it back.
  if (auto holder = pr_holder(pr.id); holder && holder->kind == RunKind::Followup)
    (void)stop_run(holder->review_id);
  auto remove = [app, db, pr_id = pr.id, clone = repo.local_path, name = repo.github_repo,
                 number = pr.pr_number] {
    after_pr_released(pr_id, [clone, name, number] { remove_pr_worktree(clone, name, number); });
    process_queued_reviews(app, db);  // a review that waited for the pull request
  };
  if (on_this_thread || !spawn_worker(remove)) remove();
}

void prune_worktrees(Database& db) {
  Result<std::vector<Repo>> repos = db.list_repos();
  if (!repos) return;
  for (const Repo& repo : *repos) {
    Result<std::vector<PullRequest>> open_prs = db.get_open_prs_for_repo(repo.id);
    if (!open_prs) continue;
    std::set<int64_t> keep;
    for (const PullRequest& pr : *open_prs)
      if (!pr.ignored) keep.insert(pr.pr_number);
    remove_other_pr_worktrees(repo.local_path, repo.github_repo, keep);
  }
}

void poll_once(AppHandlePtr app, DatabasePtr db) {
  Result<std::vector<Repo>> repos = db->list_repos();
  if (!repos) {
    log("ERROR", "Failed to list repos: " + repos.error());
    return;
  }
  for (const Repo& repo : *repos) poll_repo(app, db, repo);
}

void poll_repos_apart(AppHandlePtr app, DatabasePtr db) {
  Result<std::vector<Repo>> repos = db->list_repos();
  if (!repos) {
    log("ERROR", "Failed to list repos: " + repos.error());
    return;
  }
  for (const Repo& repo : *repos) {
    (void)spawn_worker([app, db, repo] {
      // A repository whose previous pass still runs (its gh has not answered yet) is left to it.
      std::shared_ptr<std::mutex> pass_lock = repo_pass_lock(repo.id);
      std::unique_lock pass(*pass_lock, std::try_to_lock);
      if (!pass.owns_lock()) return;
      poll_repo_locked(app, db, repo);
      update_tray_menu(app, db);
    }, "repo-poll");
  }
}

void run_polling_cycle(AppHandlePtr app, DatabasePtr db) {
  log("INFO", "Polling for review requests...");
  poll_repos_apart(app, db);
  process_queued_reviews(app, db);
  update_tray_menu(app, db);
}

bool start_polling_thread(AppHandlePtr app, DatabasePtr db) {
  try {
    std::thread([app, db] {
      name_this_thread("poller");
      // Checkouts of pull requests that went while Ovelo was not running.
      prune_worktrees(*db);
      for (;;) {
        try {
          run_polling_cycle(app, db);
        } catch (...) {
          // Nothing in a pass stops the loop.
        }
        std::this_thread::sleep_for(std::chrono::seconds(30));
      }
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

bool spawn_repo_poll(AppHandlePtr app, DatabasePtr db, Repo repo) {
  return spawn_worker([app, db, repo] { poll_repo(app, db, repo); });
}

}  // namespace ovelo
