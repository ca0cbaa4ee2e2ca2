/*
 * Checks how the driver opens, shares, drops and reopens its connections, and how it retries when
 * the controller is busy, refuses, stays silent or hangs up. The fake is told how to misbehave for
 * one command; then its request and accept counts, the driver's dial count and the simulated clock
 * show what the driver did. Because time is simulated, pauses and time-outs can be compared
 * exactly. The last test repeats a plain read over real sockets.
 */
#include "base/net/errors.h"
#include "dravo/packet.h"
#include "hilfe.h"

namespace talvor::sirdal::drivers::pravik::test {

using namespace std::chrono_literals;

TEST_F(PravikSim, HeldConnectionsPerHostAndTransport) {
  fakes::FakePravik zweiter{{.net = &netz, .host = "127.0.0.2"}};
  driver::Device a = geraet(), b = geraet(), c = geraet();
  b.ID = "P2";  // a second interface on the same host
  c.Host = zweiter.host(), c.Port = zweiter.port();
  // Nothing is dialled before the first request.
  EXPECT_EQ(d.VerbindungsAufbau(a), 0u);
  ASSERT_TRUE(d.SimuTime(ctx, a));
  ASSERT_TRUE(d.SimuTime(ctx, b));
  ASSERT_TRUE(d.SimuTime(ctx, c));
  // Devices a and b differ only in their ID and share one connection; c has another host and gets
  // its own.
  EXPECT_EQ(d.VerbindungsAufbau(a), 1u);
  EXPECT_EQ(d.VerbindungsAufbau(c), 1u);

  // The transport changes: the UDP connection goes, TCP is dialled on the next request.
  ASSERT_TRUE(d.SimuTime(ctx, geraet(" TCP ")));
  // The count belongs to the host and runs on over a change of transport, so asking with the UDP
  // device also shows the TCP dial. The transport text was trimmed and its case ignored.
  EXPECT_EQ(d.VerbindungsAufbau(a), 2u);
  EXPECT_EQ(fake.angenommen(), 1);
  // The same transport in plain spelling finds the held connection, so the fake accepts no second
  // one.
  ASSERT_TRUE(d.SimuTime(ctx, geraet("tcp")));
  EXPECT_EQ(fake.angenommen(), 1);
}

TEST_F(PravikSim, BusyNackAndSilence) {
  const driver::Device dev = geraet();
  // Opens the connection first, so that the dial counts below start from one and this send can be
  // subtracted.
  ASSERT_TRUE(d.SimuTime(ctx, dev));
  const size_t vorher = gesendet(kCmdSimuZeit);

  // Five BUSY, then the answer: five 40 ms pauses, six sends, one try.
  fake.skript(kCmdSimuZeit, {.payload = {0x01, 0x2C, 0x00, 0x0A}, .busy = 5});
  base::Duration t0 = uhr.elapsed();
  base::Result<driver::SimuZeit> z = d.SimuTime(ctx, dev);
  ASSERT_TRUE(z) << z.error().message();
  EXPECT_EQ(z->ticks, 300);
  EXPECT_EQ(uhr.elapsed() - t0, 200ms);
  EXPECT_EQ(gesendet(kCmdSimuZeit) - vorher, 6u);

  // BUSY to everything: 3 × 11 sends, the connection stays.
  fake.skript(kCmdSimuTempo, {.busy = 1000});
  base::Result<void> r = d.SetSimuTempo(ctx, dev, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Pravik-Vortell bleibt BUSY");
  // Each of the three tries is one send plus ten repeats after BUSY.
  EXPECT_EQ(gesendet(kCmdSimuTempo), 33u);
  EXPECT_EQ(d.VerbindungsAufbau(dev), 1u);

  // NACK: at once, one send, the connection stays.
  fake.skript(kCmdSimuZeitSetzen, {.nack = true});
  r = d.SetSimuTime(ctx, dev, 5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(dravo::kNACKAbgelehnt));
  EXPECT_EQ(r.error().message(), "vom Gerät abgelehnt (NACK)");
  EXPECT_EQ(gesendet(kCmdSimuZeitSetzen), 1u);
  EXPECT_EQ(d.VerbindungsAufbau(dev), 1u);

  // Silence: three tries of 400 ms, the time-out, the connection dropped.
  fake.skript(kCmdSimuZeit, {.still = true});
  t0 = uhr.elapsed();
  z = d.SimuTime(ctx, dev);
  ASSERT_FALSE(z);
  EXPECT_TRUE(net::isTimeout(z.error())) << z.error().message();
  EXPECT_EQ(uhr.elapsed() - t0, 1200ms);
  // Dropping a connection does not change the count; only the next request, which has to dial
  // again, raises it to two.
  EXPECT_EQ(d.VerbindungsAufbau(dev), 1u);
  ASSERT_TRUE(d.DeviceConfig(ctx, dev));
  EXPECT_EQ(d.VerbindungsAufbau(dev), 2u);
}

TEST_F(PravikSim, ABrokenTcpConnectionIsDialledAgainOnlyWithSeveralTries) {
  const driver::Device dev = geraet("tcp");
  // The fake hangs up once and then answers. The second dial is part of the same call, so the
  // caller sees only the result, 0x0007 = 7 ticks.
  fake.skript(kCmdSimuZeit, {.payload = {0, 7, 0, 0}, .trennen = 1});
  base::Result<driver::SimuZeit> z = d.SimuTime(ctx, dev);
  ASSERT_TRUE(z) << z.error().message();
  EXPECT_EQ(z->ticks, 7);
  EXPECT_EQ(fake.angenommen(), 2);
  EXPECT_EQ(d.VerbindungsAufbau(dev), 2u);

  // The bus equipment write has one try: its error, no second attempt.
  fake.skript(kCmdBusSet, {.trennen = 1});
  base::Result<void> r = d.BusSet(ctx, dev, 1, 12, {"Nolva-4DC"});
  ASSERT_FALSE(r);
  // Still the two connections from the read above: the failed write did not dial again.
  EXPECT_EQ(fake.angenommen(), 2);
  EXPECT_EQ(gesendet(kCmdBusSet), 1u);
}

TEST_F(PravikSim, AnUnreachableHostGetsOneOneShotRequest) {
  int aufrufe = 0;
  // The callback is the driver's way to send a single request without a held connection; the
  // fixture passes none. It captures the counter by reference, so the counter has to outlive the
  // driver.
  Driver mit(
      [&](const std::string&, int64_t, const std::string& transport, uint8_t cmd,
          const std::vector<uint8_t>&,
          base::Duration timeout) -> base::Result<std::vector<uint8_t>> {
        ++aufrufe;
        EXPECT_EQ(transport, "tcp");
        EXPECT_EQ(cmd, kCmdSimuZeit);
        EXPECT_EQ(timeout, kFrist);
        // Three bytes are enough for a clock answer; the remembered tempo may be absent.
        return std::vector<uint8_t>{0, 9, 0};
      },
      netz);
  driver::Device dev = geraet("tcp");
  dev.Port = fake.port() + 1;  // nobody listens there
  base::Result<driver::SimuZeit> z = mit.SimuTime(ctx, dev);
  ASSERT_TRUE(z) << z.error().message();
  EXPECT_EQ(z->ticks, 9);
  EXPECT_EQ(aufrufe, 1);
  // Neither the failed dial nor the one-shot request counts as an established connection.
  EXPECT_EQ(mit.VerbindungsAufbau(dev), 0u);
}

// One run per transport on real loopback sockets.
TEST(PravikLoopback, BothTransportsReadTheNodeList) {
  // Without a network in its options the fake listens on real sockets, and the driver below is
  // likewise built without one.
  fakes::FakePravik fake{{}};
  fake.mitModell([](fakes::PravikModell& m) { m.knoten[4] = {12, 27, 0, 1, "Ausfahrt"}; });
  Driver d(nullptr);
  for (const char* transport : {"udp", "tcp"}) {
    driver::Device dev;
    dev.ProductID = driver::kProduktPravik;
    dev.Host = fake.host();
    dev.Port = fake.port();
    dev.Transport = transport;
    base::Result<std::vector<driver::PravikNode>> k =
        d.NodeConfig(base::Context::background(), dev);
    ASSERT_TRUE(k) << transport << ": " << k.error().message();
    ASSERT_EQ(k->size(), 1u);
    EXPECT_EQ((*k)[0].Command, 27);
  }
  // Only the TCP run is accepted as a connection; UDP has nothing to accept.
  EXPECT_EQ(fake.angenommen(), 1);
}

}  // namespace talvor::sirdal::drivers::pravik::test
