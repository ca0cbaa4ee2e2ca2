// The Pravik tests' fixture: the driver and the fake controller on an in-memory network with
// simulated time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "fakes/fake_pravik.h"
#include "sirdal/drivers/pravik/pravik.h"

namespace talvor::sirdal::drivers::pravik::test {

inline std::string bytes(std::vector<uint8_t> b) { return std::string(b.begin(), b.end()); }

struct PravikSim : ::testing::Test {
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  fakes::FakePravik fake{{.net = &netz}};
  Driver d{nullptr, netz};
  base::Context ctx = base::Context::background();

  driver::Device geraet(const std::string& transport = "udp") {
    driver::Device dev;
    dev.ID = "P";
    dev.ProductID = driver::kProduktPravik;
    dev.Host = fake.host();
    dev.Port = fake.port();
    dev.Transport = transport;
    return dev;
  }
  // The request payloads of a command that reached the fake.
  size_t gesendet(uint8_t cmd) { return fake.anfragen(cmd).size(); }
};

}  // namespace talvor::sirdal::drivers::pravik::test
