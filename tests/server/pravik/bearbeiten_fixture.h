// The editing routes' tests: the server with the node interface "P" on the fake switching
// controller, brought online, with the process log kept and the device's packets counted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/follower/follower.h"
#include "server/pravik/pravik_server.h"

namespace talvor::server {

// Commands of the device: node table, node write, names, dimming, settings, clock, LEDs.
inline constexpr uint8_t kPvKatalog = 0x61, kPvScan = 0x63, kPvKonfig = 0x64,
                         kPvKonfigSchreiben = 0x65, kPvKnoten = 0x66, kPvKnotenSchreiben = 0x67,
                         kPvSchalten = 0x6C, kPvDimmLesen = 0x6E, kPvDimmSchreiben = 0x6F,
                         kPvName = 0x70, kPvModulName = 0x72, kPvLED = 0x74, kPvTempo = 0x76,
                         kPvZeit = 0x77;

inline fakes::DravoSkript pvNack() {
  fakes::DravoSkript s;
  s.nack = true;
  return s;
}

class PvBearbeitenTest : public PravikServerTest {
 protected:
  // The fake filled by `modell`, the server started on `plan` and, when `online`, brought
  // online with its node list and buses read.
  void los(const std::function<void(fakes::PravikModell&)>& modell, bool online = true,
           std::string_view plan = R"({"settings":{"weichenBeimVerbinden":"nicht"}})") {
    fake_.mitModell([&](fakes::PravikModell& m) {
      m.busse[0].live = m.busse[0].gespeichert = {0x90, 0x90, 0x90};
      if (modell) modell(m);
    });
    ServerUmgebung u = umgebung();
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(zeile);
    };
    starten(plan, std::move(u));
    if (online) onlineVorgeladen();
  }
  bool imLog(std::string_view teil) {
    std::lock_guard lock(logMu_);
    for (const std::string& z : log_)
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }
  bool warte(std::string_view teil) {
    for (int i = 0; i < 200 && !imLog(teil); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return imLog(teil);
  }
  size_t gesendet(uint8_t cmd) const { return fake_.anfragen(cmd).size(); }
  // The device's node table read into the server's cache again.
  void listeLesen() {
    Antwort a = senden("GET", "/api/pravik/nodeconfig?id=P&fresh=1");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(server_->pravik().pravikNodesCacheLesen("P").has_value());
  }
  // The catalogue cached by the server.
  void katalogLesen() { ASSERT_EQ(senden("GET", "/api/pravik/commands?id=P").status, 200); }
  int64_t verworfen() { return server_->follower().seq().kommandolisten.load(); }
  bool gecacht() { return server_->pravik().pravikNodesCacheLesen("P").has_value(); }
  fakes::PravikKnoten knoten(int adresse) {
    return fake_.modell().knoten[static_cast<size_t>(adresse)];
  }

  std::mutex logMu_;
  std::vector<std::string> log_;
};

}  // namespace talvor::server
