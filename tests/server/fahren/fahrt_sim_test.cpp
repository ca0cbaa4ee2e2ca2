// The first trips on the simulated layout, end to end: placed, booked and sent off over real
// HTTP, the engine decides each tick, the sender hands the steps to the simulation driver, the
// simulated layout moves the train and reports its sensors, the engine follows it to the route's
// end, stops it there, sees it arrive and releases the route. The steps are written down where
// the driver receives them, on the simulated clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "base/rand.h"
#include "fakes/sim_anlage/fahrpult.h"
#include "project/kurven.h"
#include "server/automatik/automatik.h"
#include "server/follower/sim_bank.h"
#include "server/sim_warten.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
namespace drv = sirdal::driver;

// A (200 cm) → B (150 cm) → C (150 cm, a track end behind it), one sensor each.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],[]]}]})";

using fakes::Fahrbefehl;
using fakes::Fahrpult;

class FahrtSim : public SimEngine {
 protected:
  void SetUp() override {
    umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      return fakes::simProjekt(kKarte, [this](project::File& f) {
        f.Locos.front().SpeedSteps = 28;
        project::TrainPlacement p;
        p.BlockID = "A";
        p.PosCm = 100;
        p.ForwardEnd = 1;
        f.Trains.front().Placement = p;
        // One cm/s per step, every step measured.
        project::TrainLearnedCurve c;
        for (int j = 1; j <= 28; ++j) {
          c.CmPerS[std::to_string(j)] = j;
          c.Samples[std::to_string(j)] = 3;
        }
        project::LokKurveSetzen(&f, "L3", c);
        f.Locos.front().Brake.OffsetFwdCm = haltKorrekturCm;
        if (ergaenzen) ergaenzen(f);
      });
    };
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    pult = std::make_shared<Fahrpult>(bank->treiberZeiger(), uhr);
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(pult));
    ASSERT_TRUE(reg->Register(bank->treiberZeiger()));
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      // The adopted map's text, as adopting it from the plan leaves it: the end texts read it.
      s->followerTopoJSON = std::string(kKarte);
    }
    s->follower().startFollowerEngine();
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    ASSERT_TRUE(json::unmarshal(kKarte, *m.topo));
    s->follower().inbox().send(std::move(m));
    zugStandFragen("T");
    ASSERT_TRUE(aBelegt());
    ASSERT_TRUE(melderLiefern());
  }
  // A request from a thread outside the simulated clock's bubble, while the test lets the
  // simulated time run in steps of 5 ms; the instants before and after it.
  Antwort post(const std::string& pfad, base::Time* vorher = nullptr, base::Time* nachher = nullptr,
               const std::string& body = "") {
    if (vorher) *vorher = uhr.now();
    std::future<Antwort> f =
        std::async(std::launch::async, [&] { return senden("POST", pfad, body); });
    auto a = simBisFertig(uhr, f);
    if (nachher) *nachher = uhr.now();
    return a;
  }
  Antwort get(const std::string& pfad) {
    std::future<Antwort> f = std::async(std::launch::async, [&] { return senden("GET", pfad); });
    return simBisFertig(uhr, f);
  }
  // Booked to C and sent off.
  void losfahren(base::Time* vorher = nullptr, base::Time* nachher = nullptr) {
    const Antwort b = post("/api/follower/book?train=T&to=C");
    ASSERT_EQ(b.status, 200) << b.body;
    ASSERT_THAT(b.body, HasSubstr(R"("booked":true)"));
    pult->vergessen();
    const Antwort g = post("/api/follower/go?train=T&maxCmS=6", vorher, nachher);
    ASSERT_EQ(g.status, 200) << g.body;
    ASSERT_THAT(g.body, HasSubstr(R"("ok":true)"));
  }
  // Lets the simulated time run in steps of 100 ms until `bis` holds, for at most `frist`.
  bool lange(const std::function<bool()>& bis, base::Duration frist = 120s) {
    for (base::Time ende = uhr.now().add(frist); uhr.now().before(ende);) {
      if (bis()) return true;
      uhr.sleep(100ms);
    }
    return bis();
  }
  std::string log() {
    std::string a;
    for (const std::string& l : s->logRing().zeilen()) a += l + "\n";
    return a;
  }
  json::Value gehalten() {
    const json::Value d = dump();
    const json::Value* h = d.find("held");
    return h ? *h : json::Value();
  }
  std::string logbuch() {
    base::MutexLock lock(s->mu);
    return json::marshal(s->project.Logbuch).value();
  }

  std::shared_ptr<Fahrpult> pult;
  // The loco's stop correction, set by a test before SetUp.
  double haltKorrekturCm = 0;
  // More of the project, set by a test before SetUp.
  std::function<void(project::File&)> ergaenzen;
};

