// The all-interfaces module-bus stream on the simulated clock, over real HTTP: without any bus
// it sends nothing but the keep-alive, every 20 s.
#include <gtest/gtest.h>

#include <thread>

#include "server/http_anfrage.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

class BusStromUhr : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    // Served outside the simulated clock's bubble: the handler blocks in socket writes.
    std::thread([&] { http.starten(s->Routes()); }).join();
  }
  void TearDown() override { http.beenden(); }
  // What the stream sent within `frist` of real time.
  std::string neu(SseStrom& st, base::Duration frist) {
    std::string n;
    lesenBis(*st.c, n, ": ping\n\n", frist);
    return n;
  }

  std::unique_ptr<Server> s;
  EchterHttpServer http;
};

TEST_F(BusStromUhr, WithoutABusTheAllFormSendsOnlyAPingEvery20Seconds) {
  const size_t vorher = uhr.pendingTimers();
  SseStrom st =
      sseOeffnen(http.adresse(), adminAnfrage("GET", "/api/interfaces/dravobus/stream", "", false));
  ASSERT_TRUE(lesenBis(*st.c, st.gelesen, "\r\n\r\n"));
  ASSERT_NE(st.gelesen.find("text/event-stream"), std::string::npos) << st.gelesen;
  // The keep-alive's ticker exists once the handler has written its head.
  for (int i = 0; i < 500 && uhr.pendingTimers() == vorher; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(uhr.pendingTimers(), vorher);
  for (int runde = 0; runde < 2; ++runde) {
    uhr.sleep(19s);
    EXPECT_EQ(neu(st, 100ms), "") << runde;
    uhr.sleep(1s);
    // One chunk of the response: the comment and nothing else.
    EXPECT_EQ(neu(st, 5s), "8\r\n: ping\n\n\r\n") << runde;
  }
}

}  // namespace
}  // namespace talvor::server
