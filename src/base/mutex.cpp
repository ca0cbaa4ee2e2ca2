/*
 * Wraps a std::mutex with order checks, a write count and a published holder. In debug builds
 * lock() checks the new lock against those the thread holds, waits, and then records it; release()
 * looks it up again and aborts if it is absent. Both unlock variants end in release(), but only
 * unlock() raises the count. With NDEBUG the per-thread list is gone, and assertHeld and
 * checkMayBlock do nothing.
 */
#include "base/mutex.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/stapel.h"

namespace talvor::base {

namespace detail {

void die(std::string_view message) {
  std::fprintf(stderr, "talvor: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

#ifndef NDEBUG
namespace {

// The locks the thread holds, in the order it took them.
std::vector<const Mutex*>& held() {
  thread_local std::vector<const Mutex*> stack;
  return stack;
}

std::string describe(const Mutex& m) { return fmt::format("\"{}\" (rank {})", m.name(), m.rank()); }

void checkAcquire(const Mutex& m) {
  auto& h = held();
  if (h.empty()) return;
  for (const Mutex* o : h) {
    if (o == &m) detail::die(fmt::format("lock {} taken twice by one thread", describe(m)));
    if (o->kind() == LockKind::alone)
      detail::die(fmt::format("lock {} taken while holding {}, which must be held alone",
                              describe(m), describe(*o)));
  }
  if (m.kind() == LockKind::alone)
    detail::die(fmt::format("lock {} must be taken alone, but {} is held", describe(m),
                            describe(*h.back())));
  for (const Mutex* o : h) {
    // Equal ranks fail too: holding rank 200, a thread may take 300 but not another 200.
    if (o->rank() >= m.rank())
      detail::die(fmt::format("lock order violation: {} taken while holding {}", describe(m),
                              describe(*o)));
  }
}

}  // namespace

void Mutex::lock() {
  // Checked before waiting, since a wrong order could otherwise hang in mu_.lock() without a
  // message.
  checkAcquire(*this);
  mu_.lock();
  halterSetzen();
  held().push_back(this);
}

void Mutex::release() {
  auto& h = held();
  // Searches from the newest lock but accepts any position, so locks need not be released in
  // reverse order.
  for (auto it = h.end(); it != h.begin();) {
    --it;
    if (*it == this) {
      h.erase(it);
      // Cleared while mu_ is still held; afterwards it could wipe out the next holder's entry.
      if (kind_ == LockKind::central) halter_.store(0, std::memory_order_release);
      mu_.unlock();
      return;
    }
  }
  detail::die(fmt::format("lock {} released by a thread that does not hold it", describe(*this)));
}

void Mutex::assertHeld() const {
  for (const Mutex* o : held())
    if (o == this) return;
  detail::die(fmt::format("lock {} is not held by this thread", describe(*this)));
}

void detail::checkMayBlock(const char* what) {
  for (const Mutex* o : held())
    if (o->kind() == LockKind::central)
      die(fmt::format("{} would block while holding the central lock {}", what, describe(*o)));
}

#endif

void Mutex::unlock() {
  // Counted while still held, so a reader that sees the old count cannot have missed the
  // change.
  writes_.fetch_add(1, std::memory_order_release);
  release();
}

void Mutex::unlockReadOnly() { release(); }

void Mutex::halterSetzen() {
  if (kind_ != LockKind::central) return;
  // Looked up once per thread and then reused for each central lock it takes.
  thread_local const int64_t ich = fadenKennung();
  halter_.store(ich, std::memory_order_release);
}

#ifdef NDEBUG

void Mutex::lock() {
  mu_.lock();
  halterSetzen();
}
void Mutex::release() {
  if (kind_ == LockKind::central) halter_.store(0, std::memory_order_release);
  mu_.unlock();
}
void Mutex::assertHeld() const {}
void detail::checkMayBlock(const char*) {}

#endif

}  // namespace talvor::base
