// The bus streams: one poll task per interface that has subscribers, reading the module bus at
// its interval and handing every new state to the subscribers; the supervisors, one subscriber
// per online bus interface, that keep the poll running and feed the booster model.
//
// The hub's mutex guards the streams, their subscribers and the supervisors. It is a leaf: the
// central lock is released before it is taken, and no bus request runs under it. Subscriber
// channels hold one state; a send never blocks, so a subscriber whose slot is still full misses
// that state and gets the next one. Subscriber channels are never closed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/file.h"
#include "server/sperren.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/dravobus/records.h"

namespace talvor::server {

using BusStatePtr = std::shared_ptr<const sirdal::dravobus::State>;

struct busStream {
  std::vector<base::Chan<BusStatePtr>> subscribers{};
  base::Chan<base::Unit> stop{};  // closed when the last subscriber left: the poll task ends
};

class busStreamHub {
 public:
  base::Mutex mu{"busStreams.mu", kRangBusHub};
  std::map<std::string, busStream> streams TALVOR_GUARDED_BY(mu);
  // The running supervisor per interface: its cancel function.
  std::map<std::string, base::CancelFunc> supervisors TALVOR_GUARDED_BY(mu);
};

// What the bus poll leaves to other areas; empty, the poll goes without them.
struct BusNachbarn {
  // The interface's analog status poll: polls when due; the wait until it wants to be called
  // again (0 or less: no wish).
  base::Slot<base::Duration(const std::string& itf)> analogAbruf{"analogAbruf"};
  // Copies the firmware versions the new inventory left blank from the previous state.
  base::Slot<void(sirdal::dravobus::State& neu, const sirdal::dravobus::State& alt)>
      analogFirmwareMitnehmen{"analogFirmwareMitnehmen"};
  // May write a speed gate's scale; the state with the scales written.
  base::Slot<sirdal::dravobus::State(const sirdal::dravobus::Client& client,
                                     const project::Interface& itf, sirdal::dravobus::State st)>
      presetTachrinScale{"presetTachrinScale"};
  // In a dry run: switches one virtual booster's outputs; the interface's new bus state.
  base::Slot<base::Result<sirdal::dravobus::State>(const std::string& itf,
                                                   const sirdal::dravobus::ChannelCommand& cmd)>
      simBoosterSchalten{"simBoosterSchalten"};
};

// What a new inventory did not read, carried over from the previous state: the outputs when
// they were not read, and a configuration read earlier, each from the module of the same
// address and type.
void carryBoosterConfigs(sirdal::dravobus::State& neu, const sirdal::dravobus::State& alt);

}  // namespace talvor::server
