// A plan drives a train on the simulated layout over real HTTP: a button wishes a route, the
// route sender books it, switches the window's turnout on the simulation driver and starts the
// train; and the timetable endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "server/ablauf/ablauf.h"
#include "server/fahrstrasse/buchung_sim.h"
#include "server/fahrstrasse/saege_karte.h"

namespace talvor::server {
namespace {

constexpr std::string_view kPlan = R"({"plaene":[
 {"id":"P","name":"P","aktiv":true,"bausteine":[{"id":"t1","art":"taste"},
   {"id":"b2","art":"fahrstrasse","objekt":"zug:T","werte":{"ziel":"block:C","modus":"fahren"}}],
  "kabel":[{"von":"t1","nach":"b2"}]}]})";

// The booking layout with its own suite name.
class AblaufSim : public BuchungSim {
 protected:
  void online() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = true;
  }
  // The plan's route sender runs outside the simulated clock: real time passes with the
  // simulated time until a process-log line holds the text.
  // Returns at the first sight of the line; the bound is for a machine busy with other builds,
  // where the plan's sender needs its real time outside the simulated clock.
  bool warteAufZeile(std::string_view text) {
    for (int i = 0; i < 1200; ++i) {
      if (!zeilen(text).empty()) return true;
      uhr.sleep(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return !zeilen(text).empty();
  }
  // Stores the plans and lets the engine compute them once before the test goes on: a plan's
  // first cycle only learns its inputs, so a button pressed before it would give no edge.
  void planSetzen(std::string_view plaene) {
    const auto gerechnet = [&] { return s->ablauf().ablaufDiagnose().at("gerechnet"); };
    ASSERT_EQ(imHintergrund("POST", "/api/ablauf", plaene).status, 200);
    // Counted from the answer on: the first count may still come from a cycle that began
    // before the plans were in.
    const int64_t vorher = gerechnet();
    for (int i = 0; i < 2000 && gerechnet() < vorher + 2; ++i) {
      uhr.sleep(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(gerechnet(), vorher + 2);
  }
  std::vector<std::string> spurVon(const std::string& objekt) {
    std::vector<std::string> spur;
    for (const ablaufSpurZeile& z : s->ablauf().ablaufSpurLesen())
      if (z.Objekt == objekt) spur.push_back(z.Detail.Text);
    return spur;
  }
  // The route T holds in the engine, empty when none.
  std::string gehalten() {
    const json::Value d = dump();
    const json::Value* h = d.find("held") ? d.find("held")->find("T") : nullptr;
    return h ? *json::marshal(*h) : "";
  }
};

TEST_F(AblaufSim, APlanButtonBooksSwitchesAndStartsTheRoute) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  zugStandFragen("T");
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = true;
  }
  ASSERT_NO_FATAL_FAILURE(planSetzen(kPlan));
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

TEST_F(AblaufSim, AJammedTurnoutGivesTheBookingBackAndTheTrainStays) {
  zugStandFragen("T");
  online();
  mitschrift->klemmt = true;
  ASSERT_NO_FATAL_FAILURE(planSetzen(kPlan));
  ASSERT_EQ(imHintergrund("POST", "/api/ablauf/taste", R"({"baustein":"t1"})").status, 200);
  const std::string_view kopf = "Ablauf „P“ / Fahrstraße: T → C nicht gefahren — ";
  ASSERT_TRUE(warteAufZeile(kopf)) << ::testing::PrintToString(zeilen("Ablauf „P“"));
  const std::vector<std::string> z = zeilen(kopf);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_THAT(z[0],
              ::testing::StartsWith(std::string(kopf) + "Weiche W1 ließ sich nicht stellen ("));
  EXPECT_THAT(z[0], ::testing::EndsWith(") — Buchung wieder freigegeben"));
  EXPECT_THAT(s->ablauf().absagen.lesen().at("T"),
              ::testing::StartsWith("Weiche W1 ließ sich nicht stellen ("));
  // Given back and never started: no route, no drive line, locomotive 3 still.
  for (int i = 0; i < 20 && !gehalten().empty(); ++i) uhr.sleep(std::chrono::milliseconds(50));
  EXPECT_EQ(gehalten(), "");
  EXPECT_TRUE(zeilen("T fährt nach").empty());
  const json::Value d = dump();
  const json::Value* l = d.find("locoSt") ? d.find("locoSt")->find("3") : nullptr;
  EXPECT_TRUE(l == nullptr || l->asArray()[0].asNumber() == 0) << *json::marshal(d);
}

// A departure sensor in A with a release behind it makes the plan responsible for T: the route
// the button books waits in A until the plan has seen T waiting and released it.
TEST_F(AblaufSim, TheRouteWaitsForThePlansReleaseAndThenDeparts) {
  zugStandFragen("T");
  online();
  constexpr std::string_view kMitFreigabe = R"({"plaene":[
   {"id":"P","name":"P","aktiv":true,"bausteine":[{"id":"t1","art":"taste"},
     {"id":"b2","art":"fahrstrasse","objekt":"zug:T","werte":{"ziel":"block:C","modus":"fahren"}},
     {"id":"a","art":"abfahrt","objekt":"block:A"},{"id":"f","art":"freigabe","objekt":"zug:T"}],
    "kabel":[{"von":"t1","nach":"b2"},{"von":"a","nach":"f"}]}]})";
  ASSERT_NO_FATAL_FAILURE(planSetzen(kMitFreigabe));
  ASSERT_EQ(imHintergrund("POST", "/api/ablauf/taste", R"({"baustein":"t1"})").status, 200);
  ASSERT_TRUE(warteAufZeile("Ablaufsteuerung: Abfahrt von Zug T freigegeben"))
      << ::testing::PrintToString(zeilen("Ablauf"));
  EXPECT_THAT(zeilen("Ablaufsteuerung: T wartet in A auf die Abfahrt-Freigabe."),
              ::testing::SizeIs(1));
  EXPECT_THAT(zeilen("Ablaufsteuerung: Abfahrt von Zug T freigegeben"),
              ::testing::ElementsAre(::testing::StartsWith(
                  "Ablaufsteuerung: Abfahrt von Zug T freigegeben — Ablauf „P“ / ")));
  EXPECT_TRUE(zeilen("fährt ohne Freigabe los").empty());
  // The wait came before the release, the release before the train moved.
  const std::vector<std::string> alle = s->logRing().zeilen();
  auto stelle = [&](std::string_view t) {
    return std::find_if(alle.begin(), alle.end(),
                        [&](const std::string& l) { return l.find(t) != std::string::npos; }) -
           alle.begin();
  };
  EXPECT_LT(stelle("wartet in A auf die Abfahrt-Freigabe"),
            stelle("Abfahrt von Zug T freigegeben"));
  EXPECT_TRUE(warten([&] {
    const json::Value d = dump();
    const json::Value* l = d.find("locoSt") ? d.find("locoSt")->find("3") : nullptr;
    return l && l->isArray() && l->asArray()[0].asNumber() > 0;
  }));
  EXPECT_EQ(spurVon("zug:T").size(), 2u) << ::testing::PrintToString(spurVon("zug:T"));
}

