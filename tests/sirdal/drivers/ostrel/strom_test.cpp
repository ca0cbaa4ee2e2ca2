// The held connection on the simulated clock: subscription and keep-alive, the owner's
// resends, BUSY handling and give-ups, the packet numbers, the STOP rules and the life of the
// registration.
#include <gmock/gmock.h>

#include <regex>
#include <set>

#include "dravo/packet.h"
#include "hilfe.h"
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using ::testing::MatchesRegex;

const driver::LocoCommand kFahr{
    .Address = 3, .Protocol = "dcc", .SpeedSteps = 28, .Speed = 10, .Direction = "forward"};
const driver::FunctionCommand kLicht{
    .Address = 3, .Protocol = "dcc", .SpeedSteps = 28, .Function = 1, .Active = true};

std::vector<base::Duration> abstaende(const std::vector<fakes::DravoEmpfang>& e) {
  std::vector<base::Duration> d;
  for (size_t i = 1; i < e.size(); ++i) d.push_back(e[i].at.sub(e[i - 1].at));
  return d;
}

TEST_F(OstrelSim, TheStreamSubscribesEverySecondAndCarriesTheCommandsFromItsSocket) {
  const base::Time start = uhr.now();
  halten();
  uhr.sleep(2100ms);
  std::vector<fakes::DravoEmpfang> abos = anfragen(0x9A);
  ASSERT_EQ(abos.size(), 3u);
  for (size_t i = 0; i < abos.size(); ++i) {
    EXPECT_EQ(abos[i].at.sub(start), std::chrono::seconds(i));
    EXPECT_EQ(fakes::nutzlast(abos[i]), Bytes{0x01});
    EXPECT_EQ(abos[i].vonPort, abos[0].vonPort);
    EXPECT_EQ(abos[i].transport, "udp");
  }
  EXPECT_EQ(fake.abonnenten(), 1u);
  EXPECT_TRUE(treiber->GehalteneVerbindungAngemeldet(" 127.0.0.2 "));

  ASSERT_TRUE(treiber->SetLocoSpeed({}, dev, kFahr));
  ASSERT_TRUE(treiber->SetLocoFunction({}, dev, kLicht));
  std::vector<fakes::DravoEmpfang> c1 = anfragen(0xC1), c2 = anfragen(0xC2);
  ASSERT_EQ(c1.size(), 1u);
  ASSERT_EQ(c2.size(), 1u);
  EXPECT_EQ(fakes::nutzlast(c1[0]), (Bytes{0x31, 0x03, 0x00, 0x80, 0x0A}));
  EXPECT_EQ(fakes::nutzlast(c2[0]), (Bytes{0x31, 0x03, 0x00, 0x01, 0x01}));
  EXPECT_EQ(c1[0].vonPort, abos[0].vonPort);
  EXPECT_EQ(c2[0].vonPort, abos[0].vonPort);
  EXPECT_EQ(fakes::paketNummer(c2[0]), static_cast<uint8_t>(fakes::paketNummer(c1[0]) + 1));

  // Before any event the counts are an empty table; an event no decoder takes is counted.
  EXPECT_TRUE(treiber->UnknownEvents().empty());
  EXPECT_EQ(fake.ereignis(0x7F, {0x01}), 1u);
  uhr.waitIdle();
  EXPECT_EQ(treiber->UnknownEvents(), (std::map<uint8_t, int64_t>{{0x7F, 1}}));
}

TEST_F(OstrelSim, NacksOverTheHeldConnection) {
  halten();
  struct Fall {
    Bytes nack;
    std::string text;
    bool gleisprotokoll;
  };
  for (const Fall& f : std::vector<Fall>{
           {{0x06},
            "Gleisprotokoll an der Zentrale nicht aktiv \\(NACK für 0xC1 \\(pno 0x[0-9A-F]{2}, "
            "Antwort 06\\): vom Gerät abgelehnt \\(NACK\\)\\)",
            true},
           {{0x06, 0x00},
            "NACK für 0xC1 \\(pno 0x[0-9A-F]{2}, Antwort 06 00\\): vom Gerät abgelehnt \\(NACK\\)",
            false},
           {{0x05},
            "NACK für 0xC1 \\(pno 0x[0-9A-F]{2}, Antwort 05\\): vom Gerät abgelehnt \\(NACK\\)",
            false}}) {
    fake.nack(0xC1, f.nack);
    base::Result<void> r = treiber->SetLocoSpeed({}, dev, kFahr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::regex_match(r.error().message(), std::regex(f.text))) << r.error().message();
    EXPECT_TRUE(r.error().is(dravo::kNACKAbgelehnt));
    EXPECT_EQ(r.error().is(driver::kGleisprotokollAus), f.gleisprotokoll);
  }
}

