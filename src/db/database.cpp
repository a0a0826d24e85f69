/*
 * Keeps repositories, pull requests, reviews, their messages, resolved findings and settings in
 * SQLite, through one connection per object. open() sets the connection up and migrates the schema
 * before it hands the object out; the methods after it run inside OVELO_LOCKED_BODY. A typical
 * method prepares a Statement, binds its values, then either runs it or passes it to read_all or
 * read_first with a function that builds a record from the columns by position. Row ids and change
 * counts belong to the connection, so they are read right after the write they describe, within
 * the same body.
 */
#include "db/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "db/migrations.h"
#include "db/statement.h"

namespace ovelo {

using store::read_all;
using store::read_first;
using store::Statement;

namespace {

// The pull-request columns, in the order of the record's fields.
constexpr const char* kPrColumns =
    "p.id, p.repo_id, p.pr_number, p.pr_title, p.pr_url, p.author_handle, p.session_id, "
    "p.head_sha, p.ignored, p.closed, p.skipped";

// Fills the two latest-review places with NULL, so that read_pull_request also serves queries that
// don't look reviews up. Records read this way have no latest review status or id, even when the
// pull request has reviews. The join doesn't test `active`, so pull requests of a removed
// repository are found too.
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

// The order is a contract with read_review, which reads places 0 (id) to 20 (since_sha). A column
// put in the middle would shift all later ones into the wrong fields, so add at the end of both.
// Callers append their WHERE with a leading space.
constexpr const char* kReviewColumns =
    "SELECT id, pr_id, model, status, created_at, completed_at, checkout, head_sha, requested, "
    "model_used, duration_ms, num_turns, input_tokens, output_tokens, cost_usd, "
    "refused_tool_calls, refused_calls, error, session_id, confinement, since_sha FROM reviews";

// Expects id, local_path, github_repo in that order; the queries that use it filter on `active`
// themselves.
Repo read_repo(Statement& s) {
  Repo repo;
  repo.id = s.integer(0);
  repo.local_path = s.text(1);
  repo.github_repo = s.text(2);
  return repo;
}

// Places 0 to 10 come from kPrColumns, 11 to 13 from what the query adds: kPrPlainTail or the
// matching part of kSidebarQuery. Both must supply three columns in the same order.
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
  // Empty for a pull request without reviews as well, since the sidebar's LEFT JOIN then yields
  // NULL for both latest-review columns.
  pr.latest_review_status = s.optional_text(12);
  pr.latest_review_id = s.optional_int(13);
  return pr;
}

// Reads the columns of kReviewColumns by place. Fields that may be NULL, such as the figures of a
// run that has not ended, are read as optionals, so that "unknown" is not mistaken for 0.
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
  review.model_used = s.optional_text(9);
  review.duration_ms = s.optional_int(10);
  review.num_turns = s.optional_int(11);
  review.input_tokens = s.optional_int(12);
  review.output_tokens = s.optional_int(13);
  review.cost_usd = s.optional_real(14);
  review.refused_tool_calls = s.optional_int(15);
  review.refused_calls = s.optional_text(16);
  review.error = s.optional_text(17);
  review.session_id = s.optional_text(18);
  review.confinement = s.optional_text(19);
  review.since_sha = s.optional_text(20);
  return review;
}

// Both message queries, the full list and the page, select these five columns in this order.
ReviewMessage read_message(Statement& s) {
  ReviewMessage message;
  message.id = s.integer(0);
  message.review_id = s.integer(1);
  message.msg_type = s.text(2);
  message.content = s.text(3);
  message.created_at = s.text(4);
  return message;
}


}  // namespace

// Takes over the connection: from here on the destructor closes it.
Database::Database(sqlite3* connection) : db_(connection) {}

