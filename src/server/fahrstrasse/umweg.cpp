// The tail splice, the detours of a waiting route and the request the steps under way search
// with.
#include "server/fahrstrasse/umweg.h"

#include <algorithm>
#include <set>

#include "automatik/halt.h"
#include "automatik/vorrangtor.h"
#include "base/format.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/heck.h"
#include "fahrstrasse/route.h"
#include "fahrstrasse/umweg.h"
#include "fahrstrasse/vorrang.h"
#include "project/lokindex.h"
#include "project/zug.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/automatik/ziel.h"
#include "server/betrieb/optionen.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/tempo.h"
#include "server/fahrstrasse/fahrzeug.h"
#include "server/fahrstrasse/fenster_server.h"
#include "server/fahrstrasse/mitbuchen.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/schleife.h"
#include "server/follower/follower.h"
#include "server/server.h"

namespace talvor::server {

using follower::heldRoute;
using follower::routeHop;

namespace {

// Signed, because hop indices such as bookedTo can be -1 and would compare wrongly with an
// unsigned size.
int64_t anzahl(const heldRoute& r) { return static_cast<int64_t>(r.hops.size()); }

// Options that are no object, a missing key and a value that is no string all give the empty text,
// so callers cannot tell them apart.
std::string zugOption(const project::Train& t, std::string_view key) {
  if (!t.Options.isObject()) return "";
  const json::Value* v = t.Options.find(key);
  return v != nullptr && v->isString() ? v->asString() : "";
}

}  // namespace

bool fzgSperrtHopLocked(Server& s, const std::string& train, const routeHop& hop, bool rangier) {
  s.mu.assertHeld();
  // A train without vehicle rules is checked against default-built ones.
  const fahrstrasse::fzgRegeln r = fzgRegelnForLocked(s, train).value_or(fahrstrasse::fzgRegeln{});
  return fahrstrasse::fzgAbsage(r.fzg, r.fzgWer, hop.Block, hop.ToEnd, rangier).has_value();
}

// Replaces the hops after e by neu and frees what only the dropped hops held. Example with six
// hops, bookedTo 4, confirmedTo 3, e 2 and three new hops: hops 3 and 4 are freed, bookedTo and
// confirmedTo become 2, and the route again has six hops. The new hops are not booked here; the
// window has to grow over them afterwards.
void spliceHeldTail(fahrstrasse::dispatcher& d, const fensterNachbarn& n,
                    const std::string& trainName, const std::string& gattung, heldRoute& r,
                    follower::goOrder* order, int64_t e, std::vector<routeHop> neu,
                    const follower::FahrKarte& karte, const std::string& grund, base::Time now) {
  const std::string& owner = r.trainID;
  // At -1 no hop is kept and the whole list is replaced; the start block can still be held.
  e = std::max<int64_t>(e, -1);
  // 1. What the kept part still holds.
  std::set<std::string> bloecke;
  std::set<std::string> weichen;
  if (fahrstrasse::startBehalten(r)) bloecke.insert(r.from);
  for (int64_t j = std::max<int64_t>(r.releasedTo + 1, 0); j <= e && j < anzahl(r); ++j) {
    const routeHop& h = r.hops[static_cast<size_t>(j)];
    bloecke.insert(h.Block);
    for (const follower::FollowerVia& v : h.Via) weichen.insert(follower::turnoutKey(v));
  }
  // 2. What only the dropped part held.
  for (int64_t j = e + 1; j <= r.bookedTo && j < anzahl(r); ++j) {
    // This has to come before bookedTo and the hop list are cut, because both tell which
    // reservations belong to the dropped part.
    const routeHop& h = r.hops[static_cast<size_t>(j)];
    if (auto it = d.resBlock.find(h.Block);
        it != d.resBlock.end() && it->second.owner == owner && !bloecke.contains(h.Block))
      d.resBlock.erase(it);
    for (const follower::FollowerVia& v : h.Via) {
      const std::string key = follower::turnoutKey(v);
      auto it = d.resTurnout.find(key);
      // Only a turnout whose reservation is really given up here springs back. One listed twice in
      // the dropped hops is therefore handled once, since its entry is gone the second time.
      if (it == d.resTurnout.end() || it->second.owner != owner || weichen.contains(key)) continue;
      d.resTurnout.erase(it);
      federSpringBack(&d, n, v);
    }
  }
  // 3.–5.
  r.bookedTo = std::min(r.bookedTo, e);
  r.confirmedTo = std::min(r.confirmedTo, e);
  // Entry times are kept by hop index; left in place, those beyond e would be taken for entries
  // into the new hops.
  std::erase_if(r.enteredAt, [&](const auto& p) { return p.first > e; });
  const size_t neuZahl = neu.size();
  r.hops.resize(static_cast<size_t>(std::min<int64_t>(e + 1, anzahl(r))));
  r.hops.insert(r.hops.end(), std::make_move_iterator(neu.begin()),
                std::make_move_iterator(neu.end()));
  // 6.–8.
  r.gh = automatik::gattungHaltNeu(karte, r.hops, gattung);
  // The wait belonged to the old next hop, so its reason and age go, and so does the search pause;
  // a caller that wants a pause must set it after this call.
  r.waitWhy.clear();
  r.waitSince = base::Time{};
  r.rerouteAt = base::Time{};
  // The new generation tells this route apart from the one before the splice, as
  // fensterZuruecknehmen does when it drops hops that may still be switching.
  r.gen = ++d.genSeq;
  // 9.
  if (order != nullptr) {
    // A detour may be longer than the rest of the old way. Measured against the old best remainder
    // it could look like no progress, so the measure and its time start afresh.
    order->BestRemaining = 1e18;
    order->LastProgressAt = now;
  }
  // 10.–11.
  fahrstrasse::markenPruefen(r);
  if (n.log)
    n.log(base::sprintf("UMWEG: %s — %s; neuer Weg über %d Hop(s) bis %s.", trainName, grund,
                        static_cast<int64_t>(neuZahl), r.endBlock()));
  if (n.routesGeaendert) n.routesGeaendert();
}

void umwegSplice(fahrstrasse::dispatcher& d, const fensterNachbarn& n, const std::string& trainName,
                 const std::string& gattung, heldRoute& route, follower::goOrder* order, int64_t e,
                 std::vector<routeHop> neu, const follower::FahrKarte& karte,
                 const std::string& grund, base::Time now) {
  spliceHeldTail(d, n, trainName, gattung, route, order, e, std::move(neu), karte, grund, now);
  // Has to follow the splice, which resets rerouteAt to zero. The pause keeps the route from being
  // changed again at once.
  route.rerouteAt = now.add(kUmwegSperre);
}

bool zugHatElokLocked(Server& s, const project::Train& train) {
  s.mu.assertHeld();
  const project::LokIndex loks(s.project.Locos);
  return std::any_of(train.Locos.begin(), train.Locos.end(), [&](const project::TrainVehicle& v) {
    // Vehicles the index does not know are passed over; one known electric locomotive is enough.
    const project::Loco* l = loks.mit(v.ID);
    return l != nullptr && elektrischerTyp(l->Type);
  });
}

// Fills in what depends on the train alone. The start block, the direction and the target stay
// open, and the caller has to set them before searching.
fahrstrasse::routeRequest zugAnfrageLocked(Server& s, const project::Train& train) {
  s.mu.assertHeld();
  fahrstrasse::routeRequest req;
  req.trainID = train.ID;
  req.gattung = train.Gattung;
  req.elok = zugHatElokLocked(s, train);
  req.lenCm = train.LenCm;
  // The stations' part names the same lock through its own server reference.
  const std::set<std::string> zu = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    return s.bahnhoefe().stationClosedForLocked(train.Gattung);
  }();
  for (const std::string& b : zu) req.stationClosed[b] = true;
  fahrstrasse::fzgRegeln f = fzgRegelnForLocked(s, train.ID).value_or(fahrstrasse::fzgRegeln{});
  req.fzg = std::move(f.fzg);
  req.fzgWer = std::move(f.fzgWer);
  return req;
}

