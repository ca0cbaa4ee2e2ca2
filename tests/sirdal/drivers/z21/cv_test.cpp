// CV programming through the Z21: the pure pieces, the CV line with its listener, and the
// programming session, against the fake station on the in-memory network and a simulated clock.
#include <gtest/gtest.h>

#include <memory>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "base/task_group.h"
#include "fakes/fake_z21.h"
#include "sirdal/driver/errors.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/z21/cv.h"
#include "sirdal/drivers/z21/hilfe.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

using namespace std::chrono_literals;
using test::hexOf;
using test::hxText;

// The last byte is the XOR of the bytes after the header, here 21 ^ 81 = A0. The text becomes a
// std::string built from a byte range, so its zero bytes survive and it can be compared whole with
// a recorded datagram.
const std::string kStromAn = hxText("07 00 40 00 21 81 A0");
const std::string kAbmelden = hxText("04 00 30 00");
using FakeZ21NachrichtListe = std::vector<fakes::FakeZ21Nachricht>;

// CV numbers go out counted from zero: CV 1 is 00 00 and CV 1024 is 3FF, whose two top bits join
// the command byte (E4 | 3 = E7) while FF follows. Address 200 is C8 and carries C0 in its high
// byte, address 3 does not. Both ranges are checked before a frame is built.
TEST(Z21CV, MainTrackReadFrame) {
  auto r = POMLiesByte(3, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(hexOf(*r), "0C 00 40 00 E6 30 00 03 E4 00 00 31");
  auto hoch = POMLiesByte(200, 1024);
  ASSERT_TRUE(hoch);
  EXPECT_EQ(hexOf(*hoch), "0C 00 40 00 E6 30 C0 C8 E7 FF 00 " +
                              base::sprintf("%02X", 0xE6 ^ 0x30 ^ 0xC0 ^ 0xC8 ^ 0xE7 ^ 0xFF));
  EXPECT_EQ(POMLiesByte(10240, 1).error().message(), "z21: Lokadresse 10240 außerhalb 1…10239");
  EXPECT_EQ(POMLiesByte(3, 1025).error().message(), "z21: CV 1025 außerhalb 1…1024");
}

TEST(Z21CV, FirmwareNumberAndProtocol) {
  // The part after the dot is a number and not a decimal fraction: "1.5" is 1 * 100 + 5 = 105 and
  // so older than "1.43" = 143. Text without digits on both sides of the dot, or with anything
  // else in it, gives 0.
  const std::pair<std::string, int64_t> faelle[] = {
      {"1.43", 143}, {"1.5", 105}, {"", 0}, {"1.", 0}, {".5", 0}, {"1.4a", 0}, {"x", 0}, {"2.00", 200}};
  for (const auto& [text, zahl] : faelle) EXPECT_EQ(fwZahl(text), zahl) << text;

  // Case and surrounding blanks do not matter, and an empty protocol counts as DCC.
  EXPECT_TRUE(cvDccPruefen(" DCC "));
  EXPECT_TRUE(cvDccPruefen(""));
  auto mm = cvDccPruefen("mm");
  ASSERT_FALSE(mm);
  EXPECT_EQ(mm.error().message(),
            "Befehl ungültig: die Z21 programmiert über diesen Weg nur DCC-Decoder, nicht \"mm\"");
  EXPECT_TRUE(mm.error().is(driver::kBefehlUngueltig));
}

// The station at 127.0.0.2 with a decoder on the programming track (CV 1 = 3) and one of
// address 3 on the main track (CV 1 = 3).
class Z21CVSim : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::FakeZ21Modell m;
    m.progDecoder = std::map<int64_t, uint8_t>{{1, 3}, {29, 6}};
    m.hauptDecoder[3] = {{1, 3}};
    auto f = fakes::FakeZ21::starte(netz, "127.0.0.2:21105", m);
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
  }
  // Simulated time since the fixture was built. Nothing but the simulated clock moves it, so the
  // tests can compare it for equality.
  base::Duration seit() { return uhr.now().sub(start); }
  // The line stays taken until `frei` after the start and is free right after.
  void belegtBis(base::Duration frei) {
    // Must be called earlier than 10 ms before `frei`. With 40 s, called at 30 s, it sleeps 9.99
    // s, finds the line taken, and looks again at 40.01 s, so the release is pinned to within 10
    // ms on either side.
    uhr.sleep(frei - 10ms - seit());
    EXPECT_TRUE(treiber->cvBelegt(dev));
    uhr.sleep(20ms);
    // The sleep only moves the clock; tasks it woke must finish their work before the line is
    // looked at.
    uhr.waitIdle();
    EXPECT_FALSE(treiber->cvBelegt(dev));
  }
  // Times, relative to the start, at which the station received exactly these bytes. The whole
  // datagram has to match, and what the station itself sent is left out.
  std::vector<base::Duration> empfangenUm(const std::string& bytes) {
    std::vector<base::Duration> out;
    for (const fakes::FakeZ21Datagramm& d : fake->aufzeichnung())
      if (d.empfangen && d.bytes == bytes) out.push_back(d.zeit.sub(start));
    return out;
  }
  // An error that is not a CVFehler gives an empty code, so a comparison fails with a readable
  // message instead of following a null pointer.
  static std::string code(const base::Error& e) {
    const driver::CVFehler* f = e.as<driver::CVFehler>();
    return f ? f->Code : "";
  }
  // A locomotive stream keeps the broadcasts of the station coming, as in the program.
  void stromAbonnieren() {
    auto s = treiber->SubscribeLocoEvents(strom.context(), dev);
    ASSERT_TRUE(s) << s.error().message();
    ereignisse = *s;
    // Somebody has to take the events, or they would pile up in the channel. The loop ends when
    // the channel closes, which arrives as an empty optional, or when the task group is stopped.
    // The channel handle is captured by value because the task runs on after this method has
    // returned.
    aufgaben.go([e = ereignisse](base::Context c) {
      for (bool weiter = true; weiter;)
        base::select(base::recvCase(e, [&](std::optional<driver::LocoEvent> v) { weiter = v.has_value(); }),
                     base::recvCase(c.done(), [&] { weiter = false; }));
    });
    // Lets the first reports of the new subscription be worked off before the test changes
    // anything at the station.
    uhr.waitIdle();
  }
  // The stream's context ends first, while the draining task can still take events; only then is
  // that task stopped.
  void TearDown() override {
    strom.stop();
    aufgaben.stop();
  }

  // The order of the members matters: the network holds a reference to the clock, `start` reads
  // the clock, and the driver is made on the network, so each must be declared after what it uses.
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  const base::Time start = uhr.now();
  std::unique_ptr<fakes::FakeZ21> fake;
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ID = "z", .ProductID = driver::kProduktZ21, .Host = "127.0.0.2"};
  base::Context ctx;
  base::TaskGroup strom;
  base::TaskGroup aufgaben;
  base::Chan<driver::LocoEvent> ereignisse;
};

