// The train pass of the follower's tick: for every placed train the drive-order step and the
// advance of its position model, the orphaned orders, then the pushes.
//
// Locking: the central lock is held from the tick stamp of the end positions to the departure
// candidates only (with no train: for the signal and crossing steps); the route-check world is
// built inside it at most once per pass. Queues are offered without waiting; broadcasts, the
// routes push, the departure pass, the automation and the save request come after the lock.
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
  const std::pair<const std::string, followerTrainState>* zustand = nullptr;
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

}  // namespace

void Follower::followerTick(followerLauf& lauf, const follower::BlockBelegung& bloecke,
                            const follower::MelderBelegung& melder) {
  tickNachbarn& t = takt;
  if (t.letzteFahrtSpiegeln) t.letzteFahrtSpiegeln(lauf.autoSt);
  if (lauf.trainSt.empty() && lauf.orders.empty()) {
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
    return;
  }

  const base::Time now = s_.clock().now();
  // The maps of the pass are cold at each tick, their nodes spread over the heap: loaded
  // together here, instead of each walk and search waiting for one node after the other.
  {
    thread_local std::array<base::Knotenvorlauf, 5> vorlauf;
    vorlauf[0].vorladen(lauf.trainSt);
    vorlauf[1].vorladen(lauf.orders);
    // A driving train's order reads whether its automation is on, which lies past the node's
    // first lines.
    vorlauf[2].vorladen(lauf.autoSt, [](const auto& e) { return &e.second.On; });
    vorlauf[3].vorladen(lauf.locoSt);
    // The steps look blocks up all over the layout.
    lauf.topo.indexVorladen();
    vorlauf[4].vorladen(bloecke);
  }
  // Both maps are sorted by train id: one walk beside the orders instead of a search per train.
  // The walk keeps the states' nodes in their order: a train's state is then mostly the node at
  // the place it had in the last pass, and one comparison of its id finds it. The pass erases no
  // state (only inserts may come), so every node kept here stays valid until the pass ends.
  thread_local std::vector<std::pair<const std::string, followerTrainState>*> zustaende;
  zustaende.clear();
  {
    auto oi = lauf.orders.begin();
    for (auto& e : lauf.trainSt) {
      zustaende.push_back(&e);
      while (oi != lauf.orders.end() && oi->first < e.first) ++oi;
      if (oi == lauf.orders.end() || oi->first != e.first) e.second.tempoStufe.clear();
    }
  }

  // The ids of the trains whose order took part, each with the order's node it found; the ids
  // live in the project, which the lock below holds still. One block for all of them instead of
  // a tree node each, kept by the engine's thread like the tick's events.
  thread_local std::vector<std::pair<const void*, std::string_view>> gesehen;
  gesehen.clear();
  thread_local std::vector<follower::FollowerEvent> events;
  events.clear();
  bool sichern = false;
  std::vector<std::string> logs;
  // Kept by the engine's thread: a push writes over the nodes of the last one.
  thread_local follower::Fahrwege fahrwegAus;
  thread_local follower::CmStand cmAus;
  bool fahrwegPush = false;
  bool cmPush = false;
  // The switching tables of this moment; they are swapped whole, so the copy needs no lock.
  const Weichen::lageGleichGehalten lageTakt = s_.weichen().lageGleichHalten();
  const follower::LageGleich& gleich = lageTakt.gleich;
  if (t.fensterVorbereiten) t.fensterVorbereiten(lauf);
  {
    base::MutexLock lock(s_.mu);
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.mu.assertHeld();
      s_.weichen().endlagenTaktLocked(now);
      // The signal step's cab records read kept entries that are cold by now: loaded while the
      // trains are worked on.
      s_.signale().fahrerStellenVorladenLocked();
    }();
    fremdJournalLocked(lauf, melder);
    const bool gleisAus = t.trackPowerKnownOffLocked && t.trackPowerKnownOffLocked();
    const bool fahrstrom = s_.hardwareOnline && !gleisAus;
    const betriebOptions opt = betriebOptionsLocked(s_);
    const bool kurzIrgendwo = opt.KurzschlussVerhalten != "melden" && t.kurzschlussAmWerkLocked &&
                              t.kurzschlussAmWerkLocked();
    const follower::WeichenLagen& lagen = s_.project.TurnoutPos;

    // What every driving decision of this tick shares.
    fahrTakt ft;
    ft.bahnhoefe = s_.bahnhoefe().stationsByBlockLocked();
    ft.stromAus = gleisAus;
    if (t.allHaltImTaktLocked) ft.haltModus = t.allHaltImTaktLocked();
    // The dry run without exact simulation drives untrusted curves at the order's speed.
    ft.simFrei = s_.simOn && !opt.SimExakt;
    ft.melder = &melder;
    ft.sicherCm = lauf.safety ? lauf.safety->DistCm : 0;
    ft.stromlos = stromlosNachVerhaltenLocked(s_, lauf.topo);
    ft.karte = lauf.karte.get();
    ft.signalHand = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.mu.assertHeld();
      return s_.signale().signalTempoLocked();
    }();

    // Kept by the engine's thread: each pass refills the last pass's world in place.
    thread_local pruefWeltVorrat weltVorrat;
    pruefWelt* welt = nullptr;
    auto weltBauen = [&](bool mitBloecken) -> pruefWelt& {
      s_.mu.assertHeld();
      if (!welt) {
        pruefWeltQuellen q;
        q.zuege = &s_.project.Trains;
        q.lagen = &lagen;
        q.lagenStand = s_.project.TurnoutPos.stand();
        q.bloecke = &bloecke;
        q.lauf = &lauf;
        welt = &weltVorrat.weichenFuellen(q);
      }
      if (mitBloecken) weltVorrat.bloeckeFuellen();
      return *welt;
    };
    // Holding one reference, the function needs no heap block.
    const std::function<pruefWelt&(bool)> weltHolen =
        [&weltBauen](bool mitBloecken) -> pruefWelt& { return weltBauen(mitBloecken); };

    auto logZeile = [&](std::string z) { logs.push_back(std::move(z)); };
    auto zwangshalt = [&](const project::Train& z, const goOrder& o, const char* grund) {
      driveCmd c;
      c.trainID = z.ID;
      c.locoID = z.Locos.empty() ? std::string() : z.Locos.front().ID;
      c.dir = o.Dir;
      c.reason = grund;
      return t.enqueueDriveCmd && t.enqueueDriveCmd(c);
    };

    // Kept by the engine's thread: the index of every tick reuses the storage of the last.
    thread_local project::LokIndex loks;
    loks.neu(s_.project.Locos);
    // The lead curve of each train by its place in the list, kept from tick to tick.
    thread_local std::vector<project::ZugKurveGemerkt> kurvenGemerkt;
    kurvenGemerkt.resize(s_.project.Trains.size());
    // The same for the blocks of each train's route its decision looked up.
    thread_local std::vector<fahrstrasse::hopBloecke> routeBloecke;
    routeBloecke.resize(s_.project.Trains.size());
    // Each kept curve's check reads its entry, cold by now: started for all trains at once,
    // the loads overlap instead of each check waiting for its own.
    for (const project::ZugKurveGemerkt& k : kurvenGemerkt) k.vorladen();
    thread_local std::vector<zugOrte> orte;
    orte.resize(s_.project.Trains.size());
    for (size_t i = 0; i < orte.size(); ++i) orte[i].vorladen(s_.project.Trains[i]);
    const uint64_t topoStand = lauf.topo.gefuegeStand();
    // A train that entered another block since the last pass looks it up in the map, and when
    // the trains change blocks they mostly do so together: looked up here for all of them, the
    // lookups and the loads of the new blocks overlap instead of each train waiting for its own
    // at its turn. The pass below takes what is found while the train still names that block.
    for (size_t i = 0; i < orte.size(); ++i) {
      zugOrte& ort = orte[i];
      if (ort.zustandPlatz >= zustaende.size()) continue;
      const auto& [id, st] = *zustaende[ort.zustandPlatz];
      if (st.BlockID.empty() || id != s_.project.Trains[i].ID) continue;
      if (ort.blockSuchen(lauf.topo, st.BlockID, topoStand))
        base::bereichVorladen(ort.block, sizeof *ort.block);
    }
    for (project::Train& zug : s_.project.Trains) {
      const size_t platz = static_cast<size_t>(&zug - s_.project.Trains.data());
      zugOrte& ort = orte[platz];
      if (platz + 1 < orte.size()) orte[platz + 1].vorladen(s_.project.Trains[platz + 1]);
      ort.fahrzeuge = zug.Locos.data();
      // A train just taken to the depot keeps its engine anchor until the engine reads that
      // message; it is neither moved nor given a position meanwhile.
      if (!zug.Placement || zug.Placement->BlockID.empty() || zug.Locos.empty()) continue;
      std::pair<const std::string, followerTrainState>* zs = nullptr;
      if (ort.zustandPlatz < zustaende.size() && zustaende[ort.zustandPlatz]->first == zug.ID) {
        zs = zustaende[ort.zustandPlatz];
      } else {
        auto si = lauf.trainSt.find(zug.ID);
        zs = si == lauf.trainSt.end() ? nullptr : &*si;
        // A state made since the walk has no place in it.
        const auto p = std::lower_bound(
            zustaende.begin(), zustaende.end(), zug.ID,
            [](const auto* e, const std::string& id) { return e->first < id; });
        ort.zustandPlatz = zs && p != zustaende.end() && *p == zs
                               ? static_cast<size_t>(p - zustaende.begin())
                               : std::string::npos;
      }
      assert(zs == (lauf.trainSt.find(zug.ID) == lauf.trainSt.end()
                        ? nullptr
                        : &*lauf.trainSt.find(zug.ID)));
      if (!zs || zs->second.BlockID.empty()) continue;
      followerTrainState& st = zs->second;
      ort.zustand = zs;
      ort.blockSuchen(lauf.topo, st.BlockID, topoStand);
      assert(ort.block == (lauf.topo.find(st.BlockID) != lauf.topo.end()
                               ? &*lauf.topo.find(st.BlockID)
                               : nullptr));
      if (!ort.block || ort.block->second.CmLen <= 0) continue;
      const follower::FollowerBlock& block = ort.block->second;

      st.CarryCap = 0;
      st.CarryConnCm = 0;
      zugZug z;
      z.train = &zug;
      z.st = &st;
      z.block = &block;
      z.now = now;
      // The lead locomotive once per train, from the index: the ramp time, the stop correction
      // and the position step read it.
      const project::Loco* leit = ort.leit.mit(loks, zug.Locos.front().ID);
      // leitLok knows no lead with an empty id; the index would find a locomotive without one.
      const project::Loco* rampenLok = zug.Locos.front().ID.empty() ? nullptr : leit;
      assert(rampenLok == kennlinie::leitLok(s_.project, zug));
      s_.kurven().zentralGehalten();
      z.rampeMs = s_.kurven().leitRampMsLocked(rampenLok, false);
      z.dt = st.PosCmTs.isZero() ? 0 : sekunden(now.sub(st.PosCmTs));
      st.PosCmTs = now;
      if (leit)
        if (auto l = lauf.locoSt.find(leit->Address); l != lauf.locoSt.end()) {
          z.lok = l->second;
          ort.lokEintrag = &*l;
        }
      project::ZugKurveGemerkt& kurveGemerkt =
          kurvenGemerkt[static_cast<size_t>(&zug - s_.project.Trains.data())];
      const project::TrainLearnedCurve* kurve = kurveGemerkt.kurve(s_.project, zug);
      follower::heldRoute* route = t.heldRoute ? t.heldRoute(zug.ID) : nullptr;
      z.topo = &lauf.topo;
      z.bloecke = &bloecke;
      z.ft = &ft;
      z.kurve = kurve;
      z.speed = lauf.speedCfg ? &*lauf.speedCfg : nullptr;
      z.loks = &loks;
      z.routeBloecke = &routeBloecke[static_cast<size_t>(&zug - s_.project.Trains.data())];

      bool naechster = false;
      // A train without an order at this point gets none before the check below.
      bool auftrag = false;
      // Whether the pass erased the train's order: only then can the check below find none (or
      // a new one made on arrival).
      bool auftragWeg = false;
      if (auto oi = lauf.orders.find(zug.ID); oi != lauf.orders.end()) {
        ort.auftrag = &*oi;
        auftrag = true;
        goOrder& o = oi->second;
        if (gesehen.empty()) gesehen.reserve(lauf.orders.size());
        gesehen.emplace_back(&*oi, zug.ID);
        auto ai = lauf.autoSt.find(zug.ID);
        follower::autoState* laufA = ai != lauf.autoSt.end() ? &ai->second : nullptr;
        o.Messfahrt = laufA ? laufA->Messfahrt : nullptr;
        // The soft approach of a roaming train waits for the last hops of its route.
        o.Weich.Roamt = laufA && laufA->On && laufA->Departed;
        if (z.dt > 1.0) o.LastProgressAt = now;
        if (!o.LastBlock.empty() && o.LastBlock != st.BlockID) {
          o.LastBlock = st.BlockID;
          o.LastProgressAt = now;
          o.BestRemaining = 1e18;
          if (route) {
            if (!(route->headHop < 0 && route->from == st.BlockID)) {
              for (size_t i = static_cast<size_t>(std::max<int64_t>(route->headHop + 1, 0));
                   i < route->hops.size(); ++i)
                if (route->hops[i].Block == st.BlockID) {
                  route->headHop = static_cast<int64_t>(i);
                  break;
                }
            }
            if (route->headHop >= 0) route->enteredAt[route->headHop] = now;
          }
        }
        // 6 A block that lost its sensor information stops the train.
        if (auskunftHaltLocked(s_, lauf, zug, o, &st, now, logs, &block)) continue;
        const heckTakt ht{&lauf, &bloecke, &melder, &weltHolen};
        if (route) {
          if (t.kopfImPlanLocked) t.kopfImPlanLocked(z, *route);
          if (t.fensterSchritte) t.fensterSchritte(lauf, z, *route, o);
          if (t.heckNachBuchung) t.heckNachBuchung(z, *route, ht);
          fremdFensterLocked(zug.ID, zug.Name, route, now, gleich);
          st.CarryConnCm = follower::connCmToNextConfirmedCm(route, st.BlockID);
          st.CarryCap = verfolgung::carryCapCm(lauf.topo, route, st.BlockID);
        }
        if (t.carefulStubTick) t.carefulStubTick(z, route, o);
        if (t.eichFixed) std::tie(o.EichStep, o.EichCmS) = t.eichFixed(zug.ID);
        // 10 the signal departure; 11 the measuring tick; 12 the measuring run's end.
        o.SignalAbfahrt = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
          s_.mu.assertHeld();
          return s_.signale().signalAbfahrtLocked(&st, route, &o, z.lok.Step, lauf.topo,
                                                  lauf.safety ? &*lauf.safety : nullptr, now);
        }();
        if (t.einmessTaktLocked) {
          // The measuring step computes the curve's measuring state once and hands it on to
          // the decision of the same turn.
          if (const kennlinie::einmessStand* e = t.einmessTaktLocked(z, laufA, route, o, lauf)) {
            z.einmessStand = e;
            z.einmessStandStufen = o.MaxStep;
            z.einmessStandCmS = o.MaxCmS;
          }
          o.Messfahrt = laufA ? laufA->Messfahrt : nullptr;
        }
        if (o.WishTracked) {
          const double nenner = nennerFuerSpur(s_.project.TrackPlan.Model);
          double wunsch = zug.SpeedKmh > 0 ? zug.SpeedKmh * 100000 / 3600 / nenner : 0;
          if (wunsch <= 0) wunsch = 25;
          const double grenze = o.LimitCmS > 0 ? o.LimitCmS : 40;
          const double neu = std::min(wunsch, grenze);
          if (std::abs(neu - o.MaxCmS) > 0.01) {
            logZeile(base::sprintf("Fahren V2: %s — Wunschtempo mitten in der Straße übernommen "
                                   "(%.0f → %.0f cm/s).",
                                   zug.Name, o.MaxCmS, neu));
            o.MaxCmS = neu;
          }
        }
        const bool stromlos = kurzschlussHaelt(
            opt.KurzschlussVerhalten,
            t.blockPowerKnownOffLocked && t.blockPowerKnownOffLocked(lauf.topo, st.BlockID),
            kurzIrgendwo);
        if (stromlos) {
          if (zwangshalt(zug, o, kStromlosGrund)) {
            kennlinie::messFensterStoeren(&st, kStromlosGrund, now);
            lauf.orders.erase(oi);
            auftragWeg = true;
            logZeile(base::sprintf("🛑 Fahren V2: %s — Abschnitt ohne Fahrstrom "
                                   "(Kurzschluss/Booster aus), Auftrag angehalten. Weiterfahrt, "
                                   "sobald der Strom zurück ist.",
                                   zug.Name));
            s_.logbuch().logbuchAnhaengenLocked(
                "stoerung", zug.Name,
                "Kurzschluss: Zug angehalten — fährt weiter, sobald der Abschnitt wieder Strom "
                "hat.",
                3, {});
            // The dispatch looks again in 4 s and departs the train once power is back.
            if (auto a = lauf.autoSt.find(zug.ID); a != lauf.autoSt.end()) {
              s_.fahrmodi().setAutoWait(zug.ID, &a->second, kWartetAufStrom, now);
              a->second.NextAt = now.add(std::chrono::seconds(4));
            }
          }
          naechster = true;
        } else {
          // 15 the lead loco's stop correction, glided into the modelled position; 16 the start
          // ramp: how many steps the order may rise now.
          double korrektur = 0;
          if (leit)
            korrektur = leit->Brake.PerDirection && o.Dir < 0 ? leit->Brake.OffsetRevCm
                                                                : leit->Brake.OffsetFwdCm;
          z.gleitKorrCm = haltKorrekturGleiten(&o, route, &st, lauf.topo,
                                               std::clamp(korrektur, -50.0, 50.0));
          // Made in place by the decision: the answer is large, a move into it cost every train.
          goEntscheid d = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
            s_.mu.assertHeld();
            // The ramp and the decision read the train's curve many times and change none.
            const kennlinie::fahrKurveRunde runde;
            // Looked up again: the measuring step above may have made or replaced the curve.
            const project::TrainLearnedCurve* rampenKurve = kurveGemerkt.kurve(s_.project, zug);
            s_.kurven().zentralGehalten();
            z.rampeErlaubt =
                s_.kurven().stepRampUpLocked(&zug, rampenKurve, &o, now, z.speed) ? 1 : 0;
            if (t.followerGoDecide) return t.followerGoDecide(z, route, o);
            return goEntscheid{};
          }();
          if (t.sprossenLogbuchLocked) t.sprossenLogbuchLocked(zug, st, &o);
          const int64_t befohlen = d.cmd ? d.cmd->step : o.Commanded;
          st.tempoStufe = befohlen <= 0 ? "halt" : st.tempoKriecht ? "kriechen" : [&] {
            const std::string art = o.Grenze.stufe.empty() ? o.Grenze.TempoArt : o.Grenze.stufe;
            if (art.empty()) return std::string();
            if (art == "block" || art == "signal") return std::string("block");
            if (art == "weiche" || art == "bahnhof" || art == "rangier") return art;
            if (art == "schleich") return std::string("kriechen");
            return std::string("strecke");
          }();
          if (d.lokSichtErklaeren && !d.message.empty() && leit)
            d.message += followerLokSichtText(lauf.locoSicht, leit->Address, now);
          if (!st.VorhaltDbg.empty()) {
            logZeile(base::sprintf("Fahren V2: %s — %s", zug.Name, st.VorhaltDbg));
            st.VorhaltDbg.clear();
          }
          bool gesendet = true;
          if (d.cmd) {
            if (t.enqueueDriveCmd && t.enqueueDriveCmd(*d.cmd)) {
              if (t.fahrtSchreiben) t.fahrtSchreiben(zug, &st, o.Commanded, d, now);
              o.markCommanded(d.cmd->step, now);
              kennlinie::messFensterNachEntscheidung(&st, now, d.cmd->step,
                                                     d.ended || d.arrived, d.message);
              o.StopWanted = false;
            } else {
              gesendet = false;
              if (d.cmd->step == 0) {
                o.StopWanted = true;
                logZeile(base::sprintf("🛑 Fahren V2: Sende-Kanal voll — HALT für %s wird "
                                       "nachgeholt!",
                                       zug.Name));
              }
            }
          }
          if (gesendet && !d.message.empty())
            logZeile(base::sprintf("Fahren V2: %s", d.message));
          if (gesendet && d.arrived) {
            lauf.orders.erase(oi);
            auftragWeg = true;
            st.MessBlock.clear();
            st.MessStufe = 0;
            st.MessAnnCmS = 0;
            st.MessNotbremse.clear();
            if (t.ankunftStrasseLocked) {
              t.ankunftStrasseLocked(z, lauf);
              route = t.heldRoute ? t.heldRoute(zug.ID) : nullptr;
            }
            if (t.followerAnkunftLocked) t.followerAnkunftLocked(z, lauf, route);
          } else if (gesendet && d.ended) {
            // A stop with a text counts as a forced stop.
            if (d.cmd && d.cmd->step == 0 && !d.message.empty()) {
              // Only an automatic train keeps a count of its forced stops.
              auto a = lauf.autoSt.find(zug.ID);
              follower::autoState* automatik =
                  a != lauf.autoSt.end() && a->second.On ? &a->second : nullptr;
              if (!t.zwangshaltMerkenLocked || t.zwangshaltMerkenLocked(zug, automatik, &st, d, now))
                s_.logbuch().logbuchAnhaengenLocked("halt", zug.Name, d.message, 3, {});
            }
            if (d.fremdeHand && t.traktionFremdeHandLocked)
              t.traktionFremdeHandLocked(zug, oi->second.Dir);
            kennlinie::messFensterStoeren(
                &st, d.message.empty() ? "Fahrauftrag beendet" : d.message, now);
            st.MessBlock.clear();
            st.MessStufe = 0;
            st.MessAnnCmS = 0;
            st.MessNotbremse.clear();
            // A calibration train that stopped with its own block dark lies without power.
            const auto eigen = bloecke.find(st.BlockID);
            const bool dunkel = eigen == bloecke.end() || !eigen->second;
            if (oi->second.EichCmS > 0 && dunkel && t.eichStrandLogDue && t.eichStrandLogDue(now))
              s_.logbuch().logbuchAnhaengenLocked(
                  "eich", "Eichfahrt " + zug.Name,
                  "reagiert nicht mehr und der eigene Block-Melder ist DUNKEL — Verdacht: "
                  "stromlos liegengeblieben (Weichen-Herzstück?). Bitte anschieben/aufgleisen; "
                  "die Tour fährt dann weiter.",
                  3, {});
            lauf.orders.erase(oi);
            auftragWeg = true;
          }
        }
      }
      if (naechster) continue;
      assert(!auftrag || auftragWeg || lauf.orders.contains(zug.ID));
      if (!auftrag || (auftragWeg && !lauf.orders.contains(zug.ID))) {
        st.MessBlock.clear();
        st.MessStufe = 0;
        st.MessAnnCmS = 0;
        st.MessNotbremse.clear();
        // Without a held route the free cap applies; a held route without order is driven by
        // hand, and its steps (at every speed step) set a moving train's carry values.
        // The train's block looked up above: no step of the pass moves it to another.
        assert(lauf.topo.find(st.BlockID) != lauf.topo.end() &&
               &lauf.topo.find(st.BlockID)->second == &block);
        if (ort.capBlock != &block || ort.capStand != topoStand || ort.capEnde != st.ForwardEnd) {
          ort.capCm = verfolgung::carryCapFreeCm(block, st.ForwardEnd, lagen, &gleich);
          ort.capBlock = verfolgung::carryCapOhneWeichen(block, st.ForwardEnd) ? &block : nullptr;
          ort.capStand = topoStand;
          ort.capEnde = st.ForwardEnd;
        }
        const double frei = ort.capCm;
        assert(frei == verfolgung::carryCapFreeCm(block, st.ForwardEnd, lagen, &gleich));
        st.CarryCap = frei;
        st.CarryConnCm = frei;
        if (route && z.lok.Step >= 0 && t.heckImStand) {
          t.heckImStand(z, *route, heckTakt{&lauf, &bloecke, &melder, &weltHolen});
          route = t.heldRoute ? t.heldRoute(zug.ID) : nullptr;
        }
      }

      // The lookup above, while the train still names that lead. The index holds the ids of
      // the locomotives as they stand, so the id asked for is the lead's own, and the lead's
      // record, cold by now, need not be read for it.
      const bool leitNochErste =
          leit && !zug.Locos.empty() && ort.leit.gefragt() == zug.Locos.front().ID;
      assert(leitNochErste == (leit && !zug.Locos.empty() && leit->ID == zug.Locos.front().ID));
      fahrwegUpdateLocked(zug, st, route, lauf.topo, &loks, leitNochErste ? leit : nullptr,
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
                                             &loks, leitNochErste ? leit : nullptr);
      verfolgung::vorschubEingang e;
      e.dt = z.dt;
      e.rampeMs = z.rampeMs;
      e.lok = z.lok;
      e.strom = fahrstrom && !(t.blockPowerKnownOffLocked &&
                               t.blockPowerKnownOffLocked(lauf.topo, st.BlockID));
      e.kurve = kurve;
      e.blockCm = block.CmLen;
      // The block of the next confirmed hop, which a move heads for.
      const auto hopZielIn = [&](verfolgung::vorschubEingang& ein) {
        if (route)
          if (int64_t i = follower::nextConfirmedHopIdx(route, st.BlockID); i >= 0)
            ein.hopZiel = route->hops[static_cast<size_t>(i)].Block;
      };
      if (!ruht) hopZielIn(e);
      if (aus.bekannt) e.blindVornCm = aus.blindVornCm;
      e.now = now;
