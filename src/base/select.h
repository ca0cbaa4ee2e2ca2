// Go's select over channels.
//
//   int i = base::select(
//       base::recvCase(inbox, [&](std::optional<Msg> m) { ... }),   // m empty: closed
//       base::sendCase(out, pending, [&] { ... }),                    // pending moved only if
//       chosen base::recvCase(ctx.done()),                                   // callback optional
//       base::timeoutCase(clock, 2s, [&] { ... }),                    // clock.h
//       base::defaultCase([&] { ... }));
//
// select blocks until one case can proceed, completes exactly that one, runs its callback (after
// every channel lock is released) and returns its index among the arguments. When several cases
// are ready one is chosen uniformly at random from threadRand() (rand.h), so a seeded thread
// gets a repeatable choice. With a default case select never blocks. A case on the nil channel
// is never ready. A send case refers to the caller's value: the value is moved from only when
// that case is chosen (a const value is copied), so a send that did not fire keeps its value.
// A receive callback takes std::optional<T> (nullopt: channel closed) or nothing.
// Build the cases inside the select call: a send case points at its value, which must outlive it.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "base/chan.h"

namespace talvor::base {

namespace detail {
struct NoAction {
  template <class... A>
  void operator()(A&&...) const {}
};
}  // namespace detail

template <class T, class F>
class RecvCase {
 public:
  RecvCase(const Chan<T>& ch, F fn) : ch_(ch), fn_(std::move(fn)) {
    sc_ = {ch_.core(), detail::SelectCase::Dir::recv, &slot_, false};
  }
  RecvCase(const RecvCase&) = delete;
  detail::SelectCase sc() const { return sc_; }
  void run() {
    if constexpr (std::is_invocable_v<F&, std::optional<T>>)
      fn_(std::move(slot_));
    else
      fn_();
  }

 private:
  Chan<T> ch_;  // keeps the channel alive for as long as the case exists
  detail::SelectCase sc_;
  std::optional<T> slot_;
  F fn_;
};

template <class T, class F>
class SendCase {
 public:
  // Refers to the caller's value; moved from (or copied, when const) only when chosen.
  SendCase(const Chan<T>& ch, T* value, bool copy, F fn) : ch_(ch), fn_(std::move(fn)) {
    sc_ = {ch_.core(), detail::SelectCase::Dir::send, value, copy};
  }
  // Holds a value made from another type (e.g. a text literal for Chan<std::string>).
  template <class V>
  SendCase(const Chan<T>& ch, std::in_place_t, V&& v, F fn)
      : ch_(ch), own_(std::in_place, std::forward<V>(v)), fn_(std::move(fn)) {
    sc_ = {ch_.core(), detail::SelectCase::Dir::send, &*own_, false};
  }
  SendCase(const SendCase&) = delete;
  detail::SelectCase sc() const { return sc_; }
  void run() { fn_(); }

 private:
  Chan<T> ch_;
  detail::SelectCase sc_;
  std::optional<T> own_;
  F fn_;
};

template <class F>
class DefaultCase {
 public:
  explicit DefaultCase(F fn) : fn_(std::move(fn)) {}
  DefaultCase(const DefaultCase&) = delete;
  detail::SelectCase sc() const { return {nullptr, detail::SelectCase::Dir::dflt, nullptr, false}; }
  void run() { fn_(); }

 private:
  F fn_;
};

template <class T, class F = detail::NoAction>
RecvCase<T, F> recvCase(const Chan<T>& ch, F fn = {}) {
  return RecvCase<T, F>(ch, std::move(fn));
}

template <class T, class V, class F = detail::NoAction>
SendCase<T, F> sendCase(const Chan<T>& ch, V&& value, F fn = {}) {
  using Plain = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<Plain, T>) {
    constexpr bool isConst = std::is_const_v<std::remove_reference_t<V>>;
    static_assert(!isConst || std::is_copy_constructible_v<T>,
                  "a const value of a move-only type cannot be sent");
    return SendCase<T, F>(ch, const_cast<T*>(&value), isConst, std::move(fn));
  } else {
    return SendCase<T, F>(ch, std::in_place, std::forward<V>(value), std::move(fn));
  }
}

template <class F = detail::NoAction>
DefaultCase<F> defaultCase(F fn = {}) {
  return DefaultCase<F>(std::move(fn));
}

template <class... Cases>
int select(Cases&&... cases) {
  detail::SelectCase arr[] = {cases.sc()...};
  const int chosen = detail::selectImpl(arr);
  int i = 0;
  ((i++ == chosen ? (cases.run(), 0) : 0), ...);
  return chosen;
}

}  // namespace talvor::base
