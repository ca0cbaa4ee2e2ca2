// The stand target choice on the simulated layout: the world is the engine's, with the
// clears-soon set of its trains, and the station table comes from the project.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "automatik/absage.h"
#include "fakes/sim_anlage/sim_anlage.h"
#include "server/automatik/automatik.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Nord's N1 → A; A's end 1 leads to Süd's platform S1 and its through track S2, both on to B.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"N1","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],
  "ends":[[],[{"block":"A","toEnd":0}]]},
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.2","lenCm":100}],
  "ends":[[{"block":"N1","toEnd":1}],[{"block":"S1","toEnd":0},{"block":"S2","toEnd":0}]]},
 {"id":"S1","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"B","toEnd":0}]]},
 {"id":"S2","cmLen":100,"melders":[{"itf":"s","addr":"1.4","lenCm":100}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"1.5","lenCm":100}],
  "ends":[[{"block":"S1","toEnd":1},{"block":"S2","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":100,"melders":[{"itf":"s","addr":"1.6","lenCm":100}],
  "ends":[[{"block":"B","toEnd":1}],[]]}]})";

// Builds the project for the map above: the simulated project's first train, plus a second one, U,
// with a locomotive of its own.
project::File anlage() {
  return fakes::simProjekt(kKarte, [](project::File& f) {
    // The copies keep all other settings of the first locomotive and train; id, name and address
    // must differ so that both can be told apart.
    project::Loco l4 = f.Locos.front();
    l4.ID = "L4";
    l4.Name = "L4";
    l4.Address = 4;
    f.Locos.push_back(l4);
    project::Train u = f.Trains.front();
    u.ID = "U";
    u.Name = "U";
    u.Locos = {{"L4", false}};
    f.Trains.push_back(u);
    // Index 0 is the first train at N1 and index 1 is U at S1, both facing end 1 and so towards B.
    for (auto [zug, block] : {std::pair{0, "N1"}, std::pair{1, "S1"}})
      f.Trains[static_cast<size_t>(zug)].Placement =
          project::TrainPlacement{.BlockID = block, .ForwardEnd = 1};
    // Süd has the platform S1 and the through track S2. With S1 taken, S2 is the track left to
    // choose there.
    for (const char* st : {R"({"id":"nord","name":"Nord","blocks":["N1"]})",
                           R"({"id":"sued","name":"Süd","blocks":["S1","S2"],"through":["S2"]})"}) {
      json::Value v;
      EXPECT_TRUE(json::unmarshal(st, v));
      f.Stations.push_back(v);
    }
  });
}

// Hooks into the running engine to ask for T's stand target on each pass. The tick hook builds the
// world and the dispatch hook asks with it; the answer goes to the test thread through blick_.
class ZielWahlSim : public ServerFixture {
 protected:
  // One answer: the chosen block, the reason for it, and the note on why S1 was refused, empty if
  // it was not.
  struct Blick {
    std::string block, grund, s1;
  };

  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> { return anlage(); };
    s = bauen();
    // The hooks are replaced before s->start, so the engine task never runs while they are being
    // exchanged.
    FollowerNachbarn& n = s->follower().nachbarn;
    // In the tick: T's world with the clears-soon set of the engine's trains.
    n.followerTick = [this, tick = n.followerTick](follower::followerLauf& lauf,
                                                   const follower::BlockBelegung& b,
                                                   const follower::MelderBelegung& m) {
      // The hook that was set before still runs first; the wrapper adds to the tick and does not
      // replace it.
      if (tick) tick(lauf, b, m);
      // Works on a copy, so U's pretended order changes the clears-soon set but never reaches the
      // engine's own orders.
      std::map<std::string, follower::goOrder> orders = lauf.orders;
      if (auftragFuerU_) orders["U"] = {};
      auto bald = std::make_shared<std::map<std::string, bool>>();
      for (const std::string& z : automatik::raeumtBaldKarte(lauf.autoSt, orders, {}))
        (*bald)[z] = true;
      welt_ = followerWorldFor(*s, "T", lauf.topo, lauf.trainSt, b, m, bald, {});
      if (auto it = lauf.trainSt.find("T"); it != lauf.trainSt.end()) stand_ = it->second;
    };
    // After it, outside the central lock as automatic dispatch asks: the stand target.
    n.maybeAutoDispatch = [this](follower::followerLauf& lauf, base::Time) {
      // Until the tick has built a world with T placed in it there is nothing to ask; blick_ keeps
      // its last value.
      if (!welt_ || !welt_->placed || !stand_) return;
      automatik::zielAbsage absage;
      follower::autoState a;
      // Asks with a fresh autoState each time, so no earlier choice influences this one.
      auto [block, grund] = s->automatik().zielwahl().zielWahlStand(
          "T", &*stand_, &a, 1, lauf.topo, &absage, welt_->welt, welt_->req);
      Blick blick{block, grund, ""};
      for (const auto& z : absage.liste())
        if (z.Block == "S1") blick.s1 = z.Mitschrieb;
      // The lock covers just the hand-over; the choice itself is worked out before it is taken.
      std::lock_guard lock(mu_);
      blick_ = blick;
    };
    s->start();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    follower::followerInput m;
    // The engine gets the map as a message through its inbox, apart from the project that the
    // loader delivers.
    ASSERT_TRUE(json::unmarshal(kKarte, m.topo.emplace()));
    ASSERT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    s->hardware().nachbarn.reconcileLocoStreams();
    uhr.sleep(200ms);
  }
  void TearDown() override {
    // The simulated layout was built on the server, so it goes before the server stops.
    bank.reset();
    s->stop();
  }
  // The newest choice once S1's refusal reads as wanted, within 10 s.
  Blick warte(const std::string& s1) {
    // Polls 200 times at 50 ms. After that it returns the last answer anyway, so the caller's
    // comparison shows what was really said.
    Blick b;
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mu_);
        b = blick_;
      }
      if (b.s1 == s1) break;
      uhr.sleep(50ms);
    }
    return b;
  }

  std::unique_ptr<Server> s;
  std::unique_ptr<fakes::SimAnlage> bank;
  // Set by the test thread and read in the tick, hence atomic.
  std::atomic<bool> auftragFuerU_{false};
  // Engine task only.
  std::optional<fahrstrasse::weltErgebnis> welt_;
  // T's state from the latest tick, copied because the dispatch hook reads it after that tick.
  std::optional<follower::followerTrainState> stand_;
  std::mutex mu_;
  Blick blick_;
};

TEST_F(ZielWahlSim, APlatformWithATrainThatStaysIsRefusedAndTheThroughTrackTaken) {
  ASSERT_FALSE(bank->aufgleisen("T", "N1", 1));
  ASSERT_FALSE(bank->aufgleisen("U", "S1", 1));
  // From N1 the way leads over A to S1 or S2. U stands in S1 without an order, so the platform is
  // refused.
  Blick b = warte("occupied (U kommt nicht weg)");
  EXPECT_EQ(b.s1, "occupied (U kommt nicht weg)");
  EXPECT_EQ(b.block, "S2");
  EXPECT_EQ(b.grund, "Durchfahrtsgleis in Süd — kein Bahnsteig nimmt diesen Zug");

  // U has a drive order: it clears S1 soon.
  auftragFuerU_ = true;
  // U's coming departure changes the wording of the refusal, but S1 is still occupied at this
  // moment and the choice stays at S2.
  b = warte("occupied (U fährt gleich)");
  EXPECT_EQ(b.s1, "occupied (U fährt gleich)");
  EXPECT_EQ(b.block, "S2");
}

}  // namespace
}  // namespace talvor::server
