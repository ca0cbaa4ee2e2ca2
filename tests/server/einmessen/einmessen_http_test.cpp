// The speed-gate calibration as the program wires it, over real HTTP on 127.0.0.1 with the fake
// Ostrel station on loopback: its gate (bus address 7) reports passages over the station's
// event stream, in its automatic mode whenever the calibration locomotive is driven.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/json_record.h"
#include "base/select.h"
#include "fakes/fake_ostrel.h"
#include "server/bus/bus.h"
#include "server/einmessen/einmessen.h"
#include "server/log_ring.h"
#include "server/lok/eine_zentrale.h"
#include "server/messfahrt/messfahrt.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// The request bodies and expected texts spell out the same 7 and must change together with it.
constexpr int64_t kTor = 7;
// Also the filter in fahrstufen(), which passes over commands for other addresses.
constexpr int64_t kLokAdresse = 3;

// Puts a gate and two locos in place before the server starts. Tests drive the routes over HTTP
// and then compare three sides: the answers, the project under server->mu, and the commands the
// fake station received.
class EinmessenHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    fake.bus().modul({.adresse = kTor, .typ = 5, .name = "Tor"});
    projekt = [this](project::File& f) {
      project::Loco l = project::testing::lok("L1", "Taurus", "dcc", kLokAdresse);
      // Bounds the steps a start request may mark: 200 and 300 do not exist on this scale.
      l.SpeedSteps = 28;
      // Ties the loco to the station "ost". A marker is acted on only by the station its loco
      // belongs to, see AMarkerOfALocomotiveAtAnotherStationStays.
      l.Interface = "ost";
      f.Locos.push_back(l);
      // Address 0 means no digital address; this loco exists for the refusal of a start.
      project::Loco ohne = project::testing::lok("L0", "Ohne", "dcc", 0);
      f.Locos.push_back(ohne);
      // Runs last, so a test can change the locos added above. It has to be set before starten()
      // or online(), and it may stay empty.
      if (mehr) mehr(f);
    };
    // Log lines can come from the server's own threads, hence the mutex around each access to the
    // list.
    prozessLog = [this](std::string_view z) {
      std::lock_guard l(logMu);
      log.emplace_back(z);
    };
  }
  void online() {
    starten(ostrelItf(fake.port()));
    Antwort on = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(on.status, 200) << on.body;
    // Waits for the station's event stream to be subscribed; a gate event sent earlier would reach
    // nobody.
    ASSERT_TRUE(bisWahr([&] { return fake.abonnenten() >= 1; }));
  }
  // The answer with its closing line break taken off.
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    // The qualified name calls the base class; without it this method would call itself.
    Antwort a = EineZentraleHttp::senden(methode, pfad, body);
    if (!a.body.empty() && a.body.back() == '\n') a.body.pop_back();
    return a;
  }
  Antwort start(std::string_view body) { return senden("POST", "/api/loco/einmessen/start", body); }
  // The progress stream's frames until it ends.
  std::vector<einmessProgress> frames() {
    // Returns only when the stream closes, so a test calls it after a stop, after the end, or for
    // a run that finishes by itself.
    Antwort a = senden("GET", "/api/loco/einmessen/progress");
    EXPECT_EQ(a.status, 200);
    std::vector<einmessProgress> out;
    std::istringstream in(a.body);
    for (std::string zeile; std::getline(in, zeile);) {
      // Only data lines of the event stream are of interest; the 6 cut off below is the length of
      // "data: ".
      if (zeile.rfind("data: ", 0) != 0) continue;
      einmessProgress p;
      EXPECT_TRUE(json::unmarshal(zeile.substr(6), p)) << zeile;
      out.push_back(std::move(p));
    }
    return out;
  }
  // False both before the first start and while a run is active. The job is fetched under the lock
  // and asked after it is released; the shared pointer keeps it alive meanwhile.
  bool fertig() {
    std::shared_ptr<einmessJob> job;
    {
      base::MutexLock lock(server->mu);
      job = server->messfahrten().einmessen().jobLocked();
    }
    return job && !job->active();
  }
  // Three outcomes: "fehlt" if the section is absent or cannot be read, an empty string once a run
  // has cleared its marker, otherwise the id of the loco.
  std::string marker() {
    base::MutexLock lock(server->mu);
    einmessRunMarker m;
    base::Result<bool> da = server->project.ReadSection(kEinmessAbschnitt, m);
    if (!da || !*da) return "fehlt";
    return m.locoId;
  }
  // An unknown id gives a default loco, not an error.
  project::Loco lok(const std::string& id) {
    base::MutexLock lock(server->mu);
    for (const project::Loco& l : server->project.Locos)
      if (l.ID == id) return l;
    return {};
  }
  std::vector<std::string> logbuch(std::string_view art) {
    base::MutexLock lock(server->mu);
    std::vector<std::string> out;
    for (const json::Value& e : server->project.Logbuch) {
      // Entries without a text kind or message are passed over, so other kinds of entries cannot
      // break the search.
      const json::Value* k = e.find("kind");
      const json::Value* msg = e.find("msg");
      if (k && k->isString() && k->asString() == art && msg && msg->isString())
        out.push_back(msg->asString());
    }
    return out;
  }
  std::string logText() {
    std::lock_guard l(logMu);
    std::string aus;
    for (const std::string& z : log) aus += z + "\n";
    return aus;
  }
  bool imLog(std::string_view teil) {
    std::lock_guard l(logMu);
    for (const std::string& z : log)
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }
  // The C1 speed bytes sent for the locomotive, in order.
  std::vector<int> fahrstufen() {
    std::vector<int> out;
    for (const fakes::DravoEmpfang& e : fake.empfangen()) {
      // Eight bytes at least, because p drops the first three and p[4] is read below.
      if (e.raw.size() < 8 || static_cast<uint8_t>(e.raw[1]) != 0xC1) continue;
      const std::string p = e.raw.substr(3);
      // The address comes low byte first, so address 3 arrives as 3, 0. The casts keep bytes above
      // 127 from turning negative; the shift binds before the or.
      if ((static_cast<uint8_t>(p[1]) | static_cast<uint8_t>(p[2]) << 8) != kLokAdresse) continue;
      out.push_back(static_cast<uint8_t>(p[4]));
    }
    return out;
  }

  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};
  // Lets a test add to the project before the server loads it.
  std::function<void(project::File&)> mehr;
  // Guards log, which the server writes while the test reads.
  std::mutex logMu;
  std::vector<std::string> log;
};