// T of a consist whose second locomotive hangs at another station: the route is booked, the go
// refuses the consist, and the booking is given back.
class AblaufSimZweiZentralen : public AblaufSim {
 protected:
  void SetUp() override {
    anpassen = [](project::File& f) {
      project::Interface zwei = f.Interfaces.front();
      zwei.ID = "s2";
      zwei.Name = "Zweite";
      f.Interfaces.push_back(zwei);
      project::Loco l = f.Locos.front();
      l.ID = "L4";
      l.Name = "Lok 4";
      l.Address = 4;
      l.Interface = "s2";
      f.Locos.push_back(l);
      f.Trains.front().Locos.push_back({"L4", false});
    };
    AblaufSim::SetUp();
  }
};

TEST_F(AblaufSimZweiZentralen, ARefusedGoGivesTheBookingBack) {
  zugStandFragen("T");
  online();
  ASSERT_NO_FATAL_FAILURE(planSetzen(kPlan));
  ASSERT_EQ(imHintergrund("POST", "/api/ablauf/taste", R"({"baustein":"t1"})").status, 200);
  const std::string_view kopf = "Ablauf „P“ / Fahrstraße: T → C nicht gefahren — ";
  ASSERT_TRUE(warteAufZeile(kopf)) << ::testing::PrintToString(zeilen("Ablauf „P“"));
  const std::vector<std::string> z = zeilen(kopf);
  ASSERT_EQ(z.size(), 1u);
  EXPECT_THAT(z[0], ::testing::StartsWith(std::string(kopf) + "Mehrfachtraktion nur an einer "
                                                              "Zentrale — „Lok 4“ hängt an "));
  EXPECT_THAT(z[0], ::testing::EndsWith(" — Buchung wieder freigegeben"));
  EXPECT_THAT(s->ablauf().absagen.lesen().at("T"),
              ::testing::EndsWith(" — Buchung wieder freigegeben"));
  // The window's turnout was switched before the go; the route is given back all the same.
  EXPECT_FALSE(mitschrift->befehle().empty());
  for (int i = 0; i < 20 && !gehalten().empty(); ++i) uhr.sleep(std::chrono::milliseconds(50));
  EXPECT_EQ(gehalten(), "");
  EXPECT_TRUE(zeilen("T fährt nach").empty());
}