// T of class G on its way through station Süd at B, where its class stops at 30 %.
class DurchfahrtSim : public FahrtSim {
 protected:
  void SetUp() override {
    ergaenzen = [](project::File& f) {
      f.Trains.front().Gattung = "G";
      json::Value st;
      ASSERT_TRUE(
          json::unmarshal(R"({"id":"sued","name":"Süd","blocks":["B"],"haltP":{"G":30}})", st));
      f.Stations = {st};
    };
    FahrtSim::SetUp();
  }
};

// The loco is known to run 20 cm too far: the system stops it 20 cm short of the route end.
class FahrtSimKorrektur : public FahrtSim {
 protected:
  void SetUp() override {
    haltKorrekturCm = -20;
    FahrtSim::SetUp();
  }
};

// Push-pull train T of class G in A (Nord), station Süd at C; both let the class turn, neither
// has a dwell of its own.
class AutomatikSim : public FahrtSim {
 protected:
  void SetUp() override {
    ergaenzen = [](project::File& f) {
      f.Trains.front().Wendezug = true;
      f.Trains.front().Gattung = "G";
      for (const char* text :
           {R"({"id":"nord","name":"Nord","blocks":["A"],"wende":["A"],"gattWende":["G"]})",
            R"({"id":"sued","name":"Süd","blocks":["C"],"wende":["C"],"gattWende":["G"]})"}) {
        json::Value st;
        ASSERT_TRUE(json::unmarshal(text, st));
        f.Stations.push_back(st);
      }
    };
    FahrtSim::SetUp();
  }
};

