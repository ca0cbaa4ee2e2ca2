// The train pass of the follower's tick: for every placed train the drive-order step and the
// advance of its position model, the orphaned orders, then the pushes.
//
// Locking: the central lock is held from the tick stamp of the end positions to the departure
// candidates only (with no train: for the signal and crossing steps); the route-check world is
// built inside it at most once per pass. Queues are offered without waiting; broadcasts, the
// routes push, the departure pass, the automation and the save request come after the lock.
//
// `followerTick` lists the pass's steps. Each step gets what the pass shares (`tickDurchgang`)
// and, within a train's turn, that turn (`tickZug`). What one pass keeps for the next (places
// found, loads started ahead, storage refilled in place) is `tickVorrat`: each of its caches
// carries the rule that keeps it valid, and the steps ask it for what they need.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/knoten.h"
#include "base/standkarte.h"
#include "base/vorladen.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/heck_anzeige.h"
#include "follower/ausdehnung.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/fenster.h"
#include "kennlinie/messfahrt.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"
#include "project/lokindex.h"
#include "server/betrieb/optionen.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahren/stromlos.h"
#include "server/fahren/tempo.h"
#include "server/fahrstrasse/heck.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/auskunft.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/signale/signale.h"
#include "server/weichen/weichen.h"
#include "verfolgung/heck.h"
#include "verfolgung/modell.h"

namespace talvor::server {

using follower::followerLauf;
using follower::followerTrainState;
using follower::goOrder;

namespace {

constexpr const char* kVerwaistGrund = "Auftrag verwaist (Zug/Topologie weg) — Zwangshalt";
constexpr const char* kStromlosGrund = "Kurzschluss/Abschnitt stromlos — Zwangshalt";

double sekunden(base::Duration d) { return std::chrono::duration<double>(d).count(); }

using zustandKnoten = std::pair<const std::string, followerTrainState>;

// What the last pass found for one train, by its place in the project's list. The block and
// the lead are kept while the stand they were found at holds and the train still names them.
// The other places are hints: loaded for all trains at once when the pass starts, and again into
// the first-level cache while the train before it is worked on, they are there when the lookups
// reach them; a place the maps no longer have is only a wasted load.
struct zugOrte {
  const follower::FahrKarte::value_type* block = nullptr;
  uint64_t blockStand = 0;
  // The id `block` was looked up for: compared instead of the node's key, whose line is cold.
  std::string blockId;
  const zustandKnoten* zustand = nullptr;
  // Where the walk over the states met `zustand` in the last pass (npos: not known).
  size_t zustandPlatz = std::string::npos;
  const std::pair<const std::string, goOrder>* auftrag = nullptr;
  project::IdGemerkt<project::Loco> leit;
  const void* lokEintrag = nullptr;
  const void* fahrzeuge = nullptr;
  // The free carry cap of a train without an order, kept while its block and end stay and the
  // cap reads no turnout position; the block is null while nothing is kept.
  const follower::FollowerBlock* capBlock = nullptr;
  uint64_t capStand = 0;
  int64_t capEnde = 0;
  double capCm = 0;

  // Looks the block up in `topo` unless the kept lookup is for that id at that stand; true when
  // it looked.
  bool blockSuchen(const follower::FahrKarte& topo, const std::string& id, uint64_t stand) {
    if (block && blockStand == stand && blockId == id) return false;
    auto bi = topo.find(id);
    block = bi != topo.end() ? &*bi : nullptr;
    blockStand = stand;
    blockId = id;
    return true;
  }

  // The free carry cap of the train at the end `ende` of `block`, the map at stand `stand`.
  double freiCm(const follower::FollowerBlock& block, int64_t ende, uint64_t stand,
                const follower::WeichenLagen& lagen, const follower::LageGleich& gleich) {
    if (capBlock != &block || capStand != stand || capEnde != ende) {
      capCm = verfolgung::carryCapFreeCm(block, ende, lagen, &gleich);
      capBlock = verfolgung::carryCapOhneWeichen(block, ende) ? &block : nullptr;
      capStand = stand;
      capEnde = ende;
    }
    assert(capCm == verfolgung::carryCapFreeCm(block, ende, lagen, &gleich));
    return capCm;
  }

  void vorladen(const project::Train& zug) const {
    base::bereichVorladen(&zug, sizeof zug);
    base::bereichVorladen(fahrzeuge, sizeof(project::TrainVehicle));
    base::bereichVorladen(block, sizeof *block);
    base::bereichVorladen(zustand, sizeof *zustand);
    base::bereichVorladen(auftrag, sizeof *auftrag);
    base::bereichVorladen(leit.gemerkt(), sizeof(project::Loco));
    base::bereichVorladen(lokEintrag, 64);
  }
};

// The nodes of the tracking states in the order of their ids, as the walk of this pass met them.
// The pass erases no state (only inserts may come), so every node kept here stays valid until
// the pass ends; a train's state is then mostly the node at the place it had in the last pass,
// and one comparison of its id finds it.
class zustandsFolge {
 public:
  void neu() { knoten_.clear(); }
  void merken(zustandKnoten& e) { knoten_.push_back(&e); }
  // The node the walk met at `platz`; null beyond its end.
  const zustandKnoten* an(size_t platz) const {
    return platz < knoten_.size() ? knoten_[platz] : nullptr;
  }
  // The state of train `id`, or null: the node at the train's kept place when it is that
  // train's, else searched in `trainSt`, and the place kept for the next pass.
  zustandKnoten* finden(zugOrte& ort, const std::string& id, follower::ZugStaende& trainSt) const {
    if (ort.zustandPlatz < knoten_.size() && knoten_[ort.zustandPlatz]->first == id)
      return knoten_[ort.zustandPlatz];
    auto si = trainSt.find(id);
    zustandKnoten* zs = si == trainSt.end() ? nullptr : &*si;
    // A state made since the walk has no place in it.
    const auto p =
        std::lower_bound(knoten_.begin(), knoten_.end(), id,
                         [](const auto* e, const std::string& i) { return e->first < i; });
    ort.zustandPlatz = zs && p != knoten_.end() && *p == zs
                           ? static_cast<size_t>(p - knoten_.begin())
                           : std::string::npos;
    return zs;
  }

