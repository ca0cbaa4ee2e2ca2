// Cancellation, deadlines and request-scoped values with Go's context semantics.
//
// Context is a copyable handle. Context::background() (also the default) is never cancelled,
// has no deadline and no values; its done() is the nil channel.
//   withCancel(parent)         -> {ctx, cancel}: ctx is cancelled by cancel(cause) or when the
//                                 parent is cancelled. cancel() without a cause records
//                                 canceled(); a later cancel is ignored.
//   withDeadline(parent, t, c) -> cancelled with deadlineExceeded() once clock c reaches t
//                                 (at once when t has passed); the earlier of t and the parent's
//                                 deadline counts.
//   withTimeout(parent, d, c)  -> withDeadline(parent, c.now() + d, c).
//   withValue(parent, key, v)  -> the parent with one more value; value<T>(key) finds the
//                                 nearest value of that key (null when absent or of another
//                                 type). Keys are compared by identity.
//   detached(parent)           -> keeps the parent's values but never its cancellation or
//                                 deadline (Go's WithoutCancel).
// done() is closed when the context is cancelled; err() is then canceled() ("context canceled")
// or deadlineExceeded() ("context deadline exceeded"); cause() is the cause given to cancel, or
// err() when none was given; a child cancelled through its parent takes the parent's err and
// cause. Cancelling releases the context's timer and its link to the parent; a context whose
// handles are all gone releases them too.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>

#include "base/chan.h"
#include "base/error.h"
#include "base/time.h"

namespace talvor::base {

class Clock;

inline constexpr ErrorKind kCanceled{"context canceled"};
inline constexpr ErrorKind kDeadlineExceeded{"context deadline exceeded"};
// The errors err() reports; test them with is(kCanceled) / is(kDeadlineExceeded).
const Error& canceled();
const Error& deadlineExceeded();

struct ContextKey {
  const char* name;
};

namespace detail {
struct CtxNode;
struct CtxAccess;
}  // namespace detail

class Context {
 public:
  Context();
  static Context background();

  Chan<Unit> done() const;
  std::optional<Error> err() const;
  std::optional<Error> cause() const;
  std::optional<Time> deadline() const;

  template <class T>
  const T* value(const ContextKey& key) const {
    const std::any* v = findValue(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

 private:
  friend struct detail::CtxAccess;
  explicit Context(std::shared_ptr<detail::CtxNode> n) : node_(std::move(n)) {}
  const std::any* findValue(const ContextKey& key) const;
  std::shared_ptr<detail::CtxNode> node_;
};

class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()(std::optional<Error> cause = std::nullopt) const;

 private:
  friend struct detail::CtxAccess;
  explicit CancelFunc(std::shared_ptr<detail::CtxNode> n) : node_(std::move(n)) {}
  std::shared_ptr<detail::CtxNode> node_;
};

struct WithCancel {
  Context ctx;
  CancelFunc cancel;
};

WithCancel withCancel(const Context& parent);

// A cancellable context for one piece of work after another (a connection's requests), with
// the cost of withCancel() paid only when needed. next() gives a context and its cancel
// function as withCancel(parent) would; finish() ends that piece of work. When at finish() no
// handle to the context or its done() channel is held outside the slot (and it was not
// cancelled), no one can tell it from a fresh one, and next() hands it out again; otherwise
// finish() cancels it, so its holders see the end, and next() makes a new one. Not for use by
// several threads at once.
class CancelSlot {
 public:
  explicit CancelSlot(Context parent) : parent_(std::move(parent)) {}
  const WithCancel& next();
  void finish();

 private:
  Context parent_;
  std::optional<WithCancel> cur_;
};
WithCancel withDeadline(const Context& parent, Time deadline, Clock& clock);
WithCancel withTimeout(const Context& parent, Duration d, Clock& clock);
Context withValue(const Context& parent, const ContextKey& key, std::any value);
Context detached(const Context& parent);

}  // namespace talvor::base