TEST_F(AutomatikSim, AnAutomaticTrainChoosesATargetDrivesThereAndDwellsBeforeTheNext) {
  const Antwort r =
      post("/api/train/auto", nullptr, nullptr, R"({"trainId":"T","on":true,"depart":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(lange([&] { return !zeilen("AUTO: T angekommen").empty(); }))
      << log() << json::marshal(get("/api/follower/routes").json()).value_or("");
  const base::Time an = uhr.now();
  const std::string vorsatz = "AUTO: T fährt → ";
  const std::vector<std::string> faehrt = zeilen(vorsatz);
  ASSERT_THAT(faehrt, SizeIs(1));
  const std::string ziel =
      faehrt.front().substr(vorsatz.size(), faehrt.front().find(" (") - vorsatz.size());
  EXPECT_EQ(faehrt.front(), vorsatz + ziel + " (selbst gewählt).");
  EXPECT_THAT(zeilen("AUTO: T — Ziel " + ziel + " gewählt: "), SizeIs(1));
  EXPECT_THAT(logbuch(), HasSubstr("fährt nach " + ziel + " — "));
  EXPECT_EQ(bank->welt().standVon("T").block, ziel);
  // The routes show the dwell; the next target comes only after it.
  const std::string routes = json::marshal(get("/api/follower/routes").json()).value_or("");
  EXPECT_THAT(routes, HasSubstr(R"("dwellTotalS":)")) << routes;
  EXPECT_THAT(routes, HasSubstr(R"("dwellRemainMs":)")) << routes;
  ASSERT_TRUE(
      lange([&] { return zeilen(vorsatz).size() > 1 || zeilen("AUTO: T — Ziel").size() > 1; }, 60s))
      << log();
  // The arrival is seen up to one step of 100 ms after it happened.
  EXPECT_GE(uhr.now().sub(an), 1900ms);
}

TEST_F(FahrtSim, BooksDrivesStopsAtTheRouteEndArrivesAndReleasesTheRoute) {
  base::Time vorher, nachher;
  losfahren(&vorher, &nachher);
  ASSERT_TRUE(lange([&] { return !zeilen("angekommen").empty(); }))
      << json::marshal(bank->Stand()).value_or("") << log();
  // Nothing for 1.2 s, then up one step at a time to the order's speed, then down to the stop.
  const std::vector<Fahrbefehl> b = pult->befehle();
  ASSERT_THAT(b, ::testing::Not(::testing::IsEmpty()));
  EXPECT_GE(b.front().at.sub(vorher), 1200ms);
  EXPECT_LE(b.front().at.sub(nachher), 1300ms);
  EXPECT_EQ(b.front().step, 1);
  std::vector<int64_t> stufen;
  for (const Fahrbefehl& f : b) {
    stufen.push_back(f.step);
    EXPECT_EQ(f.dir, "forward");
  }
  size_t gipfel = 0;
  while (gipfel + 1 < stufen.size() && stufen[gipfel + 1] > stufen[gipfel]) ++gipfel;
  for (size_t i = 1; i <= gipfel; ++i) EXPECT_EQ(stufen[i], stufen[i - 1] + 1) << i;
  EXPECT_EQ(stufen[gipfel], 6);
  // Strictly down from there: nothing while cruising, step 6 went out once.
  for (size_t i = gipfel + 1; i < stufen.size(); ++i) EXPECT_LT(stufen[i], stufen[i - 1]) << i;
  EXPECT_EQ(stufen.back(), 0);
  // The start ramp: at 110/87 cm/s² the next step (1 cm/s more) is due 0.8 s after the one
  // before, not as soon as the echo came.
  for (size_t i = 1; i <= gipfel; ++i) {
    EXPECT_GE(b[i].at.sub(b[i - 1].at), 700ms) << i;
    EXPECT_LE(b[i].at.sub(b[i - 1].at), 1000ms) << i;
  }

  EXPECT_THAT(zeilen("Straßen-Ende erreicht"),
              ElementsAre(::testing::MatchesRegex(
                  "Straßen-Ende erreicht \\(C, Rest [0-9.]+ cm\\) — Halt")));
  EXPECT_THAT(zeilen("Fahren V2: T steht am Straßen-Ende"),
              ElementsAre("Fahren V2: T steht am Straßen-Ende (Melder-Beleg) — angekommen"));
  EXPECT_THAT(zeilen("Fahrstraße freigegeben"), ElementsAre("Fahrstraße freigegeben."));
  EXPECT_EQ(json::marshal(gehalten()).value(), "{}");
  EXPECT_EQ(bank->welt().standVon("T").block, "C");

  // The trip recorder lists each change of step, the last the stop at the route's end.
  const Antwort f = get("/api/follower/fahrtenschreiber?nach=0");
  ASSERT_EQ(f.status, 200);
  const json::Value v = f.json();
  EXPECT_EQ(v.find("platz")->asNumber(), 4000);
  const json::Value::Array& e = v.find("eintraege")->asArray();
  ASSERT_THAT(e, SizeIs(stufen.size()));
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].find("stufeNeu")->asNumber(), static_cast<double>(stufen[i])) << i;
    EXPECT_EQ(e[i].find("stufeAlt")->asNumber(), i == 0 ? 0.0 : static_cast<double>(stufen[i - 1]))
        << i;
    EXPECT_TRUE(e[i].find("maxGrund")) << i;
  }
  EXPECT_EQ(e.front().find("maxGrund")->asString(), "Auftragstempo");
  EXPECT_THAT(e.front().find("zeit")->asString(),
              ::testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]"));
  EXPECT_TRUE(e.back().find("erlaubtGrund"));
  EXPECT_THAT(e.back().find("halt")->asString(), HasSubstr("Straßen-Ende erreicht (C, Rest "));
}

