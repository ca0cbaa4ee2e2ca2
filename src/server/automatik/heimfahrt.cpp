/*
 * Sends trains off together, calls them home, parks them there and settles what happens to trains
 * without a home block. Both operator requests take a snapshot of the placed trains under s_.mu,
 * release it, and then decide train by train by comparing current and home block. A train without
 * a home that is still rolling only gets the LetzteFahrt mark, which a later arrival turns into a
 * stop. Methods ending in Locked expect the caller to hold s_.mu, while others such as parkAtHome
 * take it themselves and must be called without it.
 */
#include "server/automatik/heimfahrt.h"

#include <algorithm>
#include <memory>

#include "automatik/halt.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/ketten.h"
#include "project/zug.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/freigabe.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

namespace fs = fahrstrasse;

// An unknown train, a train without placement and an unset home all give an empty string, so
// callers treat them alike as having no home.
std::string heimBlockVon(const project::File& p, const std::string& train) {
  for (const project::Train& t : p.Trains)
    if (t.ID == train && t.Placement) return t.Placement->HomeBlockID;
  return "";
}

std::string Heimfahrt::trainHomeBlock(const std::string& train) {
  base::ReadOnlyLock lock(s_.mu);
  return heimBlockVon(s_.project, train);
}

// The live block wins over the saved one: saved A and live B yield B. A train whose saved block is
// empty is left out even when a live block is known. The entries are copies, so they stay usable
// after the lock is released.
std::vector<Heimfahrt::kandidat> Heimfahrt::kandidatenLocked(const follower::ZugStaende& trainSt) {
  std::vector<kandidat> r;
  for (const project::Train& t : s_.project.Trains) {
    if (!t.Placement || t.Placement->BlockID.empty() || t.Locos.empty()) continue;
    kandidat k{t.ID, t.Name.empty() ? t.ID : t.Name, t.Placement->BlockID,
               t.Placement->HomeBlockID};
    if (auto it = trainSt.find(t.ID); it != trainSt.end() && !it->second.BlockID.empty())
      k.block = it->second.BlockID;
    r.push_back(std::move(k));
  }
  return r;
}

// Tells the caller whether a save is needed: false when the train has no placement or already
// carries this very millisecond. It writes to the project, so s_.mu must be held exclusively.
bool Heimfahrt::parkStempelLocked(const std::string& train, base::Time now) {
  const int64_t jetzt = now.unixMilli();
  for (project::Train& t : s_.project.Trains) {
    if (t.ID != train || !t.Placement) continue;
    if (t.Placement->ParkedAt == jetzt) return false;
    t.Placement->ParkedAt = jetzt;
    return true;
  }
  return false;
}

// A missing dispatcher, no held route, an empty entry and a route already marked as arrived all
// count as not moving.
bool Heimfahrt::faehrtNoch(const std::string& train) const {
  if (!s_.dispatcher) return false;
  auto h = s_.dispatcher->held.find(train);
  return h != s_.dispatcher->held.end() && h->second && !h->second->angekommen;
}

// The index goes back to 0 together with the plan, so it cannot point past the emptied list.
void Heimfahrt::abfahrtLeeren(follower::autoState& a) {
  a.Plan.clear();
  a.PlanIdx = 0;
  a.PlanLoop = false;
  a.Rangier = false;
}

// Leaves On as it is: the train stays in automatic mode but has lost its departure, and starts
// again only when it is sent off anew.
void Heimfahrt::schlussSetzen(follower::autoState& a) {
  a.Departed = false;
  a.LetzteFahrt = false;
  a.Pfeil.reset();
  abfahrtLeeren(a);
  a.DwellTotalS = 0;
  a.DwellBhf.clear();
}

// Both hooks are optional, and an unset one counts as no. The train's own Messfahrt flag is enough
// by itself.
bool Heimfahrt::eichOderMessung(const std::string& train, const follower::autoState& a) {
  const verfolgung::messUmgebung& mess = s_.follower().messHaken;
  if (mess.eichActiveFor && mess.eichActiveFor(train)) return true;
  if (a.Messfahrt) return true;
  return s_.kurven().messfahrtAktivFor && s_.kurven().messfahrtAktivFor(train);
}

