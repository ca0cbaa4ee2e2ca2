// One-shot requests against the fake device: on loopback sockets for the TCP framing, on the
// in-memory network with a simulated clock for the timings.
#include "dravo/packet.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/net/errors.h"
#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "dravo/discovery.h"
#include "dravo/identity.h"
#include "dravo_testhilfe.h"
#include "fakes/dravo_geraet.h"

namespace talvor::dravo {
namespace {

using fakes::DravoSkript;
using fakes::FakeDravo;

const std::vector<uint8_t> kVier{1, 2, 3, 4};

TEST(DravoRequest, TcpFramingOnLoopback) {
  FakeDravo fake({});
  fake.skript(0xC5, DravoSkript{.payload = {0xAA, 0xBB}});
  auto p = Request("127.0.0.1", fake.port(), "tcp", 0xC5, kVier, 2s);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->Type, kACK);
  EXPECT_EQ(p->Payload, (std::vector<uint8_t>{0xAA, 0xBB}));
  auto got = fake.empfangen();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].transport, "tcp");
  EXPECT_EQ(hexOf(got[0].wire), "00 07 20 c5 " + hexOf(got[0].raw.substr(2, 1)) + " 01 02 03 04");
  EXPECT_EQ(p->Pno, static_cast<uint8_t>(got[0].raw[2]));

  // An answer of exactly 3 bytes has an empty payload.
  fake.skript(0x30, DravoSkript{});
  p = Request("127.0.0.1", fake.port(), "tcp", 0x30, {}, 2s);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->Payload.empty());

  struct Fall {
    std::string roh;
    std::string fehler;
  } faelle[] = {
      {std::string("\x00\x02\x21\x0F", 4), "ungültige TCP-Paketlänge 2"},
      {std::string("\x10\x01\x21\x0F\x00", 5), "ungültige TCP-Paketlänge 4097"},
  };
  for (const Fall& f : faelle) {
    fake.skript(0x35, DravoSkript{.roh = f.roh});
    p = Request("127.0.0.1", fake.port(), "tcp", 0x35, {}, 2s);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message(), f.fehler);
  }
}

TEST(DravoRequest, UdpVersionProbeAndScanOnLoopback) {
  FakeDravo fake({});
  fake.skript(0xC4, DravoSkript{.payload = {3}});
  auto p = Request("127.0.0.1", fake.port(), "udp", 0xC4, kVier, 2s);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->Payload, std::vector<uint8_t>{3});
  EXPECT_EQ(hexOf(fake.empfangen().back().raw.substr(3)), "01 02 03 04");

  auto v = ReadDeviceVersionPort("127.0.0.1", fake.bootPort(), 2s);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->Version, "Bootloader 01.04");

  auto d = Probe("127.0.0.1", fake.port(), net::realNetwork(), fake.bootPort());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Transport, "tcp");
  EXPECT_EQ(d->DeviceName, "Dravo-S88-Vortell NV");

  // The search through real sockets, addressed to the fake alone.
  auto found = ScanUDP(300ms, ScanZiele{.protokollPort = fake.port(),
                                        .bootloaderPort = fake.bootPort(),
                                        .broadcast = std::vector<std::string>{"127.0.0.1"}});
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_FALSE((*found)[0].Bootloader);
  EXPECT_EQ((*found)[0].Port, fake.port());
}

class DravoSim : public ::testing::Test {
 protected:
  base::SimClock clock;
  net::MemNetwork mem{clock};
  FakeDravo fake{{.net = &mem, .port = kProtokollPort, .bootPort = kBootloaderPort}};
  TapMitschnitt tap;
};

TEST_F(DravoSim, BusyRepeatsWithTheSameNumberUntilTheAck) {
  for (std::string transport : {"tcp", "udp"}) {
    SCOPED_TRACE(transport);
    fake.skript(0xC1, DravoSkript{.payload = {7}, .busy = 2});
    base::Duration start = clock.elapsed();
    size_t vorher = fake.empfangen().size(), tapVorher = tap.events().size();
    auto p = Request("127.0.0.1", 0, transport, 0xC1, kVier, 0s, mem);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->Payload, std::vector<uint8_t>{7});
    EXPECT_EQ(clock.elapsed() - start, 2 * kBusyPause);

    auto got = fake.empfangen();
    ASSERT_EQ(got.size() - vorher, 3u);
    EXPECT_EQ(got[vorher].raw, got[vorher + 1].raw);
    EXPECT_EQ(got[vorher].raw, got[vorher + 2].raw);
    auto events = tap.events();
    std::vector<std::string> dirs;
    for (size_t i = tapVorher; i < events.size(); ++i) {
      dirs.push_back(events[i].Dir);
      EXPECT_EQ(events[i].Transport, transport);
      EXPECT_EQ(events[i].Port, kProtokollPort);
    }
    EXPECT_EQ(dirs, (std::vector<std::string>{"tx", "rx", "tx", "rx", "tx", "rx"}));
  }
}

