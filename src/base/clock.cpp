#include "base/clock.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <thread>

#include "base/context.h"
#include "base/mutex.h"

namespace talvor::base {

namespace detail {

TimerQueue::~TimerQueue() = default;

void TimerQueue::add(const std::shared_ptr<TimerCore>& t, Duration when) {
  {
    std::lock_guard l(mu_);
    t->key = {when, seq_++};
    t->scheduled = true;
    timers_.emplace(t->key, t);
  }
  added();
}

void TimerQueue::remove(TimerCore& t) {
  if (!t.scheduled) return;
  std::lock_guard l(mu_);
  timers_.erase(t.key);
  t.scheduled = false;
}

std::optional<TimerQueue::Due> TimerQueue::popDueLocked(Duration upTo) {
  if (timers_.empty()) return std::nullopt;
  auto it = timers_.begin();
  if (it->first.first > upTo) return std::nullopt;
  Due d{it->second, it->first};
  timers_.erase(it);
  return d;
}

void TimerQueue::fire(const Due& d) {
  TimerCore& t = *d.t;
  std::unique_lock l(t.mu);
  // Stopped or reset since it was taken from the queue: that firing is void.
  if (!t.scheduled || t.key != d.key) return;
  t.scheduled = false;
  switch (t.kind) {
    case TimerCore::Kind::chan:
      t.ch.offer(wallNow(), Offer::dropNewest);
      break;
    case TimerCore::Kind::ticker: {
      t.ch.offer(wallNow(), Offer::dropNewest);
      // Next instant on the grid that is still ahead; missed ones are skipped.
      Duration next = d.key.first + t.period;
      const Duration now = monoNow();
      if (next <= now) next += t.period * ((now - next) / t.period + 1);
      add(d.t, next);
      break;
    }
    case TimerCore::Kind::func: {
      auto fn = t.fn;
      l.unlock();
      runFunc(std::move(fn));
      break;
    }
    case TimerCore::Kind::inlineFunc: {
      auto fn = t.fn;
      l.unlock();
      fn();
      break;
    }
  }
}

namespace {

// Removes a value the timer sent before it was stopped or reset; true when there was one.
// A value nobody received counts as not delivered, so stop() and reset() report the timer as
// stopped then: no caller waits for a value that is gone. Requires t.mu.
bool drain(TimerCore& t) { return !t.ch.isNil() && t.ch.tryRecv().has_value(); }

// The real clock's timers: one thread sleeps until the earliest is due and fires it.
// afterFunc callbacks run on worker threads that wait for the next one when done; there are as
// many as callbacks ever ran at once. Like the clock, they live as long as the process.
class RealQueue final : public TimerQueue {
 public:
  Duration monoNow() override {
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  Time wallNow() override { return nowSystem(); }

  void runFunc(std::function<void()> fn) override {
    std::lock_guard l(workMu_);
    work_.push_back(std::move(fn));
    // Callbacks run concurrently, as each had a task of its own: a new worker when none waits.
    if (work_.size() > idle_)
      workers_.emplace_back([this] { work(); });
    else
      workCv_.notify_one();
  }

 protected:
  void added() override {
    {
      std::lock_guard l(mu_);
      if (!started_) {
        started_ = true;
        service_ = std::thread([this] { serve(); });
      }
    }
    cv_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock l(mu_);
    for (;;) {
      if (timers_.empty()) {
        cv_.wait(l);
        continue;
      }
      const Duration now = monoNow();
      if (auto due = popDueLocked(now)) {
        l.unlock();
        fire(*due);
        l.lock();
        continue;
      }
      const Duration wait = timers_.begin()->first.first - now;
      cv_.wait_for(l, wait);
    }
  }

  void work() {
    std::unique_lock l(workMu_);
    for (;;) {
      ++idle_;
      workCv_.wait(l, [&] { return !work_.empty(); });
      --idle_;
      auto fn = std::move(work_.front());
      work_.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }

  std::condition_variable cv_;
  bool started_ = false;
  std::thread service_;
  std::mutex workMu_;
  std::condition_variable workCv_;
  std::deque<std::function<void()>> work_;
  size_t idle_ = 0;
  std::list<std::thread> workers_;
};

class RealClock final : public Clock {
 public:
  Time now() override { return nowSystem(); }

 protected:
  std::shared_ptr<TimerQueue> timerQueue() override { return q_; }

 private:
  std::shared_ptr<TimerQueue> q_ = std::make_shared<RealQueue>();
};

}  // namespace
}  // namespace detail

bool Timer::stop() const {
  if (!core_) return false;
  std::lock_guard l(core_->mu);
  bool was = core_->scheduled;
  core_->q->remove(*core_);
  if (detail::drain(*core_)) was = true;
  return was;
}

bool Timer::reset(Duration d) const {
  if (!core_) return false;
  std::lock_guard l(core_->mu);
  bool was = core_->scheduled;
  core_->q->remove(*core_);
  if (detail::drain(*core_)) was = true;
  core_->q->add(core_, core_->q->monoNow() + d);
  return was;
}

void Ticker::stop() const {
  if (!core_) return;
  std::lock_guard l(core_->mu);
  core_->q->remove(*core_);
  detail::drain(*core_);
}

void Ticker::reset(Duration d) const {
  if (!core_) return;
  if (d <= Duration::zero()) detail::die("non-positive interval for Ticker::reset");
  std::lock_guard l(core_->mu);
  core_->q->remove(*core_);
  detail::drain(*core_);
  core_->period = d;
  core_->q->add(core_, core_->q->monoNow() + d);
}

Timer Clock::startTimer(detail::TimerCore::Kind kind, Duration d, std::function<void()> fn) {
  auto core = std::make_shared<detail::TimerCore>(kind, timerQueue());
  if (kind == detail::TimerCore::Kind::chan) core->ch = Chan<Time>::make(1);
  core->fn = std::move(fn);
  std::lock_guard l(core->mu);
  core->q->add(core, core->q->monoNow() + d);
  return Timer(core);
}

Duration Clock::monotonic() { return timerQueue()->monoNow(); }

Timer Clock::newTimer(Duration d) { return startTimer(detail::TimerCore::Kind::chan, d, {}); }

Ticker Clock::newTicker(Duration d) {
  if (d <= Duration::zero()) detail::die("non-positive interval for newTicker");
  auto core = std::make_shared<detail::TimerCore>(detail::TimerCore::Kind::ticker, timerQueue());
  core->ch = Chan<Time>::make(1);
  core->period = d;
  std::lock_guard l(core->mu);
  core->q->add(core, core->q->monoNow() + d);
  return Ticker(core);
}

Chan<Time> Clock::after(Duration d) { return newTimer(d).c(); }

Timer Clock::afterFunc(Duration d, std::function<void()> fn) {
  return startTimer(detail::TimerCore::Kind::func, d, std::move(fn));
}

Timer Clock::afterFuncInline(Duration d, std::function<void()> fn) {
  return startTimer(detail::TimerCore::Kind::inlineFunc, d, std::move(fn));
}

void Clock::sleep(Duration d) {
  if (d <= Duration::zero()) return;
  Timer t = newTimer(d);
  (void)t.c().recv();
}

bool Clock::sleepCtx(const Context& ctx, Duration d) {
  if (ctx.err()) return false;
  if (d <= Duration::zero()) return true;
  return select(timeoutCase(*this, d), recvCase(ctx.done())) == 0;
}

Clock& realClock() {
  // Never destroyed: timers may still fire while the process ends.
  static auto* clock = new detail::RealClock();
  return *clock;
}

}  // namespace talvor::base
