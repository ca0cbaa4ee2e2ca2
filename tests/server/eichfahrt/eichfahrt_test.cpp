// The calibration run through the real server: its endpoint over HTTP on 127.0.0.1, the
// simulated layout moving the reference locomotive block to block, the length write into the
// track plan from scripted feedback, the saved section across a restart and a project switch,
// and the tour's questions as automatic operation asks them.
#include "server/eichfahrt/eichfahrt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "fakes/sim_anlage/sim_anlage.h"
#include "kennlinie/fahrkurve.h"
#include "project/kurven.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/automatik/ziel.h"
#include "server/follower/follower.h"
#include "server/gleisplan/plan.h"
#include "server/http_anfrage.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A → B → C → D in a row, D a stub.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":300,"melders":[{"itf":"s","addr":"1.3","lenCm":300}],
  "ends":[[{"block":"B","toEnd":1}],[{"block":"D","toEnd":0}]]},
 {"id":"D","cmLen":300,"melders":[{"itf":"s","addr":"1.4","lenCm":300}],
  "ends":[[{"block":"C","toEnd":1}],[]]}]})";

project::TrainLearnedCurve gelernteKurve() {
  project::TrainLearnedCurve c;
  // On a straight line, so that every fit of it gives the simulated vehicle the same speeds.
  for (auto [step, cmS] : {std::pair{"5", 11.0}, {"10", 22.0}, {"15", 33.0}, {"20", 44.0}}) {
    c.CmPerS[step] = cmS;
    c.Samples[step] = 3;
  }
  return c;
}

project::File anlage(const std::function<void(project::File&)>& mehr = {}) {
  return fakes::simProjekt(kKarte, [&](project::File& f) {
    project::TrainPlacement p;
    p.BlockID = "A";
    p.ForwardEnd = 1;
    f.Trains.front().Placement = p;
    f.Locos.front().LengthCm = 20;
    project::LokKurveSetzen(&f, "L3", gelernteKurve());
    if (mehr) mehr(f);
  });
}

class EichfahrtTest : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [this](std::string_view, base::Time) { return erst(); };
  }
  void starten(bool sim = false) {
    s = bauen();
    std::thread([this] { http.starten(s->Routes()); }).join();
    s->start();
    if (sim) bank = std::make_unique<fakes::SimAnlage>(*s);
    follower::followerInput m;
    ASSERT_TRUE(json::unmarshal(kKarte, m.topo.emplace()));
    if (geduldS > 0) m.topo->Safety.emplace().RoamWarteS = geduldS;
    ASSERT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    if (sim) s->hardware().nachbarn.reconcileLocoStreams();
    uhr.sleep(200ms);
  }
  void TearDown() override {
    http.beenden();
    bank.reset();
    if (s) s->stop();
  }
  Antwort post(std::string_view body) {
    return zerlegen(anfrage(http.adresse(), adminAnfrage("POST", "/api/eichfahrt", body)));
  }
  // Starts the tour as the calibration panel does (the start, then T into automatic mode) and
  // waits until it ends: its balance line, empty when it did not end within `sekunden`.
  std::string tourBisZumEnde(int sekunden, bool stumpf = false) {
    EXPECT_EQ(post(stumpf ? R"({"action":"start","trainId":"T","tour":true,"tourStubs":true})"
                          : R"({"action":"start","trainId":"T","tour":true})")
                  .status,
              200);
    EXPECT_EQ(
        zerlegen(anfrage(http.adresse(), adminAnfrage("POST", "/api/train/auto",
                                                      R"({"trainId":"T","on":true,"depart":true,)"
                                                      R"("mode":"auto"})")))
            .status,
        200);
    return warteAufLog("Abdeck-Tour fertig", sekunden);
  }
  // B and C, the blocks between the line's two ends, measured at least 3 times each, their
  // means within 5 % of the drawn lengths.
  void linieGemessen(const json::Value& g) {
    for (auto [block, cm] : {std::pair{"B", 150.0}, {"C", 300.0}}) {
      const json::Value* b = g.find("blocks")->find(block);
      ASSERT_NE(b, nullptr) << block;
      EXPECT_GE(b->find("count")->asNumber(), 3) << block;
      EXPECT_NEAR(b->find("mean")->asNumber(), cm, cm * 0.05) << block;
    }
  }
  // The whole server log, for failure messages.
  std::string mitschrift() {
    std::string alles;
    for (const std::string& z : prozessZeilen()) alles += z + "\n";
    return alles;
  }
  json::Value get() {
    Antwort a = zerlegen(anfrage(http.adresse(), adminAnfrage("GET", "/api/eichfahrt")));
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
  // The routes payload's calibration entry; null without one.
  json::Value routenEich() {
    Antwort a = zerlegen(anfrage(http.adresse(), adminAnfrage("GET", "/api/follower/routes")));
    EXPECT_EQ(a.status, 200) << a.body;
    const json::Value v = a.json();
    const json::Value* e = v.find("eich");
    return e != nullptr ? *e : json::Value();
  }
  int imLog(std::string_view teil) {
    int n = 0;
    for (const std::string& z : prozessZeilen()) n += z.find(teil) != std::string::npos;
    return n;
  }
  std::string logZeile(std::string_view anfang) {
    for (const std::string& z : prozessZeilen())
      if (z.find(anfang) != std::string::npos) return z;
    return "";
  }
  std::vector<std::string> logbuch(std::string_view kind) {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->asString() == kind)
        aus.push_back(e.find("name")->asString() + ": " + e.find("msg")->asString() + " (" +
                      std::to_string(static_cast<int>(e.find("sev")->asNumber())) + ")");
    return aus;
  }
  std::string abschnitt() {
    base::MutexLock lock(s->mu);
    json::Raw r;
    if (!s->project.ReadSection(kEichAbschnitt, r).value_or(false)) return "";
    return r.text();
  }
  // Waits on the simulated clock until a log line contains `teil` (at most `sekunden`).
  std::string warteAufLog(std::string_view teil, int sekunden = 120) {
    for (int i = 0; i < sekunden * 10; ++i) {
      if (std::string z = logZeile(teil); !z.empty()) return z;
      uhr.sleep(100ms);
    }
    return "";
  }

  std::function<project::File()> erst = [] { return anlage(); };
  double geduldS = 0;  // the roaming patience of the driving map; 0: none set
  EchterHttpServer http;
  std::unique_ptr<Server> s;
  std::unique_ptr<fakes::SimAnlage> bank;
};