// Sent off as by the operator: the analog stop released, departed with the consist, woken
// from a shadow station and announced; the wait text goes without an event of its own.
void Heimfahrt::losschicken(const std::string& train, follower::autoState& a, bool heim,
                            base::Time now) {
  if (s_.fahrauftraege().nachbarn.analogStoppLoesen)
    s_.fahrauftraege().nachbarn.analogStoppLoesen(train);
  const modusNachbarn& mn = s_.fahrmodi().nachbarn;
  // Without the hook the train simply counts as departed; with it, the hook decides and is given
  // the previous value.
  a.Departed = mn.abfahrtMitTraktion ? mn.abfahrtMitTraktion(train, a.Departed) : true;
  a.On = true;
  // The flag is only set here. A call with heim false leaves an existing home run mark alone.
  if (heim) a.HomeRun = true;
  a.NextAt = now;
  a.WaitWhy.clear();
  a.Pfeil.reset();
  if (s_.follower().nachbarn.wakeTrain) s_.follower().nachbarn.wakeTrain(train);
  s_.fahrmodi().followerBroadcastAutoMode(train, a.Mode, true, true, "", {});
}

// --- ALL GO ---

void Heimfahrt::followerAnswerAllGo(follower::followerLauf& lauf, follower::followerAllGoMsg& m) {
  const base::Time now = s_.clock().now();
  std::vector<kandidat> kandidaten;
  {
    // The lock covers the snapshot only. bedienerSchicktLos in the loop below may take s_.mu again
    // through zugStandBlock, so it must be free by then.
    base::MutexLock lock(s_.mu);
    kandidaten = kandidatenLocked(lauf.trainSt);
  }
  const fs::gleicheStation gleich = fs::sameStationWith(s_.bahnhoefe().stationsByBlock());
  follower::followerAllGoResult r;
  for (const kandidat& k : kandidaten) {
    if (k.home.empty()) {
      ++r.OhneHeimat;
      continue;
    }
    // A train that is not at home is merely counted; its automatic state is not touched.
    if (!fs::followerChainSame(lauf.topo, k.block, k.home, gleich)) {
      ++r.NichtDaheim;
      continue;
    }
    // Creates the state if the train has none yet, so a train that never ran in automatic mode can
    // start too.
    follower::autoState& a = lauf.autoSt[k.id];
    losschicken(k.id, a, false, now);
    // Drops a leftover LetzteFahrt mark, which could otherwise end the new journey at the next
    // station block.
    bedienerSchicktLos(k.id, &a, lauf.trainSt, {});
    r.Gestartet.push_back(k.name);
  }
  std::sort(r.Gestartet.begin(), r.Gestartet.end());
  m.Reply.offer(std::move(r), base::Offer::reportFull);
}

// --- Home run ---

