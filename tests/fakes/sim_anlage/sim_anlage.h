// The simulated layout for tests: the open project of a server (with its driving map in
// "followerTopo/v1") becomes a virtual layout on the server's clock, as the dry-run switch-over
// will make it. The interfaces get the transport "sim", the registry holds only the simulation
// driver, the hardware and every enabled interface are online and `simWorld` is set; the
// feedback streams are reconciled, so they subscribe to the simulation driver.
//
// Beyond what the dry run does, a test may give a wire key a switching time (see
// simWorld::schaltzeitSetzen); the dry run never sets one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "project/file.h"
#include "server/server.h"
#include "server/simwelt/simwelt.h"
#include "sirdal/drivers/sim/sim.h"

namespace talvor::fakes {

// An enabled interface of the simulation driver that drives, switches and reports feedback.
project::Interface simSchnittstelle(const std::string& id);

// A project for the bench: interface "s" (the simulation, standard for driving, switching and
// feedback), locomotive L3 (DCC 3) and train T (20 cm) led by it, and the driving map given as
// JSON in "followerTopo/v1"; `anpassen` changes it before it is normalized.
project::File simProjekt(std::string_view karte,
                         const std::function<void(project::File&)>& anpassen = {});

class SimAnlage {
 public:
  explicit SimAnlage(server::Server& s);
  ~SimAnlage();
  SimAnlage(const SimAnlage&) = delete;
  SimAnlage& operator=(const SimAnlage&) = delete;

  sirdal::drivers::sim::Driver& treiber() { return *treiber_; }
  std::shared_ptr<sirdal::drivers::sim::Driver> treiberZeiger() { return treiber_; }
  server::simWorld& welt() { return *welt_; }

  // Puts a train of the project on a block (its vehicle made as at entry); the refusal's text.
  std::optional<std::string> aufgleisen(const std::string& trainID, const std::string& block,
                                        int64_t nase, std::optional<double> frontCm = {});
  std::optional<server::simVehicle> abgleisen(const std::string& trainID);
  json::Value Stand();
  // An accessory command through the driver, as the turnout part would send it.
  void Switch(const std::string& itf, int64_t addr, int64_t state, std::string proto = "dcc");
  // Track power through the driver.
  void Power(const std::string& itf, bool on);
  // Ends the tick (once) and clears `simWorld`.
  void beenden();

 private:
  server::Server& s_;
  std::shared_ptr<sirdal::drivers::sim::Driver> treiber_;
  std::shared_ptr<server::simWorld> welt_;
  std::function<void()> stop_;
};

}  // namespace talvor::fakes
