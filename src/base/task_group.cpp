#include "base/task_group.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

#include "base/chan_wait.h"
#include "base/mutex.h"

namespace talvor::base {

TaskGroup::TaskGroup(const Context& parent) {
  auto [ctx, cancel] = withCancel(parent);
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

TaskGroup::~TaskGroup() { stop(); }

void TaskGroup::go(std::function<void(Context)> fn) {
  if (Result<void> r = tryGo(std::move(fn)); !r) detail::die(r.error().message().c_str());
}

Result<void> TaskGroup::tryGo(std::function<void(Context)> fn) {
  uint64_t seed = 0;
  auto bubble = detail::bubbleForNewThread(seed);
  std::unique_lock l(mu_);
  reapLocked();
  Task& t = tasks_.emplace_back();
  t.done = Chan<Unit>::make();
  Task* self = &t;
  try {
    t.thread = std::thread([this, self, bubble, seed, fn = std::move(fn), ctx = ctx_] {
      detail::bubbleThreadStart(bubble, seed);
      fn(ctx);
      {
        std::lock_guard l2(mu_);
        self->finished = true;
      }
      // Wakes stop() while this thread still counts for the SimClock.
      self->done.close();
      detail::bubbleThreadEnd(bubble);
    });
  } catch (const std::system_error& e) {
    // A task that never ran must leave neither a waiter for stop() nor a member of the bubble.
    tasks_.pop_back();
    l.unlock();
    detail::bubbleThreadNotStarted(bubble);
    return fail(Error(std::string("Thread konnte nicht gestartet werden: ") + e.what()));
  }
  return {};
}

void TaskGroup::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::cancel() { cancel_(); }

void TaskGroup::stop() {
  cancel_();
  // Waits through the tasks' channels (so a SimClock goes on meanwhile) and again for tasks
  // started during the stop. Concurrent stops all wait; each thread is joined once, under mu_.
  for (;;) {
    std::vector<Chan<Unit>> dones;
    {
      std::lock_guard l(mu_);
      for (const Task& t : tasks_) {
        if (t.thread.get_id() == std::this_thread::get_id())
          detail::die("TaskGroup::stop() called from a task of its own group");
        dones.push_back(t.done);
      }
    }
    if (dones.empty()) return;
    for (const auto& d : dones) (void)d.recv();
    std::lock_guard l(mu_);
    reapLocked();
  }
}

void jedesMitHoechstens(size_t n, size_t arbeiter, const Context& parent,
                        const std::function<void(size_t)>& fn) {
  std::atomic<size_t> naechster{0};
  auto arbeiten = [&] {
    for (size_t i = naechster++; i < n; i = naechster++) fn(i);
  };
  // The calling thread is one of the workers.
  TaskGroup gruppe(parent);
  for (size_t w = 1; w < std::min(std::max<size_t>(arbeiter, 1), n); ++w)
    gruppe.go([&](Context) { arbeiten(); });
  arbeiten();
  gruppe.stop();
}

}  // namespace talvor::base
