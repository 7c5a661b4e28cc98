// Result<T>: a value or the exact error text the user sees.
#pragma once

#include <cassert>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace mv {

// The error side of a Result: the text shown to the user, unchanged, and the
// system's reason where the failure came from the system (callers compare it
// with std::errc).
struct Error {
  std::string text;
  std::error_code code;
};

inline Error error(std::string text) { return Error{std::move(text), {}}; }
inline Error error(std::error_code code) { return Error{code.message(), code}; }
// An errno value as an Error carrying the system's code.
inline Error errno_error(int code) { return error(std::error_code(code, std::generic_category())); }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The value, or fallback when the call failed: for callers that go on the same way
  // whatever the reason.
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }
  T value_or(T fallback) && { return ok() ? std::get<0>(std::move(v_)) : std::move(fallback); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).text;
  }
  std::error_code code() const {
    assert(!ok());
    return std::get<1>(v_).code;
  }
  Error take_error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, Error> v_;
};

// A Result without a value: success or an error text.
struct Ok {};
using Status = Result<Ok>;
inline Status ok_status() { return Ok{}; }

}  // namespace mv

// Early return of a failed Result from a function returning any Result.
#define MV_TRY(expr)                                               \
  do {                                                             \
    auto&& mv_try_r_ = (expr);                                     \
    if (!mv_try_r_.ok()) return std::move(mv_try_r_).take_error(); \
  } while (0)

// Binds the value of a successful Result, else returns its error.
#define MV_CONCAT_INNER_(a, b) a##b
#define MV_CONCAT_(a, b) MV_CONCAT_INNER_(a, b)
#define MV_ASSIGN_OR_RETURN(lhs, expr) \
  MV_ASSIGN_OR_RETURN_IMPL_(MV_CONCAT_(mv_r_, __LINE__), lhs, expr)
// lhs is a declaration and tmp a name: neither can take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define MV_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)    \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
