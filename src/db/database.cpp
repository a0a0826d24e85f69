#include "db/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace ovelo {

namespace {

// Runs on every start; each statement only creates what is missing, so a store made by an
// older build gains the tables it lacks (the settings, for one). The last three indexes
// keep the sidebar (open pull requests, newest first, each with its latest review), the tray
// menu and a review's messages fast in a store of many reviews; a store made without them
// gains them at its next start and stays readable by older builds. One transaction: a new
// store costs one commit (one round of disk syncs) instead of one per statement.
constexpr const char* kSchema = R"SQL(
BEGIN;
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
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS repo_policies (
    repo_id INTEGER PRIMARY KEY REFERENCES repos(id),
    policy TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_reviews_pr_id ON reviews(pr_id);
CREATE INDEX IF NOT EXISTS idx_review_messages_review_id ON review_messages(review_id);
CREATE INDEX IF NOT EXISTS idx_pull_requests_open_created ON pull_requests(created_at)
    WHERE ignored = 0 AND closed = 0;
COMMIT;
)SQL";

// The pull-request columns, in the order of the record's fields.
constexpr const char* kPrColumns =
    "p.id, p.repo_id, p.pr_number, p.pr_title, p.pr_url, p.author_handle, p.session_id, "
    "p.head_sha, p.ignored, p.closed, p.skipped";

const std::string kPrPlainTail =
    ", r.github_repo, NULL, NULL FROM pull_requests p JOIN repos r ON r.id = p.repo_id";

// The latest review of a pull request is the one with the highest id.
const std::string kSidebarQuery =
    std::string("SELECT ") + kPrColumns +
    ", r.github_repo, latest.status, latest.id"
    " FROM pull_requests p JOIN repos r ON r.id = p.repo_id"
    " LEFT JOIN reviews latest ON latest.id = (SELECT MAX(id) FROM reviews WHERE pr_id = p.id)"
    " WHERE r.active = 1 AND p.ignored = 0 AND p.closed = 0"
    " ORDER BY p.created_at DESC";

constexpr const char* kReviewColumns =
    "SELECT id, pr_id, model, status, created_at, completed_at, checkout, head_sha, requested "
    "FROM reviews";

// Columns added after the first release of the schema: each is added when a store lacks it,
// so older stores keep working, and older builds still read a store that has it (they name
// their columns and never see it).
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"reviews", "checkout", "TEXT"},  // "worktree" or "clone": where the reviewer ran
    {"reviews", "head_sha", "TEXT"},  // the pull request's head the review was made for
    // 1 when the user asked for the review (it goes before automatic ones in the queue)
    {"reviews", "requested", "INTEGER NOT NULL DEFAULT 0"},
    // why the poller did not review the pull request's head: "manual", "draft", "bot", "title"
    {"pull_requests", "skipped", "TEXT"},
};

