// What the dry run keeps per server beside the central object's fields: the token of the world
// change, the token of the simulated boosters' channel commands, and the stop function of the
// running world's ticks.
//
// A token is a channel of capacity 1: holding it means having sent into it, so a second holder
// waits in the send. Tokens are taken with no lock held and kept across the whole operation,
// also while it calls parts whose locks must be taken alone. The stop function is read and
// written only under the central lock.
#pragma once

#include <functional>
#include <memory>

#include "base/chan.h"
#include "server/server.h"

namespace talvor::server {

struct simLauf {
  base::Chan<base::Unit> wechsel = base::Chan<base::Unit>::make(1);
  base::Chan<base::Unit> booster = base::Chan<base::Unit>::make(1);
  std::function<void()> stop;  // guarded by the server's central lock
};

// The server's entry, made on first use; `simLaufVergessen` drops it when the server stops.
std::shared_ptr<simLauf> simLaufVon(const Server& s);
void simLaufVergessen(const Server& s);

// Holds a token while it lives.
class simMarke {
 public:
  explicit simMarke(base::Chan<base::Unit> token) : token_(std::move(token)) { token_.send({}); }
  ~simMarke() { (void)token_.recv(); }
  simMarke(const simMarke&) = delete;
  simMarke& operator=(const simMarke&) = delete;

 private:
  base::Chan<base::Unit> token_;
};

}  // namespace talvor::server
