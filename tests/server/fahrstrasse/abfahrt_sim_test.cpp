// Manual turnout commands against booked routes, the departure information, the route preview
// and the route setting, on the booking layout over real HTTP with the server built as the
// program builds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahrstrasse/buchung_sim.h"
#include "server/fahrstrasse/strecke_sim.h"
#include "server/follower/follower.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Only the position and the name vary; address 5 and the ID W1 are fixed. The name goes into the
// JSON unescaped, so it must not contain a quote or a backslash.
std::string schaltKoerper(int64_t lage, const std::string& name = "W1") {
  return R"({"interfaceId":"s","address":5,"protocol":"dcc","turnoutId":"W1","name":")" + name +
         R"(","rawValue":)" + std::to_string(lage) + "}";
}

class WeicheSperreSim : public BuchungSim {
 protected:
  Antwort schalten(int64_t lage, const std::string& name = "W1") {
    return imHintergrund("POST", "/api/turnout/switch", schaltKoerper(lage, name));
  }
  // Reads the position the server has stored for W1. -1 means none is stored, which keeps that
  // case apart from position 0.
  int64_t gespeicherteLage() {
    const std::map<std::string, int64_t> l = s->weichen().turnoutPosSnapshot();
    auto it = l.find("W1");
    return it == l.end() ? -1 : it->second;
  }
};

// T's route to C needs W1 in position 1. The booking has already sent two commands, so the later
// checks compare against that count: still 2 after the refusal, more than 2 after the booked
// position is set by hand.
TEST_F(WeicheSperreSim, ABookedTurnoutRefusesTheOtherPositionAndTakesTheBookedOne) {
  zugStandFragen("T");
  ASSERT_EQ(buchen("/api/follower/book?train=T&to=C").status, 200);
  ASSERT_EQ(mitschrift->befehle().size(), 2u);

  const Antwort nein = schalten(0);
  EXPECT_EQ(nein.status, 409);
  EXPECT_EQ(nein.body, R"({"code":"turnout_locked","message":"W1 ist durch die Fahrstraße von T )"
                       R"(gesperrt.","ok":false})"
                       "\n");
  EXPECT_THAT(zeilen("Schaltbefehl abgelehnt"),
              ::testing::ElementsAre("Schaltbefehl abgelehnt: W1 ist durch die Fahrstraße von T "
                                     "gesperrt."));
  EXPECT_EQ(mitschrift->befehle().size(), 2u);
  EXPECT_EQ(gespeicherteLage(), 1);
  // A blank name speaks of the turnout.
  EXPECT_THAT(schalten(0, " ").body,
              HasSubstr("Die Weiche ist durch die Fahrstraße von T gesperrt."));

  // W1 already lies in position 1, yet the command is sent again and not swallowed as a repeat.
  const Antwort ja = schalten(1);
  EXPECT_EQ(ja.status, 200) << ja.body;
  EXPECT_THAT(
      zeilen("W1: von Hand"),
      ::testing::ElementsAre("W1: von Hand in die gebuchte Lage 1 gestellt (Fahrstraße von T)."));
  EXPECT_GT(mitschrift->befehle().size(), 2u);

  // Once the route is given back, any position passes.
  ASSERT_EQ(senden("POST", "/api/follower/release?train=T").status, 200);
  EXPECT_EQ(schalten(0).status, 200);
  EXPECT_EQ(gespeicherteLage(), 0);
}

// Position 1 is the booked one and passes in the test above; here U's body is what refuses it. U
// stands 5 cm into C and is 60 cm long, so 55 cm reach back past C's entry, over W1.
TEST_F(WeicheSperreSim, UnderAnotherTrainsBodyTheBookedPositionIsRefused) {
  zugStandFragen("T");
  ASSERT_EQ(buchen("/api/follower/book?train=T&to=C").status, 200);
  // U is seeded standing in C with its body back over W1 into the hop from A.
  follower::followerPlaceMsg m{.Train = "U", .Block = "C", .ForwardEnd = 1, .PosCm = 5.0};
  {
    // U and its length go into the project before the engine gets the placement, because the reach
    // of the body depends on LenCm. zweiterZug appends the train, so back() is U.
    base::MutexLock lock(s->mu);
    strecke::zweiterZug(s->project, "U");
    s->project.Trains.back().LenCm = 60;
  }
  follower::followerInput in;
  in.place = m;
  // The placement is queued before the switch request is sent, since the verdict depends on it.
  s->follower().inbox().send(std::move(in));
  const Antwort a = schalten(1);
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_THAT(a.body, HasSubstr("W1 liegt unter U — nicht schaltbar."));
}