TEST_F(Z21CVSim, ProgTrackReadAndWrite) {
  auto r = treiber->ReadCVProgTrack(ctx, dev, 1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 3);
  // The value is checked in the station's model rather than by reading it back, so a wrong read
  // cannot hide a wrong write.
  ASSERT_TRUE(treiber->WriteCVProgTrack(ctx, dev, 29, 14));
  EXPECT_EQ(fake->modell().progDecoder->at(29), 14);
  // The server finds the capabilities through the registry.
  driver::Registry reg;
  ASSERT_TRUE(reg.Register(treiber));
  ASSERT_NE(driver::MatchCVSelfProgrammer(&reg, dev), nullptr);
  ASSERT_NE(driver::erstesMit<driver::CVProgGleisVorab>(&reg, dev), nullptr);
  auto quittung = driver::erstesMit<driver::CVProgSchreibQuittung>(&reg, dev);
  ASSERT_NE(quittung, nullptr);
  EXPECT_TRUE(quittung->ProgSchreibenQuittiert());
  EXPECT_EQ(driver::MatchCVSelfProgrammer(&reg, dev)->ReadCVProgTrack(ctx, dev, 29).value_or(-1), 14);

  // Range errors from the frame builders come back wrapped as an invalid command, hence the extra
  // prefix compared with the plain frame tests.
  auto falsch = treiber->ReadCVProgTrack(ctx, dev, 0);
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().message(), "Befehl ungültig: z21: CV 0 außerhalb 1…1024");
  EXPECT_EQ(treiber->WriteCVProgTrack(ctx, dev, 1, 256).error().message(),
            "Befehl ungültig: z21: CV-Wert 256 außerhalb 0…255");
}

TEST_F(Z21CVSim, ProgTrackAnswerAfterTheCallerGaveUpFreesTheLineAtOnce) {
  // The caller waits 30 s, the decoder answers after 40 s. The line must stay taken in between,
  // because the late answer would otherwise be credited to the next job; once it has arrived
  // nothing more is waited for.
  fake->progSkript({fakes::FakeZ21CVArt::normal, 40s});
  auto r = treiber->ReadCVProgTrack(ctx, dev, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "die Z21 hat nicht geantwortet");
  EXPECT_EQ(code(r.error()), "cv_zeitablauf");
  EXPECT_EQ(seit(), 30s);
  belegtBis(40s);
}

TEST_F(Z21CVSim, ACallerWhoGoesAwayLeavesTheLineToTheListener) {
  fake->progSkript({fakes::FakeZ21CVArt::normal, 5s});
  // The timeout runs on the simulated clock. The caller gets the context's own error and not a CV
  // error, while the listener goes on waiting for the answer due at 5 s.
  auto [c, abbruch] = base::withTimeout(ctx, 1s, uhr);
  auto r = treiber->ReadCVProgTrack(c, dev, 1);
  abbruch();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::kDeadlineExceeded));
  EXPECT_EQ(seit(), 1s);
  belegtBis(5s);
}

