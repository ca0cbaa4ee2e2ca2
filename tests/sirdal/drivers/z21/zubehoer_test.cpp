// Accessory switching against the fake station on the in-memory network and a simulated clock:
// the automatic switch-off, its repeat, and the echoes of own commands.
#include <gtest/gtest.h>

#include <memory>

#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "fakes/fake_z21.h"
#include "sirdal/drivers/z21/hilfe.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

using namespace std::chrono_literals;
using test::hx;
using test::hxText;

const std::string kEin = hxText("09 00 40 00 53 00 00 89 DA");
const std::string kAus = hxText("09 00 40 00 53 00 00 81 D2");

class Z21Zubehoer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = fakes::FakeZ21::starte(netz, "127.0.0.2:21105");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
  }
  std::vector<base::Duration> empfangen(const std::string& bytes) {
    std::vector<base::Duration> out;
    for (const fakes::FakeZ21Datagramm& d : fake->aufzeichnung())
      if (d.empfangen && d.bytes == bytes) out.push_back(d.zeit.sub(start));
    return out;
  }
  base::Result<void> schalte(int64_t adresse, int64_t ausgang, bool an,
                             std::string protokoll = "dcc") {
    return treiber->SetAccessory(ctx, dev,
                                 {.Address = adresse, .Protocol = std::move(protokoll),
                                  .State = ausgang, .Active = an});
  }
  std::optional<driver::LocoEvent> info(base::Time um) {
    const Bytes d = hx("00 00 02");
    return treiber->weichenEreignis(dev.Host, d, um);
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  const base::Time start = uhr.now();
  std::unique_ptr<fakes::FakeZ21> fake;
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ProductID = driver::kProduktZ21, .Host = "127.0.0.2"};
  base::Context ctx;
};

TEST_F(Z21Zubehoer, AnOutputSwitchedOnIsSwitchedOffTwoSecondsLaterAndOnceMore) {
  ASSERT_TRUE(schalte(1, 1, true));
  uhr.sleep(3s);
  EXPECT_EQ(empfangen(kEin), std::vector<base::Duration>{0ms});
  EXPECT_EQ(empfangen(kAus), (std::vector<base::Duration>{2000ms, 2120ms}));
  EXPECT_EQ(treiber->weckerAnzahl(), 0u);
}

TEST_F(Z21Zubehoer, ASecondSwitchOnPostponesTheSwitchOff) {
  ASSERT_TRUE(schalte(1, 1, true));
  uhr.sleep(800ms);
  ASSERT_TRUE(schalte(1, 1, true));
  uhr.sleep(3s);
  EXPECT_EQ(empfangen(kEin), (std::vector<base::Duration>{0ms, 800ms}));
  EXPECT_EQ(empfangen(kAus), (std::vector<base::Duration>{2800ms, 2920ms}));
}

TEST_F(Z21Zubehoer, SwitchingOffSendsAtOnceRepeatsAndCancelsTheAutomaticOne) {
  ASSERT_TRUE(schalte(1, 1, true));
  // Output 0 of the same address keeps its own timer.
  ASSERT_TRUE(schalte(1, 0, true));
  uhr.sleep(500ms);
  ASSERT_TRUE(schalte(1, 1, false));
  uhr.sleep(3s);
  EXPECT_EQ(empfangen(kAus), (std::vector<base::Duration>{500ms, 620ms}));
  EXPECT_EQ(empfangen(hxText("09 00 40 00 53 00 00 80 D3")),
            (std::vector<base::Duration>{2000ms, 2120ms}));
}

TEST_F(Z21Zubehoer, TheStationReportsEveryTurnoutRecordToSubscribedClients) {
  auto client = netz.listenPacket("127.0.0.3:0");
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->writeTo(hxText("08 00 50 00 01 00 00 00"), fake->adresse()));
  uhr.sleep(10ms);
  ASSERT_TRUE(schalte(1, 1, true));
  std::vector<char> puffer(64);
  (*client)->setReadDeadline(uhr.now().add(1s));
  auto dg = (*client)->readFrom(puffer);
  ASSERT_TRUE(dg) << dg.error().message();
  EXPECT_EQ(std::string(puffer.data(), dg->n), hxText("09 00 40 00 43 00 00 02 41"));
  EXPECT_EQ(fake->weichenLage(0), 0x02);
  // Another throttle's turnout: its switch-on and its switch-off record.
  fake->fremdeWeiche(5, 1);
  for (int i = 0; i < 2; ++i) {
    auto f = (*client)->readFrom(puffer);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(std::string(puffer.data(), f->n), hxText("09 00 40 00 43 00 04 02 45")) << i;
  }
}

TEST_F(Z21Zubehoer, AnEchoOfAnOwnCommandIsNoEventButASecondOneIs) {
  ASSERT_TRUE(schalte(1, 1, true));
  uhr.sleep(1s);
  EXPECT_FALSE(info(uhr.now()));
  std::optional<driver::LocoEvent> e = info(uhr.now());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Kind, "zubehoer");
  EXPECT_EQ(e->At, uhr.now());
  ASSERT_TRUE(e->Zubehoer);
  EXPECT_EQ(e->Zubehoer->Protocol, "dcc");
  EXPECT_EQ(e->Zubehoer->Adresse, 1);
  EXPECT_EQ(e->Zubehoer->Draht, 0);
  EXPECT_EQ(e->Zubehoer->Wert, 1);
  EXPECT_TRUE(e->Zubehoer->Aktiv);
  EXPECT_FALSE(e->Zubehoer->Erweitert);
}