// Adds the columns of kAddedColumns that are missing. Table and column names come from the
// table above, never from outside.
int add_missing_columns(sqlite3* connection) {
  for (const AddedColumn& added : kAddedColumns) {
    sqlite3_stmt* probe = nullptr;
    const std::string query = std::string("SELECT 1 FROM pragma_table_info('") + added.table +
                              "') WHERE name = ?1";
    int rc = sqlite3_prepare_v2(connection, query.c_str(), -1, &probe, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_text(probe, 1, added.column, -1, SQLITE_STATIC);
    rc = sqlite3_step(probe);
    sqlite3_finalize(probe);
    if (rc == SQLITE_ROW) continue;
    if (rc != SQLITE_DONE) return rc;
    const std::string alter = std::string("ALTER TABLE ") + added.table + " ADD COLUMN " +
                              added.column + " " + added.definition;
    rc = sqlite3_exec(connection, alter.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// A prepared statement, finalised when it goes out of scope. Every failure is recorded as
// the engine's message and later calls do nothing, so a chain of binds and steps reports the
// first error.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt_,
                           nullptr) != SQLITE_OK) {
      fail_with_engine_message();
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }
  Error take_error() const { return make_error(*error_); }

  Statement& bind(int index, int64_t value) {
    if (ok() && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail_with_engine_message();
    return *this;
  }
  Statement& bind(int index, bool value) { return bind(index, int64_t{value ? 1 : 0}); }
  Statement& bind(int index, const std::string& value) {
    if (ok() && sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                    SQLITE_UTF8) != SQLITE_OK) {
      fail_with_engine_message();
    }
    return *this;
  }
  Statement& bind(int index, const std::optional<std::string>& value) {
    if (value) return bind(index, *value);
    if (ok() && sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail_with_engine_message();
    return *this;
  }

  // True when a row is available; false at the end or on error (check ok()).
  bool step() {
    if (!ok()) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail_with_engine_message();
    return false;
  }

  // Runs a statement that yields no rows of interest.
  Status run() {
    while (step()) {
    }
    if (!ok()) return take_error();
    return {};
  }

  // Column readers for the current row. A NULL or a value of another kind in a column read
  // as non-optional is a type error.
  std::optional<int64_t> optional_int(int col) {
    int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_INTEGER) {
      type_error(col, type);
      return std::nullopt;
    }
    return sqlite3_column_int64(stmt_, col);
  }
  int64_t integer(int col) {
    int type = sqlite3_column_type(stmt_, col);
    if (type != SQLITE_INTEGER) {
      type_error(col, type);
      return 0;
    }
    return sqlite3_column_int64(stmt_, col);
  }
  bool boolean(int col) { return integer(col) != 0; }
  std::optional<std::string> optional_text(int col) {
    int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) {
      type_error(col, type);
      return std::nullopt;
    }
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    int size = sqlite3_column_bytes(stmt_, col);
    return std::string(data ? data : "", static_cast<size_t>(size));
  }
  std::string text(int col) {
    int type = sqlite3_column_type(stmt_, col);
    if (type != SQLITE_TEXT) {
      type_error(col, type);
      return {};
    }
    return *optional_text(col);
  }

 private:
  void fail_with_engine_message() {
    if (!error_) error_ = sqlite3_errmsg(db_);
  }
  void type_error(int col, int type) {
    if (error_) return;
    const char* name = sqlite3_column_name(stmt_, col);
    error_ = std::string("Invalid column type ") + type_name(type) + " at index: " +
             std::to_string(col) + ", name: " + (name ? name : "?");
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<std::string> error_;
};

Repo read_repo(Statement& s) {
  Repo repo;
  repo.id = s.integer(0);
  repo.local_path = s.text(1);
  repo.github_repo = s.text(2);
  return repo;
}

PullRequest read_pull_request(Statement& s) {
  PullRequest pr;
  pr.id = s.integer(0);
  pr.repo_id = s.integer(1);
  pr.pr_number = s.integer(2);
  pr.pr_title = s.text(3);
  pr.pr_url = s.text(4);
  pr.author_handle = s.optional_text(5);
  pr.session_id = s.optional_text(6);
  pr.head_sha = s.optional_text(7);
  pr.ignored = s.boolean(8);
  pr.closed = s.boolean(9);
  pr.skipped = s.optional_text(10);
  pr.github_repo = s.optional_text(11);
  pr.latest_review_status = s.optional_text(12);
  pr.latest_review_id = s.optional_int(13);
  return pr;
}

Review read_review(Statement& s) {
  Review review;
  review.id = s.integer(0);
  review.pr_id = s.integer(1);
  review.model = s.optional_text(2);
  review.status = s.text(3);
  review.created_at = s.text(4);
  review.completed_at = s.optional_text(5);
  review.checkout = s.optional_text(6);
  review.head_sha = s.optional_text(7);
  review.requested = s.integer(8) != 0;
  return review;
}

ReviewMessage read_message(Statement& s) {
  ReviewMessage message;
  message.id = s.integer(0);
  message.review_id = s.integer(1);
  message.msg_type = s.text(2);
  message.content = s.text(3);
  message.created_at = s.text(4);
  return message;
}

// Reads every row; one row that fails to map fails the whole list.
template <typename T, typename Reader>
Result<std::vector<T>> read_all(Statement& s, Reader read) {
  std::vector<T> rows;
  while (s.step()) {
    T row = read(s);
    if (!s.ok()) return s.take_error();
    rows.push_back(std::move(row));
  }
  if (!s.ok()) return s.take_error();
  return rows;
}

// The first row if any, else none.
template <typename T, typename Reader>
Result<std::optional<T>> read_first(Statement& s, Reader read) {
  if (s.step()) {
    T row = read(s);
    if (!s.ok()) return s.take_error();
    return std::optional<T>(std::move(row));
  }
  if (!s.ok()) return s.take_error();
  return std::optional<T>();
}

}  // namespace

