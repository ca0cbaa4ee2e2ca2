// Room making of shadow stations. It never forces anything: a stored train is only sent out
// when it has a target of its own, attempts come at most every 5 s per station, and each
// report repeats at most every 600 s per content.
//
// Engine task only; the central lock only where the trains are read and inside the lookups
// that take it themselves.
#include "server/follower/sbh_platz.h"

#include <algorithm>
#include <chrono>

#include "automatik/absage.h"
#include "base/format.h"
#include "base/strings.h"
#include "fahrstrasse/ketten.h"
#include "project/zug.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kPlatzVersuch = 5s;
// Counted per track in haengendeBuchung from the first tick the track is seen hanging, not from
// the moment it was booked.
constexpr base::Duration kHaengtAb = 90s;
constexpr base::Duration kBeobachtungsLuecke = 5s;
constexpr base::Duration kMeldungWieder = 600s;
constexpr base::Duration kGeduldStandard = 30s;
// The NUL ends the kind part of a report key. All reports of a station share one entry in
// `gemeldet`, and this prefix lets haengendeBuchung recognise and drop its own kind without
// touching a "platz" report.
const std::string kHaengtPrefix = std::string("haengt") + '\0';

// Compares the whole wait text with the two constants, so a text with anything appended no longer
// counts as waiting for a track. The same test picks the waiting trains and clears old entries
// from `platzFuer`.
bool wartetAufPlatz(const std::string& text) {
  return text == automatik::kKeinZielVorwaerts || text == automatik::kKeinZielPfeil;
}

const std::map<std::string, std::string>& zugBahnhofVon(const sbhPlatzLage& lage) {
  static const std::map<std::string, std::string> keiner;
  return lage.zugBahnhof ? *lage.zugBahnhof : keiner;
}

// A missing key counts as not young, so a first attempt or report is never held back. The limit
// itself is already too old: with a stamp at 100 s and d = 5 s the answer is true at 104 s and
// false at 105 s.
bool juengerAls(const std::map<std::string, base::Time>& m, const std::string& key, base::Time now,
                base::Duration d) {
  auto it = m.find(key);
  return it != m.end() && now.sub(it->second) < d;
}

}  // namespace

// An unknown station gives an empty list, so callers can loop without a check of their own.
const std::vector<std::string>& sbhPlatzLage::gleiseVon(const std::string& id) const {
  static const std::vector<std::string> keine;
  if (gleise == nullptr) return keine;
  auto it = gleise->find(id);
  return it == gleise->end() ? keine : it->second;
}

// Null means that the picture shows no train on the track. The pointer leads into the map behind
// `bilder` and is valid only as long as that entry is.
const sbhGleisBild* sbhPlatzLage::bildAuf(const std::string& id, const std::string& gleis) const {
  if (bilder == nullptr) return nullptr;
  auto b = bilder->find(id);
  if (b == bilder->end()) return nullptr;
  auto g = b->second.find(gleis);
  return g == b->second.end() ? nullptr : &g->second;
}

// Only a track without a train in the picture counts; one that is reserved while a train still
// stands on it does not. Without the `besitzer` callback nothing counts as booked.
bool sbhPlatzLage::gebuchtLeer(const std::string& id) const {
  if (!besitzer) return false;
  for (const std::string& g : gleiseVon(id))
    if (bildAuf(id, g) == nullptr && !besitzer(g).empty()) return true;
  return false;
}

// The entry may name a different station than `station`, so the booked tracks are looked up under
// the station stored in it. This query also changes `g`: an entry that no longer holds is erased,
// and the waiting train may be served anew.
bool sbhPlatzLage::schonBedient(const std::string& wartend, follower::sbhGedaechtnis& g) const {
  auto it = g.platzFuer.find(wartend);
  if (it == g.platzFuer.end()) return false;
  if (g.ausfahrt.contains(it->second.zug) || gebuchtLeer(it->second.bhf)) return true;
  g.platzFuer.erase(it);
  return false;
}

