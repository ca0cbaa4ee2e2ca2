// Waiting on many connections at once for their peers to go away.
//
// A server watches the connections of its running requests: wait(conns, timeout) blocks until
// at least one of them has lost its peer (what Conn::peerGone() reports: the peer ended its
// side, the connection failed or was closed), wake() is called or the timeout (none when empty)
// passes, and returns the positions of those whose peer is gone (empty after a wake-up or the
// timeout alone). Sockets wait together in one poll of the
// operating system, so connections that stay quiet cost nothing; a close() of one of them
// wakes the wait at once. Connections of another kind (the in-memory pipe, wrappers) are
// looked at every 50 ms while they are in the set.
//
// One thread waits; wake() may come from any thread, also before the wait, which then returns
// at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/net/conn.h"
#include "base/time.h"

namespace talvor::net {

class PeerWatch {
 public:
  static base::Result<std::unique_ptr<PeerWatch>> make();
  virtual ~PeerWatch() = default;
  virtual void wake() = 0;
  virtual std::vector<size_t> wait(std::span<const ConnPtr> conns,
                                   std::optional<base::Duration> timeout = std::nullopt) = 0;
};

}  // namespace talvor::net
