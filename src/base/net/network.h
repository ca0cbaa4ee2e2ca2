// The network a protocol opens its sockets through.
//
// Drivers and device protocols take a Network instead of calling dial/listen directly, so the
// same code runs on the machine's sockets (realNetwork(), the real clock) and on the in-memory
// network of the tests, whose waits are channel waits and whose deadlines are timers of a
// SimClock. Deadlines handed to the sockets are read against clock().
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/net/conn.h"
#include "base/time.h"

namespace talvor::base {
class Clock;
}

namespace talvor::net {

class Network {
 public:
  virtual ~Network() = default;
  virtual base::Clock& clock() = 0;
  // TCP as net::dial: "host:port", a zero timeout means none of our own.
  virtual base::Result<ConnPtr> dial(std::string_view address, base::Duration timeout) = 0;
  virtual base::Result<ListenerPtr> listen(std::string_view address) = 0;
  // UDP as net::listenPacket.
  virtual base::Result<PacketConnPtr> listenPacket(std::string_view address,
                                                   PacketOptions opts = {}) = 0;
};

// The machine's sockets on the real clock.
Network& realNetwork();

}  // namespace talvor::net
