// Ranked mutex with lock-order checks in debug builds.
//
// Every Mutex has a name (for messages), a rank and a kind. Ranks order locks: while a thread
// holds a lock of rank r it may only take locks of rank strictly greater than r. Outer locks
// therefore get low ranks and inner locks high ones, e.g. for the server
//   locomotive reconciliation 100 < central lock 200 < stream multiplexer 300 < one connection 400
//   < leaf locks (log ring, ...) 1000.
// Two locks of equal rank are never held together. A lock of kind `alone` must be the only lock
// its thread holds: taking it with another held, or taking another while holding it, aborts.
// A lock of kind `central` marks the central lock: a thread that holds it must not block in a
// channel wait, select or sleep (checked when the wait would block).
//
// In debug builds (NDEBUG not defined) each thread keeps the stack of locks it holds and aborts
// with a message naming both locks on a violation. Release builds keep no bookkeeping.
//
// MutexLock is the scoped guard. No CondVar is offered: waits go through channels.
//
// A Mutex counts the sections that may have changed what it guards: every release counts,
// except that of a ReadOnlyLock. A cache of something built under the lock keeps the count it
// saw before building and is still good while the count is the same; a section that forgets
// to say it only reads merely costs a rebuild.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/thread_annotations.h"

namespace talvor::base {

enum class LockKind { normal, alone, central };

class TALVOR_CAPABILITY("mutex") Mutex {
 public:
  Mutex(const char* name, int rank, LockKind kind = LockKind::normal)
      : name_(name), rank_(rank), kind_(kind) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() TALVOR_ACQUIRE();
  void unlock() TALVOR_RELEASE();
  // Releases after a section that changed nothing it guards.
  void unlockReadOnly() TALVOR_RELEASE();
  // Sections released by unlock() so far.
  uint64_t writeCount() const { return writes_.load(std::memory_order_acquire); }
  // Debug builds abort when the calling thread does not hold this lock; for `...Locked`
  // functions that want to state their precondition at run time too.
  void assertHeld() const TALVOR_ASSERT_CAPABILITY(this);

  // The thread (base::fadenKennung) that holds a lock of kind `central`; 0 when free. For the
  // hang dump, which names the holder without taking the lock.
  int64_t halter() const { return halter_.load(std::memory_order_acquire); }

  const char* name() const { return name_; }
  int rank() const { return rank_; }
  LockKind kind() const { return kind_; }

 private:
  void release();
  void halterSetzen();

  std::mutex mu_;
  std::atomic<int64_t> halter_{0};
  std::atomic<uint64_t> writes_{0};
  const char* name_;
  int rank_;
  LockKind kind_;
};

class TALVOR_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) TALVOR_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() TALVOR_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// The guard of a section that only reads: its release leaves writeCount() as it was.
class TALVOR_SCOPED_CAPABILITY ReadOnlyLock {
 public:
  explicit ReadOnlyLock(Mutex& mu) TALVOR_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ReadOnlyLock() TALVOR_RELEASE() { mu_.unlockReadOnly(); }
  ReadOnlyLock(const ReadOnlyLock&) = delete;
  ReadOnlyLock& operator=(const ReadOnlyLock&) = delete;

 private:
  Mutex& mu_;
};

namespace detail {
// Writes "talvor: <message>" to standard error and aborts; for programming errors.
[[noreturn]] void die(std::string_view message);
// Called by channel waits before they block: aborts in debug builds when the thread holds a
// lock of kind `central`.
void checkMayBlock(const char* what);
}  // namespace detail

}  // namespace talvor::base
