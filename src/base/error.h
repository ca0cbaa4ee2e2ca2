// Failures as values.
//
// An Error carries a German message (the whole text, as a user reads it), the errors it wraps
// (what "%w" kept: one or more causes, walked by is() and as()), an optional kind that callers
// test for anywhere in the chain, and an optional typed detail (like a typed Go error, found with
// as<T>()). Errors are immutable and cheap to copy (one shared pointer).
//
// Result<T> is std::expected<T, Error>; Result<void> is the "error or nothing" return.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvor::base {

// A kind is compared by identity: each area defines its kinds as constants of its own,
//   inline constexpr base::ErrorKind kNichtGefunden{"nicht gefunden"};
// and callers test err.is(kNichtGefunden). The name is for diagnostics only.
struct ErrorKind {
  const char* name;
};

class Error {
 public:
  // A plain error with its message and, optionally, its kind.
  explicit Error(std::string message, const ErrorKind* kind = nullptr);
  Error(std::string message, const ErrorKind& kind) : Error(std::move(message), &kind) {}

  // An error whose message already contains the causes' texts (as "%w" prints them) and which
  // keeps the causes attached for is() and as().
  static Error wrap(std::string message, std::vector<Error> causes,
                    const ErrorKind* kind = nullptr);

  // An error with a typed detail, found again with as<T>() through any chain that wraps it;
  // optionally wrapping causes as wrap() does.
  template <class T>
  static Error withDetail(std::string message, T detail, const ErrorKind* kind = nullptr,
                          std::vector<Error> causes = {}) {
    Error e = wrap(std::move(message), std::move(causes), kind);
    e.impl_->detail = std::move(detail);
    return e;
  }

  const std::string& message() const { return impl_->message; }
  const ErrorKind* kind() const { return impl_->kind; }
  const std::vector<Error>& causes() const { return impl_->causes; }

  // True when this error or any error it wraps has the kind.
  bool is(const ErrorKind& k) const;

  // The first detail of type T in this error or the errors it wraps (depth first), or null.
  template <class T>
  const T* as() const {
    if (const T* d = std::any_cast<T>(&impl_->detail)) return d;
    for (const Error& c : impl_->causes)
      if (const T* d = c.as<T>()) return d;
    return nullptr;
  }

 private:
  struct Impl {
    std::string message;
    const ErrorKind* kind = nullptr;
    std::vector<Error> causes;
    std::any detail;
  };
  std::shared_ptr<Impl> impl_;
};

template <class T>
using Result = std::expected<T, Error>;

// `return base::fail(err);` in a function returning Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message, const ErrorKind* kind = nullptr) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

}  // namespace talvor::base
