// Booking on the simulated layout over real HTTP: the engine books through the server's
// dispatcher, the request's task switches the window's turnout on the simulation driver, the
// world's wire state follows, and the tick pushes the booked train's route path; the project's
// closed stations keep the route out of their blocks.
#include "server/fahrstrasse/buchung_sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "fakes/sim_anlage/mitschrift.h"
#include "server/fahrstrasse/strecke_sim.h"
#include "server/follower/sim_bank.h"
#include "server/melder/zustaende.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

TEST_F(BuchungSim, BooksSwitchesTheTurnoutAndPushesTheRoutePath) {
  zugStandFragen("T");
  SseStrom st = stromOeffnen();
  const Antwort a = buchen("/api/follower/book?train=T&to=C");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"train":"T","to":"C","booked":true,"end":"C","blocks":["C"],)"
                    R"("switched":[{"block":"C","label":"W1","displayAddr":5}],"skipped":[]})"
                    "\n");
  // On, and off once the 250 ms pulse is over, on the simulation driver. The off is sent
  // outside the clock's bubble, so only its lower bound is exact here (the fake driver's test
  // of the turnout commands times it exactly).
  const std::vector<std::pair<std::string, base::Time>> b = mitschrift->befehle();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].first, "5 1 true");
  EXPECT_EQ(b[1].first, "5 1 false");
  EXPECT_GE(b[1].second.sub(b[0].second), 250ms);
  // The world's wire now leads from A to C.
  EXPECT_EQ(json::marshal(*bank->welt().weichenDumpSelbst().find("draht")).value(),
            R"({"s|5|dcc":1})");
  EXPECT_THAT(zeilen("B1.6.3/B2"),
              ::testing::ElementsAre("B1.6.3/B2: Fahrstraße GEBUCHT — T → C (Start-Fenster 1 "
                                     "Hop(s), plus 0 geplant bis C; 1 Weiche(n) gestellt, 0 "
                                     "Hand/Feder). Keine Lok bewegt."));
  // Booked and, its turnout switched, confirmed up to hop 0.
  const json::Value d = dump();
  EXPECT_EQ(json::marshal(*d.find("held")).value(),
            R"({"T":{"bookedTo":0,"confirmedTo":0,"from":"A","headHop":-1,"hops":["C"],)"
            R"("releasedTo":-1}})");
  EXPECT_EQ(json::marshal(*d.find("reservedBlocks")).value(), R"({"C":"T"})");

  // The tick reads the dispatcher's route of T and pushes its path and distance.
  uhr.sleep(300ms);
  std::optional<json::Value> weg = naechster(st, "fahrweg");
  ASSERT_TRUE(weg);
  EXPECT_EQ(json::marshal(*weg->find("fahrwege")).value(), R"({"3":{"train":"T","ziel":"C"}})");

  EXPECT_EQ(senden("POST", "/api/follower/release?train=T").body, R"({"train":"T","released":true})"
                                                                  "\n");
  EXPECT_EQ(senden("POST", "/api/follower/release?train=T").body,
            R"({"train":"T","released":false})"
            "\n");
}