// T in S of the zig-zag line: a shunting route to Z turns in R1 and in R2.
class AblaufSimSaege : public AblaufSim {
 protected:
  void SetUp() override {
    karte = kSaege;
    anpassen = [](project::File& f) {
      project::Train& t = f.Trains.front();
      t.Placement = project::TrainPlacement{.BlockID = "S", .ForwardEnd = 1};
      // A shunting move turns only where a train of known length fits.
      t.BodyLenCm = 20;
    };
    AblaufSim::SetUp();
  }
};

TEST_F(AblaufSimSaege, AShuntingRouteWithThreeStopsRunsAsAZigZag) {
  zugStandFragen("T");
  online();
  constexpr std::string_view kRangier = R"({"plaene":[
   {"id":"P","name":"P","aktiv":true,"bausteine":[{"id":"t1","art":"taste"},
     {"id":"b2","art":"fahrstrasse","objekt":"zug:T","werte":{"ziel":"block:Z","modus":"rangier"}}],
    "kabel":[{"von":"t1","nach":"b2"}]}]})";
  ASSERT_NO_FATAL_FAILURE(planSetzen(kRangier));
  ASSERT_EQ(imHintergrund("POST", "/api/ablauf/taste", R"({"baustein":"t1"})").status, 200);
  ASSERT_TRUE(warteAufZeile("Ablauf „P“ / Fahrstraße: T fährt nach"))
      << ::testing::PrintToString(zeilen("Ablauf „P“"));
  EXPECT_THAT(zeilen("Sägefahrt über"),
              ::testing::ElementsAre("Sägefahrt über 2 Umkehrpunkt(e) nach Z."));
  EXPECT_THAT(zeilen("Ablauf „P“ / Fahrstraße: T fährt"),
              ::testing::ElementsAre(
                  "Ablauf „P“ / Fahrstraße: T fährt als Sägefahrt über 2 Umkehrpunkt(e) nach Z.",
                  "Ablauf „P“ / Fahrstraße: T fährt nach Z (rangier)."));
  // Only the first leg is booked: the route ends where the train turns first.
  const json::Value d = dump();
  const json::Value* h = d.find("held") ? d.find("held")->find("T") : nullptr;
  ASSERT_TRUE(h) << *json::marshal(d);
  EXPECT_EQ(*json::marshal(*h->find("hops")), R"(["A","B","R1"])");
  EXPECT_EQ(spurVon("zug:T"), (std::vector<std::string>{"→ Z (rangieren)"}));
}