// Whether W1 may move is the engine's answer to give. When none comes, the request ends with 503
// and no command goes out, so a silent engine does not count as consent.
TEST_F(WeicheSperreSim, AStoppedEngineSwitchesNothing) {
  s->follower().stop();
  const Antwort a = schalten(0);
  EXPECT_EQ(a.status, 503);
  EXPECT_THAT(a.body, HasSubstr("Follower-Engine antwortet nicht — Weiche nicht geschaltet"));
  EXPECT_TRUE(mitschrift->befehle().empty());
}

class AbfahrtSim : public BuchungSim {
 protected:
  // Expects status 200, so the error cases call senden directly.
  std::string auskunft(const std::string& pfad = "/api/follower/abfahrt?train=T") {
    const Antwort a = senden("GET", pfad);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body;
  }
};

// Compares the raw body, with its field order and final newline. The stream tests further down
// marshal a parsed option again, so their expected texts have the keys in alphabetical order.
TEST_F(AbfahrtSim, AStandingTrainSeesItsExits) {
  zugStandFragen("T");
  EXPECT_EQ(auskunft(), R"({"train":"T","from":"A","exitEnd":1,"options":[)"
                        R"({"block":"B","name":"B","end":1,"toEnd":0,"ok":true},)"
                        R"({"block":"C","name":"C","end":1,"toEnd":0,"ok":true}],"reason":""})"
                        "\n");
  EXPECT_EQ(senden("POST", "/api/follower/abfahrt?train=T").status, 405);
  // %20 is a blank, and a blank train counts as a missing parameter.
  const Antwort ohne = senden("GET", "/api/follower/abfahrt?train=%20");
  EXPECT_EQ(ohne.status, 400);
  EXPECT_THAT(ohne.body, HasSubstr("Parameter train erforderlich"));
}

// Track power off is reported on every option as its drive lock, never as a refusal. The power
// answer comes with the all-halt; the test stands in for it.
TEST_F(AbfahrtSim, TrackPowerOffIsTheSameLockOnEveryOption) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  zugStandFragen("T");
  {
    base::MutexLock lock(s->mu);
    // The hook is replaced under s->mu because the server is already running and calls it.
    s->follower().takt.trackPowerKnownOffLocked = [] { return true; };
  }
  // v owns the parsed answer, and o refers into it, so v has to outlive the loop.
  const json::Value v = json::Value(senden("GET", "/api/follower/abfahrt?train=T").json());
  const json::Value::Array& o = v.find("options")->asArray();
  ASSERT_EQ(o.size(), 2u);
  for (const json::Value& e : o) {
    EXPECT_TRUE(e.find("ok")->asBool());
    EXPECT_EQ(e.find("sperre")->asString(),
              "Kein Fahrstrom — die Booster sind aus. Erst den Fahrstrom einschalten, dann "
              "losfahren");
  }
}

TEST_F(AbfahrtSim, AnUnplacedTrainHasNoExits) {
  // Not being placed is an ordinary 200 answer: from is empty, exitEnd is -1, options is an empty
  // list and the cause stands in reason.
  EXPECT_EQ(auskunft("/api/follower/abfahrt?train=X"),
            R"({"train":"X","from":"","exitEnd":-1,"options":[],"reason":"train-not-placed"})"
            "\n");
}