Database::~Database() {
  // The kept statement goes first, as an unfinalized one would keep the connection alive after
  // sqlite3_close_v2. When no message was ever added the pointer is null, which sqlite3_finalize
  // accepts.
  sqlite3_finalize(insert_message_);
  sqlite3_close_v2(db_);
}

Result<DatabasePtr> Database::open(const std::string& path,
                                   const std::function<void(const std::string&)>& report) {
  // c_str() ends at the first nul byte for SQLite, so a path with one inside would silently open a
  // file with a shorter name.
  if (path.find('\0') != std::string::npos) {
    return make_error("nul byte found in the database path");
  }
  sqlite3* connection = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
  // the same time; the object's mutex is there for that. With URI, a path that begins with "file:"
  // is read as a URI and not as a plain file name.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &connection, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the detailed message and has to be
    // closed. Without a handle only the general text for the code is left. The message is copied
    // before the close, which frees its source.
    std::string message = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
    sqlite3_close_v2(connection);
    return make_error(message);
  }
  // Result codes now carry details in their upper bits, so a comparison with a primary error code
  // needs the low byte only.
  sqlite3_extended_result_codes(connection, 1);
  // When another connection holds a lock, SQLite retries for up to 5 seconds before it reports the
  // store as busy.
  sqlite3_busy_timeout(connection, 5000);

  DatabasePtr db(new Database(connection));
  // Declared after `db` and so destroyed before it: when the migration fails, the mutex is
  // unlocked before the object that contains it goes.
  std::lock_guard<std::mutex> lock(db->mutex_);
  // A write-ahead log: a commit appends to the log and, with synchronous = NORMAL, does not
  // wait for the disk; the log is synced at each checkpoint. A streamed message is committed
  // before its event goes out, so a full sync per message (1 to 20 ms on an ordinary disk)
  // would be the floor of the delay the user sees. A crash of the application loses nothing;
  // a power cut can lose the last commits but leaves the file sound. The journal mode is kept
  // in the file, which any SQLite 3 from 3.7 on reads. Then the schema is brought to this
  // build's (db/migrations.h), before anything else reads the store. The connection is closed
  // on failure when the last share goes, right here.
  OVELO_CHECK(store::migrate(connection, kStoreConnectionSettings, report));
  return db;
}


Result<std::vector<Repo>> Database::list_repos() {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT id, local_path, github_repo FROM repos WHERE active = 1 "
                     "ORDER BY github_repo");
    return read_all<Repo>(s, read_repo);
  })
}

// Should several active rows carry the same name, the lowest id wins, so repeated calls agree.
Result<std::optional<Repo>> Database::find_active_repo(const std::string& github_repo) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT id, local_path, github_repo FROM repos "
                     "WHERE active = 1 AND github_repo = ?1 ORDER BY id LIMIT 1");
    s.bind(1, github_repo);
    return read_first<Repo>(s, read_repo);
  })
}

// A removed repository gives an empty optional, just like an unknown id; neither is an error.
Result<std::optional<Repo>> Database::find_active_repo(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT id, local_path, github_repo FROM repos WHERE active = 1 AND id = ?1");
    s.bind(1, repo_id);
    return read_first<Repo>(s, read_repo);
  })
}

// Looks at the id alone, so ignored and closed pull requests are found as well. An unknown id
// gives an empty optional.
Result<std::optional<PullRequest>> Database::get_pull_request(int64_t pr_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string("SELECT ") + kPrColumns + kPrPlainTail + " WHERE p.id = ?1");
    s.bind(1, pr_id);
    return read_first<PullRequest>(s, read_pull_request);
  })
}

// Only `closed` is tested: ignored pull requests are in the list too, and no order is promised.
Result<std::vector<PullRequest>> Database::get_open_prs_for_repo(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string("SELECT ") + kPrColumns + kPrPlainTail +
                         " WHERE p.repo_id = ?1 AND p.closed = 0");
    s.bind(1, repo_id);
    return read_all<PullRequest>(s, read_pull_request);
  })
}

