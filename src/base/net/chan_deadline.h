// A socket deadline for in-memory connections: a channel that is closed once the deadline has
// passed, so a blocked call selects on it next to its data and close channels. The instant is
// turned into a timer of the clock when it is set; a zero Time means none. Moving a deadline
// that has not passed keeps the channel and only moves its timer, so calls already waiting on
// it see the new instant; a new channel is made only once the old one was closed.
#pragma once

#include <mutex>

#include "base/chan.h"
#include "base/clock.h"
#include "base/time.h"

namespace talvor::net {

class ChanDeadline {
 public:
  explicit ChanDeadline(base::Clock& clock);
  void set(base::Time t);
  // The channel to wait on; closed while the deadline has passed.
  base::Chan<base::Unit> wait();
  bool passed();

 private:
  base::Clock& clock_;
  std::mutex mu_;  // leaf lock; nothing blocks while it is held
  base::Timer timer_;
  base::Chan<base::Unit> cancel_;
};

// True once c is closed (never blocks).
bool chanClosed(const base::Chan<base::Unit>& c);

}  // namespace talvor::net