Database::Database(sqlite3* connection) : db_(connection) {}

Database::~Database() {
  sqlite3_finalize(insert_message_);
  sqlite3_close_v2(db_);
}

Result<DatabasePtr> Database::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return make_error("nul byte found in the database path");
  }
  sqlite3* connection = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &connection, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
    sqlite3_close_v2(connection);
    return make_error(message);
  }
  sqlite3_extended_result_codes(connection, 1);
  sqlite3_busy_timeout(connection, 5000);

  DatabasePtr db(new Database(connection));
  std::lock_guard<std::mutex> lock(db->mutex_);
  char* errmsg = nullptr;
  // A write-ahead log: a commit appends to the log and, with synchronous = NORMAL, does not
  // wait for the disk; the log is synced at each checkpoint. A streamed message is committed
  // before its event goes out, so a full sync per message (1 to 20 ms on an ordinary disk)
  // would be the floor of the delay the user sees. A crash of the application loses nothing;
  // a power cut can lose the last commits but leaves the file sound. The journal mode is kept
  // in the file, which any SQLite 3 from 3.7 on reads. Set outside the schema transaction: the
  // journal mode cannot change inside one.
  rc = sqlite3_exec(connection, kStoreConnectionSettings, nullptr, nullptr, &errmsg);
  if (rc == SQLITE_OK) rc = sqlite3_exec(connection, kSchema, nullptr, nullptr, &errmsg);
  if (rc == SQLITE_OK) {
    rc = add_missing_columns(connection);
    if (rc != SQLITE_OK) errmsg = sqlite3_mprintf("%s", sqlite3_errmsg(connection));
  }
  if (rc != SQLITE_OK) {
    std::string message = errmsg ? errmsg : sqlite3_errstr(rc);
    sqlite3_free(errmsg);
    // The connection is closed when the last share goes, right here.
    return make_error(message);
  }
  return db;
}

// Every operation holds the lock for its whole body. No exception leaves an operation.
#define OVELO_LOCKED_BODY(...)                     \
  try {                                            \
    std::lock_guard<std::mutex> lock(mutex_);      \
    __VA_ARGS__                                    \
  } catch (const std::exception& e) {              \
    return make_error(e.what());                   \
  }

Result<std::vector<Repo>> Database::list_repos() {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT id, local_path, github_repo FROM repos WHERE active = 1 "
                     "ORDER BY github_repo");
    return read_all<Repo>(s, read_repo);
  })
}

Result<std::optional<Repo>> Database::find_active_repo(const std::string& github_repo) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT id, local_path, github_repo FROM repos "
                     "WHERE active = 1 AND github_repo = ?1 ORDER BY id LIMIT 1");
    s.bind(1, github_repo);
    return read_first<Repo>(s, read_repo);
  })
}

Result<std::optional<Repo>> Database::find_active_repo(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT id, local_path, github_repo FROM repos WHERE active = 1 AND id = ?1");
    s.bind(1, repo_id);
    return read_first<Repo>(s, read_repo);
  })
}

