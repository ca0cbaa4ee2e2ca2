// The engine's handling of inbox messages and its tick, called from the test thread.
#include "server/follower/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sim_clock.h"

namespace talvor::server {
namespace {

using follower::followerInput;
using ::testing::ElementsAre;

// Each test builds its own engine on the stack from the shared clock and neighbours, so both
// outlive it. Messages and ticks are plain calls in the test thread, and their effects can be
// checked as soon as the call returns.
class EngineTest : public ::testing::Test {
 protected:
  base::SimClock uhr;
  FollowerNachbarn n;
  std::vector<std::string> getrimmt;

  void SetUp() override {
    // Records the block names only; the second argument plays no part in these tests.
    n.trimHeldForLock = [this](const std::string& block, auto&) { getrimmt.push_back(block); };
  }
};

TEST_F(EngineTest, LocksComeFirstAndOnlyALockTrims) {
  FollowerEngine e(uhr, n);
  e.lauf().topo["B1"].ID = "B1";
  e.lauf().topo["B2"].ID = "B2";
  e.lauf().topo["B2"].Locked = true;
  auto antwort = base::Chan<bool>::make(1);
  followerInput m;
  // B1 gets locked, B2 loses the lock set above, and B9 is not in the map. The std::map hands them
  // out in key order, which fixes the order of the trims expected below.
  m.locks = std::map<std::string, bool>{{"B1", true}, {"B2", false}, {"B9", true}};
  m.belegt = follower::followerBelegtQuery{"B1", antwort};
  e.nachricht(std::move(m));
  EXPECT_EQ(antwort.len(), 0u) << "a message is handled as its first member only";
  EXPECT_TRUE(e.lauf().topo["B1"].Locked);
  EXPECT_FALSE(e.lauf().topo["B2"].Locked);
  // A block the map lacks keeps its lock for a later map.
  EXPECT_EQ(e.lauf().lockOv,
            (std::map<std::string, bool>{{"B1", true}, {"B2", false}, {"B9", true}}));
  // Asked with count, because operator[] would itself insert B9.
  EXPECT_EQ(e.lauf().topo.count("B9"), 0u);
  // B9 is trimmed although the map lacks it, so the trim depends on the lock flag alone.
  EXPECT_THAT(getrimmt, ElementsAre("B1", "B9"));
}

TEST_F(EngineTest, BelegtAnswersTheBlocksOccupancyAndFalseForAnUnknownBlock) {
  FollowerEngine e(uhr, n);
  // Occupancy is written straight into the run state, so no map or sensor picture is needed for
  // the query.
  e.lauf().blockOcc = {{"B1", true}, {"B2", false}};
  for (auto [block, erwartet] :
       std::vector<std::pair<std::string, bool>>{{"B1", true}, {"B2", false}, {"B9", false}}) {
    auto antwort = base::Chan<bool>::make(1);
    followerInput m;
    m.belegt = follower::followerBelegtQuery{block, antwort};
    e.nachricht(std::move(m));
    // tryRecv gives an empty optional when nothing was sent, so a missing answer for B9 would not
    // pass as false.
    EXPECT_EQ(antwort.tryRecv(), std::optional<bool>(erwartet)) << block;
  }
}

TEST_F(EngineTest, ALearningResetAfterItsDeadlineChangesNothingButIsAcknowledged) {
  FollowerEngine e(uhr, n);
  // Every field set here differs from what a learning reset leaves behind, so both a skipped and
  // an executed reset show up in the checks.
  follower::followerTrainState st;
  st.ArmDirty = false;
  st.Distrust = true;
  st.TrustBad = 2;
  st.CurveMature = true;
  st.MessBlock = "B1";
  st.MessStufe = 14;
  e.lauf().trainSt["t1"] = st;
  e.lauf().orders["t1"].MessFertig = true;
  e.lauf().orders["t1"].MessAbbruchBlock = "B3";

  auto ack = base::Chan<base::Unit>::make(1);
  followerInput spaet;
  spaet.remeasure = "t1";
  spaet.einmessAck = ack;
  // One millisecond before the simulated now, so the deadline has already passed when the message
  // is handled.
  spaet.einmessBis = uhr.now().add(-std::chrono::milliseconds(1));
  e.nachricht(std::move(spaet));
  EXPECT_EQ(ack.len(), 1u);
  EXPECT_TRUE(e.lauf().trainSt["t1"].Distrust);
  EXPECT_EQ(e.lauf().trainSt["t1"].MessBlock, "B1");
  EXPECT_TRUE(e.lauf().orders["t1"].MessFertig);

  // Both members, reset and remeasure, must clear the same state when the deadline is still ahead.
  for (bool ueberRemeasure : {false, true}) {
    (void)ack.tryRecv();
    followerInput m;
    (ueberRemeasure ? m.remeasure : m.reset) = "t1";
    m.einmessAck = ack;
    m.einmessBis = uhr.now().add(std::chrono::seconds(4));
    e.nachricht(std::move(m));
    EXPECT_EQ(ack.len(), 1u);
    // A reference into the map, so the learned state may be put back only after the last check on
    // it.
    const follower::followerTrainState& neu = e.lauf().trainSt["t1"];
    EXPECT_TRUE(neu.ArmDirty);
    EXPECT_TRUE(neu.SegDirty);
    EXPECT_FALSE(neu.Distrust);
    EXPECT_EQ(neu.TrustBad, 0);
    EXPECT_FALSE(neu.CurveMature);
    EXPECT_EQ(neu.MessBlock, "");
    EXPECT_EQ(neu.MessStufe, 0);
    EXPECT_FALSE(e.lauf().orders["t1"].MessFertig);
    EXPECT_EQ(e.lauf().orders["t1"].MessAbbruchBlock, "");
    // Gives the second pass a learned train state to clear again.
    e.lauf().trainSt["t1"] = st;
  }

  // An unknown train, without acknowledgement channel: nothing to do, nothing fails.
  followerInput fremd;
  fremd.reset = "t9";
  e.nachricht(std::move(fremd));
  EXPECT_EQ(e.lauf().trainSt.count("t9"), 0u);
}

TEST_F(EngineTest, TheDumpOfAFreshEngine) {
  FollowerEngine e(uhr, n);
  auto antwort = base::Chan<json::Value>::make(1);
  followerInput m;
  m.debug = antwort;
  e.nachricht(std::move(m));
  std::optional<json::Value> d = antwort.tryRecv();
  ASSERT_TRUE(d);
  // Comparing the whole text also pins the difference between null and empty: liste, gleisketten
  // and simWeichen are null, while the other collections appear as [] or {}.
  EXPECT_EQ(
      *json::marshal(*d),
      R"({"auskunft":{"brueckeHalt":0,"liste":null,"listeGen":0,"ohneAuskunft":{},)"
      R"("zentralen":{}},"blocksOccupied":[],"gleisketten":null,"held":{},"lockedBlocks":[],)"
      R"("locoSt":{},)"
      R"("occSeeded":false,)"
      R"("placed":[],"reservedBlocks":{},"reservedTurnouts":{},"simWeichen":null,"topoBlocks":0,)"
      R"("topoMelders":[],"trainSt":{}})");
}

TEST_F(EngineTest, EveryMessageFirstFetchesTheCommandStationList) {
  int geholt = 0;
  n.melderListeHolen = [&](follower::followerLauf&, base::Time) { ++geholt; };
  FollowerEngine e(uhr, n);
  // Even a message with no member set triggers the fetch.
  e.nachricht(followerInput{});
  e.nachricht(followerInput{});
  EXPECT_EQ(geholt, 2);
}

TEST_F(EngineTest, ATickRunsItsStepsInOrderEachWithItsOwnTime) {
  std::vector<std::string> reihe;
  // Builds a callback that notes its name and checks that the time it is handed is the clock's
  // current one. After a step that sleeps, a time read once at the start of the tick would fail
  // this check in the next step.
  auto schritt = [&](std::string name, base::Duration dauer = {}) {
    return [&reihe, this, name, dauer](follower::followerLauf&, base::Time now) {
      EXPECT_EQ(now, uhr.now()) << name;
      reihe.push_back(name);
      // A step that takes time moves the clock for the steps after it.
      if (dauer.count() > 0) uhr.sleep(dauer);
    };
  };
  n.taktStempeln = schritt("taktStempeln");
  // These 3 ms fall before the measured span and must not be counted in it.
  n.auskunftTakt = schritt("auskunftTakt", std::chrono::milliseconds(3));
  n.haltWurfTakt = schritt("haltWurfTakt", std::chrono::milliseconds(5));
  n.strassenOhneZugMelden = schritt("strassenOhneZugMelden");
  n.rueckfallTakt = schritt("rueckfallTakt");
  n.stellLaufVerfallen = schritt("stellLaufVerfallen");
  n.messfahrtOhneFahrtBeenden = schritt("messfahrtOhneFahrtBeenden");
  n.eichPersistIfDirty = schritt("eichPersistIfDirty");
  n.goPendingTick = schritt("goPendingTick");
  n.maybeAutoDispatch = schritt("maybeAutoDispatch");
  n.sbhTick = schritt("sbhTick");
  n.updateSirdalDrivingSet = schritt("updateSirdalDrivingSet");
  n.kurvenPruefen = schritt("kurvenPruefen");
  n.zentraleTempoMelden = schritt("zentraleTempoMelden");
  n.geraetePruefen = schritt("geraetePruefen");
  base::Time takt0;
  base::Duration kern{};
  // Takes other arguments than the steps above: the tick's start comes first and the measured
  // duration last.
  n.automatikTakt = [&](base::Time takt, base::Time, base::Duration k) {
    reihe.push_back("automatikTakt");
    takt0 = takt;
    kern = k;
  };
  FollowerEngine e(uhr, n);
  const base::Time takt = uhr.now();
  e.schritt(takt);
  EXPECT_THAT(reihe,
              ElementsAre("taktStempeln", "auskunftTakt", "haltWurfTakt", "strassenOhneZugMelden",
                          "rueckfallTakt", "stellLaufVerfallen", "messfahrtOhneFahrtBeenden",
                          "eichPersistIfDirty", "goPendingTick", "maybeAutoDispatch", "sbhTick",
                          "updateSirdalDrivingSet", "kurvenPruefen", "zentraleTempoMelden",
                          "geraetePruefen", "automatikTakt"));
  // The steps have moved the clock by 3 + 5 = 8 ms by now, so equality shows that the tick's start
  // was passed on and not the current time.
  EXPECT_EQ(takt0, takt);
  // Of those 8 ms only the 5 ms of haltWurfTakt lie within the span.
  EXPECT_EQ(kern, std::chrono::milliseconds(5)) << "steps 3 to 5";

  // Without any neighbour a tick does nothing and fails nothing.
  FollowerNachbarn leer;
  FollowerEngine still(uhr, leer);
  still.schritt(uhr.now());
}

}  // namespace
}  // namespace talvor::server
