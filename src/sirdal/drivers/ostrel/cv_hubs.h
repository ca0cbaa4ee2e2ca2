// The answer hubs of the asynchronous CV reads: the station acknowledges a read at once and
// the value comes later as an event on its stream. A caller registers before it sends, waits
// on its queue (one answer) with its own time-out and cancels.
//
//   cvHub   the programming track, by CV
//   pomHub  the main track, by locomotive address and CV; from any station. A RailCom reading
//           names no CV (CV 0) and goes to every waiter of the address, not exact.
//   accHub  accessory decoders, by station host (empty: any), wire address and CV.
//
// One mutex each, held only to change or copy a list; delivery never waits (a waiter whose
// queue still holds an answer misses the next). Queues are never closed; a waiter survives a
// reconnect of the station.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "sirdal/driver/driver.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr int kRangCvHub = 634;

class cvHub {
 public:
  driver::Abo<int64_t> watch(int64_t cv);
  void deliver(int64_t cv, int64_t value);

 private:
  struct stand {
    base::Mutex mu{"ostrel.cvHub", kRangCvHub};
    std::map<int64_t, std::vector<base::Chan<int64_t>>> w TALVOR_GUARDED_BY(mu);
  };
  std::shared_ptr<stand> s_ = std::make_shared<stand>();
};

class pomHub {
 public:
  driver::Abo<driver::CVAnswer> watch(int64_t addr, int64_t cv);
  // cv 0: every waiter of the address.
  void deliver(int64_t addr, int64_t cv, int64_t value, bool exakt);

 private:
  struct pomWaiter {
    int64_t addr = 0, cv = 0;
    base::Chan<driver::CVAnswer> ch;
  };
  struct stand {
    base::Mutex mu{"ostrel.pomHub", kRangCvHub};
    std::vector<pomWaiter> w TALVOR_GUARDED_BY(mu);
  };
  std::shared_ptr<stand> s_ = std::make_shared<stand>();
};

class accHub {
 public:
  driver::Abo<driver::CVAnswer> watch(const std::string& host, int64_t draht, int64_t cv);
  void deliver(const std::string& host, int64_t draht, int64_t cv, int64_t value);

 private:
  struct accWarter {
    std::string host;
    int64_t draht = 0, cv = 0;
    base::Chan<driver::CVAnswer> ch;
  };
  struct stand {
    base::Mutex mu{"ostrel.accHub", kRangCvHub};
    std::vector<accWarter> w TALVOR_GUARDED_BY(mu);
  };
  std::shared_ptr<stand> s_ = std::make_shared<stand>();
};

}  // namespace talvor::sirdal::drivers::ostrel
