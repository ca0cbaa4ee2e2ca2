/*
 * Tracks which feedback stations deliver sensor information and turns gaps into refusals, halts,
 * browser display and logbook lines. Station events, new station lists and the tick first change
 * lauf.auskunft; auskunftNeu then brings the block map lauf.karte up to date and hands it to the
 * dispatcher and to melderPost. Refusals and halts read that map, and a published map is replaced
 * rather than edited, so a reader holding the pointer keeps a consistent view. The display is
 * worded under the read lock and pushed when its text changes, while the logbook delays and groups
 * outages into episodes. auskunftAnschliessen puts these functions into the neighbours' callback
 * tables, through which the other parts reach them.
 */
#include "server/follower/auskunft.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <vector>

#include "base/format.h"
#include "base/text_trim.h"
#include "fahrstrasse/auskunft.h"
#include "fahrstrasse/ursache.h"
#include "follower/halten.h"
#include "kennlinie/fenster.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/signale/signale.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"

namespace talvor::server {

namespace fs = fahrstrasse;
namespace fo = follower;
using fo::auskunftArt;
using fo::melderZustand;

namespace {

constexpr const char* kHaltGrund = "Rückmelde-Zentrale fehlt — Halt";
constexpr base::Duration kNeuVersuch = std::chrono::seconds(4);
constexpr base::Duration kNeuVersuchAnlauf = std::chrono::seconds(1);

// The waiting cause of a train whose block has no information.
fo::warteUrsache ursacheFuer(const fs::namenSicht& namen, const std::string& block,
                             const fo::torGrund& g) {
  // Presents the block as a rejected destination, so the waiting text comes from the same wording
  // as route rejections.
  fs::zielVerworfen z;
  z.Block = block;
  z.Grund = g;
  return fs::ursacheAusVerworfen(namen, z);
}

}  // namespace

// --- Engine entries ---

void auskunftAnsage(Server& s, fo::followerLauf& lauf, const std::string& itf, int64_t r) {
  const base::Time now = s.clock().now();
  // The state must be asked before ansage is applied, because afterwards the station may no longer
  // count as BRUECKE and its picture would not be held.
  if (lauf.auskunft.zustandVon(itf) == melderZustand::BRUECKE)
    fo::brueckeBildHalten(lauf, itf, now);
  lauf.auskunft.ansage(itf, r, now);
  auskunftNeu(s, lauf, now);
}

void auskunftBild(Server& s, fo::followerLauf& lauf, const std::string& itf, int64_t r) {
  const base::Time now = s.clock().now();
  lauf.auskunft.bild(itf, r, now);
  auskunftNeu(s, lauf, now);
}

void auskunftEnde(Server& s, fo::followerLauf& lauf, const fo::melderLaufEnde& e) {
  const base::Time now = s.clock().now();
  lauf.auskunft.ende(e.InterfaceID, e.Lauf, e.Ausfall, e.AufbauGescheitert, e.AufbauFehler, e.Ende,
                     now);
  auskunftNeu(s, lauf, now);
}

namespace {

// Takes a newer published list; true when one was accepted.
bool listeNehmen(Server& s, fo::followerLauf& lauf, base::Time now) {
  // The local pointer keeps the list alive while it is read, even if another one is published
  // meanwhile. Without a published list nothing is accepted.
  std::shared_ptr<const fo::melderZentralenListe> l = s.melder().melderPost.liste.load();
  return l && lauf.auskunft.listeSetzen(*l, now);
}

}  // namespace

void melderListeHolen(Server& s, fo::followerLauf& lauf, base::Time now) {
  if (listeNehmen(s, lauf, now)) auskunftNeu(s, lauf, now);
}

namespace {

// The station states into the run's kept table, which is assigned anew only when they changed.
const fo::ZentralenZustaende& zustaendeIn(fo::ZentralenZustaende& puffer,
                                          const fo::melderAuskunft& a) {
  // Both tables are walked in step, and the four-iterator form of std::equal also fails on
  // different lengths, so an added or removed station counts as a change.
  const bool gleich =
      std::equal(puffer.begin(), puffer.end(), a.geraete.begin(), a.geraete.end(),
                 [](const auto& p, const auto& g) {
                   return p.first == g.first && p.second == static_cast<int64_t>(g.second->zustand);
                 });
  if (!gleich) puffer = a.zustaende();
  return puffer;
}

// Whether the map reads the held occupancy: only for a block sensor or a turnout contact whose
// station does not deliver. Without allocating; a run of contacts of one station asks once.
bool belegungZaehlt(const fo::melderAuskunft& a, const fo::FahrKarte& topo) {
  // Points at a station id inside the map, which must not change during the walk. Only a
  // delivering station is remembered, since the first one that fails ends the search. Contacts of
  // A, A, B, A ask three times.
  const std::string* liefert = nullptr;
  const auto fehlt = [&](const std::string& itf) {
    if (liefert && *liefert == itf) return false;
    if (!a.melderStand(itf).mit) return true;
    liefert = &itf;
    return false;
  };
  for (const auto& [id, b] : topo) {
    for (const fo::FollowerMelder& m : b.Melders)
      if (!m.Addr.empty() && fehlt(m.Itf)) return true;
    for (const auto& ende : b.Ends)
      for (const fo::FollowerHop& hop : ende)
        for (const fo::FollowerVia& v : hop.Via)
          if (!v.FbAddr.empty() && fehlt(v.FbItf)) return true;
  }
  return false;
}

// Whether the map was built from the same stations and driving map (the held occupancy is
// compared by the caller, where the map reads it).
bool quellenGleich(const fo::auskunftQuellen& q, const fo::followerLauf& lauf) {
  const fo::melderAuskunft& a = lauf.auskunft;
  // The driving map is compared by the identity of its contact table and its block count, not by
  // content. An empty q.karte, as before the first build, or a lauf.karte replaced elsewhere,
  // forces a rebuild.
  if (!q.karte || q.karte != lauf.karte || !q.kontakte || q.kontakte != lauf.kontakte ||
      q.bloecke != lauf.topo.size())
    return false;
  const bool geraeteGleich = std::equal(q.geraete.begin(), q.geraete.end(), a.geraete.begin(),
                                        a.geraete.end(), [](const auto& m, const auto& g) {
                                          return m.first == g.first &&
                                                 m.second.first == g.second->zustand &&
                                                 m.second.second == g.second->aufbauFehler;
                                        });
  return geraeteGleich && q.liste == a.liste && q.listeAus == a.listeAus &&
         q.listeOhneMelder == a.listeOhneMelder;
}

void quellenMerken(fo::auskunftQuellen& q, const fo::followerLauf& lauf,
                   const fo::MelderBelegung& occ) {
  // Must run after lauf.karte has been set: the pointer stored here is what quellenGleich checks
  // next time.
  const fo::melderAuskunft& a = lauf.auskunft;
  q.kontakte = lauf.kontakte;
  q.bloecke = lauf.topo.size();
  q.geraete.clear();
  for (const auto& [id, g] : a.geraete) q.geraete[id] = {g->zustand, g->aufbauFehler};
  q.liste = a.liste;
  q.listeAus = a.listeAus;
  q.listeOhneMelder = a.listeOhneMelder;
  // Noted at build time, so that later calls can skip computing the occupancy while every station
  // the map depends on delivers.
  q.alleLiefern = !belegungZaehlt(a, lauf.topo);
  // Compared first, so that an unchanged table is not copied.
  if (q.occ != occ) q.occ = occ;
  q.karte = lauf.karte;
}

}  // namespace

void auskunftTakt(Server& s, fo::followerLauf& lauf, base::Time now) {
  // The order matters: list and time settle the station states, the bridge hold reads those
  // states, the map is built from both, and the display words the finished map. The result of
  // taking the list is not needed, as auskunftNeu runs anyway.
  listeNehmen(s, lauf, now);
  lauf.auskunft.takt(now);
  fo::brueckeHaltTakt(lauf, zustaendeIn(lauf.auskunftQuelle.zustaende, lauf.auskunft), now);
  auskunftNeu(s, lauf, now);
  auskunftAnzeigeTakt(s, lauf, now);
}

void auskunftNeu(Server& s, fo::followerLauf& lauf, base::Time now) {
  fo::auskunftQuellen& q = lauf.auskunftQuelle;
  // Making and comparing the held occupancy of every sensor costs more than the rest: with the
  // same stations and driving map it is done only where the map reads it, which the build
  // noted.
  const fo::MelderBelegung* occ = nullptr;
  // Computed on first use and then shared by the comparison, the build and the note within this
  // call.
  const auto belegung = [&]() -> const fo::MelderBelegung& {
    if (!occ) occ = &fo::melderEntscheidungIn(q.sicht, lauf, fo::kAuskunftHalt, now);
    return *occ;
  };
  // Evaluated left to right: with changed sources the rebuild is already decided, and with all
  // stations delivering the occupancy is never asked for.
  if (!quellenGleich(q, lauf) || (!q.alleLiefern && q.occ != belegung())) {
    std::shared_ptr<fo::auskunftKarte> k =
        fo::auskunftKarteBauen(lauf.auskunft, lauf.topo, belegung());
    if (auto still = lauf.anzeige.stillBloecke(k.get(), lauf.topo, lauf.auskunft, now))
      k->still = std::move(*still);
    lauf.karte = std::move(k);
    quellenMerken(q, lauf, belegung());
  } else {
    // The same map; only the gaps not shown yet move with the display's time.
    std::optional<std::set<std::string>> still =
        lauf.anzeige.stillBloecke(lauf.karte.get(), lauf.topo, lauf.auskunft, now);
    // No set means the same as an empty one. If the map holds {B1} and no set comes back, the map
    // is copied with an empty set; if it was empty already, nothing happens.
    if (still ? *still != lauf.karte->still : !lauf.karte->still.empty()) {
      // The current map may be in use by other holders of the pointer, so the change goes into a
      // copy.
      auto k = std::make_shared<fo::auskunftKarte>(*lauf.karte);
      k->still = still ? std::move(*still) : std::set<std::string>{};
      lauf.karte = std::move(k);
      // Without this the next quellenGleich would see an unknown map pointer and rebuild
      // everything.
      q.karte = lauf.karte;
    }
  }
  // The dispatcher may not exist yet; the map is still published through melderPost.
  if (auto* d = s.follower().nachbarn.dispatcher; d && *d) (*d)->auskunft = lauf.karte;
  s.melder().melderPost.karte.store(lauf.karte);
  auskunftLogbuch(s, lauf);
}

void melderWeltwechsel(Server& s, fo::followerLauf& lauf) {
  // The list number current at the change is handed over, so the run can tell later lists from
  // those of the old world. The bridge tables below hold the old world's sensors and blocks and
  // must go before the map is rebuilt.
  lauf.auskunft.weltwechsel(s.melder().melderPost.listeNr.load());
  lauf.brueckeHalt.clear();
  lauf.brueckeMelderZuletzt.clear();
  lauf.brueckeBlockZuletzt.clear();
  auskunftNeu(s, lauf, s.clock().now());
  // The reconciliation publishes a list newer than the world; the engine must not wait for it.
  s.follower().aufgabeStarten([&s](base::Context) {
    if (s.hardware().nachbarn.reconcileLocoStreams) s.hardware().nachbarn.reconcileLocoStreams();
  });
}

// The two callbacks are set before the first build so that it can already log with station names.
// They keep a reference to the server, which must outlive the run.
void auskunftStarten(Server& s, fo::followerLauf& lauf) {
  lauf.auskunft.logf = [&s](const std::string& z) { s.logf("%s", z); };
  lauf.auskunft.name = [&s](const std::string& itf) { return zentraleNameProtokoll(s, itf); };
  auskunftNeu(s, lauf, s.clock().now());
}

// The returned pointer keeps its map alive; fetch it once per decision, since a second call may
// return a newer one. It can be empty before the first build.
fo::auskunftKarteZeiger auskunftKarteJetzt(Server& s) { return s.melder().melderPost.karte.load(); }

// --- Display ---

namespace {

fo::torGrund anzeigeGrund(const fo::auskunftGrund& g) {
  fo::torGrund t;
  t.Code = "ohne-auskunft";
  t.Zentrale = g.itf;
  t.Auskunft = fo::String(g.art);
  t.Fehler = g.fehler;
  return t;
}

// Keeps `namen` as the texts the display's names are made of: the stations' display names come
// from every interface's id, name and host, the block labels from every drawn block's id and
// name. One pass compares the project with what `namen` holds without allocating; true when
// nothing differs, otherwise `namen` takes the project's texts.
bool anzeigeNamenGleichLocked(Server& s, std::vector<std::string>& namen) TALVOR_REQUIRES(s.mu) {
  size_t i = 0;
  bool gleich = true;
  // Walks along the kept texts until the first difference, cuts the rest there and appends from
  // then on. With 1, i1, A, h kept and A renamed to B, the list is cut to 1, i1 and then receives
  // B, h.
  auto nimm = [&](std::string_view t) {
    if (gleich && i < namen.size() && namen[i] == t) {
      ++i;
      return;
    }
    if (gleich) namen.resize(i);
    gleich = false;
    namen.emplace_back(t);
    ++i;
  };
  // The count first: what follows the interfaces is read as pairs.
  nimm(std::to_string(s.project.Interfaces.size()));
  for (const project::Interface& itf : s.project.Interfaces) {
    nimm(itf.ID);
    nimm(itf.Name);
    nimm(itf.Host);
  }
  fs::modellBloeckeDurchgehen(
      s.project.TrackPlan.Model, [&](const std::string& id, const json::Value* name) {
        nimm(id);
        // A missing or non-text name is entered as an empty text, so that ids and names stay
        // paired.
        nimm(name && name->isString() ? std::string_view(name->asString()) : std::string_view());
        return true;
      });
  // The project has become shorter: everything matched, but old texts are left over at the end.
  if (gleich && i != namen.size()) {
    namen.resize(i);
    gleich = false;
  }
  return gleich;
}

}  // namespace

json::Value ohneAuskunftLeer() {
  return json::Value::Object{{"bloecke", json::Value::Object{}},
                             {"weichen", json::Value::Object{}}};
}

// The parts guard their tables with the same central lock, which the analysis cannot equate
// through their own server reference; checked at run time.
void auskunftAnzeigeTakt(Server& s, fo::followerLauf& lauf,
                         base::Time now) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Writes only the engine task's display run and the published display (an atomic): the
  // section reads what the lock guards.
  base::ReadOnlyLock lock(s.mu);
  fo::auskunftAnzeigeLauf& a = lauf.anzeige;
  const fo::melderAuskunft& au = lauf.auskunft;
  // A new display run begins when the hardware goes on or off, when the world changes, or at the
  // first call. It restarts the time since switching and forgets which stations had delivered.
  if (s.hardwareOnline != a.an || au.weltGen != a.weltGen || !a.gesehen) {
    a.an = s.hardwareOnline;
    a.anSeit = now;
    a.weltGen = au.weltGen;
    a.gesehen.emplace();
  }
  // Stations that delivered or were bridged stay recorded for the rest of the display run, even
  // after they fall silent.
  for (const auto& [id, g] : au.geraete)
    if (g->zustand == melderZustand::AKTIV || g->zustand == melderZustand::BRUECKE)
      (*a.gesehen)[id] = g;
  fo::auskunftLuecken& jetzt = a.jetzt;
  jetzt.bloecke.clear();
  jetzt.weichen.clear();
  // With the hardware off or no map the gaps stay empty, so a display shown before is cleared.
  if (a.an && lauf.karte) a.luecken(*lauf.karte, lauf.topo, au, now, jetzt);
  fo::auskunftWortlaut& w = a.wortlaut;
  // Without gaps the display names nothing: while it stays empty, the names (every drawn block
  // of the plan) are not compared, and the first gap compares them before it is worded.
  if (w.gilt && jetzt.bloecke.empty() && jetzt.weichen.empty() && jetzt == w.luecken) {
    assert(a.gesendet == json::marshal(ohneAuskunftLeer()).value_or(""));
    return;
  }
  // Called even when the gaps have changed, because it also brings the kept names up to date for
  // the next comparison.
  const bool namenGleich = anzeigeNamenGleichLocked(s, w.namen);
  // The same gaps with the same names word the display last encoded.
  if (w.gilt && namenGleich && jetzt == w.luecken) return;
  // The new gaps become the worded ones; the old ones land in the buffer that the next call
  // clears, which reuses its memory.
  std::swap(w.luecken, jetzt);
  // Stays false until encoding has succeeded, so after a failure the next tick words the display
  // again instead of taking the early return.
  w.gilt = false;
  json::Value::Object bloecke, weichen;
  for (const fo::auskunftLuecke& l : w.luecken.bloecke)
    bloecke[l.id] = fs::auskunftSatz(zentraleNameAuskunftLocked(s, l.grund.itf),
                                     blockLabelLocked(s, l.id), anzeigeGrund(l.grund))
                        .Text;
  for (const fo::auskunftLuecke& l : w.luecken.weichen) {
    fo::torGrund t = anzeigeGrund(l.grund);
    t.Weiche = l.weiche;
    weichen[l.id] = fs::auskunftWeicheSatz(zentraleNameAuskunftLocked(s, l.grund.itf), t).Text;
  }
  auto anzeige = std::make_shared<const json::Value>(
      json::Value::Object{{"bloecke", std::move(bloecke)}, {"weichen", std::move(weichen)}});
  base::Result<std::string> text = json::marshal(*anzeige);
  if (!text) return;
  w.gilt = true;
  Follower& f = s.follower();
  if (a.gesendet.empty()) {
    // A new display run starts from what the browsers hold: their hello or the last push.
    std::shared_ptr<const json::Value> da = f.ohneAuskunft.load();
    base::Result<std::string> gezeigt = json::marshal(da ? *da : ohneAuskunftLeer());
    if (gezeigt) a.gesendet = std::move(*gezeigt);
  }
  // Changed gaps or names can still give the same sentences; the browsers are then left alone.
  if (*text == a.gesendet) return;
  a.gesendet = std::move(*text);
  // Stored before the push, so that whoever loads the display after the push does not get an older
  // state.
  f.ohneAuskunft.store(anzeige);
  f.followerBroadcastOhneAuskunft(*anzeige);
}

