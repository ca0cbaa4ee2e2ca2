// A train's stored placement kept in step with the engine, on the simulated clock with the
// project in a folder of its own: forward ends, the head after a turn, pushes, the nose, the
// lead locomotive's remembered direction and the seeding lookups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

#include "project/container.h"
#include "project/fixtures.h"
#include "server/follower/follower.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Train t1 is 60 cm long and stands in B1 with its head at 40 cm and forward end 0. Train t2 names
// the same locomotive, reversed, and has no placement, so it covers the cases that must be
// skipped.
class PositionTest : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    pfad = ordner / "Anlage";
    base::MutexLock lock(s->mu);
    // The project gets a path in the temporary folder, so that a save has a target and the test
    // can load the result from there.
    s->projectPath = pfad;
    project::Loco l;
    l.ID = "l1";
    l.Address = 3;
    s->project.Locos.push_back(l);
    project::Train t;
    t.ID = "t1";
    t.LenCm = 60;
    t.Locos = {project::TrainVehicle{"l1", false}};
    project::TrainPlacement p;
    p.BlockID = "B1";
    p.ForwardEnd = 0;
    p.PosCm = 40;
    // The value is set only so that a change of the forward end can be seen to clear it.
    p.HeadW = 12;
    t.Placement = p;
    s->project.Trains.push_back(t);
    project::Train u;
    u.ID = "t2";
    u.Locos = {project::TrainVehicle{"l1", true}};
    s->project.Trains.push_back(u);
  }

  // Returns a copy taken under the lock. An unknown or unplaced train gives a default placement,
  // which looks the same as one without values.
  project::TrainPlacement platz(const std::string& id) {
    base::MutexLock lock(s->mu);
    for (const project::Train& t : s->project.Trains)
      if (t.ID == id && t.Placement) return *t.Placement;
    return {};
  }

  // The callback runs with `s->mu` held, so it must not call helpers such as `platz` that take the
  // lock again.
  void setzen(const std::string& id, const std::function<void(project::Train&)>& f) {
    base::MutexLock lock(s->mu);
    for (project::Train& t : s->project.Trains)
      if (t.ID == id) f(t);
  }

  // Takes what has arrived without waiting for more. Frames are consumed, so each call counts only
  // those since the last one.
  static std::vector<std::string> abholen(const base::Chan<followerFrame>& abo) {
    std::vector<std::string> out;
    while (std::optional<followerFrame> fr = abo.tryRecv()) out.push_back(**fr);
    return out;
  }

  Follower& f() { return s->follower(); }

  // Declared before `s` and therefore destroyed after it, so the folder outlives the server that
  // saves into it.
  project::testing::TempOrdner ordner;
  std::string pfad;
  std::unique_ptr<Server> s;
};

TEST_F(PositionTest, AForwardEndChangeMovesTheHeadPushesOnceAndReachesTheDiskInOneWrite) {
  int schreibe = 0;
  // The hook counts the writes and still carries them out, because the test later loads the
  // project from disk.
  s->projektLauf().auftragLaufen = [&](const project::Schreibauftrag& a) {
    ++schreibe;
    return a.Schreiben();
  };
  // The subscription has to exist before the first change, or its frame would be missed.
  base::Chan<followerFrame> abo = f().hub().subscribe();
  follower::FahrKarte b1;
  b1["B1"].ID = "B1";
  b1["B1"].CmLen = 90;
  // Two ends without a following block: both are buffer stops, so a head position cannot run on
  // into a neighbour.
  b1["B1"].Ends.resize(2);
  // On a turn the old tail becomes the head. Positions count from end 0, so with the head at 40
  // and 60 cm of train behind it the tail lies at 100, which is capped to the block's 90.
  EXPECT_EQ(f().persistTrainForwardEnd("t1", 1, b1),
            (verfolgung::kopfNachWende{true, "B1", 90, 1}));
  project::TrainPlacement p = platz("t1");
  EXPECT_EQ(p.ForwardEnd, 1);
  EXPECT_EQ(p.PosCm, 90) << "the tail beyond the buffer stop at end 1: the head at that end";
  EXPECT_TRUE(p.Push) << "without an orientation the push is inverted";
  EXPECT_FALSE(p.HeadW);
  std::vector<std::string> frames = abholen(abo);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_THAT(frames[0], HasSubstr(R"("kind":"placement")"));
  EXPECT_THAT(frames[0], HasSubstr(R"("train":"t1")"));

  // The same end again: nothing changes, nothing is saved or pushed.
  EXPECT_EQ(f().persistTrainForwardEnd("t1", 1, b1), std::nullopt);
  EXPECT_THAT(abholen(abo), IsEmpty());

  // Turning back gives 90 - 60 = 30 and not the original 40, because the cap at the buffer stop
  // took away 10 cm.
  EXPECT_EQ(f().persistTrainForwardEnd("t1", 0, b1),
            (verfolgung::kopfNachWende{true, "B1", 30, 0}));
  EXPECT_FALSE(platz("t1").Push);
  EXPECT_EQ(abholen(abo).size(), 1u);
  EXPECT_EQ(schreibe, 0) << "never waits for the disk";
  uhr.sleep(1s);
  // Both changes fall into the same delay on the simulated clock, so a single write carries them,
  // with the later state.
  EXPECT_EQ(schreibe, 1);
  base::Result<project::File> aufPlatte = project::Load(pfad);
  ASSERT_TRUE(aufPlatte) << aufPlatte.error().message();
  ASSERT_TRUE(aufPlatte->Trains[0].Placement);
  EXPECT_EQ(aufPlatte->Trains[0].Placement->ForwardEnd, 0);
  EXPECT_EQ(aufPlatte->Trains[0].Placement->PosCm, 30);

  // Refused: an end that is neither 0 nor 1, an unknown or unplaced train.
  EXPECT_EQ(f().persistTrainForwardEnd("t1", -1, b1), std::nullopt);
  EXPECT_EQ(f().persistTrainForwardEnd("t2", 1, b1), std::nullopt);
  EXPECT_EQ(f().persistTrainForwardEnd("", 1, b1), std::nullopt);
}

