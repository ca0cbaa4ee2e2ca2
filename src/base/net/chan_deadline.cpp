/*
 * Implements the deadline with at most one timer, replaced by set(): it closes the channel later,
 * while a past instant closes it at once.
 */
#include "base/net/chan_deadline.h"

#include "base/select.h"

namespace talvor::net {

using base::Chan;
using base::Unit;

// A ready receive means closed only as long as nobody sends on c.
bool chanClosed(const Chan<Unit>& c) {
  return base::select(base::recvCase(c), base::defaultCase()) == 0;
}

ChanDeadline::ChanDeadline(base::Clock& clock) : clock_(clock), cancel_(Chan<Unit>::make()) {}

void ChanDeadline::set(base::Time t) {
  std::lock_guard l(mu_);
  timer_.stop();
  timer_ = base::Timer();
  bool passed = chanClosed(cancel_);
  if (t.isZero()) {
    if (passed) cancel_ = Chan<Unit>::make();
    return;
  }
  base::Duration d = t.sub(clock_.now());
  if (d.count() > 0) {
    if (passed) cancel_ = Chan<Unit>::make();
    Chan<Unit> c = cancel_;
    // Captures the channel, not this, so the callback needs neither mu_ nor the object.
    timer_ = clock_.afterFunc(d, [c] { c.closeOnce(); });
    return;
  }
  cancel_.closeOnce();
}

Chan<Unit> ChanDeadline::wait() {
  std::lock_guard l(mu_);
  return cancel_;
}

bool ChanDeadline::passed() { return chanClosed(wait()); }

}  // namespace talvor::net