class AbfahrtSimU : public AbfahrtSim {
 protected:
  // anpassen has to be set before the base SetUp, which applies it while building the project; set
  // afterwards it would come too late for U's placement.
  void SetUp() override {
    anpassen = [](project::File& f) {
      strecke::zweiterZug(f, "U");
      f.Trains.back().Placement = project::TrainPlacement{.BlockID = "B", .ForwardEnd = 1};
    };
    AbfahrtSim::SetUp();
  }
};

// waitable marks a refusal that can end by itself, here when U leaves B. A locked block, as a
// later test shows, carries why without waitable.
TEST_F(AbfahrtSimU, AnOccupiedNeighbourIsWorthWaitingFor) {
  zugStandFragen("T");
  zugStandFragen("U");
  EXPECT_THAT(auskunft(), HasSubstr(R"({"block":"B","name":"B","end":1,"toEnd":0,"ok":false,)"
                                    R"("why":"belegt","waitable":true})"));
}

// The push: a first computation of the placed train, none while nothing changes, a new one
// when the neighbour fills.
// The push: the first computation of the standing train, a new frame when its neighbour fills,
// and none while nothing changes.
TEST_F(AbfahrtSim, TheStreamCarriesTheExitsOnlyWhenTheyChange) {
  zugStandFragen("T");
  SseStrom st = stromOeffnen();
  // Gives the second option, C, as text, or empty text when the frame carries nothing for T.
  auto cOption = [](const json::Value& f) {
    const json::Value* t = f.find("abfahrt") ? f.find("abfahrt")->find("T") : nullptr;
    return t ? json::marshal(t->find("options")->asArray().at(1)).value_or("") : std::string();
  };
  uhr.sleep(600ms);
  std::optional<json::Value> erst = naechster(st, "abfahrt");
  ASSERT_TRUE(erst);
  EXPECT_EQ(cOption(*erst), R"({"block":"C","end":1,"name":"C","ok":true,"toEnd":0})");
  {
    // U has to exist in the project before it is put on the track in C. The wait for C to report
    // occupied comes before the clock moves on, so the next frame can already show it.
    base::MutexLock lock(s->mu);
    strecke::zweiterZug(s->project, "U");
  }
  ASSERT_FALSE(bank->aufgleisen("U", "C", 1));
  ASSERT_TRUE(cBelegt(true));
  uhr.sleep(600ms);
  std::optional<json::Value> dann = naechster(st, "abfahrt");
  ASSERT_TRUE(dann);
  EXPECT_EQ(
      cOption(*dann),
      R"({"block":"C","end":1,"name":"C","ok":false,"toEnd":0,"waitable":true,"why":"belegt"})");
  // Nothing changes during these 1500 ms. The loop then reads follower frames until none arrives
  // within 300 ms; other kinds may appear among them, but not abfahrt.
  uhr.sleep(1500ms);
  while (std::optional<json::Value> f = st.naechstes("follower", 300ms))
    EXPECT_NE(f->find("follower")->find("kind")->asString(), "abfahrt");
}

