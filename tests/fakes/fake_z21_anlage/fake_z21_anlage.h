// A layout behind the fake Z21 station (fakes::AnlageWelt): the station's track commands go
// to the simulated world, and the sensors it reports occupied come back as the station's R-Bus
// contacts (module 1…20), so a program driving over the real Z21 protocol sees its trains move,
// block by block, as on the in-process simulated layout.
//
//   - A drive command (of a client or another throttle) goes to the world as a command of the
//     station's interface: address, steps, the step on the locomotive's own scale, direction;
//     an emergency-stop step as Emergency.
//   - Turnout records and track power as AnlageWelt says; the station's emergency stop halts
//     every vehicle.
//   - Contacts a script set are left alone.
//
// Locking: the world's lock and the station's never nest; the layout has no lock of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "fakes/anlage_welt/anlage_welt.h"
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
  server::simWorld& welt() { return welt_->welt(); }
  // Puts a train of the project on a block; the refusal's text.
  std::optional<std::string> aufgleisen(const std::string& trainID, const std::string& block,
                                        int64_t nase, std::optional<double> frontCm = {}) {
    return welt_->aufgleisen(trainID, block, nase, frontCm);
  }
  json::Value stand() { return welt_->stand(); }

  // FakeZ21Gleis
  void fahren(int64_t adresse, const FakeZ21Lok& lok) override;
  void schalten(int64_t draht, int ausgang, bool an) override;
  void strom(bool an) override;
  void nothalt() override;

 private:
  FakeZ21Anlage(FakeZ21& station, std::unique_ptr<AnlageWelt> welt);

  FakeZ21& station_;
  std::unique_ptr<AnlageWelt> welt_;
};

}  // namespace talvor::fakes