// The plans' push carries the journey's state for the timetable once the route runs.
TEST_F(AblaufSim, ThePushCarriesTheRunningJourney) {
  zugStandFragen("T");
  online();
  SseStrom st = stromOeffnen();
  ASSERT_NO_FATAL_FAILURE(planSetzen(kPlan));
  ASSERT_EQ(imHintergrund("POST", "/api/ablauf/taste", R"({"baustein":"t1"})").status, 200);
  // The first frame in which the plan's journey runs; its states keyed by plan and block.
  std::future<std::optional<json::Value>> f = std::async(std::launch::async, [&] {
    while (std::optional<json::Value> a = naechster(st, "ablauf")) {
      const json::Value* fp = a->find("fahrplan");
      const json::Value* b2 = fp && fp->isObject() ? fp->find("P|b2") : nullptr;
      if (b2 && b2->find("laeuft") && b2->find("laeuft")->asBool()) return std::optional(*fp);
    }
    return std::optional<json::Value>();
  });
  // The route sender runs outside the simulated clock: real time must pass with it, more of it
  // on a loaded machine.
  for (int i = 0; i < 800 && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
       ++i) {
    uhr.sleep(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const std::optional<json::Value> fahrplan = f.get();
  ASSERT_TRUE(fahrplan) << st.gelesen;
  EXPECT_EQ(fahrplan->asObject().size(), 1u) << *json::marshal(*fahrplan);
  EXPECT_FALSE(fahrplan->find("P|b2")->find("absage")) << *json::marshal(*fahrplan);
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
     {"id":"f","art":"fahrstrasse","objekt":"zug:T","werte":{"ziel":"block:C"}},
     {"id":"w","art":"zeit","werte":{"uhr":"system","von":"09:00"}},
     {"id":"g","art":"fahrstrasse","objekt":"zug:T","werte":{"ziel":"bahnhof:bf-weg"}}],
    "kabel":[{"von":"s","nach":"f"},{"von":"m","nach":"f"},{"von":"w","nach":"g"}]}]})";
  ASSERT_EQ(imHintergrund("POST", "/api/ablauf", kUhren).status, 200);
  const Antwort a = senden("GET", "/api/fahrplan");
  json::Value v;
  ASSERT_TRUE(json::unmarshal(a.body, v)) << a.body;
  const json::Value::Array& z = v.find("zeilen")->asArray();
  ASSERT_EQ(z.size(), 3u) << a.body;
  EXPECT_TRUE(
      a.body.starts_with(R"({"zeilen":[{"id":"U|s","plan":"U","planName":"Uhr","aktiv":true,)"))
      << a.body;
  EXPECT_EQ(z[0].find("status")->asString(), "geplant") << a.body;
  EXPECT_TRUE(z[0].find("naechste")) << a.body;
  EXPECT_EQ(z[1].find("status")->asString(), "fehler");
  EXPECT_EQ(z[1].find("grund")->find("text")->asString(),
            "Keine Modellzeit — die Uhr der Anlage läuft nicht.");
  EXPECT_FALSE(z[1].find("naechste"));
  // A station the project does not have is no plan.
  EXPECT_EQ(z[2].find("status")->asString(), "fehler") << a.body;
  EXPECT_TRUE(z[2].find("zielFehlt")->asBool()) << a.body;
  EXPECT_FALSE(z[0].find("zielFehlt")) << a.body;
  EXPECT_EQ(z[2].find("grund")->find("text")->asString(),
            "Das Ziel gibt es im Projekt nicht mehr (gelöscht oder nur in der Simulation "
            "angelegt) — im Ablauf ein neues Ziel wählen.");
  EXPECT_FALSE(v.find("modellzeit"));
  const Antwort post = senden("POST", "/api/fahrplan", "{}");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "Methode nicht erlaubt\n");
}

}  // namespace
}  // namespace talvor::server
