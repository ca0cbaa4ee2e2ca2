// The world built from a project copy, and where the running server reaches it: a recorded
// turnout position, the engine's map adoption and its debug view.
#include <algorithm>

#include "base/text_trim.h"
#include "server/betrieb/optionen.h"
#include "server/lok/lok.h"
#include "server/simwelt/simwelt.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace fw = follower;

namespace {

constexpr std::string_view kTopoSektion = "followerTopo/v1";
constexpr int64_t kProduktPravik = 9;

bool hat(const json::List<std::string>& liste, std::string_view wort) {
  return std::find(liste.begin(), liste.end(), wort) != liste.end();
}

}  // namespace

// Only a decoded map sets topo, so callers test that field. A null project or a section that is
// absent or empty leaves all fields unset. Text that does not decode stays in roh, with the reason
// in fehler.
simTopoAusProjekt followerTopoFromProject(const project::File* p) {
  simTopoAusProjekt aus;
  if (p == nullptr) return aus;
  auto it = p->Sections.find(std::string(kTopoSektion));
  if (it == p->Sections.end() || it->second.text().empty()) return aus;
  aus.roh = std::string(it->second.text());
  fw::FollowerTopo topo;
  if (base::Result<void> r = json::unmarshal(aus.roh, topo); !r) {
    aus.fehler = r.error();
    return aus;
  }
  aus.topo = std::move(topo);
  return aus;
}

// Order matters: bloecke() places the vehicles, so the map goes in first. Positions come in two
// passes, those saved in the project and then the server's current snapshot. The tick starts last,
// so it does not run on a half-built world.
simWeltGebaut simWeltErrichten(Server& s, const project::File& p,
                               std::shared_ptr<simdrv::Driver> driver, simTickMelden onTick) {
  simTopoAusProjekt karte = followerTopoFromProject(&p);
  const fw::FollowerTopo* topo = karte.topo ? &*karte.topo : nullptr;
  auto welt = std::make_shared<simWorld>(s.clock());
  {
    base::MutexLock lock(welt->mu);
    welt->topoUebernehmenLocked(topo);
  }
  const std::map<std::string, int64_t> lagen(p.TurnoutPos.begin(), p.TurnoutPos.end());
  welt->topoNachziehen(topo, &lagen);
  welt->LagenSetzen(s.weichen().turnoutPosSnapshot());
  welt->setVehicles(simVehiclesFromProject(
      p, welt->bloecke(), [&s](int64_t addr) { return s.lok().lastLocoDir(addr); }));
  std::function<void()> stop = startSimWorld(welt, std::move(driver), std::move(onTick));
  return {std::move(welt), std::move(stop)};
}

void simWeltWeicheLegen(Server& s, const std::string& id, int64_t pos) {
  std::shared_ptr<simWorld> welt;
  bool lose = false;
  std::vector<project::Interface> itfs;
  {
    // The world pointer and the interfaces are copied here and the lock is let go before the world
    // is called. The shared pointer keeps the world alive if a world change swaps it out
    // meanwhile.
    base::MutexLock lock(s.mu);
    welt = s.simWorld;
    if (!welt) return;
    lose = s.simOn && !betriebOptionsLocked(s).SimExakt;
    itfs.assign(s.project.Interfaces.begin(), s.project.Interfaces.end());
  }
  welt->LageSetzen(id, pos);
  welt->WeicheLegen(id, pos, [lose, itfs = std::move(itfs)](const fw::FollowerVia& via) {
    if (lose || !via.Itf.empty()) return true;
    // Without an interface of its own the turnout goes to the one standard switching device of
    // its kind; with none or several it cannot say where it lies.
    const bool pv = base::trimSpace(via.Proto) == "pv";
    // Only enabled interfaces count that can switch and are the standard for it, and product 9
    // matches "pv" turnouts alone. Two matching devices give 2, so the answer is false, just as
    // with none.
    int64_t passend = 0;
    for (const project::Interface& i : itfs)
      if (i.Enabled && hat(i.Capabilities, "switch") && hat(i.StandardFor, "switch") &&
          (i.DeviceID == kProduktPravik) == pv)
        ++passend;
    return passend == 1;
  });
}

// Takes the positions from the open project, so the caller holds the central lock throughout.
// Without a virtual world nothing happens.
void simTopoNachziehenLocked(Server& s, const fw::FollowerTopo& topo) {
  s.mu.assertHeld();
  if (!s.simWorld) return;
  const std::map<std::string, int64_t> lagen(s.project.TurnoutPos.begin(),
                                             s.project.TurnoutPos.end());
  s.simWorld->topoNachziehen(&topo, &lagen);
}

json::Value simWeichenDumpLocked(Server& s) {
  s.mu.assertHeld();
  return weichenDump(s.simWorld.get());
}

}  // namespace talvor::server