TEST_F(Z21CVSim, ASecondJobOnTheSameHostWaitsTenSecondsAnotherHostIsNotDelayed) {
  auto zweiteStation = fakes::FakeZ21::starte(netz, "127.0.0.3:21105");
  ASSERT_TRUE(zweiteStation);
  (*zweiteStation)->aendere([](fakes::FakeZ21Modell& m) { m.hauptDecoder[3] = {{1, 9}}; });
  const driver::Device anderer{.ID = "y", .ProductID = driver::kProduktZ21, .Host = "127.0.0.3"};
  // This read is never answered, so it holds the line of the first station throughout the test.
  fake->progSkript({fakes::FakeZ21CVArt::nie, {}});
  base::TaskGroup erster;
  erster.go([&](base::Context) { (void)treiber->ReadCVProgTrack(ctx, dev, 1); });
  // Gives the task time to take the line; without it the jobs below could come first.
  uhr.sleep(1s);
  ASSERT_TRUE(treiber->cvBelegt(dev));

  auto dort = treiber->ReadCVPom(ctx, anderer, {3, "dcc", 0, 1});
  ASSERT_TRUE(dort) << dort.error().message();
  EXPECT_EQ(*dort, 9);
  // The other station's read took no simulated time, so the line is kept per host and not per
  // driver.
  EXPECT_EQ(seit(), 1s);

  auto hier = treiber->ReadCVPom(ctx, dev, {3, "dcc", 0, 1});
  ASSERT_FALSE(hier);
  EXPECT_EQ(code(hier.error()), "cv_belegt");
  EXPECT_EQ(hier.error().message(), "an dieser Z21 läuft noch ein CV-Zugriff");
  // The second job started at 1 s and gave up after waiting 10 s for the line, which makes 11 s.
  EXPECT_EQ(seit(), 11s);
  erster.stop();
}

TEST_F(Z21CVSim, AResultForAnotherCVIsIgnored) {
  // Were the foreign result taken for the answer, the read would end with the wrong CV. It has to
  // go on until the result for CV 1 arrives at 2 s.
  fake->progSkript({fakes::FakeZ21CVArt::andereCV, 2s});
  auto r = treiber->ReadCVProgTrack(ctx, dev, 1);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(seit(), 2s);
}