TEST_F(EinmessenHttp, TheRoutesRefuseWhatTheyCannotStart) {
  starten(ostrelItf(fake.port()));
  // Before any start the stream sends one closing frame.
  std::vector<einmessProgress> f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].done);
  EXPECT_FALSE(f[0].running);
  // The station is not online yet, and this is refused although loco and gate are valid.
  EXPECT_EQ(start(R"({"locoId":"L1","id":"ost","address":7})").status, 503);
  EXPECT_EQ(senden("GET", "/api/loco/einmessen/start").body, "Methode nicht erlaubt");
  // Stopping without a run is no error and only reports that nothing was running, whereas a flip
  // needs a run and gets 409.
  Antwort stop = senden("POST", "/api/loco/einmessen/stop");
  EXPECT_EQ(stop.body, R"({"ok":true,"running":false})");
  Antwort flip = senden("POST", "/api/loco/einmessen/flip");
  EXPECT_EQ(flip.status, 409);
  EXPECT_EQ(flip.body, "Es läuft kein Einmessen.");

  Antwort on = senden("POST", "/api/hardware/online", "{}");
  ASSERT_EQ(on.status, 200) << on.body;
  struct fall {
    std::string body;
    int status;
    std::string antwort;
  };
  // With steps 0 and 300 nothing usable is left on the 28-step scale, so the start is refused. The
  // next test mixes such values with good ones, and there they are merely dropped.
  const std::vector<fall> faelle = {
      {R"({"locoId":"L1","id":"ost"})", 400, "erwarte {locoId, id, address, …}"},
      {R"({"locoId":"X","id":"ost","address":7})", 404, "Lok nicht im Projekt"},
      {R"({"locoId":"L0","id":"ost","address":7})", 400, "Lok hat keine Digital-Adresse"},
      {R"({"locoId":"L1","id":"ost","address":7,"steps":[0,300]})", 400,
       "Die markierten Fahrstufen passen nicht zur Stufen-Skala der Lok — Einmess-Fenster neu "
       "öffnen und neu markieren."},
  };
  for (const fall& c : faelle) {
    Antwort a = start(c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body, c.antwort) << c.body;
  }
  // A refused start must leave no marker, since the next connect would take it for an unfinished
  // run.
  EXPECT_EQ(marker(), "fehlt");
}

