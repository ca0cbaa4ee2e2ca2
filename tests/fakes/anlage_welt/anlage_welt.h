// A layout behind a fake command station: the dry run's simulated world (server::simWorld),
// built from a project's driving map and its placed trains, as one interface of the project
// sees it. The station hands it its track commands; the sensors the world reports occupied come
// back through the station's own feedback.
//
//   - Drive commands go to the world's Drive as commands of the interface.
//   - A turnout record's on goes to Switch with the address wire + 1, protocol "dcc" and the
//     output as the state; its off changes nothing, as on the dry run's driver.
//   - Track power goes to Power.
//   - Every 100 ms on the station's clock the world moves its vehicles. Its occupied sensors of
//     the interface in the plain notation "M.K" with module 1…`module` and contact 1…8 are
//     reported set through `melden`, those it set and no longer reports cleared. Other sensors
//     stay unreported.
// The map is the one the program computes from the project's track plan; a project without
// drawn blocks gives its stored section "followerTopo/v1". The world's copy is the station's
// view of it: sensors and turnouts without an interface belong to the station where the
// project names it standard for feedback or for switching, and turnouts without a protocol
// are DCC.
//
// Locking: none of its own; `melden` runs on the tick task, with no lock of the layout held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task_group.h"
#include "project/file.h"
#include "server/simwelt/simwelt.h"
#include "sirdal/driver/records.h"

namespace talvor::fakes {

class AnlageWelt {
 public:
  using Melden = std::function<void(int64_t modul, int64_t kontakt, bool an)>;

  // Starts ticking at once on `uhr`.
  static base::Result<std::unique_ptr<AnlageWelt>> starte(base::Clock& uhr,
                                                          const project::File& projekt,
                                                          const std::string& itf, int64_t module,
                                                          Melden melden);
  ~AnlageWelt();
  AnlageWelt(const AnlageWelt&) = delete;
  AnlageWelt& operator=(const AnlageWelt&) = delete;

  // Ends the tick (once); nothing is reported afterwards.
  void stop();
  server::simWorld& welt() { return *welt_; }
  // Puts a train of the project on a block; the refusal's text.
  std::optional<std::string> aufgleisen(const std::string& trainID, const std::string& block,
                                        int64_t nase, std::optional<double> frontCm = {});
  json::Value stand() { return welt_->Stand(); }

  void fahren(sirdal::driver::LocoCommand c);
  void schalten(int64_t draht, int ausgang, bool an);
  void strom(bool an);

 private:
  AnlageWelt(base::Clock& uhr, project::File projekt, std::string itf, int64_t module,
             Melden melden);
  void takt(double dt);

  const project::File projekt_;
  const std::string itf_;
  const int64_t module_;
  const Melden melden_;
  std::shared_ptr<server::simWorld> welt_;
  // (module, contact) of the sensors reported occupied; the tick task's own.
  std::set<std::pair<int64_t, int64_t>> gemeldet_;
  base::Chan<base::Unit> stopSignal_ = base::Chan<base::Unit>::make(0);
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::fakes