// --- Logbook ---

namespace {

// While brauchbar is false there is nothing to write about the station: operation is stopping, the
// hardware is off, or the interface is missing or disabled. The name is then empty.
struct buchGeraet {
  std::string name;
  bool online = false;
  bool brauchbar = false;
};

buchGeraet auskunftBuchGeraet(Server& s, const std::string& itf) {
  const bool haelt = s.sirdal().sirdalRuntimeSnapshot().status == "stopping";
  base::ReadOnlyLock lock(s.mu);
  buchGeraet g;
  if (haelt || !s.hardwareOnline) return g;
  for (const project::Interface& i : s.project.Interfaces) {
    if (i.ID != itf || !i.Enabled) continue;
    g.brauchbar = true;
    g.name = anzeigename(i);
    if (g.name.empty()) g.name = "ohne Namen";
    auto st = s.treiber().statusesLocked().find(itf);
    // A station without a status entry counts as offline.
    g.online = st != s.treiber().statusesLocked().end() && st->second.Online;
  }
  return g;
}

// Three outcomes: a sentence to write, an empty sentence when there is nothing to say at the
// moment, or aufgeben when the episode should be dropped.
struct ausfallSatz {
  std::string name;
  std::string satz;
  bool aufgeben = false;
};

ausfallSatz auskunftAusfallSatz(Server& s, const fo::followerLauf& lauf, const std::string& itf,
                                bool warAktiv) {
  const buchGeraet g = auskunftBuchGeraet(s, itf);
  if (!g.brauchbar) return {"", "", true};
  fo::auskunftGrund grund = lauf.auskunft.ohneGrund(itf);
  // An offline connection outranks the cause the run knows, so a failed build on an offline
  // station is worded as offline.
  if (!g.online) grund.art = auskunftArt::offline;
  std::string ursache;
  switch (grund.art) {
    case auskunftArt::stumm:
      ursache = "Melder-Verbindung unterbrochen";
      break;
    case auskunftArt::offline:
      ursache = "nicht online";
      break;
    case auskunftArt::aufbau:
      ursache = base::sprintf("Melder-Aufbau gescheitert: %s", grund.fehler);
      break;
    default:
      return {"", "", true};
  }
  // Silence and offline are reported only for a station that had been delivering, a failed build
  // also for one that never did. A station whose loss affects no block gets no line.
  if (warAktiv || grund.art == auskunftArt::aufbau) {
    const std::vector<std::string> bloecke = fo::auskunftBetroffen(lauf.auskunft, lauf.topo, itf);
    if (!bloecke.empty()) return {g.name, fo::melderAusfallSatz(ursache, bloecke, warAktiv), false};
  }
  return {"", "", false};
}

// Handles two kinds of episode: an outage whose sentence is waiting out its delay, and a station
// whose build keeps failing. In both cases one line is written, and zeile then blocks more until
// the station is AKTIV again.
void auskunftEpisode(Server& s, const fo::followerLauf& lauf, const std::string& itf,
                     const fo::melderGeraet& g, fo::melderBuchStand& e, base::Time now) {
  fo::melderEpisode& ep = e.episode;
  if (!ep.satz.empty()) {
    // During the delay and while the station is starting again the sentence just waits. If the
    // station becomes AKTIV in the meantime, auskunftLogbuch clears the episode and the short
    // outage leaves no line.
    if (now.before(ep.ausfallAb) || g.zustand == melderZustand::ANLAUF) return;
    const std::string wartend = std::exchange(ep.satz, "");
    const buchGeraet b = auskunftBuchGeraet(s, itf);
    if (!b.brauchbar) {
      // The run number is kept, so runs that were already counted do not count again as new
      // attempts.
      ep = fo::melderEpisode{.lauf = ep.lauf};
      return;
    }
    // The cause may have changed during the delay, so it is worded afresh; the waiting sentence is
    // the fallback when nothing results now.
    const ausfallSatz neu = auskunftAusfallSatz(s, lauf, itf, true);
    ep.zeile = true;
    e.gemeldet = true;
    s.logbuch().logbuchAppendServer("geraet", b.name, neu.satz.empty() ? wartend : neu.satz, 2);
    return;
  }
  if (ep.zeile || g.zustand != melderZustand::OHNE || g.aufbauFehler.empty()) return;
  // The highest ended run, or 0 if none has ended. Several runs ending between two calls count as
  // one attempt: with run 3 noted and 4 and 5 ended, the mark moves to 5 and versuche rises by
  // one.
  const int64_t a = g.beendet.empty() ? 0 : *g.beendet.rbegin();
  if (ep.lauf < a) {
    ep.lauf = a;
    // Failures too far apart do not belong together; clearing the start makes the count below
    // begin anew.
    if (!ep.seit.isZero() && now.sub(ep.zuletzt) > fo::kAufbauEpisodeLuecke) ep.seit = {};
    if (ep.seit.isZero()) {
      const buchGeraet b = auskunftBuchGeraet(s, itf);
      // The run is already marked as seen, so a failure while the station is offline is not
      // counted later either.
      if (!b.brauchbar || !b.online) return;
      ep.seit = now;
      ep.versuche = 0;
    }
    ++ep.versuche;
    ep.zuletzt = now;
  }
  if (ep.seit.isZero()) return;
  // A single failed build is not reported: it takes at least two attempts and the minimum duration
  // since the first.
  if (ep.versuche < 2 || now.sub(ep.seit) < fo::kAufbauEpisodeMin) return;
  const ausfallSatz satz = auskunftAusfallSatz(s, lauf, itf, false);
  if (!satz.satz.empty()) {
    ep.zeile = true;
    e.gemeldet = true;
    s.logbuch().logbuchAppendServer("geraet", satz.name, satz.satz, 2);
  } else if (satz.aufgeben) {
    ep = fo::melderEpisode{.lauf = ep.lauf};
  } else {
    // Nothing to say yet, so the next failed run opens a new count.
    ep.seit = {};
  }
}

}  // namespace