Result<std::optional<PullRequest>> Database::get_pull_request(int64_t pr_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string("SELECT ") + kPrColumns + kPrPlainTail + " WHERE p.id = ?1");
    s.bind(1, pr_id);
    return read_first<PullRequest>(s, read_pull_request);
  })
}

Result<std::vector<PullRequest>> Database::get_open_prs_for_repo(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string("SELECT ") + kPrColumns + kPrPlainTail +
                         " WHERE p.repo_id = ?1 AND p.closed = 0");
    s.bind(1, repo_id);
    return read_all<PullRequest>(s, read_pull_request);
  })
}

Result<UpsertOutcome> Database::upsert_pull_request(int64_t repo_id, int64_t number,
                                                    const std::string& title,
                                                    const std::string& url,
                                                    const std::optional<std::string>& author) {
  OVELO_LOCKED_BODY({
    std::optional<int64_t> existing;
    {
      Statement find(db_, "SELECT id FROM pull_requests WHERE repo_id = ?1 AND pr_number = ?2");
      find.bind(1, repo_id).bind(2, number);
      if (find.step()) {
        int64_t id = find.integer(0);
        if (find.ok()) existing = id;
      }
    }
    if (existing) {
      Statement update(db_,
                       "UPDATE pull_requests SET pr_title = ?1, author_handle = ?2 WHERE id = ?3");
      update.bind(1, title).bind(2, author).bind(3, *existing);
      Status done = update.run();
      if (!done) return done.take_error();
      return UpsertOutcome{*existing, false};
    }
    Statement insert(db_,
                     "INSERT INTO pull_requests (repo_id, pr_number, pr_title, pr_url, "
                     "author_handle) VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, repo_id).bind(2, number).bind(3, title).bind(4, url).bind(5, author);
    Status done = insert.run();
    if (!done) return done.take_error();
    return UpsertOutcome{sqlite3_last_insert_rowid(db_), true};
  })
}

Status Database::set_pr_closed(int64_t pr_id, bool closed) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE pull_requests SET closed = ?1 WHERE id = ?2");
    return s.bind(1, closed).bind(2, pr_id).run();
  })
}

Status Database::set_pr_head_sha(int64_t pr_id, const std::string& sha) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE pull_requests SET head_sha = ?1 WHERE id = ?2");
    return s.bind(1, sha).bind(2, pr_id).run();
  })
}

Status Database::set_pr_session_id(int64_t pr_id, const std::string& session_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE pull_requests SET session_id = ?1 WHERE id = ?2");
    return s.bind(1, session_id).bind(2, pr_id).run();
  })
}

Result<int64_t> Database::create_review(int64_t pr_id, const std::optional<std::string>& model,
                                        bool requested) {
  OVELO_LOCKED_BODY({
    // The review is made for the head the pull request has now.
    Statement s(db_,
                "INSERT INTO reviews (pr_id, model, status, head_sha, requested) VALUES (?1, ?2, "
                "'queued', (SELECT head_sha FROM pull_requests WHERE id = ?1), ?3)");
    Status done = s.bind(1, pr_id).bind(2, model).bind(3, requested).run();
    if (!done) return done.take_error();
    return static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
  })
}

Result<bool> Database::claim_review(int64_t review_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "UPDATE reviews SET status = 'in_progress' WHERE id = ?1 AND status = 'queued'");
    Status done = s.bind(1, review_id).run();
    if (!done) return done.take_error();
    return sqlite3_changes64(db_) > 0;
  })
}

Status Database::set_pr_skipped(int64_t pr_id, const std::optional<std::string>& reason) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE pull_requests SET skipped = ?1 WHERE id = ?2");
    return s.bind(1, reason).bind(2, pr_id).run();
  })
}