TEST_F(EinmessenHttp, AStartAnswersItsPlanWritesTheMarkerAndRefusesASecond) {
  mehr = [](project::File& f) {
    project::Train t = project::testing::zug("T1", {"L1"});
    t.Name = "T";
    // An empty placement is enough to count as placed, which brings the sentence about train T
    // into the logbook.
    t.Placement = project::TrainPlacement{};
    f.Trains.push_back(t);
  };
  online();
  // The gate stays silent: the job waits at its first pass.
  Antwort a = start(R"({"locoId":"L1","id":"ost","address":7,"steps":[0,5,5,200,3],
                        "nachlaufCm":500})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Of 0, 5, 5, 200 and 3, the 0 and the 200 are off the scale and the second 5 is a repeat. That
  // leaves 5 and 3 in the chosen order, and two steps in two directions make four passes.
  EXPECT_EQ(a.body, R"({"ok":true,"passTotal":4,"steps":[5,3]})");
  EXPECT_EQ(marker(), "L1");
  {
    base::MutexLock lock(server->mu);
    std::shared_ptr<einmessJob> job = server->messfahrten().einmessen().jobLocked();
    ASSERT_TRUE(job);
    // The requested 500 is cut to 200.
    EXPECT_EQ(job->nachlaufCm, 200);
    auto [p, _] = job->snapshot();
    // The lists reach up to the highest step, 5, with step s at index s - 1; they are not sized by
    // the two steps being measured.
    EXPECT_EQ(p.fwd.size(), 5u);
    EXPECT_EQ(p.rev.size(), 5u);
  }
  EXPECT_EQ(logbuch("einmess").at(0),
            "GESTARTET — 2 Stufen in gewählter Reihenfolge, je hin und zurück (getrennt "
            "gespeichert), Tachrin Adresse 7. Die Lok pendelt durchs Messtor. Zug \"T\" ist "
            "aufgestellt und folgt dem Pendel im Gleisbild.");
  // Names no steps at all and is still answered with the running job.
  Antwort zweit = start(R"({"locoId":"L1","id":"ost","address":7})");
  EXPECT_EQ(zweit.status, 409);
  EXPECT_EQ(zweit.body, "Es läuft bereits ein Einmessen.");

  // The gate curve stays while the run may still write it.
  Antwort loeschen = senden("POST", "/api/loco/kennlinie/loeschen", R"({"locoId":"L1"})");
  EXPECT_EQ(loeschen.status, 409);
  EXPECT_NE(loeschen.body.find(R"("code":"einmessen_laeuft")"), std::string::npos) << loeschen.body;
  // Two flips before the run takes one leave a single token.
  EXPECT_EQ(senden("POST", "/api/loco/einmessen/flip").body, R"({"ok":true})");
  EXPECT_EQ(senden("POST", "/api/loco/einmessen/flip").body, R"({"ok":true})");
  // Unlike a stop without a run, this one reports true: a run was there to be stopped.
  Antwort stop = senden("POST", "/api/loco/einmessen/stop");
  EXPECT_EQ(stop.body, R"({"ok":true,"running":true})");
  std::vector<einmessProgress> f = frames();
  ASSERT_FALSE(f.empty());
  // Frames sent before the end may come first, so only the last one is checked.
  EXPECT_TRUE(f.back().done);
  EXPECT_EQ(f.back().phase, "abbruch");
  EXPECT_EQ(f.back().err, "vom Bediener abgebrochen");
  // The stop went out: the marker is empty again, the gate disarmed.
  EXPECT_EQ(marker(), "");
  EXPECT_FALSE(fake.bus().modulAn(kTor)->messen);
  // After the end one frame, done.
  f = frames();
  // Reading a finished run again gives its closing frame alone, without the frames in between.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].done);
}

