// Held streams against the fake device on the in-memory network.
#include "dravo/stream.h"

#include <gtest/gtest.h>

#include "base/net/errors.h"
#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "dravo_testhilfe.h"
#include "fakes/dravo_geraet.h"

namespace talvor::dravo {
namespace {

using fakes::DravoSkript;

class DravoStream : public ::testing::Test {
 protected:
  base::SimClock clock;
  net::MemNetwork mem{clock};
  fakes::FakeDravo fake{{.net = &mem, .port = kProtokollPort, .bootPort = kBootloaderPort}};
  TapMitschnitt tap;
};

TEST_F(DravoStream, RequestsOfAllStreamsCountOnFromOneNumber) {
  auto tcp = DialTCPStream("127.0.0.1", 0, 1s, mem);
  auto udp = DialUDPStream("127.0.0.1", 0, 1s, mem);
  ASSERT_TRUE(tcp.has_value() && udp.has_value());
  ASSERT_TRUE(tcp->Request(0x30, {}, 1s).has_value());
  auto p = udp->Request(0x30, {}, 1s);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Port, kProtokollPort);  // the answer's source port
  auto got = fake.empfangen();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(got[1].raw[2]), static_cast<uint8_t>(got[0].raw[2] + 1));
  EXPECT_EQ(got[0].transport, "tcp");
  EXPECT_EQ(got[1].transport, "udp");
  (void)tcp->Close();
  (void)udp->Close();
}

TEST_F(DravoStream, RequestSkipsEventsAndReturnsNackAndBusyWhateverTheirNumber) {
  for (bool viaTcp : {true, false}) {
    SCOPED_TRACE(viaTcp ? "tcp" : "udp");
    auto tcp = DialTCPStream("127.0.0.1", 0, 1s, mem);
    auto udp = DialUDPStream("127.0.0.1", 0, 1s, mem);
    auto request = [&](uint8_t cmd) {
      return viaTcp ? tcp->Request(cmd, {}, 1s) : udp->Request(cmd, {}, 1s);
    };
    fake.skript(0xA3, DravoSkript{.payload = {4}, .falschePnoZuerst = true, .evtZuerst = true});
    auto p = request(0xA3);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Type, kACK);
    EXPECT_EQ(p->Payload, std::vector<uint8_t>{4});

    std::string nack{static_cast<char>(kNACK), static_cast<char>(0xA8), static_cast<char>(0xEE)};
    fake.skript(0xA8, DravoSkript{.roh = viaTcp ? std::string("\x00\x03", 2) + nack : nack});
    p = request(0xA8);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->Type, kNACK);
    EXPECT_EQ(p->Pno, 0xEE);

    fake.skript(0xA9, DravoSkript{.busy = 1});
    p = request(0xA9);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Type, kBUSY);
    (void)tcp->Close();
    (void)udp->Close();
  }
}

TEST_F(DravoStream, UdpStreamIgnoresOtherSendersAndStaysUsableAfterATimeout) {
  auto udp = DialUDPStream("127.0.0.1", 0, 1s, mem);
  ASSERT_TRUE(udp.has_value());
  fake.skript(0x3A, DravoSkript{.payload = {1}, .fremderAbsender = true});
  auto p = udp->Request(0x3A, {}, 500ms);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(net::isTimeout(p.error()));
  EXPECT_EQ(clock.elapsed(), 500ms);
  EXPECT_EQ(tap.kurz().size(), 1u);  // the foreign answer never reached the tap

  ASSERT_TRUE(udp->Request(0x30, {}, 500ms).has_value());

  // The deadline was cleared: a later Read waits for what the device sends.
  ASSERT_TRUE(udp->Send(0x30, {}).has_value());
  p = udp->Read();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Cmd, 0x30);

  EXPECT_FALSE(DialUDPStream("geraet.local", 0, 1s, mem).has_value());
}

TEST_F(DravoStream, TcpWriteGivesUpAfterTwoSeconds) {
  // A peer that accepts and never reads: the in-memory pipe does not buffer.
  auto lis = mem.listen("127.0.0.5:11092");
  ASSERT_TRUE(lis.has_value());
  auto s = DialTCPStream("127.0.0.5", 0, 1s, mem);
  ASSERT_TRUE(s.has_value());
  auto w = s->Send(0x01, {});
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(net::isTimeout(w.error()));
  EXPECT_EQ(clock.elapsed(), 2s);
  EXPECT_TRUE(tap.events().empty());

  // Bad framing from the device is the length error.
  auto peer = (*lis)->accept();
  ASSERT_TRUE(peer.has_value());
  base::TaskGroup g;
  g.go([&](base::Context) { (void)(*peer)->write(std::string("\x00\x02\x21\x01", 4)); });
  auto r = s->Read();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "ungültige TCP-Paketlänge 2");
  (void)s->Close();
}

}  // namespace
}  // namespace talvor::dravo