std::vector<sbhWartender> sbhWartende(Server& s, const std::string& station,
                                      const std::map<std::string, follower::autoState>& autoSt,
                                      const std::map<std::string, follower::goOrder>& orders,
                                      const std::map<std::string, std::string>& zugBahnhof,
                                      base::Duration geduld, base::Time now) {
  if (geduld <= base::Duration::zero()) geduld = kGeduldStandard;
  std::map<std::string, const follower::autoState*> wartend;
  for (const auto& [id, a] : autoSt) {
    // Leaves only automatic trains under way with nothing further planned. Trains on a home run, a
    // measuring run or with a plan are not looking for a storage track here.
    if (!a.On || !a.Departed || a.Mode != "auto" || a.HomeRun || !a.Plan.empty() || a.Messfahrt)
      continue;
    if (orders.contains(id)) continue;
    // A train standing on a track of this very station does not wait in front of it; one stored on
    // a track of another station still passes this check.
    if (auto z = zugBahnhof.find(id); z != zugBahnhof.end() && z->second == station) continue;
    // Without a start time no waiting period can be measured, so such a train is left out. With 30
    // s of patience a train waiting 29 s is skipped and one waiting exactly 30 s is taken.
    if (!wartetAufPlatz(a.WaitWhy) || a.WaitSince.isZero() || now.sub(a.WaitSince) < geduld)
      continue;
    wartend[id] = &a;
  }
  std::vector<sbhWartender> r;
  if (wartend.empty()) return r;
  {
    // The lock covers only the reading of the project's trains. It ends with this block, before
    // the sort and before the callers start their route searches.
    base::ReadOnlyLock lock(s.mu);
    for (const project::Train& t : s.project.Trains) {
      auto w = wartend.find(t.ID);
      // Takes only trains that are placed on a block, are not stored and have a locomotive.
      if (w == wartend.end() || !t.Placement || t.Placement->BlockID.empty() ||
          t.Placement->ParkedAt != 0 || t.Locos.empty())
        continue;
      r.push_back({t.ID, t.Name.empty() ? t.ID : t.Name, w->second->WaitSince,
                   w->second->Pfeil != nullptr});
    }
  }
  // The order decides who is served first. The id as tie-break keeps it the same from tick to
  // tick.
  std::sort(r.begin(), r.end(), [](const sbhWartender& a, const sbhWartender& b) {
    if (a.seit != b.seit) return a.seit.before(b.seit);
    return a.id < b.id;
  });
  return r;
}

bool sbhGleisFuer(Server& s, const sbhWartender& w, const std::string& gleis,
                  const std::string& schlaefer, const follower::followerLauf& lauf,
                  const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder) {
  // The track is cleared in a copy, as the tick's occupancy is shared with later steps. The
  // sleeper is also passed as the train to ignore, since erasing the block's occupancy alone would
  // leave it in the train picture.
  follower::BlockBelegung ohne = bloecke;
  ohne.erase(gleis);
  return freierPlatz(s, w.id, {gleis}, lauf.topo, lauf.trainSt, ohne, melder, w.nurVorwaerts, true,
                     schlaefer)
      .has_value();
}

std::pair<std::vector<sbhKand>, bool> sbhPlatzSchlaefer(Server& s, const sbhWartender& w,
                                                        const sbhPlatzLage& lage,
                                                        const follower::followerLauf& lauf,
                                                        const follower::BlockBelegung& bloecke,
                                                        const follower::MelderBelegung& melder) {
  const automatik::followerStation& st = *lage.station;
  // 1.
  if (sbhReturnTarget(s, w.id, st.ID, lauf.topo, lauf.trainSt, bloecke, melder, w.nurVorwaerts))
    return {{}, true};
  // 2.
  std::vector<sbhKand> r;
  // The result keeps the order of the station's tracks. A track drops out when it is empty, when
  // its train is not among the candidates, or when its block is missing from the map.
  for (const std::string& gleis : lage.gleiseVon(st.ID)) {
    const sbhGleisBild* bild = lage.bildAuf(st.ID, gleis);
    if (bild == nullptr) continue;
    auto k = std::find_if(lage.kandidaten.begin(), lage.kandidaten.end(),
                          [&](const sbhKand& x) { return x.id == bild->zug; });
    if (k == lage.kandidaten.end()) continue;
    auto b = lauf.topo.find(gleis);
    if (b == lauf.topo.end() || b->second.MustChain || b->second.Einspur) continue;
    if (sbhGleisFuer(s, w, gleis, bild->zug, lauf, bloecke, melder)) r.push_back(*k);
  }
  // An empty list with false means that the train finds no free track and no sleeper's departure
  // would help it.
  return {r, false};
}

