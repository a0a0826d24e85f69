#include "db/migrations.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace ovelo::store {

namespace {

// A column that a migration adds when the store lacks it.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};

// One step of the schema. Stores written before the schema had a version have the tables of
// every release up to theirs, with the columns added by them, and nothing says which: every
// step therefore only creates what is missing (CREATE ... IF NOT EXISTS, a column only when the
// table lacks it), so that every such store comes through them with its rows, and a step
// that runs again (its stamp lost to a crash between the two, or a store of a development
// build) changes nothing.
struct Migration {
  int version;
  const char* sql;  // run after the columns are added; may be empty
  std::vector<AddedColumn> columns;
  // Run after the columns and the sql, in the same transaction; may be null.
  Status (*extra)(sqlite3* connection) = nullptr;
};

// Switching to incremental space return rewrites the whole file, which cannot happen inside a
// transaction: it is its own step, below.
constexpr int kIncrementalVacuumVersion = 10;

Status engine_error(sqlite3* connection) { return make_error(sqlite3_errmsg(connection)); }

Status exec(sqlite3* connection, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message ? message : sqlite3_errmsg(connection);
  sqlite3_free(message);
  return make_error(text);
}

// One integer that a statement yields (a pragma's value, a count).
Result<int64_t> query_integer(sqlite3* connection, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return make_error(sqlite3_errmsg(connection));
  int rc = sqlite3_step(statement);
  int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return make_error(sqlite3_errmsg(connection));
  return value;
}

// Table and column names come from the migrations below, never from outside.
Status add_column_if_missing(sqlite3* connection, const AddedColumn& added) {
  sqlite3_stmt* probe = nullptr;
  const std::string query =
      std::string("SELECT 1 FROM pragma_table_info('") + added.table + "') WHERE name = ?1";
  if (sqlite3_prepare_v2(connection, query.c_str(), -1, &probe, nullptr) != SQLITE_OK)
    return engine_error(connection);
  sqlite3_bind_text(probe, 1, added.column, -1, SQLITE_STATIC);
  int rc = sqlite3_step(probe);
  sqlite3_finalize(probe);
  if (rc == SQLITE_ROW) return {};
  if (rc != SQLITE_DONE) return engine_error(connection);
  return exec(connection, std::string("ALTER TABLE ") + added.table + " ADD COLUMN " +
                              added.column + " " + added.definition);
}

// A pull request closed, merged or ignored before the store knew when: the time of its last
// activity (its creation, its reviews' start and end, their newest message) stands for it. It
// closed at that time at the earliest.
Status backfill_inactive_since(sqlite3* connection) {
  return exec(connection, R"SQL(
UPDATE pull_requests SET inactive_since = MAX(
    COALESCE(created_at, CURRENT_TIMESTAMP),
    COALESCE((SELECT MAX(COALESCE(r.completed_at, r.created_at)) FROM reviews r
              WHERE r.pr_id = pull_requests.id), ''),
    COALESCE((SELECT MAX(m.created_at) FROM reviews r
              JOIN review_messages m
                ON m.id = (SELECT MAX(id) FROM review_messages WHERE review_id = r.id)
              WHERE r.pr_id = pull_requests.id), ''))
WHERE (closed <> 0 OR ignored <> 0) AND inactive_since IS NULL;
)SQL");
}

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      // The first release: repositories, pull requests, reviews, their messages and the
      // resolved findings.
      {1, R"SQL(
CREATE TABLE IF NOT EXISTS repos (
    id INTEGER PRIMARY KEY,
    local_path TEXT NOT NULL UNIQUE,
    github_repo TEXT NOT NULL UNIQUE,
    active INTEGER NOT NULL DEFAULT 1,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS pull_requests (
    id INTEGER PRIMARY KEY,
    repo_id INTEGER REFERENCES repos(id),
    pr_number INTEGER NOT NULL,
    pr_title TEXT NOT NULL,
    pr_url TEXT NOT NULL,
    author_handle TEXT,
    session_id TEXT,
    head_sha TEXT,
    ignored INTEGER NOT NULL DEFAULT 0,
    closed INTEGER NOT NULL DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_pr_repo_number ON pull_requests(repo_id, pr_number);
CREATE TABLE IF NOT EXISTS reviews (
    id INTEGER PRIMARY KEY,
    pr_id INTEGER REFERENCES pull_requests(id),
    model TEXT,
    status TEXT DEFAULT 'queued',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    completed_at DATETIME
);
CREATE TABLE IF NOT EXISTS review_messages (
    id INTEGER PRIMARY KEY,
    review_id INTEGER REFERENCES reviews(id),
    msg_type TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS resolved_findings (
    finding_key TEXT PRIMARY KEY,
    resolved_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
)SQL",
       {}},
      // Indexes that keep the sidebar (open pull requests, newest first, each with its latest
      // review) and a review's messages fast in a store of many reviews.
      {2, R"SQL(
CREATE INDEX IF NOT EXISTS idx_reviews_pr_id ON reviews(pr_id);
CREATE INDEX IF NOT EXISTS idx_review_messages_review_id ON review_messages(review_id);
CREATE INDEX IF NOT EXISTS idx_pull_requests_open_created ON pull_requests(created_at)
    WHERE ignored = 0 AND closed = 0;
)SQL",
       {}},
      // Where the reviewer ran: "worktree" or "clone".
      {3, "", {{"reviews", "checkout", "TEXT"}}},
      // The user's settings: keys and JSON-text values.
      {4, R"SQL(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)SQL",
       {}},
      // The pull request's head the review was made for.
      {5, "", {{"reviews", "head_sha", "TEXT"}}},
      // 1 when the user asked for the review (it goes before automatic ones in the queue).
      {6, "", {{"reviews", "requested", "INTEGER NOT NULL DEFAULT 0"}}},
      // Review policies per repository; why the poller did not review a pull request's head.
      {7, R"SQL(
CREATE TABLE IF NOT EXISTS repo_policies (
    repo_id INTEGER PRIMARY KEY REFERENCES repos(id),
    policy TEXT NOT NULL
);
)SQL",
       {{"pull_requests", "skipped", "TEXT"}}},
      // What the reviewer's runs reported: the model it ran, the review run's length and
      // turns, the tokens and cost of the review and its follow-ups, the tool calls it was
      // refused (their number and a JSON list of them), why a failed review stopped; the
      // running cost of each reviewer session; spending reads reviews by their time.
      {8, R"SQL(
CREATE TABLE IF NOT EXISTS session_costs (
    session_id TEXT PRIMARY KEY,
    total_cost_usd REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_reviews_created ON reviews(created_at);
)SQL",
       {{"reviews", "model_used", "TEXT"},
        {"reviews", "duration_ms", "INTEGER"},
        {"reviews", "num_turns", "INTEGER"},
        {"reviews", "input_tokens", "INTEGER"},
        {"reviews", "output_tokens", "INTEGER"},
        {"reviews", "cost_usd", "REAL"},
        {"reviews", "refused_tool_calls", "INTEGER"},
        {"reviews", "refused_calls", "TEXT"},
        {"reviews", "error", "TEXT"}}},
      // The findings the user posted to GitHub, with the posted review's address.
      {9, R"SQL(
CREATE TABLE IF NOT EXISTS posted_findings (
    pr_id INTEGER NOT NULL REFERENCES pull_requests(id),
    finding_key TEXT NOT NULL,
    html_url TEXT NOT NULL,
    posted_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (pr_id, finding_key)
);
)SQL",
       {}},
      // Version 10 switches the file to incremental space return (switch_to_incremental_vacuum).
      {kIncrementalVacuumVersion, "", {}},
      // Conversations of pull requests closed, merged or ignored long ago are pruned: since
      // when a pull request is closed or ignored (kept by a trigger, whoever writes the
      // flags), and when a review's conversation was pruned (its row stays).
      {11, R"SQL(
CREATE TRIGGER IF NOT EXISTS pull_requests_inactive_since
AFTER UPDATE OF closed, ignored ON pull_requests
WHEN (NEW.closed <> 0 OR NEW.ignored <> 0) IS NOT (OLD.closed <> 0 OR OLD.ignored <> 0)
BEGIN
    UPDATE pull_requests
    SET inactive_since = IIF(NEW.closed <> 0 OR NEW.ignored <> 0, CURRENT_TIMESTAMP, NULL)
    WHERE id = NEW.id;
END;
)SQL",
       {{"pull_requests", "inactive_since", "DATETIME"}, {"reviews", "pruned_at", "DATETIME"}},
       backfill_inactive_since},
      // The reviewer session a review runs in, and the findings resolved per pull request.
      // Like every step, it only adds what is missing: a store of a development build may
      // have the column already.
      {12, R"SQL(
CREATE TABLE IF NOT EXISTS pr_resolved_findings (
    pr_id INTEGER NOT NULL REFERENCES pull_requests(id),
    finding_key TEXT NOT NULL,
    resolved_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (pr_id, finding_key)
);
)SQL",
       {{"reviews", "session_id", "TEXT"}}},
      // How far the system confined the review's reviewer: "confined", "partly confined" or
      // "not confined".
      {13, "", {{"reviews", "confinement", "TEXT"}}},
      // The commit an incremental review read the change from.
      {14, "", {{"reviews", "since_sha", "TEXT"}}},
  };
  return list;
}