TEST_F(OstrelSim, ASilentStationGetsFourSendsAndAGiveUp) {
  fake.skript(0xC1, {.still = true});
  halten();
  base::Result<void> r = treiber->SetLocoSpeed({}, dev, kFahr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::regex_match(
      r.error().message(),
      std::regex("keine Antwort auf 0xC1 \\(pno 0x[0-9A-F]{2}\\) nach 4 Versuchen \\(250ms je "
                 "Versuch\\) — Paket verloren oder Ostrel stumm")))
      << r.error().message();
  EXPECT_TRUE(r.error().is(kKeineAntwort));
  std::vector<fakes::DravoEmpfang> c1 = anfragen(0xC1);
  ASSERT_EQ(c1.size(), 4u);
  for (base::Duration d : abstaende(c1)) EXPECT_GE(d, 250ms);
  for (const fakes::DravoEmpfang& e : c1)
    EXPECT_EQ(fakes::paketNummer(e), fakes::paketNummer(c1[0]));
  EXPECT_EQ(treiber->StummeWiederholungen(), (std::pair<int64_t, int64_t>{4, 1}));

  // An acknowledgement with another number is no answer: the request goes on resending.
  fake.skript(0xC1, {.nurFalschePno = true});
  r = treiber->SetLocoSpeed({}, dev, kFahr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kKeineAntwort)) << r.error().message();
  EXPECT_EQ(anfragen(0xC1).size(), 8u);
}

