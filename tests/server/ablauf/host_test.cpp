// The automation host on a server that is not started: reload, cycle, live push, trace, plan
// buttons, the function writer's send filter and queue, and engine calls from two tasks.
#include <gtest/gtest.h>

#include <thread>

#include "server/ablauf/ablauf.h"
#include "server/ablauf/baustein.h"
#include "server/follower/follower.h"
#include "server/follower/hub.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

using testing::baustein;

// Smallest active plan: one button block and no cables. The block is t1 whatever plan id is
// passed, so two plans built here with different ids still share that block id.
ablauf::Plan tastenPlan(std::string id = "p1") {
  ablauf::Plan p;
  p.ID = std::move(id);
  p.Name = "P";
  p.Aktiv = true;
  p.Bausteine = {baustein("t1", "taste")};
  return p;
}

// Plan id and plan name are fixed, so a wish with the default block gives the reason "Ablauf „P“ /
// t1", which the tests below compare word for word.
ablauf::Schreibwunsch wunsch(std::string objekt, std::string detail, bool an,
                             std::string baustein = "t1") {
  return {.Objekt = std::move(objekt),
          .Detail = std::move(detail),
          .An = an,
          .Zahl = 0,
          .PlanID = "p1",
          .PlanName = "P",
          .Baustein = std::move(baustein)};
}

class AblaufHost : public ServerFixture {
 protected:
  // The locomotives are put straight into the project under its lock. Their ids L7 and L8 differ
  // from their addresses 7 and 8, so a mix-up of id and address would show up in the send filter
  // tests.
  void SetUp() override {
    s = bauen();
    ab = &s->ablauf();
    t0 = uhr.now();
    project::Loco l7;
    l7.ID = "L7";
    l7.Name = "Dampflok";
    l7.Address = 7;
    project::Loco l8 = l7;
    l8.ID = "L8";
    l8.Name = "Diesellok";
    l8.Address = 8;
    base::MutexLock lock(s->mu);
    s->project.Locos = {l7, l8};
  }
  // Test times are offsets in milliseconds from the clock's reading in SetUp; they are handed to
  // the engine directly and the clock itself is not moved.
  base::Time bei(int64_t ms) { return t0.add(std::chrono::milliseconds(ms)); }
  // Runs exactly one cycle at the given offset. The block and sensor occupancy passed in stay
  // empty in these tests, so only the plans and their buttons can change a result.
  void tick(int64_t ms) { ab->ablaufTick({}, bloecke, melder, bei(ms), nullptr); }
  // The "ablauf" frames that reached the subscriber since the last call.
  size_t ablaufFrames(const base::Chan<followerFrame>& q) {
    size_t n = 0;
    // Takes everything that is waiting without blocking. Frames of other kinds are discarded too,
    // so a later call starts from an empty queue.
    while (std::optional<followerFrame> f = q.tryRecv())
      if ((*f)->find(R"("kind":"ablauf")") != std::string::npos) ++n;
    return n;
  }
  // Stands in for the consumer of the send channel and empties it. A second call returns only
  // commands queued since the first, which is how the tests show that a wish sent nothing.
  std::vector<funktionCmd> gesendet() {
    std::vector<funktionCmd> aus;
    while (std::optional<funktionCmd> c = ab->funktionSendCh.tryRecv()) aus.push_back(*c);
    return aus;
  }
  size_t zeilenMit(std::string_view text) {
    size_t n = 0;
    for (const std::string& z : prozessZeilen())
      if (z.find(text) != std::string::npos) ++n;
    return n;
  }

  std::unique_ptr<Server> s;
  // Points into the server held by s and is valid only as long as that server lives.
  Ablauf* ab = nullptr;
  base::Time t0;
  follower::BlockBelegung bloecke;
  follower::MelderBelegung melder;
};

TEST_F(AblaufHost, TicksBeforeTheFirstReloadCountNothing) {
  tick(0);
  tick(100);
  EXPECT_EQ(ab->ablaufDiagnose(),
            (std::map<std::string, int64_t>{{"netze", 0}, {"takte", 0}, {"gerechnet", 0}}));
  // No plan is stored, so the number of nets stays 0, yet the next cycle is counted. It is the
  // reload that opens the counting, not the presence of a plan.
  ab->ablaufWerkNeuLaden();
  tick(200);
  EXPECT_EQ(ab->ablaufDiagnose(),
            (std::map<std::string, int64_t>{{"netze", 0}, {"takte", 1}, {"gerechnet", 1}}));
}

TEST_F(AblaufHost, LiveValuesArePushedOnceAfterAChangeAndNeverCloserThan150ms) {
  ASSERT_TRUE(ab->ablaufSpeichern({tastenPlan()}));
  // Subscribed after the save, so the count begins with the first cycle and holds nothing from the
  // save itself.
  const base::Chan<followerFrame> q = s->follower().hub().subscribe();
  tick(0);
  EXPECT_EQ(ablaufFrames(q), 1u);
  for (int64_t ms : {100, 200, 300}) tick(ms);
  EXPECT_EQ(ablaufFrames(q), 0u) << "identical values push nothing";
  // Two changes 100 ms apart: the first at once, the second in the first tick at least 150 ms
  // after that push.
  ab->ablaufTasteSetzen("t1", true, bei(400));
  // The last push was at 0 ms, so the 150 ms spacing has long passed and the change goes out in
  // this very cycle.
  tick(400);
  EXPECT_EQ(ablaufFrames(q), 1u);
  ab->ablaufTasteSetzen("t1", false, bei(500));
  // Only 100 ms after the push at 400: the change is held back, not dropped. The cycle at 600 is
  // 200 ms after that push and delivers it.
  tick(500);
  EXPECT_EQ(ablaufFrames(q), 0u);
  tick(600);
  EXPECT_EQ(ablaufFrames(q), 1u);
  EXPECT_EQ(ab->ablaufLiveStand(), (std::map<std::string, std::map<std::string, bool>>{
                                       {"p1", {{"t1", false}, {"t1|", false}}}}));

  // A cold start empties the pushed values; the next cycle pushes again, the trace survives.
  ab->ablaufSpurAnhaengen(
      {.Zeit = "", .Objekt = "lok:7", .Detail = {}, .An = true, .Plan = "", .Baustein = ""});
  ab->ablaufKaltstart();
  EXPECT_FALSE(ab->ablaufLiveStand());
  json::Value::Object hallo;
  ab->ablaufHallo(hallo);
  EXPECT_FALSE(hallo.contains("ablaufLive"));
  // The button is still off, as in the last push at 600. A frame comes all the same because the
  // cold start removed the values to compare with, and 200 ms satisfy the spacing.
  tick(800);
  EXPECT_EQ(ablaufFrames(q), 1u);
  ab->ablaufHallo(hallo);
  EXPECT_TRUE(hallo.contains("ablaufLive"));
  ASSERT_TRUE(hallo.contains("ablaufSpur"));
  EXPECT_EQ(hallo["ablaufSpur"].asArray().size(), 1u);
  s->follower().hub().unsubscribe(q);
}

TEST_F(AblaufHost, TraceKeepsTheNewest40InOrder) {
  // The time field serves as a serial number. Of 41 lines the one numbered 1 falls out, which
  // leaves 2 to 41, oldest first.
  for (int i = 1; i <= 41; ++i)
    ab->ablaufSpurAnhaengen({.Zeit = std::to_string(i),
                             .Objekt = "",
                             .Detail = {},
                             .An = false,
                             .Plan = "",
                             .Baustein = ""});
  const std::vector<ablaufSpurZeile> spur = ab->ablaufSpurLesen();
  ASSERT_EQ(spur.size(), 40u);
  EXPECT_EQ(spur.front().Zeit, "2");
  EXPECT_EQ(spur.back().Zeit, "41");
}

