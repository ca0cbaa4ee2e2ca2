#include "base/sim_clock.h"

#include <list>
#include <thread>
#include <vector>

#include "base/chan_wait.h"
#include "base/mutex.h"
#include "base/rand.h"

namespace talvor::base {

namespace detail {

// A SimClock's threads and timers. Its lock (the queue's mu_) guards the counts, the simulated
// time and the timers together, so "everyone waits" and "which timer is next" are one decision.
class Bubble final : public TimerQueue, public std::enable_shared_from_this<Bubble> {
 public:
  Bubble(Time start, uint64_t seed) : start_(start), seeds_(seed) {}

  Duration monoNow() override {
    std::lock_guard l(mu_);
    return elapsed_;
  }
  Time wallNow() override {
    std::lock_guard l(mu_);
    return start_.add(elapsed_);
  }

  // A thread that will belong to the bubble: counted before it exists, so no instant passes
  // in which the clock could move without it.
  uint64_t enter() {
    std::lock_guard l(mu_);
    ++participants_;
    return seeds_.next();
  }
  void leave(bool settleAfter = true) {
    {
      std::lock_guard l(mu_);
      --participants_;
    }
    if (settleAfter) settle();
  }

  void block() {
    std::lock_guard l(mu_);
    ++blocked_;
  }
  void wake() {
    std::lock_guard l(mu_);
    --blocked_;
  }

  // Fires timers for as long as every thread of the bubble waits.
  void settle() {
    std::unique_lock l(mu_);
    while (!firing_ && participants_ > 0 && blocked_ == participants_) {
      auto due = popDueLocked(elapsed_);
      if (!due && !idle_.empty()) {
        for (Waiter* w : idle_) {
          w->claim(0);
          --blocked_;
          w->signalNoBubble();
        }
        idle_.clear();
        return;
      }
      if (!due && !timers_.empty()) {
        elapsed_ = timers_.begin()->first.first;
        due = popDueLocked(elapsed_);
      }
      if (!due) return;
      firing_ = true;
      l.unlock();
      fire(*due);
      l.lock();
      firing_ = false;
    }
  }

  void waitIdle() {
    Waiter w;
    w.bubble = this;
    {
      std::lock_guard l(mu_);
      idle_.push_back(&w);
      ++blocked_;
    }
    settle();
    w.wait();
  }

  void runFunc(std::function<void()> fn) override;
  void joinFuncs();
  size_t pending() {
    std::lock_guard l(mu_);
    return timers_.size();
  }
  void dropTimers() {
    std::lock_guard l(mu_);
    timers_.clear();
  }

 protected:
  void added() override {}

 private:
  struct Func {
    std::thread thread;
  };
  const Time start_;
  Rand seeds_;
  Duration elapsed_{0};
  int participants_ = 0;
  int blocked_ = 0;
  bool firing_ = false;
  std::vector<Waiter*> idle_;
  std::mutex funcMu_;
  std::list<std::thread> funcs_;
};

namespace {

thread_local std::shared_ptr<Bubble> tlsBubble;

}  // namespace

void Bubble::runFunc(std::function<void()> fn) {
  const uint64_t seed = enter();
  std::lock_guard l(funcMu_);
  funcs_.emplace_back([b = shared_from_this(), seed, fn = std::move(fn)] {
    bubbleThreadStart(b, seed);
    fn();
    bubbleThreadEnd(b);
  });
}

void Bubble::joinFuncs() {
  std::list<std::thread> fs;
  {
    std::lock_guard l(funcMu_);
    fs.swap(funcs_);
  }
  for (auto& t : fs) t.join();
}

Bubble* currentBubble() { return tlsBubble.get(); }
void bubbleBlock(Bubble* b) {
  if (b) b->block();
}
void bubbleSettle(Bubble* b) {
  if (b) b->settle();
}
void bubbleWake(Bubble* b) {
  if (b) b->wake();
}

std::shared_ptr<Bubble> bubbleForNewThread(uint64_t& seed) {
  if (!tlsBubble) return nullptr;
  seed = tlsBubble->enter();
  return tlsBubble;
}

void bubbleThreadStart(const std::shared_ptr<Bubble>& b, uint64_t seed) {
  if (!b) return;
  tlsBubble = b;
  seedThreadRand(seed);
}

void bubbleThreadEnd(const std::shared_ptr<Bubble>& b) {
  if (!b) return;
  tlsBubble.reset();
  b->leave();
}

void bubbleThreadNotStarted(const std::shared_ptr<Bubble>& b) {
  if (b) b->leave();
}

}  // namespace detail

SimClock::SimClock(Time start, uint64_t seed)
    : bubble_(std::make_shared<detail::Bubble>(start, seed)) {
  if (detail::tlsBubble) detail::die("this thread already belongs to a SimClock");
  const uint64_t s = bubble_->enter();
  detail::tlsBubble = bubble_;
  seedThreadRand(s);
}

SimClock::~SimClock() {
  if (detail::tlsBubble == bubble_) detail::tlsBubble.reset();
  bubble_->leave(false);
  bubble_->joinFuncs();
  // Pending timers hold the queue; drop them so nothing is kept alive.
  bubble_->dropTimers();
}

Time SimClock::now() { return bubble_->wallNow(); }
Duration SimClock::elapsed() { return bubble_->monoNow(); }
void SimClock::waitIdle() {
  if (detail::currentBubble() != bubble_.get())
    detail::die("SimClock::waitIdle() from a thread that does not belong to the clock");
  bubble_->waitIdle();
}
size_t SimClock::pendingTimers() { return bubble_->pending(); }
std::shared_ptr<detail::TimerQueue> SimClock::timerQueue() { return bubble_; }

}  // namespace talvor::base
