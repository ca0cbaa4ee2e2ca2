#include "server/sim/sim.h"

#include <set>

#include "server/betrieb/optionen.h"
#include "server/follower/follower.h"
#include "server/sim/plan.h"

namespace talvor::server {

namespace {

std::set<std::string> aktiveIds(const std::vector<project::Interface>& itfs) {
  std::set<std::string> ids;
  for (const project::Interface& i : itfs)
    if (i.Enabled) ids.insert(i.ID);
  return ids;
}

}  // namespace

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
  simplan::simPlanMelderGeraeteLoesen(model, aktiv);
  if (!einfach) return;
  if (!geraet.empty()) simplan::simPlanAdressenErgaenzen(model, geraet);
  simplan::simPlanMelderLeihen(model);
}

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
  json::Value probe = model;
  const int n = simplan::simPlanAdressenErgaenzen(probe, "probe");
  if (n > 0)
    s.logf(
        "Simulation: %d Weiche(n)/Signal(e) ohne Schaltadresse bekommen im Gleisbild eine "
        "geliehene — sie ist NICHT in der Anlage gespeichert (sim_plan_adressen).",
        n);
}

std::string simPlanKennungLocked(Server& s) {
  s.mu.assertHeld();
  if (!s.simOn) return "";
  return betriebOptionsLocked(s).SimExakt ? "+sim" : "+sim+adr";
}

void simAnschliessen(Server& s) {
  s.follower().simPlanFuerTrockenbetrieb = [&s](json::Value& model) {
    simPlanFuerTrockenbetrieb(s, model);
  };
}

}  // namespace talvor::server