TEST_F(Z21CVSim, NacksOnBothTracks) {
  fake->progSkript({fakes::FakeZ21CVArt::nack, 100ms});
  auto r = treiber->ReadCVProgTrack(ctx, dev, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "cv_nack");
  EXPECT_EQ(r.error().message(), "der Decoder am Programmiergleis hat nicht quittiert");
  // A short circuit on the programming track has a code of its own, so the user is not told that
  // the decoder merely failed to acknowledge.
  fake->progSkript({fakes::FakeZ21CVArt::nackKurz, 100ms});
  r = treiber->ReadCVProgTrack(ctx, dev, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "cv_kurzschluss");

  // A NACK during a main-track write is no answer: the write succeeds after 300 ms.
  uhr.sleep(5s);  // the session ends and the power is back
  // The script stays in force until it is replaced, so it serves both the write and the read
  // below.
  fake->hauptSkript({fakes::FakeZ21CVArt::nack, 100ms});
  const base::Time vorher = uhr.now();
  ASSERT_TRUE(treiber->WriteCVPom(ctx, dev, {3, "dcc", 0, 1, 9, 0}));
  // A main-track write gets no confirmation. It counts as done once 300 ms pass, and the NACK at
  // 100 ms neither shortens nor fails it.
  EXPECT_EQ(uhr.now().sub(vorher), 300ms);
  EXPECT_EQ(fake->modell().hauptDecoder.at(3).at(1), 9);
  // On a main-track read the NACK is RailCom's silence.
  r = treiber->ReadCVPom(ctx, dev, {3, "dcc", 0, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "railcom_still");
}

TEST_F(Z21CVSim, MainTrackReadWithoutAnswerKeepsTheLineFor12AndAHalfSeconds) {
  // Two times are at work: the caller gives up after 4 s, but the line is held until 12.5 s so
  // that a late answer cannot reach the next job.
  fake->hauptSkript({fakes::FakeZ21CVArt::nie, {}});
  auto r = treiber->ReadCVPom(ctx, dev, {3, "dcc", 0, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "die Z21 hat nicht geantwortet");
  EXPECT_EQ(seit(), 4s);
  belegtBis(12500ms);

  // An empty script brings back the normal answers for the reads below.
  fake->hauptSkript({});
  auto mm = treiber->ReadCVPom(ctx, dev, {3, "mm", 0, 1});
  ASSERT_FALSE(mm);
  EXPECT_TRUE(mm.error().is(driver::kBefehlUngueltig));
  auto gut = treiber->ReadCVPom(ctx, dev, {3, "DCC", 0, 1});
  ASSERT_TRUE(gut) << gut.error().message();
  EXPECT_EQ(*gut, 3);
}

TEST_F(Z21CVSim, PowerSwitchedOnByAnotherClientEndsAProgTrackRead) {
  stromAbonnieren();
  fake->progSkript({fakes::FakeZ21CVArt::nie, {}});
  // Runs beside the read, which blocks the test until the power comes on at 1 s.
  aufgaben.go([&](base::Context) {
    uhr.sleep(1s);
    fake->fremderFahrstrom(true);
  });
  auto r = treiber->ReadCVProgTrack(ctx, dev, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "cv_zeitablauf");
  EXPECT_EQ(r.error().message(), "der Programmiermodus wurde beendet, bevor die Z21 antwortete");
  // The read ends as soon as the power is reported on instead of waiting out its 30 s. It shares
  // the code of a timeout but has its own message.
  EXPECT_EQ(seit(), 1s);
  // The line stays taken for another 2.5 s after the read ended at 1 s.
  belegtBis(3500ms);
}

TEST_F(Z21CVSim, OldFirmwareRefusesMainTrackReadsOnly) {
  // The version is written digit by digit in hex: 0x0121 is firmware 1.21, one step below the 1.22
  // that main-track reads need. The refusal comes before the line is taken.
  fake->aendere([](fakes::FakeZ21Modell& m) { m.firmware = 0x0121; });
  auto r = treiber->ReadCVPom(ctx, dev, {3, "dcc", 0, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "firmware_alt");
  EXPECT_EQ(r.error().message(), "die Z21-Firmware 1.21 kann das noch nicht (ab 1.22)");
  EXPECT_FALSE(treiber->cvBelegt(dev));
  // The write differs from the read frame in its command byte, EC instead of E4, and in carrying
  // the value 05; the check byte follows from that as 3C.
  const std::string schreiben = hxText("0C 00 40 00 E6 30 00 03 EC 00 05 3C");
  ASSERT_TRUE(treiber->WriteCVPom(ctx, dev, {3, "dcc", 0, 1, 5, 0}));
  EXPECT_EQ(fake->empfangenAnzahl(schreiben), 1u);
}

TEST_F(Z21CVSim, UnknownFirmwareIsNeverRefusedForAge) {
  // A version of 0 means that nothing is known. Comparing it with 1.22 as a number would refuse
  // every such station.
  fake->aendere([](fakes::FakeZ21Modell& m) { m.firmware = 0; });
  auto r = treiber->ReadCVPom(ctx, dev, {3, "dcc", 0, 1});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 3);
}

TEST_F(Z21CVSim, AStationWithoutProgTrackOutputIsRefusedWithoutTakingTheLine) {
  fake->aendere([](fakes::FakeZ21Modell& m) { m.hwTyp = 0x0202; });
  auto v = treiber->ProgGleisVorab(ctx, dev);
  ASSERT_FALSE(v);
  EXPECT_EQ(code(v.error()), "kein_programmiergleis");
  EXPECT_EQ(v.error().message(),
            "diese Zentrale (Roco SmartRail) hat keinen eigenen Programmiergleis-Ausgang");
  auto r = treiber->ReadCVProgTrack(ctx, dev, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "kein_programmiergleis");
  EXPECT_FALSE(treiber->cvBelegt(dev));
  // This is the programming-track read of CV 1, sent as 00 00. The count of zero shows that the
  // refusal comes before anything goes out to the track.
  EXPECT_EQ(fake->empfangenAnzahl(hxText("09 00 40 00 23 11 00 00 32")), 0u);

  // A silent station: nothing known, nothing sent.
  auto stumm = fakes::FakeZ21::starte(netz, "127.0.0.4:21105");
  ASSERT_TRUE(stumm);
  (*stumm)->schweige(true);
  const driver::Device still{.ProductID = driver::kProduktZ21, .Host = "127.0.0.4"};
  auto s = treiber->ProgGleisVorab(ctx, still);
  ASSERT_FALSE(s);
  EXPECT_EQ(code(s.error()), "cv_zeitablauf");
  EXPECT_EQ(s.error().message(), "die Z21 antwortet gerade nicht (Netzwerk, Strom?) — nichts gesendet");
}

TEST_F(Z21CVSim, MainTrackJobsAreCheckedAgainstTheStationsState) {
  // With the track power off no decoder can hear the command, so the job is refused instead of
  // running into a timeout.
  fake->aendere([](fakes::FakeZ21Modell& m) { m.spannungAus = true; });
  auto r = treiber->ReadCVPom(ctx, dev, {3, "dcc", 0, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "fahrstrom_aus");
  // The power is restored in the same step, so that only the programming mode can be the reason
  // for the second refusal.
  fake->aendere([](fakes::FakeZ21Modell& m) {
    m.spannungAus = false;
    m.programmiermodus = true;
  });
  auto w = treiber->WriteCVPom(ctx, dev, {3, "dcc", 0, 1, 5, 0});
  ASSERT_FALSE(w);
  EXPECT_EQ(code(w.error()), "programmiermodus");
  EXPECT_FALSE(treiber->cvBelegt(dev));
}

TEST_F(Z21CVSim, TheDeviceRecordAgesByWhatItKnows) {
  const std::string hwFrage = hxText("04 00 1A 00");
  // One station setup: the messages in `stumm` go unanswered, the record must still be in use at
  // `gleichBisMs` and must be fetched again at `neuAbMs`, both counted from the first query.
  struct Fall {
    const char* name;
    uint16_t firmware;
    FakeZ21NachrichtListe stumm;
    int64_t gleichBisMs, neuAbMs;
  };
  const Fall faelle[] = {
      // Firmware 1.42 or later without the system state: asked again after 5 s.
      {"ohne Stand, 1.43", 0x0143, {{0x0085}}, 4900, 5100},
      // Older firmware has no full system state to miss: kept for 60 s.
      {"ohne Stand, 1.41", 0x0141, {{0x0085}}, 59900, 60100},
      {"vollständig", 0x0143, {}, 59900, 60100},
      // Without the hardware information the record is always short.
      {"ohne Hardware", 0x0143, {{0x001A}}, 4900, 5100},
  };
  int nr = 10;
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // A fresh address for each case, since a record kept for an earlier station would spoil the
    // count.
    const std::string host = base::sprintf("127.0.0.%d", nr++);
    fakes::FakeZ21Modell m;
    m.firmware = f.firmware;
    auto st = fakes::FakeZ21::starte(netz, host + ":21105", m);
    ASSERT_TRUE(st);
    for (const fakes::FakeZ21Nachricht& n : f.stumm) (*st)->schweigeAuf(n);
    const driver::Device d{.ProductID = driver::kProduktZ21, .Host = host};
    const base::Time t0 = uhr.now();
    (void)treiber->ProgGleisVorab(ctx, d);
    // The target is counted from t0 and not from now, because the first query may itself have used
    // up simulated time waiting for answers that never came.
    uhr.sleep(t0.add(std::chrono::milliseconds(f.gleichBisMs)).sub(uhr.now()));
    (void)treiber->ProgGleisVorab(ctx, d);
    // One question if it was answered, three if the station ignores it, as an unanswered question
    // is repeated. The empty list is tested first because it has no element 0 to look at.
    EXPECT_EQ((*st)->empfangenAnzahl(hwFrage), f.stumm.empty() || f.stumm[0].header != 0x001A ? 1u : 3u);
    uhr.sleep(t0.add(std::chrono::milliseconds(f.neuAbMs)).sub(uhr.now()));
    // Counted anew just before the third query, so that only questions caused by the aged record
    // make the number grow.
    const size_t vorher = (*st)->empfangenAnzahl(hwFrage);
    (void)treiber->ProgGleisVorab(ctx, d);
    EXPECT_GT((*st)->empfangenAnzahl(hwFrage), vorher);
  }
}

TEST_F(Z21CVSim, TheStreamsSystemStateTellsThatRailComIsOff) {
  // The value lacks the RailCom bit 0x08 that the accessory tests set.
  fake->aendere([](fakes::FakeZ21Modell& m) { m.faehigkeiten = 0x01; });
  // The driver's own question for the system state stays unanswered, so the knowledge can only
  // come from the report sent to the stream.
  fake->schweigeAuf({0x0085});
  stromAbonnieren();
  fake->fremderFahrstrom(true);  // the station reports its state to the stream
  uhr.waitIdle();
  auto r = treiber->ReadCVPom(ctx, dev, {3, "dcc", 0, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "railcom_aus");
  EXPECT_EQ(r.error().message(), "RailCom ist in der Z21 ausgeschaltet");
  // A write needs no RailCom.
  EXPECT_TRUE(treiber->WriteCVPom(ctx, dev, {3, "dcc", 0, 1, 5, 0}));
}

// --- The programming session ---

TEST_F(Z21CVSim, TwoProgTrackReadsShareOneSessionAndThePowerComesBackAfterwards) {
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(1s);
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 29));
  uhr.sleep(5s);
  // The session ends 3 s after its last job: the second read at 1 s moves the end from 3 s to 4 s,
  // and the power is switched on once, not once per read.
  EXPECT_EQ(empfangenUm(kStromAn), (std::vector<base::Duration>{4s}));
  EXPECT_FALSE(fake->modell().programmiermodus);
  EXPECT_FALSE(fake->modell().spannungAus);
}

TEST_F(Z21CVSim, WithThePowerOffBeforeNothingIsSwitchedOn) {
  // The session restores what it found. The 10 s below are well past the 3 s after which it
  // closes.
  fake->aendere([](fakes::FakeZ21Modell& m) { m.spannungAus = true; });
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(10s);
  EXPECT_TRUE(empfangenUm(kStromAn).empty());
}

TEST_F(Z21CVSim, StayOffSignsDuringTheSessionKeepThePowerOff) {
  // `zeichen` produces the sign that the power should stay off, once each from this driver's user,
  // from another client and from the track.
  struct Fall {
    const char* name;
    std::function<void()> zeichen;
  };
  const Fall faelle[] = {
      {"Benutzer", [&] { ASSERT_TRUE(treiber->SetTrackPower(ctx, dev, false)); }},
      {"Nothalt", [&] { fake->fremderNothalt(); }},
      {"Kurzschluss", [&] { fake->kurzschluss(true); }},
  };
  stromAbonnieren();
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Undoes what the case before left behind; a station still without power would make the next
    // case pass for the wrong reason.
    fake->kurzschluss(false);
    fake->aendere([](fakes::FakeZ21Modell& m) {
      m.spannungAus = false;
      m.nothalt = false;
      m.programmiermodus = false;
    });
    // The recording grows over all cases, so only the difference says something about this one.
    const size_t vorher = empfangenUm(kStromAn).size();
    ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
    uhr.sleep(1s);
    f.zeichen();
    uhr.sleep(5s);
    EXPECT_EQ(empfangenUm(kStromAn).size(), vorher);
  }
}

