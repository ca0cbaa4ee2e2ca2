#include "base/chan.h"

#include <algorithm>
#include <vector>

#include "base/mutex.h"
#include "base/rand.h"

namespace talvor::base::detail {

void Waiter::signal() {
  bubbleWake(bubble);
  signalNoBubble();
}

void Waiter::signalNoBubble() {
  std::lock_guard l(m_);
  done_ = true;
  // Notified under the lock: once done_ is seen the waiting thread may return and free us.
  cv_.notify_one();
}

void Waiter::wait() {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return done_; });
}

void SudogQueue::push(Sudog* s) {
  s->prev = tail_;
  s->next = nullptr;
  if (tail_)
    tail_->next = s;
  else
    head_ = s;
  tail_ = s;
  s->linked = true;
}

void SudogQueue::unlink(Sudog* s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    head_ = s->next;
  if (s->next)
    s->next->prev = s->prev;
  else
    tail_ = s->prev;
  s->prev = s->next = nullptr;
  s->linked = false;
}

namespace {

// The first waiter of q that can still be claimed, unlinked and claimed; stale entries (their
// select completed elsewhere) are dropped on the way. Requires the channel's lock.
Sudog* claimFirst(SudogQueue& q) {
  while (Sudog* s = q.front()) {
    q.unlink(s);
    if (s->waiter->claim(s->index)) return s;
  }
  return nullptr;
}

[[noreturn]] void dieSendOnClosed() { die("send on closed channel"); }

// Scratch space of a select: on the stack for the usual few cases.
template <class T>
class Scratch {
 public:
  explicit Scratch(size_t n) {
    if (n > kInline) {
      heap_.resize(n);
      p_ = heap_.data();
    }
  }
  T& operator[](size_t i) { return p_[i]; }
  T* begin() { return p_; }

 private:
  static constexpr size_t kInline = 8;
  T inline_[kInline]{};
  std::vector<T> heap_;
  T* p_ = inline_;
};

// Completes a receive at once if possible. Requires ch.mu.
bool tryRecvLocked(ChanCore& ch, void* dst, bool& closedEmpty) {
  closedEmpty = false;
  if (Sudog* s = claimFirst(ch.sendq)) {
    if (ch.count > 0) {
      // Buffer full with senders waiting: take the oldest value, the sender's goes to the back.
      ch.bufPop(dst);
      ch.bufPush(s->elem, s->copy);
    } else {
      ch.give(dst, s->elem, s->copy);
    }
    s->waiter->signal();
    return true;
  }
  if (ch.count > 0) {
    ch.bufPop(dst);
    --ch.count;
    return true;
  }
  if (ch.closed) {
    ch.clear(dst);
    closedEmpty = true;
    return true;
  }
  return false;
}

// Completes a send at once if possible. Requires ch.mu; the caller handles a closed channel.
bool trySendLocked(ChanCore& ch, void* src, bool copy) {
  if (Sudog* s = claimFirst(ch.recvq)) {
    ch.give(s->elem, src, copy);
    s->waiter->signal();
    return true;
  }
  if (ch.count < ch.cap_) {
    ch.bufPush(src, copy);
    ++ch.count;
    return true;
  }
  return false;
}

}  // namespace

void ChanCore::close() {
  if (!closeOnce()) die("close of closed channel");
}

void ChanCore::setOnReady(std::shared_ptr<const std::function<void()>> f) {
  std::lock_guard l(mu);
  onReady_ = std::move(f);
}

bool ChanCore::closeOnce() {
  std::vector<Sudog*> wake;
  std::shared_ptr<const std::function<void()>> ready;
  {
    std::lock_guard l(mu);
    if (closed) return false;
    closed = true;
    ready = onReady_;
    while (Sudog* s = claimFirst(recvq)) {
      clear(s->elem);
      wake.push_back(s);
    }
    while (Sudog* s = claimFirst(sendq)) {
      s->closed = true;
      wake.push_back(s);
    }
  }
  for (Sudog* s : wake) s->waiter->signal();
  if (ready) (*ready)();
  return true;
}

