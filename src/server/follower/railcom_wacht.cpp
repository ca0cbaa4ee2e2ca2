#include "server/follower/railcom_wacht.h"

#include <map>
#include <algorithm>
#include <cassert>
#include <charconv>
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "base/text_trim.h"
#include "follower/railcom.h"
#include "project/fahrzeug.h"
#include "server/antwort.h"
#include "server/fahren/auftrag.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/follower/hub.h"
#include "server/follower/takt.h"
#include "server/logbuch/logbuch.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

namespace {

constexpr size_t kSchalterKoerper = 4096;

std::string kanalSchluessel(const std::string& itf, const FeedbackChannel& c) {
  return follower::rcSchluessel(itf, std::to_string(c.Module) + "." + std::to_string(c.Channel));
}

// The same key written into `out`, without temporary strings.
void kanalSchluesselIn(std::string& out, const std::string& itf, const FeedbackChannel& c) {
  char puffer[48];
  char* e = std::to_chars(puffer, puffer + sizeof puffer, c.Module).ptr;
  *e++ = '.';
  e = std::to_chars(e, puffer + sizeof puffer, c.Channel).ptr;
  out.assign(itf).append("|").append(puffer, e);
}

// The one train whose numbers the channel reads; null when it reads none, or one of no train or
// of another train.
const std::string* selbstZug(const FeedbackChannel& c,
                             const std::map<int64_t, std::string>& zugVon) {
  const std::string* zug = nullptr;
  for (int64_t n : c.RailCom) {
    if (n <= 0) continue;
    auto it = zugVon.find(n);
    if (it == zugVon.end() || (zug != nullptr && *zug != it->second)) return nullptr;
    zug = &it->second;
  }
  return zug;
}

}  // namespace

const FeedbackState& rcOhneAusBloecke(const FeedbackState& state, const follower::FahrKarte& topo,
                                      std::optional<FeedbackState>& kopie) {
  if (topo.empty()) return state;
  // The map's sets are made only for a picture with a reading to drop.
  std::optional<follower::rcAusAn> mengen;
  for (size_t i = 0; i < state.Channels.size(); ++i) {
    const FeedbackChannel& c = state.Channels[i];
    if (c.Channel <= 0 || (c.RailCom.empty() && c.RailComDirs.empty())) continue;
    if (!mengen) {
      // Most maps have no block with RailCom off: then nothing is dropped, and the sets of
      // every sensor's key are not made.
      const bool ausDa = std::any_of(topo.begin(), topo.end(), [](const auto& e) {
        return e.second.RailComAus && !e.second.Melders.empty();
      });
      if (!ausDa) return state;
      mengen = follower::rcAusAnMengen(topo);
      if (mengen->aus.empty()) return state;
    }
    if (!follower::rcNurAus(*mengen, kanalSchluessel(state.InterfaceID, c))) continue;
    if (!kopie) kopie = state;
    FeedbackChannel& k = kopie->Channels[i];
    k.RailCom = json::List<int64_t>();
    k.RailComDirs = json::List<int64_t>();
  }
  return kopie ? *kopie : state;
}

void rcBildSichtNehmen(const FeedbackState& state, rcBildSicht& out) {
  out.aufsteigend = true;
  out.lesend.clear();
  for (size_t i = 0; i < state.Channels.size(); ++i) {
    const FeedbackChannel& c = state.Channels[i];
    if (i > 0) {
      const FeedbackChannel& v = state.Channels[i - 1];
      if (!(std::pair{v.Module, v.Channel} < std::pair{c.Module, c.Channel}))
        out.aufsteigend = false;
    }
    if (c.Channel > 0 && (!c.RailCom.empty() || !c.RailComDirs.empty())) out.lesend.push_back(i);
  }
}

const FeedbackState& rcOhneAusBloecke(const FeedbackState& state, const follower::FahrKarte& topo,
                                      std::optional<FeedbackState>& kopie, rcBildSicht& sicht,
                                      const follower::rcAusAn* mengen) {
  // Channels outside the view read nothing, and without a sensor of a block with RailCom off
  // nothing is dropped.
  if (topo.empty() || mengen == nullptr) return state;
  bool weg = false;
  for (size_t i : sicht.lesend) {
    if (!follower::rcNurAus(*mengen, kanalSchluessel(state.InterfaceID, state.Channels[i])))
      continue;
    if (!kopie) kopie = state;
    FeedbackChannel& k = kopie->Channels[i];
    k.RailCom = json::List<int64_t>();
    k.RailComDirs = json::List<int64_t>();
    weg = true;
  }
  if (weg)
    std::erase_if(sicht.lesend, [&](size_t i) {
      const FeedbackChannel& c = kopie->Channels[i];
      return c.RailCom.empty() && c.RailComDirs.empty();
    });
  return kopie ? *kopie : state;
}