std::atomic<PausePoint> g_pause{nullptr};

Status set_version(sqlite3* connection, int version) {
  return exec(connection, "PRAGMA user_version = " + std::to_string(version));
}

// Runs one migration and its version stamp in one transaction.
Status apply(sqlite3* connection, const Migration& migration) {
  OVELO_CHECK(exec(connection, "BEGIN IMMEDIATE"));
  Status done;
  for (const AddedColumn& column : migration.columns) {
    if (done) done = add_column_if_missing(connection, column);
  }
  if (done) done = exec(connection, migration.sql);
  if (done && migration.extra) done = migration.extra(connection);
  if (done) done = set_version(connection, migration.version);
  if (done) {
    pause_point(("migration " + std::to_string(migration.version)).c_str());
    done = exec(connection, "COMMIT");
  }
  if (!done) (void)exec(connection, "ROLLBACK");
  return done;
}

// While the file is rewritten: every few seconds a line saying how long it has taken, and the
// test builds' pause point. Runs on the opening thread, inside the engine.
struct VacuumProgress {
  const MigrationReport* report;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point next_line;
  bool paused = false;
};

int on_vacuum_progress(void* data) {
  auto* progress = static_cast<VacuumProgress*>(data);
  if (!progress->paused) {
    progress->paused = true;
    pause_point("vacuum");
  }
  const auto now = std::chrono::steady_clock::now();
  if (now >= progress->next_line) {
    progress->next_line = now + std::chrono::seconds(5);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - progress->start).count();
    if (*progress->report && seconds > 0)
      (*progress->report)("Store: still rewriting for space return, " + std::to_string(seconds) +
                          " s so far");
  }
  return 0;  // go on
}