sbhPlatzWahlErgebnis sbhPlatzWahl(Server& s, const std::vector<sbhKand>& schlaefer,
                                  const sbhPlatzLage& lage, follower::followerLauf& lauf,
                                  const follower::BlockBelegung& bloecke,
                                  const follower::MelderBelegung& melder) {
  // The sleepers are split into two groups, and those on their own home track are asked only when
  // none of the others has a target.
  const automatik::followerStation& st = *lage.station;
  const autoBetriebNachbarn& n = s.automatik().betrieb().nachbarn;
  const fahrstrasse::gleicheStation gleich =
      fahrstrasse::sameStationWith(s.bahnhoefe().stationsByBlock());
  std::vector<sbhKand> andere;
  std::vector<sbhKand> daheim;
  for (const sbhKand& k : schlaefer) {
    std::string gleis;
    for (const std::string& g : lage.gleiseVon(st.ID))
      if (const sbhGleisBild* b = lage.bildAuf(st.ID, g); b != nullptr && b->zug == k.id) gleis = g;
    // Without the home block lookup the home stays empty, and the train then counts among the
    // others.
    const std::string heim = n.trainHomeBlock ? n.trainHomeBlock(k.id) : "";
    // The home need not be the very same block: a track in the same chain as the home block also
    // counts.
    const bool zuHause = !heim.empty() && !gleis.empty() &&
                         fahrstrasse::followerChainSame(lauf.topo, heim, gleis, gleich);
    (zuHause ? daheim : andere).push_back(k);
  }
  static const std::map<std::string, int64_t> keineRaenge;
  const std::map<std::string, int64_t>& raenge = lage.gattRang ? *lage.gattRang : keineRaenge;
  const auto hatZiel = [&](const std::string& z) {
    return sbhHatZiel(s, z, lauf, bloecke, melder);
  };
  sbhPlatzWahlErgebnis e;
  const sbhWahl erst = sbhErsterMitZiel(st, andere, lauf.orders, raenge, s.zufall(), hatZiel);
  e.namen = erst.versucht;
  if (erst.kandidat) {
    e.zug = erst.kandidat;
    e.grund = erst.grund;
    return e;
  }
  const sbhWahl dann = sbhErsterMitZiel(st, daheim, lauf.orders, raenge, s.zufall(), hatZiel);
  // The names of both rounds are joined, so that a failure report lists everyone who was tried.
  e.namen.insert(e.namen.end(), dann.versucht.begin(), dann.versucht.end());
  e.zug = dann.kandidat;
  e.grund = dann.grund;
  e.vonHeimat = dann.kandidat.has_value();
  return e;
}

void sbhPlatzKlemmt(Server& s, const automatik::followerStation& st, const std::string& wartend,
                    const std::string& namen, follower::sbhGedaechtnis& g, base::Time now) {
  // The NULs keep the parts apart: without them "A" with "BC" and "AB" with "C" would give the
  // same key. Other names give another key and so a report at once.
  const std::string key = std::string("platz") + '\0' + wartend + '\0' + namen;
  if (auto alt = g.gemeldet.find(st.ID); alt != g.gemeldet.end() && alt->second == key &&
                                         juengerAls(g.gemeldetAm, st.ID, now, kMeldungWieder))
    return;
  // Stamped only when a report really goes out, so suppressed repeats do not push the next one
  // further away.
  g.gemeldet[st.ID] = key;
  g.gemeldetAm[st.ID] = now;
  s.logf(
      "🌑 %s: niemand macht Platz für %s (wartet vor dem Bahnhof) — kein erreichbares Ziel "
      "für %s.",
      st.Name, wartend, namen);
  s.logbuch().logbuchAppendServer(
      "bahnhof", st.Name,
      base::sprintf("Platz machen für %s geht nicht — kein erreichbares Ziel für %s", wartend,
                    namen),
      2);
}

