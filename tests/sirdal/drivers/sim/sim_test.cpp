// The simulation driver against a recording world on a simulated clock.
#include "sirdal/drivers/sim/sim.h"

#include <gtest/gtest.h>

#include "base/sim_clock.h"

namespace talvor::sirdal::drivers::sim {
namespace {

using namespace std::chrono_literals;

// Stands in for the world behind the driver: commands are noted with their interface, while
// modules and occupancy are whatever the test has put in. Tests must hold `mu` too when they touch
// these lists.
class AufzeichnendeWelt final : public World {
 public:
  void Drive(const std::string& itf, drv::LocoCommand c) override {
    base::MutexLock lock(mu);
    fahrten.emplace_back(itf, c);
  }
  std::vector<drv::BusModule> Module(const std::string&) override {
    base::MutexLock lock(mu);
    // Returns a copy made under the lock, so the driver can go on with it after the lock is
    // released.
    return module;
  }
  std::vector<drv::FeedbackEvent> Occupancy(const std::string&) override {
    base::MutexLock lock(mu);
    return belegt;
  }
  void Power(const std::string& itf, bool on) override {
    base::MutexLock lock(mu);
    strom.emplace_back(itf, on);
  }
  void Switch(const std::string& itf, drv::AccessoryCommand c) override {
    base::MutexLock lock(mu);
    schaltungen.emplace_back(itf, c);
  }

  base::Mutex mu{"testWelt", 700};
  std::vector<std::pair<std::string, drv::LocoCommand>> fahrten TALVOR_GUARDED_BY(mu);
  std::vector<std::pair<std::string, drv::AccessoryCommand>> schaltungen TALVOR_GUARDED_BY(mu);
  std::vector<std::pair<std::string, bool>> strom TALVOR_GUARDED_BY(mu);
  std::vector<drv::BusModule> module TALVOR_GUARDED_BY(mu);
  std::vector<drv::FeedbackEvent> belegt TALVOR_GUARDED_BY(mu);
};

drv::Device geraet(std::string id) {
  drv::Device d;
  d.ID = std::move(id);
  d.Transport = "sim";
  return d;
}

// An empty `itf` gives an event without an interface, which goes to every subscriber.
drv::FeedbackEvent belegtEreignis(std::string itf, std::string modul, int64_t kanal) {
  drv::FeedbackEvent e;
  e.SourceID = std::move(itf);
  e.ModuleID = std::move(modul);
  e.Channel = kanal;
  e.Occupied = true;
  return e;
}

template <class T>
std::vector<T> leeren(const base::Chan<T>& q) {
  // tryRecv() doesn't wait: this collects what is queued at the moment, so it suits events that
  // were published before the call returned.
  std::vector<T> aus;
  while (std::optional<T> v = q.tryRecv()) aus.push_back(std::move(*v));
  return aus;
}

class SimTreiber : public ::testing::Test {
 protected:
  // Each test starts with the world attached; the one for the detached driver takes it away again.
  void SetUp() override { treiber->Attach(welt); }
  base::SimClock uhr;
  std::shared_ptr<AufzeichnendeWelt> welt = std::make_shared<AufzeichnendeWelt>();
  std::shared_ptr<Driver> treiber = std::make_shared<Driver>(uhr);
  base::Context ctx = base::Context::background();
};

TEST(SimTreiberKennung, SupportsTheSimTransportInAnyCaseAndItsProductId) {
  Driver d;
  EXPECT_EQ(d.ID(), "sim");
  struct fall {
    std::string transport;
    int64_t produkt;
    bool ja;
  };
  // Case and surrounding blanks don't matter, but the whole word must match: "simulation" is
  // refused. Without the "sim" transport the product id decides, and 20736 is accepted where 122
  // is not.
  for (const fall& f : std::vector<fall>{{" SIM ", 0, true},
                                         {"sim", 122, true},
                                         {"udp", 20736, true},
                                         {"simulation", 0, false},
                                         {"udp", 122, false}}) {
    drv::Device g;
    g.Transport = f.transport;
    g.ProductID = f.produkt;
    EXPECT_EQ(d.Supports(g), f.ja) << f.transport << " " << f.produkt;
  }
}

TEST_F(SimTreiber, CommandsAreRememberedAndReachTheWorldAsTheyShould) {
  // Subscribed before the commands, as the events are published while they run.
  auto lokQ = treiber->SubscribeLocoEvents(ctx, geraet("s"));
  ASSERT_TRUE(lokQ);
  // Moves the clock off its start value, so the time stored with the locomotive can be told from a
  // default.
  uhr.sleep(1s);
  // Asks for speed 10 together with the emergency flag; the flag wins and the speed becomes 0
  // everywhere.
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, geraet("s"),
                                    drv::LocoCommand{3, "dcc", 28, 10, "reverse", true}));
  ASSERT_TRUE(treiber->SetLocoFunction(ctx, geraet("s"), drv::FunctionCommand{3, "dcc", 28, 4, true}));
  // An off command for address 5, an on command for address 6: just the second may leave a state
  // behind.
  ASSERT_TRUE(treiber->SetAccessory(ctx, geraet("s"), drv::AccessoryCommand{5, "dcc", 1, false, false}));
  ASSERT_TRUE(treiber->SetAccessory(ctx, geraet("s"), drv::AccessoryCommand{6, "dcc", 1, true, false}));
  ASSERT_TRUE(treiber->SetTrackPower(ctx, geraet("s"), false));