std::string ohneZeilenende(std::string t) {
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

TEST_F(EichfahrtTest, ASoloRunMeasuresTheBlocksItPassesAndStops) {
  starten(true);
  ASSERT_FALSE(bank->aufgleisen("T", "A", 1));
  uhr.sleep(300ms);
  Antwort a = post(R"({"action":" start ","trainId":" T "})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(ohneZeilenende(a.body),
            R"({"ok":true,"steps":["10","15","20","5"],"lokLen":20,"tour":false,"fixedStep":10,)"
            R"j("fixedCmS":22,"faehrt":true,"fahrtText":"Eichlok fährt mit Stufe 10 (22 cm/s)"})j");
  EXPECT_EQ(imLog("Eichfahrt gestartet — T als SOLO-LOK (Loklänge 20 cm, Wagen abkuppeln!; "
                  "Eich-Tempomat Stufe 10 (22 cm/s, keine Vollregelung); Maßstab: gelernte "
                  "Zug-Kennlinie"),
            1);
  EXPECT_EQ(imLog("Eichfahrt: Eichlok fährt mit Stufe 10 (22 cm/s)"), 1);
  std::vector<std::string> eintraege = logbuch("eich");
  ASSERT_EQ(eintraege.size(), 2u);
  EXPECT_TRUE(eintraege[0].starts_with("Eichfahrt T: GESTARTET — Solo-Lok 20 cm, Eich-Tempomat"));
  EXPECT_TRUE(eintraege[0].ends_with("(2)"));
  EXPECT_TRUE(eintraege[1].starts_with("Eichfahrt T: FÄHRT — Eichlok fährt mit Stufe 10"));
  {
    auto [step, cmS] = s->follower().takt.eichFixed("T");
    EXPECT_EQ(step, 10);
    EXPECT_EQ(cmS, 22);
    EXPECT_EQ(s->follower().takt.eichCarefulLokLen("T"), 20);
    EXPECT_TRUE(s->follower().messHaken.eichActiveFor("T"));
    EXPECT_FALSE(s->follower().messHaken.eichActiveFor("U"));
    EXPECT_TRUE(s->follower().nachbarn.regeln.eichWendenAllowed("T"));
  }
  json::Value eintrag;
  ASSERT_TRUE(json::unmarshal(R"({"trainId":"T","train":"T","tour":false})", eintrag));
  EXPECT_EQ(routenEich(), eintrag);

  // The vehicle runs from A through B into C: B is measured near its drawn 150 cm.
  const std::string zeile = warteAufLog("Eichfahrt: Block B gemessen — ");
  ASSERT_FALSE(zeile.empty());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(zeile, m, std::regex("gemessen — ([0-9]+) cm")));
  EXPECT_NEAR(std::stod(m[1]), 150, 7.5) << zeile;
  uhr.sleep(200ms);  // the tick saves the changed state
  EXPECT_NE(abschnitt().find(R"("B":{"samples":[)"), std::string::npos) << abschnitt();
  json::Value g = get();
  EXPECT_EQ(g.find("active")->asBool(), true);
  EXPECT_EQ(g.find("massstab")->asString(), "kurve");
  EXPECT_EQ(g.find("blocks")->find("B")->find("count")->asNumber(), 1);
  EXPECT_TRUE(g.find("visited")->find("C")->asBool());
  EXPECT_EQ(g.find("eichloks")->asArray().front().find("trainId")->asString(), "T");

  a = post(R"({"action":"stop"})");
  EXPECT_EQ(ohneZeilenende(a.body), R"({"ok":true})");
  EXPECT_EQ(imLog("Eichfahrt-Ende: T angehalten (laufender Auftrag beendet, Fahrstufe 0)."), 1);
  EXPECT_EQ(logbuch("eich").back(),
            "Eichfahrt: BEENDET — Messwerte bleiben zum Übernehmen stehen, der Eichzug wurde "
            "angehalten. (1)");
  EXPECT_FALSE(s->follower().messHaken.eichActiveFor("T"));
  EXPECT_TRUE(routenEich().isNull());
  auto [step, cmS] = s->follower().takt.eichFixed("T");
  EXPECT_EQ(step, 0);

  // A stopped run still answers with its measurements, and the operator may drop them.
  a = post(R"({"action":"drop","kind":"block","id":"B","index":-1})");
  EXPECT_EQ(ohneZeilenende(a.body), R"({"ok":true,"rest":0})");
  EXPECT_EQ(imLog("Eichfahrt: Block B — ALLE Messungen verworfen (Bediener)."), 1);
  uhr.sleep(200ms);  // saved with the next tick, so it does not come back after a restart
  EXPECT_EQ(abschnitt().find(R"("B":{"samples")"), std::string::npos) << abschnitt();

  a = post(R"({"action":"reset"})");
  EXPECT_EQ(ohneZeilenende(a.body), R"({"ok":true})");
  EXPECT_EQ(abschnitt(), "{}");
  g = get();
  EXPECT_FALSE(g.find("active")->asBool());
  EXPECT_EQ(g.find("blocks"), nullptr);
}

TEST_F(EichfahrtTest, RequestErrorsAndRefusals) {
  erst = [] {
    return anlage([](project::File& f) {
      project::Train ohneKurve = f.Trains.front();
      ohneKurve.ID = "K";
      project::Loco l9 = f.Locos.front();
      l9.ID = "L9";
      l9.Address = 9;
      f.Locos.push_back(l9);
      ohneKurve.Locos = {{"L9", false}};
      f.Trains.push_back(ohneKurve);
      project::Train ohneLok = f.Trains.front();
      ohneLok.ID = "O";
      ohneLok.Locos = {{"L0", false}};
      f.Locos.push_back(f.Locos.front());
      f.Locos.back().ID = "L0";
      f.Locos.back().Address = 0;
      project::LokKurveSetzen(&f, "L0", gelernteKurve());
      f.Trains.push_back(ohneLok);
      project::Loco l8 = f.Locos.front();
      l8.ID = "L8";
      l8.Address = 8;
      l8.LengthCm = 0;
      f.Locos.push_back(l8);
      project::LokKurveSetzen(&f, "L8", gelernteKurve());
      project::Train ohneLaenge = f.Trains.front();
      ohneLaenge.ID = "N";
      ohneLaenge.LenCm = 0;
      ohneLaenge.Locos = {{"L8", false}};
      f.Trains.push_back(ohneLaenge);
    });
  };
  starten();
  struct Fall {
    std::string body;
    int status;
    std::string antwort;
  };
  for (const Fall& f : std::vector<Fall>{
           {R"({"action":"fahren"})", 400, "action: start | stop | reset | drop"},
           {R"({"action":)", 400, "erwarte {action, trainId}"},
           {R"({"action":"start","trainId":"x"})", 404, "Zug nicht gefunden"},
           {R"({"action":"start","trainId":"K"})", 200,
            R"({"ok":false,"reason":"keine-kennlinie","message":"Die Eichlok braucht eine )"
            R"(Lok-Einmessung oder eine gelernte Kennlinie — am besten die Lok einmessen, sonst )"
            R"(erst ein paar Runden auf dem vermessenen Teil fahren."})"},
           {R"({"action":"start","trainId":"O"})", 200,
            R"({"ok":false,"reason":"keine-lok","message":"Der Zug hat keine führende Lok mit )"
            R"(Adresse."})"},
           {R"({"action":"start","trainId":"N"})", 200,
            R"({"ok":false,"reason":"keine-laenge","message":"Loklänge fehlt — im Fuhrpark bei )"
            R"(der Lok die Länge über Puffer eintragen. Die Eichfahrt fährt solo, nur die Lok )"
            R"(zählt."})"},
           {R"({"action":"drop","id":"A"})", 200, R"({"ok":false,"reason":"keine-eichfahrt"})"},
       }) {
    Antwort a = post(f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(ohneZeilenende(a.body), f.antwort) << f.body;
  }
  EXPECT_EQ(zerlegen(anfrage(http.adresse(), adminAnfrage("DELETE", "/api/eichfahrt"))).status,
            405);
  EXPECT_FALSE(get().find("active")->asBool());
  // Offline, a wish above the safety limit: the run starts, measures only, the step chosen anew.
  Antwort a = post(R"({"action":"start","trainId":"T","fixedStep":20})");
  json::Value v = a.json();
  EXPECT_EQ(v.find("fixedStep")->asNumber(), 10);
  EXPECT_FALSE(v.find("faehrt")->asBool());
  EXPECT_EQ(v.find("fahrtText")->asString(),
            "Hardware offline — es wird nur gemessen, gefahren wird nicht");
  EXPECT_EQ(imLog("Wunsch-Stufe 20 (44 cm/s) liegt über dem Sicherheits-Limit (40 cm/s) → "
                  "Auto-Wahl. Eich-Tempomat Stufe 10"),
            1);
  EXPECT_EQ(imLog("Eichfahrt: nicht losgefahren — Hardware offline"), 1);
  EXPECT_EQ(ohneZeilenende(post(R"({"action":"drop","kind":"conn","id":"A|B"})").body),
            R"({"ok":false,"reason":"unbekannt"})");
}

TEST_F(EichfahrtTest, TheTourAnswersAutomaticOperationsQuestionsAndReportsItsBalance) {
  starten();
  json::Value v = post(R"({"action":"start","trainId":"T","tour":true,"tourStubs":true})").json();
  EXPECT_FALSE(v.find("faehrt")->asBool());
  EXPECT_EQ(v.find("fahrtText")->asString(), "Abdeck-Tour: die Automatik fährt");
  EXPECT_TRUE(get().find("tourStubs")->asBool());
  EXPECT_TRUE(routenEich().find("tour")->asBool());
  Zielwahl& z = s->automatik().zielwahl();
  autoBetriebNachbarn& n = s->automatik().betrieb().nachbarn;
  EXPECT_TRUE(z.eichTourWants("T"));
  EXPECT_FALSE(z.eichTourWants(""));
  EXPECT_TRUE(z.eichNeedsBlock("B"));
  EXPECT_TRUE(z.eichNeedsStubRc("D"));
  n.eichMarkVisited("D");
  EXPECT_FALSE(z.eichNeedsStubRc("D"));
  n.eichTourSkipBlock("B", "occupied");
  EXPECT_EQ(imLog("Eichfahrt-Tour: Block B übersprungen (occupied) — bleibt in der Bilanz offen; "
                  "ein Tour-Neustart versucht ihn erneut."),
            1);
  n.eichTourSkipBlock("B", "occupied");
  EXPECT_EQ(imLog("Eichfahrt-Tour: Block B übersprungen"), 1);
  EXPECT_FALSE(z.eichNeedsBlock("B"));
  EXPECT_TRUE(s->eichfahrt().eichMarkRcDone("C"));
  EXPECT_FALSE(s->eichfahrt().eichMarkRcDone("C"));
  follower::FollowerTopo topo;
  ASSERT_TRUE(json::unmarshal(kKarte, topo));
  follower::BlockKarte bloecke;
  for (const follower::FollowerBlock& b : topo.Blocks) bloecke[b.ID] = b;
  n.eichTourComplete("T", bloecke);
  const std::string bilanz =
      "Abdeck-Tour fertig — 0 Blöcke mit ≥3 Längen-Messungen, 1 RC geeicht. Offen "
      "(unerreichbar/Stumpfgleis → Handmaß bzw. später): A, B, C, D.";
  EXPECT_EQ(imLog("Eichfahrt (T): " + bilanz), 1);
  EXPECT_EQ(logbuch("eich").back(), "Eichfahrt T: " + bilanz + " (1)");
  EXPECT_FALSE(z.eichTourWants("T"));
  EXPECT_TRUE(s->follower().messHaken.eichActiveFor("T"));  // the run itself goes on
  n.eichTourComplete("T", bloecke);                         // without a tour: nothing
  EXPECT_EQ(imLog("Abdeck-Tour fertig"), 1);
  // A new start with the tour tries the skipped block again.
  post(R"({"action":"start","trainId":"T","tour":true})");
  EXPECT_TRUE(z.eichNeedsBlock("B"));
  EXPECT_FALSE(z.eichNeedsStubRc("D"));  // stubs only with "tourStubs"
}

// The tour as the browser panel runs it: started while the feedback still connects, the train
// switched to automatic mode, the line toured until nothing it can measure is left. Each needed
// block is passed through, so that its timing ends at the next block's entry.
TEST_F(EichfahrtTest, ATourInAutomaticModeMeasuresTheLineAndEndsWithItsBalance) {
  starten(true);
  ASSERT_FALSE(bank->aufgleisen("T", "A", 1));
  const std::string ende = tourBisZumEnde(900);
  const std::string alles = mitschrift();
  ASSERT_FALSE(ende.empty()) << alles;
  // The sensors' start-up only made it wait.
  EXPECT_GE(imLog("AUTO: T — Eich-Tour wartet: B gerade gesperrt (melder-anlauf)"), 1) << alles;
  EXPECT_EQ(imLog("Ziel C gewählt: Eich-Tour: Block B braucht noch Messung/RC — fährt hindurch, "
                  "Halt erst dahinter."),
            1)
      << alles;
  // The reference loco's RailCom readings calibrate every block it stands in.
  EXPECT_NE(ende.find("Eichfahrt (T): Abdeck-Tour fertig — 2 Blöcke mit ≥3 Längen-Messungen, 4 "
                      "RC geeicht. Offen (unerreichbar/Stumpfgleis → Handmaß bzw. später): A, D."),
            std::string::npos)
      << alles;
  EXPECT_EQ(imLog("warte statt umbuchen"), 0) << alles;
  EXPECT_EQ(imLog("Stumpf-Anfahrt"), 0) << alles;
  const json::Value g = get();
  linieGemessen(g);
  EXPECT_FALSE(g.find("tour")->asBool());
  EXPECT_TRUE(g.find("active")->asBool());
  EXPECT_FALSE(routenEich().find("tour")->asBool());
  Antwort r = zerlegen(anfrage(http.adresse(), adminAnfrage("GET", "/api/follower/routes")));
  const json::Value routen = r.json();
  const json::Value* automatik = routen.find("auto");
  const json::Value* t = automatik != nullptr ? automatik->find("T") : nullptr;
  EXPECT_TRUE(t == nullptr || !t->find("on")->asBool()) << r.body;  // automatic mode off
  uhr.sleep(200ms);  // the tick saves the changed state
  EXPECT_NE(abschnitt().find(R"("C":{"samples":[)"), std::string::npos) << abschnitt();
}

// With stubs the tour also runs into the stubs at both ends of the line with the careful stub
// entry and backs out of them: the train's own nose in the next block never holds it.
TEST_F(EichfahrtTest, ATourWithStubsVisitsTheStubsAndEndsWithItsBalance) {
  starten(true);
  ASSERT_FALSE(bank->aufgleisen("T", "A", 1));
  const std::string ende = tourBisZumEnde(900, true);
  const std::string alles = mitschrift();
  ASSERT_FALSE(ende.empty()) << alles;
  // The reference loco's RailCom readings calibrate every block it stands in.
  EXPECT_NE(ende.find("Eichfahrt (T): Abdeck-Tour fertig — 2 Blöcke mit ≥3 Längen-Messungen, 4 "
                      "RC geeicht. Offen (unerreichbar/Stumpfgleis → Handmaß bzw. später): A, D."),
            std::string::npos)
      << alles;
  EXPECT_GE(imLog("T hält im Stumpfgleis"), 2) << alles;
  EXPECT_EQ(imLog("Auffahrschutz"), 0) << alles;
  EXPECT_EQ(imLog("Stumpf-Anfahrt"), 0) << alles;
  const json::Value g = get();
  linieGemessen(g);
  EXPECT_FALSE(g.find("tour")->asBool());
}

// The simulated vehicle runs a fifth faster than its curve says, so it overruns the end of its
// first route (C) into D: the tour gives that route back instead of waiting for it and ends.
TEST_F(EichfahrtTest, ATourTrainThatRolledPastItsRouteGivesItBackAndGoesOn) {
  starten(true);
  ASSERT_FALSE(bank->aufgleisen("T", "A", 1));
  std::optional<simVehicle> v = bank->abgleisen("T");
  ASSERT_TRUE(v && v->curve);
  project::TrainLearnedCurve schnell = *v->curve;
  for (auto& [k, cmS] : schnell.CmPerS) cmS *= 1.2;
  v->curve = std::make_shared<const project::TrainLearnedCurve>(schnell);
  ASSERT_FALSE(bank->welt().aufgleisen(*v, "A", 1, std::nullopt));
  const std::string ende = tourBisZumEnde(900);
  const std::string alles = mitschrift();
  ASSERT_FALSE(ende.empty()) << alles;
  EXPECT_EQ(imLog("AUTO: T — über das Straßen-Ende C hinaus nach D gerollt; die Tour gibt die "
                  "Straße zurück und zieht von dort weiter."),
            1)
      << alles;
  EXPECT_EQ(imLog("warte statt umbuchen"), 0) << alles;
  EXPECT_FALSE(get().find("tour")->asBool());
}

// A refusal that passes keeps the tour waiting only for the roaming patience: with 1 s the tour
// ends while the sensors still start up, its blocks all open.
TEST_F(EichfahrtTest, ATourWaitsForPassingRefusalsOnlyForThePatience) {
  geduldS = 1;
  starten(true);
  ASSERT_FALSE(bank->aufgleisen("T", "A", 1));
  const std::string ende = tourBisZumEnde(20);
  const std::string alles = mitschrift();
  ASSERT_FALSE(ende.empty()) << alles;
  EXPECT_EQ(imLog("AUTO: T — Eich-Tour wartet: B gerade gesperrt (melder-anlauf)"), 1) << alles;
  EXPECT_EQ(imLog("Ziel B gewählt"), 0) << alles;
  EXPECT_NE(ende.find("Offen (unerreichbar/Stumpfgleis → Handmaß bzw. später): A, B, C, D."),
            std::string::npos)
      << ende;
}

// A parked train in the way is no passing refusal: it will not move on by itself, so the tour
// does not wait for it but ends with the blocks it could not reach still open.
TEST_F(EichfahrtTest, ATourBlockedByAParkedTrainEndsAtOnce) {
  erst = [] {
    return anlage([](project::File& f) {
      project::Loco l9 = f.Locos.front();
      l9.ID = "L9";
      l9.Address = 9;
      f.Locos.push_back(l9);
      project::Train u = f.Trains.front();
      u.ID = "U";
      u.Name = "U";
      u.Locos = {{"L9", false}};
      u.Placement = project::TrainPlacement{.BlockID = "B", .ForwardEnd = 1};
      f.Trains.push_back(u);
    });
  };
  starten(true);
  ASSERT_FALSE(bank->aufgleisen("T", "A", 1));
  ASSERT_FALSE(bank->aufgleisen("U", "B", 1));
  uhr.sleep(6s);  // past the sensors' start-up
  const std::string ende = tourBisZumEnde(10);
  const std::string alles = mitschrift();
  ASSERT_FALSE(ende.empty()) << alles;
  EXPECT_EQ(imLog("Eich-Tour wartet"), 0) << alles;
  EXPECT_NE(ende.find("0 Blöcke mit ≥3 Längen-Messungen, 0 RC geeicht. Offen "
                      "(unerreichbar/Stumpfgleis → Handmaß bzw. später): A, B, C, D."),
            std::string::npos)
      << ende;
}

