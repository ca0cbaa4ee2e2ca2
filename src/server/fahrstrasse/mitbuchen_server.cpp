// The pass-through rules' slots.
#include "server/fahrstrasse/mitbuchen_server.h"

#include <cassert>

#include "base/thread_annotations.h"
#include "fahrstrasse/einspur.h"
#include "server/fahren/stromlos.h"
#include "server/fahrstrasse/mitbuchen.h"
#include "server/follower/follower.h"
#include "server/server.h"
#include "server/signale/signale.h"

namespace talvor::server {

// Fills two slots of the follower's rule set and one of the signal area's. The lambdas capture the
// server by reference, so the slots must not be called once it is gone.
void mitbuchenAnschliessen(Server& s) {
  fahrstrasse::regelSlots& r = s.follower().nachbarn.regeln;
  r.durchfahrblockSatz = durchfahrblockSatz;
  r.saegeDurchfahrblockGrund = [&s](const follower::FahrKarte& karte,
                                    const std::function<std::string(const std::string&)>& name,
                                    const fahrstrasse::dispatchWorld& w,
                                    const fahrstrasse::routeRequest& req) {
    // The dispatcher is looked up at each call, not when the slot is filled, so a later change of
    // it is seen; without one, null is passed on.
    return saegeDurchfahrblockGrund(s.dispatcher.get(), karte, name, w, req);
  };
  // Called from the signal derivation, which holds the central lock.
  s.signale().nachbarn.signalVorDurchfahrblockHaltLocked =
      [&s](const follower::FahrKarte& topo, const follower::heldRoute& route, int64_t idx,
           const follower::FollowerBlock* block, const follower::BlockBelegung& belegt,
           StromlosMerk& stromlos) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
        s.mu.assertHeld();
        // Only a pass-through hop can hold the signal: the others need no walk over every
        // block's power.
        if (idx < 0 || idx >= static_cast<int64_t>(route.hops.size())) return false;
        const follower::routeHop& hop = route.hops[static_cast<size_t>(idx)];
        // The caller hands in the block it has already looked up: it must be the entry of this
        // same topology for the hop's block, or null where the topology lacks it. Debug builds
        // check this.
        assert(block == [&]() -> const follower::FollowerBlock* {
          auto it = topo.find(hop.Block);
          return it != topo.end() ? &it->second : nullptr;
        }());
        if (!fahrstrasse::kettenHop(block, hop)) return false;
        const follower::auskunftKarte* auskunft =
            s.dispatcher ? s.dispatcher->auskunft.get() : nullptr;
        // The caller owns this memo. The first pass-through hop fills it and later calls with the
        // same memo reuse it, so it must not outlive the state it was computed from.
        if (!stromlos) stromlos = stromlosNachVerhaltenLocked(s, topo);
        return signalVorDurchfahrblockHalt(topo, &route, idx, belegt, *stromlos, auskunft);
      };
}

}  // namespace talvor::server