TEST_F(FahrtSim, AThrottleReversingTheLocoEndsTheOrderAndFlipsTheExitEnd) {
  losfahren();
  ASSERT_TRUE(lokStufe(6));
  // Cruising, past the time in which the station's echo of the last own command still comes in.
  uhr.sleep(1s);
  const size_t gesendet = pult->befehle().size();
  // A throttle on the command station: the station reports the direction, the system sent nothing.
  drv::Device d;
  d.ID = "s";
  d.Transport = "sim";
  ASSERT_TRUE(bank->treiber().SetLocoSpeed(
      base::Context::background(), d,
      drv::LocoCommand{.Address = 3, .Protocol = "dcc", .Speed = 6, .Direction = "reverse"}));
  ASSERT_TRUE(lange([&] { return !zeilen("Hand erkannt").empty(); }, 5s)) << log();
  EXPECT_THAT(zeilen("Hand erkannt"),
              ElementsAre("Hand erkannt (Richtungswechsel) — der Sirdal lässt T los"));
  uhr.sleep(1s);
  EXPECT_EQ(pult->befehle().size(), gesendet);
  EXPECT_THAT(logbuch(), HasSubstr("RICHTUNG (Lok-Richtung): Lok vorwärts → rückwärts: Ausfahrt "
                                   "jetzt zum Gleisende statt Richtung B"));
  // The engine now runs the train out through the other end, and so does the saved placement.
  const json::Value stand = dump();
  EXPECT_EQ(stand.find("trainSt")->find("T")->find("forwardEnd")->asNumber(), 0);
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->project.Trains.front().Placement->ForwardEnd, 0);
  }
  // The route stays booked.
  EXPECT_THAT(json::marshal(gehalten()).value(), HasSubstr(R"("T":)"));
}

TEST_F(FahrtSim, AStepTheStationNeverEchoesIsFollowedByNoHigherStepAndAForcedStopAfter4s) {
  pult->verweigern(2);
  losfahren();
  ASSERT_TRUE(lange([&] { return !zeilen("Echo für Fahrstufe").empty(); }, 10s)) << log();
  const std::vector<Fahrbefehl> b = pult->befehle();
  ASSERT_THAT(b, SizeIs(3));
  EXPECT_EQ(b[0].step, 1);
  EXPECT_EQ(b[1].step, 2);
  EXPECT_EQ(b[2].step, 0);
  EXPECT_GE(b[2].at.sub(b[1].at), 4s);
  EXPECT_LE(b[2].at.sub(b[1].at), 4200ms);
  EXPECT_THAT(zeilen("Echo für Fahrstufe"),
              ElementsAre(::testing::StartsWith("Echo für Fahrstufe 2 blieb aus (gesehen: 1) — "
                                                "Zwangshalt für T (Straße bleibt gebucht)")));
  uhr.sleep(1s);
  EXPECT_THAT(pult->befehle(), SizeIs(3));
  EXPECT_THAT(json::marshal(gehalten()).value(), HasSubstr(R"("T":)"));
  // The stop was made without the speed computation: its line names the reason and no cause.
  const json::Value v = get("/api/follower/fahrtenschreiber?zug=T").json();
  const json::Value::Array& e = v.find("eintraege")->asArray();
  ASSERT_THAT(e, SizeIs(3));
  EXPECT_EQ(e[2].find("stufeAlt")->asNumber(), 2);
  EXPECT_EQ(e[2].find("halt")->asString(), "Echo blieb aus (Störung/Fremdeingriff?) — Zwangshalt");
  EXPECT_EQ(e[2].find("maxGrund")->asString(), "");
}