TEST_F(BuchungSim, TheDepotGivesBackTheWholeRoute) {
  zugStandFragen("T");
  ASSERT_EQ(buchen("/api/follower/book?train=T&to=C").status, 200);
  ASSERT_EQ(json::marshal(*dump().find("reservedBlocks")).value(), R"({"C":"T"})");
  const Antwort a = imHintergrund("POST", "/api/follower/place", R"({"trainId":"T","depot":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(zeilen("Depot: T").size(), 1u);
  const json::Value d = dump();
  EXPECT_EQ(json::marshal(*d.find("held")).value(), "{}");
  EXPECT_EQ(json::marshal(*d.find("reservedBlocks")).value(), "{}");
}

// The routes feed: the endpoint, the "routes" frames of booking and release, the hello that
// repeats them with the placements, and the target's label in the route path.
class RoutenSim : public BuchungSim {
 protected:
  RoutenSim() {
    anpassen = [](project::File& f) {
      ASSERT_TRUE(
          json::unmarshal(R"({"blocks":[{"id":"C","name":"Gleis 3"}]})", f.TrackPlan.Model));
      f.Trains.front().LenCm = 20;
      f.Locos.front().LengthCm = 20;
    };
  }
  std::string routen() {
    const Antwort a = senden("GET", "/api/follower/routes");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body;
  }
};

TEST_F(RoutenSim, TheFeedFollowsBookingAndRelease) {
  zugStandFragen("T");
  uhr.sleep(300ms);
  EXPECT_THAT(routen(), ::testing::HasSubstr(R"("routes":[])"));
  SseStrom st = stromOeffnen();
  ASSERT_EQ(buchen("/api/follower/book?train=T&to=C").status, 200);
  uhr.sleep(300ms);
  const std::string r = routen();
  EXPECT_THAT(r, ::testing::HasSubstr(R"("routes":[{"blocks":["C"],"end":"C","from":"A","halt":0,)"
                                      R"("plan":["C"],"train":"T"}])"));
  EXPECT_THAT(r, ::testing::HasSubstr(R"("koerper":{"bloecke":{)"));
  EXPECT_THAT(r, ::testing::HasSubstr(R"("vorlauf":{"T":)"));

  std::optional<json::Value> f = naechster(st, "routes");
  ASSERT_TRUE(f);
  EXPECT_EQ(json::marshal(*f->find("routes")).value(),
            R"([{"blocks":["C"],"end":"C","from":"A","halt":0,"plan":["C"],"train":"T"}])");
  std::optional<json::Value> weg = naechster(st, "fahrweg");
  ASSERT_TRUE(weg);
  EXPECT_EQ(json::marshal(*weg->find("fahrwege")).value(),
            R"({"3":{"train":"T","ziel":"Gleis 3"}})");

  // A new stream's hello repeats the last push and names the placed train.
  SseStrom neu = sseOeffnen(http.adresse(), adminAnfrage("GET", "/api/follower/stream", "", false));
  std::optional<json::Value> hallo = neu.naechstes("follower");
  ASSERT_TRUE(hallo);
  const json::Value* h = hallo->find("follower");
  ASSERT_TRUE(h && h->find("routes") && h->find("koerper") && h->find("placements"));
  EXPECT_EQ(json::marshal(*h->find("routes")).value(), json::marshal(*f->find("routes")).value());
  EXPECT_THAT(json::marshal(*h->find("placements")).value(),
              ::testing::HasSubstr(R"({"T":{"blockId":"A",)"));
  EXPECT_EQ(h->find("kind")->asString(), "hello");

  ASSERT_EQ(senden("POST", "/api/follower/release?train=T").status, 200);
  uhr.sleep(300ms);
  // Frames of the booking's own window may come first; the release's lists no route.
  do {
    f = naechster(st, "routes");
    ASSERT_TRUE(f);
  } while (json::marshal(*f->find("routes")).value() != "[]");
}

class RoutenOhneDispatcher : public SimEngine {};

TEST_F(RoutenOhneDispatcher, ListsNoRoutes) {
  const Antwort a = senden("GET", "/api/follower/routes");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, ::testing::HasSubstr(R"("routes":[])"));
  EXPECT_THAT(a.body, ::testing::HasSubstr(R"("koerper":{)"));
}

// From A to C the window switches W1 and then W2, whose contact is B's sensor (1.2).
constexpr std::string_view kZweiWeichen = R"({"blocks":[
 {"id":"A","cmLen":300,"melders":[{"itf":"s","addr":"1.1","lenCm":300}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]},
              {"block":"C","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1},
                                            {"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":1,"fbItf":"s","fbAddr":"1.2"}]}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}],[]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1},
                                         {"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":1,"fbItf":"s","fbAddr":"1.2"}]}],[]]}]})";

class ZweiWeichenSim : public BuchungSim {
 protected:
  ZweiWeichenSim() { karte = kZweiWeichen; }
};

