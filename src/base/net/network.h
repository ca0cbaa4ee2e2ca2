// The network a protocol opens its sockets through.
//
// Drivers and device protocols take a Network instead of calling dial/listen directly, so the
// same code runs on the machine's sockets (realNetwork(), the real clock) and on the in-memory
// network of the tests, whose waits are channel waits and whose deadlines are timers of a
// SimClock. Deadlines handed to the sockets are read against clock().
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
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
  // dial that the context's end stops; a network without its own form dials as dial does.
  virtual base::Result<ConnPtr> dialContext(const base::Context& ctx, std::string_view address,
                                            base::Duration timeout);
  // Dials many addresses, each with `timeout`, at most `gleichzeitig` under way at once; none is
  // started once `ende` has passed or the context ended. `fertig` gets each outcome (the
  // address's index and the connection or error) on the calling thread as the dials end, and
  // the call returns once every started one has ended. The machine's network runs them side
  // by side on the calling thread without a thread per connect; others use a dial per thread.
  using DialFertig = std::function<void(size_t, base::Result<ConnPtr>)>;
  virtual void dialViele(const base::Context& ctx, const std::vector<std::string>& adressen,
                         base::Duration timeout, size_t gleichzeitig, base::Time ende,
                         const DialFertig& fertig);
  virtual base::Result<ListenerPtr> listen(std::string_view address) = 0;
  // UDP as net::listenPacket.
  virtual base::Result<PacketConnPtr> listenPacket(std::string_view address,
                                                   PacketOptions opts = {}) = 0;
};

// The machine's sockets on the real clock.
Network& realNetwork();

}  // namespace talvor::net
