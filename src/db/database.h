// The store: one SQLite connection behind one lock. Every operation takes the lock at its
// start and releases it at its end; no operation waits on a program or a thread while holding
// it. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "db/records.h"
#include "db/upkeep_records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ovelo {

struct UpsertOutcome {
  int64_t id = 0;
  bool inserted = false;
};

// Statements run on every new connection before the schema: a write-ahead log, synced at
// checkpoints rather than at every commit (see database.cpp).
inline constexpr const char* kStoreConnectionSettings =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";

class Database;
using DatabasePtr = std::shared_ptr<Database>;

class Database {
 public:
  // Opens (creating if missing) the database file and brings its schema to this build's
  // (db/migrations.h); `report` is told of long steps. Errors carry the engine's message; a
  // store of a newer schema is left untouched and refused with InvalidArgument.
  static Result<DatabasePtr> open(
      const std::string& path, const std::function<void(const std::string&)>& report = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Operations of the review engine.
  Result<std::vector<Repo>> list_repos();
  // The active repository with this GitHub name (owner/name), or with this id.
  Result<std::optional<Repo>> find_active_repo(const std::string& github_repo);
  Result<std::optional<Repo>> find_active_repo(int64_t repo_id);
  Result<std::optional<PullRequest>> get_pull_request(int64_t pr_id);
  Result<std::vector<PullRequest>> get_open_prs_for_repo(int64_t repo_id);
  Result<UpsertOutcome> upsert_pull_request(int64_t repo_id, int64_t number,
                                            const std::string& title, const std::string& url,
                                            const std::optional<std::string>& author);
  Status set_pr_closed(int64_t pr_id, bool closed);
  Status set_pr_head_sha(int64_t pr_id, const std::string& sha);
  Status set_pr_session_id(int64_t pr_id, const std::string& session_id);
  // `requested`: the user asked for it (else the poller started it).
  Result<int64_t> create_review(int64_t pr_id, const std::optional<std::string>& model,
                                bool requested = false);
  // Creates a queued review unless the pull request has one queued or running already (in
  // one statement, so two callers cannot both create one): the new id, or nothing.
  Result<std::optional<int64_t>> create_review_if_idle(int64_t pr_id,
                                                       const std::optional<std::string>& model,
                                                       bool requested);
  // The compare-and-set that every change of a review's status is made with (only the review
  // lifecycle calls it): the status becomes `to` when it is one of `from`, else nothing
  // changes. "completed" and "failed" stamp the completion time (a cancel keeps what was there);
  // `error`, when given, is written with the status, so no reader sees a failed review without
  // its reason. True when the status changed.
  Result<bool> transition_review(int64_t review_id, const std::vector<std::string>& from,
                                 const std::string& to,
                                 const std::optional<std::string>& error = std::nullopt);
  // The pull request's reviews that are queued or running, oldest first.
  Result<std::vector<Review>> active_reviews_for_pr(int64_t pr_id);
  // Every review queued or running, oldest first.
  Result<std::vector<Review>> active_reviews();
  // The conversation the review's reviewer runs in, named before it starts.
  Status set_review_session(int64_t review_id, const std::string& session_id);
  // The pull request's queued or running reviews made for another head than `head` (or for
  // an unknown one).
  Result<std::vector<Review>> unfinished_reviews_for_other_heads(int64_t pr_id,
                                                                 const std::string& head);
  // Where the review's reviewer runs: "worktree" or "clone".
  Status set_review_checkout(int64_t review_id, const std::string& checkout);
  // The commit an incremental review reads the change from (the one last reviewed).
  Status set_review_since(int64_t review_id, const std::string& commit);
  // How far the system confines the review's reviewer: "confined", "partly confined" or
  // "not confined".
  Status set_review_confinement(int64_t review_id, const std::string& confinement);
  // The reviews waiting to run, in the order they start: the user's requests first, then the
  // oldest first.
  Result<std::vector<Review>> get_queued_reviews();
  // Why the poller left the pull request's head unreviewed ("manual", "draft", "bot", "title"),
  // or nothing once it is reviewed.
  Status set_pr_skipped(int64_t pr_id, const std::optional<std::string>& reason);
  // A repository's review policy as stored (JSON text), nothing when never set.
  Result<std::optional<std::string>> get_repo_policy(int64_t repo_id);
  Status set_repo_policy(int64_t repo_id, const std::string& policy);
  Result<int64_t> add_review_message(int64_t review_id, const std::string& msg_type,
                                     const std::string& content);

  // Statements of the commands and the tray menu.
  Result<std::vector<PullRequest>> list_pull_requests();                  // sidebar, no limit
  Result<std::vector<PullRequest>> list_recent_pull_requests(int64_t limit);  // tray
  Result<std::vector<PullRequest>> list_ignored_prs(int64_t repo_id);
  Status set_pr_ignored(int64_t pr_id, bool ignored);
  Result<std::vector<Review>> list_reviews_for_pr(int64_t pr_id);
  Result<std::optional<Review>> get_review(int64_t review_id);
  Result<std::vector<ReviewMessage>> get_review_messages(int64_t review_id);
  // The newest `limit` messages of the review before the message `before` (all of it when
  // absent), oldest first, and whether older ones are left. Answered from the review's index.
  Result<MessagePage> get_review_messages_page(int64_t review_id, std::optional<int64_t> before,
                                               int64_t limit);
  // The findings the user resolved in a pull request, by key ("title::file::line").
  Result<std::vector<std::string>> get_resolved_findings(int64_t pr_id);
  Status set_finding_resolved(int64_t pr_id, const std::string& finding_key, bool resolved);
  // Keys resolved by builds that kept them for every pull request at once; each is moved to
  // the pull requests that hold its finding (claude/resolved_findings.h), then dropped.
  Result<std::vector<std::string>> legacy_resolved_findings();
  // The pull requests that have reviews, by id.
  Result<std::vector<int64_t>> reviewed_pr_ids();
  Status move_legacy_resolved_finding(const std::string& finding_key,
                                      const std::vector<int64_t>& pr_ids);
  Status remove_repo(int64_t repo_id);
  Result<int64_t> add_repo(const std::string& local_path, const std::string& github_repo);

  // What a run of the review's reviewer reported. The run's cost is the session's total now
  // minus its total at the session's previous run (kept per session id), never below zero.
  // A review's own run sets the model, length, turns and refused calls; every run, follow-ups
  // too, adds its tokens and cost to the review.
  Status record_run_figures(int64_t review_id, const RunFigures& figures, bool followup);
  // A conversation continued in a copy reports the total of the conversation it was copied
  // from as well: the copy starts from that total, so its first run counts only its own cost.
  Status start_session_cost_from(const std::string& session_id, const std::string& copied_from);
  // Why a failed review stopped, as the user reads it.
  // Cost and tokens of the reviews created today, in the last 7 and 30 days, and per
  // repository over the last 30 days. One query over the reviews of the last 30 days.
  Result<Spending> spending();
  // What the reviews that ended since the start of the local day cost (those cancelled before
  // they ended, by when they were created), follow-ups included.
  Result<double> spent_today();

  // The findings of a pull request the user posted to GitHub, with the posted review's address.
  Result<std::vector<PostedFinding>> list_posted_findings(int64_t pr_id);
  // Marks the findings posted in one transaction (a finding posted again gets the new address).
  Status mark_findings_posted(int64_t pr_id, const std::vector<std::string>& finding_keys,
                              const std::string& html_url);

  // The user's settings as stored, ordered by key; the settings module gives them meaning.
  Result<std::vector<StoredSetting>> list_settings();
  // Stores one setting's value, replacing the one it had.
  Status set_setting(const std::string& key, const std::string& value);

  // Upkeep of the store (store_upkeep.cpp, store_backup.cpp).
  // Deletes the conversations (messages) of the finished reviews of pull requests closed,
  // merged or ignored at least `keep_days` days ago (none when 0: kept for ever), and finishes
  // any pruning that a crash interrupted; the review rows, with their status,
  // figures and cost, stay. A review is marked pruned in the transaction that deletes its first
  // messages. Works in batches, each its own transaction, sized to hold the store's lock about
  // 20 ms so that reads and streamed messages wait at most that long; the write-ahead log is
  // checkpointed between batches through a connection of its own, never under the lock.
  Result<PruneOutcome> prune_conversations(int64_t keep_days);
  // Gives the store's free pages back to the system in steps of the same size, then shrinks
  // the write-ahead log. Returns the bytes the file shrank by.
  Result<int64_t> free_space();
  // Whether the review's conversation was pruned.
  Result<bool> conversation_pruned(int64_t review_id);
  // Size on disk and counts, read through a connection of its own (the counts of a large store
  // never hold the lock).
  Result<StoreFigures> storage_figures();
  // Writes a consistent copy of the store to `file` while the store is in use: one read
  // transaction of a connection of its own (SQLite's backup API) into a temporary file beside
  // `file`, renamed onto it when complete. InvalidArgument when `file` exists and `overwrite`
  // is false, or when it is the store itself.
  Status backup_to(const std::string& file, bool overwrite);
  // The same for a store file that may be in use by another process (ovelo --backup); the
  // store is copied as it is, whatever its schema. NotFound when it does not exist.
  static Status backup_file(const std::string& store, const std::string& file, bool overwrite);

  // Start-up recovery: every review still "in_progress" (nothing can be running it in a new
  // process) becomes "failed" with `error` as its reason. Returns the ids it changed.
  Result<std::vector<int64_t>> fail_in_progress_reviews(const std::string& error);

 private:
  explicit Database(sqlite3* connection);
  sqlite3* db_;
  // The message insert runs once per streamed message: it is prepared once and kept.
  sqlite3_stmt* insert_message_ = nullptr;
  std::mutex mutex_;
};

}  // namespace ovelo