TEST_F(DravoSim, NackWrapsTheSharedErrorAndCarriesThePacket) {
  fake.skript(0xC5, DravoSkript{.nack = true});
  for (std::string transport : {"tcp", "udp"}) {
    auto p = Request("127.0.0.1", kProtokollPort, transport, 0xC5, kVier, 1s, mem);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message(), "NACK für Kommando 0xC5: vom Gerät abgelehnt (NACK)");
    base::Error weiter = base::errorf("Lok-CV: %w", p.error());
    EXPECT_TRUE(weiter.is(kNACKAbgelehnt));
    const Packet* nack = weiter.as<Packet>();
    ASSERT_NE(nack, nullptr);
    EXPECT_EQ(nack->Type, kNACK);
    EXPECT_EQ(nack->Cmd, 0xC5);
  }
  // The write guard is what the device asks of a write.
  std::vector<uint8_t> mitSchutz{kWriteGuard[0], kWriteGuard[1], 9};
  EXPECT_TRUE(Request("127.0.0.1", 0, "udp", 0xF8, mitSchutz, 1s, mem).has_value());
  auto ohne = Request("127.0.0.1", 0, "udp", 0xF8, kVier, 1s, mem);
  ASSERT_FALSE(ohne.has_value());
  EXPECT_TRUE(ohne.error().is(kNACKAbgelehnt));
}

TEST_F(DravoSim, AnswersWithAnotherNumberAndEventsAreSkipped) {
  fake.skript(0x99, DravoSkript{.payload = {5}, .falschePnoZuerst = true, .evtZuerst = true});
  for (std::string transport : {"tcp", "udp"}) {
    SCOPED_TRACE(transport);
    size_t tapVorher = tap.events().size();
    auto p = Request("127.0.0.1", 0, transport, 0x99, {}, 1s, mem);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->Type, kACK);
    EXPECT_EQ(p->Payload, std::vector<uint8_t>{5});
    // The event carried the request's number and was tapped; the foreign number was not.
    auto k = tap.kurz();
    std::vector<std::string> neu(k.begin() + static_cast<long>(tapVorher), k.end());
    ASSERT_EQ(neu.size(), 3u);
    EXPECT_TRUE(neu[1].starts_with("rx 22 99"));
    EXPECT_TRUE(neu[2].starts_with("rx 21 99"));
  }
}

TEST_F(DravoSim, UdpNeverTakesAnAnswerFromAnotherAddress) {
  fake.skript(0x35, DravoSkript{.payload = {1}, .fremderAbsender = true});
  auto p = Request("127.0.0.1", 0, "udp", 0x35, {}, 0s, mem);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(net::isTimeout(p.error())) << p.error().message();
  EXPECT_EQ(clock.elapsed(), kStandardTimeout);
  EXPECT_EQ(tap.kurz().size(), 1u);  // only the request

  // A name could never match the sender: refused before anything is sent.
  size_t vorher = fake.empfangen().size();
  p = Request("geraet.local", 0, "udp", 0x35, {}, 0s, mem);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(),
            "\"geraet.local\" ist keine IP-Adresse: über UDP ist das Gerät nur unter seiner "
            "IP-Adresse erreichbar, bitte die IP-Adresse angeben");
  EXPECT_EQ(fake.empfangen().size(), vorher);
  EXPECT_EQ(clock.elapsed(), kStandardTimeout);
}

TEST_F(DravoSim, OnlyLowerCaseTcpSelectsTcpAndTheTimingHookSeesEveryRequest) {
  struct Messung {
    std::string host;
    uint8_t cmd;
    base::Duration dauer, timeout;
    std::string fehler;
  };
  std::vector<Messung> messungen;
  RequestTiming = [&](std::string_view host, uint8_t cmd, base::Duration d, base::Duration t,
                      const base::Error* e) {
    messungen.push_back({std::string(host), cmd, d, t, e ? e->message() : ""});
  };
  for (std::string transport : {"TCP", "sim", ""}) {
    ASSERT_TRUE(Request("127.0.0.1", 0, transport, 0x30, {}, 1s, mem).has_value());
    EXPECT_EQ(fake.empfangen().back().transport, "udp");
  }
  fake.skript(0x31, DravoSkript{.still = true});
  auto p = Request("127.0.0.1", 0, "tcp", 0x31, {}, -1s, mem);
  RequestTiming = {};
  ASSERT_FALSE(p.has_value());
  ASSERT_EQ(messungen.size(), 4u);
  EXPECT_EQ(messungen[0].fehler, "");
  EXPECT_EQ(messungen[0].timeout, 1s);
  EXPECT_EQ(messungen[3].cmd, 0x31);
  EXPECT_EQ(messungen[3].timeout, kStandardTimeout);
  EXPECT_EQ(messungen[3].dauer, kStandardTimeout);
  EXPECT_EQ(messungen[3].fehler, p.error().message());
  EXPECT_EQ(messungen[3].host, "127.0.0.1");
}

}  // namespace
}  // namespace talvor::dravo