// Needs a call in every tick, since it builds its own record of how long each track has hung. That
// is why sbhPlatzMachen calls it before the checks for gap and departures, which often end the
// step early.
std::optional<std::pair<std::string, std::string>> haengendeBuchung(
    follower::sbhGedaechtnis& g, const std::map<std::string, follower::goOrder>& orders,
    const follower::BlockBelegung& bloecke, base::Time now, const sbhPlatzLage& lage) {
  const std::string& id = lage.station->ID;
  std::optional<std::pair<std::string, std::string>> antwort;
  for (const std::string& gleis : lage.gleiseVon(id)) {
    // 1.–2.
    const std::string wer = lage.besitzer ? lage.besitzer(gleis) : "";
    auto belegt = bloecke.find(gleis);
    // All conditions must hold together: no train in the picture, a reserving train, no occupancy
    // reported, and no drive order for that train. With a drive order the train is still expected
    // to come.
    const bool haengt = lage.bildAuf(id, gleis) == nullptr && !wer.empty() &&
                        (belegt == bloecke.end() || !belegt->second) && !orders.contains(wer);
    if (!haengt) {
      g.platzLeer.erase(gleis);
      continue;
    }
    // 3. A gap in the observation starts the count anew.
    auto e = g.platzLeer.find(gleis);
    // A new owner also starts the count anew. Example: first seen at 0 s and then every tick, the
    // track is returned at 90 s; if the sightings at 40 s and 46 s have nothing between them, the
    // count restarts at 46 s and ends at 136 s at the earliest.
    if (e == g.platzLeer.end() || now.sub(e->second.zuletzt) > kBeobachtungsLuecke ||
        e->second.besitzer != wer)
      e = g.platzLeer.insert_or_assign(gleis, follower::sbhLeerSeit{now, now, wer}).first;
    e->second.zuletzt = now;
    // The loop goes on after the first find, because the other tracks need their `zuletzt`
    // refreshed or their count would restart.
    if (!antwort && now.sub(e->second.seit) >= kHaengtAb) antwort = {{gleis, wer}};
  }
  // 4. A hang that is over may be reported again at once.
  if (!antwort)
    if (auto alt = g.gemeldet.find(id);
        alt != g.gemeldet.end() && alt->second.starts_with(kHaengtPrefix)) {
      g.gemeldet.erase(alt);
      g.gemeldetAm.erase(id);
    }
  return antwort;
}

void sbhPlatzHaengtMelden(Server& s, const std::string& gleis, const std::string& besitzer,
                          follower::followerLauf& lauf, const sbhPlatzLage& lage,
                          const follower::BlockBelegung& bloecke,
                          const follower::MelderBelegung& melder) {
  const automatik::followerStation& st = *lage.station;
  follower::sbhGedaechtnis& g = lauf.sbh;
  const base::Time now = lage.now;
  // 1.
  if (juengerAls(g.platzAm, st.ID, now, kPlatzVersuch)) return;
  // With nobody waiting the attempt is not stamped, so the next tick may look again at once.
  const std::vector<sbhWartender> wartende =
      sbhWartende(s, st.ID, lauf.autoSt, lauf.orders, zugBahnhofVon(lage), g.warteGrenze, now);
  if (wartende.empty()) return;
  g.platzAm[st.ID] = now;
  // 2.
  const sbhWartender* wer = nullptr;
  // Looks for the longest waiting train that a departure could really help. If none is found the
  // hanging booking stays unreported, as it is not what holds anyone up.
  for (const sbhWartender& w : wartende) {
    auto [schlaefer, bedient] = sbhPlatzSchlaefer(s, w, lage, lauf, bloecke, melder);
    if (!bedient && !schlaefer.empty()) {
      wer = &w;
      break;
    }
  }
  if (wer == nullptr) return;
  // 3.
  const std::string key = kHaengtPrefix + gleis + '\0' + besitzer + '\0' + wer->id;
  if (auto alt = g.gemeldet.find(st.ID); alt != g.gemeldet.end() && alt->second == key &&
                                         juengerAls(g.gemeldetAm, st.ID, now, kMeldungWieder))
    return;
  g.gemeldet[st.ID] = key;
  g.gemeldetAm[st.ID] = now;
  // 4.
  const std::string name = s.follower().trainNameOf(besitzer);
  const std::string label = blockLabel(s, gleis);
  const std::string rat = "Fahrstraße freigeben, wenn sie nicht mehr gebraucht wird.";
  // When no name is found for the reserving train, the text leaves it out and names only the
  // track.
  const std::string text =
      name.empty() ? base::sprintf(
                         "Platz machen wartet — %s meldet frei, ist aber noch gebucht. %s wartet "
                         "vor dem Bahnhof. %s",
                         label, wer->name, rat)
                   : base::sprintf(
                         "Platz machen wartet — %s meldet frei, ist aber noch für %s gebucht. %s "
                         "wartet vor dem Bahnhof. %s",
                         label, name, wer->name, rat);
  s.logf("🌑 %s: %s", st.Name, text);
  s.logbuch().logbuchAppendServer("bahnhof", st.Name, text, 2);
}