bool ChanCore::offer(void* src, bool copy, Offer policy) {
  std::shared_ptr<const std::function<void()>> ready;
  {
    std::lock_guard l(mu);
    if (closed) dieSendOnClosed();
    bool in = trySendLocked(*this, src, copy);
    if (!in && policy == Offer::dropOldest && cap_ > 0) {
      bufDropFront();
      bufPush(src, copy);
      in = true;
    }
    if (!in) return false;
    ready = onReady_;
  }
  if (ready) (*ready)();
  return true;
}

bool ChanCore::tryRecv(void* dst) {
  std::lock_guard l(mu);
  bool closedEmpty = false;
  return tryRecvLocked(*this, dst, closedEmpty) && !closedEmpty;
}

size_t ChanCore::len() {
  std::lock_guard l(mu);
  return count;
}

void dieNilClose() { die("close of nil channel"); }

int selectImpl(std::span<SelectCase> cases) {
  const int n = static_cast<int>(cases.size());
  int dflt = -1;
  // Poll order: a random permutation, so that each ready case is equally likely to win.
  Scratch<int> order(cases.size());
  int live = 0;
  for (int i = 0; i < n; ++i) {
    if (cases[i].dir == SelectCase::Dir::dflt) {
      if (dflt >= 0) die("select with two default cases");
      dflt = i;
    } else if (cases[i].ch) {
      order[live++] = i;
    }
  }
  if (live > 1) {
    Rand& r = threadRand();
    for (int i = live - 1; i > 0; --i) std::swap(order[i], order[r.uniform(i + 1)]);
  }
  // Lock order: by address, each channel once.
  Scratch<ChanCore*> locks(cases.size());
  for (int i = 0; i < live; ++i) locks[i] = cases[order[i]].ch;
  std::sort(locks.begin(), locks.begin() + live);
  const int nlocks =
      static_cast<int>(std::unique(locks.begin(), locks.begin() + live) - locks.begin());
  auto lockAll = [&] {
    for (int i = 0; i < nlocks; ++i) locks[i]->mu.lock();
  };
  auto unlockAll = [&] {
    for (int i = nlocks - 1; i >= 0; --i) locks[i]->mu.unlock();
  };
  std::span<int> polled(order.begin(), live);

  lockAll();
  for (int i : polled) {
    SelectCase& c = cases[i];
    if (c.dir == SelectCase::Dir::recv) {
      bool closedEmpty = false;
      if (tryRecvLocked(*c.ch, c.elem, closedEmpty)) {
        unlockAll();
        return i;
      }
    } else {
      if (c.ch->closed) {
        unlockAll();
        dieSendOnClosed();
      }
      if (trySendLocked(*c.ch, c.elem, c.copy)) {
        std::shared_ptr<const std::function<void()>> ready = c.ch->readyHookLocked();
        unlockAll();
        if (ready) (*ready)();
        return i;
      }
    }
  }
  if (dflt >= 0) {
    unlockAll();
    return dflt;
  }

  checkMayBlock(cases.size() == 1 ? "a channel wait" : "a select");
  Waiter w;
  w.bubble = currentBubble();
  Scratch<Sudog> sudogs(cases.size());
  for (int i : polled) {
    Sudog& s = sudogs[i];
    s.waiter = &w;
    s.index = i;
    s.elem = cases[i].elem;
    s.copy = cases[i].copy;
    if (cases[i].dir == SelectCase::Dir::recv)
      cases[i].ch->recvq.push(&s);
    else
      cases[i].ch->sendq.push(&s);
  }
  // A waiting sender makes a receive possible.
  Scratch<std::shared_ptr<const std::function<void()>>> ready(cases.size());
  int nready = 0;
  for (int i : polled)
    if (cases[i].dir == SelectCase::Dir::send)
      if (auto f = cases[i].ch->readyHookLocked()) ready[nready++] = std::move(f);
  bubbleBlock(w.bubble);
  unlockAll();
  for (int i = 0; i < nready; ++i) (*ready[i])();
  bubbleSettle(w.bubble);
  w.wait();

  lockAll();
  for (int i : polled) {
    Sudog& s = sudogs[i];
    if (!s.linked) continue;
    if (cases[i].dir == SelectCase::Dir::recv)
      cases[i].ch->recvq.unlink(&s);
    else
      cases[i].ch->sendq.unlink(&s);
  }
  unlockAll();
  const int fired = w.fired.load(std::memory_order_acquire);
  if (sudogs[fired].closed) dieSendOnClosed();
  return fired;
}

}  // namespace talvor::base::detail