TEST_F(AblaufHost, PlanButtonsAreHeld30sFromTheLastPressAndOnlyForPlanButtons) {
  ASSERT_TRUE(ab->ablaufSpeichern({tastenPlan()}));
  auto gehalten = [&](const std::string& id, int64_t ms) {
    return ab->ablaufTastenStand(bei(ms)).contains(id);
  };
  // The result is false even for a button that is then held, so it must not be read as a refusal.
  EXPECT_FALSE(ab->ablaufTasteSetzen("t1", true, bei(0)));
  EXPECT_TRUE(gehalten("t1", 29'999));
  // The second press restarts the 30 s: 20,000 + 30,000 = 50,000, and that end is exclusive, so
  // the button is held at 49,999 and gone at 50,000.
  ab->ablaufTasteSetzen("t1", true, bei(20'000));
  EXPECT_TRUE(gehalten("t1", 49'999));
  EXPECT_FALSE(gehalten("t1", 50'000));
  ab->ablaufTasteSetzen("t1", true, bei(60'000));
  // A release ends the hold at once, long before the 30 s from the press at 60,000 are over.
  ab->ablaufTasteSetzen("t1", false, bei(61'000));
  EXPECT_FALSE(gehalten("t1", 61'000));
  // An id that is no button of the plans is answered alike but never stored.
  EXPECT_FALSE(ab->ablaufTasteSetzen("fremd", true, bei(62'000)));
  EXPECT_FALSE(gehalten("fremd", 62'000));
}

TEST(AblaufFnIndex, NamesF0ToF68Only) {
  // The letter may be small or capital. F007 is refused although 7 lies in the range, so leading
  // zeros do not count as a valid name.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> faelle = {
      {"F0", 0},
      {"f12", 12},
      {"F68", 68},
      {"F69", std::nullopt},
      {"F", std::nullopt},
      {"Fx", std::nullopt},
      {"G5", std::nullopt},
      {"F-1", std::nullopt},
      {"F007", std::nullopt}};
  for (const auto& [detail, nummer] : faelle) EXPECT_EQ(ablaufFnIndex(detail), nummer) << detail;
}

TEST_F(AblaufHost, TheSendFilterSendsChangesAndHonoursTheRememberedFunctions) {
  // F2 of address 7 is remembered on: the plan's first wish on sends nothing.
  s->lok().rememberLocoFns(7, {2});
  ab->ablaufSchreiben({wunsch("lok:L7", "F2", true)}, {}, bei(0));
  EXPECT_TRUE(gesendet().empty());
  // On, on, off on a locomotive with nothing remembered: two commands, each traced.
  for (bool an : {true, true, false}) ab->ablaufSchreiben({wunsch("lok:L8", "f3", an)}, {}, bei(0));
  const std::vector<funktionCmd> c = gesendet();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].locoID, "L8");
  EXPECT_EQ(c[0].index, 3);
  EXPECT_TRUE(c[0].an);
  EXPECT_FALSE(c[1].an);
  EXPECT_EQ(c[0].grund, "Ablauf „P“ / t1");
  // Two lines for two commands: neither the wish for L7 nor the repeated on, which sent nothing,
  // left a trace.
  EXPECT_EQ(ab->ablaufSpurLesen().size(), 2u);
  // Unknown locomotives, bad details and unknown kinds are dropped silently; a route wish with
  // the bare "fahrstrasse:" reaches the route writer.
  int routen = 0;
  ab->nachbarn.fahrstrasseSchreiben = [&](const ablauf::Schreibwunsch&, const ablaufTaktLage&) {
    ++routen;
  };
  ab->ablaufSchreiben({wunsch("lok:L9", "F1", true), wunsch("lok:L8", "F69", true),
                       wunsch("zug:1", "anders", true), wunsch("zug:1", "fahrstrasse:", true),
                       wunsch("lok:", "F1", true), wunsch("sonst", "F1", true)},
                      {}, bei(0));
  EXPECT_TRUE(gesendet().empty());
  EXPECT_EQ(routen, 1);
}

TEST_F(AblaufHost, AFullQueueIsReportedOnceAndTheCommandFollowsWhenThereIsRoom) {
  // Fills the channel to its 32 places with commands for a foreign id, so the plan's own command
  // can be told apart later.
  for (int i = 0; i < 32; ++i)
    ASSERT_TRUE(ab->funktionSendCh.offer(funktionCmd{"X", 1, true, ""}, base::Offer::reportFull));
  ab->ablaufSchreiben({wunsch("lok:L7", "F2", true)}, {}, bei(0));
  // The same wish meets a channel that is still full. It is tried again but not logged again.
  ab->ablaufSchreiben({wunsch("lok:L7", "F2", true)}, {}, bei(100));
  EXPECT_EQ(zeilenMit("Ablaufsteuerung: Sende-Kanal voll — Dampflok F2 NICHT geschaltet "
                      "(Ablauf „P“ / t1)."),
            1u);
  ASSERT_TRUE(ab->funktionSendCh.tryRecv());
  // One place is free now. The command goes out only because the failed attempts were not
  // remembered as sent; otherwise the filter would take this wish for a repetition. 31 old
  // commands and this one make 32.
  ab->ablaufSchreiben({wunsch("lok:L7", "F2", true)}, {}, bei(200));
  std::vector<funktionCmd> c = gesendet();
  ASSERT_EQ(c.size(), 32u);
  EXPECT_EQ(c.back().locoID, "L7");
  // Sent once: the wish that stays on sends nothing more.
  ab->ablaufSchreiben({wunsch("lok:L7", "F2", true)}, {}, bei(300));
  EXPECT_TRUE(gesendet().empty());
}

TEST_F(AblaufHost, ASaveBindingAnotherSensorModuleRebuildsThatStreamOnce) {
  {
    base::MutexLock lock(s->mu);
    project::Interface xn = project::testing::itf("xn");
    xn.Name = "LAN";
    xn.Host = "127.0.0.1";
    xn.DeviceID = 108;
    xn.Capabilities = {"feedback"};
    xn.Enabled = true;
    s->project.Interfaces = {xn};
  }
  ablauf::Plan p = tastenPlan();
  // The object names the interface xn, then module 3 and channel 2. Only the module matters for
  // the stream, as the check for {3} below shows.
  p.Bausteine.push_back(baustein("m", "melder", "melder:xn:3.2"));
  const std::string zeile =
      "Melder-Strom LAN (127.0.0.1) wird neu aufgebaut: die Ablaufpläne binden jetzt andere "
      "Melder-Module.";
  ASSERT_TRUE(ab->ablaufSpeichern({p}));
  EXPECT_EQ(zeilenMit(zeile), 1u);
  {
    // The name ends in Locked: the caller has to hold the server's lock.
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->melder().gebundeneMelderModuleLocked("xn"), std::vector<int64_t>{3});
  }
  // Another channel of the same module, and a plan that binds nothing new: no rebuild.
  p.Bausteine.back().Objekt = "melder:xn:3.5";
  // 3.5 is still module 3 and the second plan has only a button, so the set of bound modules is
  // unchanged and the line count stays at 1.
  ASSERT_TRUE(ab->ablaufSpeichern({p, tastenPlan("p2")}));
  EXPECT_EQ(zeilenMit(zeile), 1u);
}

TEST_F(AblaufHost, SavesFromARequestTaskAndCyclesNeverOverlap) {
  ab->ablaufWerkNeuLaden();
  std::atomic<bool> fertig{false};
  std::thread zyklen([&] {
    int64_t ms = 0;
    // Cycles run back to back in their own thread, with engine time advancing 100 ms each, while
    // the main thread keeps replacing the plans.
    while (!fertig.load()) {
      tick(ms);
      ms += 100;
    }
  });
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(ab->ablaufSpeichern({tastenPlan("p" + std::to_string(i))}));
  fertig.store(true);
  // Joined before the state is read, so no cycle can still change the counters that are compared
  // below.
  zyklen.join();
  const std::vector<ablauf::Plan> plaene = ab->ablaufPlaeneSnapshot();
  ASSERT_EQ(plaene.size(), 1u);
  EXPECT_EQ(plaene[0].ID, "p199");
  // Each save replaces the whole list, so one net is left after 200 saves and nets do not pile up.
  EXPECT_EQ(ab->ablaufDiagnose().at("netze"), 1);
  // One step for each save; the reload at the start did not raise the number.
  EXPECT_EQ(s->follower().seq().ablauf.load(), 200);
}

}  // namespace
}  // namespace talvor::server