// Sends out at most one train per call. The checks run from cheap to expensive, and the route
// searches come only after a waiting train is known.
void sbhPlatzMachen(Server& s, follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
                    const follower::MelderBelegung& melder, const sbhPlatzLage& lage) {
  const automatik::followerStation& st = *lage.station;
  follower::sbhGedaechtnis& g = lauf.sbh;
  const base::Time now = lage.now;
  // 1.
  if (!st.SbhPlatzMachen || !st.Schatten || st.Mode == "durchfahrt" || lage.kandidaten.empty())
    return;
  // 2.
  std::erase_if(g.platzFuer, [&](const auto& e) {
    // Drops the note of a train that is gone, switched off or no longer waiting for a track, so
    // that a later wait does not count as already served.
    auto a = lauf.autoSt.find(e.first);
    return a == lauf.autoSt.end() || !a->second.On || !wartetAufPlatz(a->second.WaitWhy);
  });
  // 3.
  const std::optional<std::pair<std::string, std::string>> haengt =
      haengendeBuchung(g, lauf.orders, bloecke, now, lage);
  // 4.
  if (juengerAls(
          g.letzteAbfahrt, st.ID, now,
          std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(st.SbhGapS))))
    return;
  // One departure at a time per station: while a train is still leaving, its track may yet become
  // the free one.
  for (const auto& [zug, bhf] : g.ausfahrt)
    if (bhf == st.ID) return;
  // 5.
  if (lage.gebuchtLeer(st.ID)) {
    // An empty booked track means that a train is expected, so nobody is sent out. Only when the
    // booking has hung long enough is it reported.
    if (haengt) sbhPlatzHaengtMelden(s, haengt->first, haengt->second, lauf, lage, bloecke, melder);
    return;
  }
  // 6.
  if (juengerAls(g.platzAm, st.ID, now, kPlatzVersuch)) return;
  const std::vector<sbhWartender> wartende =
      sbhWartende(s, st.ID, lauf.autoSt, lauf.orders, zugBahnhofVon(lage), g.warteGrenze, now);
  if (wartende.empty()) return;
  // Stamped before the searches, so that a fruitless attempt also counts towards the pause.
  g.platzAm[st.ID] = now;
  // 7.
  const sbhWartender* klemmt = nullptr;
  std::vector<std::string> klemmtNamen;
  for (const sbhWartender& w : wartende) {
    // Skips a train for which a departure is already on its way, otherwise each attempt could send
    // out another sleeper for it.
    if (lage.schonBedient(w.id, g)) continue;
    auto [schlaefer, bedient] = sbhPlatzSchlaefer(s, w, lage, lauf, bloecke, melder);
    if (bedient || schlaefer.empty()) continue;
    const sbhPlatzWahlErgebnis wahl = sbhPlatzWahl(s, schlaefer, lage, lauf, bloecke, melder);
    if (wahl.zug) {
      sbhWecken(s, st.ID, wahl.zug->id, lauf.autoSt, g, now);
      // Remembers who leaves for whom; schonBedient reads this note in later attempts.
      g.platzFuer[w.id] = follower::sbhPlatzFuer{wahl.zug->id, st.ID};
      if (wahl.vonHeimat)
        s.logf(
            "🌑 %s: %s fährt aus — macht Platz für %s (wartet vor dem Bahnhof; %s; vom "
            "eigenen Heimatgleis, kein anderer kam in Frage).",
            st.Name, wahl.zug->name, w.name, wahl.grund);
      else
        s.logf("🌑 %s: %s fährt aus — macht Platz für %s (wartet vor dem Bahnhof; %s).", st.Name,
               wahl.zug->name, w.name, wahl.grund);
      // Leaving here also drops a stuck train found earlier in the loop: it is reported only when
      // no waiting train could be served.
      return;
    }
    // Keeps the first stuck train, the one waiting longest, with the names tried for it. The loop
    // still goes on, as a different sleeper may be able to make room for the next one.
    if (klemmt == nullptr) {
      klemmt = &w;
      klemmtNamen = wahl.namen;
    }
  }
  // 8.
  if (klemmt != nullptr) sbhPlatzKlemmt(s, st, klemmt->name, base::join(klemmtNamen, ", "), g, now);
}

}  // namespace talvor::server