void auskunftLogbuch(Server& s, fo::followerLauf& lauf) {
  fo::melderAuskunftBuch& buch = lauf.auskunftBuch;
  if (!buch.stand) buch.stand.emplace();
  // A clock set in the book takes precedence over the server's.
  const base::Time now = buch.uhr ? buch.uhr() : s.clock().now();
  std::map<std::string, fo::melderBuchStand>& stand = *buch.stand;
  // Entries are tied to the station object, not just its id. A station replaced under the same id
  // starts with a fresh state, so no return message follows for its predecessor's outage.
  std::erase_if(stand, [&](const auto& e) {
    auto g = lauf.auskunft.geraete.find(e.first);
    return g == lauf.auskunft.geraete.end() || g->second != e.second.g;
  });
  for (const auto& [id, gp] : lauf.auskunft.geraete) {
    auto [it, neu] = stand.try_emplace(id);
    fo::melderBuchStand& e = it->second;
    if (neu) e.g = gp;
    const melderZustand vorher = std::exchange(e.zustand, gp->zustand);
    if (gp->zustand == melderZustand::AKTIV) {
      // The return is announced only if an outage or failed build was written before. The flag
      // sits outside the episode, so resetting the episode does not lose it.
      if (vorher != melderZustand::AKTIV && e.gemeldet) {
        e.gemeldet = false;
        const buchGeraet b = auskunftBuchGeraet(s, id);
        if (b.brauchbar)
          s.logbuch().logbuchAppendServer(
              "geraet", b.name, "Rückmelde-Zentrale meldet wieder — Sperre aufgehoben.", 1);
      }
      e.episode = {};
      continue;
    }
    if ((vorher == melderZustand::AKTIV || vorher == melderZustand::BRUECKE) &&
        gp->zustand == melderZustand::OHNE) {
      // Losing delivery only prepares a sentence; auskunftEpisode writes it once the delay has
      // passed.
      const ausfallSatz a = auskunftAusfallSatz(s, lauf, id, true);
      if (!a.satz.empty()) {
        e.episode.satz = a.satz;
        e.episode.ausfallAb = now.add(fo::kAusfallVerzug);
      }
    }
    auskunftEpisode(s, lauf, id, *gp, e, now);
  }
}