TEST_F(PositionTest, WithAnOrientationThePushFollowsTheLeadingVehicle) {
  // The wagon matters: running rear first, it is the wagon and not the locomotive that leads,
  // which makes the movement a push.
  setzen("t1", [](project::Train& t) {
    t.Wagons = {project::TrainVehicle{"w1", false}};
    t.Placement->Orient = 0;
  });
  // Forward end 1 differs from the orientation: the train runs rear first, a wagon leads.
  f().persistTrainForwardEnd("t1", 1, {});
  EXPECT_TRUE(platz("t1").Push);
  // The map passed in is empty, so the length of B1 is unknown and the full 40 + 60 = 100 is
  // stored.
  EXPECT_EQ(platz("t1").PosCm, 100) << "no block length: not capped";
  // The forward end equals the orientation again, so the locomotive leads and the push ends.
  f().persistTrainForwardEnd("t1", 0, {});
  EXPECT_FALSE(platz("t1").Push);
}

TEST_F(PositionTest, TheNoseAndTheLeadLocomotivesDirection) {
  setzen("t1", [](project::Train& t) { t.Placement->Orient = 1; });
  // With orientation 1 the direction 1 gives end 1 and the direction -1 the opposite end 0.
  EXPECT_EQ(f().followerForwardEndAusNase("t1", -1), std::optional<int64_t>(0));
  EXPECT_EQ(f().followerForwardEndAusNase("t1", 1), std::optional<int64_t>(1));
  // A lead locomotive standing reversed in the train swaps the result: -1 now gives end 1.
  setzen("t1", [](project::Train& t) { t.Locos[0].Rev = true; });
  EXPECT_EQ(f().followerForwardEndAusNase("t1", -1), std::optional<int64_t>(1));
  // Without an orientation there is nothing to derive the end from, so the answer is empty rather
  // than a default end.
  setzen("t1", [](project::Train& t) { t.Placement->Orient.reset(); });
  EXPECT_EQ(f().followerForwardEndAusNase("t1", 1), std::nullopt);
  EXPECT_EQ(f().followerForwardEndAusNase("", 1), std::nullopt);

  EXPECT_FALSE(f().trainLeadLocoRueckwaerts("t1")) << "no remembered direction";
  // The direction is remembered by address. The train finds it through its first locomotive, l1,
  // whose address is 3.
  s->lok().rememberLocoDir(3, "reverse");
  EXPECT_TRUE(f().trainLeadLocoRueckwaerts("t1"));
  EXPECT_FALSE(f().trainLeadLocoRueckwaerts("nix"));
}