TEST_F(Z21Zubehoer, AnEchoLaterThanThreeSecondsIsAnEvent) {
  ASSERT_TRUE(schalte(1, 1, true));
  EXPECT_TRUE(info(uhr.now().add(4s)));
  // The other output and records without a switched output are never an echo, nor an event.
  const Bytes nichts = hx("00 00 00"), ungueltig = hx("00 00 03"), kurz = hx("00 00");
  EXPECT_FALSE(treiber->weichenEreignis(dev.Host, nichts, uhr.now()));
  EXPECT_FALSE(treiber->weichenEreignis(dev.Host, ungueltig, uhr.now()));
  EXPECT_FALSE(treiber->weichenEreignis(dev.Host, kurz, uhr.now()));
}

TEST_F(Z21Zubehoer, BothHalvesOfAnOwnPulseEchoWithoutAnEvent) {
  // Switch-on, the timer's switch-off and its repeat: three records, three echoes.
  ASSERT_TRUE(schalte(1, 1, true));
  uhr.sleep(10ms);
  EXPECT_FALSE(info(uhr.now()));
  uhr.sleep(2000ms);
  EXPECT_FALSE(info(uhr.now())) << "the switch-off";
  uhr.sleep(120ms);
  EXPECT_FALSE(info(uhr.now())) << "its repeat";
  EXPECT_TRUE(info(uhr.now())) << "nothing more is owed";

  // An explicit switch-off and its repeat, echoed only after both went out.
  ASSERT_TRUE(schalte(1, 1, true));
  uhr.sleep(300ms);
  ASSERT_TRUE(schalte(1, 1, false));
  uhr.sleep(200ms);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(info(uhr.now())) << i;
  EXPECT_TRUE(info(uhr.now()));
  // An expectation never echoed hides only reports of its own output.
  ASSERT_TRUE(schalte(1, 0, true));
  EXPECT_TRUE(info(uhr.now()));
}

// One press on another throttle comes as two alike records: the first is the press, the
// second its release. A record of another output, or one later than 2 s, is a new press.
TEST_F(Z21Zubehoer, OfThePairOfRecordsOfAPressOnlyTheFirstIsAPress) {
  const auto aktiv = [&](const std::string& daten, base::Time um) {
    std::optional<driver::LocoEvent> e = treiber->weichenEreignis(dev.Host, hx(daten), um);
    EXPECT_TRUE(e && e->Zubehoer);
    return e && e->Zubehoer && e->Zubehoer->Aktiv;
  };
  EXPECT_TRUE(aktiv("00 00 02", uhr.now()));
  EXPECT_FALSE(aktiv("00 00 02", uhr.now().add(150ms)));
  // The next press of the same key.
  EXPECT_TRUE(aktiv("00 00 02", uhr.now().add(900ms)));
  EXPECT_FALSE(aktiv("00 00 02", uhr.now().add(1000ms)));
  // The other output is a press of its own, and so is a record long after a press.
  EXPECT_TRUE(aktiv("00 00 02", uhr.now().add(2000ms)));
  EXPECT_TRUE(aktiv("00 00 01", uhr.now().add(2100ms)));
  EXPECT_FALSE(aktiv("00 00 01", uhr.now().add(2200ms)));
  EXPECT_TRUE(aktiv("00 00 01", uhr.now().add(4300ms)));
  EXPECT_TRUE(aktiv("00 00 01", uhr.now().add(6400ms)));
  // Another address keeps its own pairs.
  EXPECT_TRUE(aktiv("00 04 02", uhr.now().add(6450ms)));
  EXPECT_FALSE(aktiv("00 00 01", uhr.now().add(6500ms)));
  EXPECT_FALSE(aktiv("00 04 02", uhr.now().add(6550ms)));
}

TEST_F(Z21Zubehoer, OnlyTheFourNewestOwnCommandsMatchEchoes) {
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(schalte(1, 1, true));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(info(uhr.now())) << i;
  EXPECT_TRUE(info(uhr.now()));
}

TEST_F(Z21Zubehoer, RefusalsSendNothingAndSetNoTimer) {
  struct Fall {
    driver::AccessoryCommand c;
    std::string text;
  };
  const Fall faelle[] = {
      {{.Address = 2041, .State = 0, .Active = true},
       "z21: Weiche 2041 träfe mit RCN-213 in der Z21 den DCC-Rundruf an alle Zubehördecoder"},
      {{.Address = 1, .Protocol = "MM2", .Active = true},
       "Motorola-Zubehör an der Z21 ist noch nicht gebaut — die Weiche bitte als DCC führen"},
      {{.Address = 1, .Protocol = "sx", .Active = true}, "unbekanntes Zubehörprotokoll \"sx\""},
      {{.Address = 1, .State = 2, .Active = true}, "Zubehör-Lage 2 — es gibt nur 0 und 1"},
      {{.Address = 1, .Active = true, .Extended = true},
       "erweiterte Zubehörbefehle (Signal-Aspekte) an der Z21 sind noch nicht gebaut"},
  };
  for (const Fall& f : faelle) {
    base::Result<void> r = treiber->SetAccessory(ctx, dev, f.c);
    ASSERT_FALSE(r) << f.text;
    EXPECT_TRUE(r.error().message().starts_with(f.text)) << r.error().message();
  }
  EXPECT_EQ(treiber->weckerAnzahl(), 0u);
  EXPECT_TRUE(fake->empfangen().empty());
  EXPECT_TRUE(schalte(1, 1, true, " DCC "));
  EXPECT_EQ(treiber->weckerAnzahl(), 1u);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