  // The emergency stop: stored, driven and published as step 0 with Emergency.
  std::optional<LocoStand> st = treiber->LocoStandOf(3);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Speed, 0);
  EXPECT_TRUE(st->Emergency);
  EXPECT_EQ(st->Direction, "reverse");
  EXPECT_EQ(st->At, base::SimClock::kDefaultStart.add(1s));
  {
    // The lock lives in its own block, so it is released before the driver is called again.
    base::MutexLock lock(welt->mu);
    ASSERT_EQ(welt->fahrten.size(), 1u);
    EXPECT_EQ(welt->fahrten[0].first, "s");
    EXPECT_EQ(welt->fahrten[0].second.Speed, 0);
    EXPECT_TRUE(welt->fahrten[0].second.Emergency);
    // The off command changed nothing; the function reached no world.
    ASSERT_EQ(welt->schaltungen.size(), 1u);
    EXPECT_EQ(welt->schaltungen[0].second.Address, 6);
    EXPECT_EQ(welt->strom, (std::vector<std::pair<std::string, bool>>{{"s", false}}));
  }
  EXPECT_FALSE(treiber->AccessoryStateOf(5));
  EXPECT_EQ(treiber->AccessoryStateOf(6), 1);
  EXPECT_FALSE(treiber->TrackPowerOf("s"));
  std::vector<drv::LocoEvent> ev = leeren(*lokQ);
  // Speed and function each give one event. Accessories and track power don't appear in the
  // locomotive queue.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].Kind, "speed");
  EXPECT_EQ(ev[0].Speed, 0);
  EXPECT_TRUE(ev[0].Emergency);
  // The event doesn't pass on the 28 steps of the command.
  EXPECT_EQ(ev[0].SpeedSteps, 0);
  EXPECT_EQ(ev[1].Kind, "function");
  EXPECT_EQ(ev[1].Function, 4);
  EXPECT_TRUE(ev[1].FunctionOn);

  // Forgets the remembered locomotives and accessories; the queries are empty again, as for an
  // address never used.
  treiber->Reset();
  EXPECT_FALSE(treiber->LocoStandOf(3));
  EXPECT_FALSE(treiber->AccessoryStateOf(6));
}

TEST_F(SimTreiber, FeedbackReachesTheSubscribersOfItsInterfaceOrEveryoneWithoutOne) {
  auto a = treiber->SubscribeFeedback(ctx, geraet("a"), false);
  auto b = treiber->SubscribeFeedback(ctx, geraet("b"), false);
  ASSERT_TRUE(a && b);
  treiber->EmitFeedback(belegtEreignis("a", "1", 1));
  treiber->EmitFeedback(belegtEreignis("", "1", 2));
  std::vector<drv::FeedbackEvent> ea = leeren(a->c), eb = leeren(b->c);
  // The event for "a" reaches just the first subscriber, the one without an interface both: two
  // events here, one there.
  ASSERT_EQ(ea.size(), 2u);
  ASSERT_EQ(eb.size(), 1u);
  EXPECT_EQ(eb[0].Channel, 2);
}

