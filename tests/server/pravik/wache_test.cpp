// The target watch against the fake switching controller on loopback: the comparison base
// after connecting, a turnout changed at the device's panel, several turnouts falling to 0 at
// once as after a restart; and the pure rules it decides by.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "server/pravik/pravik.h"
#include "server/pravik/pravik_server.h"
#include "server/weichen/stellbuch.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Each case gives erklaert a reported position and a moment; an empty string means the own command
// does not account for the report. With 6 commanded and 4 aspects the highest position is 3, so a
// report of 3 is "begrenzt" up to and including 30 s after um, but not 1 ns later, nor is a report
// of 2. With aspekte 0 a report of 1 for a commanded 3 still counts.
TEST(PvWacheRegeln, ExplanationsOfAnOwnCommand) {
  const base::Time T = base::Time::fromUnix(1'800'000'000);
  struct Fall {
    pvEigenErwartung e;
    int64_t ist;
    base::Duration nach;
    std::string erklaerung;
  } faelle[] = {
      {{.befohlen = 6, .aspekte = 4, .um = T}, 3, 30s, "begrenzt"},
      {{.befohlen = 6, .aspekte = 4, .um = T}, 3, 30s + 1ns, ""},
      {{.befohlen = 6, .aspekte = 4, .um = T}, 2, 1s, ""},
      {{.befohlen = 1, .vorher = 0, .leer = true, .um = T}, 0, 1s, "leer"},
      {{.befohlen = 1, .selbstZurueck = true, .um = T}, 0, 1s, "zurueck"},
      {{.befohlen = 3, .aspekte = 0, .um = T}, 1, 1s, "begrenzt"},
      {{.befohlen = 1, .aspekte = 2, .um = T}, 1, 1s, ""},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(f.e.erklaert(f.ist, T.add(f.nach)), f.erklaerung) << f.e.befohlen << " → " << f.ist;
}

// Three changes to 0 count as a restart even among 20 watched addresses, but a single one at 1 or
// one marked as the server's own spoils it. Two are enough among 8 and too few among 9.
TEST(PvWacheRegeln, RestartNeedsSeveralWatchedTurnoutsAtZero) {
  // Watches the addresses 0 to n-1 with one turnout each, so 30 to 32 below lie outside the map.
  const auto adressen = [](int n) {
    std::map<int64_t, std::vector<std::string>> a;
    for (int i = 0; i < n; ++i) a[i] = {"W" + std::to_string(i)};
    return a;
  };
  const std::vector<pvFremdZiel> drei{{.addr = 0}, {.addr = 1}, {.addr = 2}};
  std::vector<pvFremdZiel> eineAufEins = drei;
  eineAufEins[1].aspekt = 1;
  std::vector<pvFremdZiel> eigen = drei;
  eigen[0].eigen = true;
  const std::vector<pvFremdZiel> zwei{{.addr = 0}, {.addr = 1}};
  EXPECT_TRUE(pvNeustartSprung(drei, adressen(20)));
  EXPECT_FALSE(pvNeustartSprung(eineAufEins, adressen(20)));
  EXPECT_FALSE(pvNeustartSprung(eigen, adressen(20)));
  EXPECT_TRUE(pvNeustartSprung(zwei, adressen(8)));
  EXPECT_FALSE(pvNeustartSprung(zwei, adressen(9)));
  EXPECT_FALSE(pvNeustartSprung({{.addr = 30}, {.addr = 31}, {.addr = 32}}, adressen(8)))
      << "unwatched addresses";
}

// The object's own id decides once trimmed. Only when it is empty does the third argument count,
// so "Q" is not rescued by a matching one.
TEST(PvWacheRegeln, MembershipOfObjectsWithoutInterface) {
  EXPECT_TRUE(pvGehoert(" P ", "P", ""));
  EXPECT_TRUE(pvGehoert("", "P", "P"));
  EXPECT_FALSE(pvGehoert("", "P", ""));
  EXPECT_FALSE(pvGehoert("Q", "P", "P"));
}

// W1 has no swAddr and is reached by its pvNode, while W2's swAddr 2 wins over its pvNode 9.
constexpr std::string_view kPlan =
    R"({"settings":{"weichenBeimVerbinden":"nicht"},
 "insts":[
  {"id":"W1","type":"turnoutL","px":0,"py":0,"rot":0,"swProto":"pv","swInterfaceId":"P","pvNode":1},
  {"id":"W2","type":"turnoutL","px":90,"py":0,"rot":0,"swProto":" PV ","swInterfaceId":"P","swAddr":2,"pvNode":9},
  {"id":"W3","type":"turnoutL","px":180,"py":0,"rot":0,"swProto":"pv","swInterfaceId":"P","pvNode":3},
  {"id":"H4","type":"turnoutL","px":270,"py":0,"rot":0,"swProto":"pv","swInterfaceId":"P","pvNode":4,"handWeiche":true}]})";

