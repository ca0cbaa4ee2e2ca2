// Block entry end to end: the fake driver's feedback stream feeds the running engine on the
// simulated clock, and the anchor frame arrives on the real HTTP follower stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/fake_driver.h"
#include "project/kurven.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace drv = sirdal::driver;

// The fake driver "fd" plays the sensor side and a raw connection the browser side. In between run
// the server's own feeds, engine and follower stream, so a sensor event has to travel the whole
// way before the test sees an anchor.
class EinfahrtStrom : public ServerFixture {
 protected:
  void SetUp() override {
    melder->biete<drv::FeedbackSource>().biete<drv::BusScanner>();
    melder->moduleSetzen({drv::BusModule{.ID = "1", .Address = 1, .Bus = 1, .Name = "M1",
                                         .Kind = "feedback", .Channels = 8}});
    s = bauen();
    // Counts the requested saves in place of carrying them out.
    s->projektLauf().scheduleFollowerSave = [this] { ++saves; };
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(melder));
    project::Interface a = project::testing::itf("fd", "Melder");
    // The device id is the one the fake driver was built with; "fd" ties together driver,
    // interface, status and the sensors of the map.
    a.DeviceID = 10;
    a.Host = "10.0.0.9";
    a.Enabled = true;
    a.Capabilities = {"feedback"};
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      s->project.Interfaces = {a};
      s->hardwareOnline = true;
      s->treiber().interfaceStatuses["fd"] = InterfaceRuntime{.Status = "online", .Online = true};
      project::Loco l;
      l.ID = "l1";
      l.Address = 3;
      s->project.Locos.push_back(l);
      project::Train t;
      t.ID = "t1";
      t.Name = "Zug Eins";
      t.Locos = {project::TrainVehicle{"l1", false}};
      t.Placement = project::TrainPlacement{};
      t.Placement->BlockID = "A";
      // End 1 of A is the end that leads to B.
      t.Placement->ForwardEnd = 1;
      s->project.Trains.push_back(t);
      project::TrainLearnedCurve k;
      // The curve is stored for step 10, the step the train drives below, and has to turn up
      // unchanged in the anchor.
      k.CmPerS["10"] = 12.5;
      k.Samples["10"] = 3;
      project::LokKurveSetzen(&s->project, "l1", k);
    }
    // The transport's threads stay outside the simulated clock's bubble: they wait on sockets.
    std::thread([this] { http_.starten(s->Routes()); }).join();
  }
  void TearDown() override {
    // The transport goes first, so that no stream is served by a stopped server.
    http_.beenden();
    s->stop();
  }

  void posten(follower::followerInput m) { s->follower().inbox().send(std::move(m)); }

  std::shared_ptr<fakes::FakeDriver> melder =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{10}, uhr);
  EchterHttpServer http_;
  std::unique_ptr<Server> s;
  // Atomic because the running engine may raise it while the test reads it.
  std::atomic<int> saves{0};
};

// Module "1" with channel k is the sensor "1.k" of the map: channel 1 is A, channel 2 is B.
drv::FeedbackEvent ereignis(int64_t k, bool belegt) {
  drv::FeedbackEvent e;
  e.ModuleID = "1";
  e.Channel = k;
  e.Occupied = belegt;
  return e;
}

TEST_F(EinfahrtStrom, TheEdgeOfTheNextBlockSendsOneAnchorOnTheStream) {
  s->follower().startFollowerEngine();
  follower::FollowerTopo karte;
  follower::FollowerBlock a;
  a.ID = "A";
  a.CmLen = 100;
  a.Melders = {follower::FollowerMelder{"fd", "1.1", 100, ""}};
  // The hop enters B at its end 0, so a train driving over it points to B's end 1 afterwards.
  follower::FollowerHop ab;
  ab.Block = "B";
  ab.ToEnd = 0;
  ab.ConnCm = 10;
  a.Ends = {{}, {ab}};
  follower::FollowerBlock b;
  b.ID = "B";
  b.CmLen = 250;
  b.Melders = {follower::FollowerMelder{"fd", "1.2", 250, ""}};
  b.Ends = {{}, {}};
  karte.Blocks = {a, b};
  follower::followerInput m;
  m.topo = std::move(karte);
  posten(std::move(m));
  auto lok = std::make_shared<LocoLiveState>();
  lok->InterfaceID = "fd";
  lok->Locos = std::vector<LocoLive>{LocoLive{}};
  // Address 3 is locomotive l1 and so train t1, now driving forward at step 10.
  lok->Locos->front().Address = 3;
  lok->Locos->front().Speed = 10;
  lok->Locos->front().Direction = "forward";
  follower::followerInput l;
  l.loco = lok;
  posten(std::move(l));

  s->follower().reconcileFollowerFeeds();
  // A is reported occupied first, so that later the rise of B is the only change.
  melder->feedbackEreignis(ereignis(1, true));
  // This passes simulated time, in which the event can reach the engine.
  uhr.sleep(500ms);

  base::Result<net::ConnPtr> c = net::dial(http_.adresse(), 5s);
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->write("GET /api/follower/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string gelesen;
  // The hello shows that the stream is up. An anchor sent before that could be missed.
  ASSERT_TRUE(lesenBis(**c, gelesen, "\"kind\":\"hello\"")) << gelesen;

  // The setup may already have asked for a save, so only the difference counts.
  const int vorher = saves;
  melder->feedbackEreignis(ereignis(2, true));
  uhr.sleep(500ms);
  ASSERT_TRUE(lesenBis(**c, gelesen, "\"kind\":\"anchor\"")) << gelesen;
  ASSERT_TRUE(lesenBis(**c, gelesen, "\n\n"));
  const size_t art = gelesen.find("\"kind\":\"anchor\"");
  // Goes back from the anchor to the start of its "data: " line, skips those 6 characters and
  // takes the JSON up to the line's end.
  const size_t ab0 = gelesen.rfind("data: ", art) + 6;
  json::Value v;
  ASSERT_TRUE(json::unmarshal(gelesen.substr(ab0, gelesen.find('\n', ab0) - ab0), v)) << gelesen;
  const json::Value::Array& events = v.find("follower")->find("events")->asArray();
  ASSERT_EQ(events.size(), 1u);
  const json::Value& ev = events[0];
  EXPECT_EQ(ev.find("block")->asString(), "B");
  EXPECT_EQ(ev.find("fromBlock")->asString(), "A");
  // Entered at end 0 means pointing to the opposite end, 1.
  EXPECT_EQ(ev.find("entryEnd")->asNumber(), 0);
  EXPECT_EQ(ev.find("forwardEnd")->asNumber(), 1);
  ASSERT_TRUE(ev.find("learnedCurve"));
  EXPECT_EQ(ev.find("learnedCurve")->find("cmPerS")->find("10")->asNumber(), 12.5);
  // Only one anchor: nothing else moved.
  EXPECT_EQ(gelesen.find("\"kind\":\"anchor\"", gelesen.find("\"kind\":\"anchor\"") + 1),
            std::string::npos);

  // The engine is still running, so the project is read under its mutex.
  base::MutexLock lock(s->mu);
  const project::TrainPlacement& p = *s->project.Trains[0].Placement;
  EXPECT_EQ(p.BlockID, "B");
  EXPECT_EQ(p.FromBlock, "A");
  EXPECT_EQ(p.ForwardEnd, 1);
  // One entry asks for exactly one save.
  EXPECT_EQ(saves, vorher + 1);
}

}  // namespace
}  // namespace talvor::server
