// A locomotive driver in front of the simulation driver that writes down every speed command
// with its time and hands it on; a step can be refused to test a missing echo.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "sirdal/driver/driver.h"
#include "sirdal/drivers/sim/sim.h"

namespace talvor::fakes {

namespace drv = sirdal::driver;

// One speed command as the command station got it.
struct Fahrbefehl {
  int64_t step = 0;
  std::string dir;
  base::Time at;
  bool nothalt = false;
};

// Writes down every speed command with its time and hands it on to the simulation driver. Its
// id sorts before "sim", so the registry offers it first for driving; the locomotive events
// still come from the simulation driver.
class Fahrpult final : public drv::Driver, public drv::LocoController {
 public:
  Fahrpult(std::shared_ptr<sirdal::drivers::sim::Driver> sim, base::Clock& uhr)
      : sim_(std::move(sim)), uhr_(uhr) {}
  std::string ID() const override { return "a-fahrpult"; }
  bool Supports(const drv::Device& dev) const override { return sim_->Supports(dev); }
  base::Result<void> SetLocoSpeed(const drv::Ctx& ctx, drv::Device dev,
                                  drv::LocoCommand c) override {
    {
      std::lock_guard l(mu_);
      befehle_.push_back({c.Speed, c.Direction, uhr_.now(), c.Emergency});
      if (c.Speed == verweigert_) return base::fail("Zentrale antwortet nicht");
    }
    return sim_->SetLocoSpeed(ctx, std::move(dev), c);
  }
  base::Result<void> SetLocoFunction(const drv::Ctx& ctx, drv::Device dev,
                                     drv::FunctionCommand c) override {
    return sim_->SetLocoFunction(ctx, std::move(dev), c);
  }
  std::vector<Fahrbefehl> befehle() {
    std::lock_guard l(mu_);
    return befehle_;
  }
  // From now on this step does not reach the station: no echo comes back.
  void verweigern(int64_t step) {
    std::lock_guard l(mu_);
    verweigert_ = step;
  }
  // Forgets what came before, such as the stops of all placed locos when the station connected.
  void vergessen() {
    std::lock_guard l(mu_);
    befehle_.clear();
  }

 private:
  std::shared_ptr<sirdal::drivers::sim::Driver> sim_;
  base::Clock& uhr_;
  std::mutex mu_;
  std::vector<Fahrbefehl> befehle_;
  int64_t verweigert_ = -1;
};

}  // namespace talvor::fakes
