// A layout behind the fake XpressNet interface (fakes::AnlageWelt): the station's drive,
// accessory and power commands go to the simulated world, and the sensors it reports occupied
// ("M.K", module 1…128, input 1…8) come back as the station's LR101 feedback bits, broadcast when
// they change. So a program driving over the real XpressNet protocol sees its trains move,
// block by block, as on the in-process simulated layout.
//
//   - A drive command (of a client or a handheld) goes to the world as a command of the
//     station's interface: address, steps, the step on the locomotive's own scale, direction;
//     an emergency-stop step as Emergency.
//   - Accessory records and track power as AnlageWelt says; the station's emergency stop
//     halts every vehicle.
//
// Locking: the world's lock and the station's never nest; the layout has no lock of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "fakes/anlage_welt/anlage_welt.h"
#include "fakes/fake_xpressnet.h"
#include "project/file.h"

namespace talvor::fakes {

class FakeXpressNetAnlage final : public FakeXpressNetGleis {
 public:
  // The layout of `projekt` behind `station`, which is the project's interface `itf`; it starts
  // ticking and connects itself at once. The station must outlive it.
  static base::Result<std::shared_ptr<FakeXpressNetAnlage>> starte(FakeXpressNet& station,
                                                                   const project::File& projekt,
                                                                   const std::string& itf);
  ~FakeXpressNetAnlage() override;
  FakeXpressNetAnlage(const FakeXpressNetAnlage&) = delete;
  FakeXpressNetAnlage& operator=(const FakeXpressNetAnlage&) = delete;

  // Disconnects from the station and ends the tick (once).
  void stop();
  std::optional<std::string> aufgleisen(const std::string& trainID, const std::string& block,
                                        int64_t nase, std::optional<double> frontCm = {}) {
    return welt_->aufgleisen(trainID, block, nase, frontCm);
  }
  json::Value stand() { return welt_->stand(); }

  // FakeXpressNetGleis
  void fahren(int adresse, const FakeXpressNet::Lok& lok) override;
  void schalten(int draht, int ausgang, bool an) override;
  void strom(bool an) override;
  void nothalt() override;

 private:
  FakeXpressNetAnlage(FakeXpressNet& station, std::unique_ptr<AnlageWelt> welt);

  FakeXpressNet& station_;
  std::unique_ptr<AnlageWelt> welt_;
};

}  // namespace talvor::fakes