bool rcBildSichtGilt(const FeedbackState& state, const rcBildSicht& sicht) {
  rcBildSicht frisch;
  rcBildSichtNehmen(state, frisch);
  return frisch == sicht;
}

RailComWacht::RailComWacht(Server& s) : platz(s), s_(s) {}

void RailComWacht::rcBildPruefen(const FeedbackState& state, follower::followerLauf& lauf,
                                 bool grace, base::Time now) {
  rcBildSicht& sicht = bildSicht_;
  rcBildSichtNehmen(state, sicht);
  // The sets of the map's sensor keys, made once for the map whose contact list is kept with
  // them, and only for a picture with a reading.
  const follower::rcAusAn* mengen = nullptr;
  std::optional<follower::rcAusAn> eigen;
  if (!lauf.topo.empty() && !sicht.lesend.empty()) {
    const auto machen = [&]() -> std::optional<follower::rcAusAn> {
      const bool ausDa = std::any_of(lauf.topo.begin(), lauf.topo.end(), [](const auto& e) {
        return e.second.RailComAus && !e.second.Melders.empty();
      });
      if (ausDa)
        if (follower::rcAusAn m = follower::rcAusAnMengen(lauf.topo); !m.aus.empty()) return m;
      return std::nullopt;
    };
    const std::optional<follower::rcAusAn>* m = ausMengen_.fuer(lauf.topo, lauf.kontakte, machen);
    if (m == nullptr) m = &(eigen = machen());
    mengen = *m ? &**m : nullptr;
  }
  std::optional<FeedbackState> kopie;
  const FeedbackState& gefiltert = rcOhneAusBloecke(state, lauf.topo, kopie, sicht, mengen);
#ifndef NDEBUG
  {
    std::optional<FeedbackState> k;
    const FeedbackState& voll = rcOhneAusBloecke(state, lauf.topo, k);
    assert(voll.Channels.size() == gefiltert.Channels.size());
    for (size_t i = 0; i < voll.Channels.size(); ++i)
      assert(voll.Channels[i].RailCom == gefiltert.Channels[i].RailCom &&
             voll.Channels[i].RailComDirs == gefiltert.Channels[i].RailComDirs);
  }
#endif
  (void)rcGuardCheck(gefiltert, sicht, lauf, grace, now);
  platz.rcPlaceCheck(gefiltert, sicht, grace, lauf, now);
  rcSelfMelderUpdate(gefiltert, sicht);
}

void RailComWacht::anschliessen() {
  // The tick builds its world with the central lock held and reads the map itself; a route
  // query takes a snapshot.
  s_.follower().nachbarn.regeln.turnoutRcSelfFromTopo =
      [this](const follower::FahrKarte& karte, bool zentraleGehalten)
          TALVOR_NO_THREAD_SAFETY_ANALYSIS {
            std::shared_ptr<const std::map<std::string, std::string>> r;
            // The engine's contact list spares every world build a walk over the whole map;
            // one made for another map is not used.
            const fahrstrasse::dispatcher* d = s_.dispatcher.get();
            static const std::shared_ptr<const follower::KartenKontakte> keine;
            const std::shared_ptr<const follower::KartenKontakte>& kontakte =
                d && d->kontakte ? *d->kontakte : keine;
            // Read where it stands, under a shared lock when the caller holds none: a copy
            // of the map for each world build of a departure pass is not needed.
            const auto lesen = [&] {
              s_.mu.assertHeld();
              r = rcSelfWeichenLocked(karte, kontakte);
            };
            if (zentraleGehalten) {
              lesen();
            } else {
              base::ReadOnlyLock lock(s_.mu);
              lesen();
            }
            return r;
          };
  s_.zustand().ergaenzer.push_back([this](StateResponse& st) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    st.rcGuardStop = !rcGuardStopOff;
  });
}

void RailComWacht::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/follower/rcguard",
             [this](http::ResponseWriter& w, http::Request& r) { handleRcGuard(w, r); });
  mux.handle("/api/rc/eich/absorbed", [this](http::ResponseWriter& w, http::Request& r) {
    platz.handleRcEichAbsorbed(w, r);
  });
}