// --- Refusals and halts ---

std::pair<std::string, fo::torGrund> auskunftKopfAbsage(Server& s, const fo::FahrKarte& topo,
                                                        const std::string& block) {
  // Reads the map held by the dispatcher. An empty text means no refusal, which is also the answer
  // without a dispatcher.
  const auto* d = s.follower().nachbarn.dispatcher;
  if (!d || !*d) return {};
  const fo::auskunftKarte* k = (*d)->auskunft.get();
  std::optional<fo::torGrund> g = fs::auskunftKopf(k, topo, block);
  if (!g) return {};
  std::string zentrale;
  if (!g->Zentrale.empty()) zentrale = zentraleNameProtokoll(s, g->Zentrale);
  // While a station is starting, or the gap is not shown yet, the user is asked to try again
  // shortly instead of driving by hand. The cause itself is returned unchanged.
  if (g->Code == "melder-anlauf" || k->still.contains(block)) {
    if (!zentrale.empty())
      return {satz::S("{zentrale} meldet sich noch nicht — in ein paar Sekunden noch einmal "
                      "abfahren",
                      "zentrale", zentrale)
                  .Text,
              *g};
    return {satz::S("Die Rückmelde-Zentralen melden sich noch nicht — in ein paar Sekunden noch "
                    "einmal abfahren")
                .Text,
            *g};
  }
  const satz::Satz grund = fs::auskunftSatz(zentrale, blockLabel(s, block), *g);
  return {satz::SMit("{grund} — Dravo-Talvor fährt hier nicht selbst, von Hand hinausfahren",
                     {{"grund", grund}})
              .Text,
          *g};
}