// Looks for the repository and number first, then updates or inserts. The second part of the
// outcome is true only for a new row, which lets the caller tell a pull request seen for the first
// time from a known one.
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
        // The id counts only if the statement is still ok after the column was read. The inner
        // block ends the lookup before the write begins.
        if (find.ok()) existing = id;
      }
    }
    if (existing) {
      // Only the title and author are refreshed. The URL, the head commit and the ignored and
      // closed marks stay, so a pull request the user ignored is not brought back by an update.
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

// create_review and create_review_if_idle copy this value into the new review, so a new head has
// to be stored before the review for it is created.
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

// Inserts without looking at other reviews, so a pull request can get a second queued one;
// create_review_if_idle is the variant that refuses.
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

// The test and the insert are one statement, so no other writer can add a review between them. An
// empty optional means that a queued or running review exists. The change count has to be checked
// before the row id is used: when nothing was inserted, sqlite3_last_insert_rowid still gives the
// id of some earlier insert.
Result<std::optional<int64_t>> Database::create_review_if_idle(
    int64_t pr_id, const std::optional<std::string>& model, bool requested) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "INSERT INTO reviews (pr_id, model, status, head_sha, requested) SELECT ?1, ?2, "
                "'queued', (SELECT head_sha FROM pull_requests WHERE id = ?1), ?3 WHERE NOT EXISTS "
                "(SELECT 1 FROM reviews WHERE pr_id = ?1 AND status IN ('queued', 'in_progress'))");
    Status done = s.bind(1, pr_id).bind(2, model).bind(3, requested).run();
    if (!done) return done.take_error();
    if (sqlite3_changes64(db_) == 0) return std::optional<int64_t>{};
    return std::optional<int64_t>(sqlite3_last_insert_rowid(db_));
  })
}

// Moves a review to `to` only if its present status is one of `from`, and returns whether it did.
// Test and change are one UPDATE, so of two callers that both want to take a review from 'queued'
// to 'in_progress', just one gets true. False also covers an unknown id and an empty `from`. An
// error that is given replaces the stored one; without one, COALESCE keeps the old text. Only
// 'completed' and 'failed' set completed_at.
Result<bool> Database::transition_review(int64_t review_id, const std::vector<std::string>& from,
                                         const std::string& to,
                                         const std::optional<std::string>& error) {
  // Parameters 1 to 3 are the new status, the id and the error, so the list of old statuses starts
  // at 4: for 'queued' and 'in_progress' the loop builds "?4, ?5", and the second loop binds index
  // i + 4 to match.
  OVELO_LOCKED_BODY({
    if (from.empty()) return false;
    // The statuses are bound as values; only the number of placeholders is built here.
    std::string places;
    for (size_t i = 0; i < from.size(); ++i)
      places += (i ? ", ?" : "?") + std::to_string(i + 4);
    const bool terminal = to == "completed" || to == "failed";  // a cancel keeps its stamp
    Statement s(db_, std::string("UPDATE reviews SET status = ?1, error = COALESCE(?3, error)") +
                         (terminal ? ", completed_at = CURRENT_TIMESTAMP" : "") +
                         " WHERE id = ?2 AND status IN (" + places + ")");
    s.bind(1, to).bind(2, review_id).bind(3, error);
    for (size_t i = 0; i < from.size(); ++i) s.bind(static_cast<int>(i + 4), from[i]);
    Status done = s.run();
    if (!done) return done.take_error();
    return sqlite3_changes64(db_) > 0;
  })
}

// Active means queued or in progress; the result is in order of creation, by id.
Result<std::vector<Review>> Database::active_reviews_for_pr(int64_t pr_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string(kReviewColumns) +
                         " WHERE pr_id = ?1 AND status IN ('queued', 'in_progress') ORDER BY id");
    s.bind(1, pr_id);
    return read_all<Review>(s, read_review);
  })
}

