// Waiting for many idle connections at once until one of them has something to read.
//
// A server parks the connections that wait between requests here instead of giving each a
// thread: arm(conn, key) asks for conn, once, and the next wait() that finds it readable (bytes
// came, the peer ended its side, the connection failed) returns its key. The connection is then
// no longer armed; arm it again for its next wait. Several threads may wait at once; each
// ready connection goes to one of them, and one wait returns as many as are ready and fit. A connection closed while armed simply drops out.
// stop() ends every wait, now and later. Only the machine's own TCP connections can be
// armed (canWait); others, such as the in-memory pipe or wrappers, need a reader of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/net/conn.h"

namespace talvor::net {

class Poller {
 public:
  static base::Result<std::unique_ptr<Poller>> make();
  virtual ~Poller() = default;
  virtual bool canWait(const Conn& conn) const = 0;
  // Fails when the connection is closed or cannot be waited on.
  virtual base::Result<void> arm(const ConnPtr& conn, uint64_t key) = 0;
  // Like arm, for the connection becoming writable (room in its send buffer, or it failed).
  virtual base::Result<void> armWrite(const ConnPtr& conn, uint64_t key) = 0;
  // Blocks until connections are ready and returns how many keys it put in `keys` (at least
  // one), or 0 once stopped.
  virtual size_t wait(std::span<uint64_t> keys) = 0;
  // A wait() returns `key` once, as if a connection armed with it had become ready: work for a
  // connection that waits for something else than its socket. From any thread; never blocks.
  virtual void post(uint64_t key) = 0;
  virtual void stop() = 0;
};

}  // namespace talvor::net
