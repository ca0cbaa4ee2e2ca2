// The module-bus streams' all-interfaces form on the simulated clock, over real HTTP: the
// keep-alive every 20 s, and states that arrive while the writer is busy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/bus/bus.h"
#include "server/bus/nur_bus.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class BusStromUhr : public ServerFixture {
 protected:
  void SetUp() override {
    if (mitBus)
      laden = [](std::string_view, base::Time) -> base::Result<project::File> {
        project::File f = project::Default("1.0.2");
        f.Interfaces = {ostrelItf(1)};
        project::Normalize(f, "1.0.2");
        return f;
      };
    s = bauen();
    if (mitBus) {
      bus = std::make_shared<NurBus>(sirdal::drivers::ostrel::New(s->treiber().requester()));
      // A look-up waits while the gate is shut.
      bus->beimPruefen = [this] {
        std::unique_lock l(torMu);
        drin = true;
        torCv.notify_all();
        torCv.wait_for(l, 10s, [&] { return offen; });
      };
      auto reg = std::make_shared<sirdal::driver::Registry>();
      ASSERT_TRUE(reg->Register(bus));
      base::MutexLock lock(s->mu);
      s->drivers = reg;
    }
    // Served outside the simulated clock's bubble: the handler blocks in socket writes.
    std::thread([&] { http.starten(s->Routes()); }).join();
  }
  void TearDown() override { http.beenden(); }
  // The all-interfaces stream, its head read, once its keep-alive ticker is set.
  SseStrom oeffnen(size_t neueTimer) {
    const size_t vorher = uhr.pendingTimers();
    SseStrom st = sseOeffnen(http.adresse(),
                             adminAnfrage("GET", "/api/interfaces/dravobus/stream", "", false));
    EXPECT_TRUE(lesenBis(*st.c, st.gelesen, "\r\n\r\n"));
    EXPECT_THAT(st.gelesen, HasSubstr("text/event-stream"));
    for (int i = 0; i < 500 && uhr.pendingTimers() < vorher + neueTimer; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_GE(uhr.pendingTimers(), vorher + neueTimer);
    return st;
  }
  // What the stream sent within `frist` of real time, up to the end of `bis`.
  static std::string neu(SseStrom& st, base::Duration frist, std::string_view bis = ": ping\n\n") {
    std::string n;
    lesenBis(*st.c, n, bis, frist);
    return n;
  }
  static std::shared_ptr<const sirdal::dravobus::State> zustand(const std::string& fehler) {
    auto st = std::make_shared<sirdal::dravobus::State>();
    st->InterfaceID = "ost";
    st->Modules.push_back({.Address = 5, .Type = 3});
    st->Error = fehler;
    return st;
  }

  bool mitBus = false;
  std::mutex torMu;
  std::condition_variable torCv;
  bool drin = false, offen = true;
  std::unique_ptr<Server> s;
  std::shared_ptr<NurBus> bus;
  EchterHttpServer http;
};

TEST_F(BusStromUhr, WithoutABusTheAllFormSendsOnlyAPingEvery20Seconds) {
  SseStrom st = oeffnen(1);
  for (int runde = 0; runde < 2; ++runde) {
    uhr.sleep(19s);
    EXPECT_EQ(neu(st, 100ms), "") << runde;
    uhr.sleep(1s);
    // One chunk of the response: the comment and nothing else.
    EXPECT_EQ(neu(st, 5s), "8\r\n: ping\n\n\r\n") << runde;
  }
}

class BusStromUhrMitBus : public BusStromUhr {
 protected:
  void SetUp() override {
    mitBus = true;
    BusStromUhr::SetUp();
  }
};

// The writer is held in its keep-alive (it looks the buses up again there) while two states
// arrive: the browser gets the later one only.
TEST_F(BusStromUhrMitBus, TwoStatesBeforeTheWriterWakesReachTheBrowserAsTheLaterOne)
TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  {
    base::MutexLock lock(s->mu);
    s->bus().busStateSetzenLocked("ost", zustand("gespeichert"));
  }
  // The ticker and the poll task's wait.
  SseStrom st = oeffnen(2);
  // The stored state, perhaps in the same read as the head.
  ASSERT_TRUE(lesenBis(*st.c, st.gelesen, R"("error":"gespeichert")")) << st.gelesen;
  EXPECT_THAT(st.gelesen, HasSubstr("event: state:ost\ndata: "));

  {
    std::lock_guard l(torMu);
    offen = false;
    drin = false;
  }
  uhr.sleep(20s);
  {
    std::unique_lock l(torMu);
    ASSERT_TRUE(torCv.wait_for(l, 10s, [&] { return drin; }));
  }
  s->bus().broadcastBus("ost", zustand("erster"));
  // The forwarding task takes the first from its slot before the second comes.
  std::this_thread::sleep_for(200ms);
  s->bus().broadcastBus("ost", zustand("zweiter"));
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard l(torMu);
    offen = true;
  }
  torCv.notify_all();
  std::string danach = neu(st, 5s, "zweiter");
  danach += neu(st, 300ms, "nie");
  EXPECT_THAT(danach, HasSubstr(": ping"));
  EXPECT_THAT(danach, HasSubstr(R"("error":"zweiter")"));
  EXPECT_THAT(danach, Not(HasSubstr("erster")));
}

}  // namespace
}  // namespace talvor::server