Result<std::optional<std::string>> Database::get_repo_policy(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT policy FROM repo_policies WHERE repo_id = ?1");
    s.bind(1, repo_id);
    return read_first<std::string>(s, [](Statement& row) { return row.text(0); });
  })
}

Status Database::set_repo_policy(int64_t repo_id, const std::string& policy) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "INSERT INTO repo_policies (repo_id, policy) VALUES (?1, ?2) "
                "ON CONFLICT(repo_id) DO UPDATE SET policy = excluded.policy");
    return s.bind(1, repo_id).bind(2, policy).run();
  })
}

Result<bool> Database::cancel_queued_review(int64_t review_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "UPDATE reviews SET status = 'cancelled' WHERE id = ?1 AND status = 'queued'");
    Status done = s.bind(1, review_id).run();
    if (!done) return done.take_error();
    return sqlite3_changes64(db_) > 0;
  })
}

Status Database::update_review_status(int64_t review_id, const std::string& status) {
  OVELO_LOCKED_BODY({
    // Only a finished run gets a completion time; a cancel keeps whatever was there.
    bool finished = status == "completed" || status == "failed";
    Statement s(db_, finished ? "UPDATE reviews SET status = ?1, completed_at = "
                                "CURRENT_TIMESTAMP WHERE id = ?2"
                              : "UPDATE reviews SET status = ?1 WHERE id = ?2");
    return s.bind(1, status).bind(2, review_id).run();
  })
}

Result<std::vector<Review>> Database::get_queued_reviews() {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string(kReviewColumns) + " WHERE status = 'queued' ORDER BY requested DESC, id ASC");
    return read_all<Review>(s, read_review);
  })
}

Result<int64_t> Database::add_review_message(int64_t review_id, const std::string& msg_type,
                                             const std::string& content) {
  OVELO_LOCKED_BODY({
    if (!insert_message_ &&
        sqlite3_prepare_v3(db_,
                           "INSERT INTO review_messages (review_id, msg_type, content) "
                           "VALUES (?1, ?2, ?3)",
                           -1, SQLITE_PREPARE_PERSISTENT, &insert_message_,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(insert_message_);
      insert_message_ = nullptr;
      return make_error(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* s = insert_message_;
    int rc = sqlite3_bind_int64(s, 1, review_id);
    if (rc == SQLITE_OK) {
      rc = sqlite3_bind_text64(s, 2, msg_type.data(), msg_type.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
    }
    if (rc == SQLITE_OK) {
      rc = sqlite3_bind_text64(s, 3, content.data(), content.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    // The engine's message is read before the reset, which leaves the statement ready for
    // the next call and drops the bound texts (they belong to the caller).
    std::optional<std::string> error;
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (error) return make_error(*error);
    return static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
  })
}

Result<std::vector<PullRequest>> Database::list_pull_requests() {
  OVELO_LOCKED_BODY({
    Statement s(db_, kSidebarQuery);
    return read_all<PullRequest>(s, read_pull_request);
  })
}

Result<std::vector<PullRequest>> Database::list_recent_pull_requests(int64_t limit) {
  OVELO_LOCKED_BODY({
    Statement s(db_, kSidebarQuery + " LIMIT ?1");
    s.bind(1, limit);
    return read_all<PullRequest>(s, read_pull_request);
  })
}

Result<std::vector<PullRequest>> Database::list_ignored_prs(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string("SELECT ") + kPrColumns + kPrPlainTail +
                         " WHERE p.repo_id = ?1 AND p.ignored = 1 ORDER BY p.created_at DESC");
    s.bind(1, repo_id);
    return read_all<PullRequest>(s, read_pull_request);
  })
}

Status Database::set_pr_ignored(int64_t pr_id, bool ignored) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE pull_requests SET ignored = ?1 WHERE id = ?2");
    return s.bind(1, ignored).bind(2, pr_id).run();
  })
}

Result<std::vector<Review>> Database::list_reviews_for_pr(int64_t pr_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string(kReviewColumns) + " WHERE pr_id = ?1 ORDER BY id ASC");
    s.bind(1, pr_id);
    return read_all<Review>(s, read_review);
  })
}