TEST_F(FahrtSimKorrektur, TheLocosStopCorrectionStopsTheTrainShortOfTheRouteEnd) {
  losfahren();
  ASSERT_TRUE(lange([&] { return !zeilen("angekommen").empty(); })) << log();
  EXPECT_THAT(zeilen("Fahren V2: T steht am Straßen-Ende"),
              ElementsAre("Fahren V2: T steht am Straßen-Ende (Melder-Beleg) — angekommen"));
  // Where the simulated train's head really stands in C (150 cm).
  const std::string wo = bank->Stand().asArray().front().find("wo")->asString();
  const std::string::size_type p = wo.find("@ C ");
  ASSERT_NE(p, std::string::npos) << wo;
  const double kopf = std::stod(wo.substr(p + 4));
  EXPECT_GT(kopf, 125) << wo;
  EXPECT_LT(kopf, 133) << wo;
}

// Turned in place by the operator: the logbook tells which way the train now leaves; placing it
// the same way again tells nothing.
TEST_F(FahrtSim, TurningATrainInPlaceWritesItsNewExitEndOnce) {
  const std::string kehrt = R"({"trainId":"T","block":"A","forwardEnd":0})";
  for (int i = 0; i < 2; ++i) {
    const Antwort a = post("/api/follower/place", nullptr, nullptr, kehrt);
    ASSERT_EQ(a.status, 200) << a.body;
  }
  const json::Value stand = dump();
  EXPECT_EQ(stand.find("trainSt")->find("T")->find("forwardEnd")->asNumber(), 0);
  const std::string b = logbuch();
  const std::string zeile =
      "RICHTUNG (Aufstellen/⟳): A: Ausfahrt jetzt zum Gleisende statt Richtung B";
  ASSERT_THAT(b, HasSubstr(zeile));
  EXPECT_EQ(b.find("RICHTUNG"), b.rfind("RICHTUNG")) << b;
}

// T (not a push-pull train) stands in A with its nose at the buffer stop behind end 0. Its
// vehicle on the layout keeps pointing there whatever the program is told.
class PrellbockSim : public FahrtSim {
 protected:
  void SetUp() override {
    ergaenzen = [](project::File& f) {
      f.Trains.front().Placement =
          project::TrainPlacement{.BlockID = "A", .Orient = 0, .PosCm = 30, .ForwardEnd = 0};
    };
    FahrtSim::SetUp();
  }
  double ausfahrtEnde() {
    const json::Value d = dump();
    const json::Value* t = d.find("trainSt") ? d.find("trainSt")->find("T") : nullptr;
    return t && t->find("forwardEnd") ? t->find("forwardEnd")->asNumber() : -2;
  }
};

