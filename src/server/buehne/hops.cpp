// Bridge hops in route booking and train tracking, the stop on a bridge, and bridges that
// report no position.
#include <algorithm>

#include "fahrstrasse/distanz.h"
#include "follower/drehscheibe.h"
#include "server/buehne/buehne.h"

namespace talvor::server {

namespace fo = talvor::follower;

// Takes s_.mu itself, unlike the helpers ending in Locked. A bridge that is not steered gives
// false, whatever decoder its settings name.
bool Buehne::buehneOhneRueckmeldung(const std::string& id) {
  base::MutexLock lock(s_.mu);
  const steuerungGelesen st = buehneSteuerungLocked(id);
  return st.gesteuert && st.s.Decoder == kVorlageM74861;
}

// Empty means that this reason does not apply. It rests on the same test that makes
// drehscheibeHops return no hop, so the text explains that refusal.
std::string Buehne::buehneOhneRueckmeldungGrund(const fo::FollowerDrehscheibe* d) {
  if (d == nullptr || !buehneOhneRueckmeldung(d->ID)) return "";
  return fo::drehscheibeLabel(d) +
         " meldet ihre Lage nicht zurück (Märklin 74861, Stufe 1) — ohne Lagerückmeldung gibt es "
         "keinen Weg über die Bühne, darum fährt in Stufe 1 kein Zug darüber";
}

// Yields at most one hop. An empty list means there is no way over a bridge at present, for
// whatever reason.
std::vector<fo::routeHop> Buehne::drehscheibeHops(const fahrstrasse::routeRequest& req) {
  std::optional<fo::FollowerDrehscheibe> d = drehscheibeFuerFahrt(req.from, req.to);
  if (!d) return {};
  int64_t ende = req.forwardEnd;
  // A cab request keeps its forwardEnd only when it starts on the bridge block itself and Art is
  // empty; in the other cases -1 is handed on.
  if (req.cab && (req.from != d->Buehne || !d->Art.empty())) ende = -1;
  // Has to come before the position is used: a turning bridge has not settled yet, and one without
  // feedback does not report where it stands.
  if (buehneBewegtSich(d->ID) || buehneOhneRueckmeldung(d->ID)) return {};
  const int64_t p = drehscheibeLage(&*d);
  std::optional<fo::drehscheibenHop> h = fo::drehscheibeHopFuer(&*d, p, req.from, ende, req.to);
  if (!h) return {};
  fo::routeHop r;
  r.Block = h->hop.Block;
  r.ToEnd = h->hop.ToEnd;
  r.ConnCm = h->hop.ConnCm;
  r.Via = {h->hop.Via.begin(), h->hop.Via.end()};
  // VonEnde marks the hop as one over a bridge. drehscheibeHeldHop relies on it and ignores hops
  // where it is not set.
  r.VonEnde = h->ende;
  return {std::move(r)};
}

// Rebuilds the bridge hop from the route the train already holds instead of computing it from the
// current position. Nothing comes back unless the hop after `block` leads to `naechster`.
std::optional<fo::drehscheibenHop> Buehne::drehscheibeHeldHop(const std::string& train,
                                                             const std::string& block,
                                                             const std::string& naechster) {
  if (!s_.dispatcherOn || !s_.dispatcher) return std::nullopt;
  auto it = s_.dispatcher->held.find(train);
  if (it == s_.dispatcher->held.end() || !it->second) return std::nullopt;
  const fo::heldRoute* route = it->second.get();
  const fahrstrasse::hopWahl n = fahrstrasse::routeNextHopIdx(route, block);
  // The range is checked before the cast, since a negative index would become a huge size_t.
  if (!n.ok || n.index < 0 || n.index >= static_cast<int64_t>(route->hops.size()))
    return std::nullopt;
  const fo::routeHop& h = route->hops[static_cast<size_t>(n.index)];
  if (h.Block != naechster || !h.VonEnde) return std::nullopt;
  fo::drehscheibenHop aus;
  aus.hop.Block = h.Block;
  aus.hop.ToEnd = h.ToEnd;
  aus.hop.ConnCm = h.ConnCm;
  aus.hop.Via = {h.Via.begin(), h.Via.end()};
  aus.hop.Pieces = {h.Pieces.begin(), h.Pieces.end()};
  aus.ende = *h.VonEnde;
  return aus;
}

// The stopping distance in cm for a train whose last hop ends on a bridge. 0 means no special
// stop: no hops, an unknown block, a block that is not a bridge, or a missing length.
double Buehne::buehneHaltFuer(const std::string& train, const fo::BlockKarte& bloecke,
                              const std::vector<fo::routeHop>& hops) {
  if (hops.empty()) return 0;
  auto b = bloecke.find(hops.back().Block);
  if (b == bloecke.end()) return 0;
  base::MutexLock lock(s_.mu);
  const bool aufBuehne = std::any_of(drehscheiben_.begin(), drehscheiben_.end(),
                                     [&](const fo::FollowerDrehscheibe& d) { return d.Buehne == b->second.ID; });
  if (!aufBuehne) return 0;
  const double l = b->second.CmLen;
  double t = 0;
  for (const project::Train& z : s_.project.Trains)
    if (z.ID == train) {
      t = z.LenCm;
      break;
    }
  if (l <= 0 || t <= 0) return 0;
  // Centres the train on the bridge. With a 30 cm bridge and a 20 cm train the head stops at 25,
  // leaving 5 cm free at both ends. A 40 cm train would give 35 and is held at 30, the end of the
  // bridge.
  return std::min(l, (t + l) / 2);
}

}  // namespace talvor::server
