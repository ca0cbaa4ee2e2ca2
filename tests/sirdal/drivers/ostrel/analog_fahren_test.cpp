// Analog driving against the fake station: the drive request's bytes, the refusals before and
// at the wire, the evaluation of answers, the fall-back HALT, the release with its store job,
// the state report and the interruptions that stop moving commands.
#include <gmock/gmock.h>

#include "hilfe.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using ::testing::ElementsAre;

// Runs the driver with its event stream held open by halten(), which moving commands need.
// fahren() issues a drive command, grund() reduces its result to a short word, and gesendet()
// shows what reached the fake.
class AnalogFahrt : public OstrelSim {
 protected:
  void SetUp() override {
    // The reader takes a quarter of the random number as its start, 400 / 4 = 100. The first GET
    // therefore has id 101 and the next request 102, which the byte comparisons below rely on. It
    // must be set before halten() starts the traffic.
    treiber->analogZufallSetzen([] { return uint64_t{400}; });  // ids after 100
    halten();
  }
  base::Result<void> fahren(int64_t speed, std::string richtung = "forward", int64_t stufen = 28,
                            const base::Context& ctx = base::Context::background()) {
    return treiber->SetLocoSpeed(ctx, dev,
                                 {.Address = 20001,
                                  .Protocol = "analog",
                                  .SpeedSteps = stufen,
                                  .Speed = speed,
                                  .Direction = std::move(richtung)});
  }
  base::Chan<base::Result<void>> spaeterFahren(int64_t speed) {
    return nebenher<base::Result<void>>([this, speed] { return fahren(speed); });
  }
  // Errors that are not an AnalogAbsage come back in angle brackets, so they cannot be mistaken
  // for a refusal reason.
  static std::string grund(const base::Result<void>& r) {
    if (r) return "<ok>";
    const driver::AnalogAbsage* a = r.error().as<driver::AnalogAbsage>();
    return a ? a->Grund : "<" + r.error().message() + ">";
  }
  std::vector<Bytes> gesendet(uint8_t cmd) {
    std::vector<Bytes> out;
    for (const fakes::DravoEmpfang& e : anfragen(cmd)) out.push_back(fakes::nutzlast(e));
    return out;
  }
  size_t gets() {
    size_t n = 0;
    // GET, HALT and release share command 0xD2. A release has 25 bytes, and a HALT has 12 like a
    // GET but operation 3 in byte 3, so both conditions are needed.
    for (const Bytes& p : gesendet(0xD2)) n += p.size() == 12 && p[3] == 0;
    return n;
  }
  // Keeps the held stream's owner busy for `dauer` with a request the station answers BUSY.
  void relaisHalten(base::Duration dauer) {
    // One BUSY answer is counted per 40 ms, rounded down: 1700 ms gives 42 answers, about 1680 ms.
    // The 5 s limit of the request is longer than the times used here.
    fake.skript(0x99, {.busy = static_cast<int>(dauer / 40ms)});
    aufgaben.go([this](base::Context) {
      (void)treiber->requestViaCtxAntwort(base::Context::background(), 0x99, {}, 5s, dev);
    });
    // Lets the blocking request take its place before the caller issues the command that has to
    // wait behind it.
    uhr.waitIdle();
  }
  void quittieren() {
    // Interruptions still under way must be counted first, or the acknowledgement would name a
    // number that is already outdated.
    uhr.waitIdle();
    treiber->AnalogUnterbrechungQuittieren(dev, treiber->analogSichtJetzt("127.0.0.2").first);
  }
};