// The other parts take the central lock through their own server reference; checked at run time.
rcNummernKarte RailComWacht::rcNummernKarteLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  rcNummernKarte k;
  const project::File& p = s_.project;
  for (const auto& [n, traeger] : project::RcTraeger(p.Locos, p.Trains)) {
    std::vector<std::string> zuege;
    for (const std::string& t : traeger)
      if (!t.empty()) zuege.push_back(t);
    if (zuege.size() > 1) {
      k.doppelt[n] = true;
    } else if (zuege.size() == 1) {
      k.zug[n] = zuege.front();
    }
  }
  std::map<std::string, const project::Loco*> index;
  for (const project::Loco& l : p.Locos) index[l.ID] = &l;
  for (const project::Train& t : p.Trains)
    for (const project::TrainVehicle& v : t.Locos)
      if (auto it = index.find(v.ID); it != index.end())
        if (const int64_t n = project::RcAdresseAktiv(*it->second); n > 0)
          k.nummern[t.ID].push_back(n);
  return k;
}

std::vector<int64_t> RailComWacht::rcNummernZurFahradresse(int64_t adresse) {
  std::vector<int64_t> out;
  bool gefunden = false;
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos) {
      if (l.Address != adresse) continue;
      gefunden = true;
      if (const int64_t n = project::RcAdresseAktiv(l); n > 0) out.push_back(n);
    }
  }
  if (!gefunden && adresse > 0) return {adresse};
  return out;
}

const rcNummernKarte& RailComWacht::rcNummernKarteMerkLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (!karteAbdruck_.gleich(s_.project)) {
    karte_ = rcNummernKarteLocked();
    karteAbdruck_.nehmen(s_.project);
  }
  return karte_;
}

bool RailComWacht::rcSelfMelderGleichLocked(
    const FeedbackState& state, const std::map<int64_t, std::string>& zugVon, std::string& key,
    const rcBildSicht* sicht) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (!rcSelfMelder) return false;
  // The update drops the entries under the interface's prefix and writes one per channel that
  // reads only one train's numbers: with distinct channels, each key is written at most once,
  // so the map stays as it is when those entries are exactly the ones written.
  key.assign(state.InterfaceID).append("|");
  size_t eintraege = 0;
  for (auto it = rcSelfMelder->lower_bound(key);
       it != rcSelfMelder->end() && it->first.starts_with(key); ++it)
    ++eintraege;
  // Whether the entry channel `c` would write is in the map; counts the entries it writes. The
  // lambda is outside the lock analysis' view, so it reads the map through a reference.
  const auto& selbst = *rcSelfMelder;
  const auto eintragStimmt = [&](const FeedbackChannel& c, size_t& geschrieben) {
    const std::string* zug = selbstZug(c, zugVon);
    if (zug == nullptr) return true;
    ++geschrieben;
    kanalSchluesselIn(key, state.InterfaceID, c);
    auto it = selbst.find(key);
    return it != selbst.end() && it->second == *zug;
  };
  // With ascending channels only those with a reading can write an entry.
  if (sicht != nullptr && sicht->aufsteigend) {
    const auto gleich = [&] {
      size_t geschrieben = 0;
      for (size_t i : sicht->lesend)
        if (!eintragStimmt(state.Channels[i], geschrieben)) return false;
      return geschrieben == eintraege;
    };
    const bool r = gleich();
    assert(r == rcSelfMelderGleichLocked(state, zugVon, key, nullptr));
    return r;
  }
  size_t geschrieben = 0;
  std::optional<std::pair<int64_t, int64_t>> letzter;
  for (const FeedbackChannel& c : state.Channels) {
    if (c.Channel <= 0) continue;
    // Ascending channels are distinct, and so are their keys.
    const std::pair<int64_t, int64_t> k{c.Module, c.Channel};
    if (letzter && !(*letzter < k)) return false;
    letzter = k;
    if (!eintragStimmt(c, geschrieben)) return false;
  }
  return geschrieben == eintraege;
}

void RailComWacht::rcSelfMelderUpdate(const FeedbackState& state) {
  rcBildSicht sicht;
  rcBildSichtNehmen(state, sicht);
  rcSelfMelderUpdate(state, sicht);
}