void maybeRerouteLocked(Server& s, const zugZug& z, follower::autoState* a, heldRoute& route,
                        follower::goOrder& order, const follower::followerLauf& lauf,
                        const fahrstrasse::dispatchWorld& w) {
  s.mu.assertHeld();
  // Works on a waiting route in rising order of cost. It first tests whether the wait is over,
  // then whether a detour is allowed and due, and then tries up to three searches: the same target
  // from the kept end, another target from the kept end, and the same target from the train's own
  // block. The first usable result is spliced in and ends the call.
  fahrstrasse::dispatcher* d = s.dispatcher.get();
  // 1.
  if (z.train == nullptr || z.st == nullptr || d == nullptr || route.hops.empty() ||
      route.waitWhy.empty() || route.fremd)
    return;
  const project::Train& train = *z.train;
  const follower::followerTrainState& st = *z.st;
  const follower::FahrKarte& karte = lauf.topo;
  const fensterNachbarn n = fensterNachbarnVon(s);
  const base::Time now = z.now;
  // 2. A wait that resolved itself ends here, detours or not.
  if (const int64_t u = route.bookedTo + 1; u >= 0 && u < anzahl(route)) {
    // This is the first hop not yet booked, the one the route waits for. A route that is booked to
    // its end has none and skips the test.
    const routeHop& hop = route.hops[static_cast<size_t>(u)];
    follower::FollowerHop tor;
    tor.Block = hop.Block;
    tor.ToEnd = hop.ToEnd;
    for (const follower::FollowerVia& v : hop.Via) tor.Via.push_back(v);
    const fensterZug zug{
        train.ID, train.Name, train.Zuglast, train.LenCm, zugAnfahrCmS2(&train, nullptr),
        z.kurve,  z.rampeMs};
    // All five tests must pass, since any one of them could be what holds the route. The loop test
    // is the variant that records nothing, so asking does not itself start a wait.
    if (fensterHopFrei(*d, train.ID, route, u, karte, tor, w).frei &&
        !fzgSperrtHopLocked(s, train.ID, hop, route.rangier) &&
        !weicheImFensterAnders(&route, n.weichenTopo, n.weichenPv, hop).second &&
        !schleifeNochZuFrueh(d, zug, st, route, &order, karte, now) &&
        mitbuchenFrei(d, train.ID, &route, u, karte, w)) {
      route.waitWhy.clear();
      route.waitSince = base::Time{};
      return;
    }
  }
  // 3.
  if (route.waitSince.isZero()) route.waitSince = now;
  // 4.
  const bool roamer = fahrstrasse::roamerOhneVorgegebenesZiel(a);
  // The operating options, the train's own "reroute" option and whether it roams without a given
  // target together decide the mode; an empty one means no detours.
  const std::string mode = fahrstrasse::rerouteModeForTrain(betriebOptionsLocked(s).RerouteMode,
                                                            zugOption(train, "reroute"), roamer);
  if (mode.empty()) return;
  // 5.
  if (fahrstrasse::gelbOhneUmweg(route.waitGrund)) return;
  // 6.
  if (mode == "standing" && (z.lok.Step != 0 || now.sub(route.waitSince) < kUmwegStehend)) return;
  // 7.
  if (!route.rerouteAt.isZero() && now.before(route.rerouteAt)) return;
  // Set before the search, so that a search without result also waits out kUmwegTakt instead of
  // running again at the next call. A successful splice replaces it with kUmwegSperre.
  route.rerouteAt = now.add(kUmwegTakt);
  // 8.
  fahrstrasse::routeRequest req = zugAnfrageLocked(s, train);
  req.asIs = route.asIs;
  if (route.rangier) {
    req.rangier = true;
    req.cab = true;
  }
  const std::shared_ptr<const automatik::stationMap> stationen =
      s.bahnhoefe().stationsByBlockLocked();
  const verfolgung::messUmgebung& mess = s.follower().messHaken;
  const bool eich = mess.eichActiveFor && mess.eichActiveFor(train.ID);
  // Only a roaming train outside a calibration run gets the extra demand on its target, together
  // with the station map.
  if (roamer && !eich) {
    req.zielMussRaus = true;
    req.stationOf = bahnhofKarteAus(stationen);
  }
  // 9.
  const int64_t k = std::max(route.headHop, route.confirmedTo);
  // The new way starts behind the head's hop or the last confirmed one, whichever is further, so
  // confirmed hops stay untouched. With headHop 1 and confirmedTo 3 the search starts in hop 3's
  // block.
  if (k >= 0 && k < anzahl(route)) {
    req.from = route.hops[static_cast<size_t>(k)].Block;
    // A block reached at one end is left at the other: ToEnd 0 gives direction 1, and ToEnd 1
    // gives 0.
    req.forwardEnd = 1 - route.hops[static_cast<size_t>(k)].ToEnd;
  } else {
    // With k at -1 no hop is kept, so the start block and the train's present direction serve
    // instead.
    req.from = route.from;
    req.forwardEnd = st.ForwardEnd;
  }
  const std::string ziel = route.endBlock();
  const std::string name = train.Name.empty() ? train.ID : train.Name;
  // An empty list means that no way was found. The other two checks compare the new hops with the
  // route around hop ab, the last one kept.
  const auto taugt = [&](int64_t ab, const std::vector<routeHop>& neu) {
    return !neu.empty() && !fahrstrasse::rerouteCrossesKept(route, ab, neu) &&
           !fahrstrasse::umwegUmgehtNichts(route, ab, neu);
  };
  // 10.
  if (req.from != ziel) {
    fahrstrasse::routeRequest q = req;
    q.to = ziel;
    std::vector<routeHop> neu = fahrstrasse::findRoute(*d, karte, w, q);
    // A way equal to the present plan is refused, since splicing it would free bookings and renew
    // the generation for nothing. The code then goes on to the choice of another target.
    if (taugt(k, neu) && !fahrstrasse::rerouteSamePlan(route, k, neu)) {
      const std::string grund = "Umweg zum Ziel " + ziel + " (" + route.waitWhy + ")";
      umwegSplice(*d, n, name, train.Gattung, route, &order, k, std::move(neu), karte, grund, now);
      return;
    }
  }
  // 11.
  if (a != nullptr && a->On && a->Departed) {
    // An automatic train that has departed may change its target. The choice starts from the same
    // kept end as the search before, so its answer fits the way that is then looked for.
    const automatik::zielKontext kontext =
        s.automatik().zielwahl().kontext(w, req, stationen, nullptr);
    const std::string neuZiel = automatik::zielWahlUmweg(train.ID, req.from, req.forwardEnd, a,
                                                         &route, karte, ziel, kontext)
                                    .first;
    if (!neuZiel.empty() && neuZiel != ziel) {
      fahrstrasse::routeRequest q = req;
      q.to = neuZiel;
      std::vector<routeHop> neu = fahrstrasse::findRoute(*d, karte, w, q);
      if (taugt(k, neu)) {
        // Both are written before the splice, because that ends with the routesGeaendert notice,
        // which should find the new target in place.
        a->LastTarget = neuZiel;
        route.zielBenannt = false;
        umwegSplice(*d, n, name, train.Gattung, route, &order, k, std::move(neu), karte,
                    "Ziel-Schwenk auf " + neuZiel + " (kein Weg zum alten Ziel)", now);
        return;
      }
    }
  }
  // 12.
  if (betriebOptionsLocked(s).RerouteFullRebook && z.lok.Step == 0 && st.BlockID != ziel &&
      route.headHop < k) {
    // This search starts at the train itself and gives up confirmed hops too, which is why it is
    // tried only with the train at step 0. With headHop 1 and confirmedTo 4, the searches above
    // keep hops 0 to 4, while this one keeps 0 and 1 and frees 2 to 4.
    fahrstrasse::routeRequest q = req;
    q.from = st.BlockID;
    q.forwardEnd = st.ForwardEnd;
    q.to = ziel;
    std::vector<routeHop> neu = fahrstrasse::findRoute(*d, karte, w, q);
    if (taugt(route.headHop, neu) && !fahrstrasse::rerouteSamePlan(route, route.headHop, neu))
      umwegSplice(*d, n, name, train.Gattung, route, &order, route.headHop, std::move(neu), karte,
                  "Komplett-Neubuchung ab " + st.BlockID + " (Zug steht, Option an)", now);
  }
}

