// The follower's seams that read or give back booked routes, linked to the server's dispatcher.
//
// The dispatcher is replaced on every world reset, so each call reads the current one; all of
// these run in the engine task, the only one that touches it. The window's turnouts are switched
// in the booking request's task.
#include "fahrstrasse/distanz.h"
#include "server/fahrstrasse/buchen.h"
#include "server/fahrstrasse/freigabe.h"
#include "server/fahrstrasse/weichenbefehle.h"
#include "server/follower/follower.h"
#include "server/weichen/umstellfrage.h"

namespace talvor::server {

void dispatcherAnschliessen(Server& s) {
  Follower& f = s.follower();
  f.gebuchteStrassen = [&s]() -> follower::gehalteneStrassen* {
    return s.dispatcher ? &s.dispatcher->held : nullptr;
  };
  f.takt.heldRoute = [&s](const std::string& train) -> follower::heldRoute* {
    if (!s.dispatcher) return nullptr;
    auto it = s.dispatcher->held.find(train);
    return it == s.dispatcher->held.end() ? nullptr : it->second.get();
  };
  f.takt.remainingOnRouteCm = [](const follower::FahrKarte& topo,
                                 const fahrstrasse::hopBloecke* bloecke,
                                 const follower::heldRoute& route, int64_t bis,
                                 const std::string& block, int64_t forwardEnd,
                                 double posCm) -> std::optional<double> {
    const fahrstrasse::strecke r =
        bloecke ? fahrstrasse::remainingOnRouteBisCm(*bloecke, &route, bis, block, forwardEnd,
                                                     posCm)
                : fahrstrasse::remainingOnRouteBisCm(topo, &route, bis, block, forwardEnd, posCm);
    return r.ok ? std::optional<double>(r.cm) : std::nullopt;
  };
  f.nachbarn.releaseHeldGanz = [&s](const std::string& train) {
    return s.dispatcher && releaseHeld(*s.dispatcher, train, s.clock().now());
  };
  // Each window turnout asks the engine at the moment of its command.
  f.buchung.weicheAutomatischStellen = [&s](const base::Context& ctx, const std::string& train,
                                            const follower::FollowerVia& via) {
    return weicheAutomatischStellen(s, ctx, train, via);
  };
}

}  // namespace talvor::server