void Heimfahrt::followerAnswerHomeRun(follower::followerLauf& lauf,
                                      follower::followerHomeRunMsg& m) {
  const base::Time now = s_.clock().now();
  follower::followerHomeRunResult r;
  // Cancelling touches only trains marked HomeRun. Departed falls along with the mark, so they
  // wait for a new departure instead of carrying on in ordinary automatic mode.
  if (!m.On) {
    for (auto& [train, a] : lauf.autoSt) {
      if (!a.HomeRun) continue;
      a.HomeRun = false;
      a.Departed = false;
      s_.fahrmodi().setAutoWait(train, &a, "", now);
      s_.fahrmodi().followerBroadcastAutoMode(train, a.Mode, a.On, false, "", {});
      r.Unterwegs.push_back(train);
    }
    s_.logf("🏠 Heimfahren abgebrochen (%d Zug/Züge bleiben stehen, wo sie sind).",
            static_cast<int64_t>(r.Unterwegs.size()));
    m.Reply.offer(std::move(r), base::Offer::reportFull);
    return;
  }
  std::vector<kandidat> kandidaten;
  {
    base::MutexLock lock(s_.mu);
    // The analysis checks a lambda on its own and does not see the lock taken around it, hence the
    // exemption. The call needs that lock, and its count is reported later by heimRuheMelden.
    r.Ruhen = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return s_.automatik().betrieb().sbhRuheSetzenLocked();
    }();
    kandidaten = kandidatenLocked(lauf.trainSt);
  }
  const fs::gleicheStation gleich = fs::sameStationWith(s_.bahnhoefe().stationsByBlock());
  for (const kandidat& k : kandidaten) {
    if (k.home.empty()) {
      ++r.OhneHeimat;
      // Looks up without inserting, so a train with no automatic state does not gain one here;
      // heimOhneHeimat accepts the null pointer.
      auto it = lauf.autoSt.find(k.id);
      const std::string was =
          heimOhneHeimat(k.id, it == lauf.autoSt.end() ? nullptr : &it->second, k.block, now);
      // An empty answer puts the train in neither list. With three homeless trains, one standing,
      // one rolling and one on a one-way plan, OhneHeimat is 3 and each list holds one name.
      if (was == "steht") r.BleibenStehen.push_back(k.name);
      if (was == "faehrt") r.BisBahnhof.push_back(k.name);
      continue;
    }
    follower::autoState& a = lauf.autoSt[k.id];
    if (fs::followerChainSame(lauf.topo, k.block, k.home, gleich)) {
      parkAtHome(k.id, a, k.block, now);
      r.SchonDa.push_back(k.name);
      continue;
    }
    // losschicken keeps a plan, as ALL GO relies on, so the home run has to empty it first.
    abfahrtLeeren(a);
    losschicken(k.id, a, true, now);
    r.Unterwegs.push_back(k.name);
  }
  for (std::vector<std::string>* l : {&r.Unterwegs, &r.SchonDa, &r.BisBahnhof, &r.BleibenStehen})
    std::sort(l->begin(), l->end());
  followerRoutesGeaendert(s_);
  s_.logf("🏠 Heimfahren: %d unterwegs, %d standen schon daheim, %d ohne Heimatgleis.",
          static_cast<int64_t>(r.Unterwegs.size()), static_cast<int64_t>(r.SchonDa.size()),
          r.OhneHeimat);
  heimRuheMelden(r);
  m.Reply.offer(std::move(r), base::Offer::reportFull);
}

void Heimfahrt::heimRuheMelden(const follower::followerHomeRunResult& r) {
  for (const std::string& n : r.BisBahnhof)
    s_.logf(
        "🏠 %s hat kein Heimatgleis — fährt noch bis ins nächste Bahnhofsgleis und bleibt "
        "dort stehen.",
        n);
  for (const std::string& n : r.BleibenStehen)
    s_.logf("🏠 %s hat kein Heimatgleis und steht — bleibt stehen, wo er ist.", n);
  if (r.Ruhen <= 0) return;
  s_.logf("🌑 Rotation ruht in %d Schattenbahnhof/-höfen — bis du dort einen Zug losschickst.",
          r.Ruhen);
  s_.logbuch().logbuchAppendServer(
      "bahnhof", "🏠", "Rotation ruht in den Schattenbahnhöfen — bis du dort einen Zug losschickst",
      1);
}

// The result picks the reply list: "steht" for a train stopped now, "faehrt" for one that stops on
// a later arrival, empty for one left as it is. A departed train with three plan entries returns
// empty if the plan is one-way, but goes on to the next steps if it loops.
std::string Heimfahrt::heimOhneHeimat(const std::string& train, follower::autoState* a,
                                      const std::string& block, base::Time now) {
  // 1. A one-way chain finishes on its own.
  if (a == nullptr || !a->On || !a->Departed || (!a->Plan.empty() && !a->PlanLoop) ||
      eichOderMessung(train, *a))
    return "";
  // 2. A loop ends after the current run.
  if (a->PlanLoop) {
    // Entries and index stay, only the repetition ends. The flag must fall before the mark is set,
    // because letzteFahrtAnkunftLocked discards the mark for a plan that still loops.
    a->PlanLoop = false;
    followerRoutesGeaendert(s_);
  }
  // 3.
  if (faehrtNoch(train)) {
    a->LetzteFahrt = true;
    return "faehrt";
  }
  // 4.
  letzteFahrtSchluss(train, *a, now);
  wiederEinlagern(train, block, now);
  return "steht";
}

