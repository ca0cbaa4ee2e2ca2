// The dry run's virtual boosters: what the plan yields, channel commands over the real channel
// route, switching all of them, and the virtual world's track power that follows.
#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "server/bus/bus.h"
#include "server/server_fixture.h"
#include "server/sim/sim.h"
#include "server/simwelt/simwelt.h"
#include "server/treiber/hardware_fixture.h"

namespace talvor::server {
namespace {

namespace db = sirdal::dravobus;

// Splices the module list unparsed into the plan's JSON, so it must be valid JSON text; "null" is
// accepted too. The single interface "z" is standard for driving, which is what makes
// simBusInventar key the bus by it.
project::File mitModulen(std::string_view module) {
  project::File f;
  project::Interface z = schnittstelleVon("z", 3, "sim");
  z.Transport = "sim";
  z.StandardFor = {"drive"};
  f.Interfaces = {z};
  EXPECT_TRUE(json::unmarshal("{\"modules\":" + std::string(module) + "}", f.TrackPlan.Model));
  return f;
}

// The fields the tests compare, copied out of a db::Module so that one defaulted == covers a whole
// module list.
struct boosterBild {
  int64_t addr, typ;
  std::string name;
  int64_t a, b;
  friend bool operator==(const boosterBild&, const boosterBild&) = default;
};
// Lets gtest print a failed comparison in readable form, for example "2/3 Nord A1 B1".
std::ostream& operator<<(std::ostream& o, const boosterBild& b) {
  return o << b.addr << "/" << b.typ << " " << b.name << " A" << b.a << " B" << b.b;
}

// A module without a booster part gets -1 for both channels, which keeps it apart from a booster
// whose channels are off (0).
std::vector<boosterBild> bild(const std::vector<db::Module>& m) {
  std::vector<boosterBild> out;
  for (const db::Module& x : m)
    out.push_back({x.Address, x.Type, x.Name, x.Booster ? x.Booster->ChannelA : -1,
                   x.Booster ? x.Booster->ChannelB : -1});
  return out;
}

TEST(SimBooster, AusDemPlanUndDasInventar) {
  const std::string maxiName = db::DefinitionFor(db::kTypBoosterMaxiPlus).Name;
  struct Fall {
    const char* module;
    bool vorgabe;
    std::vector<boosterBild> erwartet;  // of the drive device's state; none: no state at all
  };
  // Of the first case's seven entries two survive. Address 2 goes to the first taker, "Nord";
  // kanto8 is no booster, and address 0, the text "3" and the numeric type are passed over. The
  // unnamed module takes the name of its definition. Address 6.9 is cut to 6. With no booster in
  // the plan, vorgabe decides between one default booster at address 1 and no bus state.
  const Fall faelle[] = {
      {R"([{"type":"booster","addr":2,"name":"Nord"},{"type":"boostermaxi","addr":2},
           {"type":"boostermaxip","addr":5},{"type":"kanto8","addr":7},
           {"type":"booster","addr":0},{"type":"booster","addr":"3"},{"type":3,"addr":4}])",
       false,
       {{2, 3, "Nord", 1, 1}, {5, 7, maxiName, 1, 0}}},
      {R"([{"type":"boostermaxi","addr":6.9}])",
       false,
       {{6, 6, db::DefinitionFor(db::kTypBoosterMaxi).Name, 1, 0}}},
      {"[]", true, {{1, 3, "Sim-Booster", 1, 1}}},
      {"null", true, {{1, 3, "Sim-Booster", 1, 1}}},
      {"[]", false, {}},
  };
  for (const Fall& f : faelle) {
    auto inv = simBusInventar(mitModulen(f.module), f.vorgabe);
    if (f.erwartet.empty()) {
      EXPECT_TRUE(inv.empty()) << f.module;
      continue;
    }
    // Must stop the test on a mismatch, since the next lines dereference begin().
    ASSERT_EQ(inv.size(), 1u) << f.module;
    EXPECT_EQ(inv.begin()->first, "z");
    EXPECT_EQ(bild(inv.begin()->second->Modules), f.erwartet) << f.module;
  }