TEST_F(ZweiWeichenSim, AWindowTurnoutTheEngineRefusesAtItsCommandIsNotSent) {
  ASSERT_TRUE(aBelegt());
  // A contact counts only once its stream is past its first seconds.
  for (int i = 0; i < 60; ++i) uhr.sleep(100ms);
  // Free when the route is booked; while W1 switches (at its pulse's start and end), something
  // stands on W2's contact. The picture reaches the engine before the question for W2 does.
  mitschrift->beimBefehl = [this](const drv::AccessoryCommand& c) {
    if (c.Address != 5) return;
    auto bild = std::make_shared<FeedbackState>();
    bild->InterfaceID = "s";
    for (int64_t k : {1, 2, 3})
      bild->Channels.push_back(FeedbackChannel{.Module = 1, .Channel = k, .Occupied = k != 3});
    follower::followerInput m;
    m.feedback = std::move(bild);
    s->follower().inbox().send(std::move(m));
  };
  zugStandFragen("T");
  // W1's pulse ends and W2 is asked for outside the clock's bubble: from W1's off until W2 is
  // decided the time stands, or on a busy host the picture's hold could run out before the
  // question comes.
  auto w2Offen = [this] {
    return mitschrift->befehle().size() == 2 && zeilen("WEICHE: ").empty();
  };
  const Antwort a = buchen("/api/follower/book?train=T&to=C", w2Offen);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, ::testing::HasSubstr(
                          R"("booked":false,"error":"Weiche W2 belegt — nicht umgestellt")"));
  EXPECT_THAT(a.body,
              ::testing::HasSubstr(
                  R"("failedAt":{"block":"C","addr":6},"note":"Buchung wieder freigegeben"})"));
  std::vector<std::string> gesendet;
  for (const auto& [b, t] : mitschrift->befehle()) gesendet.push_back(b);
  EXPECT_THAT(gesendet, ::testing::ElementsAre("5 1 true", "5 1 false"));
  ASSERT_EQ(zeilen("WEICHE: ").size(), 1u);
  EXPECT_THAT(zeilen("WEICHE: ")[0], ::testing::HasSubstr("(Automatik, turnout-occupied)."));
  EXPECT_EQ(json::marshal(*dump().find("held")).value(), "{}");
}

// A refused booking answers with the sentence that says why, and logs the same sentence.
struct AbsageFall {
  const char* name;
  std::function<void(project::File&)> projekt;
  const char* pfad;
  const char* grund;
  bool uInC = false;
  bool belegt = false;
};

void PrintTo(const AbsageFall& f, std::ostream* os) { *os << f.name; }

class AbsageSim : public BuchungSim, public ::testing::WithParamInterface<AbsageFall> {
 protected:
  void SetUp() override {
    anpassen = GetParam().projekt;
    BuchungSim::SetUp();
  }
};

TEST_P(AbsageSim, TheRefusalSaysWhy) {
  const AbsageFall& f = GetParam();
  // U's vehicle stands on C's sensor, or is taken off it while U stays placed in C.
  if (f.uInC) {
    if (f.belegt)
      ASSERT_TRUE(cBelegt(true));
    else
      ASSERT_NO_FATAL_FAILURE(uAbgleisen());
  }
  zugStandFragen("T");
  const Antwort a = buchen(std::string("/api/follower/book?train=T&") + f.pfad);
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  EXPECT_FALSE(v.find("booked")->asBool());
  EXPECT_EQ(v.find("reason")->asString(), f.grund);
  const std::string ziel = v.find("to")->asString();
  EXPECT_THAT(zeilen("B1.6.3: Buchung"),
              ::testing::Contains("B1.6.3: Buchung T → " + ziel + " ABGELEHNT — " + f.grund));
}

void uStehtInC(project::File& f) {
  strecke::zweiterZug(f, "U");
  f.Trains.back().Placement = project::TrainPlacement{.BlockID = "C", .ForwardEnd = 0};
}

INSTANTIATE_TEST_SUITE_P(
    Absagen, AbsageSim,
    ::testing::Values(
        AbsageFall{"derselbeBlock", {}, "to=A", "Start und Ziel sind derselbe Block"},
        AbsageFall{"unbekannt", {}, "to=X", "der Zielblock X steht nicht in der Fahr-Landkarte"},
        AbsageFall{"wieSieLiegen", [](project::File& f) { f.TurnoutPos["W1"] = 0; }, "to=C&asis=1",
                   "wie die Weichen liegen, führt kein Weg nach C — dafür müsste W1 (liegt 0, "
                   "gebraucht 1) gestellt werden"},
        AbsageFall{"zugImZiel", uStehtInC, "to=C", "in C steht U", true},
        AbsageFall{"zielBelegt", uStehtInC, "to=C", "C ist belegt", true, true},
        AbsageFall{"nasePrellbock",
                   [](project::File& f) {
                     f.Trains.front().Placement =
                         project::TrainPlacement{.BlockID = "A", .ForwardEnd = 0};
                   },
                   "to=C",
                   "T steht mit der Nase am Prellbock — die einzige Ausfahrt aus A liegt HINTER "
                   "dem Zug. Gefahren wird nur vorwärts aus der Nase heraus: mit ⟳ drehen oder "
                   "von Hand herausfahren."}),
    [](const ::testing::TestParamInfo<AbsageFall>& i) { return std::string(i.param.name); });