TEST_F(AnalogFahrt, TheDriveRequestIsBoundToTheRecordAndReportedAgainLater) {
  const uint32_t rev = fake.analog().revision();
  ASSERT_EQ(grund(fahren(14)), "<ok>");
  const std::vector<Bytes> c1 = gesendet(0xC1);
  ASSERT_EQ(c1.size(), 1u);
  // Speed 14 of 28 becomes 14 * 126 / 28 = 63 = 0x3F, and 0x80 is forward. Then come the contract
  // bytes 41 30 04, the id 102 and the epoch 1 in eight bytes each, and the revision in four, low
  // byte first.
  Bytes erwartet{0x04, 0, 0, 0x80, 0x3F, 0x41, 0x30, 0x04, 102, 0, 0, 0,
                 0,    0, 0, 0,    1,    0,    0,    0,    0,   0, 0, 0};
  for (int i = 0; i < 4; ++i) erwartet.push_back(static_cast<uint8_t>(rev >> (8 * i)));
  EXPECT_EQ(c1[0], erwartet);
  // First the number taken over at the output's old state, then the new state.
  std::vector<driver::LocoEvent> e = fahrEvents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Speed, 0);
  EXPECT_EQ(e[1].Speed, 14);
  uhr.sleep(500ms);
  e = fahrEvents();
  ASSERT_EQ(e.size(), 1u);  // forced, although nothing changed
  EXPECT_EQ(e[0].Address, 20001);

  ASSERT_EQ(grund(fahren(28, "Reverse")), "<ok>");
  ASSERT_EQ(grund(fahren(1, "reverse")), "<ok>");
  const std::vector<Bytes> alle = gesendet(0xC1);
  ASSERT_EQ(alle.size(), 3u);
  // Only the exact spelling "reverse" clears 0x80; "Reverse" is sent as forward.
  EXPECT_EQ(alle[1][3], 0x80);
  EXPECT_EQ(alle[1][4], 0x7E);
  EXPECT_EQ(alle[2][3], 0x00);
  // 1 * 126 / 28 = 4.5 is rounded up to 5.
  EXPECT_EQ(alle[2][4], 0x05);
}

TEST_F(AnalogFahrt, RefusalsBeforeTheWireSendNothing) {
  EXPECT_EQ(grund(fahren(29)), "fahrstufen");
  // Speed 10 would be valid on its own, but a moving command is accepted only on the 28-step
  // scale.
  EXPECT_EQ(grund(fahren(10, "forward", 14)), "fahrstufen");
  fake.analog().freigabe(false);
  uhr.waitIdle();
  EXPECT_EQ(grund(fahren(10)), "aus");
  fake.analog().freigabe(true);
  // 0x041 is 0x001 (stop) plus 0x040 (booster); both names and both sentences must appear in the
  // refusal.
  fake.analog().sperren(0x041, 4);
  // Track power off also counts as an interruption. Acknowledging it leaves the locks as the
  // reason to be reported.
  quittieren();
  base::Result<void> r = fahren(10);
  ASSERT_EQ(grund(r), "gesperrt");
  EXPECT_THAT(r.error().as<driver::AnalogAbsage>()->Sperren, ElementsAre("stop", "booster"));
  EXPECT_EQ(r.error().message(),
            "Analog gesperrt — Gleisspannung ist aus (STOP).; Die Ausgangskette (Booster) ist "
            "für Analog nicht freigegeben.");
  EXPECT_TRUE(gesendet(0xC1).empty());
  // A stop passes the scale check whatever its steps.
  EXPECT_EQ(grund(fahren(0, "forward", 14)), "<ok>");
}

TEST_F(AnalogFahrt, AnswersAreEvaluatedAndEveryRefusalReadsTheStatus) {
  struct Fall {
    uint8_t code;
    bool nack;
    const char* grund;
  };
  // The same code 5 reads differently by frame: in an ACK it contradicts the acknowledgement, in a
  // NACK it means the order was bound to an outdated record.
  for (const Fall& f : std::vector<Fall>{{5, false, "antwort_unklar"},
                                         {5, true, "veraltet"},
                                         {7, true, "nicht_frei"},
                                         {3, true, "falscher_wert"},
                                         {1, true, "abgelehnt"}}) {
    fake.analog().ergebnis(2, f.code, f.nack);
    const size_t vorher = gets();
    EXPECT_EQ(grund(fahren(10)), f.grund) << int(f.code);
    // Exactly one GET follows each refusal, so the next order is bound to a fresh record.
    EXPECT_EQ(gets(), vorher + 1) << int(f.code);
  }
  fake.analog().ergebnisWeg(2);

  // An ACK of an older revision than the order's: the next id follows the last GET's.
  fake.analog().speicher(1);
  uhr.waitIdle();
  fakes::AnalogRecord alt = fake.analog().stand();
  alt.op = 2, alt.revision -= 1;
  // Only the low byte of the id is read, which is enough because the ids start at 100 and stay
  // below 256 here.
  alt.id = gesendet(0xD2).back()[4] + 1u;
  // The answer fits the order in operation and id, but a revision one below the known record
  // cannot confirm it.
  fake.skript(0xC1, {.payload = alt.bytes()});
  EXPECT_EQ(grund(fahren(10)), "antwort_unklar");
}