  // The device standard for driving carries the bus, even when it comes second; without one
  // that drives there is none.
  project::File zwei = mitModulen("[]");
  // "a" comes first both in the list and by name, so finding "z" shows that the driving role
  // decides, not the order.
  project::Interface erste = schnittstelleVon("a", 122, "sim");
  zwei.Interfaces = {erste, zwei.Interfaces[0]};
  EXPECT_EQ(simBusInventar(zwei, true).begin()->first, "z");
  zwei.Interfaces = {};
  EXPECT_TRUE(simBusInventar(zwei, true).empty());
}

// Puts the server into a dry run that shares its virtual world with the fixture. A channel command
// can then be checked on both sides: in the stored bus state through gespeichert() and in the
// world through belegt().
class SimBoosterHttp : public HardwareHttp {
 protected:
  // Lays out one block whose sensor covers its full 200 cm and puts a 20 cm vehicle on it, so the
  // sensor reports occupied while the world has power.
  void trockenbetrieb(std::string_view module) {
    follower::FollowerTopo topo;
    ASSERT_TRUE(json::unmarshal(
        R"({"blocks":[{"id":"B2","cmLen":200,"melders":[{"itf":"z","addr":"1.1","lenCm":200}],"ends":[[],[]]}]})",
        topo));
    welt = std::make_shared<simWorld>(base::realClock());
    {
      // The scope ends before aufgleisen, which is called without the world's mutex held.
      base::MutexLock lock(welt->mu);
      welt->topoUebernehmenLocked(&topo);
    }
    simVehicle v;
    v.trainID = "T";
    v.addr = 3;
    v.lenCm = 20;
    ASSERT_EQ(welt->aufgleisen(v, "B2", 1, std::nullopt), std::nullopt);
    project::File p = mitModulen(module);
    // Held to the end of the function, so other holders of the mutex see the dry run either
    // completely set up or not at all.
    base::MutexLock lock(server_->mu);
    server_->project.Interfaces = p.Interfaces;
    server_->simOn = true;
    server_->simWorld = welt;
    server_->hardwareOnline = true;
    server_->bus().dravoBusStates = simBusInventar(p, true);
  }
  // Withdraws the world and the dry-run flag under the lock, then releases it before the base
  // fixture shuts down. The fixture's own pointer still keeps the world alive.
  void TearDown() override {
    {
      base::MutexLock lock(server_->mu);
      server_->simWorld.reset();
      server_->simOn = false;
    }
    HardwareHttp::TearDown();
  }
  // Copies the modules while the lock is held; the result is empty when "z" has no bus state.
  std::vector<boosterBild> gespeichert() {
    base::MutexLock lock(server_->mu);
    Bus::StatePtr st = server_->bus().busStateLocked("z");
    return st ? bild(std::vector<db::Module>(st->Modules.begin(), st->Modules.end()))
              : std::vector<boosterBild>{};
  }
  // The tests leave the vehicle standing on the block, so an empty answer here means the track has
  // lost power.
  bool belegt() { return !welt->Occupancy("z").empty(); }
  // False does not mean that the power is on: a reading that has grown too old gives false as
  // well.
  bool stromBekanntAus() {
    base::MutexLock lock(server_->mu);
    return server_->bus().trackPowerKnownOffLocked();
  }
  Antwort kanal(int64_t addr, int64_t a, int64_t b) {
    return senden(
        "POST", "/api/interfaces/dravobus/channel",
        base::sprintf(R"({"id":"z","address":%d,"channelA":%d,"channelB":%d})", addr, a, b));
  }

  std::shared_ptr<simWorld> welt;
};