TEST_F(Z21CVSim, PowerSwitchedOnBetweenJobsIsWantedOnAtTheEnd) {
  stromAbonnieren();
  fake->aendere([](fakes::FakeZ21Modell& m) { m.spannungAus = true; });
  // The station stays in programming mode, so the end of the session has something to do.
  fake->klemmeProgrammiermodus(true);
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(1s);
  // The power was off at the start, which alone would mean leaving it off. Switching it on at 1 s
  // replaces that wish, and the closing at 3 s sends the command.
  fake->fremderFahrstrom(true);
  // Stops at 3.5 s, after the first attempt and before the next one, which a stuck station would
  // get at 7 s.
  uhr.sleep(2500ms);
  EXPECT_EQ(empfangenUm(kStromAn), (std::vector<base::Duration>{3s}));
}

TEST_F(Z21CVSim, APowerOffReportDuringARunningJobIsNoStayOffSign) {
  stromAbonnieren();
  fake->progSkript({fakes::FakeZ21CVArt::normal, 2s});
  aufgaben.go([&](base::Context) {
    uhr.sleep(1s);
    net::Addr an;
    // Keeps the partner of the last datagram the station received, which is the address of the
    // driver's current socket, so the forged report reaches it there.
    for (const fakes::FakeZ21Datagramm& d : fake->aufzeichnung())
      if (d.empfangen) an = d.partner;
    (void)fake->sendeRoh(an, hxText("07 00 40 00 61 00 61"));
  });
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(5s);
  // The answer comes at 2 s and the session closes 3 s later. The power-off report at 1 s fell
  // into the running job and is not taken as anybody's wish.
  EXPECT_EQ(empfangenUm(kStromAn), (std::vector<base::Duration>{5s}));
}