TEST_F(PrellbockSim, TurnedAtTheBufferStopTheTrainReversesOutOfTheDeadEnd) {
  ASSERT_EQ(bank->welt().standVon("T").nase, 0);
  const Antwort kein = post("/api/follower/book?train=T&to=C");
  EXPECT_THAT(kein.body, HasSubstr("steht mit der Nase am Prellbock"));
  pult->vergessen();

  // The turn reverses the loco; the exit end follows the station's echo, the nose stays where
  // the vehicle points.
  const Antwort w = post("/api/train/turn", nullptr, nullptr, R"({"trainId":"T"})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_THAT(w.body, HasSubstr(R"("ok":true)"));
  ASSERT_TRUE(lange([&] { return ausfahrtEnde() == 1; }, 5s)) << log();
  const std::vector<Fahrbefehl> wende = pult->befehle();
  ASSERT_THAT(wende, SizeIs(1));
  EXPECT_EQ(wende.front().step, 0);
  EXPECT_EQ(wende.front().dir, "reverse");
  {
    base::MutexLock lock(s->mu);
    const project::TrainPlacement& p = *s->project.Trains.front().Placement;
    EXPECT_EQ(p.ForwardEnd, 1);
    EXPECT_EQ(p.Orient, 0);
  }
  EXPECT_EQ(bank->welt().standVon("T").nase, 0);
  EXPECT_TRUE(zeilen("Nase und Ausfahrt-Ende widersprechen sich").empty());

  // Booked towards C, it is driven backwards, away from the buffer, all the way.
  losfahren();
  ASSERT_TRUE(lange([&] { return !zeilen("angekommen").empty(); }))
      << json::marshal(bank->Stand()).value_or("") << log();
  const std::vector<Fahrbefehl> b = pult->befehle();
  ASSERT_THAT(b, ::testing::Not(::testing::IsEmpty()));
  for (const Fahrbefehl& f : b) EXPECT_EQ(f.dir, "reverse");
  EXPECT_EQ(bank->welt().standVon("T").block, "C");
}

// Nose and exit end at odds (saved that way): the order is refused with the sentence that says
// so, until the train is placed again.
class WiderspruchSim : public FahrtSim {
 protected:
  void SetUp() override {
    ergaenzen = [](project::File& f) { f.Trains.front().Placement->Orient = 0; };
    FahrtSim::SetUp();
  }
};

TEST_F(WiderspruchSim, NoDepartureWhileNoseAndExitEndContradictEachOther) {
  const Antwort b = post("/api/follower/book?train=T&to=C");
  ASSERT_THAT(b.body, HasSubstr(R"("booked":true)"));
  const Antwort g = post("/api/follower/go?train=T&maxCmS=6");
  EXPECT_THAT(g.body, HasSubstr("Nase und Ausfahrt-Ende widersprechen sich: bei dieser "
                                "Lok-Richtung müsste das Ende 0 sein, gekippt wurde auf 1."));
  EXPECT_THAT(g.body, HasSubstr(R"("ok":false)"));
  EXPECT_TRUE(gehalten().find("T") != nullptr);

  const Antwort p = post("/api/follower/place", nullptr, nullptr,
                         R"({"trainId":"T","block":"A","forwardEnd":1})");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_THAT(post("/api/follower/go?train=T&maxCmS=6").body, HasSubstr(R"("ok":true)"));
}

// A loco that still runs (here by a throttle) when the order begins is stopped first, and sets
// off only after the departure moment.
TEST_F(FahrtSim, ALocoStillRunningWhenTheOrderBeginsIsStoppedFirst) {
  uhr.sleep(1s);
  drv::Device d;
  d.ID = "s";
  d.Transport = "sim";
  ASSERT_TRUE(bank->treiber().SetLocoSpeed(
      base::Context::background(), d,
      drv::LocoCommand{.Address = 3, .Protocol = "dcc", .Speed = 3, .Direction = "forward"}));
  ASSERT_TRUE(lokStufe(3));
  base::Time vorher, nachher;
  losfahren(&vorher, &nachher);
  ASSERT_TRUE(lange([&] { return pult->befehle().size() >= 2; }, 5s)) << log();
  const std::vector<Fahrbefehl> b = pult->befehle();
  EXPECT_EQ(b[0].step, 0);
  EXPECT_LE(b[0].at.sub(nachher), 200ms);
  EXPECT_EQ(b[1].step, 1);
  EXPECT_GE(b[1].at.sub(vorher), 1200ms);
  // The stop of the hold has no reason and does not count as an arrival.
  const json::Value v = get("/api/follower/fahrtenschreiber?zug=T").json();
  const json::Value& e = v.find("eintraege")->asArray().front();
  EXPECT_EQ(e.find("stufeAlt")->asNumber(), 3);
  EXPECT_EQ(e.find("stufeNeu")->asNumber(), 0);
  EXPECT_EQ(e.find("stufeGrund")->asString(), "Abfahr-Moment (kurze Wartezeit vor dem Anrollen)");
  EXPECT_FALSE(e.find("halt"));
  EXPECT_THAT(zeilen("angekommen"), ::testing::IsEmpty());
}

TEST_F(DurchfahrtSim, ATrainWhoseDrawSaysPassRunsThroughSuedAndTheLogSaysSoOnce) {
  // A seed whose first draw is 0.3 or more: 30 % does not stop the train.
  uint64_t saat = 1;
  while (base::Rand(saat).float64() < 0.3) ++saat;
  s->zufall().seed(saat);
  EXPECT_TRUE(s->automatik().wurfSagtDurch("T", "B"));
  losfahren();
  ASSERT_TRUE(lange([&] { return !zeilen("angekommen").empty(); })) << log();
  EXPECT_EQ(bank->welt().standVon("T").block, "C");
  // Through B without a stop: the steps fall to 0 only at the route's end.
  const std::vector<Fahrbefehl> b = pult->befehle();
  ASSERT_FALSE(b.empty());
  for (size_t i = 0; i + 1 < b.size(); ++i) EXPECT_NE(b[i].step, 0) << i;
  EXPECT_THAT(zeilen("BAHNHOF:"),
              ElementsAre("BAHNHOF: T fährt diesmal durch Süd — „Hält“ steht dort für seine "
                          "Gattung auf 30 %."));
}

// ALL HALT while T drives: the soft kind lets its order brake it to its next stopping point,
// the fast kind ends the order and sets the locomotive to 0 at once.
TEST_F(FahrtSim, SoftAllHaltLetsTheDrivingTrainRollToItsStop) {
  losfahren();
  ASSERT_TRUE(lokStufe(6));
  const size_t vorher = pult->befehle().size();
  const Antwort a = post("/api/operate/allhalt", nullptr, nullptr, "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("allHalt":"soft","stopped":0)"));
  EXPECT_THAT(zeilen("ALLE HALT (sanft)"),
              ElementsAre("ALLE HALT (sanft): [T] rollen bis zum nächsten Haltepunkt aus (Auftrag "
                          "bleibt, Bremskurve regelt)."));
  // Its next stopping point is the end of the booked window: the latch books no further.
  ASSERT_TRUE(lange([&] {
    const std::vector<Fahrbefehl> b = pult->befehle();
    return b.size() > vorher && b.back().step == 0;
  })) << log();
  EXPECT_EQ(bank->welt().standVon("T").block, "B");
  // Never raised after the halt, and no step 0 before it stands.
  const std::vector<Fahrbefehl> b = pult->befehle();
  ASSERT_GT(b.size(), vorher);
  for (size_t i = vorher; i < b.size(); ++i) {
    EXPECT_LE(b[i].step, 6) << i;
    if (i > vorher) {
      EXPECT_LE(b[i].step, b[i - 1].step) << i;
    }
    if (i + 1 < b.size()) {
      EXPECT_NE(b[i].step, 0) << i;
    }
  }
}