Result<std::vector<Review>> Database::active_reviews() {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string(kReviewColumns) +
                         " WHERE status IN ('queued', 'in_progress') ORDER BY id");
    return read_all<Review>(s, read_review);
  })
}

Status Database::set_review_session(int64_t review_id, const std::string& session_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE reviews SET session_id = ?1 WHERE id = ?2");
    return s.bind(1, session_id).bind(2, review_id).run();
  })
}

Status Database::set_pr_skipped(int64_t pr_id, const std::optional<std::string>& reason) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE pull_requests SET skipped = ?1 WHERE id = ?2");
    return s.bind(1, reason).bind(2, pr_id).run();
  })
}

// No row gives an empty optional, which differs from a stored policy with empty text.
Result<std::optional<std::string>> Database::get_repo_policy(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT policy FROM repo_policies WHERE repo_id = ?1");
    s.bind(1, repo_id);
    return read_first<std::string>(s, [](Statement& row) { return row.text(0); });
  })
}

// ON CONFLICT needs a unique key on repo_id; it keeps one row per repository and replaces the text
// in place.
Status Database::set_repo_policy(int64_t repo_id, const std::string& policy) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "INSERT INTO repo_policies (repo_id, policy) VALUES (?1, ?2) "
                "ON CONFLICT(repo_id) DO UPDATE SET policy = excluded.policy");
    return s.bind(1, repo_id).bind(2, policy).run();
  })
}

// Requested reviews come before the others, and within each group the lowest id leads. With 1 not
// requested and 2 and 3 requested, the order is 2, 3, 1.
Result<std::vector<Review>> Database::get_queued_reviews() {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string(kReviewColumns) + " WHERE status = 'queued' ORDER BY requested DESC, id ASC");
    return read_all<Review>(s, read_review);
  })
}

// Uses one prepared statement for the life of the connection, because messages arrive often and
// preparing each time would cost more. It is prepared on the first call. A failed bind skips the
// step, and since its code is not SQLITE_DONE either, it ends in the same error path, after which
// the statement is reset and can be used again.
Result<int64_t> Database::add_review_message(int64_t review_id, const std::string& msg_type,
                                             const std::string& content) {
  OVELO_LOCKED_BODY({
    if (!insert_message_ &&
        sqlite3_prepare_v3(db_,
                           "INSERT INTO review_messages (review_id, msg_type, content) "
                           "VALUES (?1, ?2, ?3)",
                           -1, SQLITE_PREPARE_PERSISTENT, &insert_message_,
                           nullptr) != SQLITE_OK) {
      // The pointer has to be null after a failure, so that the next call prepares afresh and does
      // not use a broken statement.
      sqlite3_finalize(insert_message_);
      insert_message_ = nullptr;
      return make_error(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* s = insert_message_;
    int rc = sqlite3_bind_int64(s, 1, review_id);
    if (rc == SQLITE_OK) {
      // SQLITE_STATIC means that SQLite does not copy the text; that holds up because the caller's
      // strings outlive this call and the bindings are cleared before it returns. The length is
      // passed in bytes, so a nul inside the text does not end it.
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

// Lists what is open, not ignored and in an active repository, newest first, each with the status
// and id of its latest review.
Result<std::vector<PullRequest>> Database::list_pull_requests() {
  OVELO_LOCKED_BODY({
    Statement s(db_, kSidebarQuery);
    return read_all<PullRequest>(s, read_pull_request);
  })
}

// The sidebar query ends with its ORDER BY, so the limit can simply be appended and keeps the
// newest ones. To SQLite a negative limit means no limit.
Result<std::vector<PullRequest>> Database::list_recent_pull_requests(int64_t limit) {
  OVELO_LOCKED_BODY({
    Statement s(db_, kSidebarQuery + " LIMIT ?1");
    s.bind(1, limit);
    return read_all<PullRequest>(s, read_pull_request);
  })
}

// Closed pull requests are included, as only the ignored mark is tested.
Result<std::vector<PullRequest>> Database::list_ignored_prs(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string("SELECT ") + kPrColumns + kPrPlainTail +
                         " WHERE p.repo_id = ?1 AND p.ignored = 1 ORDER BY p.created_at DESC");
    s.bind(1, repo_id);
    return read_all<PullRequest>(s, read_pull_request);
  })
}

// Changes the mark alone: existing reviews stay as they are, and the pull request moves between
// the sidebar list and list_ignored_prs.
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

// A review without a head commit counts as made for another head. It needs the IS NULL test,
// because NULL <> ?2 is not true in SQL and would drop the row. With unfinished reviews for a1, b2
// and NULL and `head` b2, those for a1 and NULL come back.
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

Status Database::set_review_confinement(int64_t review_id, const std::string& confinement) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE reviews SET confinement = ?1 WHERE id = ?2");
    return s.bind(1, confinement).bind(2, review_id).run();
  })
}

