// The fake station on 127.0.0.2 of the in-memory network with the station and a GFP as
// members, a driver on the same network and its device; frames as hex text.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_cs3.h"
#include "sirdal/drivers/cs3/cs3.h"

namespace talvor::sirdal::drivers::cs3::test {

using namespace std::chrono_literals;

inline std::string hexOf(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += (out.empty() ? "" : " ") + base::sprintf("%02X", c);
  return out;
}
inline std::string hexOf(const Rahmen& r) {
  return hexOf(std::string_view(reinterpret_cast<const char*>(r.data()), r.size()));
}
inline std::string roh(const std::string& hex) {
  std::string out;
  std::istringstream in(hex);
  for (std::string b; in >> b;) out += static_cast<char>(std::strtoul(b.c_str(), nullptr, 16));
  return out;
}

// A network that counts dials and, for the hosts in `weg`, refuses them itself.
class ZaehlNetz final : public net::Network {
 public:
  explicit ZaehlNetz(net::Network& innen) : innen_(innen) {}
  base::Clock& clock() override { return innen_.clock(); }
  base::Result<net::ConnPtr> dial(std::string_view address, base::Duration timeout) override {
    ++dials;
    for (const std::string& w : weg)
      if (address.starts_with(w + ":"))
        return base::fail("dial tcp " + std::string(address) + ": connect: connection refused");
    return innen_.dial(address, timeout);
  }
  base::Result<net::ListenerPtr> listen(std::string_view address) override {
    return innen_.listen(address);
  }
  base::Result<net::PacketConnPtr> listenPacket(std::string_view address,
                                                net::PacketOptions opts) override {
    return innen_.listenPacket(address, opts);
  }
  std::atomic<int> dials{0};
  std::vector<std::string> weg;

 private:
  net::Network& innen_;
};

class Cs3Sim : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = fakes::FakeCs3::starte(netz, "127.0.0.2:15731");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
    fake->mitglieder({{0x63735A01, 4, 2, fakes::FakeCs3::kTypStation},
                      {0x00420001, 2, 1, fakes::FakeCs3::kTypGFP}});
  }
  // True once `bedingung` holds; false after `frist` of simulated time.
  bool warte(const std::function<bool()>& bedingung, base::Duration frist = 5s) {
    const base::Time bis = uhr.now().add(frist);
    while (!bedingung()) {
      if (!uhr.now().before(bis)) return false;
      uhr.sleep(1ms);
    }
    return true;
  }
  // The frames the fake received since the last call, as hex.
  std::vector<std::string> neue() {
    uhr.waitIdle();
    std::vector<fakes::FakeCs3Rahmen> alle = fake->rahmen();
    std::vector<std::string> aus;
    for (size_t i = gesehen_; i < alle.size(); ++i) aus.push_back(hexOf(alle[i].roh));
    gesehen_ = alle.size();
    return aus;
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  ZaehlNetz zaehl{netz};
  std::unique_ptr<fakes::FakeCs3> fake;
  std::shared_ptr<Driver> treiber = New(zaehl);
  driver::Device dev{.ID = "c", .ProductID = driver::kProduktCS3, .Host = "127.0.0.2"};
  base::Context ctx;

 private:
  size_t gesehen_ = 0;
};

}  // namespace talvor::sirdal::drivers::cs3::test