TEST_F(SimTreiber, ASubscriptionGetsSixtyFourOccupiedSensorsAtOnceAndEndsWithItsContext) {
  {
    base::MutexLock lock(welt->mu);
    // 70 occupied channels are more than the 64 the new queue takes at once. The subscription must
    // return all the same instead of waiting for a reader that can't exist yet.
    for (int64_t k = 1; k <= 70; ++k) welt->belegt.push_back(belegtEreignis("s", "1", k));
    welt->module = {drv::BusModule{"1", 1, 1, "Sim-Melder 1", "feedback", 72, {}}};
  }
  base::WithCancel abo = base::withCancel(ctx);
  auto q = treiber->SubscribeFeedback(abo.ctx, geraet("s"), false);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->module.size(), 1u);
  EXPECT_EQ(q->c.len(), 64u);
  abo.cancel();
  std::vector<drv::FeedbackEvent> rest;
  for (;;) {
    // Closing doesn't discard what is queued: recv() hands out the 64 events first and is empty
    // only afterwards, which ends the loop.
    std::optional<drv::FeedbackEvent> e = q->c.recv();
    if (!e) break;
    rest.push_back(*e);
  }
  EXPECT_EQ(rest.size(), 64u);
  // Closed and unregistered: a later event reaches nobody, and nothing aborts.
  treiber->EmitFeedback(belegtEreignis("s", "1", 1));
}

TEST_F(SimTreiber, TheSnapshotListsEveryChannelOfTheDevicesModulesOnly) {
  {
    base::MutexLock lock(welt->mu);
    // Occupied channels alone make no snapshot. While the world names no modules the result is
    // empty, although two events are present.
    welt->belegt = {belegtEreignis("s", "1", 3), belegtEreignis("s", "9", 1)};
  }
  auto leer = treiber->FeedbackSnapshot(ctx, geraet("s"));
  ASSERT_TRUE(leer);
  EXPECT_TRUE(leer->empty());
  {
    base::MutexLock lock(welt->mu);
    welt->module = {drv::BusModule{"1", 1, 1, "Sim-Melder 1", "feedback", 8, {}}};
  }
  auto bild = treiber->FeedbackSnapshot(ctx, geraet("s"));
  ASSERT_TRUE(bild);
  ASSERT_EQ(bild->size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ((*bild)[i].Channel, static_cast<int64_t>(i + 1));
    // Channel 3 is index 2. The other seven channels are listed as free, and the event of module 9
    // is dropped because the device has no such module.
    EXPECT_EQ((*bild)[i].Occupied, i == 2);
  }
}

TEST_F(SimTreiber, ADetachedDriverScansNothingButStillPublishesSpeedEvents) {
  {
    base::MutexLock lock(welt->mu);
    welt->module = {drv::BusModule{"1", 1, 1, "Sim-Melder 1", "feedback", 8, {}}};
  }
  auto scan = treiber->ScanBus(ctx, geraet("s"), 1);
  ASSERT_TRUE(scan);
  // The same scan with the world attached, to show that the empty one below comes from detaching.
  EXPECT_EQ(scan->size(), 1u);
  auto lokQ = treiber->SubscribeLocoEvents(ctx, geraet("s"));
  ASSERT_TRUE(lokQ);
  // The subscription made before stays valid; only the way to the world is cut.
  treiber->Attach(nullptr);
  scan = treiber->ScanBus(ctx, geraet("s"), 1);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->empty());
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, geraet("s"), drv::LocoCommand{3, "dcc", 28, 7, "forward", false}));
  std::vector<drv::LocoEvent> ev = leeren(*lokQ);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Speed, 7);
  base::MutexLock lock(welt->mu);
  // The speed command was published to the subscriber but not driven. The lock is taken after the
  // last driver call, so it can't stand in that call's way.
  EXPECT_TRUE(welt->fahrten.empty());
}

}  // namespace
}  // namespace talvor::sirdal::drivers::sim