 private:
  std::vector<zustandKnoten*> knoten_;
};

// The orders that took part in this pass, each with the node it was found in. The ids live in
// the project, which the central lock holds still while the pass runs. One block for all of them
// instead of a tree node each, refilled in place.
class geseheneAuftraege {
 public:
  void neu() { e_.clear(); }
  void merken(const std::pair<const std::string, goOrder>& auftrag, std::string_view id,
              size_t auftraege) {
    if (e_.empty()) e_.reserve(auftraege);
    e_.emplace_back(&auftrag, id);
  }
  // Once after the last train, before `enthaelt`.
  void ordnen() {
    std::sort(e_.begin(), e_.end(),
              [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
  }
  // Whether the order took part. An order found at its train's turn is mostly still the node it
  // was found in: found by its address, it is among them if that train's id is its key. Any
  // other order (made anew during the pass, or orphaned, and then dropped) is looked for among
  // all the ids.
  bool enthaelt(const std::pair<const std::string, goOrder>& auftrag) const {
    const void* knoten = &auftrag;
    const auto g =
        std::lower_bound(e_.begin(), e_.end(), knoten,
                         [](const auto& e, const void* k) { return std::less<>()(e.first, k); });
    const auto mitId = [&](const auto& e) { return e.second == auftrag.first; };
    const bool amKnoten = g != e_.end() && g->first == knoten && mitId(*g);
    return amKnoten || std::any_of(e_.begin(), e_.end(), mitId);
  }

 private:
  std::vector<std::pair<const void*, std::string_view>> e_;
};

// The caches of each train by its place in the project's list, kept from pass to pass: its kept
// places, its lead curve and the blocks of its route the decision looked up. An entry serves
// the train at that place only once it has checked itself against that train, so a changed list
// costs searches only.
class zugVorrat {
 public:
  // Sized to the list. Each kept entry's check reads its entry, cold by now: started for all
  // trains at once, the loads overlap instead of each check waiting for its own.
  void fuerPass(const std::vector<project::Train>& zuege) {
    kurven_.resize(zuege.size());
    routeBloecke_.resize(zuege.size());
    for (const project::ZugKurveGemerkt& k : kurven_) k.vorladen();
    orte_.resize(zuege.size());
    for (size_t i = 0; i < orte_.size(); ++i) orte_[i].vorladen(zuege[i]);
  }
  // A train that entered another block since the last pass looks it up in the map, and when
  // the trains change blocks they mostly do so together: looked up here for all of them, the
  // lookups and the loads of the new blocks overlap instead of each train waiting for its own
  // at its turn. The pass takes what is found while the train still names that block.
  void neueBloeckeVorladen(const std::vector<project::Train>& zuege, const zustandsFolge& folge,
                           const follower::FahrKarte& topo, uint64_t topoStand) {
    for (size_t i = 0; i < orte_.size(); ++i) {
      zugOrte& ort = orte_[i];
      const zustandKnoten* zs = folge.an(ort.zustandPlatz);
      if (!zs) continue;
      const auto& [id, st] = *zs;
      if (st.BlockID.empty() || id != zuege[i].ID) continue;
      if (ort.blockSuchen(topo, st.BlockID, topoStand))
        base::bereichVorladen(ort.block, sizeof *ort.block);
    }
  }
  // The kept places of the train at `platz` as its turn begins; the next train's are loaded
  // meanwhile.
  zugOrte& amZug(const std::vector<project::Train>& zuege, size_t platz) {
    zugOrte& ort = orte_[platz];
    if (platz + 1 < orte_.size()) orte_[platz + 1].vorladen(zuege[platz + 1]);
    ort.fahrzeuge = zuege[platz].Locos.data();
    return ort;
  }
  zugOrte& ort(size_t platz) { return orte_[platz]; }
  project::ZugKurveGemerkt& kurve(size_t platz) { return kurven_[platz]; }
  fahrstrasse::hopBloecke& routeBloecke(size_t platz) { return routeBloecke_[platz]; }

 private:
  std::vector<zugOrte> orte_;
  std::vector<project::ZugKurveGemerkt> kurven_;
  std::vector<fahrstrasse::hopBloecke> routeBloecke_;
};

// What the pass keeps on the engine's thread from one pass to the next.
struct tickVorrat {
  // The maps of the pass are cold at each tick, their nodes spread over the heap: loaded
  // together when the pass starts, instead of each walk and search waiting for one node after
  // the other. A hint only.
  void kartenVorladen(followerLauf& lauf, const follower::BlockBelegung& bloecke) {
    kartenVorlauf[0].vorladen(lauf.trainSt);
    kartenVorlauf[1].vorladen(lauf.orders);
    // A driving train's order reads whether its automation is on, which lies past the node's
    // first lines.
    kartenVorlauf[2].vorladen(lauf.autoSt, [](const auto& e) { return &e.second.On; });
    kartenVorlauf[3].vorladen(lauf.locoSt);
    // The steps look blocks up all over the layout.
    lauf.topo.indexVorladen();
    kartenVorlauf[4].vorladen(bloecke);
  }
  std::array<base::Knotenvorlauf, 5> kartenVorlauf;
  zustandsFolge zustaende;
  geseheneAuftraege gesehen;
  // Refilled by every pass: the position events, and what a push writes over the nodes of the
  // last one.
  std::vector<follower::FollowerEvent> events;
  follower::Fahrwege fahrwegAus;
  follower::CmStand cmAus;
  // Each pass refills the last pass's route-check world in place.
  pruefWeltVorrat welt;
  // The index of the project's locomotives: every pass makes it anew in the storage of the last.
  project::LokIndex loks;
  zugVorrat zuege;

  static tickVorrat& desThreads() {
    thread_local tickVorrat v;
    return v;
  }
};

// Queues the stop of an order whose train is stopped for `grund`; true when queued.
bool zwangshaltSenden(const tickNachbarn& t, const project::Train& z, const goOrder& o,
                      const char* grund) {
  driveCmd c;
  c.trainID = z.ID;
  c.locoID = z.Locos.empty() ? std::string() : z.Locos.front().ID;
  c.dir = o.Dir;
  c.reason = grund;
  return t.enqueueDriveCmd && t.enqueueDriveCmd(c);
}

// The measuring mirror of the train's state, let go at an order's end and without an order.
void einmessSpiegelLoesen(followerTrainState& st) {
  st.MessBlock.clear();
  st.MessStufe = 0;
  st.MessAnnCmS = 0;
  st.MessNotbremse.clear();
}

// Clears the speed class of every tracking state whose train has no drive order. Both maps are
// sorted by train id: one walk beside the orders instead of a search per train, which keeps the
// states' nodes in their order for the pass.
void tempoStufenOhneAuftrag(followerLauf& lauf, zustandsFolge& folge) {
  folge.neu();
  auto oi = lauf.orders.begin();
  for (auto& e : lauf.trainSt) {
    folge.merken(e);
    while (oi != lauf.orders.end() && oi->first < e.first) ++oi;
    if (oi == lauf.orders.end() || oi->first != e.first) e.second.tempoStufe.clear();
  }
}

}  // namespace

// What the steps of one pass share: its inputs, the values read once before the trains, the
// route-check world, and what the pass brings out.
struct Follower::tickDurchgang {
  tickDurchgang(Server& server, followerLauf& l, const follower::BlockBelegung& b,
                const follower::MelderBelegung& m, base::Time jetzt, tickVorrat& v,
                Weichen::lageGleichGehalten lage)
      : s(server), lauf(l), bloecke(b), melder(m), now(jetzt), vorrat(v), lageTakt(std::move(lage)) {
    vorrat.gesehen.neu();
    vorrat.events.clear();
  }
  tickDurchgang(const tickDurchgang&) = delete;
  tickDurchgang& operator=(const tickDurchgang&) = delete;