void RailComWacht::rcSelfMelderUpdate(const FeedbackState& state, const rcBildSicht& sicht) {
  assert(rcBildSichtGilt(state, sicht));
  std::string key;
  // A picture that would change nothing needs the central lock only shared.
  {
    base::ReadOnlyLock lock(s_.mu);
    if (rcSelfMelderGleichLocked(state, rcNummernKarteMerkLocked().zug, key, &sicht)) return;
  }
  base::MutexLock lock(s_.mu);
  const std::map<int64_t, std::string>& zugVon = rcNummernKarteMerkLocked().zug;
  if (!rcSelfMelder) rcSelfMelder.emplace();
  const std::string vorn = state.InterfaceID + "|";
  std::erase_if(rcSelfMelder->aendern(),
                [&](const auto& e) { return e.first.rfind(vorn, 0) == 0; });
  for (const FeedbackChannel& c : state.Channels) {
    if (c.Channel <= 0) continue;
    if (const std::string* zug = selbstZug(c, zugVon)) {
      kanalSchluesselIn(key, state.InterfaceID, c);
      (*rcSelfMelder)[key] = *zug;
    }
  }
}

std::shared_ptr<const std::map<std::string, std::string>> RailComWacht::rcSelfWeichenLocked(
    const follower::FahrKarte& karte,
    const std::shared_ptr<const follower::KartenKontakte>& kontakte)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  const std::map<std::string, std::string>* selbst =
      rcSelfMelder ? &rcSelfMelder->basis() : nullptr;
  const auto frisch = [&]() -> std::shared_ptr<const std::map<std::string, std::string>> {
    auto w = follower::turnoutRcSelfFromTopo(karte, selbst, kontakte.get());
    if (!w) return nullptr;
    return std::make_shared<const std::map<std::string, std::string>>(std::move(*w));
  };
  if (selbst == nullptr || selbst->empty()) return nullptr;
  // Only a list made for this map is read in place of the map: then the list and the self map
  // are all the answer depends on.
  if (!follower::kontakteFuer(kontakte.get(), karte)) return frisch();
  std::shared_ptr<const rcSelfWeichen> alt = rcSelfWeichen_.load();
  // A list without a turnout contact: no stand of the self map changes the answer, so none
  // is copied for a record.
  if (alt && alt->kontakte == kontakte && alt->ohneWeichen) {
    assert(!follower::turnoutRcSelfFromTopo(karte, selbst, kontakte.get()));
    return nullptr;
  }
  const uint64_t stand = rcSelfMelder->stand();
  // The same stand proves the same self map without comparing it.
  if (alt && alt->kontakte == kontakte && alt->selbstStand == stand) {
#ifndef NDEBUG
    assert(alt->selbst == *selbst);
    const auto f = follower::turnoutRcSelfFromTopo(karte, selbst, kontakte.get());
    assert(alt->weichen ? f && *f == *alt->weichen : !f);
#endif
    return alt->weichen;
  }
  // Equal content under a new stand keeps the answer, now under that stand.
  const bool gleich = alt && alt->kontakte == kontakte && alt->selbst == *selbst;
  auto neu = std::make_shared<rcSelfWeichen>();
  neu->kontakte = kontakte;
  neu->ohneWeichen = std::all_of(kontakte->kontakte.begin(), kontakte->kontakte.end(),
                                 [](const follower::KartenKontakt& k) { return k.stueck; });
  if (!neu->ohneWeichen) neu->selbst = *selbst;
  neu->selbstStand = stand;
  neu->weichen = neu->ohneWeichen ? nullptr : gleich ? alt->weichen : frisch();
  assert(!neu->ohneWeichen || !frisch());
  std::shared_ptr<const std::map<std::string, std::string>> r = neu->weichen;
  rcSelfWeichen_.store(std::move(neu));
  return r;
}

std::optional<std::map<std::string, std::string>> RailComWacht::rcSelfMelderSnapshot() {
  base::ReadOnlyLock lock(s_.mu);
  if (!rcSelfMelder || rcSelfMelder->empty()) return std::nullopt;
  return rcSelfMelder->basis();
}