Result<std::vector<Review>> Database::unfinished_reviews_for_other_heads(int64_t pr_id,
                                                                        const std::string& head) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string(kReviewColumns) +
                         " WHERE pr_id = ?1 AND status IN ('queued', 'in_progress')"
                         " AND (head_sha IS NULL OR head_sha <> ?2) ORDER BY id ASC");
    s.bind(1, pr_id).bind(2, head);
    return read_all<Review>(s, read_review);
  })
}

Status Database::set_review_checkout(int64_t review_id, const std::string& checkout) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE reviews SET checkout = ?1 WHERE id = ?2");
    return s.bind(1, checkout).bind(2, review_id).run();
  })
}

Result<std::optional<Review>> Database::get_review(int64_t review_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string(kReviewColumns) + " WHERE id = ?1");
    s.bind(1, review_id);
    return read_first<Review>(s, read_review);
  })
}

Result<std::vector<ReviewMessage>> Database::get_review_messages(int64_t review_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "SELECT id, review_id, msg_type, content, created_at FROM review_messages "
                "WHERE review_id = ?1 ORDER BY id ASC");
    s.bind(1, review_id);
    return read_all<ReviewMessage>(s, read_message);
  })
}

Result<std::vector<std::string>> Database::get_resolved_findings() {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT finding_key FROM resolved_findings");
    return read_all<std::string>(s, [](Statement& row) { return row.text(0); });
  })
}

Status Database::set_finding_resolved(const std::string& finding_key, bool resolved) {
  OVELO_LOCKED_BODY({
    Statement s(db_, resolved
                         ? "INSERT OR IGNORE INTO resolved_findings (finding_key) VALUES (?1)"
                         : "DELETE FROM resolved_findings WHERE finding_key = ?1");
    return s.bind(1, finding_key).run();
  })
}

Status Database::remove_repo(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE repos SET active = 0 WHERE id = ?1");
    return s.bind(1, repo_id).run();
  })
}

Result<int64_t> Database::add_repo(const std::string& local_path, const std::string& github_repo) {
  OVELO_LOCKED_BODY({
    std::optional<int64_t> existing;
    {
      Statement find(db_, "SELECT id FROM repos WHERE github_repo = ?1");
      find.bind(1, github_repo);
      if (find.step()) {
        int64_t id = find.integer(0);
        if (find.ok()) existing = id;
      }
    }
    if (existing) {
      // A removed repository comes back with its old id, now at the new path.
      Statement update(db_, "UPDATE repos SET active = 1, local_path = ?1 WHERE id = ?2");
      Status done = update.bind(1, local_path).bind(2, *existing).run();
      if (!done) return done.take_error();
      return *existing;
    }
    Statement insert(db_, "INSERT INTO repos (local_path, github_repo) VALUES (?1, ?2)");
    Status done = insert.bind(1, local_path).bind(2, github_repo).run();
    if (!done) return done.take_error();
    return static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
  })
}

Result<std::vector<StoredSetting>> Database::list_settings() {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT key, value FROM settings ORDER BY key");
    return read_all<StoredSetting>(s, [](Statement& row) {
      return StoredSetting{row.text(0), row.text(1)};
    });
  })
}

Status Database::set_setting(const std::string& key, const std::string& value) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    return s.bind(1, key).bind(2, value).run();
  })
}

Result<std::vector<int64_t>> Database::fail_in_progress_reviews() {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "UPDATE reviews SET status = 'failed', completed_at = CURRENT_TIMESTAMP "
                "WHERE status = 'in_progress' RETURNING id");
    auto ids = read_all<int64_t>(s, [](Statement& row) { return row.integer(0); });
    if (ids) std::sort(ids->begin(), ids->end());
    return ids;
  })
}

#undef OVELO_LOCKED_BODY

}  // namespace ovelo