// Renews the parking stamp of a train standing in a storage track of a shadow station. Elsewhere,
// and in stations in "durchfahrt" mode, nothing changes.
void Heimfahrt::wiederEinlagern(const std::string& train, const std::string& block,
                                base::Time now) {
  bool neu = false;
  std::string name, label, station;
  {
    base::MutexLock lock(s_.mu);
    // The shared pointer keeps the map alive while st points into it.
    const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlockLocked();
    const automatik::followerStation* st = m ? stationAmBlock(*m, block) : nullptr;
    if (st == nullptr || !st->Schatten || !automatik::abstellgleis(*st, block) ||
        st->Mode == "durchfahrt")
      return;
    neu = parkStempelLocked(train, now);
    if (!neu) return;
    if (const project::Train* t = project::zugMit(s_.project, train))
      name = t->Name.empty() ? train : t->Name;
    label = blockLabelLocked(s_, block);
    station = st->Name;
  }
  // Saving and logging wait until the lock is released and use the strings copied under it.
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  s_.logf("🌑 %s steht im Abstellgleis %s (%s) — wieder eingelagert.", name, label, station);
}

// For callers that do not hold s_.mu: setAutoWait may write to the logbook, which takes the lock.
// The arrival path clears the wait fields by hand instead.
void Heimfahrt::letzteFahrtSchluss(const std::string& train, follower::autoState& a,
                                   base::Time now) {
  schlussSetzen(a);
  s_.fahrmodi().setAutoWait(train, &a, "", now);
  s_.fahrmodi().followerBroadcastAutoMode(train, a.Mode, a.On, false, "", {});
}

// Returns true only when the train has been stopped for good in this block; false lets the caller
// handle the arrival as usual.
bool Heimfahrt::letzteFahrtAnkunftLocked(const project::Train& train,
                                         const follower::followerTrainState& st,
                                         follower::autoState* a,
                                         base::Time now) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // 1.
  if (a == nullptr || !a->LetzteFahrt) return false;
  // 2. The trip no longer applies: the train goes on as before.
  if (!a->On || !a->Departed || (!a->Plan.empty() && a->PlanLoop) ||
      eichOderMessung(train.ID, *a)) {
    // A train switched off, no longer departed, looping again or on a measuring run loses the mark
    // for good. A one-way plan does not cancel it, since heimOhneHeimat turns loops into just
    // that.
    a->LetzteFahrt = false;
    return false;
  }
  // 3.
  const std::string& block = st.BlockID;
  const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlockLocked();
  const automatik::followerStation* station = m ? stationAmBlock(*m, block) : nullptr;
  // A through track counts only if it is also listed in HaltNotfalls. Returning here keeps the
  // mark, so the next arrival is checked again: a block in Through alone is passed, one in both
  // sets ends the trip.
  if (station == nullptr || !station->Blocks.contains(block) ||
      (station->Through.contains(block) && !station->HaltNotfalls.contains(block)))
    return false;
  // The wait reason is cleared here without the sign step: its logbook line takes the lock.
  schlussSetzen(*a);
  a->WaitWhy.clear();
  a->Ursache = {};
  a->UrsacheFuer.clear();
  a->WaitSince = now;
  s_.fahrmodi().followerBroadcastAutoMode(train.ID, a->Mode, a->On, false, "", {});
  const std::string name = train.Name.empty() ? train.ID : train.Name;
  const std::string label = blockLabelLocked(s_, block);
  s_.logf(
      "🏠 %s bleibt in %s stehen — kein Heimatgleis; nach 🏠 Heimfahren ist hier Schluss, "
      "weiter mit dem Abfahr-Pfeil.",
      name, label);
  // Uses the Locked variant because s_.mu is held throughout this method.
  s_.logbuch().logbuchAnhaengenLocked(
      "fahr", name,
      "bleibt in " + label +
          " stehen — kein Heimatgleis, 🏠 Heimfahren; weiter mit dem Abfahr-Pfeil",
      1, {});
  return true;
}

