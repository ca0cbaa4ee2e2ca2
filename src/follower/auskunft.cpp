/*
 * Decides for each feedback station whether its sensors count as information, and turns the
 * answers into a map of blocks and turnout contacts. Run announcements, pictures and ends, station
 * lists and ticks move a station between OHNE, ANLAUF, AKTIV and BRUECKE. The time limits are only
 * acted on in takt, so it has to be called regularly. auskunftKarteBauen combines the states with
 * the occupancy into a map that does not follow later changes and must then be built again.
 * auskunftAnzeigeLauf filters the gaps of such a map for the display. Run numbers have to rise per
 * station, because a start at or below the last accepted number is ignored.
 */
#include "follower/auskunft.h"

#include <algorithm>
#include <cassert>
#include <functional>

#include "base/format.h"
#include "base/text_trim.h"

namespace talvor::follower {

namespace {

double sekunden(base::Duration d) { return std::chrono::duration<double>(d).count(); }

base::Time spaeter(base::Time a, base::Time b) { return a.before(b) ? b : a; }
base::Time frueher(base::Time a, base::Time b) { return a.before(b) ? a : b; }

// The numbers up to r are settled once run r is accepted.
void beendetBis(std::set<int64_t>& beendet, int64_t r) {
  // upper_bound makes the cut inclusive: with {4, 6, 9} and r = 6 only 9 remains.
  beendet.erase(beendet.begin(), beendet.upper_bound(r));
}

}  // namespace

const char* String(melderZustand z) {
  switch (z) {
    case melderZustand::OHNE:
      return "OHNE";
    case melderZustand::ANLAUF:
      return "ANLAUF";
    case melderZustand::AKTIV:
      return "AKTIV";
    case melderZustand::BRUECKE:
      return "BRUECKE";
  }
  // Reached only by a value that matches no enumerator, for example one cast from an integer.
  return "OHNE";
}

const char* String(auskunftArt a) {
  switch (a) {
    case auskunftArt::stumm:
      return "stumm";
    case auskunftArt::anlauf:
      return "anlauf";
    case auskunftArt::offline:
      return "offline";
    case auskunftArt::aus:
      return "aus";
    case auskunftArt::weg:
      return "weg";
    case auskunftArt::keineMelder:
      return "keine-melder";
    case auskunftArt::aufbau:
      return "aufbau";
    case auskunftArt::keine:
      return "keine";
  }
  return "stumm";
}

std::string weicheAuskunftSchluessel(const FollowerVia& v) {
  // The prefixes keep the two kinds of key apart. Contacts with the same turnout id share one key,
  // whatever their interface or address.
  if (!v.ID.empty()) return "id:" + v.ID;
  return "tk:" + v.Itf + "|" + std::to_string(v.Addr) + "|" + v.Proto;
}

bool blockHatMelder(const FollowerBlock& b) {
  return std::any_of(b.Melders.begin(), b.Melders.end(),
                     [](const FollowerMelder& m) { return !m.Addr.empty(); });
}

bool auskunftMitBlock(const auskunftKarte& k, const FahrKarte* karte, const FollowerBlock* b,
                      const std::string& id) {
  if (b != nullptr && k.gebautUeber(karte)) {
    // The search needs the order in which auskunftKarteBauen sorted the list, so both use
    // std::less, which gives a total order even for pointers into unrelated objects. A block that
    // is not found is one without information, not an unknown one.
    const bool ja = std::binary_search(k.mitEintraege.begin(), k.mitEintraege.end(), b,
                                       std::less<const FollowerBlock*>{});
    // In builds with assertions the quick answer is checked against the search by name.
    assert(ja == k.mit.contains(id));
    return ja;
  }
  return k.mit.contains(id);
}

// --- State machine ---

melderGeraet& melderAuskunft::holen(const std::string& itf) {
  // operator[] leaves a null pointer for a new station and the next line fills it. The other
  // methods dereference the entries unchecked, so a null must not stay in the map.
  melderGeraetPtr& g = geraete[itf];
  if (!g) g = std::make_shared<melderGeraet>();
  return *g;
}

const melderGeraet* melderAuskunft::geraet(const std::string& itf) const {
  auto it = geraete.find(itf);
  return it == geraete.end() ? nullptr : it->second.get();
}

melderZustand melderAuskunft::zustandVon(const std::string& itf) const {
  const melderGeraet* g = geraet(itf);
  return g ? g->zustand : melderZustand::OHNE;
}

ZentralenZustaende melderAuskunft::zustaende() const {
  ZentralenZustaende z;
  for (const auto& [id, g] : geraete) z[id] = static_cast<int64_t>(g->zustand);
  return z;
}

std::string melderAuskunft::anzeigeName(const std::string& itf) const {
  return name ? name(itf) : itf;
}

void melderAuskunft::log(const std::string& itf, const std::string& rest) {
  if (!logf) return;
  logf("Melder-Auskunft " + anzeigeName(itf) + ": " + rest);
}

// Starts a run from nothing: the station gives no information until karenz has passed, and the
// set-up error of earlier runs is dropped. Numbers above r stay in beendet, since those runs have
// not been accepted yet.
void melderAuskunft::laufNeu(melderGeraet& g, int64_t r, base::Time t) {
  g.zustand = melderZustand::ANLAUF;
  g.n = r;
  g.karenzBis = t.add(karenz);
  g.aufbauFehler.clear();
  beendetBis(g.beendet, r);
}

// Accepts a follow-up run while the station stays in BRUECKE and so keeps giving information.
void melderAuskunft::nachfolger(melderGeraet& g, int64_t r, base::Time t) {
  g.n = r;
  g.karenzBis = t.add(karenz);
  // The deadline is stretched to cover the settling time, but never past obergr counted from the
  // start of the bridge. With the default durations and a bridge since 0 s, a successor at 2 s
  // gives karenzBis 7 and fristBis min(max(5, 7), 8) = 7, so it can settle in time. A later
  // successor at 4 s gives karenzBis 9 and fristBis 8, so the bridge ends before it has settled.
  g.fristBis = frueher(spaeter(t.add(frist), g.karenzBis), g.brueckeSeit.add(obergr));
  beendetBis(g.beendet, r);
}

void melderAuskunft::ohne(const std::string& itf, melderGeraet& g, const std::string& warum,
                          base::Time t) {
  // Has to run before the state changes, because only the end of a bridge is logged. n is left as
  // it is, so a late event of an old run cannot start the station again.
  if (g.zustand == melderZustand::BRUECKE)
    log(itf, base::sprintf("Brücke nach %.1f s beendet — %s; keine Auskunft.",
                           sekunden(t.sub(g.brueckeSeit)), warum));
  g.zustand = melderZustand::OHNE;
}

void melderAuskunft::ereignis(const std::string& itf, int64_t r, base::Time t, bool istBild) {
  melderGeraet& g = holen(itf);
  // Drops repeats and late events; the picture of a run that was already announced ends here too.
  // A new entry has n = 0, so a run number must be at least 1 to be accepted.
  if (r <= g.n) return;
  switch (g.zustand) {
    case melderZustand::OHNE: {
      // The end of this run arrived before its start, so starting it now would wait on a run that
      // is already over.
      if (g.beendet.contains(r)) return;
      if (istBild) {
        // A picture without an announcement starts a run only if the accepted list shows the
        // station as online. An announcement needs no list.
        if (!liste) return;
        auto it = liste->find(itf);
        if (it == liste->end() || !it->second) return;
        log(itf, base::sprintf("Bild von Lauf %d ohne Ansage — Anlauf.", r));
      }
      laufNeu(g, r, t);
      return;
    }
    case melderZustand::ANLAUF:
    case melderZustand::AKTIV:
      // A newer number implies that the current run is over. Without a reported end there is no
      // bridge, so even an AKTIV station loses its information until the new run has settled.
      log(itf,
          base::sprintf("Ende von Lauf %d nicht gemeldet, Lauf %d beginnt mit Anlauf.", g.n, r));
      laufNeu(g, r, t);
      return;
    case melderZustand::BRUECKE:
      nachfolger(g, r, t);
      return;
  }
}

void melderAuskunft::ansage(const std::string& itf, int64_t r, base::Time t) {
  ereignis(itf, r, t, false);
}

void melderAuskunft::bild(const std::string& itf, int64_t r, base::Time t) {
  ereignis(itf, r, t, true);
}

void melderAuskunft::ende(const std::string& itf, int64_t r, bool ausfall, bool gescheitert,
                          const std::string& fehler, base::Time at, base::Time now) {
  const base::Time t = at.isZero() || at.after(now) ? now : at;
  melderGeraet& g = holen(itf);
  // Stands before the switch so that the error is kept in whatever state the station is. An end of
  // an already replaced run does not overwrite it, and an empty text leaves the previous error in
  // place. ohneGrund later reports it as the cause.
  if (gescheitert && !fehler.empty() && r >= g.n) g.aufbauFehler = fehler;
  switch (g.zustand) {
    case melderZustand::OHNE:
      if (r <= g.n) return;
      // Remembers an end that came before its start, so that ereignis can refuse the run. When the
      // set is too large the lowest numbers go first: with 11 to 18 held, adding 19 drops 11.
      g.beendet.insert(r);
      while (g.beendet.size() > kAuskunftBeendetMax) g.beendet.erase(g.beendet.begin());
      return;
    case melderZustand::ANLAUF:
      // The end of an older run says nothing about the current one. A run that ends while still
      // settling earns no bridge.
      if (r < g.n) return;
      g.zustand = melderZustand::OHNE;
      return;
    case melderZustand::AKTIV:
      if (r < g.n) return;
      // Only the regular end of exactly the current run opens a bridge. An outage, or the end of a
      // newer run whose start was never seen, takes the information away at once.
      if (r == g.n && !ausfall) {
        g.zustand = melderZustand::BRUECKE;
        // n0 is the last run known to have ended. n0 == n means that no successor is under way, n0
        // < n that one is.
        g.n0 = g.n;
        g.brueckeSeit = t;
        g.fristBis = frueher(t.add(frist), t.add(obergr));
        return;
      }
      g.zustand = melderZustand::OHNE;
      return;
    case melderZustand::BRUECKE:
      if (r < g.n) return;
      if (ausfall) return ohne(itf, g, "Gerät ausgefallen", t);
      if (gescheitert) return ohne(itf, g, "Folgelauf ohne Bild gescheitert", t);
      // The successor has ended as well, so the bridge waits for the next one. The deadline can
      // only move closer here: with fristBis 7 and an end at 3 s it becomes min(7, 6) = 6. A
      // repeated end therefore cannot prolong a bridge.
      if (r == g.n) {
        g.n0 = g.n;
        g.fristBis = frueher(g.fristBis, t.add(frist));
      }
      return;
  }
}

void melderAuskunft::listePruefen(base::Time t) {
  if (!liste) return;
  for (auto& [id, g] : geraete) {
    // Stations in OHNE are passed over, as there is nothing to take away from them.
    if (g->zustand == melderZustand::OHNE) continue;
    auto it = liste->find(id);
    if (it == liste->end() || !it->second)
      ohne(id, *g, "laut Geräteliste offline oder entfernt", t);
  }
}

void melderAuskunft::takt(base::Time t) {
  // Runs first, so that a station the list shows as offline or no longer holds cannot become AKTIV
  // in the same tick.
  listePruefen(t);
  for (auto& [id, gp] : geraete) {
    melderGeraet& g = *gp;
    switch (g.zustand) {
      case melderZustand::ANLAUF:
        if (!t.before(g.karenzBis)) g.zustand = melderZustand::AKTIV;
        break;
      case melderZustand::BRUECKE: {
        const bool unterwegs = g.n0 < g.n;
        const double s = sekunden(t.sub(g.brueckeSeit));
        // Compares karenzBis with fristBis rather than the tick time with fristBis, so a late tick
        // does not turn a rebuild that settled in time into an expired one.
        if (unterwegs && !t.before(g.karenzBis) && !g.karenzBis.after(g.fristBis)) {
          log(id, base::sprintf("Neuaufbau nach %.1f s überbrückt.", s));
          g.zustand = melderZustand::AKTIV;
        } else if (!t.before(g.fristBis) && unterwegs) {
          log(id, base::sprintf("Brücke nach %.1f s abgelaufen — Nachfolger im Anlauf.", s));
          // The bridge is over but the successor goes on. With karenzBis 9 and fristBis 8, a tick
          // at 8 s leads to ANLAUF and a later tick from 9 s on to AKTIV; if the first tick comes
          // only at 9.5 s, the station goes straight to AKTIV.
          g.zustand = t.before(g.karenzBis) ? melderZustand::ANLAUF : melderZustand::AKTIV;
        } else if (!t.before(g.fristBis)) {
          ohne(id, g, "Neuaufbau dauerte länger als die Frist", t);
        }
        break;
      }
      case melderZustand::OHNE:
      case melderZustand::AKTIV:
        break;
    }
  }
}

bool melderAuskunft::listeSetzen(const melderZentralenListe& l, base::Time t) {
  // Both numbers have to be exceeded, so a repeated list is refused as well. After weltwechsel
  // listeGen is 0 and weltGen alone holds back lists of the old world.
  if (l.gen <= weltGen || l.gen <= listeGen) return false;
  // Has to be set before listePruefen, which reads it to end stations that are now offline or
  // missing.
  liste = l.online;
  listeGen = l.gen;
  listePruefen(t);
  listeAus = l.aus;
  listeOhneMelder = l.ohneMelder;
  return true;
}

void melderAuskunft::weltwechsel(uint64_t gen) {
  weltGen = gen;
  // Stations seen later get new melderGeraet objects. Holders of the old pointers can tell by
  // comparing them that the station is not the same one; zeigt relies on this.
  geraete.clear();
  liste.reset();
  listeGen = 0;
  listeAus.clear();
  listeOhneMelder.clear();
}

auskunftGrund melderAuskunft::ohneGrund(const std::string& itf) const {
  auskunftGrund g;
  g.itf = itf;
  if (!liste) {
    g.art = auskunftArt::stumm;
    return g;
  }
  auto it = liste->find(itf);
  if (it == liste->end()) {
    // A station in both sets is reported as aus, because that set is asked first.
    g.art = listeAus.contains(itf)          ? auskunftArt::aus
            : listeOhneMelder.contains(itf) ? auskunftArt::keineMelder
                                            : auskunftArt::weg;
    return g;
  }
  if (!it->second) {
    g.art = auskunftArt::offline;
    return g;
  }
  const melderGeraet* ge = geraet(itf);
  // The set-up error counts only for a station listed as online; being offline or missing from the
  // list explains the gap before it.
  if (ge && !ge->aufbauFehler.empty()) {
    g.art = auskunftArt::aufbau;
    g.fehler = ge->aufbauFehler;
  } else {
    g.art = auskunftArt::stumm;
  }
  return g;
}

auskunftStand melderAuskunft::melderStand(const std::string& itf) const {
  auskunftStand st;
  if (!itf.empty()) {
    switch (zustandVon(itf)) {
      case melderZustand::ANLAUF:
        st.grund = {auskunftArt::anlauf, itf, ""};
        return st;
      case melderZustand::AKTIV:
      case melderZustand::BRUECKE:
        st.mit = true;
        return st;
      case melderZustand::OHNE:
        st.grund = ohneGrund(itf);
        return st;
    }
  }
  bool anlauf = false;
  // Sensors without a station have information as soon as one listed station is AKTIV or bridging.
  // Otherwise a single starting station makes the cause anlauf; with none, or without a list, it
  // is keine. The cause names no station.
  if (liste) {
    for (const auto& [id, online] : *liste) {
      const melderZustand z = zustandVon(id);
      if (z == melderZustand::AKTIV || z == melderZustand::BRUECKE) {
        st.mit = true;
        return st;
      }
      anlauf = anlauf || z == melderZustand::ANLAUF;
    }
  }
  st.grund.art = anlauf ? auskunftArt::anlauf : auskunftArt::keine;
  return st;
}

json::Value::Object melderAuskunft::dump(const auskunftKarte* karte) const {
  json::Value::Object zentralen;
  for (const auto& [id, g] : geraete) zentralen[id] = String(g->zustand);
  json::Value::Object l;
  if (liste)
    for (const auto& [id, on] : *liste) l[id] = on;
  json::Value::Object ohneAuskunft;
  if (karte)
    for (const auto& [block, g] : karte->grund)
      ohneAuskunft[block] = std::string(String(g.art)) + " " + g.itf;
  // A missing list is written as JSON null, which keeps it apart from a list that is present but
  // empty.
  return json::Value::Object{{"zentralen", std::move(zentralen)},
                             {"liste", liste ? json::Value(std::move(l)) : json::Value()},
                             {"listeGen", static_cast<int64_t>(listeGen)},
                             {"ohneAuskunft", std::move(ohneAuskunft)}};
}

// --- The map ---

namespace {

// What the builder asks once per station.
class standFrage {
 public:
  standFrage(const melderAuskunft& a, const MelderBelegung& occ) : a_(a), occ_(occ) {}