TEST_F(Z21CVSim, AMainTrackJobClosesTheSessionFirst) {
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(1s);
  // The main track is refused while the station is in programming mode, so the session has to
  // close now and not at 3 s. The power command at 1 s shows it, and the later count shows that
  // the old closing time no longer fires.
  auto r = treiber->ReadCVPom(ctx, dev, {3, "dcc", 0, 1});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(empfangenUm(kStromAn), (std::vector<base::Duration>{1s}));
  uhr.sleep(5s);
  EXPECT_EQ(empfangenUm(kStromAn).size(), 1u);
}

TEST_F(Z21CVSim, AStationStuckInProgrammingModeIsTriedThreeTimes) {
  fake->klemmeProgrammiermodus(true);
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  uhr.sleep(20s);
  // The first attempt comes 3 s after the job, the others 4 s apart. After the third the session
  // gives up, so a stuck station does not keep it open for good.
  EXPECT_EQ(empfangenUm(kStromAn), (std::vector<base::Duration>{3s, 7s, 11s}));
  // The session's subscription was the last one: the socket closes with log-off.
  EXPECT_EQ(empfangenUm(kAbmelden), (std::vector<base::Duration>{12s}));
}

TEST_F(Z21CVSim, AStayOffSignWhileTheClosingAsksWins) {
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 1));
  // The delay opens a gap: the closing asks the station at 3 s and has its answer at 3.3 s at the
  // earliest, while the wish for no power arrives at 3.1 s. The wish must be looked at again after
  // the answer.
  fake->verzoegere(300ms);
  uhr.sleep(3100ms);
  treiber->sitzungFahrstromGewollt(false, dev);
  uhr.sleep(5s);
  EXPECT_TRUE(empfangenUm(kStromAn).empty());
}

// --- Accessory decoders ---

TEST(Z21ZubehoerCV, Frames) {
  EXPECT_EQ(hexOf(*POMZubehoerLiesByte(0, 1)), "0C 00 40 00 E6 31 00 08 E4 00 00 3B");
  auto a4 = zubehoerPOMAdresse(4);
  ASSERT_TRUE(a4);
  EXPECT_EQ(base::sprintf("%02X %02X", (*a4)[0], (*a4)[1]), "00 18");
  EXPECT_EQ(hexOf(*POMZubehoerSchreibeByte(4, 1, 5)), "0C 00 40 00 E6 31 00 18 EC 00 05 26");
  auto a2043 = zubehoerPOMAdresse(2043);
  ASSERT_TRUE(a2043);
  EXPECT_EQ(base::sprintf("%02X %02X", (*a2043)[0], (*a2043)[1]), "1F EE");
  EXPECT_EQ(zubehoerPOMAdresse(2044).error().message(),
            "z21: Zubehör-Leitung 2044 liegt im Rundruf-Bereich (höchstens 2043)");
  EXPECT_EQ(POMZubehoerSchreibeByte(0, 1, 256).error().message(), "z21: CV-Wert 256 außerhalb 0…255");
}

class Z21ZubehoerCVSim : public Z21CVSim {
 protected:
  // A station that reports RailCom and, with `rcn213`, RCN-213 counting; an accessory decoder
  // at turnout address 9 and one at 1.
  void melden(bool rcn213, uint8_t faehigkeiten = 0x08) {
    fake->aendere([&](fakes::FakeZ21Modell& m) {
      m.faehigkeiten = faehigkeiten;
      m.zustandEx = rcn213 ? 0x20 : 0;
      m.zubehoerDecoder[9] = dec9;
      m.zubehoerDecoder[1] = dec1;
    });
  }
  // Opens a watch, reads, and takes the answer (or none within 12 s).
  std::optional<driver::CVAnswer> lies(int64_t adresse, int64_t cv) {
    // The watch is opened before the read, because the read only reports that it was sent and the
    // answer comes through the watch's channel. A refused read is handed back as an answer with
    // its error, so callers have one place to look.
    auto abo = treiber->WatchAccessoryCV(dev, adresse, cv);
    EXPECT_TRUE(abo) << abo.error().message();
    if (!abo) return std::nullopt;
    auto r = treiber->ReadAccessoryCV(ctx, dev, {adresse, "dcc", cv, 0});
    std::optional<driver::CVAnswer> a;
    if (r)
      base::select(base::recvCase(abo->c, [&](std::optional<driver::CVAnswer> v) { a = v; }),
                   base::timeoutCase(uhr, 12s, [] {}));
    else
      a = driver::CVAnswer{.Err = r.error()};
    abo->cancel();
    return a;
  }
  // Shared with the station's model, so a test can look into a decoder or silence one of its CVs
  // while the station is running.
  std::shared_ptr<fakes::FakeDecoder> dec9 =
      std::make_shared<fakes::FakeDecoder>(std::map<int64_t, uint8_t>{{51, 15}});
  std::shared_ptr<fakes::FakeDecoder> dec1 = std::make_shared<fakes::FakeDecoder>();
};

TEST_F(Z21ZubehoerCVSim, ReadAndWriteWithAndWithoutRCN213) {
  melden(false);
  auto a = lies(1, 1);
  ASSERT_TRUE(a && !a->Err) << (a && a->Err ? a->Err->message() : "keine Antwort");
  EXPECT_EQ(fake->empfangenAnzahl(hxText("0C 00 40 00 E6 31 00 08 E4 00 00 3B")), 1u);
  EXPECT_TRUE(a->Exakt);
  auto neun = lies(9, 51);
  ASSERT_TRUE(neun && !neun->Err);
  EXPECT_EQ(neun->Value, 15);

  uhr.sleep(15s);
  melden(true);
  // The device record is fetched again after a minute.
  uhr.sleep(60s);
  // The same turnout 1 that was sent as 00 08 before now goes out as 00 18, the first line having
  // moved from 0 to 4.
  ASSERT_TRUE(treiber->WriteAccessoryCV(ctx, dev, {1, "dcc", 1, 5}));
  EXPECT_EQ(fake->empfangenAnzahl(hxText("0C 00 40 00 E6 31 00 18 EC 00 05 26")), 1u);
  EXPECT_EQ(dec1->cv(1), 5);
  EXPECT_EQ(treiber->WeichenZaehlungRCN213(dev).ja, true);
  EXPECT_EQ(treiber->WeichenZaehlungRCN213(dev).bekannt, true);
  EXPECT_EQ(treiber->AccessoryCVHoert(dev).ja, true);

  ASSERT_TRUE(treiber->WriteAccessoryCV(ctx, dev, {2040, "dcc", 1024, 255}));
  const Bytes hoch = *POMZubehoerSchreibeByte(2043, 1024, 255);
  EXPECT_EQ(fake->empfangenAnzahl(std::string(hoch.begin(), hoch.end())), 1u);
}

TEST_F(Z21ZubehoerCVSim, InvalidRequestsSendNothing) {
  melden(true);
  const size_t vorher = fake->empfangen().size();
  struct fall {
    int64_t adresse;
    std::string proto;
    int64_t cv;
    int64_t wert;
    std::string text;
  };
  const fall faelle[] = {
      {2041, "dcc", 1, 0, "Befehl ungültig: z21: Weiche 2041 träfe mit RCN-213"},
      {2044, "dcc", 1, 0, "Befehl ungültig: z21: Weiche 2044 träfe mit RCN-213"},
      {2045, "dcc", 1, 0, "Befehl ungültig: z21: Weichenadresse 2045 außerhalb 1…2044"},
      {1, " MM ", 1, 0, "Befehl ungültig: Zubehör-CVs gibt es nur bei DCC, nicht bei mm"},
      {1, "dcc", 1025, 0, "Befehl ungültig: CV 1025 außerhalb 1…1024"},
      {1, "dcc", 1, 256, "Befehl ungültig: CV-Wert 256 außerhalb 0…255"},
  };
  for (const fall& f : faelle) {
    auto w = treiber->WriteAccessoryCV(ctx, dev, {f.adresse, f.proto, f.cv, f.wert});
    ASSERT_FALSE(w) << f.adresse;
    EXPECT_TRUE(w.error().is(driver::kBefehlUngueltig));
    EXPECT_TRUE(w.error().message().starts_with(f.text)) << w.error().message();
    // A read carries no value. Repeating the case with 256 as a read would be a valid request and
    // would send a frame.
    if (f.wert == 0) {
      auto r = treiber->ReadAccessoryCV(ctx, dev, {f.adresse, f.proto, f.cv, 0});
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with(f.text)) << r.error().message();
    }
  }
  // A watch is refused for the same address, so nobody waits for an answer that cannot come.
  EXPECT_FALSE(treiber->WatchAccessoryCV(dev, 2041, 1));
  EXPECT_EQ(fake->empfangen().size(), vorher);
}

TEST_F(Z21ZubehoerCVSim, ASecondReadWhileTheWatchIsBoundSendsNothingAndBothGetTheAnswer) {
  melden(false);
  auto a = treiber->WatchAccessoryCV(dev, 9, 51);
  auto b = treiber->WatchAccessoryCV(dev, 9, 51);
  ASSERT_TRUE(a && b);
  // The second read for the same turnout and CV joins the one under way. Both report success, one
  // frame goes out, and the answer is handed to each watch.
  ASSERT_TRUE(treiber->ReadAccessoryCV(ctx, dev, {9, "dcc", 51, 0}));
  ASSERT_TRUE(treiber->ReadAccessoryCV(ctx, dev, {9, "dcc", 51, 0}));
  std::vector<int64_t> werte;
  for (auto* abo : {&*a, &*b})
    base::select(base::recvCase(abo->c,
                                [&](std::optional<driver::CVAnswer> v) {
                                  if (v && !v->Err) werte.push_back(v->Value);
                                }),
                 base::timeoutCase(uhr, 5s, [] {}));
  EXPECT_EQ(werte, (std::vector<int64_t>{15, 15}));
  const std::string rahmen = hxText("0C 00 40 00 E6 31 00 28 E4 32 00 " +
                                    base::sprintf("%02X", 0xE6 ^ 0x31 ^ 0x00 ^ 0x28 ^ 0xE4 ^ 0x32));
  EXPECT_EQ(fake->empfangenAnzahl(rahmen), 1u);
  a->cancel();
  // Cancelling a second time must do nothing, also while the other watch is still open.
  a->cancel();
  b->cancel();
}