// The map must not be empty. The train index merely picks a slot: the answer depends on map and
// block, so trains changing places in the list cost a new search but give no wrong answer.
bool auskunftMitGemerkt::drin(const fo::auskunftKarteZeiger& karte, size_t zug,
                              const std::string& block, const fo::FahrKarte* topo,
                              const fo::FollowerBlock* blockEintrag) {
  if (karte != karte_) {
    // Held, so a later map cannot take the address of this one.
    karte_ = karte;
    // Answers from the previous map are void for all trains.
    zuege_.clear();
  }
  if (zug >= zuege_.size()) zuege_.resize(zug + 1);
  eintrag& e = zuege_[zug];
  if (!e.da || e.block != block) {
    e.block = block;
    // By the entry: a search of one flat row instead of a walk down the cold names.
    e.drin = fo::auskunftMitBlock(*karte, topo, blockEintrag, block);
    e.da = true;
  }
  assert(e.drin == karte->mit.contains(block));
  return e.drin;
}

std::string auskunftKopfAbsageGemerkt(Server& s, const fo::FahrKarte& topo,
                                      const std::string& block, auskunftMitGemerkt& mit,
                                      size_t zug) {
  // A block with information refuses nobody.
  if (const auto* d = s.follower().nachbarn.dispatcher;
      d && *d && (*d)->auskunft && mit.drin((*d)->auskunft, zug, block)) {
    assert(auskunftKopfAbsage(s, topo, block).first.empty());
    return "";
  }
  return auskunftKopfAbsage(s, topo, block).first;
}