  Server& s;
  followerLauf& lauf;
  const follower::BlockBelegung& bloecke;
  const follower::MelderBelegung& melder;
  const base::Time now;
  tickVorrat& vorrat;
  // The switching tables of this moment; they are swapped whole, so the copy needs no lock.
  const Weichen::lageGleichGehalten lageTakt;
  const follower::LageGleich& gleich = lageTakt.gleich;

  // Read under the lock before the trains.
  const follower::WeichenLagen* lagen = nullptr;
  bool fahrstrom = false;
  betriebOptions opt;
  bool kurzIrgendwo = false;
  uint64_t topoStand = 0;
  // What every driving decision of this tick shares.
  fahrTakt ft;

  // The route-check world: built by the first step that needs it, under the central lock, and
  // then the same for every later step of the pass.
  pruefWelt& weltBauen(bool mitBloecken) {
    s.mu.assertHeld();
    if (!welt) {
      pruefWeltQuellen q;
      q.zuege = &s.project.Trains;
      q.lagen = lagen;
      q.lagenStand = s.project.TurnoutPos.stand();
      q.bloecke = &bloecke;
      q.lauf = &lauf;
      welt = &vorrat.welt.weichenFuellen(q);
    }
    if (mitBloecken) vorrat.welt.bloeckeFuellen();
    return *welt;
  }
  // Holding one pointer, the function needs no heap block.
  const std::function<pruefWelt&(bool)> weltHolen{
      [this](bool mitBloecken) -> pruefWelt& { return weltBauen(mitBloecken); }};

  // What the pass brings out: log lines (written after the lock), a wanted save, due pushes.
  std::vector<std::string> logs;
  bool sichern = false;
  bool fahrwegPush = false;
  bool cmPush = false;
  // Adds the position event of the train's move (or of its stop) to the tick's events.
  void ereignisAnhaengen(const tickZug& zt, bool faehrt, const follower::zugAusdehnung& aus);