void RailComWacht::handleRcGuard(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    bool stop = false;
    {
      base::ReadOnlyLock lock(s_.mu);
      stop = !rcGuardStopOff;
    }
    return writeJSON(w, json::Value(json::Value::Object{{"stop", json::Value(stop)}}));
  }
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  base::Result<std::string> body = r.body(kSchalterKoerper);
  if (koerperZuGross(w, body)) return;
  json::Value v;
  const json::Value* stop = nullptr;
  if (body && json::unmarshal(*body, v) && v.isObject()) stop = v.find("stop");
  if (stop == nullptr || !stop->isBool())
    return textAntwort(w, 400, "erwarte {\"stop\": true|false}");
  const bool an = stop->asBool();
  {
    base::MutexLock lock(s_.mu);
    rcGuardStopOff = !an;
  }
  s_.logf(an ? "RC-Wächter: Sofort-Stopp (Stufe 2) EINGESCHALTET."
             : "RC-Wächter: Sofort-Stopp (Stufe 2) AUSGESCHALTET — es wird nur noch gewarnt (⚠).");
  writeJSON(w,
            json::Value(json::Value::Object{{"ok", json::Value(true)}, {"stop", json::Value(an)}}));
}

}  // namespace talvor::server

namespace talvor::server {

follower::rcSchnappschuss RailComWacht::rcSchnappschussLocked(const follower::followerLauf* lauf)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  follower::rcSchnappschuss snap;
  const project::File& p = s_.project;
  std::map<std::string, std::string> namen;
  for (const project::Interface& itf : p.Interfaces)
    if (std::string n(base::trimSpace(itf.Name)); !n.empty()) namen[itf.ID] = n;
  snap.melderText = [namen, menge = melderZ21Projekt(&p)](const std::string& key) {
    return rcMelderText(namen, menge, key);
  };
  rcNummernKarte k = rcNummernKarteLocked();
  snap.nummernVon = std::move(k.nummern);
  snap.doppelt = std::move(k.doppelt);
  std::map<int64_t, std::vector<std::string>> doppelNamen;
  for (const project::Loco& l : p.Locos) {
    const int64_t n = project::rcNummerFuer(l.Protocol, l.Address, l.RailComAddress);
    if (n <= 0) continue;
    snap.bekannt.insert(n);
    if (std::string name(base::trimSpace(l.Name)); !name.empty()) {
      snap.lokName[n] = name;
      if (snap.doppelt.contains(n)) doppelNamen[n].push_back(name);
    }
  }
  for (const auto& [n, liste] : doppelNamen)
    snap.lokName[n] = base::join(liste, "/") + " (Doppelnummer)";
  for (const project::Wagon& w : p.Wagons)
    if (const int64_t n = project::rcNummerFuer(w.Protocol, w.Address, 0); n > 0)
      snap.bekannt.insert(n);
  if (lauf == nullptr)
    for (const auto& [key, pos] : p.TurnoutPos) snap.lagen[key] = pos;
  std::map<std::string, const project::Loco*> ersteLok;  // the first locomotive of an id
  for (const project::Loco& l : p.Locos) ersteLok.emplace(l.ID, &l);
  for (const project::Train& t : p.Trains) {
    if (std::string n(base::trimSpace(t.Name)); !n.empty()) snap.zugName[t.ID] = n;
    if (t.LenCm > 0) snap.laengen[t.ID] = t.LenCm;
    if (!t.Placement || t.Placement->BlockID.empty()) continue;
    snap.platzBlock[t.ID] = t.Placement->BlockID;
    if (!t.Placement->FromBlock.empty()) snap.platzVon[t.ID] = t.Placement->FromBlock;
    for (const project::TrainVehicle& v : t.Locos)
      if (auto it = ersteLok.find(v.ID); it != ersteLok.end()) {
        const project::Loco& l = *it->second;
        const int64_t n = project::rcNummerFuer(l.Protocol, l.Address, l.RailComAddress);
        if (n >= 1 && !snap.doppelt.contains(n)) snap.zugVon[n] = t.ID;
      }
  }
  if (lauf != nullptr) {
    snap.koerperMelder =
        follower::zugkoerperMelder(lauf->topo, lauf->trainSt, snap.laengen, p.TurnoutPos);
    snap.koerperRand = follower::zugkoerperMelderRand(lauf->topo, lauf->trainSt, snap.laengen,
                                                      p.TurnoutPos, follower::kRcRandCm);
  }
  snap.stoppAus = rcGuardStopOff;
  return snap;
}

std::vector<follower::rcConflict> RailComWacht::rcGuardCheck(const FeedbackState& state,
                                                             follower::followerLauf& lauf,
                                                             bool grace, base::Time now) {
  rcBildSicht sicht;
  rcBildSichtNehmen(state, sicht);
  return rcGuardCheck(state, sicht, lauf, grace, now);
}

