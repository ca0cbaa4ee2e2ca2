// RailCom placement over the wire: the fake Z21 station on loopback reports CAN occupancy with
// RailCom readings, the server's driver turns them into feedback pictures and the running engine
// places the train; the overlay's take-over endpoint over real HTTP. Real time: the placement
// needs 5 s of steady readings.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/follower/follower.h"
#include "server/follower/railcom_wacht.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Blocks H — B — C, each with one CAN detector port of module 1 (ports 0, 1, 2).
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"H","cmLen":120,"melders":[{"itf":"z","addr":"20001.1"}],"ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":120,"melders":[{"itf":"z","addr":"20001.2"}],
  "ends":[[{"block":"H","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":120,"melders":[{"itf":"z","addr":"20001.3"}],"ends":[[{"block":"B","toEnd":1}],[]]}]})";

class RcDraht : public EineZentraleHttp {
 protected:
  void SetUp() override {
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    z21 = std::move(*f);
    project::Interface z = project::testing::itf("z", "Zentrale");
    z.DeviceID = 122;
    z.Host = z21->host();
    z.Enabled = true;
    z.Capabilities = {"feedback", "drive"};
    ASSERT_TRUE(json::unmarshal(R"({"z21CanAn":true,"z21CanModule":1})", z.Options));
    prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(logMu);
      log.emplace_back(zeile);
    };
    projekt = [](project::File& f) {
      project::Loco l;
      l.ID = "l3";
      l.Name = "V1";
      l.Address = 3;
      l.Protocol = "dcc";
      f.Locos = {l};
      project::Train t;
      t.ID = "T";
      t.Name = "T";
      t.Locos.push_back(project::TrainVehicle{.ID = "l3"});
      f.Trains = {t};
    };
    starten(z);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::lock_guard lock(logMu);
      for (const std::string& l : log) std::fprintf(stderr, "%s\n", l.c_str());
    }
    EineZentraleHttp::TearDown();
  }
  int64_t imLog(std::string_view text) {
    std::lock_guard lock(logMu);
    int64_t n = 0;
    for (const std::string& l : log) n += l.find(text) != std::string::npos;
    return n;
  }
  std::optional<project::TrainPlacement> platz() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(server->mu);
    return server->project.Trains.front().Placement;
  }
  // The engine on the line, fed by the station's feedback once the hardware is online.
  void betrieb() {
    Antwort on = senden("POST", "/api/hardware/online");
    ASSERT_EQ(on.status, 200) << on.body;
    ASSERT_TRUE(z21->warteAuf(
        [&](const auto&) {
          for (const auto& [a, flags] : z21->clients())
            if ((flags & 0x00080000) != 0) return true;
          return false;
        },
        5s));
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    ASSERT_TRUE(json::unmarshal(kKarte, *m.topo));
    server->follower().inbox().send(std::move(m));
    server->follower().reconcileFollowerFeeds();
  }
  // Port `port` of CAN module 1 occupied, reading these RailCom words.
  void belegt(uint8_t port, uint16_t wort1, uint16_t wort2 = 0) {
    z21->canMelder(0x1234, 1, port, 0x01, 0x1000, 0);
    z21->canMelder(0x1234, 1, port, 0x11, wort1, wort2);
  }
  void frei(uint8_t port) { z21->canMelder(0x1234, 1, port, 0x01, 0x0000, 0); }

  std::unique_ptr<fakes::FakeZ21> z21;
  std::mutex logMu;
  std::vector<std::string> log;
};

// Number 3 read with direction 1 (the word's top bits 11) or 0 (10).
constexpr uint16_t kLok3Ende1 = 0xC003;
constexpr uint16_t kLok3Ende0 = 0x8003;

TEST_F(RcDraht, SteadyReadingInBPlacesTheTrainWithItsEnd) {
  ASSERT_NO_FATAL_FAILURE(betrieb());
  belegt(1, kLok3Ende1);
  // Every new picture of the station (here port 2 flickering) carries B's reading again; only
  // 5 s after the first one is it steady.
  const auto start = std::chrono::steady_clock::now();
  bool an = false;
  ASSERT_TRUE(bisWahr(
      [&] {
        an = !an;
        if (an) {
          belegt(2, 0);
        } else {
          frei(2);
        }
        return platz().has_value();
      },
      75, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  const project::TrainPlacement p = *platz();
  EXPECT_EQ(p.BlockID, "B");
  EXPECT_EQ(p.ForwardEnd, 1);
  EXPECT_EQ(imLog("RC-AUFSETZEN: T (Adr 3) auf B erkannt — automatisch aufgesetzt (Richtung aus "
                  "RC: Ende 1)."),
            1);
}

TEST_F(RcDraht, ANumberReadInTwoBlocksNeverPlaces) {
  ASSERT_NO_FATAL_FAILURE(betrieb());
  belegt(1, kLok3Ende0);
  belegt(0, kLok3Ende0);
  for (int i = 0; i < 35; ++i) {
    if (i % 2 == 0) {
      belegt(2, 0);
    } else {
      frei(2);
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_FALSE(platz());
}

TEST_F(RcDraht, TheEditorTakesTheOverlayOverARealSocket) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  {
    base::MutexLock lock(server->mu);
    json::Value v;
    ASSERT_TRUE(json::unmarshal(R"({"learned":{"B":true}})", v));
    ASSERT_TRUE(server->project.PutSection("rcEich/v1", v));
  }
  server->railcom().platz.rcEichProjektWechsel();
  ASSERT_TRUE(server->railcom().platz.rcEichInverted("B"));
  Antwort a = senden("POST", "/api/rc/eich/absorbed", R"({"blocks":["B","C"]})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"removed\":1}\n");
  EXPECT_FALSE(server->railcom().platz.rcEichInverted("B"));
  EXPECT_EQ(imLog("RC-Eichung: Overlay eingebacken in die Block-Einstellung (B)"), 1);
  a = senden("POST", "/api/rc/eich/absorbed", "kaputt");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "erwarte {blocks:[…]}\n");
}

}  // namespace
}  // namespace talvor::server
