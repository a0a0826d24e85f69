// Errors travel as values: an operation returns its value or an error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ovelo {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

// The variant's index tells the outcome: 0 is the value, 1 the error. The constructors are
// implicit, so a function can return either a plain value or make_error(...).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On a failed result this throws std::bad_variant_access, as do -> and *, so test ok() first.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The reverse holds here: asking a successful result for its error throws.
  const std::string& error() const { return std::get<1>(state_).message; }
  Error take_error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// With no value to hold, a flag and a text are enough. Here error() on a success gives an empty
// string and does not throw.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error.message)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() const { return Error{error_}; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace ovelo
