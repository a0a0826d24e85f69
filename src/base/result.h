// Errors travel as values: an operation returns its value or an error. An error carries a
// kind beside its text, so that a front end can tell a caller's mistake from a missing record
// and from a failure of the system (browser mode answers 400, 404 and 500 for them).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ovelo {

enum class ErrorKind {
  Internal,         // the store, a thread, an outside program failed: not the caller's doing
  InvalidArgument,  // the request cannot be carried out as given
  NotFound,         // the record or command asked for does not exist
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Internal;
};

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::Internal) {
  return Error{std::move(message), kind};
}
inline Error invalid_argument(std::string message) {
  return Error{std::move(message), ErrorKind::InvalidArgument};
}
inline Error not_found(std::string message) {
  return Error{std::move(message), ErrorKind::NotFound};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  ErrorKind error_kind() const { return std::get<1>(state_).kind; }
  Error take_error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  ErrorKind error_kind() const { return error_.kind; }
  Error take_error() const { return error_; }

 private:
  bool failed_ = false;
  Error error_;
};

using Status = Result<void>;

}  // namespace ovelo

#define OVELO_RESULT_CONCAT_INNER(a, b) a##b
#define OVELO_RESULT_CONCAT(a, b) OVELO_RESULT_CONCAT_INNER(a, b)

// In a function that returns a Result: evaluates `expression` (a Result) and returns its error
// from the function when it failed, else declares `declaration` with its value moved out.
//   OVELO_TRY(auto repos, db.list_repos());
#define OVELO_TRY(declaration, expression)                                    \
  auto OVELO_RESULT_CONCAT(ovelo_try_, __LINE__) = (expression);              \
  if (!OVELO_RESULT_CONCAT(ovelo_try_, __LINE__))                             \
    return OVELO_RESULT_CONCAT(ovelo_try_, __LINE__).take_error();            \
  declaration = std::move(OVELO_RESULT_CONCAT(ovelo_try_, __LINE__)).value()

// The same for a Result whose value is not needed (or a Status).
#define OVELO_CHECK(expression)                                               \
  do {                                                                        \
    if (auto ovelo_check_ = (expression); !ovelo_check_)                      \
      return ovelo_check_.take_error();                                       \
  } while (false)