// Feedback scripted into the watch: B at the standard length, its samples written into the plan.
class EichLaenge : public EichfahrtTest {
 protected:
  void SetUp() override {
    erst = [] {
      return anlage([](project::File& f) {
        json::Value model;
        EXPECT_TRUE(json::unmarshal(R"({"blocks":[{"id":"B","sensors":[{"len":120},{"len":80}]},)"
                                    R"({"id":"H","sensors":[{"len":40,"lenSource":"hand"}]}]})",
                                    model));
        f.TrackPlan.Model = model;
      });
    };
    EichfahrtTest::SetUp();
    starten();
    ASSERT_EQ(post(R"({"action":"start","trainId":"T","tour":true})").status, 200);
    for (const char* id : {"B", "C", "H"}) {
      follower::FollowerBlock b;
      b.ID = id;
      b.CmLen = 200;
      b.Ends.resize(2);
      bloecke[id] = b;
    }
    follower::FollowerHop bc;
    bc.Block = "C";
    bloecke["B"].Ends[1].push_back(bc);
    bloecke["H"].Ends[1].push_back(bc);
    locos[3] = {.Step = 10, .Dir = 1, .Emergency = false};
    project::TrainLearnedCurve c;
    c.CmPerS = gelernteKurve().CmPerS;
    h = kennlinie::followerCmSForStep(&c, 10);
    jetzt = uhr.now();
  }
  // One pass from the start of `von` to the start of C that measures `cm`.
  void durchfahrt(const std::string& von, double cm) {
    Eichfahrt& e = s->eichfahrt();
    jetzt = jetzt.add(10s);
    e.eichfahrtObserve({von}, "s", {}, locos, jetzt, bloecke);
    jetzt = jetzt.add(
        std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(cm / h)));
    e.eichfahrtObserve({"C"}, "s", {}, locos, jetzt, bloecke);
    e.laengenAbwarten();
  }
  std::pair<std::vector<double>, std::string> abschnitteVon(const std::string& block) {
    base::MutexLock lock(s->mu);
    std::vector<double> l;
    std::string quelle;
    for (const json::Value& b : s->project.TrackPlan.Model.find("blocks")->asArray()) {
      if (b.find("id")->asString() != block) continue;
      if (const json::Value* q = b.find("lenSource")) quelle = q->asString();
      for (const json::Value& t : b.find("sensors")->asArray()) {
        l.push_back(t.find("len")->asNumber());
        if (const json::Value* q = t.find("lenSource")) quelle += "/" + q->asString();
      }
    }
    return {l, quelle};
  }
  int64_t revision() {
    base::MutexLock lock(s->mu);
    return s->gleisplan().trackPlanRevisionLocked();
  }

  follower::BlockKarte bloecke;
  std::map<int64_t, follower::followerLoco> locos;
  double h = 0;
  base::Time jetzt;
};

