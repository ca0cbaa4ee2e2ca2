/*
 * Turns a server's open project into a running virtual layout and takes it down again. The
 * constructor moves the interfaces to the simulation transport, builds the world from a copy of
 * the project and then publishes registry and world under the server's lock. Afterwards trains go
 * to the world directly, while switching and track power go through the simulation driver. Taking
 * down stops the tick before the server loses its pointer to the world.
 */
#include "fakes/sim_anlage/sim_anlage.h"

#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::fakes {

namespace drv = sirdal::driver;

project::Interface simSchnittstelle(const std::string& id) {
  project::Interface i;
  i.ID = id;
  i.Name = "Simulation";
  i.DeviceID = drv::kProduktSim;
  i.Host = "127.0.0.1";
  i.Capabilities = {"drive", "switch", "feedback"};
  i.StandardFor = {"drive", "switch", "feedback"};
  i.Enabled = true;
  return i;
}

project::File simProjekt(std::string_view karte, const std::function<void(project::File&)>& anpassen) {
  project::File f = project::Default("1.0.2");
  f.Interfaces = {simSchnittstelle("s")};
  project::testing::lokL3UndZugT(f, "s");
  follower::FollowerTopo topo;
  // Text that does not parse as a driving map adds no section and raises no error; the project is
  // still returned.
  if (json::unmarshal(karte, topo)) (void)f.PutSection("followerTopo/v1", topo);
  if (anpassen) anpassen(f);
  project::Normalize(f, "1.0.2");
  return f;
}

SimAnlage::SimAnlage(server::Server& s)
    : s_(s), treiber_(std::make_shared<sirdal::drivers::sim::Driver>(s.clock())) {
  project::File kopie;
  {
    base::MutexLock lock(s.mu);
    for (project::Interface& i : s.project.Interfaces) i.Transport = "sim";
    kopie = s.project;
  }
  // Works from the copy, so s.mu is not held here while the world is built.
  server::simWeltGebaut g = server::simWeltErrichten(s, kopie, treiber_, nullptr);
  welt_ = std::move(g.welt);
  stop_ = std::move(g.stop);
  auto reg = std::make_shared<drv::Registry>();
  (void)reg->Register(treiber_);
  {
    // Registry, online flag, statuses and world change under one lock, so another holder of it
    // sees all of them or none.
    base::MutexLock lock(s.mu);
    s.drivers = std::move(reg);
    s.hardwareOnline = true;
    for (const project::Interface& i : s.project.Interfaces)
      if (i.Enabled) s.treiber().interfaceStatuses[i.ID] = {"online", true, "", "Simulation", {}};
    s.simWorld = welt_;
  }
  // Comes last, because the streams need the new registry in place to subscribe to the simulation
  // driver.
  s.melder().streamsAbgleichen();
}

SimAnlage::~SimAnlage() { beenden(); }

void SimAnlage::beenden() {
  if (stop_) stop_();
  base::MutexLock lock(s_.mu);
  // Another SimAnlage on the same server may have set its own world meanwhile; that one stays.
  if (s_.simWorld == welt_) s_.simWorld.reset();
}

std::optional<std::string> SimAnlage::aufgleisen(const std::string& trainID,
                                                 const std::string& block, int64_t nase,
                                                 std::optional<double> frontCm) {
  std::optional<project::Train> zug;
  std::shared_ptr<const project::TrainLearnedCurve> curve;
  std::vector<project::Loco> locos;
  std::vector<project::Wagon> wagons;
  {
    base::MutexLock lock(s_.mu);
    const project::File& p = s_.project;
    for (const project::Train& t : p.Trains) {
      if (t.ID != trainID) continue;
      zug = t;
      // Only the leading locomotive's learned curve is used, copied so that it stays valid after
      // the lock is released.
      if (!t.Locos.empty())
        if (auto it = p.Eingelernt.find(t.Locos.front().ID); it != p.Eingelernt.end() && it->second)
          curve = std::make_shared<const project::TrainLearnedCurve>(*it->second);
      break;
    }
    locos.assign(p.Locos.begin(), p.Locos.end());
    wagons.assign(p.Wagons.begin(), p.Wagons.end());
  }
  std::optional<server::simVehicle> v;
  // The remembered direction has a lock of its own, taken without the central one.
  if (zug)
    v = server::simVehicleForTrain(*zug, curve, locos, wagons,
                                   [this](int64_t a) { return s_.lok().lastLocoDir(a); });
  // An unknown train ID ends here as well, since zug then stays empty.
  if (!v) return "Zug " + trainID + " hat kein Fahrzeug";
  return welt_->aufgleisen(std::move(*v), block, nase, frontCm);
}

std::optional<server::simVehicle> SimAnlage::abgleisen(const std::string& trainID) {
  return welt_->abgleisen(trainID);
}

json::Value SimAnlage::Stand() { return welt_->Stand(); }

void SimAnlage::Switch(const std::string& itf, int64_t addr, int64_t state, std::string proto) {
  // The driver's result is dropped below, so a failed command does not show here.
  drv::Device d;
  d.ID = itf;
  d.Transport = "sim";
  (void)treiber_->SetAccessory(base::Context::background(), d,
                               drv::AccessoryCommand{addr, std::move(proto), state, true, false});
}

void SimAnlage::Power(const std::string& itf, bool on) {
  drv::Device d;
  d.ID = itf;
  d.Transport = "sim";
  (void)treiber_->SetTrackPower(base::Context::background(), d, on);
}

}  // namespace talvor::fakes