  const auskunftStand& stand(const std::string& itf) {
    if (itf.empty()) {
      if (!leer_) leer_ = a_.melderStand("");
      return *leer_;
    }
    auto it = staende_.find(itf);
    // References into a std::map stay valid when further entries are added. auskunftKarteBauen
    // depends on that, as it keeps a pointer to a cause while asking for more stations.
    if (it == staende_.end()) it = staende_.emplace(itf, a_.melderStand(itf)).first;
    return it->second;
  }

  // Occupied at a station that is not OHNE; without station at any such station.
  bool belegtLebend(const std::string& itf, const std::string& addr) const {
    const auto belegtBei = [&](const std::string& s, const std::map<std::string, bool>& k) {
      auto it = k.find(addr);
      // A station still in ANLAUF counts here, so an occupied sensor is believed before its
      // station gives information.
      return it != k.end() && it->second && a_.zustandVon(s) != melderZustand::OHNE;
    };
    if (!itf.empty()) {
      auto it = occ_.find(itf);
      return it != occ_.end() && belegtBei(itf, it->second);
    }
    for (const auto& [s, k] : occ_)
      if (belegtBei(s, k)) return true;
    return false;
  }

 private:
  const melderAuskunft& a_;
  const MelderBelegung& occ_;
  std::map<std::string, auskunftStand> staende_;
  std::optional<auskunftStand> leer_;
};

}  // namespace

std::shared_ptr<auskunftKarte> auskunftKarteBauen(const melderAuskunft& a, const FahrKarte& topo,
                                                  const MelderBelegung& occ) {
  auto k = std::make_shared<auskunftKarte>();
  standFrage frage(a, occ);
  for (const auto& [id, b] : topo) {
    bool fehlt = false, lebt = false, hat = false;
    const auskunftGrund* grund = nullptr;
    for (const FollowerMelder& m : b.Melders) {
      if (m.Addr.empty()) continue;
      hat = true;
      // One occupied sensor at a live station is enough for the whole block, even if its other
      // sensors have gaps.
      if (frage.belegtLebend(m.Itf, m.Addr)) lebt = true;
      const auskunftStand& st = frage.stand(m.Itf);
      if (st.mit) continue;
      fehlt = true;
      // A starting station's reason gives way to any other.
      if (!grund || (grund->art == auskunftArt::anlauf && st.grund.art != auskunftArt::anlauf))
        grund = &st.grund;
    }
    // A block without addressed sensors has nothing that could be missing and counts as having
    // information. In the other branch fehlt is true, so grund has been set. Example: with causes
    // anlauf, offline and weg in this order, offline replaces anlauf and weg no longer replaces
    // offline.
    if (!hat || !fehlt || lebt) {
      k->mit.emplace_hint(k->mit.end(), id);
      k->mitEintraege.push_back(&b);
    } else {
      k->grund.emplace_hint(k->grund.end(), id, *grund);
    }
  }
  for (const auto& [id, b] : topo) {
    for (const auto& ende : b.Ends)
      for (const FollowerHop& hop : ende)
        for (const FollowerVia& v : hop.Via) {
          if (v.FbAddr.empty()) continue;
          std::string key = weicheAuskunftSchluessel(v);
          auto [it, neu] = k->weicheID.try_emplace(key, v.ID);
          // The first contact found for a key decides its name, station and cause; later ones with
          // the same key are skipped.
          if (!neu) continue;
          k->weicheName[key] = v.Name.empty() ? v.ID : v.Name;
          const auskunftStand& st = frage.stand(v.FbItf);
          // Unlike a block, a turnout can be in weicheGrund and weicheMit at once, namely when its
          // contact is occupied at a station that is still starting. Readers of weicheGrund have
          // to check weicheMit too, as luecken does.
          if (!st.mit) k->weicheGrund[key] = st.grund;
          if (st.mit || frage.belegtLebend(v.FbItf, v.FbAddr)) k->weicheMit.insert(std::move(key));
        }
  }
  for (const auto& [id, g] : a.geraete)
    if (g->zustand == melderZustand::AKTIV) k->aktiv[id] = true;
  // Puts the entries into the address order that the binary search in auskunftMitBlock needs. The
  // fields set next tie the list to this topo object, its stand of entries and the size of mit; if
  // one of them differs, gebautUeber fails and the lookup goes by name.
  std::sort(k->mitEintraege.begin(), k->mitEintraege.end(), std::less<const FollowerBlock*>{});
  k->mitKarte = &topo;
  k->mitStand = topo.gefuegeStand();
  k->mitZahl = k->mit.size();
  return k;
}

// --- Display ---

namespace {

// Calls fn(block, cause) for every block of the map's gaps that is not in `mit` and lies in the
// driving map with a sensor address, in ascending order. The three maps are sorted alike, so
// they are walked side by side rather than each block looked up.
template <class Fn>
void blockLueckenDurchgehen(const auskunftKarte& karte, const FahrKarte& topo, Fn fn) {
  // Both iterators only move forward, so one pass over the causes is enough. This holds only while
  // all three containers are in ascending order of block id.
  auto m = karte.mit.begin();
  auto t = topo.begin();
  for (const auto& [block, g] : karte.grund) {
    while (m != karte.mit.end() && *m < block) ++m;
    if (m != karte.mit.end() && *m == block) continue;
    while (t != topo.end() && t->first < block) ++t;
    if (t == topo.end() || t->first != block || !blockHatMelder(t->second)) continue;
    fn(block, g);
  }
}

}  // namespace

bool auskunftAnzeigeLauf::zeigt(const melderAuskunft& a, auskunftArt art, const std::string& itf,
                                base::Time now) const {
  // The grace is over at exactly its length: with anSeit at 100 s, a gap at 119 s is early and one
  // at 120 s is late.
  const bool spaet = now.sub(anSeit) >= kAuskunftAnzeigeGnade;
  switch (art) {
    case auskunftArt::anlauf:
      return false;
    case auskunftArt::aus:
    case auskunftArt::weg:
    case auskunftArt::keineMelder:
      // These causes come from the accepted list and do not pass by waiting, so the grace does not
      // apply.
      return true;
    case auskunftArt::keine:
      return spaet || (gesehen && !gesehen->empty());
    case auskunftArt::stumm:
    case auskunftArt::offline:
    case auskunftArt::aufbau: {
      // During the grace such a gap shows only for a station in gesehen that is still the same
      // object. One created anew after weltwechsel under the same id does not match.
      if (spaet) return true;
      if (!gesehen) return false;
      auto s = gesehen->find(itf);
      if (s == gesehen->end()) return false;
      auto g = a.geraete.find(itf);
      return g != a.geraete.end() && g->second == s->second;
    }
  }
  return true;
}

std::optional<std::set<std::string>> auskunftAnzeigeLauf::stillBloecke(const auskunftKarte* karte,
                                                                       const FahrKarte& topo,
                                                                       const melderAuskunft& a,
                                                                       base::Time now) const {
  if (!an || !karte) return std::nullopt;
  std::set<std::string> still;
  blockLueckenDurchgehen(*karte, topo, [&](const std::string& block, const auskunftGrund& g) {
    // Gaps of starting stations are in neither result: zeigt never shows them, and here they are
    // left out as well.
    if (g.art != auskunftArt::anlauf && !zeigt(a, g.art, g.itf, now))
      still.insert(still.end(), block);
  });
  return still;
}

void auskunftAnzeigeLauf::luecken(const auskunftKarte& karte, const FahrKarte& topo,
                                  const melderAuskunft& a, base::Time now,
                                  auskunftLuecken& aus) const {
  // Clearing keeps the capacity of the vectors, so a caller that passes the same object again
  // saves allocations.
  aus.bloecke.clear();
  aus.weichen.clear();
  blockLueckenDurchgehen(karte, topo, [&](const std::string& block, const auskunftGrund& g) {
    if (zeigt(a, g.art, g.itf, now)) aus.bloecke.push_back({block, "", g});
  });
  for (const auto& [key, g] : karte.weicheGrund) {
    auto id = karte.weicheID.find(key);
    // Skips contacts without a turnout id, which the display could not name, and those that count
    // as having information because they are occupied.
    if (id == karte.weicheID.end() || id->second.empty() || karte.weicheMit.contains(key)) continue;
    if (!zeigt(a, g.art, g.itf, now)) continue;
    auto n = karte.weicheName.find(key);
    aus.weichen.push_back({id->second, n == karte.weicheName.end() ? id->second : n->second, g});
  }
}

// --- Logbook texts ---

std::string melderAusfallSatz(const std::string& ursache, const std::vector<std::string>& bloecke,
                              bool warAktiv) {
  // Up to five blocks are named in full. With seven, the first five are listed and the rest
  // becomes "und 2 weitere".
  constexpr size_t kZeigen = 5;
  const size_t n = std::min(bloecke.size(), kZeigen);
  std::string liste;
  for (size_t i = 0; i < n; ++i) liste += (i ? ", " : "") + bloecke[i];
  if (bloecke.size() > kZeigen) {
    const auto weitere = static_cast<int64_t>(bloecke.size() - kZeigen);
    return warAktiv ? base::sprintf(
                          "liefert keine Melder mehr (%s) — die Automatik fährt nicht "
                          "mehr in: %s und %d weitere.",
                          ursache, liste, weitere)
                    : base::sprintf(
                          "liefert keine Melder (%s) — die Automatik fährt nicht in: %s "
                          "und %d weitere.",
                          ursache, liste, weitere);
  }
  return warAktiv ? base::sprintf(
                        "liefert keine Melder mehr (%s) — die Automatik fährt nicht "
                        "mehr in: %s.",
                        ursache, liste)
                  : base::sprintf("liefert keine Melder (%s) — die Automatik fährt nicht in: %s.",
                                  ursache, liste);
}

std::vector<std::string> auskunftBetroffen(const melderAuskunft& a, const FahrKarte& topo,
                                           const std::string& itf) {
  // Asked once up front, since the answer is the same for every sensor that names no station.
  const bool ohneFehlt = !a.melderStand("").mit;
  std::set<std::string> namen;
  for (const auto& [id, b] : topo) {
    const bool trifft =
        std::any_of(b.Melders.begin(), b.Melders.end(), [&](const FollowerMelder& m) {
          return !m.Addr.empty() && (m.Itf == itf || (m.Itf.empty() && ohneFehlt));
        });
    if (!trifft) continue;
    const std::string_view n = base::trimSpace(b.Name);
    // The set sorts the names and merges blocks that share one, so the result can be shorter than
    // the number of blocks affected. A name that is empty after trimming is replaced by the block
    // id.
    namen.insert(n.empty() ? "Block " + id : std::string(n));
  }
  return {namen.begin(), namen.end()};
}

}  // namespace talvor::follower
