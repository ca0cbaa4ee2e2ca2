// Background tasks owned by the object that starts them.
//
// A TaskGroup has a context derived from its parent (background by default). go(fn) starts a
// thread that runs fn(ctx) with that context. stop() cancels the context and joins every thread
// of the group; the destructor stops. Nothing is detached. A task that has returned is joined
// by the next go() or by stop(), so a long-lived group that starts short tasks does not
// accumulate threads.
//
// What stop() needs from task code: every task must return soon after ctx.done() is closed.
// So every wait of a task that can last includes the context: select with
// recvCase(ctx.done()), clock.sleepCtx(ctx, d), or a channel that the stopping code closes. A
// plain send(), recv() or sleep() that nobody completes keeps stop() waiting.
//
// tryGo(fn) is go(fn) for callers that can do without the task: when the system has no thread
// to give (a thread limit), it returns the failure and the group is as before, with no task
// left to wait for. go() aborts the program then.
//
// go() may be called from any thread, also from a task of the group and after stop() (the task
// then starts with the cancelled context and is joined by the next stop() or the destructor).
// stop() may be called from several threads at once; each returns once every task has ended.
// stop() from a task of its own group aborts (it would join itself); cancel() only cancels.
// A task started from a thread of a SimClock's bubble belongs to the bubble (sim_clock.h); and
// stop() waits for the tasks through a channel, so the simulated clock goes on while they end.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"

namespace talvor::base {

class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent = Context::background());
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void go(std::function<void(Context)> fn);
  Result<void> tryGo(std::function<void(Context)> fn);
  void cancel();
  void stop();
  Context context() const { return ctx_; }

 private:
  struct Task {
    std::thread thread;
    Chan<Unit> done;
    bool finished = false;
  };
  void reapLocked();

  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;  // internal leaf lock; never held while task code runs
  std::list<Task> tasks_;
};

// Runs fn(0) … fn(n-1) on at most `arbeiter` threads, the calling one and tasks of a group of
// its own under `parent`, each taking the next index when it is done with one; returns once
// every call has returned.
void jedesMitHoechstens(size_t n, size_t arbeiter, const Context& parent,
                        const std::function<void(size_t)>& fn);

}  // namespace talvor::base
