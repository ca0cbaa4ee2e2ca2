// The driver's timings against the fake station on the in-memory network and a simulated clock.
#include <gtest/gtest.h>

#include <memory>

#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "fakes/fake_z21.h"
#include "sirdal/drivers/z21/hilfe.h"
#include "sirdal/drivers/z21/suche.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

using namespace std::chrono_literals;
using test::hxText;

const std::string kSeriennummerFrage = hxText("04 00 10 00");
const std::string kStatusFrage = hxText("07 00 40 00 21 24 05");
const std::string kAbmelden = hxText("04 00 30 00");
const std::string kFlagFrage = hxText("04 00 51 00");

class Z21Sim : public ::testing::Test {
 protected:
  void SetUp() override { fake = starte("127.0.0.2:21105"); }

  std::unique_ptr<fakes::FakeZ21> starte(const std::string& adresse,
                                         fakes::FakeZ21Modell m = {}) {
    auto f = fakes::FakeZ21::starte(netz, adresse, std::move(m));
    EXPECT_TRUE(f) << f.error().message();
    return f ? std::move(*f) : nullptr;
  }
  // When the fake received each datagram with these bytes, relative to the start.
  std::vector<base::Duration> empfangen(const fakes::FakeZ21& f, const std::string& bytes) {
    std::vector<base::Duration> out;
    for (const fakes::FakeZ21Datagramm& d : f.aufzeichnung())
      if (d.empfangen && d.bytes == bytes) out.push_back(d.zeit.sub(start));
    return out;
  }
  base::Duration seit() { return uhr.now().sub(start); }
  std::vector<base::Duration> ms(std::initializer_list<int> werte) {
    std::vector<base::Duration> out;
    for (int v : werte) out.push_back(std::chrono::milliseconds(v));
    return out;
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  const base::Time start = uhr.now();
  std::unique_ptr<fakes::FakeZ21> fake;
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ProductID = driver::kProduktZ21, .Host = "127.0.0.2"};
  base::Context ctx;
};

TEST_F(Z21Sim, AQuestionWithoutAnswerIsSentThreeTimes) {
  fake->schweige(true);
  auto r = treiber->Status(ctx, dev);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Z21 127.0.0.2: z21: keine Antwort");
  EXPECT_TRUE(r.error().is(kKeineAntwort));
  EXPECT_EQ(seit(), 1500ms);
  EXPECT_EQ(empfangen(*fake, kStatusFrage), ms({0, 500, 1000}));
}

TEST_F(Z21Sim, ALateAnswerToAnEarlierSendStillCounts) {
  fake->verzoegere(600ms);
  auto r = treiber->Status(ctx, dev);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(seit(), 600ms);
  EXPECT_EQ(empfangen(*fake, kStatusFrage), ms({0, 500}));
}

TEST_F(Z21Sim, TheCallersContextEndsTheQuestion) {
  fake->schweige(true);
  auto [c, abbruch] = base::withTimeout(ctx, 700ms, uhr);
  auto r = treiber->Status(c, dev);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::kDeadlineExceeded));
  EXPECT_EQ(seit(), 700ms);
  abbruch();
}

TEST_F(Z21Sim, KeepAliveOfASubscriptionAgainstASilentStation) {
  fake->schweige(true);
  std::shared_ptr<verbindung> v = treiber->leitung(dev);
  auto saetze = base::Chan<Datensatz>::make(512);
  const uint64_t abo = v->abonniere(0x00010111, [saetze](const Datensatz& s) {
    saetze.offer(s, base::Offer::dropNewest);
  });
  driver::StreamLauf lauf(uhr.now());
  HalteEnde ende = v->halte(ctx, saetze, lauf, [](const Datensatz&, base::Time) { return true; });
  EXPECT_EQ(ende.weg, "wache");
  ASSERT_TRUE(ende.fehler);
  EXPECT_EQ(ende.fehler->message(), "die Z21 antwortet nicht mehr auf das Lebenszeichen");
  EXPECT_EQ(seit(), 15s);
  EXPECT_EQ(empfangen(*fake, kSeriennummerFrage), ms({5000, 10000}));
  EXPECT_EQ(lauf.Stand().TxPakete, 2);

  driver::StreamEnde se = treiber->beende(*v, abo, lauf, ende.weg, &*ende.fehler, dev);
  EXPECT_EQ(se.Weg, "wache");
  EXPECT_EQ(se.Grund, "die Z21 antwortet nicht mehr auf das Lebenszeichen");
  EXPECT_EQ(treiber->letztesStreamEnde(dev.Host)->Weg, "wache");
  EXPECT_FALSE(v->offen());
  uhr.waitIdle();
  EXPECT_TRUE(empfangen(*fake, kAbmelden).empty());  // a dead station is not logged off
}