TEST_F(FahrtSim, FastAllHaltEndsTheOrderAndStopsTheLocoAtOnce) {
  losfahren();
  ASSERT_TRUE(lokStufe(6));
  const Antwort a = post("/api/operate/allhalt", nullptr, nullptr, R"({"mode":"fast"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("allHalt":"fast","stopped":1)"));
  EXPECT_THAT(zeilen("ALLE HALT: laufende"),
              ElementsAre("ALLE HALT: laufende Fahr-Aufträge beendet ([T])."));
  ASSERT_TRUE(lokStufe(0));
  const size_t danach = pult->befehle().size();
  uhr.sleep(3s);
  // The order's queued steps are gone: nothing drives the train again.
  const std::vector<Fahrbefehl> b = pult->befehle();
  for (size_t i = danach; i < b.size(); ++i) EXPECT_EQ(b[i].step, 0) << i;
  EXPECT_THAT(zeilen("angekommen"), ::testing::IsEmpty());
}

// T with its home track C.
class HeimSim : public FahrtSim {
 protected:
  void SetUp() override {
    ergaenzen = [](project::File& f) { f.Trains.front().Placement->HomeBlockID = "C"; };
    FahrtSim::SetUp();
  }
};

TEST_F(HeimSim, AHomeRunDrivesTheTrainHomeAndParksItThenAllGoSendsItOff) {
  const Antwort r = post("/api/operate/homerun");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "{\"ok\":true,\"on\":true,\"unterwegs\":[\"T\"],\"schonDa\":[],\"ohneHeimat\":0,"
            "\"bisBahnhof\":[],\"bleibenStehen\":[],\"ruhen\":0}\n");
  ASSERT_TRUE(lange([&] { return !zeilen("🏠 T ist daheim (C)").empty(); })) << log();
  EXPECT_EQ(bank->welt().standVon("T").block, "C");
  {
    base::MutexLock lock(s->mu);
    EXPECT_NE(s->project.Trains.front().Placement->ParkedAt, 0);
  }
  // Parked, it stays: no new target.
  const size_t fahrten = zeilen("AUTO: T fährt").size();
  uhr.sleep(5s);
  EXPECT_THAT(zeilen("AUTO: T fährt"), SizeIs(fahrten));

  const Antwort los = post("/api/operate/allgo");
  ASSERT_EQ(los.status, 200) << los.body;
  EXPECT_EQ(los.body, "{\"ok\":true,\"started\":[\"T\"],\"ohneHeimat\":0,\"nichtDaheim\":0}\n");
  EXPECT_THAT(zeilen("ALLE GO:"),
              ElementsAre("ALLE GO: 1 Zug/Züge auf ihrem Heimatgleis fahren los (0 ohne "
                          "Heimatgleis, 0 stehen woanders)."));
}