// Between two pushes nothing but a block lock, a block's name or the track power may change
// while the train stands: each still shows in the next frame, and going back shows too.
TEST_F(AbfahrtSim, TheStreamFollowsLocksNamesAndPowerOfAStandingTrain)
TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  zugStandFragen("T");
  SseStrom st = stromOeffnen();
  // Unlike the helper in the test above, this one moves the clock on and takes the next frame
  // itself, so each call uses up one push. If a change brings no push, it returns empty text and
  // the comparison fails.
  auto cOption = [&]() -> std::string {
    uhr.sleep(600ms);
    std::optional<json::Value> f = naechster(st, "abfahrt");
    const json::Value* t = f && f->find("abfahrt") ? f->find("abfahrt")->find("T") : nullptr;
    return t ? json::marshal(t->find("options")->asArray().at(1)).value_or("") : std::string();
  };
  const std::string frei = R"({"block":"C","end":1,"name":"C","ok":true,"toEnd":0})";
  ASSERT_EQ(cOption(), frei);
  // The steps build on each other and must keep their order: the name Gleis 3 set in the third
  // still shows in the fourth, and the second has to undo the lock of the first.
  const std::vector<std::pair<std::function<void()>, std::string>> schritte = {
      {[&] {
         EXPECT_EQ(senden("POST", "/api/block/lock", R"({"block":"C","locked":true})").status, 200);
       },
       R"({"block":"C","end":1,"name":"C","ok":false,"toEnd":0,"why":"gesperrt 🔒"})"},
      {[&] {
         EXPECT_EQ(senden("POST", "/api/block/lock", R"({"block":"C","locked":false})").status,
                   200);
       },
       frei},
      {[&] {
         // The option's name comes from this track plan model, but the exits do not: C stays
         // reachable although the model now lists nothing but its name. A failing ASSERT leaves
         // only the lambda, so the comparison after it still runs.
         base::MutexLock lock(s->mu);
         ASSERT_TRUE(json::unmarshal(R"({"blocks":[{"id":"C","name":"Gleis 3"}]})",
                                     s->project.TrackPlan.Model));
       },
       R"({"block":"C","end":1,"name":"Gleis 3","ok":true,"toEnd":0})"},
      {[&] {
         base::MutexLock lock(s->mu);
         s->follower().takt.trackPowerKnownOffLocked = [] { return true; };
       },
       R"({"block":"C","end":1,"name":"Gleis 3","ok":true,)"
       R"("sperre":"Kein Fahrstrom — die Booster sind aus. Erst den Fahrstrom einschalten, dann )"
       R"(losfahren","toEnd":0})"},
  };
  for (const auto& [aendern, erwartet] : schritte) {
    aendern();
    EXPECT_EQ(cOption(), erwartet);
  }
}

class RouteSim : public BuchungSim {};

// The answer lists the blocks to be entered, so A is not among them. The dump is read after the
// request, to show that the preview left no reservation behind.
TEST_F(RouteSim, ThePreviewBooksNothing) {
  zugStandFragen("T");
  const Antwort a = senden("GET", "/api/follower/route?train=T&to=C");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(
      a.body,
      R"({"train":"T","to":"C","found":true,"reason":"","blocks":["C"],"route":[{"block":"C",)"
      R"("toEnd":0,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":1,"facing":true,)"
      R"("name":"W1"}]}]})"
      "\n");
  EXPECT_EQ(json::marshal(*dump().find("reservedBlocks")).value(), "{}");
  // Without a route, blocks is an empty list but route is null, so a reader has to cope with both
  // forms.
  EXPECT_EQ(senden("GET", "/api/follower/route?train=X&to=C").body,
            R"({"train":"X","to":"C","found":false,"reason":"train-not-placed","blocks":[],)"
            R"("route":null})"
            "\n");
  const Antwort ohne = senden("GET", "/api/follower/route?train=T");
  EXPECT_EQ(ohne.status, 400);
  EXPECT_THAT(ohne.body, HasSubstr("Parameter train + to erforderlich"));
}

class RouteSimUngeeicht : public BuchungSim {
 protected:
  void SetUp() override {
    // Replaces T's whole placement, so ForwardEnd falls back to its default and the direction
    // counts as not calibrated.
    anpassen = [](project::File& f) {
      f.Trains.front().Placement = project::TrainPlacement{.BlockID = "A"};
    };
    BuchungSim::SetUp();
  }
};

TEST_F(RouteSimUngeeicht, OnlyStrictOneAsksForACalibratedDirection) {
  zugStandFragen("T");
  const json::Value streng = senden("GET", "/api/follower/route?train=T&to=C&strict=1").json();
  EXPECT_FALSE(streng.find("found")->asBool());
  EXPECT_EQ(streng.find("reason")->asString(),
            "Fahrtrichtung nicht geeicht — einmal kurz von Hand fahren (der erste Melder eicht)");
  // The value true does not switch the strict check on. Only the difference between the reasons is
  // tested, so this leaves open what a normal request answers here.
  const json::Value normal = senden("GET", "/api/follower/route?train=T&to=C&strict=true").json();
  EXPECT_NE(normal.find("reason")->asString(), streng.find("reason")->asString());
}

