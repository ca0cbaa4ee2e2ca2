// A driver that offers only the module bus of another driver: its bus client, without the
// event streams, whose reader blocks in a system call and would hold a simulated clock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sirdal/dravobus/client.h"
#include "sirdal/driver/driver.h"

namespace talvor::server {

class NurBus final : public sirdal::driver::Driver, public sirdal::dravobus::BusHost {
 public:
  explicit NurBus(std::shared_ptr<sirdal::driver::Driver> echt)
      : echt_(std::move(echt)),
        bus_(sirdal::driver::faehigkeit<sirdal::dravobus::BusHost>(echt_)) {}
  std::string ID() const override { return echt_->ID(); }
  bool Supports(const sirdal::driver::Device& dev) const override {
    if (beimPruefen) beimPruefen();
    return echt_->Supports(dev);
  }
  std::shared_ptr<const sirdal::dravobus::Client> BusClient() const override {
    return bus_ ? bus_->BusClient() : nullptr;
  }
  // Runs on every look-up of the driver, on the caller's thread; set before the first.
  std::function<void()> beimPruefen;

 private:
  std::shared_ptr<sirdal::driver::Driver> echt_;
  std::shared_ptr<sirdal::dravobus::BusHost> bus_;
};

}  // namespace talvor::server
