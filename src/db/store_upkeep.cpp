// Keeping the store's size bounded: pruning old conversations, giving free pages back to the
// system, and the figures the Storage settings show.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/migrations.h"
#include "db/statement.h"

namespace ovelo {

using store::read_all;
using store::Statement;

namespace {

using Clock = std::chrono::steady_clock;

// A batch is sized so that it holds the lock about this long: well under the 50 ms a reader
// may wait, with room for a slow commit.
constexpr double kTargetHoldMs = 20;
constexpr int64_t kFirstBatch = 256;
constexpr int64_t kSmallestBatch = 16;
constexpr int64_t kLargestBatch = 1 << 16;
// The engine's default: its own connection copies the log into the file at a commit once the
// log holds this many pages.
constexpr int kWalAutocheckpointPages = 1000;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The next batch's size from how long this one held the lock.
int64_t next_batch(int64_t batch, double held_ms) {
  if (held_ms < kTargetHoldMs / 2) return std::min(batch * 2, kLargestBatch);
  if (held_ms > kTargetHoldMs) return std::max(batch / 2, kSmallestBatch);
  return batch;
}

int64_t file_size(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

// A connection of its own to the store's file, for work that must not hold the store's lock:
// checkpoints and the figures of a large store. Read-only when asked.
class SideConnection {
 public:
  SideConnection(const std::string& path, bool read_only) {
    const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      error_ = db_ ? sqlite3_errmsg(db_) : "cannot open the store";
    } else {
      sqlite3_busy_timeout(db_, 5000);
      // A connection learns that the file is in write-ahead-log mode when it first reads it;
      // before that a checkpoint does nothing.
      if (sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
          SQLITE_OK)
        error_ = sqlite3_errmsg(db_);
    }
  }
  ~SideConnection() { sqlite3_close_v2(db_); }
  SideConnection(const SideConnection&) = delete;
  SideConnection& operator=(const SideConnection&) = delete;
  Status opened() const {
    if (error_.empty()) return {};
    return make_error(error_);
  }
  sqlite3* get() { return db_; }

  // Copies what it can of the write-ahead log into the file, waiting for no one; with
  // `truncate`, also empties the log when no one is using it.
  void checkpoint(bool truncate) {
    if (!error_.empty()) return;
    sqlite3_wal_checkpoint_v2(db_, nullptr,
                              truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
                              nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

// Checkpoints through the side connection at most once a second: each one syncs the file, so
// one per batch would cost more than the batches.
class Checkpoints {
 public:
  explicit Checkpoints(SideConnection& side) : side_(side), last_(Clock::now()) {}
  void maybe() {
    if (Clock::now() - last_ < std::chrono::seconds(1)) return;
    side_.checkpoint(false);
    last_ = Clock::now();
  }

 private:
  SideConnection& side_;
  Clock::time_point last_;
};

}  // namespace

Result<PruneOutcome> Database::prune_conversations(int64_t keep_days) {
  PruneOutcome outcome;
  std::string path;
  std::vector<int64_t> reviews;
  OVELO_CHECK([&]() -> Status {
    OVELO_LOCKED_BODY({
      path = sqlite3_db_filename(db_, "main");
      // Finished reviews of pull requests inactive long enough (none when kept for ever), and
      // any review marked pruned whose deletion a crash interrupted.
      Statement s(db_,
                  "SELECT r.id FROM reviews r JOIN pull_requests p ON p.id = r.pr_id"
                  " WHERE ?2 AND p.inactive_since <= datetime('now', ?1)"
                  " AND r.pruned_at IS NULL AND r.status NOT IN ('queued', 'in_progress')"
                  " UNION SELECT id FROM reviews WHERE pruned_at IS NOT NULL"
                  " AND EXISTS (SELECT 1 FROM review_messages WHERE review_id = reviews.id)"
                  " ORDER BY 1");
      s.bind(1, "-" + std::to_string(keep_days) + " days").bind(2, keep_days > 0);
      OVELO_TRY(reviews, read_all<int64_t>(s, [](Statement& row) { return row.integer(0); }));
      return Status{};
    })
  }());
  if (reviews.empty()) return outcome;

  // The log is checkpointed between batches by a connection of its own; the store's own
  // connection does not checkpoint at a commit meanwhile (that would be a copy and a sync
  // under the lock).
  SideConnection side(path, false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_wal_autocheckpoint(db_, 0);
  }
  // A batch deletes up to `batch` messages, of one review or of several in turn: the review
  // at `next` is marked pruned in the transaction that deletes its first messages.
  int64_t batch = kFirstBatch;
  size_t next = 0;
  bool marked = false;
  Checkpoints checkpoints(side);
  Status status;
  while (status && next < reviews.size()) {
    status = [&]() -> Status {
      OVELO_LOCKED_BODY({
        const auto start = Clock::now();
        store::Transaction transaction(db_);
        OVELO_CHECK(transaction.begun());
        int64_t deleted = 0;
        int64_t reviews_marked = 0;
        size_t at = next;
        bool at_marked = marked;
        while (at < reviews.size() && deleted < batch) {
          if (!at_marked) {
            Statement mark(db_,
                           "UPDATE reviews SET pruned_at = CURRENT_TIMESTAMP"
                           " WHERE id = ?1 AND pruned_at IS NULL");
            OVELO_CHECK(mark.bind(1, reviews[at]).run());
            reviews_marked += sqlite3_changes64(db_);
            at_marked = true;
          }
          const int64_t asked = batch - deleted;
          Statement remove(db_,
                           "DELETE FROM review_messages WHERE id IN (SELECT id FROM "
                           "review_messages WHERE review_id = ?1 ORDER BY id LIMIT ?2)");
          OVELO_CHECK(remove.bind(1, reviews[at]).bind(2, asked).run());
          const int64_t removed = sqlite3_changes64(db_);
          deleted += removed;
          if (removed < asked) {  // the review has no message left
            ++at;
            at_marked = false;
          }
        }
        OVELO_CHECK(transaction.commit());
        const double held = elapsed_ms(start);
        outcome.longest_hold_ms = std::max(outcome.longest_hold_ms, held);
        outcome.messages += deleted;
        outcome.reviews += reviews_marked;
        next = at;
        marked = at_marked;
        batch = next_batch(batch, held);
        return Status{};
      })
    }();
    if (status && marked) store::pause_point("prune batch");
    checkpoints.maybe();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_wal_autocheckpoint(db_, kWalAutocheckpointPages);
  }
  if (!status) return status.take_error();
  return outcome;
}

Result<int64_t> Database::free_space() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = sqlite3_db_filename(db_, "main");
  }
  const int64_t before = file_size(path);
  SideConnection side(path, false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_wal_autocheckpoint(db_, 0);
  }
  // Each step moves pages from the end of the file into free ones and cuts the end off.
  int64_t batch = kFirstBatch;
  int64_t free_pages = INT64_MAX;
  Checkpoints checkpoints(side);
  Status status;
  for (bool more = true; status && more;) {
    status = [&]() -> Status {
      OVELO_LOCKED_BODY({
        const auto start = Clock::now();
        Statement step(db_, "PRAGMA incremental_vacuum(" + std::to_string(batch) + ")");
        OVELO_CHECK(step.run());
        Statement left(db_, "PRAGMA freelist_count");
        const int64_t now_free = left.step() ? left.integer(0) : 0;
        if (!left.ok()) return left.take_error();
        // A store not in incremental mode gives nothing back: no step frees a page.
        more = now_free > 0 && now_free < free_pages;
        free_pages = now_free;
        batch = next_batch(batch, elapsed_ms(start));
        return Status{};
      })
    }();
    checkpoints.maybe();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_wal_autocheckpoint(db_, kWalAutocheckpointPages);
  }
  // The file shrinks when the log's last frames are copied into it; then the log is emptied.
  side.checkpoint(false);
  side.checkpoint(true);
  if (!status) return status.take_error();
  return std::max<int64_t>(0, before - file_size(path));
}

Result<bool> Database::conversation_pruned(int64_t review_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT pruned_at IS NOT NULL FROM reviews WHERE id = ?1");
    s.bind(1, review_id);
    OVELO_TRY(auto pruned, store::read_first<bool>(s, [](Statement& row) { return row.boolean(0); }));
    return pruned.value_or(false);
  })
}

Result<StoreFigures> Database::storage_figures() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = sqlite3_db_filename(db_, "main");
  }
  SideConnection side(path, true);
  OVELO_CHECK(side.opened());
  StoreFigures figures;
  figures.store_path = path;
  figures.size_bytes = file_size(path) + file_size(path + "-wal");
  // One read transaction: the counts and the free pages are of one moment.
  Statement s(side.get(),
              "SELECT (SELECT COUNT(*) FROM reviews), (SELECT COUNT(*) FROM review_messages),"
              " (SELECT created_at FROM reviews WHERE id ="
              "   (SELECT MIN(review_id) FROM review_messages)),"
              " (SELECT freelist_count FROM pragma_freelist_count)"
              "   * (SELECT page_size FROM pragma_page_size),"
              " (SELECT user_version FROM pragma_user_version)");
  if (s.step()) {
    figures.reviews = s.integer(0);
    figures.messages = s.integer(1);
    figures.oldest_review = s.optional_text(2);
    figures.free_bytes = s.integer(3);
    figures.schema_version = s.integer(4);
  }
  if (!s.ok()) return s.take_error();
  return figures;
}

}  // namespace ovelo
