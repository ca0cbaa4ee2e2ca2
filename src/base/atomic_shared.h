// A shared_ptr that several threads load and replace, with std::atomic<std::shared_ptr>'s calls.
//
// The standard library's own specialisation on this toolchain releases its internal lock with a
// relaxed store after a load, so a later replacement is not ordered after that load's read of the
// pointer: a real data race, and ThreadSanitizer reports it. A plain mutex around the pointer
// costs one uncontended lock per call and is correct everywhere.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace talvor::base {

template <class T>
class AtomicShared {
 public:
  using value_type = std::shared_ptr<T>;

  AtomicShared() = default;
  AtomicShared(value_type v) : p_(std::move(v)) {}  // NOLINT: as std::atomic, implicit
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  value_type load() const {
    std::lock_guard lock(mu_);
    return p_;
  }

  void store(value_type v) {
    // The old value is released outside the lock: its destructor may be long or take locks.
    value_type alt;
    {
      std::lock_guard lock(mu_);
      alt = std::exchange(p_, std::move(v));
    }
  }

  value_type exchange(value_type v) {
    std::lock_guard lock(mu_);
    return std::exchange(p_, std::move(v));
  }

  // As std::atomic's: on a mismatch `expected` receives the current value.
  bool compare_exchange_strong(value_type& expected, value_type desired) {
    value_type alt;
    {
      std::lock_guard lock(mu_);
      if (p_ != expected) {
        expected = p_;
        return false;
      }
      alt = std::exchange(p_, std::move(desired));
    }
    return true;
  }
  bool compare_exchange_weak(value_type& expected, value_type desired) {
    return compare_exchange_strong(expected, std::move(desired));
  }

 private:
  mutable std::mutex mu_;
  value_type p_;
};

}  // namespace talvor::base
