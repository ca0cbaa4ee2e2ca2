// Signals on the simulated layout, end to end on the simulated clock: the engine derives S1's
// aspect each tick, the signal sender pulses the simulation driver's accessory outputs, and the
// browsers read the "signale" frame on the follower stream and the same records in the live
// answer, over real HTTP.
#include "server/signale/signal_sim.h"

#include <gtest/gtest.h>

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A (200 cm) → B → C in line, S1 at A end 1 in DCC basic on the simulated station.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],[]]}],
 "signals":[{"id":"S1","block":"A","endIdx":1,"art":"haupt","itf":"s","proto":"dcc",
  "hauptAbstandCm":12,"basic":{"halt":[{"a":20,"p":0}],"fahrt":[{"a":20,"p":1}]}}]})";

class SignalSim : public SignalSimBasis {
 protected:
  void SetUp() override { starten(kKarte); }
  static std::string text(const json::Value& v, std::initializer_list<const char*> pfad) {
    const json::Value* x = &v;
    for (const char* k : pfad) {
      x = x->find(k);
      if (!x) return "";
    }
    return x->isString() ? x->asString() : json::marshal(*x).value_or("");
  }
};

TEST_F(SignalSim, TheMapLoadSetsHaltAndABookingClearsTheSignal) {
  // The first tick after the map: S1 at halt, its pulse on and 250 ms later off, once.
  uhr.sleep(1s);
  std::optional<json::Value> f = naechster(*strom, "signale");
  ASSERT_TRUE(f);
  EXPECT_EQ(text(*f, {"signale", "S1", "haupt"}), "halt");
  EXPECT_EQ(text(*f, {"signale", "S1", "grund"}), "keine Fahrstraße gebucht");
  EXPECT_EQ(text(*f, {"bue"}), "{}");
  uhr.sleep(1s);
  std::vector<std::pair<std::string, base::Time>> b = pult->befehle();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].first, "20 0 true");
  EXPECT_EQ(b[1].first, "20 0 false");
  EXPECT_EQ(b[1].second.sub(b[0].second), 250ms);

  // Booked to C: the route is set at once (no turnouts), the signal clears with its pulse.
  const Antwort buch = rufen("POST", "/api/follower/book?train=T&to=C");
  ASSERT_EQ(buch.status, 200) << buch.body;
  uhr.sleep(1s);
  std::optional<json::Value> frei;
  while ((frei = naechster(*strom, "signale")))
    if (text(*frei, {"signale", "S1", "haupt"}) == "fahrt") break;
  ASSERT_TRUE(frei);
  EXPECT_EQ(text(*frei, {"fahrbegriff", "3", "block"}), "A");
  EXPECT_EQ(text(*frei, {"fahrbegriff", "3", "end"}), "1");
  EXPECT_EQ(text(*frei, {"fahrbegriff", "3", "haupt"}), "fahrt");
  EXPECT_EQ(text(*frei, {"fahrbegriff", "3", "signalId"}), "S1");
  ASSERT_TRUE(warten([&] { return pult->befehle().size() >= 4; }));
  b = pult->befehle();
  EXPECT_EQ(b[2].first, "20 1 true");
  EXPECT_EQ(b[3].first, "20 1 false");

  // The live answer holds the same records.
  const Antwort live = rufen("GET", "/api/live");
  ASSERT_EQ(live.status, 200);
  json::Value l;
  ASSERT_TRUE(json::unmarshal(live.body, l));
  EXPECT_EQ(text(l, {"signale", "S1", "haupt"}), "fahrt");
  EXPECT_EQ(text(l, {"fahrbegriff", "3", "signalId"}), "S1");
}

}  // namespace
}  // namespace talvor::server
