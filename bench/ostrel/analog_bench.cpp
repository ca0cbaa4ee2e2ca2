// The analog tap on a held stream: a mixed stream (keep-alive ACKs, station loco events of a
// digital and an analog number, analog events and answers, one malformed record) read through
// the tap into its owner. Every packet passes the classification; every analog record is
// decoded, checked and offered to the connection's reader.
#include <benchmark/benchmark.h>

#include "sirdal/drivers/ostrel/diagnose.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {
namespace {

std::vector<uint8_t> record(uint8_t op, uint64_t id, uint32_t revision) {
  std::vector<uint8_t> p{0x41, 0x30, 0x04, op};
  for (int i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>(id >> (8 * i)));
  p.push_back(0);                               // result
  p.insert(p.end(), {0x7F, 0x00});              // caps
  p.insert(p.end(), {1, 0, 0, 0, 0, 0, 0, 0});  // epoch
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(revision >> (8 * i)));
  p.insert(p.end(), {1, 1, 0x00, 0x01});  // stored release on, LINK
  p.insert(p.end(), {0, 1, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0});
  return p;
}

// Hands out the same packets over and over without waiting.
class kreisStrom final : public packetStream {
 public:
  explicit kreisStrom(std::vector<dravo::Packet> p) : p_(std::move(p)) {}
  base::Result<void> Send(uint8_t, std::span<const uint8_t>) override { return {}; }
  base::Result<dravo::Packet> Read() override { return p_[i_++ % p_.size()]; }
  base::Result<dravo::Packet> Request(uint8_t, std::span<const uint8_t>, base::Duration) override {
    return base::fail("nicht benutzt");
  }
  base::Result<void> Close() override { return {}; }

 private:
  std::vector<dravo::Packet> p_;
  size_t i_ = 0;
};

void BM_AnalogAbgriff(benchmark::State& state) {
  prozessLogSetzen([](std::string_view) {});
  std::shared_ptr<Driver> treiber = New(nullptr);
  const auto paket = [](uint8_t type, uint8_t cmd, std::vector<uint8_t> b) {
    return dravo::Packet{.Type = type, .Cmd = cmd, .Payload = std::move(b)};
  };
  std::vector<uint8_t> kaputt = record(0x80, 0, 9);
  kaputt[31] = 127;
  const std::vector<dravo::Packet> mischung{
      paket(dravo::kACK, 0x9A, {}),
      paket(dravo::kEVT, 0xC1, {0x31, 0x03, 0x00, 0x80, 0x0A}),
      paket(dravo::kEVT, 0xC1, {0x31, 0x21, 0x4E, 0x80, 0x0E}),
      paket(dravo::kEVT, 0xD2, record(0x80, 0, 5)),
      paket(dravo::kACK, 0xD2, record(0, 7, 5)),
      paket(dravo::kEVT, 0xC2, {0x31, 0x03, 0x00, 0x81, 0x11}),
      paket(dravo::kEVT, 0xD2, kaputt),
  };
  size_t durch = 0;
  for (const dravo::Packet& p : mischung)
    durch += !(p.Cmd == 0xD2 && p.Type == dravo::kEVT) &&
             !(p.Cmd == 0xC1 && p.Type == dravo::kEVT && p.Payload[1] == 0x21);
  StreamDialer waehlen = treiber->mitAnalog([&](const std::string&, int, base::Duration) {
    return base::Result<std::shared_ptr<packetStream>>(std::make_shared<kreisStrom>(mischung));
  });
  base::Result<std::shared_ptr<packetStream>> tap =
      waehlen("127.0.0.1", 0, std::chrono::seconds(1));
  if (!tap) {
    state.SkipWithError("kein Abgriff");
    return;
  }
  for (auto _ : state)
    for (size_t i = 0; i < durch; ++i)
      if (!(*tap)->Read()) state.SkipWithError("Lesefehler");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mischung.size()));
  (void)(*tap)->Close();
  prozessLogSetzen(nullptr);
}
BENCHMARK(BM_AnalogAbgriff);

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel
