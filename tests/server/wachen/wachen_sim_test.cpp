// The tick watch and the dead-man switch on a simulated clock: both loops run as the server
// starts them, a test task beats as the engine's tick does and stops beating to stall it, and
// the in-process station records what reaches it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "base/task_group.h"
#include "fakes/fake_driver.h"
#include "project/normalize.h"
#include "server/betrieb/halt.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "server/wachen/wachen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace drv = sirdal::driver;

constexpr int64_t kStation = 500;

class WachenSim : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface a;
      a.ID = "a";
      a.Name = "A";
      a.DeviceID = kStation;
      a.Host = "127.0.0.1";
      a.Capabilities = {"drive"};
      a.StandardFor = json::List<std::string>{"drive"};
      a.Enabled = true;
      f.Interfaces = {a};
      project::Loco l;
      l.ID = "L3";
      l.Name = "Lok 3";
      l.Address = 3;
      l.Protocol = "dcc";
      l.SpeedSteps = 28;
      f.Locos = {l};
      project::Train t;
      t.ID = "T";
      t.Name = "T";
      t.Locos.push_back(project::TrainVehicle{"L3", false});
      t.Placement.emplace();
      t.Placement->BlockID = "b1";
      f.Trains = {t};
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    station->biete<drv::LocoController>();
    if (mitStrom) station->biete<drv::TrackPowerController>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(station));
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      s->hardwareOnline = true;
      s->treiber().interfaceStatuses["a"].Online = true;
    }
    s->wachen().startSperrWacht();
    takt.go([this](base::Context ctx) {
      w().taktGestartet();
      for (;;) {
        if (!steht.load()) w().taktStempeln();
        if (!uhr.sleepCtx(ctx, 100ms)) return;
      }
    });
  }
  void TearDown() override {
    takt.stop();
    s->wachen().stop();
  }
  Wachen& w() { return s->wachen(); }
  // Stops the beat right after one; the instant of that last beat (a watch stamp).
  int64_t anhalten() {
    uhr.sleep(10ms);
    steht.store(true);
    return w().taktZuletzt.load();
  }
  // Lets the simulated time run until `ab` after the stamp `von`.
  void bis(int64_t von, base::Duration ab) {
    const int64_t ziel = von + ab.count();
    if (const int64_t rest = ziel - w().stempel(); rest > 0) uhr.sleep(base::Duration(rest));
    uhr.waitIdle();
  }
  int64_t imLog(std::string_view text) {
    int64_t n = 0;
    for (const std::string& l : prozessZeilen()) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> aufrufe(const std::string& op) {
    std::vector<std::string> aus;
    for (const fakes::FakeAufruf& c : station->aufrufe())
      if (c.op == op) aus.push_back(c.detail);
    return aus;
  }
  int64_t eintraege(std::string_view text, int sev) {
    base::MutexLock lock(s->mu);
    int64_t n = 0;
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* m = e.find("msg");
          m && m->isString() && m->asString().find(text) != std::string::npos)
        n += e.find("sev")->asNumber() == sev;
    return n;
  }
  std::string latch() {
    base::MutexLock lock(s->mu);
    return s->betriebshalt().allHaltModeLocked();
  }

  std::shared_ptr<fakes::FakeDriver> station =
      std::make_shared<fakes::FakeDriver>("station", std::set<int64_t>{kStation}, uhr);
  std::unique_ptr<Server> s;
  std::atomic<bool> steht{false};
  base::TaskGroup takt;
  bool mitStrom = true;  // whether the station's driver switches track power
};

class WachenSimOhneStrom : public WachenSim {
 protected:
  WachenSimOhneStrom() { mitStrom = false; }
};

TEST_F(WachenSim, AStalledTickStopsTheLocomotivesAndThenCutsThePower) {
  // Within the grace after the engine's start a stall is not judged.
  int64_t l = anhalten();
  bis(l, 3600ms);
  EXPECT_EQ(imLog("Automatik-Takt:"), 0);
  EXPECT_EQ(imLog("TOTMANN"), 0);
  steht.store(false);
  uhr.sleep(11s);

  // An outage too short for the stop: its line, and at its end another and a "system" entry.
  l = anhalten();
  bis(l, 750ms);
  EXPECT_EQ(imLog("Automatik-Takt: 5 Takte in Folge ausgefallen (0.6 s ohne Takt) — die "
                  "Automatik steuert gerade nicht."),
            1);
  steht.store(false);
  uhr.sleep(300ms);
  EXPECT_EQ(imLog("Automatik-Takt läuft wieder — 7 Takte in Folge waren ausgefallen (0.8 s)."), 1);
  EXPECT_EQ(eintraege("— so lange hat die Automatik nicht gesteuert.", 2), 1);
  EXPECT_THAT(aufrufe("SetLocoSpeed"), IsEmpty());

  l = anhalten();
  bis(l, 550ms);
  EXPECT_EQ(imLog("Takte in Folge ausgefallen"), 1);
  bis(l, 630ms);
  EXPECT_EQ(imLog("Automatik-Takt: 5 Takte in Folge ausgefallen (0.6 s ohne Takt)"), 2);
  bis(l, 1090ms);
  EXPECT_EQ(imLog("NOTHALT"), 0);
  bis(l, 1130ms);
  EXPECT_EQ(imLog("NOTHALT: der Automatik-Takt ist 10-mal in Folge ausgefallen (1.1 s ohne "
                  "Takt) — Nothalt an alle aufgestellten Loks, der Fahrstrom bleibt an."),
            1);
  EXPECT_THAT(aufrufe("SetLocoSpeed"), ElementsAre("3 0 forward"));
  EXPECT_THAT(aufrufe("SetTrackPower"), IsEmpty());
  EXPECT_EQ(latch(), "nothalt");

  // The dead-man: not at 3.0 s, at the first check after it.
  bis(l, 3000ms);
  EXPECT_EQ(w().totmann.ausgeloest.load(), 0);
  bis(l, 3530ms);
  EXPECT_EQ(w().totmann.ausgeloest.load(), 1);
  EXPECT_THAT(aufrufe("SetTrackPower"), ElementsAre("aus"));
  EXPECT_EQ(imLog("TOTMANN: die Automatik stand "), 1);

  // Beating again ends the outage; a second stall 5 s later fires neither.
  steht.store(false);
  uhr.sleep(5s);
  EXPECT_EQ(imLog("deshalb der Nothalt."), 1);
  // The entries follow the engine's stop, which does not answer here.
  EXPECT_EQ(eintraege("NOTHALT: der Automatik-Takt ist 10-mal in Folge ausgefallen — Nothalt an 1 "
                      "Lok(s), ALLE HALT gilt.",
                      3),
            1);
  EXPECT_EQ(eintraege("— Fahrstrom an A abgeschaltet; nichts fährt von selbst wieder an. Ursache "
                      "prüfen, dann Hauptschalter.",
                      3),
            1);
  l = anhalten();
  bis(l, 3600ms);
  EXPECT_EQ(imLog("NOTHALT: der Automatik-Takt ist"), 1);
  EXPECT_EQ(w().totmann.ausgeloest.load(), 1);

  // Ten seconds without a gap arm both again; the next stall fires both.
  steht.store(false);
  uhr.sleep(11s);
  EXPECT_EQ(imLog("Takt-Nothalt wieder scharf: der Automatik-Takt läuft seit 10 s ohne "
                  "Aussetzer."),
            1);
  EXPECT_EQ(imLog("Totmann wieder scharf: der Automatik-Takt läuft seit 10 s ohne Aussetzer."), 1);
  l = anhalten();
  bis(l, 3600ms);
  EXPECT_EQ(imLog("NOTHALT: der Automatik-Takt ist"), 2);
  EXPECT_EQ(w().totmann.ausgeloest.load(), 2);

  // An engine that has stopped is no stalled tick.
  w().taktBeendet();
  uhr.sleep(20s);
  EXPECT_EQ(imLog("NOTHALT: der Automatik-Takt ist"), 2);
  EXPECT_EQ(w().totmann.ausgeloest.load(), 2);
}

// Nothing switched off: the station's locomotives get the emergency stop instead, and the entry
// says that power is still on.
TEST_F(WachenSimOhneStrom, ADeadManThatCannotCutPowerSaysSoAndHaltsTheStation) {
  uhr.sleep(11s);
  const int64_t l = anhalten();
  bis(l, 3530ms);
  EXPECT_EQ(w().totmann.ausgeloest.load(), 1);
  uhr.sleep(5s);
  EXPECT_EQ(eintraege("— Fahrstrom an KEINER Zentrale abgeschaltet (A) — FAHRSTROM LIEGT AN! "
                      "Sofort von Hand abschalten.",
                      3),
            1);
  EXPECT_EQ(imLog("TOTMANN: A NICHT abgeschaltet — kann den Fahrstrom nicht schalten"), 1);
  // The tick watch's stop at 1.1 s and the dead-man's halt at the station.
  EXPECT_THAT(aufrufe("SetLocoSpeed"), ElementsAre("3 0 forward", "3 0 forward"));
  EXPECT_EQ(w().wachtFakten().find("totmannAusgeloest")->asNumber(), 1);
}

}  // namespace
}  // namespace talvor::server