// The parts guard their tables with the same central lock, which the analysis cannot equate
// through their own server reference; checked at run time.
bool auskunftHaltLocked(Server& s, fo::followerLauf& lauf, const project::Train& train,
                        fo::goOrder& order, fo::followerTrainState* st, base::Time now,
                        std::vector<std::string>& logs,
                        const fo::FollowerBlock* block) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
#ifndef NDEBUG
  // The caller's block entry must be the one for the train's current block, as the remembered
  // answer is looked up through it.
  if (block && st) {
    auto b = lauf.topo.find(st->BlockID);
    assert(b != lauf.topo.end() && &b->second == block);
  }
#endif
  // False means the train may go on, true that it is being held. The loco check also protects the
  // access to the first loco below.
  if (!s.hardwareOnline || !st || train.Locos.empty()) return false;
  // A block with information stops nobody; the tick asks this for every driving train.
  thread_local auskunftMitGemerkt mit;
  const std::vector<project::Train>& zuege = s.project.Trains;
  const std::less<const project::Train*> vor;
  // The train may be a copy outside the project's list. std::less orders unrelated pointers
  // reliably, and only for an element of the list is the subtraction valid: the third train gives
  // slot 2. Others take the full lookup below.
  if (lauf.karte && !st->BlockID.empty() && !vor(&train, zuege.data()) &&
      vor(&train, zuege.data() + zuege.size()) &&
      mit.drin(lauf.karte, static_cast<size_t>(&train - zuege.data()), st->BlockID, &lauf.topo,
               block)) {
    assert(!fs::auskunftKopf(lauf.karte.get(), lauf.topo, st->BlockID));
    return false;
  }
  std::optional<fo::torGrund> g = fs::auskunftKopf(lauf.karte.get(), lauf.topo, st->BlockID);
  // A station that is still starting stops nobody.
  if (!g || g->Code != "ohne-auskunft") return false;
  const fs::bahnhofKarte bahnhoefe = bahnhofKarteAus(s.bahnhoefe().stationsByBlockLocked());
  const fs::namenSicht namen = namenGesperrt(s, &bahnhoefe, nullptr, &lauf.orders);
  const fo::warteUrsache ursache = ursacheFuer(namen, st->BlockID, *g);
  const std::string& text = ursache.Satz.Text;
  driveCmd c;
  c.trainID = train.ID;
  c.locoID = train.Locos.front().ID;
  c.dir = order.Dir;
  c.reason = kHaltGrund;
  const tickNachbarn& t = s.follower().takt;
  // A full queue: the next tick tries again, and only a queued halt ends the order.
  if (!t.enqueueDriveCmd || !t.enqueueDriveCmd(c)) return true;
  kennlinie::messFensterStoeren(st, kHaltGrund, now);
  // If order refers into lauf.orders it is invalid from here on; its direction was copied into the
  // command above.
  lauf.orders.erase(train.ID);
  const std::string blockName = namen.block(st->BlockID);
  auto a = lauf.autoSt.find(train.ID);
  fo::autoState* automatik = a == lauf.autoSt.end() ? nullptr : &a->second;
  // Only an automatic that is on, has departed and is not in the stellwerk mode is promised to
  // continue by itself. In both branches the order is gone.
  if (automatik && automatik->On && automatik->Departed && automatik->Mode != "stellwerk") {
    logs.push_back(
        base::sprintf("🛑 Fahren V2: %s — %s (%s), Auftrag angehalten. Weiterfahrt, "
                      "sobald die Zentrale wieder meldet.",
                      train.Name, text, blockName));
    s.logbuch().logbuchAnhaengenLocked(
        "stoerung", train.Name,
        "Rückmelde-Zentrale fehlt: Zug angehalten — fährt weiter, sobald sie wieder meldet.", 3,
        {});
  } else {
    logs.push_back(
        base::sprintf("🛑 Fahren V2: %s — %s (%s), Auftrag beendet. Nach der "
                      "Wiederkehr neu abfahren.",
                      train.Name, text, blockName));
    s.logbuch().logbuchAnhaengenLocked("stoerung", train.Name,
                                       "Rückmelde-Zentrale fehlt: Zug angehalten, der Fahrauftrag "
                                       "ist beendet — nach ihrer Wiederkehr neu abfahren.",
                                       3, {});
  }
  if (automatik) {
    // Applies to both branches: an automatic state, even one that is off, gets the waiting cause
    // and a delayed next attempt.
    s.fahrmodi().setAutoWaitU(train.ID, automatik, text, ursache, now);
    automatik->NextAt = now.add(kNeuVersuch);
  }
  return true;
}

