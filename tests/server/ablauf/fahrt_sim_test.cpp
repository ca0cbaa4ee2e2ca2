// A plan drives a train on the simulated layout over real HTTP: a button wishes a route, the
// route sender books it, switches the window's turnout on the simulation driver and starts the
// train; and the timetable endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/ablauf/ablauf.h"
#include "server/fahrstrasse/buchung_sim.h"

namespace talvor::server {
namespace {

constexpr std::string_view kPlan = R"({"plaene":[
 {"id":"P","name":"P","aktiv":true,"bausteine":[{"id":"t1","art":"taste"},
   {"id":"b2","art":"fahrstrasse","objekt":"zug:T","werte":{"ziel":"block:C","modus":"fahren"}}],
  "kabel":[{"von":"t1","nach":"b2"}]}]})";

// The booking layout with its own suite name.
class AblaufSim : public BuchungSim {};

TEST_F(AblaufSim, APlanButtonBooksSwitchesAndStartsTheRoute) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  zugStandFragen("T");
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = true;
  }
  ASSERT_EQ(imHintergrund("POST", "/api/ablauf", kPlan).status, 200);
  ASSERT_EQ(imHintergrund("POST", "/api/ablauf/taste", R"({"baustein":"t1"})").status, 200);
  // The route is driven by the plan's sender outside the simulated clock: a slow build needs
  // real time for it, however far the simulated time has run.
  bool gefahren = false;
  for (int i = 0; i < 400 && !gefahren; ++i) {
    gefahren = !zeilen("Ablauf „P“ / Fahrstraße: T fährt nach").empty();
    if (!gefahren) {
      uhr.sleep(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ASSERT_TRUE(gefahren) << ::testing::PrintToString(zeilen("Ablauf „P“"));
  EXPECT_THAT(zeilen("Ablauf „P“ / Fahrstraße: T fährt nach"),
              ::testing::ElementsAre("Ablauf „P“ / Fahrstraße: T fährt nach C (fahren)."));
  // W1 to C, switched on the simulation driver before the train was started.
  const std::vector<std::pair<std::string, base::Time>> b = mitschrift->befehle();
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b[0].first, "5 1 true");
  std::vector<std::string> spur;
  for (const ablaufSpurZeile& z : s->ablauf().ablaufSpurLesen())
    if (z.Objekt == "zug:T") spur.push_back(z.Detail.Text);
  EXPECT_EQ(spur, (std::vector<std::string>{"→ C (fahren)"}));
  EXPECT_FALSE(s->ablauf().absagen.lesen().contains("T"));
}

TEST_F(AblaufSim, TheTimetableAnswersGetOnly) {
  const Antwort leer = senden("GET", "/api/fahrplan");
  ASSERT_EQ(leer.status, 200) << leer.body;
  EXPECT_TRUE(leer.body.starts_with(R"({"zeilen":[],"systemzeit":")")) << leer.body;
  EXPECT_EQ(leer.body.size(), std::string_view(R"({"zeilen":[],"systemzeit":"00:00"})").size() + 1)
      << leer.body;
  // One row on the computer's clock, one on the model clock, which does not run here.
  constexpr std::string_view kUhren = R"({"plaene":[
   {"id":"U","name":"Uhr","aktiv":true,"bausteine":[
     {"id":"s","art":"zeit","werte":{"uhr":"system","von":"07:30"}},
     {"id":"m","art":"zeit","werte":{"von":"08:00"}},
     {"id":"f","art":"fahrstrasse","objekt":"zug:T","werte":{"ziel":"block:C"}}],
    "kabel":[{"von":"s","nach":"f"},{"von":"m","nach":"f"}]}]})";
  ASSERT_EQ(imHintergrund("POST", "/api/ablauf", kUhren).status, 200);
  const Antwort a = senden("GET", "/api/fahrplan");
  json::Value v;
  ASSERT_TRUE(json::unmarshal(a.body, v)) << a.body;
  const json::Value::Array& z = v.find("zeilen")->asArray();
  ASSERT_EQ(z.size(), 2u) << a.body;
  EXPECT_TRUE(
      a.body.starts_with(R"({"zeilen":[{"id":"U|s","plan":"U","planName":"Uhr","aktiv":true,)"))
      << a.body;
  EXPECT_EQ(z[0].find("status")->asString(), "geplant") << a.body;
  EXPECT_TRUE(z[0].find("naechste")) << a.body;
  EXPECT_EQ(z[1].find("status")->asString(), "fehler");
  EXPECT_EQ(z[1].find("grund")->find("text")->asString(),
            "Keine Modellzeit — die Uhr der Anlage läuft nicht.");
  EXPECT_FALSE(z[1].find("naechste"));
  EXPECT_FALSE(v.find("modellzeit"));
  const Antwort post = senden("POST", "/api/fahrplan", "{}");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "Methode nicht erlaubt\n");
}

}  // namespace
}  // namespace talvor::server
