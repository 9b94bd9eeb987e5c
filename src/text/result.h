// The outcome of a request check: a value, or the failure message of the
// first test that failed.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace corvane {

// The message of a failed test, as the failure object carries it: one of the
// constants of failure_messages.h, which live as long as the process.
struct Failure {
  std::string_view message;
};

// Either a value or a Failure. A result must be looked at: dropping one
// would answer a request whose test failed as if it had passed.
template <typename T>
class [[nodiscard]] Result {
 public:
  // Implicit, so that a check ends with `return value;` or `return Failure{message};`.
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : failure_(failure) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value. REQUIRES: ok().
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // The failure message. REQUIRES: !ok().
  std::string_view failure() const { return failure_.message; }
  // The failure, for a caller to pass on as its own result:
  // `if (!found) return found.asFailure();`. REQUIRES: !ok().
  Failure asFailure() const { return failure_; }

 private:
  std::optional<T> value_;
  Failure failure_;
};

// A check that yields nothing beyond passing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), failure_(failure) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // The failure message. REQUIRES: !ok().
  std::string_view failure() const { return failure_.message; }
  // The failure, for a caller to pass on as its own result:
  // `if (!found) return found.asFailure();`. REQUIRES: !ok().
  Failure asFailure() const { return failure_; }

 private:
  bool failed_ = false;
  Failure failure_;
};

}  // namespace corvane
