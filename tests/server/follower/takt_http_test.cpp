// The tick end to end: a fake driver reports the lead locomotive through the locomotive stream
// and its follower feed, the engine ticks on the simulated clock, and the "pos" frames arrive
// over a real HTTP stream on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "fakes/fake_driver.h"
#include "project/kurven.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/projekt/lauf.h"
#include "server/follower/zug_mit_kurve.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

class TaktHttp : public ServerFixture {
 protected:
  void SetUp() override {
    fd->biete<drv::LocoEventSource>();
    s = bauen();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(fd));
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      project::Interface a = project::testing::itf("fd", "Zentrale");
      a.DeviceID = 10;
      a.Host = "10.0.0.9";
      a.Enabled = true;
      s->project.Interfaces = {a};
      s->hardwareOnline = true;
      s->treiber().interfaceStatuses["fd"] = InterfaceRuntime{.Status = "online", .Online = true};
      testing::zugMitKurveAnlegen(s->project);
    }
    s->projektLauf().scheduleFollowerSave = [this] { ++speichern; };
    // The transport outside the clock's bubble: its waits are system calls.
    std::thread([this] { http.starten(s->Routes()); }).join();
    s->start();
    follower::FollowerTopo t;
    follower::FollowerBlock a;
    a.ID = "A";
    a.CmLen = 200;
    a.Ends.resize(2);
    t.Blocks.push_back(a);
    follower::followerInput m;
    m.topo = std::move(t);
    ASSERT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    s->hardware().nachbarn.reconcileLocoStreams();
    uhr.sleep(200ms);
  }
  void TearDown() override {
    http.beenden();
    s->stop();
  }
  void lok(int64_t stufe) {
    fd->locoEreignis(drv::LocoEvent{.Address = 3, .Kind = "speed", .Speed = stufe,
                                    .Direction = "forward"});
  }

  std::shared_ptr<fakes::FakeDriver> fd =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{10}, uhr);
  EchterHttpServer http;
  std::unique_ptr<Server> s;
  std::atomic<int> speichern{0};
};

// Reads until `text` arrives after position `ab` (5 s at most).
bool lesenAb(net::Conn& c, std::string& roh, size_t ab, std::string_view text) {
  c.setReadDeadline(base::realClock().now().add(5s));
  std::array<char, 8192> buf;
  while (roh.find(text, ab) == std::string::npos) {
    base::Result<size_t> n = c.read(buf);
    if (!n) return false;
    roh.append(buf.data(), *n);
  }
  return true;
}

struct posWert {
  double cm = 0;
  double cmS = 0;
  int64_t ts = 0;
};

// The "cm", "cmS" and "ts" of every "pos" event in `roh` from `ab` on.
std::vector<posWert> posWerte(const std::string& roh, size_t ab = 0) {
  std::vector<posWert> r;
  size_t p = roh.find("data: {\"follower\":{\"events\":", ab);
  while (p != std::string::npos) {
    const size_t ende = roh.find('\n', p);
    const std::string zeile = roh.substr(p, ende - p);
    std::smatch m, t;
    static const std::regex werte(R"re("cm":([-0-9.e]+).*"cmS":([-0-9.e]+))re");
    static const std::regex zeit(R"re("ts":([0-9]+))re");
    if (zeile.find("\"kind\":\"pos\"") != std::string::npos &&
        std::regex_search(zeile, m, werte) && std::regex_search(zeile, t, zeit))
      r.push_back({std::stod(m[1]), std::stod(m[2]), std::stoll(t[1])});
    p = roh.find("data: {\"follower\":{\"events\":", ende);
  }
  return r;
}

TEST_F(TaktHttp, AMovingTrainsHeadReachesTheStreamEveryTick) {
  base::Result<net::ConnPtr> c = net::dial(http.adresse(), 5s);
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->write("GET /api/follower/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string roh;
  ASSERT_TRUE(lesenBis(**c, roh, "\"kind\":\"hello\""));
  lok(5);
  uhr.sleep(300ms);
  lok(10);
  uhr.sleep(300ms);
  // Three ticks of driving at step 10, each read before the next.
  std::vector<posWert> gesehen;
  for (int i = 0; i < 3; ++i) {
    const size_t ab = roh.size();
    uhr.sleep(100ms);
    if (!lesenAb(**c, roh, ab, "\"kind\":\"pos\"")) {
      for (const std::string& z : prozessZeilen()) ADD_FAILURE() << z;
      ADD_FAILURE() << roh;
      return;
    }
    std::vector<posWert> w = posWerte(roh, ab);
    ASSERT_FALSE(w.empty()) << roh.substr(ab);
    gesehen.push_back(w.back());
  }
  // The stream's writer runs outside the simulated clock, so a frame may come a tick late and
  // the last one read may be a tick older: 3 cm for each 100 ms between the frames' stamps.
  for (const posWert& p : gesehen) EXPECT_DOUBLE_EQ(p.cmS, 30);
  for (size_t i = 1; i < gesehen.size(); ++i) {
    const int64_t ms = gesehen[i].ts - gesehen[i - 1].ts;
    EXPECT_GT(ms, 0);
    EXPECT_EQ(ms % 100, 0);
    EXPECT_NEAR(gesehen[i].cm - gesehen[i - 1].cm, 3.0 * static_cast<double>(ms) / 100, 1e-6);
  }
  // The stop asks for one save of the position.
  const int vorHalt = speichern.load();
  lok(0);
  uhr.sleep(300ms);
  uhr.sleep(500ms);
  // Whatever came after the stop: exactly one standing event.
  const size_t ab = roh.size();
  (void)lesenAb(**c, roh, ab, "\"cmS\":0}");
  size_t stehend = 0;
  for (const posWert& p : posWerte(roh, ab)) stehend += p.cmS == 0 ? 1 : 0;
  EXPECT_EQ(stehend, 1u);
  EXPECT_EQ(speichern.load() - vorHalt, 1);
}

}  // namespace
}  // namespace talvor::server
