// The live output levels stream of a node device over real HTTP against the fake controller on
// loopback: its range checks, the first event before the watch has a picture, one event per
// change, and the reader registration that ends with the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/pravik/pravik.h"
#include "server/pravik/pravik_server.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

class PvOpstream : public PravikServerTest {
 protected:
  void SetUp() override {
    fake_.mitModell([](fakes::PravikModell& m) {
      m.knoten[2] = {1, 7, 0, 0, "Entkuppler"};
      // Lights: node 3 on output 4, node 4 on an output beyond every stream below.
      m.knoten[3] = {4, 1, 0, 0, "Licht"};
      m.knoten[4] = {60, 1, 0, 0, "Licht"};
      m.katalog = {{1, 2, 1, 0, "Licht|aus|an"}};
      m.pegel = {0, 10, 20, 30, 40};
    });
    starten(R"({"insts":[]})", umgebung());
    ASSERT_EQ(senden("POST", "/api/hardware/online").status, 200);
  }
  SseStrom oeffnen(std::string_view query) {
    return sseOeffnen(http_.adresse(), "GET /api/pravik/opstream?" + std::string(query) +
                                           " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: "
                                           "token\r\n\r\n");
  }
  static std::vector<double> zahlen(const json::Value& v, const char* key) {
    std::vector<double> aus;
    for (const json::Value& x : v.find(key)->asArray())
      aus.push_back(json::numericValue(x).value_or(-1));
    return aus;
  }
  static std::vector<double> pegel(const json::Value& v) { return zahlen(v, "levels"); }
};

TEST_F(PvOpstream, RangeChecks) {
  for (const char* q :
       {"id=P&first=0&num=65", "id=P&first=0&num=0", "id=P&first=-1&num=4", "id=P&first=0&num=x"}) {
    Antwort a = senden("GET", std::string("/api/pravik/opstream?") + q);
    EXPECT_EQ(a.status, 400) << q;
    EXPECT_EQ(a.body, "ungültiger Bereich\n") << q;
  }
  SseStrom s = oeffnen("id=P&first=0&num=64");
  EXPECT_TRUE(s.naechstes("pravikop"));
}

TEST_F(PvOpstream, SendsChangesOnlyAndCountsAsReader) {
  SseStrom s = oeffnen("id=%20P%20&first=1&num=3");
  std::optional<json::Value> erstes = s.naechstes("pravikop");
  ASSERT_TRUE(erstes);
  EXPECT_EQ(json::numericValue(*erstes->find("first")), 1);
  EXPECT_EQ(pegel(*erstes), (std::vector<double>{10, 20, 30}));
  EXPECT_TRUE(erstes->find("states")->isNull()) << "no picture yet";
  EXPECT_TRUE(server_->pravik().wache().hatLeser("P"));

  // Read by the watch for the stream although nothing is planned on the device: the picture
  // arrives alone and is an event of its own.
  std::optional<json::Value> bild = s.naechstes("pravikop", 3s);
  ASSERT_TRUE(bild);
  ASSERT_TRUE(bild->find("states")->isArray());
  EXPECT_EQ(pegel(*bild), (std::vector<double>{10, 20, 30}));
  EXPECT_FALSE(s.naechstes("pravikop", 700ms)) << "nothing changed";

  fake_.mitModell([](fakes::PravikModell& m) { m.pegel[2] = 99; });
  std::optional<json::Value> neu = s.naechstes("pravikop");
  ASSERT_TRUE(neu);
  EXPECT_EQ(pegel(*neu), (std::vector<double>{10, 99, 30}));

  s.c->close();
  bool weg = false;
  for (auto ende = std::chrono::steady_clock::now() + 5s;
       !weg && std::chrono::steady_clock::now() < ende; std::this_thread::sleep_for(50ms)) {
    fake_.mitModell([](fakes::PravikModell& m) { ++m.pegel[1]; });
    weg = !server_->pravik().wache().hatLeser("P");
  }
  EXPECT_TRUE(weg);
}

TEST_F(PvOpstream, LightsStatesAndAQuietDevice) {
  SseStrom s = oeffnen("id=P&first=0&num=5");
  ASSERT_TRUE(s.naechstes("pravikop"));
  std::optional<json::Value> bild = s.naechstes("pravikop", 3s);
  ASSERT_TRUE(bild);
  ASSERT_TRUE(bild->find("states")->isArray());

  // A light switched at the device: its output and its node state.
  fake_.panel(3, 1);
  std::optional<json::Value> an = s.naechstes("pravikop");
  ASSERT_TRUE(an);
  EXPECT_EQ(pegel(*an), (std::vector<double>{0, 10, 20, 30, 255}));
  for (int i = 0; i < 20 && zahlen(*an, "states").at(3) != 1; ++i) an = s.naechstes("pravikop");
  ASSERT_TRUE(an);
  EXPECT_EQ(zahlen(*an, "states").at(3), 1);

  // A node whose output lies outside the run: the state alone is an event.
  fake_.panel(4, 1);
  std::optional<json::Value> zustand = s.naechstes("pravikop");
  ASSERT_TRUE(zustand);
  EXPECT_EQ(pegel(*zustand), (std::vector<double>{0, 10, 20, 30, 255}));
  EXPECT_EQ(zahlen(*zustand, "states").at(4), 1);

  // Levels that cannot be read: silence, then the stream goes on.
  fake_.mitModell([](fakes::PravikModell& m) {
    m.gestoert[0x60] = {.nack = true};
    m.pegel[0] = 5;
  });
  EXPECT_FALSE(s.naechstes("pravikop", 700ms));
  fake_.mitModell([](fakes::PravikModell& m) { m.gestoert.clear(); });
  std::optional<json::Value> wieder = s.naechstes("pravikop");
  ASSERT_TRUE(wieder);
  EXPECT_EQ(pegel(*wieder), (std::vector<double>{5, 10, 20, 30, 255}));
}

TEST_F(PvOpstream, AnOfflineDevicesWatchEndsWithItsLastReader) {
  SseStrom s = oeffnen("id=P&first=0&num=1");
  ASSERT_TRUE(s.naechstes("pravikop"));
  ASSERT_EQ(senden("POST", "/api/hardware/offline").status, 200);
  // Changing levels make the stream write, so that it notices a closed connection.
  const auto warte = [&](bool soll) {
    for (auto ende = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < ende;
         std::this_thread::sleep_for(50ms)) {
      fake_.mitModell([](fakes::PravikModell& m) { ++m.pegel[0]; });
      if (server_->pravik().wache().laeuft("P") == soll) return true;
    }
    return false;
  };
  ASSERT_TRUE(warte(true));
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(server_->pravik().wache().laeuft("P")) << "the reader keeps it";
  s.c->close();
  EXPECT_TRUE(warte(false));
  EXPECT_FALSE(server_->pravik().wache().hatLeser("P"));
}

}  // namespace
}  // namespace talvor::server