TEST_F(EinmessenHttp, AWholeRunMeasuresEveryStepBothWaysAndMergesTheCurve) {
  // Makes the fake gate answer the drive commands of this loco with passages, so the run gets
  // through without any further help from the test.
  fakes::FakeTachrinAuto automatik{.tor = kTor, .lok = kLokAdresse};
  // mm/s of the model by speed step: linear, so every value is plausible.
  for (int64_t s = 1; s <= 28; ++s) automatik.mmsJeStufe[s] = 20 * s;
  // The 200 mm come back at the end as the loco's length of 20 cm.
  automatik.laengeMm = 200;
  fake.bus().tachrinAutomatik(automatik);
  // The length option is on beforehand, so that the test can tell restoring it from leaving it
  // off.
  fake.bus().modul({.adresse = kTor, .typ = 5, .name = "Tor", .laengeMessen = true});
  online();
  Antwort a = start(R"({"locoId":"L1","id":"ost","address":7,"steps":[5,1,9,7]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"ok":true,"passTotal":8,"steps":[5,1,9,7]})");
  std::vector<einmessProgress> f = frames();
  ASSERT_FALSE(f.empty());
  const einmessProgress& ende = f.back();
  ASSERT_TRUE(ende.done) << ende.status;
  EXPECT_EQ(ende.phase, "fertig") << ende.err;
  EXPECT_TRUE(ende.saved);
  ASSERT_EQ(ende.passes.size(), 8u);
  // Both directions of a step follow each other before the next step begins, in the order of the
  // request and not sorted.
  const std::vector<int64_t> stufen = {5, 5, 1, 1, 9, 9, 7, 7};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(ende.passes[i].step, stufen[i]) << i;
    // Leaves open which way the loco sets off. Even passes must go the way of pass 0 and odd ones
    // the other way, as comparing with false turns the value round.
    EXPECT_EQ(ende.passes[i].dirFwd, ende.passes[0].dirFwd == (i % 2 == 0)) << i;
    EXPECT_GT(ende.passes[i].kmh10, 0) << ende.passes[i].note;
  }
  // The phases are collected over all frames, because it is not fixed which frame carries them.
  bool fahren = false, anhalten = false;
  for (const einmessProgress& p : f) {
    fahren = fahren || p.phase == "fahren";
    anhalten = anhalten || p.phase == "anhalten";
  }
  EXPECT_TRUE(fahren);
  EXPECT_TRUE(anhalten);

  const project::Loco l = lok("L1");
  EXPECT_EQ(l.SpeedCurve.Quelle, "tachrin");
  EXPECT_TRUE(l.SpeedCurve.PerDirection);
  // The highest measured step is 9, so nine entries are needed; step 5 sits at index 4.
  ASSERT_GE(l.SpeedCurve.Forward.size(), 9u);
  // 100 mm/s at 1:87 are 31.3 km/h, in the log line as in the curve.
  EXPECT_EQ(l.SpeedCurve.Forward[4], 313);
  EXPECT_THAT(server->logRing().zeilen(),
              ::testing::Contains(::testing::HasSubstr("Tachrin meldet: Tempo 31.3 km/h")));
  // 100 mm/s taken for tenths of km/h would read 10.0, so this line would show the raw value
  // printed without conversion.
  EXPECT_THAT(server->logRing().zeilen(),
              ::testing::Not(::testing::Contains(::testing::HasSubstr("Tachrin meldet: Tempo 10.0 km/h"))));
  EXPECT_DOUBLE_EQ(l.LengthCm, 20.0);
  {
    // A completed run leaves the loco entered in einmessGuard although its marker is already
    // cleared.
    base::MutexLock lock(server->mu);
    ASSERT_TRUE(server->einmessGuard.contains("L1"));
  }
  EXPECT_EQ(marker(), "");
  // The gate ends disarmed with its options as found (length on, tolerance off).
  const fakes::FakeBusModul tor = *fake.bus().modulAn(kTor);
  EXPECT_FALSE(tor.messen);
  EXPECT_TRUE(tor.laengeMessen);
  EXPECT_FALSE(tor.toleranzPruefen);
  // These are the settings requests to the gate, in order. Payload byte 4 is 0 in the first and 1
  // in the last, which follows the length option going off for the run and back on after it.
  const std::vector<fakes::FakeBusAnfrage> b = fake.bus().anfragen(0x9B);
  ASSERT_GE(b.size(), 3u);
  // Both off for the run, the length window before the median step, both as found at the end.
  EXPECT_EQ(b.front().payload.at(4), 0);
  EXPECT_EQ(b.back().payload.at(4), 1);
  const std::vector<std::string> buch = logbuch("einmess");
  ASSERT_FALSE(buch.empty());
  // rfind with position 0 compares only the beginning, so the text behind the count may vary. Four
  // steps in two directions are the 8 values.
  EXPECT_EQ(buch.back().rfind("FERTIG — 8 neue Messwerte", 0), 0u) << buch.back();
  // Step 0 with the direction before the first drive.
  const std::vector<int> fs = fahrstufen();
  ASSERT_GE(fs.size(), 2u);
  EXPECT_EQ(fs[0], 0);
}

