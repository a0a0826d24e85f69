// A consistent copy of the store while it is in use.
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "db/database.h"
#include "db/statement.h"

namespace ovelo {

namespace {

namespace fs = std::filesystem;

std::string engine_message(sqlite3* db, int rc) {
  return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// Copies `store` into the new file `partial` through SQLite's backup API: all pages in one
// step, so in one read transaction of the source; writers of the store (in write-ahead-log
// mode) go on meanwhile and the copy is the store as it was when the step began.
Status copy_store(const std::string& store, const std::string& partial) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  auto close_both = [&] {
    sqlite3_close_v2(source);
    sqlite3_close_v2(target);
  };
  int rc = sqlite3_open_v2(store.c_str(), &source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc == SQLITE_OK) sqlite3_busy_timeout(source, 5000);
  if (rc != SQLITE_OK) {
    std::string message = engine_message(source, rc);
    close_both();
    return make_error("Cannot read the store: " + message);
  }
  rc = sqlite3_open_v2(partial.c_str(), &target,
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = engine_message(target, rc);
    close_both();
    return make_error("Cannot write " + partial + ": " + message);
  }
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (!backup) {
    std::string message = sqlite3_errmsg(target);
    close_both();
    return make_error("Cannot back up the store: " + message);
  }
  rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  std::string message = rc == SQLITE_DONE ? "" : engine_message(target, rc);
  if (rc == SQLITE_DONE) {
    // The copy stands alone: no write-ahead log beside it.
    rc = sqlite3_exec(target, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) message = sqlite3_errmsg(target);
  }
  close_both();
  if (!message.empty()) return make_error("Cannot back up the store: " + message);
  return {};
}

}  // namespace

Status Database::backup_file(const std::string& store, const std::string& file, bool overwrite) {
  if (file.empty()) return invalid_argument("No file given for the backup");
  std::error_code error;
  if (!fs::exists(store, error)) return not_found("No store at " + store);
  if (fs::exists(file, error)) {
    if (fs::equivalent(store, file, error))
      return invalid_argument("The backup cannot be written over the store itself");
    if (!overwrite) return invalid_argument(file + " already exists");
    if (fs::is_directory(file, error)) return invalid_argument(file + " is a folder");
  }
  // Beside the target, so that the rename is atomic: the target is either the old file or the
  // whole copy, never part of one.
  const std::string partial = file + ".partial-" + std::to_string(::getpid());
  fs::remove(partial, error);
  Status copied = copy_store(store, partial);
  if (copied && ::rename(partial.c_str(), file.c_str()) != 0)
    copied = make_error("Cannot write " + file + ": " + std::strerror(errno));
  if (!copied) fs::remove(partial, error);
  return copied;
}

Status Database::backup_to(const std::string& file, bool overwrite) {
  // Only the path is read under the lock; the copy runs on a connection of its own.
  std::string store;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const char* name = sqlite3_db_filename(db_, "main");
    store = name ? name : "";
  }
  return backup_file(store, file, overwrite);
}

}  // namespace ovelo
