// Channels with Go's semantics.
//
// Chan<T> is a copyable handle to shared channel state, like a Go channel value; copies refer to
// the same channel and compare equal. Chan<T>() is the absent (nil) channel: sending or receiving
// on it blocks forever and a select case on it is never ready. Chan<T>::make(capacity) makes a
// channel: capacity 0 is a rendezvous (send completes only when a receiver takes the value),
// N > 0 a buffer of N values. Blocked senders and receivers are served in arrival order.
//
// close() wakes every waiter: receivers get the buffered values first and then std::nullopt;
// a sender that was waiting aborts. Closing twice, closing the nil channel, and sending on a
// closed channel (send, offer, a chosen send case) are programming errors and abort the
// process with a message, in every build. closeOnce() closes only if still open.
//
// offer() never blocks:
//   Offer::reportFull  false when no receiver waits and the buffer is full;
//   Offer::dropNewest  the same, for callers that mean "the new value is lost when full";
//   Offer::dropOldest  when the buffer is full its oldest value is dropped to make room
//                      (true unless the channel has no buffer and no receiver waits).
// It returns whether the new value went in.
//
// onReady(f) has f called whenever a receive may have become possible (a value buffered or
// handed on, a sender waiting, the close), on the thread that did it, after the channel's lock
// is released; so a reader that waits without a thread of its own (a stream the server's loop
// holds) learns when to look with tryRecv or a select with a default case. f must not block.
// onReady(nullptr) stops the calls; one already under way may still run.
//
// A blocking wait counts for the SimClock of the calling thread (sim_clock.h). In debug builds a
// wait that would block while the thread holds the central lock aborts (mutex.h).
// select over several channels is in select.h.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "base/chan_wait.h"

namespace talvor::base {

// The value type of channels that only signal (Go's struct{}).
struct Unit {
  friend constexpr bool operator==(Unit, Unit) = default;
};

enum class Offer { reportFull, dropNewest, dropOldest };

namespace detail {

// The untyped part of a channel: its lock, waiter queues and the algorithms (chan.cpp).
// Element operations are virtual and run with mu held.
class ChanCore {
 public:
  explicit ChanCore(size_t capacity) : cap_(capacity) {}
  virtual ~ChanCore() = default;

  void close();
  bool closeOnce();
  void setOnReady(std::shared_ptr<const std::function<void()>> f);
  // The hook to call once the lock is released; requires mu.
  std::shared_ptr<const std::function<void()>> readyHookLocked() const { return onReady_; }
  bool offer(void* src, bool copy, Offer policy);
  // Takes a value if one is there at once (false also when closed and drained).
  bool tryRecv(void* dst);
  size_t len();
  size_t cap() const { return cap_; }

  // Element operations; dst is a std::optional<T>*, src a T*.
  virtual void bufPush(void* src, bool copy) = 0;
  virtual void bufPop(void* dst) = 0;
  virtual void bufDropFront() = 0;
  virtual void give(void* dst, void* src, bool copy) = 0;
  virtual void clear(void* dst) = 0;

  std::mutex mu;
  const size_t cap_;
  size_t count = 0;
  bool closed = false;
  SudogQueue recvq;
  SudogQueue sendq;

 private:
  std::shared_ptr<const std::function<void()>> onReady_;
};

template <class T>
class ChanState final : public ChanCore {
 public:
  using ChanCore::ChanCore;
  void bufPush(void* src, bool copy) override {
    if constexpr (std::is_copy_constructible_v<T>) {
      if (copy) {
        buf_.push_back(*static_cast<const T*>(src));
        return;
      }
    }
    buf_.push_back(std::move(*static_cast<T*>(src)));
  }
  void bufPop(void* dst) override {
    static_cast<std::optional<T>*>(dst)->emplace(std::move(buf_.front()));
    buf_.pop_front();
  }
  void bufDropFront() override { buf_.pop_front(); }
  void give(void* dst, void* src, bool copy) override {
    auto* d = static_cast<std::optional<T>*>(dst);
    if constexpr (std::is_copy_constructible_v<T>) {
      if (copy) {
        d->emplace(*static_cast<const T*>(src));
        return;
      }
    }
    d->emplace(std::move(*static_cast<T*>(src)));
  }
  void clear(void* dst) override { static_cast<std::optional<T>*>(dst)->reset(); }

 private:
  std::deque<T> buf_;
};

// One case as the select algorithm sees it. A null channel is never ready.
struct SelectCase {
  enum class Dir { recv, send, dflt };
  ChanCore* ch = nullptr;
  Dir dir = Dir::recv;
  void* elem = nullptr;
  bool copy = false;
};

// Go's select: returns the index of the case that completed. Several ready cases: one chosen
// uniformly at random from threadRand(). No case ready: the default case if there is one, else
// the calling thread blocks.
int selectImpl(std::span<SelectCase> cases);

[[noreturn]] void dieNilClose();

}  // namespace detail

template <class T>
class Chan {
 public:
  using value_type = T;

  // The absent channel.
  Chan() = default;
  static Chan make(size_t capacity = 0) {
    Chan c;
    c.state_ = std::make_shared<detail::ChanState<T>>(capacity);
    return c;
  }

  // Blocks until the value is taken (capacity 0) or buffered.
  void send(T value) const {
    detail::SelectCase c{core(), detail::SelectCase::Dir::send, &value, false};
    detail::selectImpl({&c, 1});
  }
  // Blocks until a value arrives; std::nullopt once the channel is closed and drained.
  std::optional<T> recv() const {
    std::optional<T> slot;
    detail::SelectCase c{core(), detail::SelectCase::Dir::recv, &slot, false};
    detail::selectImpl({&c, 1});
    return slot;
  }
  // A value if one can be taken at once; std::nullopt when none is there or the channel is
  // closed and drained (use select with a default case to tell these apart).
  std::optional<T> tryRecv() const {
    std::optional<T> slot;
    if (state_) state_->tryRecv(&slot);
    return slot;
  }
  bool offer(T value, Offer policy) const {
    if (!state_) return false;
    return state_->offer(&value, false, policy);
  }

  void close() const { nonNil()->close(); }
  // Closes the channel unless it is closed already; true when this call closed it.
  bool closeOnce() const { return nonNil()->closeOnce(); }

  // See the head of this file; nothing for the nil channel.
  void onReady(std::function<void()> f) const {
    if (state_)
      state_->setOnReady(f ? std::make_shared<const std::function<void()>>(std::move(f)) : nullptr);
  }

  size_t len() const { return state_ ? state_->len() : 0; }
  size_t cap() const { return state_ ? state_->cap() : 0; }
  bool isNil() const { return state_ == nullptr; }
  // How many handles share this channel; lets a holder tell that no one else can wait on it.
  long handles() const { return state_.use_count(); }

  friend bool operator==(const Chan& a, const Chan& b) { return a.state_ == b.state_; }

  // For select.h.
  detail::ChanCore* core() const { return state_.get(); }

 private:
  detail::ChanCore* nonNil() const {
    if (!state_) detail::dieNilClose();
    return state_.get();
  }
  std::shared_ptr<detail::ChanState<T>> state_;
};

}  // namespace talvor::base
