// The fake ECoS on 127.0.0.2 of the in-memory network with two locomotives (DCC28 address 3 at
// object 1005, mfx at 1006), a driver on the same network and its device.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_ecos.h"
#include "sirdal/drivers/ecos/ecos.h"

namespace talvor::sirdal::drivers::ecos::test {

using namespace std::chrono_literals;

class EcosSim : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = fakes::FakeEcos::starte(netz, "127.0.0.2:15471");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
    fake->lokAnlegen({.id = 1005, .name = "BR 86", .addr = 3, .protocol = "DCC28"});
    fake->lokAnlegen({.id = 1006, .name = "Taurus", .addr = 0, .protocol = "MFX"});
  }
  // True once `bedingung` holds; false after `frist` of simulated time.
  bool warte(const std::function<bool()>& bedingung, base::Duration frist = 5s) {
    const base::Time bis = uhr.now().add(frist);
    while (!bedingung()) {
      if (!uhr.now().before(bis)) return false;
      uhr.sleep(10ms);
    }
    return true;
  }
  template <class T>
  std::optional<T> naechstes(const base::Chan<T>& c, base::Duration frist = 5s) {
    std::optional<T> e;
    base::select(base::recvCase(c, [&](std::optional<T> v) { e = std::move(v); }),
                 base::timeoutCase(uhr, frist));
    return e;
  }
  // The lines the fake received since the last call.
  std::vector<std::string> neueZeilen() {
    std::vector<std::string> alle = fake->zeilen();
    std::vector<std::string> neu(alle.begin() + static_cast<long>(gesehen_), alle.end());
    gesehen_ = alle.size();
    return neu;
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  std::unique_ptr<fakes::FakeEcos> fake;
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ID = "e", .ProductID = driver::kProduktECoS, .Host = "127.0.0.2"};
  base::Context ctx;

 private:
  size_t gesehen_ = 0;
};

}  // namespace talvor::sirdal::drivers::ecos::test
