// Internal machinery of channel waits, shared by chan.cpp, clock.cpp and sim_clock.cpp.
// Not for use outside base.
//
// A thread that must block in a select makes one Waiter and one Sudog per case, links each Sudog
// into the queue of its channel and sleeps on the Waiter. Whoever completes one of the cases
// first (a sender, a receiver, a close) claims the Waiter for that case with one atomic step,
// does the transfer and signals it; Sudogs of the other cases are left stale and are unlinked by
// whoever meets them, or by the waiter itself when it wakes.
//
// Lock order inside base: a timer's lock, then channel locks (by address), then the SimClock's
// lock, then a Waiter's lock. Nothing here calls user code while holding any of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace talvor::base::detail {

class Bubble;

struct Waiter {
  // The SimClock bubble of the waiting thread, or null.
  Bubble* bubble = nullptr;
  // Index of the case that completed the wait; -1 while open.
  std::atomic<int> fired{-1};

  bool claim(int index) {
    int open = -1;
    return fired.compare_exchange_strong(open, index, std::memory_order_acq_rel);
  }
  // After a successful claim and the transfer: wakes the waiting thread.
  void signal();
  // signal() for a caller that already counted the wake-up with the bubble.
  void signalNoBubble();
  void wait();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

struct Sudog {
  Waiter* waiter = nullptr;
  int index = 0;
  // Receive: the case's std::optional<T>; send: the T to move (or copy) from.
  void* elem = nullptr;
  bool copy = false;
  // Set by close() for a send that was waiting: the sender aborts.
  bool closed = false;
  bool linked = false;
  Sudog* prev = nullptr;
  Sudog* next = nullptr;
};

class SudogQueue {
 public:
  bool empty() const { return head_ == nullptr; }
  Sudog* front() const { return head_; }
  void push(Sudog* s);
  void unlink(Sudog* s);

 private:
  Sudog* head_ = nullptr;
  Sudog* tail_ = nullptr;
};

// The SimClock's view of its threads (defined in sim_clock.cpp).
Bubble* currentBubble();
// With the channel locks of the wait still held: the calling thread now counts as blocked.
void bubbleBlock(Bubble* b);
// After the locks are released: let the clock advance if every thread of the bubble waits.
void bubbleSettle(Bubble* b);
// A waiter of the bubble was claimed: it counts as running again.
void bubbleWake(Bubble* b);

// For starting threads (TaskGroup): a thread started from a thread of a bubble joins it. Call
// bubbleForNewThread before the thread exists (null: no bubble), bubbleThreadStart first and
// bubbleThreadEnd last in the new thread.
std::shared_ptr<Bubble> bubbleForNewThread(uint64_t& seed);
void bubbleThreadStart(const std::shared_ptr<Bubble>& b, uint64_t seed);
void bubbleThreadEnd(const std::shared_ptr<Bubble>& b);
// Instead of both, on the starting thread, when the thread could not be made.
void bubbleThreadNotStarted(const std::shared_ptr<Bubble>& b);

}  // namespace talvor::base::detail
