/*
 * Connects the running server with the pure plan functions and the virtual world. Settings and
 * interfaces are copied under the central lock; plans and driving maps are then adapted after its
 * release, since several of the functions called take that lock themselves. Missing devices are
 * detached in every dry run, while addresses and sensors are lent only in simplified mode. The
 * last function hangs these parts into the slots of the other server areas, through which they are
 * reached.
 */
#include "server/sim/sim.h"

#include <set>

#include "base/json_codec.h"
#include "base/time.h"
#include "server/betrieb/optionen.h"
#include "server/bus/bus.h"
#include "server/follower/follower.h"
#include "server/lok/lok.h"
#include "server/sim/plan.h"
#include "server/simwelt/simwelt.h"
#include "server/staende/arbeiter.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

namespace {

// A disabled interface is left out and so counts as missing: whatever is bound to it gets detached
// just like a binding to an unknown id.
std::set<std::string> aktiveIds(const std::vector<project::Interface>& itfs) {
  std::set<std::string> ids;
  for (const project::Interface& i : itfs)
    if (i.Enabled) ids.insert(i.ID);
  return ids;
}

}  // namespace

// The answer can be outdated as soon as the lock is released. Code that must act on it without a
// gap reads `simOn` inside its own hold.
bool simActive(Server& s) {
  base::MutexLock lock(s.mu);
  return s.simOn;
}

void simPlanFuerTrockenbetrieb(Server& s, json::Value& model) {
  bool einfach = false;
  std::string geraet;
  std::set<std::string> aktiv;
  {
    base::MutexLock lock(s.mu);
    if (!s.simOn) return;
    einfach = !betriebOptionsLocked(s).SimExakt;
    geraet = simplan::simGeraetFuer(s.project.Interfaces, "switch");
    aktiv = aktiveIds(s.project.Interfaces);
  }
  // Runs before the lending, so that objects just unbound are seen by it in their new state, and
  // also in exact mode, where nothing is lent.
  simplan::simPlanMelderGeraeteLoesen(model, aktiv);
  if (!einfach) return;
  // Without a device for switching there is nothing to bind a lent switching address to; sensor
  // addresses are lent all the same.
  if (!geraet.empty()) simplan::simPlanAdressenErgaenzen(model, geraet);
  simplan::simPlanMelderLeihen(model);
}

// Does not ask whether a dry run is active; that is up to the caller. The interfaces are a
// parameter, so they need not be those of the open project.
void simTopoVorbereiten(Server& s, follower::FollowerTopo* topo,
                        const std::vector<project::Interface>& itfs) {
  const int geloest = simplan::simMelderGeraeteBereinigen(topo, aktiveIds(itfs));
  if (geloest > 0)
    s.logf(
        "Simulation: %d Melder hingen an einem ausgeschalteten oder nicht vorhandenen Gerät — "
        "sie melden jetzt gerätelos über den virtuellen Rückmelder.",
        geloest);
  if (readBetriebOptions(s).SimExakt) return;
  const int neu = simplan::simMelderErgaenzen(topo);
  if (neu > 0)
    s.logf(
        "Simulation: %d Block/Blöcke ohne Melder-Adresse bekommen virtuelle Melder (sim_melder).",
        neu);
}

void simTopoFuerEngine(Server& s, follower::FollowerTopo& topo) {
  std::vector<project::Interface> itfs;
  {
    base::MutexLock lock(s.mu);
    if (!s.simOn) return;
    itfs.assign(s.project.Interfaces.begin(), s.project.Interfaces.end());
  }
  simTopoVorbereiten(s, &topo, itfs);
}

void simAdressenMelden(Server& s, const json::Value& model) {
  // The lending runs on a throwaway copy merely to get its count, so the caller's model stays
  // unmarked and "probe" never reaches it.
  json::Value probe = model;
  const int n = simplan::simPlanAdressenErgaenzen(probe, "probe");
  if (n > 0)
    s.logf(
        "Simulation: %d Weiche(n)/Signal(e) ohne Schaltadresse bekommen im Gleisbild eine "
        "geliehene — sie ist NICHT in der Anlage gespeichert (sim_plan_adressen).",
        n);
}

// One stored plan is handed out in different forms depending on the mode. The suffix keeps their
// version tags apart even when the plan itself has not changed.
std::string simPlanKennungLocked(Server& s) {
  s.mu.assertHeld();
  if (!s.simOn) return "";
  return betriebOptionsLocked(s).SimExakt ? "+sim" : "+sim+adr";
}