Status Database::set_review_checkout(int64_t review_id, const std::string& checkout) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE reviews SET checkout = ?1 WHERE id = ?2");
    return s.bind(1, checkout).bind(2, review_id).run();
  })
}

Status Database::set_review_since(int64_t review_id, const std::string& commit) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE reviews SET since_sha = ?1 WHERE id = ?2");
    return s.bind(1, commit).bind(2, review_id).run();
  })
}

// An unknown id gives an empty optional and not an error; export_review turns that into its "not
// found" answer.
Result<std::optional<Review>> Database::get_review(int64_t review_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, std::string(kReviewColumns) + " WHERE id = ?1");
    s.bind(1, review_id);
    return read_first<Review>(s, read_review);
  })
}

// Sorted by id and not by created_at, as two messages can carry the same time.
Result<std::vector<ReviewMessage>> Database::get_review_messages(int64_t review_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "SELECT id, review_id, msg_type, content, created_at FROM review_messages "
                "WHERE review_id = ?1 ORDER BY id ASC");
    s.bind(1, review_id);
    return read_all<ReviewMessage>(s, read_message);
  })
}

// `before` is exclusive: pass the id of the first message of one page to get the page before it,
// or nothing to start at the newest. With a limit of 50 and 51 rows read, has_older is true and
// the last row, the oldest, is dropped. That has to happen before the reversal, which would
// otherwise put the newest message at the end to be lost.
Result<MessagePage> Database::get_review_messages_page(int64_t review_id,
                                                      std::optional<int64_t> before,
                                                      int64_t limit) {
  OVELO_LOCKED_BODY({
    // Newest first from the review's index, one more than asked to tell whether older ones
    // are left; given back oldest first.
    Statement s(db_,
                "SELECT id, review_id, msg_type, content, created_at FROM review_messages "
                "WHERE review_id = ?1 AND id < ?2 ORDER BY id DESC LIMIT ?3");
    s.bind(1, review_id).bind(2, before.value_or(INT64_MAX)).bind(3, limit + 1);
    OVELO_TRY(auto rows, read_all<ReviewMessage>(s, read_message));
    MessagePage page;
    page.has_older = static_cast<int64_t>(rows.size()) > limit;
    if (page.has_older) rows.pop_back();
    std::reverse(rows.begin(), rows.end());
    page.messages = std::move(rows);
    return page;
  })
}

// The keys come in no set order; export_review puts them in a set.
Result<std::vector<std::string>> Database::get_resolved_findings(int64_t pr_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT finding_key FROM pr_resolved_findings WHERE pr_id = ?1");
    s.bind(1, pr_id);
    return read_all<std::string>(s, [](Statement& row) { return row.text(0); });
  })
}