std::vector<follower::rcConflict> RailComWacht::rcGuardCheck(const FeedbackState& state,
                                                             const rcBildSicht& sicht,
                                                             follower::followerLauf& lauf,
                                                             bool grace, base::Time now) {
  assert(rcBildSichtGilt(state, sicht));
  if (lauf.topo.empty()) return {};
  // Without a new address there is nothing to judge: the memory is updated and the project's
  // figures are not needed. Channels outside the view read no number.
  bool neu = false;
  std::string& key = waechterKey_;
  for (size_t i : sicht.lesend) {
    const FeedbackChannel& c = state.Channels[i];
    if (grace || neu) break;
    // Most channels read no address: only those that do are looked up.
    if (std::none_of(c.RailCom.begin(), c.RailCom.end(), [](int64_t n) { return n > 0; })) continue;
    kanalSchluesselIn(key, state.InterfaceID, c);
    const auto alt = lauf.rcSeen.find(key);
    for (int64_t n : c.RailCom)
      if (n > 0 && (alt == lauf.rcSeen.end() || !alt->second.contains(n))) neu = true;
  }
  follower::rcSchnappschuss snap;
  if (neu) {
    {
      base::ReadOnlyLock lock(s_.mu);
      snap = rcSchnappschussLocked(&lauf);
    }
    // The map's tables are made once for a map the engine loaded.
    if (const auto* karte = guardKarte_.fuer(lauf.topo, lauf.kontakte, [&] {
          return std::make_shared<const follower::rcGuardKarte>(
              follower::rcGuardKarteAus(lauf.topo));
        }))
      snap.karte = *karte;
  }
  std::map<std::string, std::string> weicheVon;
  const fahrstrasse::dispatcher* d = s_.dispatcher.get();
  if (d != nullptr)
    for (const auto& [key, e] : d->resTurnout) weicheVon[key] = e.owner;
  follower::rcLage lage{.topo = lauf.topo,
                        .trainSt = lauf.trainSt,
                        .orders = lauf.orders,
                        .melderOcc = lauf.melderOcc,
                        .melderRise = lauf.melderRise,
                        .held = d != nullptr ? &d->held : nullptr,
                        .weicheVon = &weicheVon,
                        .now = now};
  std::vector<follower::rcKanalSicht>& kanaele = waechterSichten_;
  kanaele.clear();
  const auto sichtVon = [](const FeedbackChannel& c) {
    return follower::rcKanalSicht{
        .Module = c.Module, .Channel = c.Channel, .Occupied = c.Occupied, .RailCom = c.RailCom};
  };
  if (!sicht.aufsteigend) {
    for (const FeedbackChannel& c : state.Channels) kanaele.push_back(sichtVon(c));
  } else {
    // Distinct channels: one that reads no number only clears its key from the memory, so
    // besides those with a reading only the channels of the memory's keys are judged, found by
    // their numbers. The order stays the state's.
    std::vector<size_t>& stellen = waechterStellen_;
    stellen.assign(sicht.lesend.begin(), sicht.lesend.end());
    const std::string praefix = state.InterfaceID + "|";
    for (auto it = lauf.rcSeen.lower_bound(praefix);
         it != lauf.rcSeen.end() && std::string_view(it->first).starts_with(praefix); ++it) {
      const auto k = follower::rcKanalAus(std::string_view(it->first).substr(praefix.size()));
      if (!k) continue;
      const auto pos =
          std::lower_bound(state.Channels.begin(), state.Channels.end(), *k,
                           [](const FeedbackChannel& c, const std::pair<int64_t, int64_t>& x) {
                             return std::pair{c.Module, c.Channel} < x;
                           });
      if (pos != state.Channels.end() && pos->Module == k->first && pos->Channel == k->second)
        stellen.push_back(static_cast<size_t>(pos - state.Channels.begin()));
    }
    std::sort(stellen.begin(), stellen.end());
    stellen.erase(std::unique(stellen.begin(), stellen.end()), stellen.end());
#ifndef NDEBUG
    for (size_t i = 0; i < state.Channels.size(); ++i) {
      if (std::binary_search(stellen.begin(), stellen.end(), i)) continue;
      const FeedbackChannel& c = state.Channels[i];
      assert(c.Channel <= 0 ||
             (std::none_of(c.RailCom.begin(), c.RailCom.end(), [](int64_t n) { return n > 0; }) &&
              !lauf.rcSeen.contains(kanalSchluessel(state.InterfaceID, c))));
    }
#endif
    for (size_t i : stellen) kanaele.push_back(sichtVon(state.Channels[i]));
  }
  const bool aus = snap.stoppAus;
  std::vector<follower::rcConflict> befunde =
      follower::rcGuardPruefenAus(snap, lage, state.InterfaceID, kanaele, grace, lauf.rcSeen,
                                  [&](const std::string& train, const std::string& grund) {
                                    return !aus && rcSofortStopp(lauf, train, grund);
                                  });
  for (const follower::rcConflict& c : befunde) {
    s_.logf(c.Stopped ? "RC-Wächter STOPP (%s): %s" : "RC-Wächter ⚠ (%s): %s",
            zugImLog(s_, c.Train), c.Reason);
    followerBroadcastConflict(c);
  }
  return befunde;
}

