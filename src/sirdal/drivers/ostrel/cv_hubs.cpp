/*
 * Registers waiters for CV answers and hands each arriving value to those it matches. A watch puts
 * a new queue into the hub's list and returns it with a cancel function that takes out that same
 * queue. A delivery copies the list under the mutex and offers the value after releasing it, so an
 * offer can still reach a waiter that cancels in between. The cancel functions hold the shared
 * state weakly and may therefore run after their hub is gone.
 */
#include "sirdal/drivers/ostrel/cv_hubs.h"

#include <algorithm>

namespace talvor::sirdal::drivers::ostrel {

namespace {

// The cancel of a list waiter: removes the entry with this queue, if the hub still exists.
template <class Stand, class Ch>
std::function<void()> abmelden(const std::shared_ptr<Stand>& s, Ch ch) {
  // A strong pointer here would keep the hub's state alive for as long as some caller holds its
  // cancel function.
  return [w = std::weak_ptr<Stand>(s), ch] {
    std::shared_ptr<Stand> st = w.lock();
    if (!st) return;
    base::MutexLock lock(st->mu);
    auto it = std::find_if(st->w.begin(), st->w.end(), [&](const auto& x) { return x.ch == ch; });
    // A second cancel finds no entry and does nothing.
    if (it != st->w.end()) st->w.erase(it);
  };
}

}  // namespace

driver::Abo<int64_t> cvHub::watch(int64_t cv) {
  base::Chan<int64_t> ch = base::Chan<int64_t>::make(driver::kWatchKap);
  {
    base::MutexLock lock(s_->mu);
    s_->w[cv].push_back(ch);
  }
  // Has its own cancel because the waiters sit in lists by CV and not in one flat list.
  return {ch, [w = std::weak_ptr<stand>(s_), ch, cv] {
            std::shared_ptr<stand> s = w.lock();
            if (!s) return;
            base::MutexLock lock(s->mu);
            auto it = s->w.find(cv);
            if (it == s->w.end()) return;
            auto& l = it->second;
            if (auto x = std::find(l.begin(), l.end(), ch); x != l.end()) l.erase(x);
            // Empty lists are removed, so the map doesn't grow with every CV that was once read.
            if (l.empty()) s->w.erase(it);
          }};
}

void cvHub::deliver(int64_t cv, int64_t value) {
  std::vector<base::Chan<int64_t>> kopie;
  {
    base::MutexLock lock(s_->mu);
    auto it = s_->w.find(cv);
    if (it == s_->w.end()) return;
    kopie = it->second;
  }
  // A full queue isn't an error here, so the result of the offer is dropped.
  for (const auto& ch : kopie) (void)ch.offer(value, base::Offer::reportFull);
}

driver::Abo<driver::CVAnswer> pomHub::watch(int64_t addr, int64_t cv) {
  base::Chan<driver::CVAnswer> ch = base::Chan<driver::CVAnswer>::make(driver::kWatchKap);
  {
    base::MutexLock lock(s_->mu);
    s_->w.push_back({addr, cv, ch});
  }
  return {ch, abmelden(s_, ch)};
}

void pomHub::deliver(int64_t addr, int64_t cv, int64_t value, bool exakt) {
  std::vector<pomWaiter> kopie;
  {
    base::MutexLock lock(s_->mu);
    kopie = s_->w;
  }
  // The address must match in either case; CV 0 lifts the test of the CV.
  for (const pomWaiter& w : kopie)
    if (w.addr == addr && (cv == 0 || w.cv == cv))
      (void)w.ch.offer(driver::CVAnswer{.Value = value, .Exakt = exakt}, base::Offer::reportFull);
}

driver::Abo<driver::CVAnswer> accHub::watch(const std::string& host, int64_t draht, int64_t cv) {
  base::Chan<driver::CVAnswer> ch = base::Chan<driver::CVAnswer>::make(driver::kWatchKap);
  {
    base::MutexLock lock(s_->mu);
    s_->w.push_back({host, draht, cv, ch});
  }
  return {ch, abmelden(s_, ch)};
}

void accHub::deliver(const std::string& host, int64_t draht, int64_t cv, int64_t value) {
  std::vector<accWarter> kopie;
  {
    base::MutexLock lock(s_->mu);
    kopie = s_->w;
  }
  for (const accWarter& w : kopie)
    if (w.draht == draht && w.cv == cv && (w.host.empty() || w.host == host))
      (void)w.ch.offer(driver::CVAnswer{.Value = value, .Exakt = true}, base::Offer::reportFull);
}

}  // namespace talvor::sirdal::drivers::ostrel