// A locomotive without a speed curve and a bound below the creep speed: the order's top speed
// holds instead of the creep speed's 6 cm/s.
class FahrtSimOhneKurve : public FahrtSim {
 protected:
  void SetUp() override {
    ergaenzen = [](project::File& f) {
      f.Locos.front().SpeedSteps = 128;
      f.Eingelernt.clear();
    };
    FahrtSim::SetUp();
  }
  // The whole run to the stop at C's end with the order's bound `hoechstens`: allowed and
  // modelled speed stay within it; what the run learns of the locomotive may move the step for
  // it, never the speed.
  void faehrtHoechstens(const std::string& hoechstens) {
    ASSERT_THAT(post("/api/follower/book?train=T&to=C").body, HasSubstr(R"("booked":true)"));
    ASSERT_THAT(post("/api/follower/go?train=T&maxCmS=" + hoechstens).body,
                HasSubstr(R"("maxCmS":)" + hoechstens));
    ASSERT_TRUE(lange(
        [&] {
          const std::vector<Fahrbefehl> b = pult->befehle();
          return b.size() > 2 && b.back().step == 0;
        },
        600s))
        << log();
    const double bis = std::stod(hoechstens);
    const json::Value v = get("/api/follower/fahrtenschreiber?zug=T").json();
    ASSERT_FALSE(v.find("eintraege")->asArray().empty());
    for (const json::Value& e : v.find("eintraege")->asArray()) {
      EXPECT_LE(e.find("erlaubtCmS")->asNumber(), bis) << json::marshal(e).value();
      EXPECT_LE(e.find("modellCmS")->asNumber(), bis) << json::marshal(e).value();
    }
  }
};

TEST_F(FahrtSimOhneKurve, ABoundBelowTheCreepSpeedHolds) { faehrtHoechstens("3"); }

// Between two steps of the curve the lower one: 1.5 cm/s rounded up was step 5 at 1.6 cm/s.
TEST_F(FahrtSimOhneKurve, ABoundBetweenTwoStepsTakesTheLowerOne) { faehrtHoechstens("1.5"); }

}  // namespace
}  // namespace talvor::server