// U stands in C; its vehicle is taken off the track, so C's sensor is free.
class BuchungSimU : public BuchungSim {
 protected:
  void SetUp() override {
    anpassen = uStehtInC;
    BuchungSim::SetUp();
    ASSERT_NO_FATAL_FAILURE(uAbgleisen());
  }
};

// The engine's own answer names the train in the way for the waiting cause.
TEST_F(BuchungSimU, TheRefusalCarriesTheBottleneck) {
  zugStandFragen("T");
  std::future<std::pair<bool, follower::followerBookResult>> f =
      std::async(std::launch::async,
                 [&] { return s->follower().queryFollowerBook("T", "C", false, false, true); });
  for (int i = 0; i < 4000 && f.wait_for(0s) != std::future_status::ready; ++i) uhr.sleep(5ms);
  const auto [beantwortet, r] = f.get();
  ASSERT_TRUE(beantwortet);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Reason, "in C steht U");
  EXPECT_EQ(r.Grund.Code, "train-present");
  EXPECT_EQ(r.Grund.Block, "C");
  EXPECT_EQ(r.Grund.Wer, "U");
}

// Two ways from A to D: over B (W1 and W2 straight) or, diverging twice, over C.
constexpr std::string_view kRaute = R"({"blocks":[
 {"id":"A","cmLen":300,"melders":[{"itf":"s","addr":"1.1","lenCm":300}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]},
              {"block":"C","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1,"diverging":true}]}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}],
          [{"block":"D","toEnd":0,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":0}]}]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1,"diverging":true}]}],
          [{"block":"D","toEnd":0,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":1,"diverging":true}]}]]},
 {"id":"D","cmLen":200,"melders":[{"itf":"s","addr":"1.4","lenCm":200}],
  "ends":[[{"block":"B","toEnd":1,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":0}]},
           {"block":"C","toEnd":1,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":1,"diverging":true}]}],[]]}]})";

// T of class "IC" books from A to D; each case loads the project with its station list.
class BahnhofSim : public BuchungSim {
 protected:
  BahnhofSim() { karte = kRaute; }
  void SetUp() override {}
  void laufen(std::string stationen) {
    anpassen = [stationen](project::File& f) {
      f.Trains.front().Gattung = "IC";
      json::Value v;
      EXPECT_TRUE(json::unmarshal(stationen, v)) << stationen;
      if (v.isArray()) f.Stations = v.asArray();
    };
    BuchungSim::SetUp();
  }
};

struct BahnhofFall {
  const char* name;
  const char* stationen;
  const char* antwort;
};

void PrintTo(const BahnhofFall& f, std::ostream* os) { *os << f.name; }

class BahnhofSimFall : public BahnhofSim, public ::testing::WithParamInterface<BahnhofFall> {};

TEST_P(BahnhofSimFall, ClosedStationsKeepTheRouteOut) {
  laufen(GetParam().stationen);
  zugStandFragen("T");
  const Antwort a = buchen("/api/follower/book?train=T&to=D");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, ::testing::HasSubstr(GetParam().antwort));
}

INSTANTIATE_TEST_SUITE_P(
    Stationen, BahnhofSimFall,
    ::testing::Values(
        BahnhofFall{"offen", "[]", R"("booked":true,"end":"D","blocks":["B","D"])"},
        // Barred for IC: the route goes round B; another class is let in.
        BahnhofFall{"gattSperr",
                    R"([{"id":"n","blocks":["B"],"gattSperr":["IC"],"access":"einfahrt"}])",
                    R"("booked":true,"end":"D","blocks":["C","D"])"},
        BahnhofFall{"andereGattung",
                    R"([{"id":"n","blocks":["B"],"gattSperr":["RE"],"access":"einfahrt"}])",
                    R"("booked":true,"end":"D","blocks":["B","D"])"},
        // Both ways barred, or the target closed for every train: refused.
        BahnhofFall{"beideGesperrt",
                    R"([{"id":"n","blocks":["B","C"],"gattSperr":["IC"],"access":"einfahrt"}])",
                    R"("booked":false,"reason":"kein Abfahrweg aus A: → B: der Bahnhof lässt )"
                    R"(die Gattung IC nicht ein (🚫 mit Zugang „Einfahrt“) · → C: der Bahnhof )"},
        BahnhofFall{"sperren", R"([{"id":"z","name":"Ziel","blocks":["D"],"mode":"sperren"}])",
                    R"("booked":false,"reason":"Ziel ist gesperrt (Modus „Sperre“) — für jeden )"
                    R"(Zug")"}),
    [](const ::testing::TestParamInfo<BahnhofFall>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace talvor::server