// Hangs the detour functions into the hooks of the automatic operation, the target choice and the
// follower. The hooks hold a reference to the server, so it must outlive them, and they read the
// dispatcher at each call rather than here.
void umwegAnschliessen(Server& s) {
  AutoBetrieb& b = s.automatik().betrieb();
  b.nachbarn.maybeReroute = [&s](const zugZug& z, follower::autoState* a, heldRoute& route,
                                 follower::goOrder& order, const follower::followerLauf& lauf,
                                 const fahrstrasse::dispatchWorld* w)
                                TALVOR_NO_THREAD_SAFETY_ANALYSIS {
                                  // The world arrives as a pointer and may be null; then nothing
                                  // is searched. The caller must already hold the central lock,
                                  // which maybeRerouteLocked asserts.
                                  if (w != nullptr)
                                    maybeRerouteLocked(s, z, a, route, order, lauf, *w);
                                };
  b.nachbarn.vorrangAusZielwahl = [&s](const std::string& train,
                                       const automatik::zielAbsage& absage) {
    fahrstrasse::vorrangAusZielwahl(s.dispatcher.get(), train, &absage.liste(), s.clock().now());
  };
  s.automatik().zielwahl().zielTorOhneFremdeWeichen =
      [&s](const std::string& train, const std::string& from, int64_t exitEnd,
           const std::string& target, const follower::FahrKarte& karte, double cm,
           const fahrstrasse::routeRequest& req, const follower::FollowerHop& hop,
           const fahrstrasse::dispatchWorld& welt) {
        // Without a dispatcher there are no reservations to ask, and the answer is no.
        if (!s.dispatcher) return false;
        return automatik::zielTorOhneFremdeWeichen(*s.dispatcher, train, from, exitEnd, target,
                                                   karte, cm, req, hop, welt);
      };
  s.follower().takt.maybeExtendRoam =
      [&s](const zugZug& z, follower::autoState& a, heldRoute& route,
           const fahrstrasse::dispatchWorld& w) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
        if (z.topo != nullptr && z.bloecke != nullptr)
          maybeExtendRoamLocked(s, z, a, route, *z.topo, *z.bloecke, w);
      };
}

}  // namespace talvor::server