TEST_F(SimBoosterHttp, KanaeleUndWeltstrom) {
  trockenbetrieb(R"([{"type":"booster","addr":2},{"type":"boostermaxi","addr":6}])");
  // A booster reading counts for a limited time, so it is refreshed before the power state is
  // asked.
  simBoosterMessungAuffrischen(*server_);
  EXPECT_FALSE(stromBekanntAus());
  EXPECT_TRUE(belegt());
  // Kept to show that the command to the unknown address 9 leaves the stored channels as they
  // were.
  const std::vector<boosterBild> anfang = gespeichert();

  Antwort fehlt = kanal(9, 0, 0);
  EXPECT_EQ(fehlt.status, 404);
  EXPECT_EQ(fehlt.body, "Booster-Modul 9 nicht gefunden\n");
  EXPECT_EQ(gespeichert(), anfang);

  // Switching on gives the Maxi at address 6 A=1 and B=0, the same channels the plan yields for
  // that type.
  ASSERT_TRUE(simBoosterAlleSchalten(*server_, "z", true));
  EXPECT_EQ(gespeichert()[1].a, 1);
  EXPECT_EQ(gespeichert()[1].b, 0);

  // The last channel that was on goes off: the world's power with it; one on brings it back.
  ASSERT_EQ(kanal(2, 0, 0).status, 200);
  // Booster 2 is off, but channel A of module 6 still feeds the world.
  EXPECT_TRUE(belegt());
  Antwort letzter = kanal(6, 0, 0);
  ASSERT_EQ(letzter.status, 200) << letzter.body;
  EXPECT_TRUE(stromBekanntAus());
  EXPECT_FALSE(belegt());
  EXPECT_TRUE(geloggt("Trockenbetrieb — Boosterkanäle Adr.6: A=0 B=0"));
  // Channel B alone is enough to bring the power back.
  ASSERT_EQ(kanal(2, 0, 1).status, 200);
  EXPECT_FALSE(stromBekanntAus());
  EXPECT_TRUE(belegt());

  base::Result<db::State> aus = simBoosterAlleSchalten(*server_, "z", false);
  ASSERT_TRUE(aus);
  // The sum is 0 when both channels are off; a module without a booster part would give -2 and
  // fail.
  for (const boosterBild& b : gespeichert()) EXPECT_EQ(b.a + b.b, 0) << b;
  EXPECT_FALSE(belegt());
  EXPECT_EQ(simBoosterAlleSchalten(*server_, "x", true).error().message(),
            "keine virtuellen Booster an dieser Schnittstelle");
  EXPECT_EQ(kanal(2, 1, 1).status, 200);
}

using SimBoosterTakt = ServerFixture;

// Runs without a virtual world: the channels are switched off once, and from then on the test
// watches how long that reading counts as known.
TEST_F(SimBoosterTakt, HaeltDieMessungFrischUndEndetEinmal) {
  std::unique_ptr<Server> s = bauen();
  project::File p = mitModulen("[]");
  {
    base::MutexLock lock(s->mu);
    s->project.Interfaces = p.Interfaces;
    s->simOn = true;
    s->bus().dravoBusStates = simBusInventar(p, true);
  }
  ASSERT_TRUE(simBoosterAlleSchalten(*s, "z", false));
  // Takes the server's mutex on each call, so it must not be called with the mutex held.
  const auto bekanntAus = [&] {
    base::MutexLock lock(s->mu);
    return s->bus().trackPowerKnownOffLocked();
  };
  ASSERT_TRUE(bekanntAus());
  // Without the tick the reading is no longer trusted after 6 s; with it, it stays fresh.
  uhr.sleep(std::chrono::seconds(7));
  EXPECT_FALSE(bekanntAus());
  int weltStops = 0;
  std::function<void()> stop = simBoosterTaktStarten(*s, [&] { ++weltStops; });
  uhr.sleep(std::chrono::seconds(3));  // its first round came after 2 s
  EXPECT_TRUE(bekanntAus());
  // Ten seconds exceed the 6 s a reading lasts, so one round would not be enough: the tick has to
  // repeat.
  uhr.sleep(std::chrono::seconds(10));
  EXPECT_TRUE(bekanntAus());
  stop();
  // Stopping twice is allowed, and the callback passed at the start still runs a single time.
  stop();
  EXPECT_EQ(weltStops, 1);
  s->stop();
}

}  // namespace
}  // namespace talvor::server