 private:
  pruefWelt* welt = nullptr;
};

// One train's turn in the pass.
struct Follower::tickZug {
  project::Train& zug;
  followerTrainState& st;
  zugOrte& ort;
  const follower::FollowerBlock& block;
  project::ZugKurveGemerkt& kurveGemerkt;
  // What the areas' steps of the turn get.
  zugZug z{};
  // The lead locomotive, from the index, once per turn.
  const project::Loco* leit = nullptr;
  const project::TrainLearnedCurve* kurve = nullptr;
  follower::heldRoute* route = nullptr;
  // The train's order (the end of `orders` without one), and its automatic state.
  std::map<std::string, goOrder>::iterator auftrag{};
  follower::autoState* laufA = nullptr;
  // Whether the pass erased the train's order: only then can the hand-route check find none (or
  // a new one made on arrival).
  bool auftragWeg = false;
};

void Follower::tickDurchgang::ereignisAnhaengen(const tickZug& zt, bool faehrt,
                                               const follower::zugAusdehnung& aus) {
  const followerTrainState& st = zt.st;
  follower::FollowerEvent ev =
      verfolgung::posEreignis(zt.zug.ID, st, zt.block.CmLen, now.unixMilli(), zt.z.lok, faehrt);
  if (aus.bekannt) {
    ev.BlindVornCm = aus.blindVornCm;
    ev.BlindHintenCm = aus.blindHintenCm;
  }
  // The train's block looked up at its turn: the position step moves no train to another.
  if (faehrt)
    verfolgung::heckStempeln(
        ev, verfolgung::heckOrt(lauf.topo, &st, zt.ort.block, *lagen, zt.zug.LenCm));
  // One block for the tick's events instead of a growing row of them.
  std::vector<follower::FollowerEvent>& events = vorrat.events;
  if (events.empty()) events.reserve(lauf.trainSt.size());
  events.push_back(std::move(ev));
}

void Follower::followerTick(followerLauf& lauf, const follower::BlockBelegung& bloecke,
                            const follower::MelderBelegung& melder) {
  tickNachbarn& t = takt;
  if (t.letzteFahrtSpiegeln) t.letzteFahrtSpiegeln(lauf.autoSt);
  if (lauf.trainSt.empty() && lauf.orders.empty()) {
    tickOhneZuege(lauf, bloecke, melder);
    return;
  }

  const base::Time now = s_.clock().now();
  tickVorrat& vorrat = tickVorrat::desThreads();
  vorrat.kartenVorladen(lauf, bloecke);
  tempoStufenOhneAuftrag(lauf, vorrat.zustaende);
  tickDurchgang d(s_, lauf, bloecke, melder, now, vorrat, s_.weichen().lageGleichHalten());
  if (t.fensterVorbereiten) t.fensterVorbereiten(lauf);
  {
    base::MutexLock lock(s_.mu);
    endlagenUndFremdJournalLocked(d);
    tickWerteLocked(d);
    zugVorratBereitenLocked(d);
    for (project::Train& zug : s_.project.Trains) zugDurchgangLocked(d, zug);
    verwaisteAuftraegeLocked(d);
    // Speed limits, signal departures, crossings, signals and, when they changed, their
    // commands: the signal step.
    if (t.signaleUndBueLocked) t.signaleUndBueLocked(lauf, bloecke, melder, now);
    pushStaendeLocked(d);
    // The departure candidates: with booking.
  }
  for (const std::string& z : d.logs) s_.logf("%s", z);
  if (t.abfahrtTakt) t.abfahrtTakt(lauf, bloecke, melder);
  if (d.cmPush) followerBroadcastCm(vorrat.cmAus);
  if (t.signaleUndBueSenden) t.signaleUndBueSenden();
  if (d.fahrwegPush) followerBroadcastFahrweg(vorrat.fahrwegAus);
  routesPushMitKoerper(lauf.topo, lauf.trainSt, lauf.autoSt, lauf.orders);
  betriebsstandPushWennGeaendert(lauf.autoSt, lauf.locoSt);
  followerBroadcastPos(vorrat.events);
  if (t.ablaufFreigabeWacht) t.ablaufFreigabeWacht(lauf.orders, lauf.trainSt, now);
  if (t.ablaufTick) t.ablaufTick(vorrat.events, bloecke, melder, now, &lauf);
  if (d.sichern && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

void Follower::tickOhneZuege(followerLauf& lauf, const follower::BlockBelegung& bloecke,
                             const follower::MelderBelegung& melder) {
  tickNachbarn& t = takt;
  // Outside switchings with no train to stop are dropped unread; the signal step empties
  // the speed limits and signal departures, as no order is left. A layout without signals
  // and crossings whose journal is empty has nothing to write there: the section then only
  // reads, and the caches keyed on the lock's change count stay good.
  const auto schritt = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    s_.weichen().fremdJournal.clear();
    if (t.signaleUndBueLocked) t.signaleUndBueLocked(lauf, bloecke, melder, s_.clock().now());
  };
  const auto ruhig = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return s_.weichen().fremdJournal.empty() && s_.signale().ohneSignaleLocked();
  };
  bool erledigt = false;
  {
    base::ReadOnlyLock lock(s_.mu);
    if (ruhig()) {
      schritt();
      erledigt = true;
    }
  }
  if (!erledigt) {
    base::MutexLock lock(s_.mu);
    schritt();
  } else if (s_.signale().signaleUndBueZuSenden()) {
    // The cab records changed after all (a train or locomotive edited since): counted as the
    // change it is.
    base::MutexLock lock(s_.mu);
  }
  if (t.signaleUndBueSenden) t.signaleUndBueSenden();
  routesPushMitKoerper(lauf.topo, lauf.trainSt, lauf.autoSt, lauf.orders);
  if (t.ablaufTick) t.ablaufTick({}, bloecke, melder, s_.clock().now(), &lauf);
  if (t.abfahrtTakt) t.abfahrtTakt(lauf, bloecke, melder);
  betriebsstandPushWennGeaendert(lauf.autoSt, lauf.locoSt);
}

void Follower::endlagenUndFremdJournalLocked(tickDurchgang& d) {
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    s_.weichen().endlagenTaktLocked(d.now);
    // The signal step's cab records read kept entries that are cold by now: loaded while the
    // trains are worked on.
    s_.signale().fahrerStellenVorladenLocked();
  }();
  fremdJournalLocked(d.lauf, d.melder);
}

void Follower::tickWerteLocked(tickDurchgang& d) {
  tickNachbarn& t = takt;
  const bool gleisAus = t.trackPowerKnownOffLocked && t.trackPowerKnownOffLocked();
  d.fahrstrom = s_.hardwareOnline && !gleisAus;
  d.opt = betriebOptionsLocked(s_);
  d.kurzIrgendwo = d.opt.KurzschlussVerhalten != "melden" && t.kurzschlussAmWerkLocked &&
                   t.kurzschlussAmWerkLocked();
  const follower::WeichenLagen& lagen = s_.project.TurnoutPos;
  d.lagen = &lagen;

  fahrTakt& ft = d.ft;
  ft.bahnhoefe = s_.bahnhoefe().stationsByBlockLocked();
  ft.stromAus = gleisAus;
  if (t.allHaltImTaktLocked) ft.haltModus = t.allHaltImTaktLocked();
  // The dry run without exact simulation drives untrusted curves at the order's speed.
  ft.simFrei = s_.simOn && !d.opt.SimExakt;
  ft.melder = &d.melder;
  ft.sicherCm = d.lauf.safety ? d.lauf.safety->DistCm : 0;
  ft.stromlos = stromlosNachVerhaltenLocked(s_, d.lauf.topo);
  ft.karte = d.lauf.karte.get();
  ft.signalHand = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return s_.signale().signalTempoLocked();
  }();
}

void Follower::zugVorratBereitenLocked(tickDurchgang& d) {
  d.vorrat.loks.neu(s_.project.Locos);
  d.vorrat.zuege.fuerPass(s_.project.Trains);
  d.topoStand = d.lauf.topo.gefuegeStand();
  d.vorrat.zuege.neueBloeckeVorladen(s_.project.Trains, d.vorrat.zustaende, d.lauf.topo,
                                     d.topoStand);
}

void Follower::zugDurchgangLocked(tickDurchgang& d, project::Train& zug) {
  const size_t platz = static_cast<size_t>(&zug - s_.project.Trains.data());
  followerTrainState* st = zugNimmtTeilLocked(d, zug, platz);
  if (!st) return;
  zugOrte& ort = d.vorrat.zuege.ort(platz);
  tickZug zt{zug, *st, ort, ort.block->second, d.vorrat.zuege.kurve(platz)};
  zt.z.routeBloecke = &d.vorrat.zuege.routeBloecke(platz);
  zugPrologLocked(d, zt);
  zt.auftrag = d.lauf.orders.find(zug.ID);
  const bool auftrag = zt.auftrag != d.lauf.orders.end();
  if (auftrag && !auftragsSchrittLocked(d, zt)) return;
  assert(!auftrag || zt.auftragWeg || d.lauf.orders.contains(zug.ID));
  if (!auftrag || (zt.auftragWeg && !d.lauf.orders.contains(zug.ID)))
    handRouteSchrittLocked(d, zt);
  positionsSchrittLocked(d, zt);
}

// A train takes part with a placement in a block, a locomotive, a tracking state in a block and
// that block in the map with a length; its state, or null when it takes no part.
followerTrainState* Follower::zugNimmtTeilLocked(tickDurchgang& d, const project::Train& zug,
                                                 size_t platz) {
  zugOrte& ort = d.vorrat.zuege.amZug(s_.project.Trains, platz);
  // A train just taken to the depot keeps its engine anchor until the engine reads that
  // message; it is neither moved nor given a position meanwhile.
  if (!zug.Placement || zug.Placement->BlockID.empty() || zug.Locos.empty()) return nullptr;
  zustandKnoten* zs = d.vorrat.zustaende.finden(ort, zug.ID, d.lauf.trainSt);
  assert(zs == (d.lauf.trainSt.find(zug.ID) == d.lauf.trainSt.end()
                    ? nullptr
                    : &*d.lauf.trainSt.find(zug.ID)));
  if (!zs || zs->second.BlockID.empty()) return nullptr;
  followerTrainState& st = zs->second;
  ort.zustand = zs;
  ort.blockSuchen(d.lauf.topo, st.BlockID, d.topoStand);
  assert(ort.block == (d.lauf.topo.find(st.BlockID) != d.lauf.topo.end()
                           ? &*d.lauf.topo.find(st.BlockID)
                           : nullptr));
  if (!ort.block || ort.block->second.CmLen <= 0) return nullptr;
  return &st;
}

// What every step of the turn reads: the carry values reset, the ramp, the time since the last
// update, the lead's live state, the curve and the held route.
void Follower::zugPrologLocked(tickDurchgang& d, tickZug& zt) {
  tickNachbarn& t = takt;
  project::Train& zug = zt.zug;
  followerTrainState& st = zt.st;
  zugZug& z = zt.z;
  st.CarryCap = 0;
  st.CarryConnCm = 0;
  z.train = &zug;
  z.st = &st;
  z.block = &zt.block;
  z.now = d.now;
  // The lead locomotive once per train, from the index: the ramp time, the stop correction
  // and the position step read it.
  zt.leit = zt.ort.leit.mit(d.vorrat.loks, zug.Locos.front().ID);
  // leitLok knows no lead with an empty id; the index would find a locomotive without one.
  const project::Loco* rampenLok = zug.Locos.front().ID.empty() ? nullptr : zt.leit;
  assert(rampenLok == kennlinie::leitLok(s_.project, zug));
  s_.kurven().zentralGehalten();
  z.rampeMs = s_.kurven().leitRampMsLocked(rampenLok, false);
  z.dt = st.PosCmTs.isZero() ? 0 : sekunden(d.now.sub(st.PosCmTs));
  st.PosCmTs = d.now;
  if (zt.leit)
    if (auto l = d.lauf.locoSt.find(zt.leit->Address); l != d.lauf.locoSt.end()) {
      z.lok = l->second;
      zt.ort.lokEintrag = &*l;
    }
  zt.kurve = zt.kurveGemerkt.kurve(s_.project, zug);
  zt.route = t.heldRoute ? t.heldRoute(zug.ID) : nullptr;
  z.topo = &d.lauf.topo;
  z.bloecke = &d.bloecke;
  z.ft = &d.ft;
  z.kurve = zt.kurve;
  z.speed = d.lauf.speedCfg ? &*d.lauf.speedCfg : nullptr;
  z.loks = &d.vorrat.loks;
}

// The order step; false when the rest of the train's turn is skipped.
bool Follower::auftragsSchrittLocked(tickDurchgang& d, tickZug& zt) {
  auftragAnnehmenLocked(d, zt);
  // A block that lost its sensor information stops the train.
  if (auskunftHaltLocked(s_, d.lauf, zt.zug, zt.auftrag->second, &zt.st, d.now, d.logs,
                         &zt.block))
    return false;
  routenSchritteLocked(d, zt);
  auftragsWerteLocked(d, zt);
  if (stromlosHaltLocked(d, zt)) return false;
  // Made in place by the decision: the answer is large, a move into it cost every train.
  goEntscheid e = entscheidenLocked(d, zt);
  entscheidungVermerkenLocked(d, zt, e);
  if (!entscheidungSendenLocked(d, zt, e)) return true;
  if (!e.message.empty()) d.logs.push_back(base::sprintf("Fahren V2: %s", e.message));
  if (e.arrived)
    ankunftLocked(d, zt);
  else if (e.ended)
    auftragsEndeLocked(d, zt, e);
  return true;
}

// The order is seen; it takes the automatic state's flags, and the progress and route head
// follow the train's block.
void Follower::auftragAnnehmenLocked(tickDurchgang& d, tickZug& zt) {
  const std::string& id = zt.zug.ID;
  followerTrainState& st = zt.st;
  goOrder& o = zt.auftrag->second;
  zt.ort.auftrag = &*zt.auftrag;
  d.vorrat.gesehen.merken(*zt.auftrag, id, d.lauf.orders.size());
  auto ai = d.lauf.autoSt.find(id);
  zt.laufA = ai != d.lauf.autoSt.end() ? &ai->second : nullptr;
  o.Messfahrt = zt.laufA ? zt.laufA->Messfahrt : nullptr;
  // The soft approach of a roaming train waits for the last hops of its route.
  o.Weich.Roamt = zt.laufA && zt.laufA->On && zt.laufA->Departed;
  if (zt.z.dt > 1.0) o.LastProgressAt = d.now;
  if (!o.LastBlock.empty() && o.LastBlock != st.BlockID) {
    o.LastBlock = st.BlockID;
    o.LastProgressAt = d.now;
    o.BestRemaining = 1e18;
    if (follower::heldRoute* route = zt.route) {
      if (!(route->headHop < 0 && route->from == st.BlockID)) {
        for (size_t i = static_cast<size_t>(std::max<int64_t>(route->headHop + 1, 0));
             i < route->hops.size(); ++i)
          if (route->hops[i].Block == st.BlockID) {
            route->headHop = static_cast<int64_t>(i);
            break;
          }
      }
      if (route->headHop >= 0) route->enteredAt[route->headHop] = d.now;
    }
  }
}

// The steps of the held route.
void Follower::routenSchritteLocked(tickDurchgang& d, tickZug& zt) {
  tickNachbarn& t = takt;
  goOrder& o = zt.auftrag->second;
  if (follower::heldRoute* route = zt.route) {
    const heckTakt ht{&d.lauf, &d.bloecke, &d.melder, &d.weltHolen};
    if (t.kopfImPlanLocked) t.kopfImPlanLocked(zt.z, *route);
    if (t.fensterSchritte) t.fensterSchritte(d.lauf, zt.z, *route, o);
    if (t.heckNachBuchung) t.heckNachBuchung(zt.z, *route, ht);
    fremdFensterLocked(zt.zug.ID, zt.zug.Name, route, d.now, d.gleich);
    zt.st.CarryConnCm = follower::connCmToNextConfirmedCm(route, zt.st.BlockID);
    zt.st.CarryCap = verfolgung::carryCapCm(d.lauf.topo, route, zt.st.BlockID);
  }
}

// What the order takes before its decision: the careful stub entry's flags, the calibration's
// fixed step, the signal departure, the measuring tick and the wish speed.
void Follower::auftragsWerteLocked(tickDurchgang& d, tickZug& zt) {
  tickNachbarn& t = takt;
  const project::Train& zug = zt.zug;
  followerTrainState& st = zt.st;
  goOrder& o = zt.auftrag->second;
  if (t.carefulStubTick) t.carefulStubTick(zt.z, zt.route, o);
  if (t.eichFixed) std::tie(o.EichStep, o.EichCmS) = t.eichFixed(zug.ID);
  // The signal departure, the measuring tick and the measuring run's end.
  o.SignalAbfahrt = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return s_.signale().signalAbfahrtLocked(&st, zt.route, &o, zt.z.lok.Step, d.lauf.topo,
                                            d.lauf.safety ? &*d.lauf.safety : nullptr, d.now);
  }();
  if (t.einmessTaktLocked) {
    // The measuring step computes the curve's measuring state once and hands it on to
    // the decision of the same turn.
    if (const kennlinie::einmessStand* e =
            t.einmessTaktLocked(zt.z, zt.laufA, zt.route, o, d.lauf)) {
      zt.z.einmessStand = e;
      zt.z.einmessStandStufen = o.MaxStep;
      zt.z.einmessStandCmS = o.MaxCmS;
    }
    o.Messfahrt = zt.laufA ? zt.laufA->Messfahrt : nullptr;
  }
  if (o.WishTracked) {
    const double nenner = nennerFuerSpur(s_.project.TrackPlan.Model);
    double wunsch = zug.SpeedKmh > 0 ? zug.SpeedKmh * 100000 / 3600 / nenner : 0;
    if (wunsch <= 0) wunsch = 25;
    const double grenze = o.LimitCmS > 0 ? o.LimitCmS : 40;
    const double neu = std::min(wunsch, grenze);
    if (std::abs(neu - o.MaxCmS) > 0.01) {
      d.logs.push_back(base::sprintf("Fahren V2: %s — Wunschtempo mitten in der Straße "
                                     "übernommen (%.0f → %.0f cm/s).",
                                     zug.Name, o.MaxCmS, neu));
      o.MaxCmS = neu;
    }
  }
}

