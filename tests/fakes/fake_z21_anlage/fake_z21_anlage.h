// A layout behind the fake Z21 station: the dry run's simulated world (server::simWorld), built
// from a project's driving map and its placed trains, gets the station's track commands, and
// the sensors it reports occupied come back as the station's R-Bus contacts. So a program driving over the real Z21 protocol sees its trains move, block by
// block, as on the in-process simulated layout.
//
//   - A drive command (of a client or another throttle) goes to the world's Drive as a command
//     of the station's interface: address, steps, the step on the locomotive's own scale,
//     direction; an emergency-stop step as Emergency.
//   - A turnout record's on goes to Switch with the address wire + 1, protocol "dcc" and the
//     output as the state; its off changes nothing, as on the dry run's driver.
//   - Track power goes to Power; the station's emergency stop halts every vehicle.
//   - Every 100 ms on the station's clock the world moves its vehicles. Its occupied sensors of
//     the station's interface in the plain notation "M.K" with module 1…20 and contact 1…8
//     become R-Bus contacts; those it set and no longer reports are cleared. Other sensors
//     stay unreported, and contacts a script set are left alone.
// The map is the one the program computes from the project's track plan; a project without
// drawn blocks gives its stored section "followerTopo/v1". The world's copy is the station's
// view of it: sensors and turnouts without an interface belong to the station where the
// project names it standard for feedback or for switching, and turnouts without a protocol
// are DCC.
//
// Locking: the world's lock and the station's never nest; the layout has no lock of its own
// (its tick task alone keeps the reported contacts).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/chan.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task_group.h"
#include "fakes/fake_z21.h"
#include "project/file.h"
#include "server/simwelt/simwelt.h"

namespace talvor::fakes {

class FakeZ21Anlage final : public FakeZ21Gleis {
 public:
  // The layout of `projekt` behind `station`, which is the project's interface `itf`; it starts
  // ticking and connects itself at once. The station must outlive it.
  static base::Result<std::shared_ptr<FakeZ21Anlage>> starte(FakeZ21& station,
                                                             const project::File& projekt,
                                                             const std::string& itf);
  ~FakeZ21Anlage() override;
  FakeZ21Anlage(const FakeZ21Anlage&) = delete;
  FakeZ21Anlage& operator=(const FakeZ21Anlage&) = delete;

  // Disconnects from the station and ends the tick (once).
  void stop();
  server::simWorld& welt() { return *welt_; }
  // Puts a train of the project on a block; the refusal's text.
  std::optional<std::string> aufgleisen(const std::string& trainID, const std::string& block,
                                        int64_t nase, std::optional<double> frontCm = {});
  json::Value stand() { return welt_->Stand(); }

  // FakeZ21Gleis
  void fahren(int64_t adresse, const FakeZ21Lok& lok) override;
  void schalten(int64_t draht, int ausgang, bool an) override;
  void strom(bool an) override;
  void nothalt() override;

 private:
  FakeZ21Anlage(FakeZ21& station, project::File projekt, std::string itf);
  void takt(double dt);

  FakeZ21& station_;
  const project::File projekt_;
  const std::string itf_;
  std::shared_ptr<server::simWorld> welt_;
  // (module, contact) of the R-Bus contacts this layout reports occupied; the tick task's own.
  std::set<std::pair<int64_t, int64_t>> gemeldet_;
  base::Chan<base::Unit> stopSignal_ = base::Chan<base::Unit>::make(0);
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::fakes
