// The dispatch world on the simulated layout: the engine's held occupancy, the placed trains
// and the server's dispatcher, read in the engine's tick as the booking will read them.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes/sim_anlage/sim_anlage.h"
#include "project/normalize.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A and B of 100 cm, one section each on "s"; A's end 1 leads to B over W1.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],"ends":[[{"block":"A","toEnd":1}],[]]}]})";

// T stands in A and U in B, both with forward end 1, so T's only hop leads into the block where U
// is placed. Each train has a locomotive of its own, at addresses 3 and 4.
project::File anlage() {
  project::File f = project::Default("1.0.2");
  f.Interfaces = {fakes::simSchnittstelle("s")};
  for (auto [lok, adr] : {std::pair{"L3", 3}, std::pair{"L4", 4}}) {
    project::Loco l;
    l.ID = lok;
    l.Name = lok;
    l.Address = adr;
    l.Protocol = "dcc";
    l.Interface = "s";
    f.Locos.push_back(l);
  }
  for (auto [zug, lok, block] : {std::tuple{"T", "L3", "A"}, std::tuple{"U", "L4", "B"}}) {
    project::Train t;
    t.ID = zug;
    t.Name = zug;
    t.LenCm = 20;
    t.Locos = {{lok, false}};
    t.Placement = project::TrainPlacement{.BlockID = block, .ForwardEnd = 1};
    f.Trains.push_back(t);
  }
  follower::FollowerTopo topo;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns a File.
  EXPECT_TRUE(json::unmarshal(kKarte, topo));
  EXPECT_TRUE(f.PutSection("followerTopo/v1", topo));
  project::Normalize(f, "1.0.2");
  return f;
}

class DispatchWeltSim : public ServerFixture {
 protected:
  // With placed false, or with no A in the topology, code and wer stay empty because the gate is
  // not asked.
  struct Blick {
    std::string code{}, wer{};
    bool placed = false;
  };

  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> { return anlage(); };
    s = bauen();
    // Each tick, after the train pass: T's world and the gate for its hop into B.
    FollowerNachbarn& n = s->follower().nachbarn;
    // The earlier hook is captured by value before the assignment, so the wrapper calls that one
    // and not itself. It goes in before start(), so the first tick already passes through it.
    n.followerTick = [this, tick = n.followerTick](follower::followerLauf& lauf,
                                                   const follower::BlockBelegung& b,
                                                   const follower::MelderBelegung& m) {
      if (tick) tick(lauf, b, m);
      fahrstrasse::weltErgebnis e =
          followerWorldFor(*s, "T", lauf.topo, lauf.trainSt, b, m, nullptr, {});
      Blick blick{.placed = e.placed};
      if (auto a = lauf.topo.find("A"); e.placed && a != lauf.topo.end()) {
        // End 1 of A, first entry: the hop into B over W1. The reference points into lauf.topo and
        // is used within this tick only.
        const follower::FollowerHop& hop = a->second.Ends[1][0];
        fahrstrasse::torAntwort t =
            s->dispatcher->hopPassableGrund("B", lauf.topo, 0, e.req, hop, e.welt);
        blick.code = t.grund.Code;
        blick.wer = t.grund.Wer;
      }
      // The tick writes blick_ and the test reads it through blick(), so both take mu_. The gate
      // has already answered by now; the lock covers just the copy.
      std::lock_guard lock(mu_);
      blick_ = blick;
    };
    s->start();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    follower::followerInput m;
    ASSERT_TRUE(json::unmarshal(kKarte, m.topo.emplace()));
    ASSERT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    s->hardware().nachbarn.reconcileLocoStreams();
    uhr.sleep(200ms);
  }
  void TearDown() override {
    // The layout was built on *s, so it goes before the server stops.
    bank.reset();
    s->stop();
  }
  Blick blick() {
    std::lock_guard lock(mu_);
    return blick_;
  }

  std::unique_ptr<Server> s;
  std::unique_ptr<fakes::SimAnlage> bank;
  std::mutex mu_;
  Blick blick_;
};

TEST_F(DispatchWeltSim, BelegtVomStehendenZugDannZugDa) {
  // aufgleisen gives a false value on success, while abgleisen below gives a true one.
  ASSERT_FALSE(bank->aufgleisen("U", "B", 1));
  uhr.sleep(1s);
  Blick b = blick();
  ASSERT_TRUE(b.placed);
  EXPECT_EQ(b.code, "occupied");
  EXPECT_EQ(b.wer, "U");
  ASSERT_TRUE(bank->abgleisen("U"));
  // Long enough for the held occupancy of B to run out. U's placement in B is left alone, so the
  // refusal changes its code but still names U.
  uhr.sleep(6s);
  b = blick();
  EXPECT_EQ(b.code, "train-present");
  EXPECT_EQ(b.wer, "U");
}

}  // namespace
}  // namespace talvor::server