TEST_F(EinmessenHttp, ArmingRefusedEndsAtOnceWithAStopAndTheGateSwitchedOff) {
  online();
  // Set after going online and before the start, so the refusal meets the run's own request to arm
  // the gate.
  fake.nack(0x9C, {0x07});
  Antwort a = start(R"({"locoId":"L1","id":"ost","address":7,"steps":[5]})");
  // The start still answers 200: arming happens inside the run, so its failure shows up in the
  // progress and the logbook and not in this answer.
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_TRUE(bisWahr([&] { return fertig(); }));
  std::vector<einmessProgress> f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].err.rfind("Tachrin-Messung ließ sich nicht scharf schalten: ", 0), 0u) << f[0].err;
  EXPECT_TRUE(f[0].passes.empty());
  // Nothing driven; one stop command.
  ASSERT_TRUE(bisWahr([&] { return !fahrstufen().empty(); }));
  EXPECT_EQ(fahrstufen(), std::vector<int>{0});
  // Two 9C: on (refused), off.
  EXPECT_EQ(fake.bus().anfragen(0x9C).size(), 2u);
  const std::vector<std::string> buch = logbuch("einmess");
  EXPECT_EQ(buch.back().rfind("ABGEBROCHEN — Tachrin-Messung", 0), 0u) << buch.back();
}

TEST_F(EinmessenHttp, TheGateIntakeConvertsSpeedAtTheGatesScale) {
  online();
  // Replaces the gate with one that is already measuring; no run is started in this test.
  fake.bus().modul({.adresse = kTor, .typ = 5, .name = "Tor", .messen = true});
  // Subscribed before any event is raised, so the resulting state cannot slip by.
  base::Chan<Bus::StatePtr> strom = server->bus().subscribeBus("ost");
  // The state on the bus stream that the condition accepts, within the wait.
  const auto bis = [&](const std::function<bool(const sirdal::dravobus::Module&)>& passt) {
    // Looks at up to 100 states and waits at most 200 ms for each. A timeout or an empty state
    // uses up one round, so a state that never comes ends in false and not in a hang.
    for (int i = 0; i < 100; ++i) {
      std::optional<Bus::StatePtr> st;
      base::select(base::recvCase(strom, [&](std::optional<Bus::StatePtr> s) { st = s; }),
                   base::timeoutCase(base::realClock(), 200ms));
      if (!st || !*st) continue;
      for (const sirdal::dravobus::Module& m : (*st)->Modules)
        if (passt(m)) return true;
    }
    return false;
  };
  // Valid 500 mm/s at 1:87.
  ASSERT_GT(fake.ereignis(0x9D, {kTor, 1, 0x01, 0xF4, 0, 1, 0, 0}), 0u);
  EXPECT_TRUE(bis([](const sirdal::dravobus::Module& m) {
    return m.Address == kTor && m.Tachrin && m.Tachrin->SpeedRawMMS == 500 &&
           m.Tachrin->Speed == 1566;
  }));
  // An address the state does not know becomes a gate; a provisional value changes no speed.
  ASSERT_GT(fake.ereignis(0x9D, {12, 1, 0x01, 0xF4, 1, 0, 1, 0}), 0u);
  EXPECT_TRUE(bis([](const sirdal::dravobus::Module& m) {
    return m.Address == 12 && m.Type == 5 && m.Tachrin && m.Tachrin->Speed == 0 &&
           m.Tachrin->InProgress && m.Tachrin->SensorLeft && m.Tachrin->UpdatedMs > 0;
  }));
  server->bus().unsubscribeBus("ost", strom);
}