// Repeating a call does no harm: a key already there is ignored and keeps its row, and deleting a
// missing one changes nothing. Both statements take the pull request as ?1 and the key as ?2, so
// one line of binds serves either.
Status Database::set_finding_resolved(int64_t pr_id, const std::string& finding_key,
                                      bool resolved) {
  OVELO_LOCKED_BODY({
    Statement s(db_, resolved ? "INSERT OR IGNORE INTO pr_resolved_findings (pr_id, finding_key) "
                                "VALUES (?1, ?2)"
                              : "DELETE FROM pr_resolved_findings WHERE pr_id = ?1 AND "
                                "finding_key = ?2");
    return s.bind(1, pr_id).bind(2, finding_key).run();
  })
}

// These keys belong to no pull request yet; move_legacy_resolved_finding gives them to the ones
// they fit.
Result<std::vector<std::string>> Database::legacy_resolved_findings() {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT finding_key FROM resolved_findings ORDER BY finding_key");
    return read_all<std::string>(s, [](Statement& row) { return row.text(0); });
  })
}

// Each pull request appears once, however many reviews it has; reviews without one are left out.
Result<std::vector<int64_t>> Database::reviewed_pr_ids() {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT DISTINCT pr_id FROM reviews WHERE pr_id IS NOT NULL ORDER BY pr_id");
    return read_all<int64_t>(s, [](Statement& row) { return row.integer(0); });
  })
}

// With an empty `pr_ids` the loop copies nothing and the key is still deleted, so that it is not
// offered again.
Status Database::move_legacy_resolved_finding(const std::string& finding_key,
                                              const std::vector<int64_t>& pr_ids) {
  OVELO_LOCKED_BODY({
    // One transaction: the key is either moved to every pull request or still waits.
    store::Transaction transaction(db_);
    OVELO_CHECK(transaction.begun());
    for (int64_t pr_id : pr_ids) {
      // The row is copied from the old table together with its resolved_at, so the delete has to
      // come after the loop; done first, the SELECT would find nothing. A pull request that
      // already has the key keeps its own row.
      Statement s(db_, "INSERT OR IGNORE INTO pr_resolved_findings (pr_id, finding_key, "
                       "resolved_at) SELECT ?1, finding_key, resolved_at FROM resolved_findings "
                       "WHERE finding_key = ?2");
      OVELO_CHECK(s.bind(1, pr_id).bind(2, finding_key).run());
    }
    Statement drop(db_, "DELETE FROM resolved_findings WHERE finding_key = ?1");
    OVELO_CHECK(drop.bind(1, finding_key).run());
    return transaction.commit();
  })
}

// The row is only marked inactive. Its pull requests and reviews stay in the store and reappear
// when add_repo finds the same name again.
Status Database::remove_repo(int64_t repo_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "UPDATE repos SET active = 0 WHERE id = ?1");
    return s.bind(1, repo_id).run();
  })
}

// The lookup ignores `active`, so adding a repository that is still listed does not make a second
// row: it only changes the local path and returns the same id.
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

// Relies on a unique `key`: a known setting gets the new value, an unknown one a new row. The text
// is stored as given, without a check here.
Status Database::set_setting(const std::string& key, const std::string& value) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    return s.bind(1, key).bind(2, value).run();
  })
}

// Queued reviews are left alone; only those marked as running are failed and stamped as ended.
// RETURNING gives back the ids of the changed rows, so no separate query is needed, but SQLite
// promises no order for them, hence the sort. When the statement fails, its error is returned as
// it is.
Result<std::vector<int64_t>> Database::fail_in_progress_reviews(const std::string& error) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "UPDATE reviews SET status = 'failed', completed_at = CURRENT_TIMESTAMP, "
                "error = ?1 WHERE status = 'in_progress' RETURNING id");
    s.bind(1, error);
    auto ids = read_all<int64_t>(s, [](Statement& row) { return row.integer(0); });
    if (ids) std::sort(ids->begin(), ids->end());
    return ids;
  })
}

#undef OVELO_LOCKED_BODY

}  // namespace ovelo