// True keeps an automatic train from departing. Unlike auskunftHaltLocked it also waits for a
// station that is still starting, and it uses the name and station lookups for callers not holding
// the lock.
bool autoAuskunftTor(Server& s, const std::string& train, fo::autoState* a,
                     const fo::FahrKarte& topo, const fo::followerTrainState* st,
                     const std::map<std::string, fo::goOrder>& orders, base::Time now) {
  const auto* d = s.follower().nachbarn.dispatcher;
  if (!st || !d || !*d) return false;
  std::optional<fo::torGrund> g = fs::auskunftKopf((*d)->auskunft.get(), topo, st->BlockID);
  if (!g) return false;
  const fs::bahnhofKarte bahnhoefe = bahnhofKarteAus(s.bahnhoefe().stationsByBlock());
  const fs::namenSicht namen = namenFrei(s, &bahnhoefe, nullptr, &orders);
  const fo::warteUrsache ursache = ursacheFuer(namen, st->BlockID, *g);
  const std::string& text = ursache.Satz.Text;
  // The comparison comes before the new cause is set, so repeated attempts with the same text do
  // not fill the log.
  if (a && a->WaitWhy != text)
    s.logf("AUTO: %s — %s (%s); fährt von selbst weiter, sobald die Zentrale wieder meldet.",
           zugImLog(s, train), text, blockImLog(s, st->BlockID));
  s.fahrmodi().setAutoWaitU(train, a, text, ursache, now);
  // A starting station is asked again after one second, a missing one after four.
  if (a) a->NextAt = now.add(g->Code == "melder-anlauf" ? kNeuVersuchAnlauf : kNeuVersuch);
  return true;
}