TEST_F(EichLaenge, TheFirstSampleAndOneMatureMeanAreWrittenIntoThePlan) {
  ASSERT_GT(h, 0);
  const int64_t vorher = revision();
  durchfahrt("B", 183.4);
  EXPECT_EQ(abschnitteVon("B"),
            (std::pair<std::vector<double>, std::string>{{110.0, 73.4}, "/eich/eich"}));
  const int64_t rev = revision();
  EXPECT_GT(rev, vorher);
  EXPECT_EQ(imLog(base::sprintf("Eichfahrt: Block B auf 183 cm gesetzt (war 200; Erst-Messung) — "
                                "der Sirdal hat es SELBST in den Gleisplan geschrieben, Revision "
                                "%d.",
                                rev)),
            1);
  Antwort plan = zerlegen(anfrage(http.adresse(), adminAnfrage("GET", "/api/trackplan")));
  EXPECT_NE(plan.body.find(R"("lenSource":"eich")"), std::string::npos);
  durchfahrt("B", 190);
  durchfahrt("B", 186.7);
  EXPECT_EQ(abschnitteVon("B").first, (std::vector<double>{112.0, 74.7}));
  EXPECT_EQ(imLog("Eichfahrt: Block B auf 187 cm gesetzt (war 183; reifer Schnitt aus 3 "
                  "Messungen)"),
            1);
  const int64_t reif = revision();
  durchfahrt("B", 186.7);  // corrected once per run
  EXPECT_EQ(revision(), reif);
  // A length entered by hand is never written.
  durchfahrt("H", 50);
  EXPECT_EQ(abschnitteVon("H"), (std::pair<std::vector<double>, std::string>{{40}, "/hand"}));
  EXPECT_EQ(revision(), reif);
}

TEST_F(EichLaenge, AFailedSaveKeepsTheRevisionAndAStoppedRunWritesNothing) {
  {
    base::MutexLock lock(s->mu);
    const std::string datei = konfig.pfad() + "/datei";
    std::ofstream(datei) << "x";
    s->projectPath = datei + "/projekt.json";
  }
  const int64_t vorher = revision();
  durchfahrt("B", 183.4);
  EXPECT_EQ(revision(), vorher);
  EXPECT_EQ(imLog("Eichfahrt: Block B — Länge 183 cm konnte nicht gespeichert werden: "), 1);
  EXPECT_EQ(imLog("auf 183 cm gesetzt"), 0);
  {
    base::MutexLock lock(s->mu);
    s->projectPath = konfig.pfad() + "/projekt.json";
  }
  post(R"({"action":"stop"})");
  durchfahrt("B", 183.4);
  EXPECT_EQ(revision(), vorher);
}

TEST_F(EichfahrtTest, SavedMeasurementsComeBackInactiveAndAProjectSwitchEndsTheRun) {
  erst = [] {
    return anlage([](project::File& f) {
      (void)f.PutSection(kEichAbschnitt,
                         json::Raw(R"({"blocks":{"A":{"samples":[100]},"B":{"samples":[150,152]}},)"
                                   R"("conns":{"A|B":{"samples":[5]}},"trainId":"T","name":"T"})"));
    });
  };
  starten();
  EXPECT_EQ(imLog("Eichfahrt: 2 Block- und 1 Verbindungs-Messungen aus dem letzten Lauf geladen — "
                  "sie stehen wieder zum Übernehmen bereit (Tour aus; Neustart fährt nie von "
                  "allein)."),
            1);
  json::Value g = get();
  EXPECT_FALSE(g.find("active")->asBool());
  EXPECT_EQ(g.find("blocks")->find("B")->find("mean")->asNumber(), 151);
  EXPECT_FALSE(s->follower().messHaken.eichActiveFor("T"));
  // A new start carries the measurements over.
  post(R"({"action":"start","trainId":"T","tour":true})");
  EXPECT_EQ(imLog("Messungen an Bord: 2 Blöcke/1 Verbindungen"), 1);
  s->projektLauf().projektWechselAufraeumen("Test");
  EXPECT_EQ(imLog("Eichfahrt der vorigen Anlage beendet (Test) — ihre Messwerte gehören nicht zu "
                  "diesem Plan."),
            1);
  EXPECT_FALSE(s->follower().messHaken.eichActiveFor("T"));
  // The project's own section came back, inactive.
  EXPECT_EQ(imLog("aus dem letzten Lauf geladen"), 2);
}

TEST_F(EichfahrtTest, ASectionWithOnlyFactorsRestoresNothing) {
  erst = [] {
    return anlage([](project::File& f) {
      (void)f.PutSection(kEichAbschnitt, json::Raw(R"({"calibK":[1.01]})"));
    });
  };
  starten();
  EXPECT_EQ(imLog("aus dem letzten Lauf geladen"), 0);
  EXPECT_FALSE(get().find("active")->asBool());
  EXPECT_EQ(get().find("blocks"), nullptr);
}

}  // namespace
}  // namespace talvor::server