// Deleted rows leave free pages in the file, which the engine keeps unless the file is in
// incremental space-return mode; a store made before that mode is rewritten once (VACUUM)
// to switch it. The rewrite is itself atomic: killed midway, the store stays as it was, in
// the old mode, and the next start does it again. A new store gets the mode before its first
// table and skips the rewrite.
Status switch_to_incremental_vacuum(sqlite3* connection, const MigrationReport& report) {
  OVELO_TRY(int64_t mode, query_integer(connection, "PRAGMA auto_vacuum"));
  if (mode != 2) {
    OVELO_TRY(int64_t pages, query_integer(connection, "PRAGMA page_count"));
    OVELO_TRY(int64_t page_size, query_integer(connection, "PRAGMA page_size"));
    const int64_t megabytes = (pages * page_size + (1 << 20) - 1) >> 20;
    if (report)
      report("Store: rewriting the store (" + std::to_string(megabytes) +
             " MB) once so that it can return free space to the system");
    const auto start = std::chrono::steady_clock::now();
    VacuumProgress progress{&report, start, start + std::chrono::seconds(5)};
    sqlite3_progress_handler(connection, 10000, on_vacuum_progress, &progress);
    Status done = exec(connection, "PRAGMA auto_vacuum = INCREMENTAL; VACUUM;");
    sqlite3_progress_handler(connection, 0, nullptr, nullptr);
    OVELO_CHECK(done);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (report) report("Store: rewritten in " + std::to_string(ms) + " ms");
  }
  return set_version(connection, kIncrementalVacuumVersion);
}

}  // namespace

Result<int> schema_version(sqlite3* connection) {
  OVELO_TRY(int64_t version, query_integer(connection, "PRAGMA user_version"));
  return static_cast<int>(version);
}

std::string newer_store_message(int store_version) {
  return "This store was written by a newer Ovelo (schema " + std::to_string(store_version) +
         "); this build reads up to schema " + std::to_string(kSchemaVersion) + ".";
}

Status migrate(sqlite3* connection, const char* settings, const MigrationReport& report) {
  OVELO_TRY(int version, schema_version(connection));
  if (version > kSchemaVersion) return invalid_argument(newer_store_message(version));
  // A new store takes incremental space return before its first page is written.
  OVELO_TRY(int64_t tables, query_integer(connection, "SELECT COUNT(*) FROM sqlite_master"));
  if (tables == 0) OVELO_CHECK(exec(connection, "PRAGMA auto_vacuum = INCREMENTAL"));
  OVELO_CHECK(exec(connection, settings));
  for (const Migration& migration : migrations()) {
    if (migration.version <= version) continue;
    if (migration.version == kIncrementalVacuumVersion) {
      OVELO_CHECK(switch_to_incremental_vacuum(connection, report));
    } else {
      OVELO_CHECK(apply(connection, migration));
    }
  }
  return {};
}

void set_pause_point(PausePoint pause) { g_pause.store(pause); }

void pause_point(const char* point) {
  if (PausePoint pause = g_pause.load()) pause(point);
}

}  // namespace ovelo::store