// Tests change the fake's node states with knoten and see the effect through the positions route
// and the process log.
class PvWacheGeraet : public PravikServerTest {
 protected:
  void SetUp() override {
    fake_.mitModell([](fakes::PravikModell& m) {
      for (int k : {1, 2, 3, 4}) m.knoten[k] = {10 + k, 1, 25, 1, "W"};
      m.schaltKonfig = 2;
      m.katalog = {{1, 2, 1, 0, "Weiche|gerade|rechts"}};
    });
    ServerUmgebung u = umgebung();
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(zeile);
    };
    starten(kPlan, std::move(u));
    ASSERT_EQ(senden("POST", "/api/hardware/online").status, 200);
  }
  // Gives no value for an id missing from the answer and -1 for an entry that is not a number, so
  // an unknown turnout stays distinct from an odd answer.
  std::optional<int64_t> lage(const std::string& id) {
    const json::Value v = senden("GET", "/api/turnout/positions").json();
    const json::Value* p = v.find("positions");
    const json::Value* l = p ? p->find(id) : nullptr;
    if (!l) return std::nullopt;
    return static_cast<int64_t>(json::numericValue(*l).value_or(-1));
  }
  // Polls every 50 ms on the steady clock, testing the condition before the first sleep.
  bool warteAuf(const std::function<bool()>& f, base::Duration frist = 10s) {
    for (auto ende = std::chrono::steady_clock::now() + frist;
         std::chrono::steady_clock::now() < ende; std::this_thread::sleep_for(50ms))
      if (f()) return true;
    return false;
  }
  bool imLog(std::string_view teil) {
    std::lock_guard lock(logMu_);
    for (const std::string& z : log_)
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }
  // Sets all states in one mitModell call, because the restart rule depends on several turnouts
  // falling together.
  void knoten(std::initializer_list<std::pair<int, uint8_t>> zustaende) {
    fake_.mitModell([&](fakes::PravikModell& m) {
      for (auto [k, z] : zustaende) m.knoten[k].state = z;
    });
  }

  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(PvWacheGeraet, TakesTheBaseThenAdoptsAPanelChange) {
  // The base adopts every planned turnout (W2 on its "swAddr"); the hand turnout stays unknown.
  ASSERT_TRUE(warteAuf([&] { return lage("W1") == 1 && lage("W2") == 1 && lage("W3") == 1; }));
  EXPECT_FALSE(lage("H4"));
  // Only one watched turnout changes, so this is no restart. Node 4 changes too, to show that the
  // hand turnout is not adopted even then.
  knoten({{3, 0}, {4, 0}});
  ASSERT_TRUE(warteAuf([&] { return lage("W3") == 0; }, 3s));
  EXPECT_EQ(lage("W1"), 1);
  EXPECT_FALSE(lage("H4"));
  EXPECT_TRUE(server_->pravik().wache().bild("P").has_value());
}

TEST_F(PvWacheGeraet, ThreeTurnoutsAtZeroAreARestart) {
  ASSERT_TRUE(warteAuf([&] { return lage("W1") == 1 && lage("W2") == 1 && lage("W3") == 1; }));
  knoten({{1, 0}, {2, 0}, {3, 0}});
  // The log line is awaited first because the positions would end at 0 on either path; only the
  // message tells a restart from adopted changes.
  ASSERT_TRUE(warteAuf([&] {
    return imLog(
        "Pravik-Wache P: viele Weichen auf einmal anders (Neustart?) — Einstellung „nicht "
        "stellen“, es gilt die Lage am Gerät.");
  }));
  // Nothing adopted as a change; the next base takes the device's positions.
  ASSERT_TRUE(warteAuf([&] { return lage("W1") == 0 && lage("W3") == 0; }));
}

}  // namespace
}  // namespace talvor::server