TEST_F(PositionTest, TheHeadPositionAndTheSeedingLookups) {
  // The returned pair holds a copy of the changed placement and whether one was found; the copy is
  // to be used only when the second part is true.
  auto [kopie, gefunden] = f().persistTrainPosCm("t1", 55);
  ASSERT_TRUE(gefunden);
  EXPECT_EQ(kopie->PosCm, 55);
  EXPECT_EQ(platz("t1").PosCm, 55);
  EXPECT_FALSE(f().persistTrainPosCm("t2", 5).second) << "no placement";
  EXPECT_FALSE(f().persistTrainPosCm("", 5).second);

  platzSaat p = f().followerPlacementSeedVoll("t1");
  EXPECT_TRUE(p.gefunden);
  EXPECT_EQ(p.block, "B1");
  EXPECT_EQ(p.fwd, 0);
  EXPECT_TRUE(p.hatPos);
  EXPECT_EQ(p.lenCm, 60);
  EXPECT_FALSE(f().followerPlacementSeedVoll("t2").gefunden);
  // The lookup by address also returns t2, although it has no placement, so whoever uses the list
  // has to skip such trains.
  EXPECT_THAT(f().followerTrainsForAddr(3), ElementsAre("t1", "t2"));
  EXPECT_THAT(f().followerTrainsForAddr(4), IsEmpty());
  EXPECT_EQ(f().trainLenCm("t1"), 60);
  EXPECT_EQ(f().trainLenCm("nix"), 0);
}

TEST_F(PositionTest, ALeadLocomotiveTurningInTheEngineStoresTheNewEndAndPushesOnce) {
  // From here on the engine runs and reads its inbox itself, unlike in the other tests of this
  // fixture.
  s->start();
  base::Chan<followerFrame> abo = f().hub().subscribe();
  follower::FollowerTopo karte;
  follower::FollowerBlock b;
  b.ID = "B1";
  b.CmLen = 90;
  karte.Blocks.push_back(b);
  auto senden = [&](follower::followerInput m) {
    f().inbox().send(std::move(m));
    // Waiting until the clock is idle lets the engine finish the message, so the checks that
    // follow see its result.
    uhr.waitIdle();
  };
  auto lok = [](bool rueck) {
    auto st = std::make_shared<LocoLiveState>();
    st->InterfaceID = "z";
    LocoLive l;
    l.Address = 3;
    l.Speed = 5;
    l.Direction = rueck ? "reverse" : "forward";
    st->Locos = std::vector<LocoLive>{l};
    follower::followerInput m;
    m.loco = st;
    return m;
  };
  follower::followerInput m;
  m.topo = karte;
  senden(std::move(m));
  // The first report only sets the direction to compare with. It is not a turn, which the count of
  // one placement frame below confirms.
  senden(lok(false));
  // t2 shares the locomotive but has no placement: it is skipped.
  senden(lok(true));
  EXPECT_EQ(platz("t1").ForwardEnd, 1);
  EXPECT_EQ(platz("t1").PosCm, 90);
  auto placements = [&] {
    int n = 0;
    // The running engine may send frames of other kinds on the same hub, so only those about a
    // placement are counted.
    for (const std::string& fr : abholen(abo)) n += fr.find(R"("kind":"placement")") != std::string::npos;
    return n;
  };
  EXPECT_EQ(placements(), 1);
  senden(lok(false));
  EXPECT_EQ(platz("t1").ForwardEnd, 0);
  EXPECT_EQ(platz("t1").PosCm, 30);
  EXPECT_EQ(placements(), 1);

  // With B0 behind B1's end 1, a tail past that end puts the head into B0 on the turn, and the
  // next turn brings it back to where it stood.
  ASSERT_TRUE(f().persistTrainPosCm("t1", 40).second);
  // The position in `Ends` is the number of the end: nothing lies behind end 0 of B1, while end 1
  // leads to end 0 of B0.
  karte.Blocks[0].Ends = {{}, {follower::FollowerHop{.Block = "B0", .ToEnd = 0}}};
  follower::FollowerBlock b0;
  b0.ID = "B0";
  b0.CmLen = 100;
  // The link is entered from this side as well, since the second turn has to find its way from B0
  // back into B1.
  b0.Ends = {{follower::FollowerHop{.Block = "B1", .ToEnd = 1}}, {}};
  karte.Blocks.push_back(b0);
  follower::followerInput neu;
  neu.topo = karte;
  senden(std::move(neu));
  // The tail lies at 40 + 60 = 100, 10 cm past the 90 cm of B1. It becomes the head, at 10 cm in
  // B0.
  senden(lok(true));
  project::TrainPlacement p = platz("t1");
  EXPECT_EQ(
      std::tie(p.BlockID, p.PosCm, p.ForwardEnd),
      std::make_tuple(std::string("B0"), std::optional<double>(10), std::optional<int64_t>(1)));
  // From 10 cm in B0 the tail reaches 50 cm into B1, so the new head stands at 90 - 50 = 40.
  // Nothing was capped this time, so the position is restored exactly.
  senden(lok(false));
  p = platz("t1");
  EXPECT_EQ(
      std::tie(p.BlockID, p.PosCm, p.ForwardEnd),
      std::make_tuple(std::string("B1"), std::optional<double>(40), std::optional<int64_t>(0)));
  // The engine is stopped while the subscription and the fixture's members still exist.
  s->stop();
}

}  // namespace
}  // namespace talvor::server