bool RailComWacht::rcSofortStopp(follower::followerLauf& lauf, const std::string& train,
                                 const std::string& reason) {
  auto order = lauf.orders.find(train);
  if (order == lauf.orders.end()) return false;
  const std::string lead = s_.fahrauftraege().followerLeadLocoID(train);
  if (lead.empty()) return false;
  driveCmd cmd{.trainID = train,
               .locoID = lead,
               .step = 0,
               .dir = order->second.Dir,
               .reason = "RC-Wächter: Sofort-Stopp",
               .emergency = true,
               .einzeln = false,
               .nurMitlaeufer = false,
               .ohne = "",
               .gen = 0};
  if (s_.fahrauftraege().enqueueDriveCmd(cmd)) {
    lauf.orders.erase(order);
  } else if (!order->second.StopWanted || !order->second.StopEmergency) {
    // A full queue must not let the train drive on into the obstacle: the order's own stop
    // step sends the emergency stop on the next ticks.
    order->second.StopWanted = true;
    order->second.StopEmergency = true;
    s_.logf(
        "RC-Wächter: Sofort-Stopp für %s nicht eingereiht (Fahr-Warteschlange voll) — der "
        "Nothalt wird in den nächsten Takten wiederholt.",
        zugImLog(s_, train));
  }
  if (auto a = lauf.autoSt.find(train); a != lauf.autoSt.end()) {
    a->second.Departed = false;
    a->second.WaitWhy =
        "RC-Wächter-Stopp: " +
        (reason.empty() ? std::string("Konflikt prüfen, dann neu abfahren") : reason);
    if (s_.follower().followerBroadcastAutoMode)
      s_.follower().followerBroadcastAutoMode(train, a->second.Mode, a->second.On, false,
                                              a->second.WaitWhy);
  }
  return true;
}

namespace {

// A conflict's kind as the logbook says it; the stream's frame keeps the code.
std::string rcKonfliktArtWort(const std::string& kind) {
  static const std::map<std::string, std::string, std::less<>> worte = {
      {"planluecke", "Melder nicht im Plan"},
      {"falschfahrt", "Falschfahrt"},
      {"unerreichbar", "unerreichbarer Melder"},
      {"unbekannt", "unbekannte Adresse"},
      {"unterm_zug", "unter dem Zug"},
      {"nachbar", "Nachbarzug"},
      {"doppelnummer", "Doppelnummer"},
      {"eindringling", "fremde Lok"},
      {"ankunft", "Ankunft"},
  };
  auto it = worte.find(kind);
  return it == worte.end() ? kind : it->second;
}

}  // namespace

void RailComWacht::followerBroadcastConflict(const follower::rcConflict& c) {
  std::string name = c.Train;
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Train& t : s_.project.Trains)
      if (t.ID == c.Train) {
        if (std::string n(base::trimSpace(t.Name)); !n.empty()) name = n;
        break;
      }
  }
  std::string msg = c.Stopped ? "RC-Wächter STOPP" : "RC-Wächter";
  if (!c.Kind.empty()) msg += " (" + rcKonfliktArtWort(c.Kind) + ")";
  msg += ": " + c.Reason;
  s_.logbuch().logbuchAppendServer("block", name, msg, c.Stopped ? 3 : 2);
  base::Result<std::string> roh = json::marshal(c);
  if (!roh) return;
  if (followerFrame f = followerFrameAus("conflict", {{"conflict", json::Raw(std::move(*roh))}}))
    s_.follower().hub().broadcast(std::move(f));
}

}  // namespace talvor::server
