// One speed command through the request path, the hand-over and the owner of a held
// connection, against an in-memory stream that acknowledges every request at once.
#include <benchmark/benchmark.h>

#include "base/chan.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {
namespace {

// Measures SetLocoSpeed against a stream without a network. Each send queues its own
// acknowledgement in a channel, and Read hands it to whoever reads the connection. The benchmark
// installs this stream through the dialer, subscribes to loco events, and only then times the
// commands.
class sofortStrom final : public packetStream, public pnoSender {
 public:
  base::Result<void> Send(uint8_t cmd, std::span<const uint8_t> payload) override {
    return SendPno(cmd, 0, payload);
  }
  // The acknowledgement repeats cmd and pno, so a reader can match it to its request; the payload
  // plays no part. If 64 packets lie unread, the oldest gives way.
  base::Result<void> SendPno(uint8_t cmd, uint8_t pno, std::span<const uint8_t>) override {
    (void)ein_.offer(dravo::Packet{.Type = dravo::kACK, .Cmd = cmd, .Pno = pno},
                     base::Offer::dropOldest);
    return {};
  }
  base::Result<dravo::Packet> Read() override {
    // Waits for a packet; an empty result ends the stream with an error.
    std::optional<dravo::Packet> p = ein_.recv();
    if (!p) return base::fail("gehaltene Verbindung beendet");
    return *p;
  }
  base::Result<dravo::Packet> Request(uint8_t, std::span<const uint8_t>, base::Duration) override {
    return base::fail("nicht benutzt");
  }
  base::Result<void> Close() override {
    (void)ein_.closeOnce();
    return {};
  }

 private:
  base::Chan<dravo::Packet> ein_ = base::Chan<dravo::Packet>::make(64);
};

void BM_Fahrbefehl(benchmark::State& state) {
  auto treiber = New(nullptr);
  // Set before the subscription, so that a connection dialled for it is a sofortStrom.
  treiber->dialStreamSetzen(
      [](const std::string&, int, base::Duration) -> base::Result<std::shared_ptr<packetStream>> {
        return std::shared_ptr<packetStream>(std::make_shared<sofortStrom>());
      });
  const driver::Device dev{.ProductID = driver::kProduktOstrel, .Host = "127.0.0.1"};
  base::WithCancel abo = base::withCancel(base::Context::background());
  if (!treiber->SubscribeLocoEvents(abo.ctx, dev)) {
    state.SkipWithError("kein Strom");
    return;
  }
  const driver::LocoCommand c{
      .Address = 3, .Protocol = "dcc", .SpeedSteps = 28, .Speed = 10, .Direction = "forward"};
  for (auto _ : state)
    if (!treiber->SetLocoSpeed({}, dev, c)) state.SkipWithError("abgelehnt");
  // The subscription's context stays live through the whole loop and is cancelled only afterwards.
  abo.cancel();
}
BENCHMARK(BM_Fahrbefehl);

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel
