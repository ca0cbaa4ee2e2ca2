// The judgement of the calibration run on the simulated clock: a gate that answers its bus
// commands as scripted and reports, per pass, the passage the test gives it; the run's drive
// commands go through the server's own drive-command sender.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "base/format.h"
#include "base/task_group.h"
#include "einheit/einheit.h"
#include "server/analog/analog.h"
#include "server/einmessen/einmessen.h"
#include "server/fahren/auftrag.h"
#include "server/messfahrt/messfahrt.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace db = sirdal::dravobus;

// What the gate reports in one pass.
enum class art { gueltig, vorlaeufig, ohneWert, klemmt, stumm };
// One scripted passage. Speeds are in tenths of km/h, so 300 is 30.0 km/h, and lengths in
// millimetres, where 0 means that no length is reported. The default kind sends nothing at all.
struct durchfahrt {
  art a = art::stumm;
  int64_t kmh10 = 0;
  int64_t laengeMm = 0;
};
durchfahrt gueltig(int64_t v, int64_t mm = 0) { return {art::gueltig, v, mm}; }
durchfahrt vorlaeufig(int64_t v) { return {art::vorlaeufig, v, 0}; }
constexpr durchfahrt ohneWert{art::ohneWert}, klemmt{art::klemmt}, stumm{art::stumm};

// Turns a passage into the gate's reports in the order they arrive: one sensor, the speed, a
// length if there is one, the other sensor, and last a report without InProgress that closes the
// passage. klemmt stops after the first sensor and so never closes; ohneWert passes both sensors
// and closes without a speed.
std::vector<einmessTsEvt> ereignisse(const durchfahrt& d) {
  switch (d.a) {
    case art::stumm:
      return {};
    case art::klemmt:
      return {{.Kind = 1, .InProgress = true, .SensorL = true}};
    case art::ohneWert:
      return {{.Kind = 1, .InProgress = true, .SensorL = true},
              {.Kind = 1, .InProgress = true, .SensorR = true},
              {.Kind = 1}};
    default:
      break;
  }
  // gueltig and vorlaeufig share this path; a provisional speed carries the same value with Valid
  // off.
  const bool g = d.a == art::gueltig;
  std::vector<einmessTsEvt> e{{.Kind = 1, .InProgress = true, .SensorL = true},
                              {.Kind = 1, .Value = d.kmh10, .Valid = g, .InProgress = true}};
  if (d.laengeMm > 0)
    e.push_back({.Kind = 2, .Value = d.laengeMm, .Valid = true, .InProgress = true});
  e.push_back({.Kind = 1, .InProgress = true, .SensorR = true});
  e.push_back({.Kind = 1, .Value = g ? 0 : 0});
  return e;
}

// Runs a whole calibration job against a scripted bus and the simulated clock. laufen calls
// einmessRun in the test's own thread while two tasks work beside it, one sending the queued drive
// commands and one feeding the gate's passages. Afterwards ende holds the final progress, and the
// stored curve and the log are read from the server. Whatever a test wants to script, such as
// refused commands, the tolerance setting or the pass hook, has to be set before laufen.
class Urteil : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    base::MutexLock lock(s->mu);
    project::Loco l = project::testing::lok("L1", "Taurus", "dcc", 3);
    l.SpeedSteps = 28;
    s->project.Locos.push_back(l);
  }
  void TearDown() override {
    // The unit is a global setting, so it is put back here for the tests that follow.
    einheit::Setzen(false);
    // The sender task works on the server, so the tasks end before the server stops.
    tasks.stop();
    s->stop();
  }
  // The transport of this client is the lambda: it records each command with its payload and then
  // answers or refuses it. It holds this, so the client must not outlive the fixture.
  db::Client client() {
    return db::Client(
        [this](const std::string&, int, const std::string&, uint8_t cmd, std::span<const uint8_t> p,
               base::Duration) -> base::Result<dravo::Packet> {
          std::lock_guard l(mu);
          bus.push_back({cmd, std::vector<uint8_t>(p.begin(), p.end())});
          // Both kinds of refusal come after the recording, so anzahl counts attempts and not
          // successes. bus9B advances only for a 0x9B that is not in verweigert. With neunBErlaubt
          // = 0 the first one fails already, since 0 >= 0; with 1 it would be the second.
          if (verweigert.contains(cmd) || (cmd == 0x9B && bus9B++ >= neunBErlaubt))
            return base::fail("vom Gerät abgelehnt (NACK)");
          dravo::Packet a;
          // Only this command gets a payload. toleranz is its byte 5, the same index at which the
          // restore test reads the flag in the 0x9B payload.
          if (cmd == 0x9E)
            a.Payload = json::Bytes(std::vector<uint8_t>{7, 0x03, 0x66, 0, laenge, toleranz});
          return a;
        },
        1s, uhr);
  }
  // Runs the job to its end with the passes as given, one per drive into the gate.
  void laufen(std::vector<int64_t> steps, std::vector<durchfahrt> paesse, bool ersetzen = false) {
    job = std::make_shared<einmessJob>();
    job->itfID = "ost";
    job->busAddr = 7;
    job->ersetzen = ersetzen;
    // The job has a context apart from that of the task group, so a test can cancel the run while
    // the sender and the feeder keep going until TearDown.
    base::WithCancel wc = base::withCancel(base::Context::background());
    job->ctx = wc.ctx;
    job->cancel = wc.cancel;
    // steps must not be empty, because the result of max_element is dereferenced. The highest step
    // sets the length of both lists: {10, 12} gives 12 entries.
    const int64_t maxStep = *std::max_element(steps.begin(), steps.end());
    job->update([&](einmessProgress& m) {
      m.running = true;
      m.locoId = "L1";
      m.fwd = std::vector<int64_t>(static_cast<size_t>(maxStep), 0);
      m.rev = std::vector<int64_t>(static_cast<size_t>(maxStep), 0);
    });
    // Without this task the drive commands would stay in the queue until it is full.
    tasks.go([this](base::Context ctx) { s->fahrauftraege().sender.laufen(ctx); });
    // Each time a pass begins, its passage follows (after the run emptied the channel).
    tasks.go([this, paesse, j = job](base::Context ctx) {
      // Counts passes and goes on past the end of the script. Passes beyond it get no reports,
      // just like stumm.
      size_t k = 0;
      bool imPass = false;
      // Polls on the simulated clock. A pass begins when the phase changes to fahren or
      // nachmessen, and imPass keeps the same pass from being fed twice. Two passes are told apart
      // only if a poll sees another phase between them.
      while (uhr.sleepCtx(ctx, 50ms)) {
        const std::string phase = j->snapshot().first.phase;
        const bool jetzt = phase == "fahren" || phase == "nachmessen";
        if (jetzt && !imPass) {
          if (k < paesse.size())
            for (const einmessTsEvt& e : ereignisse(paesse[k]))
              (void)j->events.offer(e, base::Offer::reportFull);
          // Runs in the feeder's task, after the reports of the pass have been offered.
          if (beimPass) beimPass(*j);
          ++k;
        }
        imPass = jetzt;
      }
    });
    // The run works with a copy taken under the lock. The lock is released before einmessRun,
    // which stores its results in the same project.
    project::Loco lok;
    {
      base::MutexLock lock(s->mu);
      lok = s->project.Locos[0];
    }
    project::Interface itf;
    itf.ID = "ost";
    auto c = std::make_shared<const db::Client>(client());
    // Returns only when the run is over, so the snapshot below is the final state.
    s->messfahrten().einmessen().einmessRun(job->ctx, job, lok, itf, c, steps);
    ende = job->snapshot().first;
  }
  // One note per pass in driving order, so notizen()[i] belongs to ende.passes[i].
  std::vector<std::string> notizen() const {
    std::vector<std::string> out;
    for (const einmessPassResult& p : ende.passes) out.push_back(p.note);
    return out;
  }
  // With the default of −1 every entry that has a text is returned. With a severity given, entries
  // whose sev is missing or not a number are left out.
  std::vector<std::string> logbuch(int sev = -1) {
    base::MutexLock lock(s->mu);
    std::vector<std::string> out;
    for (const json::Value& e : s->project.Logbuch) {
      const json::Value* msg = e.find("msg");
      const json::Value* sv = e.find("sev");
      if (sev >= 0 && (!sv || !sv->isNumber() || sv->asNumber() != sev)) continue;
      if (msg && msg->isString()) out.push_back(msg->asString());
    }
    return out;
  }
  // Compares only the start of an entry, so tests can leave out its changing tail.
  bool imLogbuch(std::string_view anfang, int sev = -1) {
    for (const std::string& m : logbuch(sev))
      if (m.rfind(anfang, 0) == 0) return true;
    return false;
  }
  project::LocoSpeedCurve kurve() {
    base::MutexLock lock(s->mu);
    return s->project.Locos[0].SpeedCurve;
  }
  size_t anzahl(uint8_t cmd) {
    std::lock_guard l(mu);
    size_t n = 0;
    for (const auto& [c, _] : bus) n += c == cmd;
    return n;
  }

  std::unique_ptr<Server> s;
  std::shared_ptr<einmessJob> job;
  // Called by the feeder at the start of every pass.
  std::function<void(einmessJob&)> beimPass;
  einmessProgress ende;
  base::TaskGroup tasks;
  // Guards bus and bus9B, which the transport changes during a run. The project has its own mutex
  // in the server.
  std::mutex mu;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> bus;
  std::set<uint8_t> verweigert;
  size_t bus9B = 0, neunBErlaubt = 1000;
  uint8_t laenge = 0, toleranz = 0;
};

TEST_F(Urteil, NoMovementOnTheFirstPassTriesTheOtherDirectionOnce) {
  // One step takes two passes, one per direction. The retry in the other direction comes on top
  // and does not use up the second pass, which makes three.
  laufen({3}, {stumm, stumm, gueltig(300)});
  ASSERT_EQ(ende.passes.size(), 3u);
  EXPECT_EQ(notizen()[0], "keine Bewegung — probiere die andere Richtung");
  EXPECT_EQ(notizen()[1], "keine Bewegung");
  EXPECT_NE(ende.passes[0].dirFwd, ende.passes[1].dirFwd);
  // The second standstill keeps the direction for pass 2.
  EXPECT_EQ(ende.passes[1].dirFwd, ende.passes[2].dirFwd);
  EXPECT_EQ(notizen()[2], "30.0 km/h");
  EXPECT_EQ(ende.phase, "fertig") << ende.err;
}

TEST_F(Urteil, ThreeFailedPassesInARowAbortAndKeepWhatWasTaken) {
  // The three failures have different causes, ohneWert twice and klemmt once, and still count as
  // one row. The value of the first pass is stored in spite of the abort.
  laufen({10, 12}, {gueltig(300), ohneWert, ohneWert, klemmt});
  EXPECT_EQ(ende.err,
            "die Lok kam 3-mal in Folge nicht messbar durchs Tor — bitte Gleis und "
            "Sensoren prüfen");
  EXPECT_EQ(notizen().back(), "im Tor liegengeblieben? (Sensor aktiv, keine saubere Ausfahrt)");
  EXPECT_EQ(notizen()[1], "Durchfahrt ohne gültigen Messwert — wird nachgemessen");
  EXPECT_TRUE(imLogbuch("TROTZ ABBRUCH — 1 neue Messwerte", 1))
      << ::testing::PrintToString(logbuch());
  EXPECT_TRUE(imLogbuch("ABGEBROCHEN — die Lok kam 3-mal", 3));
  const project::LocoSpeedCurve k = kurve();
  // Step 10 sits at index 9. This must be an ASSERT, because the next line would read past the end
  // of a shorter curve.
  ASSERT_GE(k.Forward.size(), 10u);
  EXPECT_EQ(k.Forward[9], 300);
}

TEST_F(Urteil, StandstillsAtLowStepsNeverAbort) {
  // Three standstills in a row, but at steps 2 and 3 they do not count towards an abort. The valid
  // first pass matters too: a standstill there would bring the retry in the other direction and
  // shift the notes.
  laufen({2, 3}, {gueltig(100), stumm, stumm, stumm});
  EXPECT_EQ(ende.phase, "fertig") << ende.err;
  EXPECT_EQ(notizen()[1], "keine Bewegung");
  EXPECT_EQ(notizen()[3], "keine Bewegung");
}

TEST_F(Urteil, AfterAStuckPassTheNextValueIsDiscardedAndQueued) {
  // The second pass sticks in the gate, so the report in the third could still belong to it. The
  // 32.0 km/h is therefore dropped and stored as 0, and the third pass keeps the direction because
  // the locomotive never got through.
  laufen({10, 12}, {gueltig(300), klemmt, gueltig(320), gueltig(330), gueltig(340), gueltig(345),
                    gueltig(330)});
  ASSERT_GE(ende.passes.size(), 3u);
  EXPECT_EQ(ende.passes[1].dirFwd, ende.passes[2].dirFwd);
  EXPECT_EQ(notizen()[2],
            "32.0 km/h verworfen — Zuordnung nach Liegenbleiben unsicher, wird "
            "nachgemessen");
  EXPECT_EQ(ende.passes[2].kmh10, 0);
}

TEST_F(Urteil, ARemeasureCloseToTheFirstValueIsConfirmedWithTheMean) {
  {
    base::MutexLock lock(s->mu);
    // Step 7 stored at 30.0 km/h: 40.0 km/h at step 5 is faster than it allows.
    s->project.Locos[0].SpeedCurve.Forward = std::vector<int64_t>{0, 0, 0, 0, 0, 0, 300};
  }
  // The first two passes measure step 5, the last two remeasure it. The tolerance is the larger of
  // 20 and a tenth of the first value, here 40: 430 is 30 away from 400, so the mean (400 + 430) /
  // 2 = 415 is taken.
  laufen({5}, {gueltig(400), gueltig(400), gueltig(430), gueltig(430)});
  ASSERT_EQ(ende.passes.size(), 4u);
  EXPECT_EQ(notizen()[0], "⚠ 40.0 km/h — schneller als FS 7 (30.0 km/h); wird nachgemessen");
  EXPECT_EQ(notizen()[2], "⚠ bestätigt: 2× ~41.5 km/h — die Lok ist da wirklich so");
  EXPECT_EQ(ende.passes[2].kmh10, 415);
  EXPECT_EQ(ende.phase, "fertig") << ende.err;
}

TEST_F(Urteil, ARemeasureFarFromTheFirstValueLeavesItToPlausibility) {
  {
    base::MutexLock lock(s->mu);
    // Step 7 is stored at 6.0 km/h, slower than the 10.0 km/h that step 5 is about to deliver.
    s->project.Locos[0].SpeedCurve.Forward = std::vector<int64_t>{0, 0, 0, 0, 0, 0, 60};
  }
  laufen({5}, {gueltig(100), gueltig(100), gueltig(125), gueltig(70)});
  ASSERT_EQ(ende.passes.size(), 4u);
  // 125 is 25 away from 100, more than max(20, 10): plausibility says no.
  EXPECT_EQ(notizen()[2].rfind("2× unplausibel (schneller als FS 7", 0), 0u) << notizen()[2];
  // 70 is 30 away from 100 and confirms nothing either, but plausibility has no objection to it,
  // so it replaces the first value.
  EXPECT_EQ(notizen()[3], "↻ nachgemessen: 7.0 statt 10.0 km/h");
}

TEST_F(Urteil, TheRemeasureRoundStopsAfterTenExtraPasses) {
  // Provisional values without a neighbour are all queued.
  std::vector<durchfahrt> p(26, vorlaeufig(200));
  // Eight steps in two directions are 16 passes, and each of them is queued. Ten are driven again,
  // which gives 26 passes and leaves 6 entries open.
  laufen({6, 7, 8, 9, 10, 11, 12, 13}, p);
  EXPECT_EQ(ende.passes.size(), 26u);
  EXPECT_EQ(notizen()[0],
            "⚠ 20.0 km/h — nur vorläufiger Wert, noch keine Nachbarstufe zum "
            "Vergleich: wird nachgemessen");
  EXPECT_TRUE(
      imLogbuch("Nachmess-Runde beendet — 6 Stufe(n) blieben offen (Deckel 10 "
                "Extra-Durchfahrten); Lücken werden interpoliert.",
                1));
}

TEST_F(Urteil, WithoutAnyValueNothingIsTaken) {
  {
    base::MutexLock lock(s->mu);
    s->project.Locos[0].SpeedCurve.Forward = std::vector<int64_t>{100, 200};
  }
  // The first pass, its retry in the other direction and the second pass all stand still. The
  // curve stored before must survive such a run unchanged.
  laufen({7}, {stumm, stumm, stumm});
  EXPECT_EQ(ende.err, "keine einzige gültige Messung — nichts übernommen");
  EXPECT_EQ(kurve().Forward, (json::List<int64_t>(std::vector<int64_t>{100, 200})));
}

TEST_F(Urteil, TheImperialUnitShowsMphInTheNotes) {
  // Has to come before the run, which writes the notes as it goes. 12.3 km/h / 1.609 = 7.64, shown
  // as 7.6.
  einheit::Setzen(true);
  laufen({3}, {gueltig(123), gueltig(123)});
  ASSERT_FALSE(ende.passes.empty());
  EXPECT_EQ(notizen()[0], "7.6 mph");
}

TEST_F(Urteil, UnreadableSettingsSwitchNothingAndTakeTheScaleFromTheGauge) {
  // Without the answer to 0x9E the run does not know whether the tolerance was on, so it must
  // neither switch it nor report it, and still finish.
  verweigert = {0x9E};
  laufen({3}, {gueltig(300), gueltig(300)});
  EXPECT_EQ(anzahl(0x9B), 0u);
  EXPECT_FALSE(imLogbuch("Toleranzmessung"));
  EXPECT_EQ(ende.phase, "fertig") << ende.err;
}

TEST_F(Urteil, ToleranceFoundOnIsSwitchedOffForTheRunAndReported) {
  toleranz = 1;
  laufen({3}, {gueltig(300), gueltig(300)});
  EXPECT_TRUE(
      imLogbuch("Toleranzmessung am Tachrin war an — für das Einmessen ausgeschaltet, "
                "danach wieder an.",
                1));
  std::lock_guard l(mu);
  std::vector<uint8_t> letzter;
  // bus is in sending order, so the last 0x9B is the one that restores the setting after the run.
  for (const auto& [c, p] : bus)
    if (c == 0x9B) letzter = p;
  ASSERT_EQ(letzter.size(), 6u);
  EXPECT_EQ(letzter[5], 1);  // restored
}

TEST_F(Urteil, ASwitchThatFailsIsNotTriedAgainNotEvenToRestore) {
  toleranz = 1;
  // The first 0x9B is refused. The count of 1 below includes that attempt, so neither a second try
  // nor a restore was sent.
  neunBErlaubt = 0;
  laufen({3}, {gueltig(300), gueltig(300)});
  EXPECT_EQ(anzahl(0x9B), 1u);
  EXPECT_TRUE(imLogbuch("Toleranzmessung am Tachrin ist an und ließ sich nicht abschalten", 2));
}

TEST_F(Urteil, LengthsTakeTheUpperMiddleWithinTheirBounds) {
  // With two lengths there is no single middle one: the upper, 210 mm, is taken and not the mean
  // of 205.
  laufen({3}, {gueltig(300, 200), gueltig(300, 210)});
  EXPECT_DOUBLE_EQ(ende.lengthCm, 21.0);
  {
    base::MutexLock lock(s->mu);
    EXPECT_DOUBLE_EQ(s->project.Locos[0].LengthCm, 21.0);
    // The length has to match in three places: the progress, the project and this entry.
    EXPECT_DOUBLE_EQ(s->einmessGuard["L1"].LengthCm, 21.0);
  }
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

TEST_F(Urteil, AFullDriveQueueRefusesTheDriveAndTheHaltTriesThreeTimesThenRaisesTheAlarm) {
  Einmessen& e = s->messfahrten().einmessen();
  // No sender runs: the queue fills up.
  for (size_t i = 0; i < kDriveQueuePlatz; ++i)
    ASSERT_TRUE(e.einmessDrive("L1", "Taurus", 1, 1)) << i;
  base::Result<void> fahrt = e.einmessDrive("L1", "Taurus", 2, 1);
  ASSERT_FALSE(fahrt);
  EXPECT_EQ(fahrt.error().message(), "Fahr-Sender ausgelastet — Befehl kam nicht durch");
  // Read after the refused drive, so that only the time of the halt is measured.
  const base::Time t0 = uhr.now();
  base::Result<void> halt = e.einmessHalt("L1", "Taurus", 1);
  EXPECT_FALSE(halt);
  // Two pauses of 300 ms between the three direct attempts.
  EXPECT_GE(uhr.now().sub(t0), 600ms);
  // Three failed attempts may raise one alarm only, once in the project's log and once in the
  // process output.
  std::vector<std::string> alarm;
  for (const std::string& m : logbuch(3))
    if (m.rfind("ALARM — der Halt-Befehl kam nicht durch", 0) == 0) alarm.push_back(m);
  EXPECT_EQ(alarm.size(), 1u);
  size_t zeilen = 0;
  for (const std::string& z : prozessZeilen())
    zeilen += z.find("🛑 Einmessen ALARM: HALT für Taurus kam nicht durch") != std::string::npos;
  EXPECT_EQ(zeilen, 1u);
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

TEST_F(Urteil, TheAnalogTakeOverEndsTheRunWithItsReason) {
  // The gate stays silent; the analog mode notes its reason for this job and the job ends.
  beimPass = [this](einmessJob& j) {
    // The reason is noted before the cancel. The other way round the run could end before there is
    // a reason to report.
    s->analog().analogEinmessBeenden(&j, "Taurus", "Analogfahrt an Ostrel unterbrochen");
    j.cancel();
  };
  laufen({7}, {});
  EXPECT_EQ(ende.err, "Analogfahrt an Ostrel unterbrochen");
  EXPECT_TRUE(imLogbuch("ABGEBROCHEN — Analogfahrt an Ostrel unterbrochen", 3));
}

}  // namespace
}  // namespace talvor::server