// A train whose block has no power (or, as the option says, with a short circuit anywhere)
// is stopped and its order ended; true then, also while the stop waits for room in the queue.
bool Follower::stromlosHaltLocked(tickDurchgang& d, tickZug& zt) {
  tickNachbarn& t = takt;
  const project::Train& zug = zt.zug;
  const bool stromlos = kurzschlussHaelt(
      d.opt.KurzschlussVerhalten,
      t.blockPowerKnownOffLocked && t.blockPowerKnownOffLocked(d.lauf.topo, zt.st.BlockID),
      d.kurzIrgendwo);
  if (!stromlos) return false;
  if (zwangshaltSenden(t, zug, zt.auftrag->second, kStromlosGrund)) {
    kennlinie::messFensterStoeren(&zt.st, kStromlosGrund, d.now);
    d.lauf.orders.erase(zt.auftrag);
    zt.auftragWeg = true;
    d.logs.push_back(base::sprintf("🛑 Fahren V2: %s — Abschnitt ohne Fahrstrom "
                                   "(Kurzschluss/Booster aus), Auftrag angehalten. Weiterfahrt, "
                                   "sobald der Strom zurück ist.",
                                   zug.Name));
    s_.logbuch().logbuchAnhaengenLocked(
        "stoerung", zug.Name,
        "Kurzschluss: Zug angehalten — fährt weiter, sobald der Abschnitt wieder Strom "
        "hat.",
        3, {});
    // The dispatch looks again in 4 s and departs the train once power is back.
    if (auto a = d.lauf.autoSt.find(zug.ID); a != d.lauf.autoSt.end()) {
      s_.fahrmodi().setAutoWait(zug.ID, &a->second, kWartetAufStrom, d.now);
      a->second.NextAt = d.now.add(std::chrono::seconds(4));
    }
  }
  return true;
}