TEST_F(OstrelSim, BusyAnswersAreResentAfter40msUntilTheDeadline) {
  fake.skript(0xC1, {.busy = 1000});
  halten();
  const base::Time t0 = uhr.now();
  base::Result<void> r = treiber->SetLocoSpeed({}, dev, kFahr);
  ASSERT_FALSE(r);
  std::vector<fakes::DravoEmpfang> c1 = anfragen(0xC1);
  EXPECT_TRUE(std::regex_match(
      r.error().message(),
      std::regex(base::sprintf("keine Antwort auf 0xC1 \\(pno 0x[0-9A-F]{2}\\) über die gehaltene "
                               "Verbindung — %d Sendung\\(en\\) in 1\\.[0-9]+s",
                               c1.size()))))
      << r.error().message();
  EXPECT_TRUE(r.error().is(kKeineAntwort));
  for (base::Duration d : abstaende(c1)) EXPECT_EQ(d, 40ms);
  // The deadline ends it at the first resend tick after 1.2 s.
  const base::Duration dauer = uhr.now().sub(t0);
  EXPECT_GT(dauer, 1200ms);
  EXPECT_LE(dauer, 1450ms);
  EXPECT_EQ(treiber->StummeWiederholungen(), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST_F(OstrelSim, ACallerThatGivesUpStopsTheResending) {
  // An mfx tunnel request answered by BUSY only: every BUSY moves its deadline to 15 s and asks
  // for one more send after 500 ms, so only the caller's own limit ends it.
  fake.skript(0xC9, {.busy = 1000});
  halten();
  const base::Time t0 = uhr.now();
  heldResp r = treiber->requestViaCtxAntwort({}, 0xC9, {0x0A, 0x00, 0x00, 0x00, 0x01}, 1s, dev);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->message(), "keine Antwort — Anfrage nach der Frist aufgegeben");
  EXPECT_TRUE(r.err->is(kFristAufgegeben));
  EXPECT_TRUE(r.err->is(kKeineAntwort));
  EXPECT_EQ(uhr.now().sub(t0), 2s);
  const size_t gesendet = anfragen(0xC9).size();
  EXPECT_GE(gesendet, 3u);
  uhr.sleep(3s);
  EXPECT_EQ(anfragen(0xC9).size(), gesendet);
}

TEST_F(OstrelSim, PacketNumbersCountOnAndWrapAfter255) {
  halten();
  for (int i = 0; i < 260; ++i) ASSERT_TRUE(treiber->SetLocoFunction({}, dev, kLicht));
  std::vector<fakes::DravoEmpfang> c2 = anfragen(0xC2);
  ASSERT_EQ(c2.size(), 260u);
  bool gewickelt = false;
  for (size_t i = 1; i < c2.size(); ++i) {
    const uint8_t vorher = fakes::paketNummer(c2[i - 1]), jetzt = fakes::paketNummer(c2[i]);
    ASSERT_EQ(jetzt, static_cast<uint8_t>(vorher + 1));
    gewickelt = gewickelt || (vorher == 255 && jetzt == 0);
  }
  EXPECT_TRUE(gewickelt);
}

TEST_F(OstrelSim, AnUrgentPowerOffOvertakesAFunctionInFlight) {
  fake.skript(0xC2, {.still = true});
  halten();
  base::Chan<base::Result<void>> fn =
      nebenher<base::Result<void>>([&] { return treiber->SetLocoFunction({}, dev, kLicht); });
  uhr.sleep(100ms);
  const base::Time aus = uhr.now();
  ASSERT_TRUE(treiber->SetTrackPower({}, dev, false));
  std::optional<base::Result<void>> r = holen(fn);
  ASSERT_TRUE(r);
  EXPECT_EQ(fehlerText(*r), "unterbrochen: ein dringender Befehl (STOP) ging vor");
  EXPECT_TRUE(r->error().is(kDringendVorrang));
  std::vector<fakes::DravoEmpfang> c2 = anfragen(0xC2), strom = anfragen(0x90);
  ASSERT_EQ(c2.size(), 1u);
  ASSERT_EQ(strom.size(), 1u);
  EXPECT_EQ(fakes::nutzlast(strom[0]), (Bytes{0xFF, 0x00, 0x00}));
  EXPECT_EQ(strom[0].at, aus);
  EXPECT_EQ(fakes::paketNummer(strom[0]), static_cast<uint8_t>(fakes::paketNummer(c2[0]) + 1));
}

TEST_F(OstrelSim, ASwitchOnWaitingForTheLockIsDroppedWhenItsStopCame) {
  struct Fall {
    std::string name;
    std::function<base::Result<void>()> ein, stop;
    uint8_t cmd;
    Bytes stopBytes;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {"Fahrt",
       [&] {
         return treiber->SetLocoSpeed({}, dev,
                                      {.Address = 3,
                                       .Protocol = "dcc",
                                       .SpeedSteps = 28,
                                       .Speed = 5,
                                       .Direction = "forward"});
       },
       [&] {
         return treiber->SetLocoSpeed({}, dev,
                                      {.Address = 3,
                                       .Protocol = "dcc",
                                       .SpeedSteps = 28,
                                       .Direction = "forward",
                                       .Emergency = true});
       },
       0xC1, Bytes{0x31, 0x03, 0x00, 0xC0, 0x00},
       "unterbrochen: ein dringender Befehl (STOP) ging vor"},
      {"Fahrstrom", [&] { return treiber->SetTrackPower({}, dev, true); },
       [&] { return treiber->SetTrackPower({}, dev, false); }, 0x90, Bytes{0xFF, 0x00, 0x00},
       "Einschalten zurückgenommen: währenddessen kam ein STOP — bitte neu einschalten"},
  };
  fake.skript(0xC2, {.still = true});
  halten();
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // A function in flight holds the station's request lock; the switch-on waits for it.
    base::Chan<base::Result<void>> haelt = nebenher<base::Result<void>>(
        [&] { return treiber->SetLocoFunction({}, dev, {.Address = 9, .Function = 2}); });
    uhr.sleep(50ms);
    base::Chan<base::Result<void>> ein = nebenher<base::Result<void>>(f.ein);
    uhr.sleep(50ms);
    ASSERT_TRUE(f.stop());
    std::optional<base::Result<void>> r = holen(ein);
    ASSERT_TRUE(r);
    EXPECT_EQ(fehlerText(*r), f.text);
    ASSERT_TRUE(holen(haelt));
    std::vector<fakes::DravoEmpfang> gesendet = anfragen(f.cmd);
    ASSERT_EQ(gesendet.size(), 1u);
    EXPECT_EQ(fakes::nutzlast(gesendet[0]), f.stopBytes);
  }
}

