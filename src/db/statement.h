// The pieces every statement of the store is made of: a prepared statement that records its
// first error, the readers of all rows or the first one, and the body of an operation that
// holds the store's lock. Included only by the store's own files.
#pragma once

#include <sqlite3.h>

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ovelo::store {

inline const char* type_name(int type) {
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
  Statement& bind(int index, double value) {
    if (ok() && sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail_with_engine_message();
    return *this;
  }
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    if (ok() && sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail_with_engine_message();
    return *this;
  }
  Statement& bind(int index, const std::string& value) {
    if (ok() && sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                    SQLITE_UTF8) != SQLITE_OK) {
      fail_with_engine_message();
    }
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
  // A REAL column; an INTEGER one is read as its value (SQLite stores 2.0 as 2 in a sum).
  std::optional<double> optional_real(int col) {
    int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
      type_error(col, type);
      return std::nullopt;
    }
    return sqlite3_column_double(stmt_, col);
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


// A write transaction on the store's connection (BEGIN IMMEDIATE), rolled back when it goes out
// of scope without having been committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK)
      open_ = true;
    else
      error_ = sqlite3_errmsg(db_);
  }
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Whether it began; the engine's message when it did not.
  Status begun() const {
    if (open_) return {};
    return make_error(error_);
  }
  Status commit() {
    OVELO_CHECK(begun());
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      return make_error(sqlite3_errmsg(db_));  // the destructor rolls back
    open_ = false;
    return {};
  }

 private:
  sqlite3* db_;
  bool open_ = false;
  std::string error_;
};

}  // namespace ovelo::store

// Every operation holds the lock for its whole body. No exception leaves an operation.
#define OVELO_LOCKED_BODY(...)                     \
  try {                                            \
    std::lock_guard<std::mutex> lock(mutex_);      \
    __VA_ARGS__                                    \
  } catch (const std::exception& e) {              \
    return make_error(e.what());                   \
  }