// The lead loco's stop correction, glided into the modelled position, and the start ramp (how
// many steps the order may rise now); then the driving decision.
goEntscheid Follower::entscheidenLocked(tickDurchgang& d, tickZug& zt) {
  tickNachbarn& t = takt;
  goOrder& o = zt.auftrag->second;
  zugZug& z = zt.z;
  double korrektur = 0;
  if (const project::Loco* leit = zt.leit)
    korrektur = leit->Brake.PerDirection && o.Dir < 0 ? leit->Brake.OffsetRevCm
                                                      : leit->Brake.OffsetFwdCm;
  z.gleitKorrCm =
      haltKorrekturGleiten(&o, zt.route, &zt.st, d.lauf.topo, std::clamp(korrektur, -50.0, 50.0));
  return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    // The ramp and the decision read the train's curve many times and change none.
    const kennlinie::fahrKurveRunde runde;
    // Looked up again: the measuring step above may have made or replaced the curve.
    const project::TrainLearnedCurve* rampenKurve = zt.kurveGemerkt.kurve(s_.project, zt.zug);
    s_.kurven().zentralGehalten();
    z.rampeErlaubt =
        s_.kurven().stepRampUpLocked(&zt.zug, rampenKurve, &o, d.now, z.speed) ? 1 : 0;
    if (t.followerGoDecide) return t.followerGoDecide(z, zt.route, o);
    return goEntscheid{};
  }();
}

// The decision's marks on the train before it is sent: the ladder's logbook lines, the speed
// class, the lead's last sighting in the message, the lead time's debug line.
void Follower::entscheidungVermerkenLocked(tickDurchgang& d, tickZug& zt, goEntscheid& e) {
  tickNachbarn& t = takt;
  followerTrainState& st = zt.st;
  goOrder& o = zt.auftrag->second;
  if (t.sprossenLogbuchLocked) t.sprossenLogbuchLocked(zt.zug, st, &o);
  const int64_t befohlen = e.cmd ? e.cmd->step : o.Commanded;
  st.tempoStufe = befohlen <= 0 ? "halt" : st.tempoKriecht ? "kriechen" : [&] {
    const std::string art = o.Grenze.stufe.empty() ? o.Grenze.TempoArt : o.Grenze.stufe;
    if (art.empty()) return std::string();
    if (art == "block" || art == "signal") return std::string("block");
    if (art == "weiche" || art == "bahnhof" || art == "rangier") return art;
    if (art == "schleich") return std::string("kriechen");
    return std::string("strecke");
  }();
  if (e.lokSichtErklaeren && !e.message.empty() && zt.leit)
    e.message += followerLokSichtText(d.lauf.locoSicht, zt.leit->Address, d.now);
  if (!st.VorhaltDbg.empty()) {
    d.logs.push_back(base::sprintf("Fahren V2: %s — %s", zt.zug.Name, st.VorhaltDbg));
    st.VorhaltDbg.clear();
  }
}

// Queues the decision's command; false when it was not queued (a stop is then asked for again
// in the next pass). A decision without a command counts as sent.
bool Follower::entscheidungSendenLocked(tickDurchgang& d, tickZug& zt, const goEntscheid& e) {
  tickNachbarn& t = takt;
  goOrder& o = zt.auftrag->second;
  if (!e.cmd) return true;
  if (t.enqueueDriveCmd && t.enqueueDriveCmd(*e.cmd)) {
    if (t.fahrtSchreiben) t.fahrtSchreiben(zt.zug, &zt.st, o.Commanded, e, d.now);
    o.markCommanded(e.cmd->step, d.now);
    kennlinie::messFensterNachEntscheidung(&zt.st, d.now, e.cmd->step, e.ended || e.arrived,
                                           e.message);
    o.StopWanted = false;
    return true;
  }
  if (e.cmd->step == 0) {
    o.StopWanted = true;
    d.logs.push_back(
        base::sprintf("🛑 Fahren V2: Sende-Kanal voll — HALT für %s wird nachgeholt!", zt.zug.Name));
  }
  return false;
}

// The order reached its target: it ends, and the route and the automation learn the arrival.
void Follower::ankunftLocked(tickDurchgang& d, tickZug& zt) {
  tickNachbarn& t = takt;
  d.lauf.orders.erase(zt.auftrag);
  zt.auftragWeg = true;
  einmessSpiegelLoesen(zt.st);
  if (t.ankunftStrasseLocked) {
    t.ankunftStrasseLocked(zt.z, d.lauf);
    zt.route = t.heldRoute ? t.heldRoute(zt.zug.ID) : nullptr;
  }
  if (t.followerAnkunftLocked) t.followerAnkunftLocked(zt.z, d.lauf, zt.route);
}

