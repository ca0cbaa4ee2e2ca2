/*
 * Ties the route search and the start window to one dispatcher and one world. findRoute hands
 * sucheRoute callbacks that refer to its arguments, so dispatcher, map, world and request must
 * outlive the search. The follow-up cost and the start window both rest on the dispatcher's
 * free-on-route check.
 */
#include "fahrstrasse/route.h"

namespace talvor::fahrstrasse {

int64_t folgeKosten(const dispatcher& d, const FollowerBlock& block, double cm,
                    const routeRequest& req, const FollowerHop& hop, const dispatchWorld& w) {
  if (!req.folge && !(block.Einspur && !block.MustChain)) return 0;
  // Asks the gate as if this were no follow-up request: a refusal then shows up as extra cost
  // instead of closing the hop.
  routeRequest kopie = req;
  kopie.folge = false;
  kopie.ohneKettenFolge = true;
  return d.hopFreeOnRouteGrund(block.ID, cm, kopie, hop, w).frei ? 0 : kKostenFolge;
}

std::vector<routeHop> findRoute(const dispatcher& d, const FahrKarte& karte,
                                const dispatchWorld& w, const routeRequest& req,
                                suchZaehler* zaehler) {
  const planBloecke fremd = fremdPlanBloecke(d.held, req.trainID);
  suchTor tor;
  tor.passierbar = [&](const FollowerBlock& b, const FollowerHop& hop, double cm) {
    return d.hopPassable(b.ID, karte, cm, req, hop, w);
  };
  tor.folge = [&](const FollowerBlock& b, const FollowerHop& hop, double cm) {
    return folgeKosten(d, b, cm, req, hop, w);
  };
  // Three answers: no entry is nullopt, an entry gives its NurZug. A false is therefore still a
  // lock.
  tor.signalSperre = [&](const std::string& block, int64_t end) -> std::optional<bool> {
    auto it = w.signalHalt.find({block, end});
    if (it == w.signalHalt.end()) return std::nullopt;
    return it->second.NurZug;
  };
  tor.fremdPlan = &fremd;
  return sucheRoute(karte, req, tor, zaehler);
}

int64_t fensterBisVerkehr(const dispatcher& d, const std::vector<routeHop>& hops,
                          const FahrKarte& karte, int64_t fenster, const routeRequest& req,
                          const dispatchWorld& w) {
  return fensterBisVerkehr(
      hops, karte, fenster, req,
      [&](const FollowerHop& hop, double cm, const routeRequest& kopie) {
        return d.hopFreeOnRouteGrund(hop.Block, cm, kopie, hop, w).frei;
      });
}

}  // namespace talvor::fahrstrasse