// W1 is not inverted, so wire equals pos, both 1. Unlike a booking, setting the route leaves the
// maps of reserved blocks and turnouts empty.
TEST_F(RouteSim, SettingSwitchesTheRouteAndReservesNothing) {
  zugStandFragen("T");
  const Antwort a = buchen("/api/follower/setroute?train=T&to=C");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"train":"T","to":"C","ok":true,"blocks":["C"],"switched":[{"block":"C",)"
                    R"("label":"W1","displayAddr":5,"itf":"s","addr":5,"proto":"dcc","pos":1,)"
                    R"("wire":1}],"skipped":[]})"
                    "\n");
  EXPECT_THAT(zeilen("B1.6.2"),
              ::testing::ElementsAre("B1.6.2: Fahrstraße für T → C gestellt (1 Weiche(n) "
                                     "geschaltet, 0 Hand-/Federweiche(n) übersprungen)."));
  EXPECT_EQ(mitschrift->befehle().front().first, "5 1 true");
  const json::Value d = dump();
  EXPECT_EQ(json::marshal(*d.find("reservedBlocks")).value(), "{}");
  EXPECT_EQ(json::marshal(*d.find("reservedTurnouts")).value(), "{}");
  // Setting moves turnouts, so GET is refused here, while the preview answers it.
  EXPECT_EQ(senden("GET", "/api/follower/setroute?train=T&to=C").status, 405);
}

// W1 worked by hand on the way to B, and an inverted motor turnout W2 behind C.
constexpr std::string_view kHandKarte = R"({"blocks":[
 {"id":"A","cmLen":300,"melders":[{"itf":"s","addr":"1.1","lenCm":300}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0,"hand":true}]},
              {"block":"C","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1,"hand":true}]}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0,"hand":true}]}],[]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1,"hand":true}]}],
          [{"block":"D","toEnd":0,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":1,"invert":true}]}]]},
 {"id":"D","cmLen":200,"melders":[{"itf":"s","addr":"1.4","lenCm":200}],
  "ends":[[{"block":"C","toEnd":1,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":1,"invert":true}]}],[]]}]})";

class RouteSimHand : public BuchungSim {
 protected:
  // karte has to be in place before the base SetUp, which builds the layout from it.
  void SetUp() override {
    karte = kHandKarte;
    BuchungSim::SetUp();
  }
};

// The route runs from A through C to D. Into C it crosses W1, which is worked by hand, so it is
// listed as skipped and the request still succeeds. Into D it crosses the inverted W2, so pos 1
// goes out as wire 0.
TEST_F(RouteSimHand, HandTurnoutsAreReportedAndInvertedOnesShowTheirWire) {
  zugStandFragen("T");
  const Antwort a = buchen("/api/follower/setroute?train=T&to=D");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body,
              HasSubstr(R"("switched":[{"block":"D","label":"W2","displayAddr":6,"itf":"s",)"
                        R"("addr":6,"proto":"dcc","pos":1,"wire":0}],)"
                        R"("skipped":[{"block":"C","label":"W1","displayAddr":5,"addr":5,)"
                        R"("kind":"Handweiche"}]})"));
  EXPECT_THAT(zeilen("B1.6.2"), ::testing::ElementsAre(HasSubstr("(1 Weiche(n) geschaltet, 1 "
                                                                 "Hand-/Federweiche(n)")));
}

class RouteSimOhneDispatcher : public BuchungSim {
 protected:
  // GoogleTest runs the constructor before SetUp, so these values are there when the base SetUp
  // builds the server.
  RouteSimOhneDispatcher() {
    dispatcherAn = false;
    kanal = "dev";
  }
};

// Being offline does not get a request past the dispatcher switch: with the hardware marked as
// disconnected, the answer is still 403.
TEST_F(RouteSimOhneDispatcher, SettingIsRefusedEvenOffline) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  const Antwort a = senden("POST", "/api/follower/setroute?train=T&to=C");
  EXPECT_EQ(a.status, 403);
  EXPECT_THAT(a.body, HasSubstr("Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)"));
}

}  // namespace
}  // namespace talvor::server