TEST_F(AnalogFahrt, TheCheckAtTheWire) {
  // Held in the relay past 1.5 s.
  relaisHalten(1700ms);
  base::Chan<base::Result<void>> r = spaeterFahren(10);
  EXPECT_EQ(grund(*holen(r)), "zu_alt");
  EXPECT_TRUE(gesendet(0xC1).empty());
  // Gives the blocked relay time to run dry before the next case.
  uhr.sleep(1s);

  // A track-power stop while it waits.
  relaisHalten(1s);
  r = spaeterFahren(10);
  uhr.sleep(300ms);
  // The waiting command was made before the stop, so it must not set the train moving afterwards.
  ASSERT_TRUE(treiber->SetTrackPower({}, dev, false));
  EXPECT_EQ(grund(*holen(r)), "halt");
  EXPECT_TRUE(gesendet(0xC1).empty());
  uhr.sleep(1s);

  // The first of two moving commands reaches the wire after the second was made.
  relaisHalten(600ms);
  base::Chan<base::Result<void>> erste = spaeterFahren(10);
  // The gap fixes which of the two commands is the older one.
  uhr.sleep(10ms);
  base::Chan<base::Result<void>> zweite = spaeterFahren(12);
  EXPECT_EQ(grund(*holen(erste)), "ueberholt");
  EXPECT_EQ(grund(*holen(zweite)), "<ok>");
  // The two cases before sent nothing, so this one request is the second command's.
  EXPECT_EQ(gesendet(0xC1).size(), 1u);

  // No keep-alive acknowledged for more than 2 s.
  fake.skript(0x9A, {.still = true});
  uhr.sleep(2500ms);
  (void)treiber->AnalogAbruf({}, dev, 20001);  // keeps the record fresh
  uhr.waitIdle();
  EXPECT_EQ(grund(fahren(10)), "lebenszeichen");
}

TEST_F(AnalogFahrt, AStopWithoutHeldStreamGoesAsHalt) {
  abo.cancel();
  ASSERT_TRUE(zu(events));
  EXPECT_EQ(grund(fahren(10)), "keine_verbindung");
  // Without the stream a stop cannot use the drive request, but it must still get through, so it
  // goes as a HALT.
  EXPECT_EQ(grund(fahren(0)), "<ok>");
  const std::vector<Bytes> d2 = gesendet(0xD2);
  ASSERT_FALSE(d2.empty());
  // Operation 3 with id 102: the refused drive command used up no id.
  EXPECT_EQ(d2.back(), (Bytes{0x41, 0x30, 0x04, 0x03, 102, 0, 0, 0, 0, 0, 0, 0}));
  std::optional<driver::AnalogStand> st = treiber->AnalogStand(dev);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Halt.Ergebnis, "bestaetigt");
  EXPECT_EQ(st->Halt.Uhrzeit, base::formatClock(uhr.now().local()));
  EXPECT_FALSE(st->Verbunden);
}