// --- Parking at home ---

void Heimfahrt::parkAtHome(const std::string& train, follower::autoState& a,
                           const std::string& block, base::Time now) {
  a.HomeRun = false;
  a.Departed = false;
  a.DwellTotalS = 0;
  a.DwellBhf.clear();
  s_.fahrmodi().setAutoWait(train, &a, "", now);
  // faehrtNoch is false without a dispatcher, so the dereference is reached only when there is
  // one. A route that has already arrived is not released here.
  if (faehrtNoch(train)) releaseHeldAusser(*s_.dispatcher, train, {}, now);
  bool neu = false;
  {
    base::MutexLock lock(s_.mu);
    neu = parkStempelLocked(train, now);
  }
  // Schedules a save only if the stamp really changed, and outside the lock.
  if (neu && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  s_.fahrmodi().followerBroadcastAutoMode(train, a.Mode, a.On, false, "", {});
  followerRoutesGeaendert(s_);
  s_.logf("🏠 %s ist daheim (%s) — abgestellt.", zugImLog(s_, train), blockImLog(s_, block));
}

// --- The operator's departure ---

std::string Heimfahrt::zugStandBlock(const std::string& train,
                                     const follower::ZugStaende& trainSt) {
  // The live position comes first and needs no lock. Only the fallback to the saved placement
  // reads the project, so callers must not hold s_.mu.
  if (auto it = trainSt.find(train); it != trainSt.end() && !it->second.BlockID.empty())
    return it->second.BlockID;
  base::ReadOnlyLock lock(s_.mu);
  for (const project::Train& t : s_.project.Trains)
    if (t.ID == train && t.Placement) return t.Placement->BlockID;
  return "";
}

// Accepts a null state; the station rest is ended either way, based on where the train stands and
// the given stops.
void Heimfahrt::bedienerSchicktLos(const std::string& train, follower::autoState* a,
                                   const follower::ZugStaende& trainSt,
                                   const std::vector<std::string>& stopps) {
  if (a != nullptr) a->LetzteFahrt = false;
  s_.automatik().betrieb().sbhRuheEndet(train, zugStandBlock(train, trainSt), stopps);
}

// --- Wiring ---

void heimfahrtAnschliessen(Server& s) {
  // Each hook captures the shared pointer, so the object outlives this function for as long as one
  // of the hooks exists.
  auto h = std::make_shared<Heimfahrt>(s);
  FollowerNachbarn& n = s.follower().nachbarn;
  n.followerAnswerAllGo = [h](follower::followerLauf& lauf, follower::followerAllGoMsg& m) {
    h->followerAnswerAllGo(lauf, m);
  };
  n.followerAnswerHomeRun = [h](follower::followerLauf& lauf, follower::followerHomeRunMsg& m) {
    h->followerAnswerHomeRun(lauf, m);
  };
  autoBetriebNachbarn& b = s.automatik().betrieb().nachbarn;
  b.trainHomeBlock = [h](const std::string& train) { return h->trainHomeBlock(train); };
  b.parkAtHome = [h](const std::string& train, follower::autoState& a, const std::string& block,
                     base::Time now) { h->parkAtHome(train, a, block, now); };
  b.letzteFahrtAnkunftLocked = [h](const project::Train& train,
                                   const follower::followerTrainState& st, follower::autoState* a,
                                   base::Time now) {
    return h->letzteFahrtAnkunftLocked(train, st, a, now);
  };
  s.fahrmodi().nachbarn.bedienerSchicktLos = [h](const std::string& train, follower::autoState* a,
                                                 const follower::ZugStaende& trainSt,
                                                 const std::vector<std::string>& stopps) {
    h->bedienerSchicktLos(train, a, trainSt, stopps);
  };
}

}  // namespace talvor::server