TEST_F(Z21ZubehoerCVSim, WithoutTheCountingEveryAccessIsRefused) {
  // Before any job or system-state record nothing is known and no line is made.
  EXPECT_FALSE(treiber->AccessoryCVHoert(dev).ja);
  EXPECT_FALSE(treiber->AccessoryCVHoert(dev).bekannt);
  EXPECT_FALSE(treiber->WeichenZaehlungRCN213(dev).bekannt);
  // The counting bit is set but the capabilities byte is 0. The driver then does not rely on the
  // bit: a guess could program the decoder of another turnout, so it refuses.
  melden(true, 0);
  auto w = treiber->WriteAccessoryCV(ctx, dev, {1, "dcc", 1, 5});
  ASSERT_FALSE(w);
  EXPECT_EQ(code(w.error()), "rcn213_unklar");
  // The station's firmware is new enough: the refusal does not send it to an update.
  EXPECT_NE(w.error().message().find("die Z21 (Firmware 1.43) meldet in ihrem Systemzustand keine "
                                     "Weichenzählung"),
            std::string::npos)
      << w.error().message();
  auto r = lies(1, 1);
  ASSERT_TRUE(r && r->Err);
  EXPECT_EQ(code(*r->Err), "rcn213_unklar");
  EXPECT_FALSE(treiber->cvBelegt(dev));
  const driver::Bekannt z = treiber->WeichenZaehlungRCN213(dev);
  const driver::Bekannt h = treiber->AccessoryCVHoert(dev);
  EXPECT_EQ(std::make_pair(z.ja, z.bekannt), std::make_pair(false, false));
  EXPECT_EQ(std::make_pair(h.ja, h.bekannt), std::make_pair(false, false));
  EXPECT_EQ(fake->empfangenAnzahl(hxText("0C 00 40 00 E6 31 00 18 EC 00 05 26")), 0u);
}

// A read whose answer nobody waits for any more (every watch bound to it was cancelled, as
// the server does once it gave up after 3 s) frees the line at once: the next read is sent.
TEST_F(Z21ZubehoerCVSim, AReadNobodyWaitsForAnyMoreFreesTheLineAtOnce) {
  melden(false);
  // CV 60 gets no answer, so only the watches decide how long the read keeps the line.
  dec9->stumm(60);
  auto a = treiber->WatchAccessoryCV(dev, 9, 60);
  auto b = treiber->WatchAccessoryCV(dev, 9, 60);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(treiber->ReadAccessoryCV(ctx, dev, {9, "dcc", 60, 0}));
  uhr.sleep(3s);
  a->cancel();
  uhr.waitIdle();
  EXPECT_TRUE(treiber->cvBelegt(dev)) << "one watch still waits";
  b->cancel();
  // The repeated cancel must not count as another watch leaving.
  b->cancel();
  uhr.waitIdle();
  EXPECT_FALSE(treiber->cvBelegt(dev));
  const base::Time vor = uhr.now();
  auto n = lies(9, 51);
  ASSERT_TRUE(n && !n->Err) << (n && n->Err ? n->Err->message() : "keine Antwort");
  EXPECT_EQ(n->Value, 15);
  // Below the second a read would spend waiting for a taken line, so the line really was free at
  // once.
  EXPECT_LT(uhr.now().sub(vor), 1s);
}

TEST_F(Z21ZubehoerCVSim, AReadWaitsOneSecondForTheLineAWriteTen) {
  melden(false);
  // A main-track locomotive read without answer holds the line for 12.5 s.
  fake->hauptSkript({fakes::FakeZ21CVArt::nie, {}});
  aufgaben.go([&](base::Context) { (void)treiber->ReadCVPom(ctx, dev, {3, "dcc", 0, 1}); });
  uhr.sleep(100ms);
  const base::Time vor = uhr.now();
  auto r = treiber->ReadAccessoryCV(ctx, dev, {9, "dcc", 51, 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "cv_belegt");
  EXPECT_EQ(uhr.now().sub(vor), 1s);
  const base::Time vorSchreiben = uhr.now();
  auto w = treiber->WriteAccessoryCV(ctx, dev, {9, "dcc", 51, 3});
  ASSERT_FALSE(w);
  EXPECT_EQ(code(w.error()), "cv_belegt");
  // The two waits run from 0.1 s to 1.1 s and on to 11.1 s, all before the line is freed at 12.5
  // s, so neither job could have got it.
  EXPECT_EQ(uhr.now().sub(vorSchreiben), 10s);
  // Lets the held line run out at 12.5 s before the fixture is taken down.
  uhr.sleep(5s);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