TEST_F(EinmessenHttp, GateSettingsKeepWhatTheBodyLeavesOutAndRefuseValuesTheWireCannotCarry) {
  fake.bus().modul({.adresse = kTor,
                    .typ = 5,
                    .name = "Tor",
                    .skalaX10 = 870,
                    .sprache = 2,
                    .laengeMessen = true,
                    .toleranzPruefen = true});
  online();
  // Only the length option is sent. Scale 870, language 2 and the tolerance check differ from what
  // an empty request would carry, so losing one of them would show.
  Antwort a = senden("POST", "/api/interfaces/dravobus/tachrin/settings",
                     R"({"id":"ost","address":7,"lenActive":false})");
  ASSERT_EQ(a.status, 200) << a.body;
  fakes::FakeBusModul m = *fake.bus().modulAn(kTor);
  EXPECT_EQ(m.skalaX10, 870);
  EXPECT_EQ(m.sprache, 2);
  EXPECT_FALSE(m.laengeMessen);
  EXPECT_TRUE(m.toleranzPruefen);
  // Counted after the accepted change; the number must not move again, which proves that no
  // refused request reached the gate.
  const size_t vorher = fake.bus().anfragen(0x9B).size();
  struct fall {
    std::string body, antwort;
  };
  // The limits are those of the fields on the wire: 70000 does not fit in 16 bits and 300 does not
  // fit in 8.
  for (const fall& c : std::vector<fall>{
           {R"({"id":"","address":7})", "erwarte {id, address, …}"},
           {R"({"id":"ost","address":7,"scaleX10":70000})",
            "scaleX10 muss zwischen 1 und 65535 liegen"},
           {R"({"id":"ost","address":7,"language":300})",
            "language muss zwischen 0 und 255 liegen"},
       }) {
    Antwort r = senden("POST", "/api/interfaces/dravobus/tachrin/settings", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.antwort);
  }
  EXPECT_EQ(fake.bus().anfragen(0x9B).size(), vorher);
  // With 0x9E refused the route gives 502 and sends no 0x9B, so a partial body is never written
  // with the other settings unknown.
  fake.nack(0x9E, {0x07});
  EXPECT_EQ(senden("POST", "/api/interfaces/dravobus/tachrin/settings",
                   R"({"id":"ost","address":7,"tolActive":false})")
                .status,
            502);
  EXPECT_EQ(fake.bus().anfragen(0x9B).size(), vorher);
}

TEST_F(EinmessenHttp, AllHaltDuringARunStopsTheLocomotiveDirectlyAndEndsTheRun) {
  online();
  Antwort a = start(R"({"locoId":"L1","id":"ost","address":7,"steps":[5]})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The first drive went out; the silent gate keeps the pass waiting.
  ASSERT_TRUE(bisWahr([&] { return fahrstufen().size() >= 2; }));
  Antwort halt = senden("POST", "/api/operate/allhalt", "{}");
  ASSERT_EQ(halt.status, 200) << halt.body;
  ASSERT_TRUE(bisWahr([&] { return fertig(); }));
  std::vector<einmessProgress> f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].err, "ALLE-HALT — Lauf beendet, Lok angehalten");
  // Polled, because the line may be written after the run has already ended.
  EXPECT_TRUE(
      bisWahr([&] { return imLog("ALLE HALT: Einmess-Lok Taurus (Adr 3) auf Fahrstufe 0"); }))
      << logText();
}

TEST_F(EinmessenHttp, AMarkerLeftBehindStopsItsLocomotiveWhenTheStationConnects) {
  // Puts the marker into the project before loading, as a run that never reached its end would
  // leave it.
  mehr = [](project::File& f) {
    (void)f.PutSection(kEinmessAbschnitt, einmessRunMarker{.locoId = "L1", .at = "x"});
  };
  online();
  // An empty marker shows that the connect has dealt with it, so the commands can be compared
  // right after.
  ASSERT_TRUE(bisWahr([&] { return marker() == ""; }));
  EXPECT_EQ(fahrstufen(), std::vector<int>{0});
  // The marker is cleared before the line is written.
  EXPECT_TRUE(bisWahr([&] { return imLog("Einmess-Marker: Lok Taurus (Adr 3) auf Fahrstufe 0"); }))
      << logText();
}