TEST_F(AnalogFahrt, Release) {
  auto freigabe = [&](bool an) {
    return treiber->AnalogFreigabe(base::Context::background(), dev, an);
  };
  auto freigaben = [&] {
    std::vector<Bytes> out;
    // The release is the only 0xD2 request with 25 bytes; its last byte is the wanted state.
    for (const Bytes& p : gesendet(0xD2))
      if (p.size() == 25) out.push_back(p);
    return out;
  };
  // Driven by this system and standing: on refused, off sent.
  ASSERT_EQ(grund(fahren(10)), "<ok>");
  ASSERT_EQ(grund(fahren(0)), "<ok>");
  uhr.waitIdle();
  // Speed 0 is not enough to switch the release on, as the output still belongs to this driver.
  // Switching it off is possible at any speed tested here.
  EXPECT_EQ(freigabe(true).Grund, "laeuft");
  EXPECT_TRUE(freigaben().empty());
  driver::AnalogFreigabeErgebnis e = freigabe(false);
  EXPECT_EQ(e.Grund, "gespeichert_aus");
  EXPECT_TRUE(e.Gespeichert);
  ASSERT_EQ(freigaben().size(), 1u);
  EXPECT_EQ(freigaben().back().back(), 0);

  fake.analog().anhalten(0);
  uhr.waitIdle();
  e = freigabe(true);
  EXPECT_EQ(e.Grund, "gespeichert_an");
  EXPECT_EQ(freigaben().back().back(), 1);

  // An accepted request is not yet success: the result follows from the store job, which here
  // fails after 200 ms.
  fake.analog().speicherAuftrag(200ms, false);
  EXPECT_EQ(freigabe(false).Grund, "fehlgeschlagen");
  fake.analog().speicher(1);
  // The job outlasts the driver's wait, so the outcome stays open and Gespeichert must be false.
  fake.analog().speicherAuftrag(10s, true);
  uhr.waitIdle();
  const base::Time vorher = uhr.now();
  e = freigabe(false);
  EXPECT_EQ(e.Grund, "keine_bestaetigung");
  EXPECT_FALSE(e.Gespeichert);
  EXPECT_GE(uhr.now().sub(vorher), 3s);
}

TEST_F(AnalogFahrt, ReleaseRefusals) {
  base::WithCancel c = base::withCancel(base::Context::background());
  fake.analog().speicherAuftrag(10s, true);
  aufgaben.go([&](base::Context) {
    uhr.sleep(300ms);
    c.cancel();
  });
  const base::Time vorher = uhr.now();
  // Cancelling at 300 ms ends the wait early, with the same reason as a timeout, because the job
  // may still complete.
  EXPECT_EQ(treiber->AnalogFreigabe(c.ctx, dev, false).Grund, "keine_bestaetigung");
  EXPECT_LT(uhr.now().sub(vorher), 500ms);
  // Lets the 10 s job end on the station so that it cannot disturb the next request.
  uhr.sleep(10s);
  fake.analog().speicherAuftrag(200ms, true);

  fake.analog().ergebnis(1, 4, true);
  EXPECT_EQ(treiber->AnalogFreigabe({}, dev, false).Grund, "update");
  fake.analog().ergebnisWeg(1);
  // The two values differ only in bit 0x02, without which switching on is refused.
  for (uint16_t caps : {uint16_t{0x19}, uint16_t{0x1B}}) {
    fake.analog().caps(caps);
    fake.analog().melden();  // same revision, other bytes: read again
    uhr.waitIdle();
    driver::AnalogFreigabeErgebnis e = treiber->AnalogFreigabe({}, dev, true);
    EXPECT_EQ(e.Grund, caps == 0x19 ? "nicht_unterstuetzt" : "gespeichert_an") << caps;
  }
}

TEST_F(AnalogFahrt, StateReport) {
  std::optional<driver::AnalogStand> st = treiber->AnalogStand(dev);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Freigabe, "an");
  EXPECT_TRUE(st->Frisch);
  EXPECT_TRUE(st->Fahrweg);
  EXPECT_TRUE(st->Verbunden);
  EXPECT_EQ(st->Faehigkeiten, 0x7F);
  EXPECT_EQ(st->Fahrer, "");
  fake.analog().fremdFahren(63, true);
  uhr.waitIdle();
  st = treiber->AnalogStand(dev);
  EXPECT_EQ(st->Fahrer, "fremd");
  EXPECT_EQ(st->Fahrstufe, 14);
  // An unreadable store is reported through Freigabe alone; the list of locks stays empty.
  fake.analog().speicher(2);
  uhr.waitIdle();
  st = treiber->AnalogStand(dev);
  EXPECT_EQ(st->Freigabe, "speicher_ungueltig");
  EXPECT_THAT(st->Sperren, ElementsAre());
  // A host the driver holds no analog record for yields no report, not an empty one.
  EXPECT_FALSE(treiber->AnalogStand({.Host = "127.0.0.3"}));
  // Back from the wire, 63 * 28 / 126 = 14. A value of 1 would give 0.2 but still reads as step 1,
  // so a moving output never shows as standing.
  for (const auto& [stufe, fahrstufe] :
       std::vector<std::pair<uint8_t, int64_t>>{{0, 0}, {1, 1}, {63, 14}, {126, 28}, {5, 1}})
    EXPECT_EQ(analogFahrstufe(stufe), fahrstufe) << int(stufe);
  EXPECT_EQ(analogAusgangswert(1), 5);
  EXPECT_EQ(analogAusgangswert(14), 63);
  EXPECT_EQ(analogAusgangswert(28), 126);
}

