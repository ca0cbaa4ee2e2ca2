// Small helpers of the Z21 tests: bytes from hex text and back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "base/format.h"
#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_z21.h"
#include "sirdal/drivers/z21/rahmen.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21::test {

// "0A 00 40" -> bytes.
inline Bytes hx(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string b;
  while (in >> b) out.push_back(static_cast<uint8_t>(std::strtoul(b.c_str(), nullptr, 16)));
  return out;
}

inline std::string hxText(const std::string& text) {
  Bytes b = hx(text);
  return std::string(b.begin(), b.end());
}

inline std::string hexOf(ByteView b) {
  std::string s;
  for (uint8_t v : b) s += (s.empty() ? "" : " ") + base::sprintf("%02X", v);
  return s;
}
inline std::string hexOf(std::string_view s) { return hexOf(alsBytes(s)); }

// The fake station on 127.0.0.2 of the in-memory network, a driver on the same network and
// its device; `naechstes` takes the next value of a stream (5 s at most, simulated).
class FakeStationSim : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = fakes::FakeZ21::starte(netz, "127.0.0.2:21105");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
  }
  template <class T>
  std::optional<T> naechstes(const base::Chan<T>& c) {
    std::optional<T> e;
    base::select(base::recvCase(c, [&](std::optional<T> v) { e = std::move(v); }),
                 base::timeoutCase(uhr, std::chrono::seconds(5)));
    return e;
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  std::unique_ptr<fakes::FakeZ21> fake;
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ID = "z", .ProductID = driver::kProduktZ21, .Host = "127.0.0.2"};
};

}  // namespace talvor::sirdal::drivers::z21::test