json::Raw simWorldTrainBlocks(Server& s) {
  std::shared_ptr<simWorld> welt;
  {
    // Only read: a write hold would count as a change and rebuild every state answer.
    base::ReadOnlyLock lock(s.mu);
    if (!s.simOn) return {};
    welt = s.simWorld;
  }
  if (!welt) return {};
  json::Map<std::string, std::string> zuege;
  for (auto& [zug, block] : welt->TrainBlocks()) zuege[zug] = block;
  base::Result<std::string> t = json::marshal(zuege);
  return t ? json::Raw(std::move(*t)) : json::Raw();
}

// Disabled interfaces get a status but count in neither number: of three interfaces with one
// disabled, the result is (2, 2).
std::pair<int, int> hardwareOnlineSim(Server& s, const std::vector<project::Interface>& itfs) {
  const std::string jetzt = base::formatClock(s.clock().now().local());
  int online = 0;
  {
    base::MutexLock lock(s.mu);
    std::map<std::string, InterfaceRuntime>& st = s.treiber().statusesLocked();
    for (const project::Interface& itf : itfs) {
      if (!itf.Enabled) {
        st[itf.ID] = InterfaceRuntime{.Status = "disabled", .Message = "deaktiviert"};
        continue;
      }
      st[itf.ID] = InterfaceRuntime{
          .Status = "online", .Online = true, .LastSeen = jetzt, .Message = "Simulation"};
      ++online;
    }
  }
  // Comes after the block, once the new statuses are entered and the lock is free again.
  s.lok().reconcileLocoStreams();
  s.logf("Trockenbetrieb: %d/%d simulierte Interface(s) online.", static_cast<int64_t>(online),
         static_cast<int64_t>(online));
  return {online, online};
}

void simAufstellungSpiegeln(Server& s, const std::string& zug, const std::string& block,
                            std::optional<int64_t> orient, std::optional<double> posCm) {
  int64_t nase = orient && (*orient == 0 || *orient == 1) ? *orient : 1;
  std::shared_ptr<simWorld> welt;
  {
    base::MutexLock lock(s.mu);
    if (!s.simOn) return;
    for (const project::Train& t : s.project.Trains) {
      if (t.ID != zug) continue;
      // The nose is given for the train, and a reversed first locomotive flips it: 0 becomes 1,
      // and an absent value, defaulting to 1, becomes 0.
      if (!t.Locos.empty() && t.Locos.front().Rev) nase = 1 - nase;
      break;
    }
    welt = s.simWorld;
  }
  // A train already standing on this block with the same nose is left where it is. A given
  // position skips this shortcut, so the train is set down anew.
  if (welt && !block.empty() && !posCm) {
    const simWorld::standOrt da = welt->standVon(zug);
    if (da.block == block && da.nase == nase) return;
  }
  (void)simAbgleisen(s, zug);
  // The removal's result is dropped because a train that was not on the layout is refused there,
  // which is no failure here.
  if (block.empty()) return;
  // The train is already off by now, so a refusal leaves it off the layout; the caller learns of
  // it only through the log.
  if (base::Result<void> r = simAufgleisen(s, zug, block, nase, posCm); !r)
    s.logf("Simulation: %s konnte nicht auf %s gestellt werden — %v", zug, block, r.error());
}

void simAnschliessen(Server& s) {
  s.follower().simPlanFuerTrockenbetrieb = [&s](json::Value& model) {
    simPlanFuerTrockenbetrieb(s, model);
  };
  s.staende().nachbarn.simVorProjektwechsel = [&s](std::string_view label) {
    return simVorProjektwechsel(s, label);
  };
  s.hardware().nachbarn.hardwareOnlineSim = [&s](const std::vector<project::Interface>& itfs) {
    return hardwareOnlineSim(s, itfs);
  };
  s.follower().aufstellen.simAufstellungSpiegeln =
      [&s](const std::string& zug, const std::string& block, std::optional<int64_t> orient,
           std::optional<double> posCm) { simAufstellungSpiegeln(s, zug, block, orient, posCm); };
  // Appended to a list, whereas the other slots are overwritten: calling this function twice would
  // run this hook twice for each state answer.
  s.zustand().vorab.push_back([&s](StateResponse& st) { st.sim.trains = simWorldTrainBlocks(s); });
  s.bus().nachbarn.simBoosterSchalten = [&s](const std::string& itf,
                                             const sirdal::dravobus::ChannelCommand& cmd) {
    return simBoosterSchalten(s, itf, cmd);
  };
}

}  // namespace talvor::server