TEST_F(EinmessenHttp, AMarkerOfADeletedLocomotiveIsClearedWithoutACommand) {
  mehr = [](project::File& f) {
    (void)f.PutSection(kEinmessAbschnitt, einmessRunMarker{.locoId = "weg", .at = "x"});
  };
  online();
  // Waiting for the cleared marker first gives the empty command list its meaning: the marker has
  // been handled by then.
  ASSERT_TRUE(bisWahr([&] { return marker() == ""; }));
  EXPECT_TRUE(fahrstufen().empty());
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

TEST_F(EinmessenHttp, TheScalePresetWritesTheGaugesScaleToEveryGateThatDiffers) {
  // This gate stands at 1:87 and has to be changed; the second one already stands at 225, that is
  // 1:22.5, and must be left alone.
  fake.bus().modul({.adresse = kTor, .typ = 5, .name = "Tor", .skalaX10 = 870});
  fake.bus().modul({.adresse = 8, .typ = 5, .name = "Schon", .skalaX10 = 225});
  mehr = [](project::File& f) {
    // Gauge G in the track plan is the source of the scale of 1:22.5.
    f.TrackPlan.Model.asObject()["settings"] = json::Value(json::Value::Object{{"gauge", "G"}});
  };
  online();
  ASSERT_TRUE(bisWahr([&] { return fake.bus().modulAn(kTor)->skalaX10 == 225; }));
  // Payload byte 0 is the gate's address, so a write to gate 8 would show here. At least one
  // request exists, since the scale of gate 7 has just changed.
  for (const fakes::FakeBusAnfrage& a : fake.bus().anfragen(0x9B)) EXPECT_EQ(a.payload.at(0), kTor);
  EXPECT_TRUE(bisWahr([&] {
    return imLog(
        "Tachrin (Adresse 7): Maßstab auf 1:22.5 gestellt (war 1:87.0) — aus der "
        "Projekt-Spurweite.");
  }));
}

TEST_F(EinmessenHttp, AMarkerOfALocomotiveAtAnotherStationStays) {
  mehr = [](project::File& f) {
    // The first loco is L1; moving it to another station leaves its marker pointing at a loco that
    // "ost" does not control.
    f.Locos[0].Interface = "andere";
    (void)f.PutSection(kEinmessAbschnitt, einmessRunMarker{.locoId = "L1", .at = "x"});
  };
  online();
  // The station's connect has set its placed locomotives to 0 by the time its stream runs.
  ASSERT_TRUE(bisWahr([&] { return imLog("Lok-Strom") || fake.abonnenten() >= 1; }));
  // Something that must not happen cannot be polled for, so the test gives the marker handling
  // half a second before it checks that nothing was touched.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(marker(), "L1");
  EXPECT_TRUE(fahrstufen().empty());
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

TEST_F(EinmessenHttp, AProjectSwitchEndsARunningCalibration) {
  online();
  Antwort a = start(R"({"locoId":"L1","id":"ost","address":7,"steps":[5]})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Makes sure the loco has been sent off, so that the switch meets a moving one.
  ASSERT_TRUE(bisWahr([&] { return fahrstufen().size() >= 2; }));
  Antwort neu = senden("POST", "/api/project/new", R"({"name":"Neu","gauge":"H0"})");
  ASSERT_EQ(neu.status, 200) << neu.body;
  // The run ends on its own thread, so its end is awaited and not expected with the answer to the
  // switch.
  ASSERT_TRUE(bisWahr([&] { return fertig(); }));
  std::vector<einmessProgress> f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].phase, "abbruch");
  // The locomotive got its stop while the old layout, which knows it, was still there.
  EXPECT_EQ(fahrstufen().back(), 0);
  // A halt left to the drive sender would find no locomotive and raise the alarm after its tries.
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(imLog("ALARM")) << logText();
}

}  // namespace
}  // namespace talvor::server