// The second address has no analog record in the driver, so the HALT ends there and the number of
// 0xD2 requests stays the same.
TEST_F(AnalogFahrt, AHaltToAStationWithoutAnalogSendsNothing) {
  const size_t vorher = gesendet(0xD2).size();
  EXPECT_EQ(treiber->AnalogHalt({}, {.Host = "127.0.0.3", .Port = fake.port()}).Ergebnis,
            "kein_analog");
  EXPECT_EQ(gesendet(0xD2).size(), vorher);
  EXPECT_EQ(treiber->AnalogHalt({}, dev).Ergebnis, "bestaetigt");
}

TEST_F(AnalogFahrt, InterruptionsStopMovingCommandsUntilAcknowledged) {
  ASSERT_EQ(grund(fahren(63 * 28 / 126)), "<ok>");
  fake.analog().anhalten(2);  // at another controller
  uhr.waitIdle();
  std::pair<uint64_t, bool> s = treiber->analogSichtJetzt("127.0.0.2");
  // The first value counts the interruptions, the second says that one is still unacknowledged.
  EXPECT_EQ(s, (std::pair<uint64_t, bool>{1, true}));
  EXPECT_EQ(treiber->AnalogStand(dev)->UnterbrechungGrund, "fremd");
  const size_t vorher = gesendet(0xC1).size();
  EXPECT_EQ(grund(fahren(10)), "unterbrochen_neu");
  EXPECT_EQ(gesendet(0xC1).size(), vorher);
  EXPECT_EQ(grund(fahren(0)), "<ok>");  // a stop goes
  quittieren();
  // A command can carry the count its sender had seen. 0 is older than the current 1, so it is
  // refused even after the acknowledgement; a command without a count passes.
  EXPECT_EQ(grund(fahren(10, "forward", 28, driver::MitAnalogSicht({}, 0))), "unterbrochen_neu");
  EXPECT_EQ(grund(fahren(10, "forward", 28, driver::MitAnalogSicht({}, 1))), "<ok>");
  EXPECT_EQ(grund(fahren(10)), "<ok>");

  // Track power off at the station counts whatever its cause; clearing it does not.
  fake.analog().sperren(0x001, 9);
  uhr.waitIdle();
  EXPECT_EQ(treiber->analogSichtJetzt("127.0.0.2").first, 2u);
  EXPECT_EQ(treiber->AnalogStand(dev)->UnterbrechungGrund, "stop");
  fake.analog().sperren(0, 9);
  uhr.waitIdle();
  EXPECT_EQ(treiber->analogSichtJetzt("127.0.0.2").first, 2u);
  // The driver's own substitute HALT raises nothing; the server's HALT does.
  quittieren();
  EXPECT_EQ(treiber->AnalogHalt({}, dev).Ergebnis, "bestaetigt");
  uhr.waitIdle();
  EXPECT_EQ(treiber->analogSichtJetzt("127.0.0.2").first, 3u);
  EXPECT_EQ(treiber->AnalogStand(dev)->UnterbrechungGrund, "halt");
  // Called directly, the substitute HALT is confirmed like the other one but leaves the count at
  // 3.
  EXPECT_EQ(treiber->analogHaltSenden(true, dev), "bestaetigt");
  uhr.waitIdle();
  EXPECT_EQ(treiber->analogSichtJetzt("127.0.0.2").first, 3u);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