TEST_F(Z21Sim, EveryRecordIsASignOfLife) {
  std::shared_ptr<verbindung> v = treiber->leitung(dev);
  auto saetze = base::Chan<Datensatz>::make(512);
  v->abonniere(0x00000001, [saetze](const Datensatz& s) { saetze.offer(s, base::Offer::dropNewest); });
  ASSERT_TRUE(v->lebensbeweis(ctx));  // opens the socket, so the fake knows the client
  ASSERT_TRUE(v->flagsSenden());
  auto [c, abbruch] = base::withCancel(ctx);
  driver::StreamLauf lauf(uhr.now());
  int gesehen = 0;
  // The proof of life's answer reaches the subscriber too; the station answers every ping, so
  // the stream outlives the 15 s until the handler has seen five records.
  HalteEnde ende = v->halte(c, saetze, lauf, [&](const Datensatz& s, base::Time) {
    EXPECT_EQ(s.Header, kHeaderSeriennummer);
    return ++gesehen < 5;
  });
  EXPECT_EQ(ende.weg, "lokal");
  EXPECT_FALSE(ende.fehler);
  EXPECT_EQ(seit(), 20s);
  // Each ping also asks for the flags the station holds; the answers count as signs of life
  // but are the keep-alive's own, not the handler's.
  EXPECT_EQ(empfangen(*fake, kFlagFrage), ms({5000, 10000, 15000, 20000}));
  EXPECT_EQ(lauf.Stand().TxPakete, 8);
  EXPECT_EQ(lauf.Stand().RxPakete, 8);
  EXPECT_EQ(lauf.Stand().RxBytes, 64);
  abbruch();
}

// A station that restarted, however quickly, answers every ping but holds no flags for the
// client any more: the subscription ends at the next tick so that its session is built anew.
TEST_F(Z21Sim, AStationThatRestartedEndsTheSubscriptionForANewSession) {
  std::shared_ptr<verbindung> v = treiber->leitung(dev);
  auto saetze = base::Chan<Datensatz>::make(512);
  const uint64_t abo = v->abonniere(0x00000002, [saetze](const Datensatz& s) {
    saetze.offer(s, base::Offer::dropNewest);
  });
  ASSERT_TRUE(v->lebensbeweis(ctx));
  ASSERT_TRUE(v->flagsSenden());
  fake->stop();
  fake.reset();
  uhr.sleep(1s);
  fake = starte("127.0.0.2:21105");
  ASSERT_TRUE(fake);
  driver::StreamLauf lauf(uhr.now());
  HalteEnde ende = v->halte(ctx, saetze, lauf, [](const Datensatz&, base::Time) { return true; });
  EXPECT_EQ(ende.weg, "neustart");
  ASSERT_TRUE(ende.fehler);
  EXPECT_EQ(ende.fehler->message(), "die Z21 kennt die Anmeldung nicht mehr (neu gestartet?)");
  EXPECT_EQ(seit(), 7s);
  driver::StreamEnde se = treiber->beende(*v, abo, lauf, ende.weg, &*ende.fehler, dev);
  EXPECT_EQ(se.Weg, "neustart");
  // The station is alive: it is logged off, not dropped as a dead one.
  uhr.waitIdle();
  EXPECT_EQ(empfangen(*fake, kAbmelden).size(), 1u);
}

TEST_F(Z21Sim, AnIdleSessionClosesWithLogOffAfter45Seconds) {
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, {3, "dcc", 128, 1, "forward", false}));
  std::shared_ptr<verbindung> v = treiber->leitung(dev);
  uhr.sleep(44s);
  EXPECT_TRUE(v->offen());
  uhr.sleep(2s);
  EXPECT_FALSE(v->offen());
  EXPECT_EQ(empfangen(*fake, kAbmelden), ms({45000}));
}

TEST_F(Z21Sim, TrackPowerIsTriedThreeTimes150msApart) {
  fake->kurzschluss(true);
  auto r = treiber->SetTrackPower(ctx, dev, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Z21 127.0.0.2 schaltet den Fahrstrom nicht ein: Kurzschluss am Gleis");
  EXPECT_EQ(empfangen(*fake, hxText("07 00 40 00 21 81 A0")), ms({0, 150, 300}));
  EXPECT_EQ(seit(), 300ms);

  // A context that ends during the pause ends the call with its error.
  auto [c, abbruch] = base::withTimeout(ctx, 100ms, uhr);
  r = treiber->SetTrackPower(c, dev, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::kDeadlineExceeded));
  abbruch();
}

TEST_F(Z21Sim, PingOfASilentHost) {
  fake->schweige(true);
  auto r = Ping("127.0.0.2", 2s, netz);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "keine Z21 auf 127.0.0.2 (keine Antwort auf Port 21105)");
  EXPECT_EQ(seit(), 2s);
  EXPECT_EQ(empfangen(*fake, kSeriennummerFrage), ms({0, 1000}));
}

