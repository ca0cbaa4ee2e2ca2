/*
 * Tells a train's own arrival at the edge of its confirmed route window from an occupancy its
 * booking cannot explain. The pivot is the boundary hop at confirmedTo + 1: the head position is
 * tested against it first, then its turnouts against the stored positions, and a failed test
 * yields the reason as a sentence. Other trains' routes and the turnout sensors give separate
 * evidence. No state is kept between calls, and only the raising of the window writes to a route.
 */
#include "follower/wache.h"

#include "base/format.h"

namespace talvor::follower {

namespace {

std::string keinGrenzHop(const heldRoute& r) {
  return base::sprintf("kein Grenz-Hop (confirmedTo=%d hops=%d bookedTo=%d)", r.confirmedTo,
                       r.hops.size(), r.bookedTo);
}

const routeHop& hopAt(const heldRoute& r, int64_t i) { return r.hops[static_cast<size_t>(i)]; }

// Hand-operated and spring turnouts are never set by a booking: nothing to prove for them.
bool stellbar(const FollowerVia& v) { return !v.Hand && !v.Spring; }

}  // namespace

// A negative confirmedTo means nothing is confirmed yet, so -1 makes hop 0 the boundary. With
// three hops and confirmedTo=2 the index would be 3, hence -1.
int64_t grenzHopIndex(const heldRoute& route) {
  const int64_t i = route.confirmedTo + 1;
  return i >= 0 && i < static_cast<int64_t>(route.hops.size()) ? i : -1;
}

std::string fensterEndBlock(const heldRoute& route) {
  const int64_t c = route.confirmedTo;
  if (c < 0) return route.from;
  return c < static_cast<int64_t>(route.hops.size()) ? hopAt(route, c).Block : std::string();
}

// Example: a route from A over B, C and A again with confirmedTo=1 has hop 2, block A, as its
// boundary. With headHop=-1 the head still stands in the first A, so matching block names prove
// nothing and a reason comes back. From headHop=1 on the head has reached the window's last hop
// and the check no longer applies.
std::optional<std::string> kopfBeimFrueherenVorkommen(const heldRoute& route,
                                                      const followerTrainState& st,
                                                      const std::string& grenzBlock,
                                                      const std::string& fensterEnde) {
  const int64_t kopf = route.headHop;
  if (kopf >= route.confirmedTo || kopf >= static_cast<int64_t>(route.hops.size())) return {};
  const std::string& kopfBlock = kopf < 0 ? route.from : hopAt(route, kopf).Block;
  if (st.BlockID != kopfBlock || grenzBlock != kopfBlock) return {};
  if (kopf < 0)
    return base::sprintf(
        "Kopf noch im Startblock %s — der Grenz-Block ist derselbe Block beim Wiedersehen hinter "
        "%s, dazwischen liegt das ganze Fenster",
        st.BlockID, fensterEnde);
  return base::sprintf(
      "Kopf in %s auf Hop %d — der Grenz-Block ist derselbe Block beim Wiedersehen hinter %s "
      "(Hop %d), dazwischen liegt das ganze Fenster",
      st.BlockID, kopf, fensterEnde, route.confirmedTo + 1);
}

kopfAnGrenze reissleineHeadAtBoundary(const std::string& train, const heldRoute& route,
                                      const ZugStaende& trainSt, const FahrKarte& topo) {
  const int64_t g = grenzHopIndex(route);
  if (g < 0) return {false, true, keinGrenzHop(route)};
  auto it = trainSt.find(train);
  if (it == trainSt.end())
    return {false, true, "kein Follower-Zugzustand (trainSt fehlt) — Position nicht prüfbar"};
  const followerTrainState& st = it->second;
  const std::string& grenz = hopAt(route, g).Block;
  const std::string ende = fensterEndBlock(route);
  // Must run before the plain name comparison below, which would take the earlier pass through the
  // same block for an arrival.
  if (std::optional<std::string> frueher = kopfBeimFrueherenVorkommen(route, st, grenz, ende))
    return {false, false, *frueher};
  if (st.BlockID == grenz) return {true, false, ""};
  if (st.BlockID != ende)
    return {false, false,
            base::sprintf("Kopf-Anker weder am Fenster-Ende noch im Grenz-Block: Anker=%s "
                          "erwartet=%s oder %s (PosCm=%.0f ForwardEnd=%d confirmedTo=%d "
                          "bookedTo=%d)",
                          st.BlockID, ende, grenz, st.PosCm, st.ForwardEnd, route.confirmedTo,
                          route.bookedTo)};
  // The model has already run over the block's end.
  if (st.CarryCm > 0) return {true, false, ""};
  auto b = topo.find(st.BlockID);
  const double laenge = b == topo.end() ? 0 : b->second.CmLen;
  // A block missing from the map counts as length 0; the answer is then unknown rather than a
  // proven no.
  if (laenge <= 0)
    return {false, true,
            base::sprintf("Kopf in %s, aber Blocklänge unbekannt (PosCm=%.0f ForwardEnd=%d) — "
                          "Nähe-Fenster nicht prüfbar",
                          st.BlockID, st.PosCm, st.ForwardEnd)};
  // PosCm counts from end 0, so the way left depends on the heading: at 170 of 200 cm it is 30 cm
  // toward end 1, inside the 40 cm window, but 170 cm toward end 0, outside it.
  const double abstand = st.ForwardEnd == 1 ? laenge - st.PosCm : st.PosCm;
  if (abstand <= kGrenzNaeheCm) return {true, false, ""};
  return {false, false,
          base::sprintf("Kopf zu weit von Grenze: Block=%s PosCm=%.0f/%.0f cm ForwardEnd=%d "
                        "Abstand≈%.0f cm (Nähe-Fenster %.0f cm, CarryCm=%.0f) — erwartet Anker "
                        "in %s oder %s",
                        st.BlockID, st.PosCm, laenge, st.ForwardEnd, abstand, kGrenzNaeheCm,
                        st.CarryCm, ende, grenz)};
}

std::pair<bool, std::string> reissleineOwnProgressExplain(
    const std::string& train, const heldRoute& route, const ZugStaende& trainSt,
    const FahrKarte& topo, const WeichenLagen& lagen, const LageGleich& gleich) {
  const int64_t g = grenzHopIndex(route);
  if (g < 0) return {false, keinGrenzHop(route)};
  const routeHop& hop = hopAt(route, g);
  if (route.bookedTo < g)
    return {false, base::sprintf("Grenz-Hop %s nicht gebucht (confirmedTo=%d bookedTo=%d — "
                                 "Hop-Index %d)",
                                 hop.Block, route.confirmedTo, route.bookedTo, g)};
  kopfAnGrenze kopf = reissleineHeadAtBoundary(train, route, trainSt, topo);
  // An unknown head position is refused like a proven no; only the reason text tells them apart.
  if (!kopf.amGrenze) return {false, kopf.grund};
  for (const FollowerVia& v : hop.Via) {
    if (!stellbar(v)) continue;
    auto ist = lagen.find(v.ID);
    if (ist == lagen.end())
      return {false, base::sprintf("Weiche %s ohne bekannte Ist-Lage (Soll-Pos=%d) — "
                                   "Buchungslage nicht nachweisbar",
                                   v.ID, v.Pos)};
    const bool gleichLage = gleich ? gleich(v.ID, ist->second, v.Pos) : ist->second == v.Pos;
    if (!gleichLage)
      return {false, base::sprintf("Weiche %s nicht in Buchungslage (Ist=%d Soll=%d)", v.ID,
                                   ist->second, v.Pos)};
  }
  return {true, ""};
}

void fensterNachbestaetigen(heldRoute& route) {
  // Raised without a look at bookedTo or the hop count, so the caller must know that the boundary
  // hop exists and is booked.
  ++route.confirmedTo;
  const auto n = static_cast<int64_t>(route.hops.size());
  // With confirmedTo now 1, bookedTo=3 and four hops, hop 2 is taken too if it has no turnouts or
  // only hand and spring ones. A settable turnout in hop 3 ends the run, since its position still
  // has to be proven.
  while (route.confirmedTo < route.bookedTo && route.confirmedTo + 1 < n) {
    bool nichtsZuStellen = true;
    for (const FollowerVia& v : hopAt(route, route.confirmedTo + 1).Via)
      if (stellbar(v)) nichtsZuStellen = false;
    if (!nichtsZuStellen) break;
    ++route.confirmedTo;
  }
}

bool reissleineExplainedByForeign(const gehalteneStrassen& strassen, const std::string& block,
                                  const std::string& train) {
  for (const auto& [andere, r] : strassen) {
    if (andere == train || !r) continue;
    if (r->from == block) return true;
    const auto n = static_cast<int64_t>(r->hops.size());
    // With confirmedTo=-1 only the start block is compared; hops booked but not yet confirmed do
    // not count.
    for (int64_t i = 0; i <= r->confirmedTo && i < n; ++i)
      if (hopAt(*r, i).Block == block) return true;
  }
  return false;
}

bool melderNachweislichFrei(const MelderBelegung& occ, const MelderZeiten& zuletzt, base::Time now,
                            const FollowerVia& via) {
  if (via.FbAddr.empty()) return false;
  bool verbuergt = false;
  // Returns false as a veto and true otherwise, even when this interface does not know the
  // address. Only a known, free sensor sets verbuergt, so silence everywhere does not pass as
  // proof.
  auto pruefen = [&](const std::string& itf, const std::map<std::string, bool>& sensoren) {
    auto s = sensoren.find(via.FbAddr);
    if (s == sensoren.end()) return true;
    if (s->second) return false;
    // Last occupied 59 s ago still vetoes, 60 s ago passes; a free sensor without a recorded time
    // is accepted.
    if (auto z = zuletzt.find(itf); z != zuletzt.end())
      if (auto t = z->second.find(via.FbAddr);
          t != z->second.end() && now.sub(t->second) < kMelderFreiNach)
        return false;
    verbuergt = true;
    return true;
  };
  // A named interface is the only one asked. Without a name, one interface showing the address
  // occupied outweighs others showing it free.
  if (!via.FbItf.empty()) {
    auto it = occ.find(via.FbItf);
    return it != occ.end() && pruefen(it->first, it->second) && verbuergt;
  }
  for (const auto& [itf, sensoren] : occ)
    if (!pruefen(itf, sensoren)) return false;
  return verbuergt;
}

// The result points into hop.Via, so it must not outlive the hop or a change to that list.
const FollowerVia* reissleineVorgaengerFrei(const routeHop& hop, size_t bis,
                                            const MelderBelegung& occ, const MelderZeiten& zuletzt,
                                            base::Time now) {
  for (size_t i = 0; i < bis && i < hop.Via.size(); ++i) {
    const FollowerVia& v = hop.Via[i];
    if (v.FbAddr.empty()) continue;
    if (melderNachweislichFrei(occ, zuletzt, now, v)) return &v;
  }
  return nullptr;
}

}  // namespace talvor::follower
