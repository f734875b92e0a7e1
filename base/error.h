// Error values shared by every part of the program.
//
// A failure is an `Error`: the message the user sees, an optional cause, and an optional
// identity. The identity lets a caller recognise a sentinel error through any amount of
// wrapping (`Is`), the way a file transfer recognises "interrupted" after a layer above it
// added context.
//
//   inline const base::Error ErrGone = base::Error::Sentinel("下载已中断");
//   base::Result<int> f() { return std::unexpected(base::Wrap("读取失败", ErrGone)); }
//   auto r = f();
//   if (!r && r.error().Is(ErrGone)) { ... }   // true; r.error().Message() is "读取失败: 下载已中断"
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A sentinel: an error with an identity of its own. Copies share the identity.
  static Error Sentinel(std::string message) {
    Error e(std::move(message));
    e.id_ = std::make_shared<const int>(0);
    return e;
  }

  // The text the user sees. For a wrapped error this already includes the cause's text.
  const std::string& Message() const { return message_; }
  const char* what() const { return message_.c_str(); }

  // The wrapped cause, or nullptr.
  const Error* Cause() const { return cause_.get(); }

  // True when this error or any of its causes carries the identity of `target`.
  // An error without identity is recognised by nothing but itself never; use Message then.
  bool Is(const Error& target) const {
    if (!target.id_) return false;
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->id_ == target.id_) return true;
    }
    return false;
  }

  // Returns a copy of this error whose identity is `target`'s, keeping its message.
  friend Error WithIdentity(Error e, const Error& target) {
    e.id_ = target.id_;
    return e;
  }

  friend Error Wrap(std::string_view text, Error cause);
  friend Error Wrapf(std::string message, Error cause);

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const int> id_;
};

// "text: %w": the message is text, ": " and the cause's message; the cause is kept.
inline Error Wrap(std::string_view text, Error cause) {
  Error e(fmt::format("{}: {}", text, cause.Message()));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

// A wrapped error whose whole message the caller composed (for "%w" in the middle of a text).
inline Error Wrapf(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

// A value or the error that stands in for it. It is `std::expected<T, Error>` under a type of
// its own only so that it can be [[nodiscard]]: a result that is dropped is a compile warning.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT: implicit, as the base converts
};

// The error result of a function returning Result<T> or Status.
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// A result that carries nothing on success.
using Status = Result<void>;
inline Status Ok() { return {}; }

}  // namespace base

// Propagates a failed Result or Status out of the enclosing function.
//   TRY(DoThing());                 // Status or Result<T>, value discarded
//   TRY_ASSIGN(auto v, GetThing()); // Result<T>, value kept
#define BASE_CONCAT_INNER(a, b) a##b
#define BASE_CONCAT(a, b) BASE_CONCAT_INNER(a, b)
#define TRY(expr)                                                  \
  do {                                                             \
    auto&& try_result_ = (expr);                                   \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (0)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)                           \
  auto tmp = (expr);                                               \
  if (!tmp) return std::unexpected(std::move(tmp).error());        \
  decl = std::move(tmp).value()
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(BASE_CONCAT(try_tmp_, __LINE__), decl, expr)
