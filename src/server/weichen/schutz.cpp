/*
 * Decides whether a turnout may move now. The question is first widened to a circle of records
 * that share its id, key or wire; the train, sensor and reservation checks then run over this
 * circle, and the first hit fills the refusal. The state comes in through pointers, and a null
 * map, train list or sensor picture is read as empty. stellSchutz adds the keys that a run has to
 * hold, while stellZugDarauf also works alone with any test for turnouts.
 */
#include "server/weichen/schutz.h"

#include <algorithm>
#include <optional>
#include <set>

#include "fahrstrasse/namen.h"
#include "server/fahrstrasse/welt.h"

namespace talvor::server {

namespace {

// Visits every record on every path, so the same turnout can come up several times.
template <class F>
void jedeWeiche(const follower::FahrKarte& karte, F&& f) {
  for (const auto& [id, b] : karte)
    for (const auto& ende : b.Ends)
      for (const follower::FollowerHop& hop : ende)
        for (const follower::FollowerVia& v : hop.Via) f(v);
}

bool imHop(const follower::FollowerHop& hop,
           const std::function<bool(const follower::FollowerVia&)>& inFrage) {
  return std::any_of(hop.Via.begin(), hop.Via.end(), inFrage);
}

}  // namespace

// Starts with the asked turnout, then adds wire partners, then map records. Partners never replace
// an entry, while map records do, and the last one visited wins. Partners without an id are left
// out, as the id is the key here.
StellKreis stellKreis(const std::string& key, const follower::FahrKarte& karte,
                      const stellFrage& frage, const schutzTabellen& t) {
  StellKreis kreis;
  kreis[frage.ID] = frage.Via;
  if (t.partner)
    for (const drahtStelle& st : weichenDraht(t.tabellen, t.pv, viaEintragAus(frage.Via))) {
      auto it = t.partner->find(st.Key);
      if (it == t.partner->end()) continue;
      for (const drahtPartner& p : it->second) {
        if (p.via.ID.empty()) continue;
        kreis.emplace(p.via.ID, followerViaAus(p.via));
      }
    }
  jedeWeiche(karte, [&](const follower::FollowerVia& v) {
    if (v.ID.empty()) return;
    if (v.ID == frage.ID || (v.Addr >= 0 && follower::turnoutKey(v) == key)) kreis[v.ID] = v;
  });
  return kreis;
}

zugDarauf stellZugDarauf(const follower::FahrKarte& karte, const follower::ZugStaende& trainSt,
                         const std::function<double(const std::string&)>& laenge,
                         const std::function<bool(const follower::FollowerVia&)>& inFrage) {
  std::string unbekannt;
  for (const auto& [train, st] : trainSt) {
    if (st.BlockID.empty()) continue;
    auto bi = karte.find(st.BlockID);
    if (bi == karte.end()) continue;
    const follower::FollowerBlock& b = bi->second;
    const double len = laenge ? laenge(train) : 0;
    // Without direction, train length or block length the body cannot be placed. Such a train
    // counts only if a matching turnout lies at either end of its block, and the search goes on,
    // because a later train may give the firm answer.
    if (st.ForwardEnd < 0 || len <= 0 || b.CmLen <= 0) {
      bool daneben = false;
      for (const auto& ende : b.Ends)
        for (const follower::FollowerHop& hop : ende) daneben = daneben || imHop(hop, inFrage);
      if (daneben) unbekannt = train;
      continue;
    }
    // PosCm is measured so that the part inside the block depends on the direction. In a block of
    // 100 cm at position 30, forward end 1 gives 30 cm inside and forward end 0 gives 70. A train
    // of 80 cm then reaches 50 or 10 cm out behind the opposite end.
    const double drin = std::max(0.0, st.ForwardEnd != 0 ? st.PosCm : b.CmLen - st.PosCm);
    const double rest = len - drin;
    const int64_t hinten = 1 - st.ForwardEnd;
    if (rest <= 0 || hinten < 0 || hinten >= static_cast<int64_t>(b.Ends.size())) continue;
    for (const follower::FollowerHop& hop : b.Ends[static_cast<size_t>(hinten)]) {
      const std::optional<std::set<std::string>> erreicht =
          follower::zugkoerperWeichenErreicht(rest, hop);
      // If the reach cannot be told, every matching turnout of the path counts as covered.
      for (const follower::FollowerVia& v : hop.Via)
        if (inFrage(v) && (!erreicht || erreicht->contains(follower::turnoutKey(v))))
          return {train, "zugkoerper"};
    }
  }
  if (!unbekannt.empty()) return {unbekannt, "zugUnbekannt"};
  return {};
}

schutzAntwort stellSchutzAntwort(const schutzEingang& e, const stellFrage& frage) {
  static const follower::FahrKarte kLeer;
  static const follower::ZugStaende kKeine;
  static const MelderZustaende kStill;
  const follower::FahrKarte& karte = e.karte ? *e.karte : kLeer;
  schutzAntwort a;
  const follower::FollowerVia* eigen = weicheInTopo(karte, frage.ID);
  // The map's key is preferred to the one the run brought along, so that it matches the keys of
  // the map records compared below.
  a.key = eigen ? follower::turnoutKey(*eigen) : frage.Key;
  a.kreis = stellKreis(a.key, karte, frage, e.tabellen);
  weicheSperre& s = a.sperre;
  auto inFrage = [&](const follower::FollowerVia& v) {
    if (!v.ID.empty()) return a.kreis.contains(v.ID);
    return v.Addr >= 0 && follower::turnoutKey(v) == a.key;
  };
  const zugDarauf z = stellZugDarauf(karte, e.trainSt ? *e.trainSt : kKeine, e.laenge, inFrage);
  if (!z.art.empty()) {
    s.Gesperrt = true;
    s.Art = z.art;
    s.Zug = z.zug;
    return a;
  }
  std::map<std::string, bool> gefragt;
  // Each interface is asked at most once per answer. Without a callback it counts as not alive.
  auto lebt = [&](const std::string& itf) {
    auto [it, neu] = gefragt.try_emplace(itf, false);
    if (neu) it->second = e.lebt && e.lebt(itf);
    return it->second;
  };
  const MelderZustaende& melder = e.melder ? *e.melder : kStill;
  bool ohneBild = false;
  auto melderPruefen = [&](const follower::FollowerVia& v) {
    if (v.FbAddr.empty()) return false;
    const melderStand m = stellMelderStand(melder, e.gnade, lebt, v.FbItf, v.FbAddr, e.now);
    if (m.belegt) {
      s.Gesperrt = true;
      s.Art = "belegt";
      s.Kontakt = v.FbAddr;
      s.KontaktAn = fahrstrasse::melderMeldende(v.FbItf, v.FbAddr, melder);
      return true;
    }
    // Only noted for now: a contact found occupied later in the circle is the more exact reason
    // and must win.
    if (!m.bekannt) ohneBild = true;
    return false;
  };
  // The asked turnout comes first, so its own contact is the one named when several are occupied.
  if (melderPruefen(frage.Via)) return a;
  for (const auto& [id, v] : a.kreis)
    if (melderPruefen(v)) return a;
  if (ohneBild) {
    s.Gesperrt = true;
    s.Art = "melderOhneBild";
    return a;
  }
  // Without a dispatcher the reservation check is skipped. Otherwise the turnout's own key is
  // looked up before those of the circle.
  if (e.d) {
    auto reserviert = [&](const std::string& key) {
      auto it = e.d->resTurnout.find(key);
      if (it == e.d->resTurnout.end()) return false;
      s.Gesperrt = true;
      s.Art = "fahrstrasse";
      s.Zug = it->second.owner;
      s.Pos = it->second.pos;
      return true;
    };
    if (reserviert(a.key)) return a;
    for (const auto& [id, v] : a.kreis)
      if (id != frage.ID && reserviert(follower::turnoutKey(v))) return a;
  }
  // Set only when nothing blocked; it tells the caller that the map does not know this turnout.
  s.OhnePruefung = eigen == nullptr;
  return a;
}

// The keys are returned even with a refusal, so the caller has to look at Gesperrt. Records
// without an address add none.
std::pair<std::vector<std::string>, weicheSperre> stellSchutz(const schutzEingang& e,
                                                              const stellFrage& frage) {
  schutzAntwort a = stellSchutzAntwort(e, frage);
  std::vector<std::string> keys;
  std::set<std::string> schon;
  auto dazu = [&](const std::string& k) {
    if (schon.insert(k).second) keys.push_back(k);
  };
  if (frage.Via.Addr >= 0) dazu(a.key);
  for (const auto& [id, v] : a.kreis)
    if (v.Addr >= 0) dazu(follower::turnoutKey(v));
  return {std::move(keys), std::move(a.sperre)};
}

}  // namespace talvor::server