// --- Wiring ---

void auskunftAnschliessen(Server& s) {
  // The callbacks hold the server by reference, so it must outlive the tables they are stored in.
  FollowerNachbarn& n = s.follower().nachbarn;
  n.auskunftAnsage = [&s](fo::followerLauf& lauf, const std::string& itf, int64_t r) {
    auskunftAnsage(s, lauf, itf, r);
  };
  n.auskunftBild = [&s](fo::followerLauf& lauf, const std::string& itf, int64_t r) {
    auskunftBild(s, lauf, itf, r);
  };
  n.auskunftEnde = [&s](fo::followerLauf& lauf, const fo::melderLaufEnde& e) {
    auskunftEnde(s, lauf, e);
  };
  n.melderListeHolen = [&s](fo::followerLauf& lauf, base::Time now) {
    melderListeHolen(s, lauf, now);
  };
  n.auskunftTakt = [&s](fo::followerLauf& lauf, base::Time now) { auskunftTakt(s, lauf, now); };
  n.auskunftNeu = [&s](fo::followerLauf& lauf, base::Time now) { auskunftNeu(s, lauf, now); };
  // The time passed in is dropped; the world change reads the server's clock itself.
  n.melderWeltwechsel = [&s](fo::followerLauf& lauf, base::Time) { melderWeltwechsel(s, lauf); };
  n.auskunftKopfAbsage = [&s](fo::followerLauf& lauf, const std::string& block) {
    return auskunftKopfAbsage(s, lauf.topo, block).first;
  };
  s.fahrauftraege().nachbarn.auskunftKopfAbsage = [&s](fo::followerLauf& lauf,
                                                       const std::string& block) {
    return auskunftKopfAbsage(s, lauf.topo, block).first;
  };
  // The two route rules capture nothing and judge solely by the dispatch world they are given, so
  // a decision uses one consistent state.
  n.regeln.auskunftTor = [](const fs::dispatcher&, const std::string&, const fo::FollowerHop& hop,
                            const fs::dispatchWorld& w) {
    return fs::auskunftTor(hop.Block, w.block(hop.Block), w);
  };
  n.regeln.auskunftWeicheTor = [](const fs::dispatcher&, const std::string&,
                                  const fo::FollowerHop& hop, const fo::FollowerVia& via,
                                  const fs::dispatchWorld& w) {
    return fs::auskunftWeicheTor(hop.Block, via, w);
  };
  // A booked hop into a block or over a turnout without sensor information shows halt.
  s.signale().nachbarn.auskunftSignalHalt =
      [](const fo::auskunftKarte* karte, const fo::FahrKarte& topo, const fo::routeHop& hop,
         const std::function<std::string(const std::string&)>& label) {
        return fs::auskunftSignalHalt(karte, topo, hop.Block, hop.Via, label);
      };
  MelderNachbarn& m = s.melder().nachbarn;
  // A failed build is stamped with the server's clock here, whereas the end of a stream brings its
  // own time.
  m.aufbauMerken = [&s](const std::string& id, const std::string& fehler) {
    s.melder().melderPost.aufbauMerken(id, fehler, s.clock().now());
  };
  m.stromEndeMerken = [&s](const std::string& id, base::Time t) {
    s.melder().melderPost.stromEndeMerken(id, t);
  };
}

}  // namespace talvor::server