// The order ended without arrival: the measuring window is disturbed, a forced stop counted
// and logged, a stranded calibration train reported.
void Follower::auftragsEndeLocked(tickDurchgang& d, tickZug& zt, const goEntscheid& e) {
  tickNachbarn& t = takt;
  project::Train& zug = zt.zug;
  followerTrainState& st = zt.st;
  const goOrder& o = zt.auftrag->second;
  // A stop with a text counts as a forced stop.
  if (e.cmd && e.cmd->step == 0 && !e.message.empty()) {
    // Only an automatic train keeps a count of its forced stops.
    auto a = d.lauf.autoSt.find(zug.ID);
    follower::autoState* automatik =
        a != d.lauf.autoSt.end() && a->second.On ? &a->second : nullptr;
    if (!t.zwangshaltMerkenLocked || t.zwangshaltMerkenLocked(zug, automatik, &st, e, d.now))
      s_.logbuch().logbuchAnhaengenLocked("halt", zug.Name, e.message, 3, {});
  }
  if (e.fremdeHand && t.traktionFremdeHandLocked) t.traktionFremdeHandLocked(zug, o.Dir);
  kennlinie::messFensterStoeren(&st, e.message.empty() ? "Fahrauftrag beendet" : e.message,
                                d.now);
  einmessSpiegelLoesen(st);
  // A calibration train that stopped with its own block dark lies without power.
  const auto eigen = d.bloecke.find(st.BlockID);
  const bool dunkel = eigen == d.bloecke.end() || !eigen->second;
  if (o.EichCmS > 0 && dunkel && t.eichStrandLogDue && t.eichStrandLogDue(d.now))
    s_.logbuch().logbuchAnhaengenLocked(
        "eich", "Eichfahrt " + zug.Name,
        "reagiert nicht mehr und der eigene Block-Melder ist DUNKEL — Verdacht: "
        "stromlos liegengeblieben (Weichen-Herzstück?). Bitte anschieben/aufgleisen; "
        "die Tour fährt dann weiter.",
        3, {});
  d.lauf.orders.erase(zt.auftrag);
  zt.auftragWeg = true;
}

// A train without an order: the free carry cap, and a held route driven by hand follows it.
void Follower::handRouteSchrittLocked(tickDurchgang& d, tickZug& zt) {
  tickNachbarn& t = takt;
  followerTrainState& st = zt.st;
  einmessSpiegelLoesen(st);
  // Without a held route the free cap applies; a held route without order is driven by
  // hand, and its steps (at every speed step) set a moving train's carry values.
  // The train's block looked up above: no step of the pass moves it to another.
  assert(d.lauf.topo.find(st.BlockID) != d.lauf.topo.end() &&
         &d.lauf.topo.find(st.BlockID)->second == &zt.block);
  const double frei = zt.ort.freiCm(zt.block, st.ForwardEnd, d.topoStand, *d.lagen, d.gleich);
  st.CarryCap = frei;
  st.CarryConnCm = frei;
  if (zt.route && zt.z.lok.Step >= 0 && t.heckImStand) {
    t.heckImStand(zt.z, *zt.route, heckTakt{&d.lauf, &d.bloecke, &d.melder, &d.weltHolen});
    zt.route = t.heldRoute ? t.heldRoute(zt.zug.ID) : nullptr;
  }
}

// The route path, then the advance of the position model and the train's position event.
void Follower::positionsSchrittLocked(tickDurchgang& d, tickZug& zt) {
  tickNachbarn& t = takt;
  project::Train& zug = zt.zug;
  followerTrainState& st = zt.st;
  const zugZug& z = zt.z;
  const follower::heldRoute* route = zt.route;
  const project::Loco* leit = zt.leit;
  // The lookup of the prologue, while the train still names that lead. The index holds the ids
  // of the locomotives as they stand, so the id asked for is the lead's own, and the lead's
  // record, cold by now, need not be read for it.
  const bool leitNochErste =
      leit && !zug.Locos.empty() && zt.ort.leit.gefragt() == zug.Locos.front().ID;
  assert(leitNochErste == (leit && !zug.Locos.empty() && leit->ID == zug.Locos.front().ID));
  fahrwegUpdateLocked(zug, st, route, d.lauf.topo, &d.vorrat.loks, leitNochErste ? leit : nullptr,
                      z.routeBloecke, leitNochErste);
  // The position step.
  const bool rueck = follower::reihungRueckwaerts(*zug.Placement, st.ForwardEnd);
  // A train asked to stand that stands already, its position saved, neither moves nor
  // reports in this step: the ramp cannot lift it to a running step. The extent (read from
  // every vehicle's record, cold by now) and the next hop serve only a move and its event.
  const bool ruht = z.lok.Step <= 0 && st.EffStep < 0.5 && st.CmSaved;
  const follower::zugAusdehnung aus =
      ruht ? follower::zugAusdehnung{}
           : follower::zugAusdehnungFuer(&zug, s_.project.Locos, s_.project.Wagons, rueck,
                                         &d.vorrat.loks, leitNochErste ? leit : nullptr);
  verfolgung::vorschubEingang e;
  e.dt = z.dt;
  e.rampeMs = z.rampeMs;
  e.lok = z.lok;
  e.strom = d.fahrstrom && !(t.blockPowerKnownOffLocked &&
                             t.blockPowerKnownOffLocked(d.lauf.topo, st.BlockID));
  e.kurve = zt.kurve;
  e.blockCm = zt.block.CmLen;
  // The block of the next confirmed hop, which a move heads for.
  const auto hopZielIn = [&](verfolgung::vorschubEingang& ein) {
    if (route)
      if (int64_t i = follower::nextConfirmedHopIdx(route, st.BlockID); i >= 0)
        ein.hopZiel = route->hops[static_cast<size_t>(i)].Block;
  };
  if (!ruht) hopZielIn(e);
  if (aus.bekannt) e.blindVornCm = aus.blindVornCm;
  e.now = d.now;
#ifndef NDEBUG
  // The step with the extent and the hop a running train gets, on a copy: the same answer.
  std::optional<std::pair<followerTrainState, verfolgung::vorschubErgebnis>> frisch;
  if (ruht) {
    verfolgung::vorschubEingang voll = e;
    const follower::zugAusdehnung a = follower::zugAusdehnungFuer(
        &zug, s_.project.Locos, s_.project.Wagons, rueck, &d.vorrat.loks, nullptr);
    if (a.bekannt) voll.blindVornCm = a.blindVornCm;
    hopZielIn(voll);
    followerTrainState kopie = st;
    const verfolgung::vorschubErgebnis rv = verfolgung::followerVorschub(kopie, st.BlockID, voll);
    frisch.emplace(std::move(kopie), rv);
  }
#endif
  const verfolgung::vorschubErgebnis r = verfolgung::followerVorschub(st, st.BlockID, e);
#ifndef NDEBUG
  if (frisch) {
    const auto& [kopie, rv] = *frisch;
    assert(r.art == verfolgung::vorschubArt::nichts && rv.art == r.art);
    assert(rv.zaehlS == r.zaehlS && rv.zaehlCm == r.zaehlCm);
    assert(kopie.PosCm == st.PosCm && kopie.EffStep == st.EffStep &&
           kopie.CarryCm == st.CarryCm && kopie.CmSaved == st.CmSaved &&
           kopie.ModellCmS == st.ModellCmS && kopie.MessNotbremse == st.MessNotbremse);
  }
#endif
  if (r.zaehlS > 0 && t.lokZaehlenLocked) t.lokZaehlenLocked(zug, r.zaehlCm, r.zaehlS);
  if (r.art == verfolgung::vorschubArt::nichts) return;
  const bool faehrt = r.art == verfolgung::vorschubArt::faehrt;
  zug.Placement->PosCm = st.PosCm;
  if (!faehrt) d.sichern = true;
  if (!faehrt && st.ForwardEnd < 0) return;
  d.ereignisAnhaengen(zt, faehrt, aus);
}