TEST_F(OstrelSim, PowerOnUndoneOneShotWhenAnOffWentOutMeanwhile) {
  fake.skript(0x90, {.verzoegerung = 200ms, .nebenher = true});
  base::Chan<base::Result<void>> ein =
      nebenher<base::Result<void>>([&] { return treiber->SetTrackPower({}, dev, true); });
  uhr.sleep(50ms);
  ASSERT_TRUE(treiber->SetTrackPower({}, dev, false));
  std::optional<base::Result<void>> r = holen(ein);
  ASSERT_TRUE(r);
  EXPECT_EQ(fehlerText(*r),
            "Einschalten zurückgenommen: währenddessen kam ein STOP — bitte neu einschalten");
  EXPECT_TRUE(r->error().is(kEinschaltenZurueck));
  std::vector<Bytes> gesehen;
  for (const fakes::DravoEmpfang& e : anfragen(0x90)) gesehen.push_back(fakes::nutzlast(e));
  EXPECT_EQ(gesehen,
            (std::vector<Bytes>{{0xFF, 0x01, 0x01}, {0xFF, 0x00, 0x00}, {0xFF, 0x00, 0x00}}));
}

TEST_F(OstrelSim, ANormalRequestRefusedDuringAnUrgentOneIsHandedOverAgain) {
  fake.skript(0x90, {.verzoegerung = 200ms, .nebenher = true});
  halten();
  base::Chan<base::Result<void>> aus =
      nebenher<base::Result<void>>([&] { return treiber->SetTrackPower({}, dev, false); });
  uhr.sleep(20ms);
  ASSERT_TRUE(treiber->SetLocoFunction({}, dev, kLicht));
  ASSERT_TRUE(holen(aus));
  std::vector<fakes::DravoEmpfang> strom = anfragen(0x90), c2 = anfragen(0xC2);
  ASSERT_EQ(strom.size(), 1u);
  ASSERT_EQ(c2.size(), 1u);
  EXPECT_GE(c2[0].at.sub(strom[0].at), 200ms);
}

TEST_F(OstrelSim, OneShotUrgentTriesByAQuarterOfItsTimeOut) {
  struct Fall {
    base::Duration frist;
    std::vector<base::Duration> abstaende;
  };
  fake.skript(0x90, {.still = true});
  size_t gesehen = 0;
  for (const Fall& f : std::vector<Fall>{{600ms, {250ms}}, {4s, {1s, 1s, 1s}}}) {
    base::Result<Bytes> r = treiber->einmalDringend(0x90, {0xFF, 0x00, 0x00}, f.frist, dev);
    ASSERT_FALSE(r);
    std::vector<fakes::DravoEmpfang> alle = anfragen(0x90);
    std::vector<fakes::DravoEmpfang> neu(alle.begin() + static_cast<long>(gesehen), alle.end());
    gesehen = alle.size();
    EXPECT_EQ(abstaende(neu), f.abstaende) << f.frist.count();
  }
  fake.nack(0x90, {});
  base::Result<Bytes> r = treiber->einmalDringend(0x90, {0xFF, 0x00, 0x00}, 4s, dev);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(dravo::kNACKAbgelehnt));
  EXPECT_EQ(anfragen(0x90).size(), gesehen + 1);
}

TEST_F(OstrelSim, TheLaterOfTwoStreamsStaysRegisteredAndAFailedDialLeavesNone) {
  halten();
  base::WithCancel erstes = abo;
  base::Chan<driver::LocoEvent> ersteEvents = events;
  halten();
  uhr.waitIdle();
  std::vector<int> ports;
  for (const fakes::DravoEmpfang& e : anfragen(0x9A))
    if (std::find(ports.begin(), ports.end(), e.vonPort) == ports.end()) ports.push_back(e.vonPort);
  ASSERT_EQ(ports.size(), 2u);

  erstes.cancel();
  EXPECT_FALSE(holen(ersteEvents));  // closed
  EXPECT_TRUE(treiber->GehalteneVerbindungAngemeldet("127.0.0.2"));
  ASSERT_TRUE(treiber->SetLocoSpeed({}, dev, kFahr));
  EXPECT_EQ(anfragen(0xC1).back().vonPort, ports[1]);

  abo.cancel();
  EXPECT_FALSE(holen(events));
  uhr.waitIdle();
  EXPECT_FALSE(treiber->GehalteneVerbindungAngemeldet("127.0.0.2"));

  treiber->dialStreamSetzen(
      [](const std::string&, int, base::Duration) -> base::Result<std::shared_ptr<packetStream>> {
        return base::fail("dial udp 127.0.0.2:11092: connect: connection refused");
      });
  base::Result<base::Chan<driver::LocoEvent>> c = treiber->SubscribeLocoEvents({}, dev);
  ASSERT_FALSE(c);
  EXPECT_FALSE(treiber->GehalteneVerbindungAngemeldet("127.0.0.2"));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
