// The node inspector's fixture: the fake switching controller with nodes 3 ("W3", output 10) and
// 4 (output 20), a two-aspect catalogue, bus 1 with three modules and bus 2 with a two-byte
// module at position 3; the server online with its preload done and its log recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/pravik/pravik_server.h"

namespace talvor::server {

using namespace std::chrono_literals;

inline constexpr uint8_t kScan = 0x63, kKonfig = 0x64, kKatalog = 0x61, kSchalten = 0x6C;

inline fakes::DravoSkript nack() {
  fakes::DravoSkript s;
  s.nack = true;
  return s;
}

inline std::string planMit(std::string_view weiche) {
  return std::string(R"({"settings":{"weichenBeimVerbinden":"nicht"},"insts":[)") +
         std::string(weiche) + "]}";
}
inline constexpr std::string_view kW3 =
    R"({"id":"W3","name":"W3","type":"turnoutL","px":0,"py":0,"rot":0,"swProto":"pv",
        "swInterfaceId":"P","pvNode":3)";

class PvInspektor : public PravikServerTest {
 protected:
  void los(std::string_view weicheExtra = "}",
           const std::function<void(fakes::PravikModell&)>& anders = {}) {
    fake_.mitModell([&](fakes::PravikModell& m) {
      m.knoten[3] = {10, 1, 25, 0, "W3"};
      m.knoten[4] = {20, 1, 25, 1, "X"};
      m.katalog = {{1, 2, 1, 0, "Weiche|gerade|rechts"}};
      m.busse[0].live = m.busse[0].gespeichert = {0x90, 0x90, 0x90};
      // Bus 2: three one-byte modules, then a two-byte module at position 3.
      m.busse[1].live = m.busse[1].gespeichert = {0x90, 0x90, 0x90, 0x00, 0x80};
      if (anders) anders(m);
    });
    starten(planMit(std::string(kW3) + std::string(weicheExtra)), mitLog());
    onlineVorgeladen();
    ASSERT_TRUE(imLog("Pravik-Vortell P: Kommandoliste beim Verbinden gelesen ("));
  }
  // The surroundings with the process log recorded.
  ServerUmgebung mitLog() {
    ServerUmgebung u = umgebung();
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(zeile);
    };
    return u;
  }
  bool warte(std::string_view teil) {
    for (int i = 0; i < 200 && !imLog(teil); ++i) std::this_thread::sleep_for(50ms);
    return imLog(teil);
  }
  bool imLog(std::string_view teil) {
    std::lock_guard lock(logMu_);
    for (const std::string& z : log_)
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }
  size_t gesendet(uint8_t cmd) const { return fake_.anfragen(cmd).size(); }
  // The catalogue is read from the device once, then answered from the cache.
  void katalogEinmal(int64_t anzahl) {
    const size_t ab = gesendet(kKatalog);
    Antwort k1 = senden("GET", "/api/pravik/commands?id=P");
    ASSERT_EQ(k1.status, 200) << k1.body;
    EXPECT_EQ(json::numericValue(*k1.json().find("count")), anzahl);
    EXPECT_EQ(senden("GET", "/api/pravik/commands?id=P").body, k1.body);
    EXPECT_EQ(gesendet(kKatalog), ab + 1);
  }

  std::mutex logMu_;
  std::vector<std::string> log_;
};

}  // namespace talvor::server
