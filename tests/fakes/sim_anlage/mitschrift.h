// An accessory driver in front of the simulation driver that writes down every accessory
// command with its time and hands it on. Its id sorts before "sim", so the registry offers it
// first for switching.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "sirdal/driver/driver.h"
#include "sirdal/drivers/sim/sim.h"

namespace talvor::fakes {

class Mitschrift final : public sirdal::driver::Driver,
                         public sirdal::driver::AccessoryController {
 public:
  Mitschrift(std::shared_ptr<sirdal::drivers::sim::Driver> sim, base::Clock& uhr)
      : sim_(std::move(sim)), uhr_(uhr) {}
  std::string ID() const override { return "a-mitschrift"; }
  bool Supports(const sirdal::driver::Device& dev) const override { return sim_->Supports(dev); }
  base::Result<void> SetAccessory(const sirdal::driver::Ctx& ctx, sirdal::driver::Device dev,
                                  sirdal::driver::AccessoryCommand c) override {
    {
      std::lock_guard l(mu_);
      befehle_.emplace_back(base::sprintf("%d %d %t", c.Address, c.State, c.Active), uhr_.now());
    }
    if (beimBefehl) beimBefehl(c);
    if (klemmt.load()) return base::fail("Antrieb klemmt");
    return sim_->SetAccessory(ctx, std::move(dev), c);
  }
  // Runs in the sender's task on every command, before the simulation gets it; set before the
  // first command.
  std::function<void(const sirdal::driver::AccessoryCommand&)> beimBefehl;
  // Every command fails (after being written down), as a jammed drive's would.
  std::atomic<bool> klemmt{false};
  // "address state active" and when it was sent.
  std::vector<std::pair<std::string, base::Time>> befehle() {
    std::lock_guard l(mu_);
    return befehle_;
  }

 private:
  std::shared_ptr<sirdal::drivers::sim::Driver> sim_;
  base::Clock& uhr_;
  std::mutex mu_;
  std::vector<std::pair<std::string, base::Time>> befehle_;
};

}  // namespace talvor::fakes
