// A quiet cycle changes nothing under the central lock: the whole follower tick with the
// automation's plans loaded (picture, cycle, push) and no train, and the automation's cycle with
// a train that stands, leave the lock's change count as it was, and the automation's picture
// builds none of its kept parts again; nor does a plan check asked for meanwhile. (With trains the follower's train pass stamps them every
// tick, a write of its own.) A section in the cycle that only reads but releases as a write makes
// every cache keyed on that count (the state answer, the picture's project part, the turnout types,
// the wagon lengths) build anew each tick; this test fails on it where a benchmark would only be
// slower.
#include <gtest/gtest.h>

#include <memory>

#include "ablauf/plan.h"
#include "base/http/recorder.h"
#include "base/http/request.h"
#include "server/ablauf/ablauf.h"
#include "server/ablauf/baustein.h"
#include "server/follower/engine.h"
#include "server/follower/follower.h"
#include "server/follower/zug_mit_kurve.h"
#include "server/planpruefung/pruefung.h"
#include "server/server_fixture.h"
#include "verfolgung/karte.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

using testing::baustein;
using verfolgung::testing::block;

// A sensor and a block on a gate that sets a locomotive function and a switching output.
ablauf::Plan plan() {
  ablauf::Plan p;
  p.ID = "p1";
  p.Name = "Plan 1";
  p.Aktiv = true;
  p.Bausteine = {baustein("m", "melder", "melder:z:1.1"), baustein("b", "block", "block:A"),
                 baustein("u", "und"), baustein("f", "lokfunktion", "lok:L1", "F1")};
  p.Kabel = {{"m", "", "u", ""}, {"b", "", "u", ""}, {"u", "", "f", ""}};
  return p;
}

class RuhigerTaktTest : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    {
      base::MutexLock lock(s->mu);
      project::File& p = s->project;
      testing::zugMitKurveAnlegen(p);
      project::Wagon w;
      w.ID = "W1";
      w.LengthCm = 20;
      p.Wagons.push_back(w);
      p.Trains[0].Wagons.push_back({.ID = "W1", .Rev = false});
      (void)p.PutSection("ablauf/v1", json::List<ablauf::Plan>{plan()});
    }
    s->ablauf().loadAblaufPlaene();
    s->ablauf().ablaufWerkNeuLaden();
    e = std::make_unique<FollowerEngine>(uhr, s->follower().nachbarn);
    follower::FollowerTopo t;
    t.Blocks.push_back(block("A", 200));
    t.Blocks.push_back(block("V", 100));
    follower::followerInput m;
    m.topo = std::move(t);
    e->nachricht(std::move(m));
  }
  void TearDown() override { s->stop(); }

  void tick() {
    uhr.sleep(100ms);
    e->schritt(uhr.now());
  }

  // A few ticks to settle (the first picture, the first push), then ten quiet ones: the whole
  // tick, or only the automation's cycle on the engine's state.
  void zehnRuhigeTakte(bool nurAblauf = false) {
    const follower::BlockBelegung bloecke{{"A", true}, {"V", false}};
    const follower::MelderBelegung melder{{"z", {{"1.1", true}}}};
    const auto takt = [&] {
      if (!nurAblauf) return tick();
      uhr.sleep(100ms);
      s->ablauf().ablaufTick({}, bloecke, melder, uhr.now(), &e->lauf());
    };
    for (int i = 0; i < 5; ++i) tick();
    for (int i = 0; i < 5; ++i) takt();
    const uint64_t vorher = s->mu.writeCount();
    const Ablauf::bildNeubauten neu = s->ablauf().neubauten();
    EXPECT_GE(neu.projekt, 1);
    for (int i = 0; i < 10; ++i) {
      takt();
      if (i != 4) continue;
      http::Request r = http::newRequest("GET", "/api/gleisplan/pruefung", "");
      http::Recorder w;
      s->planpruefung().handleGleisplanPruefung(w, r);
      EXPECT_EQ(w.status(), 200);
    }
    EXPECT_EQ(s->mu.writeCount(), vorher) << "a quiet cycle released the central lock as a write";
    const Ablauf::bildNeubauten nachher = s->ablauf().neubauten();
    EXPECT_EQ(nachher.projekt, neu.projekt);
    EXPECT_EQ(nachher.aktoren, neu.aktoren);
    EXPECT_EQ(nachher.weichenTypen, neu.weichenTypen);
    EXPECT_EQ(nachher.wagenlaengen, neu.wagenlaengen);
  }

  std::unique_ptr<Server> s;
  std::unique_ptr<FollowerEngine> e;
};

TEST_F(RuhigerTaktTest, WithoutTrainsAQuietCycleWritesNothingAndRebuildsNothing) {
  zehnRuhigeTakte();
}

TEST_F(RuhigerTaktTest, WithAStandingTrainTheAutomationsCycleWritesNothingAndRebuildsNothing) {
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  ASSERT_FALSE(e->lauf().trainSt.empty());
  zehnRuhigeTakte(true);
}

}  // namespace
}  // namespace talvor::server