#ifndef NDEBUG
      // The step with the extent and the hop a running train gets, on a copy: the same answer.
      std::optional<std::pair<followerTrainState, verfolgung::vorschubErgebnis>> frisch;
      if (ruht) {
        verfolgung::vorschubEingang voll = e;
        const follower::zugAusdehnung a = follower::zugAusdehnungFuer(
            &zug, s_.project.Locos, s_.project.Wagons, rueck, &loks, nullptr);
        if (a.bekannt) voll.blindVornCm = a.blindVornCm;
        hopZielIn(voll);
        followerTrainState kopie = st;
        const verfolgung::vorschubErgebnis rv =
            verfolgung::followerVorschub(kopie, st.BlockID, voll);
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
      if (r.art == verfolgung::vorschubArt::nichts) continue;
      const bool faehrt = r.art == verfolgung::vorschubArt::faehrt;
      zug.Placement->PosCm = st.PosCm;
      if (!faehrt) sichern = true;
      if (!faehrt && st.ForwardEnd < 0) continue;
      follower::FollowerEvent ev =
          verfolgung::posEreignis(zug.ID, st, block.CmLen, now.unixMilli(), z.lok, faehrt);
      if (aus.bekannt) {
        ev.BlindVornCm = aus.blindVornCm;
        ev.BlindHintenCm = aus.blindHintenCm;
      }
      // The train's block looked up above: the position step moves no train to another.
      if (faehrt)
        verfolgung::heckStempeln(ev, verfolgung::heckOrt(lauf.topo, &st, ort.block, lagen,
                                                         zug.LenCm));
      // One block for the tick's events instead of a growing row of them.
      if (events.empty()) events.reserve(lauf.trainSt.size());
      events.push_back(std::move(ev));
    }

    // Orphaned orders: their train takes no part any more.
    // An order found at its train's turn is mostly still the node it was found in: found by
    // its address, it is among the ids if that train's id is its key. Any other order (made
    // anew during the pass, or orphaned, and then dropped) is looked for among all the ids.
    std::sort(gesehen.begin(), gesehen.end(),
              [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
    for (auto it = lauf.orders.begin(); it != lauf.orders.end();) {
      const void* knoten = &*it;
      const auto g =
          std::lower_bound(gesehen.begin(), gesehen.end(), knoten,
                           [](const auto& e, const void* k) { return std::less<>()(e.first, k); });
      const auto mitId = [&](const auto& e) { return e.second == it->first; };
      const bool amKnoten = g != gesehen.end() && g->first == knoten && mitId(*g);
      if (amKnoten || std::any_of(gesehen.begin(), gesehen.end(), mitId)) {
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
        logZeile(
            base::sprintf("🛑 Fahren V2: Auftrag %s verwaist und Lok unauffindbar — Auftrag "
                          "beendet, Lok ggf. VON HAND stoppen!",
                          nameMitId(gefunden ? gefunden->Name : std::string(), it->first)));
        it = lauf.orders.erase(it);
        continue;
      }
      if (zwangshalt(*ziel, it->second, kVerwaistGrund)) {
        it = lauf.orders.erase(it);
        continue;
      }
      logZeile(
          base::sprintf("🛑 Fahren V2: Sende-Kanal voll — Zwangshalt für verwaisten Auftrag "
                        "%s wird nächsten Tick nachgeholt!",
                        nameMitId(ziel->Name, it->first)));
      ++it;
    }
    // 7 speed limits, 8 signal departures, 9 crossings, 10 signals and, when they changed,
    // 14 their commands: the signal step.
    if (t.signaleUndBueLocked) t.signaleUndBueLocked(lauf, bloecke, melder, now);
    fahrwegPush = fahrwegSnapshotLocked(fahrwegAus);
    // Both arms references: a temporary in one arm would copy the whole map every tick.
    static const std::map<int64_t, follower::FahrreglerBegriff> keineBegriffe;
    cmPush = cmPushWennFaelligLocked(
        nachbarn.fahrbegriffLocked ? nachbarn.fahrbegriffLocked() : keineBegriffe, fahrwege_,
        cmAus);
    // 13 departure candidates: with booking.
  }
  for (const std::string& z : logs) s_.logf("%s", z);
  if (t.abfahrtTakt) t.abfahrtTakt(lauf, bloecke, melder);
  if (cmPush) followerBroadcastCm(cmAus);
  if (t.signaleUndBueSenden) t.signaleUndBueSenden();
  if (fahrwegPush) followerBroadcastFahrweg(fahrwegAus);
  routesPushMitKoerper(lauf.topo, lauf.trainSt, lauf.autoSt, lauf.orders);
  betriebsstandPushWennGeaendert(lauf.autoSt, lauf.locoSt);
  followerBroadcastPos(events);
  if (t.ablaufFreigabeWacht) t.ablaufFreigabeWacht(lauf.orders, lauf.trainSt, now);
  if (t.ablaufTick) t.ablaufTick(events, bloecke, melder, now, &lauf);
  if (sichern && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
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