TEST_F(Z21Sim, PingTakesTheStationsIPFromAnyPort) {
  // An answer from another machine does not count, one from the station's IP on another port
  // does.
  auto fremd = starte("127.0.0.3:21105");
  auto zweit = starte("127.0.0.2:7000");
  fake->schweige(true);
  // The pinging socket is known once it sent; the other sockets answer it then.
  base::TaskGroup antworten;
  antworten.go([&](base::Context) {
    fake->warteAuf([](const auto& a) { return !a.empty(); }, 10s);
    const net::Addr an = fake->aufzeichnung().front().partner;
    (void)fremd->sendeRoh(an, hxText("08 00 10 00 01 00 00 00"));
    uhr.sleep(100ms);
    (void)zweit->sendeRoh(an, hxText("08 00 10 00 02 00 00 00"));
  });
  auto r = Ping("127.0.0.2", 2s, netz);
  antworten.stop();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(seit(), 100ms);
}

TEST_F(Z21Sim, ProbeReportsTheStationsModelAndFirmware) {
  fake->aendere([](fakes::FakeZ21Modell& m) {
    m.hwTyp = 0x0211;
    m.firmware = 0x0143;
  });
  auto d = Probe("127.0.0.2", 999, netz);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->IP, "127.0.0.2");
  EXPECT_EQ(d->DeviceName, "Roco Z21 XL");
  EXPECT_EQ(d->Version, "1.43");
  EXPECT_EQ(d->Port, 21105);
  EXPECT_EQ(d->DeviceID, 122);
  EXPECT_EQ(d->Transport, "udp");
  EXPECT_EQ(d->Capabilities, (std::vector<std::string>{"drive", "switch", "feedback", "booster"}));
  EXPECT_TRUE(d->GeraeteSeite.empty());
  uhr.waitIdle();
  EXPECT_EQ(empfangen(*fake, kAbmelden).size(), 2u);  // the ping's and the details' socket

  // Without a hardware answer: the generic name and the X-Bus firmware.
  fake->schweigeAuf({0x001A});
  auto ohne = Probe("127.0.0.2", 0, netz);
  ASSERT_TRUE(ohne);
  EXPECT_EQ(ohne->DeviceName, "Z21-Zentrale");
  EXPECT_EQ(ohne->Version, "1.43");

  // A port in the host is the one talked to; the separate port has no effect.
  auto anderer = starte("127.0.0.2:7000");
  anderer->aendere([](fakes::FakeZ21Modell& m) { m.hwTyp = 0x0204; });
  auto mitPort = Probe("127.0.0.2:7000", 21105, netz);
  ASSERT_TRUE(mitPort) << mitPort.error().message();
  EXPECT_EQ(mitPort->DeviceName, "Roco z21 start");
}

TEST_F(Z21Sim, ScanListsAStationAnsweringInBothPassesOnce) {
  auto zweite = starte("127.0.0.4:21105", fakes::FakeZ21Modell{.seriennummer = 99});
  auto gefunden = ScanAn({"127.255.255.255"}, 3s, netz);
  EXPECT_EQ(seit(), 2s);  // two passes of 1 s; the details come at once
  ASSERT_EQ(gefunden.size(), 2u);
  std::sort(gefunden.begin(), gefunden.end(),
            [](const Found& a, const Found& b) { return a.IP < b.IP; });
  EXPECT_EQ(gefunden[0].IP, "127.0.0.2");
  EXPECT_EQ(gefunden[0].Seriennummer, 123456u);
  EXPECT_TRUE(gefunden[0].HWBekannt);
  EXPECT_EQ(gefunden[1].IP, "127.0.0.4");
  EXPECT_EQ(gefunden[1].Seriennummer, 99u);
  // Each answer of the search was logged off; the details' socket logged off once more.
  uhr.waitIdle();
  std::map<std::string, int> abmeldungen;
  for (const fakes::FakeZ21Datagramm& d : fake->aufzeichnung())
    if (d.empfangen && d.bytes == kAbmelden) ++abmeldungen[d.partner.toString()];
  std::vector<int> anzahl;
  for (auto& [von, n] : abmeldungen) anzahl.push_back(n);
  std::sort(anzahl.begin(), anzahl.end());
  EXPECT_EQ(anzahl, (std::vector<int>{1, 2}));
}

TEST_F(Z21Sim, ScanPassesLastAThirdOfTheWaitAtMost1200ms) {
  ScanAn({"127.255.255.255"}, 9s, netz);
  EXPECT_EQ(empfangen(*fake, kSeriennummerFrage), ms({0, 1200}));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