// Orphaned orders: their train takes no part any more.
void Follower::verwaisteAuftraegeLocked(tickDurchgang& d) {
  geseheneAuftraege& gesehen = d.vorrat.gesehen;
  gesehen.ordnen();
  for (auto it = d.lauf.orders.begin(); it != d.lauf.orders.end();) {
    if (gesehen.enthaelt(*it)) {
      ++it;
      continue;
    }
    const project::Train* gefunden = nullptr;
    for (const project::Train& z : s_.project.Trains)
      if (z.ID == it->first) {
        gefunden = &z;
        break;
      }
    const project::Train* ziel = gefunden && !gefunden->Locos.empty() ? gefunden : nullptr;
    if (!ziel) {
      d.logs.push_back(
          base::sprintf("🛑 Fahren V2: Auftrag %s verwaist und Lok unauffindbar — Auftrag "
                        "beendet, Lok ggf. VON HAND stoppen!",
                        nameMitId(gefunden ? gefunden->Name : std::string(), it->first)));
      it = d.lauf.orders.erase(it);
      continue;
    }
    if (zwangshaltSenden(takt, *ziel, it->second, kVerwaistGrund)) {
      it = d.lauf.orders.erase(it);
      continue;
    }
    d.logs.push_back(
        base::sprintf("🛑 Fahren V2: Sende-Kanal voll — Zwangshalt für verwaisten Auftrag "
                      "%s wird nächsten Tick nachgeholt!",
                      nameMitId(ziel->Name, it->first)));
    ++it;
  }
}

// The route paths and distances to push after the lock, when a push is due.
void Follower::pushStaendeLocked(tickDurchgang& d) {
  d.fahrwegPush = fahrwegSnapshotLocked(d.vorrat.fahrwegAus);
  // Both arms references: a temporary in one arm would copy the whole map every tick.
  static const std::map<int64_t, follower::FahrreglerBegriff> keineBegriffe;
  d.cmPush = cmPushWennFaelligLocked(
      nachbarn.fahrbegriffLocked ? nachbarn.fahrbegriffLocked() : keineBegriffe, fahrwege_,
      d.vorrat.cmAus);
}

void Follower::routesPushMitKoerper(const follower::FahrKarte& topo,
                                    const follower::ZugStaende& trainSt,
                                    const std::map<std::string, follower::autoState>& autoSt,
                                    const std::map<std::string, goOrder>& orders) {
  double schutz = 20;
  {
    // Compared in place, so an unchanged layout costs no copy under the lock. The lengths and
    // positions kept are the engine task's own: the section only reads what the lock guards.
    base::ReadOnlyLock lock(s_.mu);
    // The map is made from the trains with a length, in the project's order (a later one of
    // an id given twice wins): while that list is the one it was made from, so is the map. The
    // list is kept whole in one block, so the check reads no cold map node.
    std::vector<std::pair<std::string, double>>& gemacht = koerperLaengenAus_;
    size_t n = 0;
    bool gleich = true;
    for (const project::Train& z : s_.project.Trains)
      if (z.LenCm > 0) {
        gleich = gleich && n < gemacht.size() && gemacht[n].first == z.ID &&
                 gemacht[n].second == z.LenCm;
        ++n;
      }
    if (!gleich || n != gemacht.size()) {
      gemacht.clear();
      koerperLaengen_.clear();
      for (const project::Train& z : s_.project.Trains)
        if (z.LenCm > 0) {
          gemacht.emplace_back(z.ID, z.LenCm);
          koerperLaengen_[z.ID] = z.LenCm;
        }
    }
#ifndef NDEBUG
    {
      follower::ZugLaengen frisch;
      for (const project::Train& z : s_.project.Trains)
        if (z.LenCm > 0) frisch[z.ID] = z.LenCm;
      assert(frisch == koerperLaengen_);
    }
#endif
    // In place: the turnouts that stay keep their nodes. The same stand, the same positions:
    // no walk over them.
    if (koerperLagenStand_ != s_.project.TurnoutPos.stand()) {
      if (koerperLagen_ != s_.project.TurnoutPos.basis())
        base::angleichen(koerperLagen_, s_.project.TurnoutPos);
      koerperLagenStand_ = s_.project.TurnoutPos.stand();
    }
    assert(koerperLagen_ == s_.project.TurnoutPos.basis());
    schutz = followerSafeDistCm_ > 0 ? followerSafeDistCm_ : 20;
  }
  // Kept by the engine's thread: each tick writes over the display of an earlier one, whose
  // map nodes serve again.
  thread_local verfolgung::zugkoerperAnzeige neu;
  // The number of the published display that had the blocks and turnouts `neu` holds, as the
  // last comparison found (0: none). Those maps stay mostly, and the published one is cold by
  // now: while `neu` keeps them and that display is still published, only the tail members are
  // compared.
  thread_local uint64_t neuWieStandVon = 0;
  if (koerperKennung_ == 0) koerperKennung_ = base::neuerStand();
  const bool geblieben =
      verfolgung::zugkoerperAnzeigeIn(topo, trainSt, koerperLaengen_, koerperLagen_, neu);
  assert(neu == verfolgung::zugkoerperAnzeigeAus(topo, trainSt, koerperLaengen_, koerperLagen_));
  fahrstrasse::heckAnzeigeDazu(&neu, s_.dispatcher.get(), topo, trainSt, koerperLaengen_,
                               koerperLagen_, schutz);
  const bool anders = geblieben && neuWieStandVon == koerperKennung_
                          ? neu.heckWeichen != zugkoerperStand_.heckWeichen ||
                                neu.heckBloecke != zugkoerperStand_.heckBloecke ||
                                neu.hinweise != zugkoerperStand_.hinweise
                          : neu != zugkoerperStand_;
  assert(anders == (neu != zugkoerperStand_));
  neuWieStandVon = anders ? 0 : koerperKennung_;
  if (anders) {
    // The stand let go is the one written over next.
    std::swap(zugkoerperStand_, neu);
    koerperKennung_ = base::neuerStand();
    seq_.routes.fetch_add(1);
    followerRoutesPush_.store(1);
  }
  // The tail members are made anew by every tick: let go now, while they are still in the cache.
  neu.heckWeichen = json::Value();
  neu.heckBloecke = json::Value();
  neu.hinweise = json::Value();
  if (takt.routesPushWennFaellig) takt.routesPushWennFaellig(autoSt, orders);
}

}  // namespace talvor::server
