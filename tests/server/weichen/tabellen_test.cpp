// Switching tables of the driving map: taking them on, position equality, the raw-value rule,
// refusals, and the manual sequence with its pause, track power and busy slot.
#include <gtest/gtest.h>

#include <mutex>

#include "base/task_group.h"
#include "server/projekt/lauf.h"
#include "server/weichen/fixture.h"

namespace talvor::server::test {
namespace {

using namespace std::chrono_literals;
namespace gg = gleisgeometrie;

// W5: two positions, the second of two commands, waits, own switching time on its passage.
// W6: one position without commands and a node list. W7: extended commands. W8: three commands.
constexpr std::string_view kKarteTabellen = R"({"planRev":1,"blocks":[
 {"id":"B1","cmLen":100,"melders":[],"ends":[[],[{"block":"B2","toEnd":0,"connCm":10,
  "via":[{"id":"W5","itf":"a","addr":12,"pos":1,"name":"W5","umlaufS":%s},
         {"id":"W8","itf":"a","addr":20,"pos":1,"name":"W8","umlaufS":15}]}]]},
 {"id":"B2","cmLen":100,"melders":[],"ends":[[],[]]}],"signals":[],
 "weichen":[
  {"id":" W5 ","lagen":[[{"a":12,"w":1}],[{"a":12,"w":0},{"a":13,"w":1}]],"warten":%s},
  {"id":"W6","lagen":[[{"a":30,"w":0}],[],[{"a":30,"w":0}]],"pv":[4,-1,4]},
  {"id":"W7","lagen":[[{"a":40,"w":2,"x":true}],[{"a":40,"w":3,"x":true}]]},
  {"id":"W8","lagen":[[{"a":20,"w":0}],[{"a":20,"w":1},{"a":21,"w":1},{"a":22,"w":1}]],"warten":true},
  {"id":"","lagen":[[{"a":1,"w":0}]]}]})";

class WeichenTabellen : public WeichenSim {
 protected:
  void karte(std::string_view umlaufS = "2", std::string_view warten = "true") {
    gg::FahrKarte k;
    const std::string text =
        base::sprintf(std::string(kKarteTabellen), std::string(umlaufS), std::string(warten));
    ASSERT_TRUE(json::unmarshal(text, k)) << text;
    s->weichen().weichenKarteUebernehmen(k);
  }
  std::vector<std::pair<std::string, base::Duration>> an(std::string_view praefix = "") {
    std::vector<std::pair<std::string, base::Duration>> aus;
    for (auto& a : zubehoer())
      if (a.first.ends_with(" true") && a.first.starts_with(praefix)) aus.push_back(a);
    return aus;
  }
  bool zeile(std::string_view z) {
    for (const std::string& l : prozessZeilen())
      if (l.find(z) != std::string::npos) return true;
    return false;
  }
  std::vector<json::Value> logbuch() {
    base::MutexLock lock(s->mu);
    return {s->project.Logbuch.begin(), s->project.Logbuch.end()};
  }
};

TEST_F(WeichenTabellen, TheMapsTablesAreTakenOnWhole) {
  Weichen& w = s->weichen();
  EXPECT_EQ(w.weichenTopoSnapshot(), nullptr);
  karte();
  std::shared_ptr<const WeichenTopo> topo = w.weichenTopoSnapshot();
  ASSERT_NE(topo, nullptr);
  EXPECT_EQ(topo->size(), 4u);  // the blank id has no entry, " W5 " is trimmed
  EXPECT_TRUE(w.weichenHatTabelle(" W5"));
  EXPECT_EQ(w.weichenPvTopoSnapshot()->at("W6"), (std::vector<int64_t>{4, -1, 4}));
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(w.weichenUmlaufEigenLocked("W5"), 2);
    EXPECT_EQ(w.weichenFolgeWartenLocked("W5"), 2s);
    EXPECT_EQ(w.weichenFolgeWartenLocked("W7"), 0s);  // does not wait
  }
  karte("90");
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(w.weichenFolgeWartenLocked("W5"), 60s);
    w.weichenWartenLeerenLocked();
    EXPECT_EQ(w.weichenFolgeWartenLocked("W5"), 0s);
  }
  // The old map a reader took stays as it was.
  gg::FahrKarte leer;
  w.weichenKarteUebernehmen(leer);
  EXPECT_EQ(w.weichenTopoSnapshot(), nullptr);
  EXPECT_EQ(topo->size(), 4u);
}

TEST(LagenGleich, Cases) {
  const gg::Schaltbefehl a12{12, 0, false}, a13{13, 1, false}, a13x{13, 1, true};
  const WeichenTabelle t = {{a12, a13}, {a13, a12}, {}, {}, {a12, a13x}, {a12}};
  const std::vector<int64_t> pv = {-1, -1, 5, 5, -1};
  struct Fall {
    int64_t a, b;
    bool gleich;
  };
  const Fall faelle[] = {{0, 1, true},  {0, 0, true},  {-1, -1, false}, {2, 3, true},
                         {0, 4, false}, {0, 5, false}, {0, 9, false},   {-1, 0, false}};
  for (const Fall& f : faelle) EXPECT_EQ(lagenGleich(f.a, f.b, &pv, &t), f.gleich) << f.a << f.b;
  // Two positions without commands or aspect are not equal.
  EXPECT_FALSE(lagenGleich(2, 3, nullptr, &t));
}

TEST_F(WeichenTabellen, TwinsTakeTheBookedPositionOnlyWhenEqualOnTheWire) {
  karte();
  s->weichen().recordTurnoutPos("W6", 0);
  s->weichen().recordTurnoutPos("W5", 0);
  const auto durch = [](std::string id, int64_t pos) {
    gg::ViaEintrag v;
    v.ID = std::move(id);
    v.Pos = pos;
    return v;
  };
  gg::KartenHop erster, zweiter;
  // A fixed passage and one without command are left alone; W5's positions really differ.
  gg::ViaEintrag fest = durch("W6", 2), ohne = durch("W6", 2);
  fest.Fest = 2;
  ohne.OhneBefehl = true;
  erster.Via = {fest, ohne, durch("W5", 1), durch("W9", 1)};
  s->weichen().zwillingeInDieWahrheit({erster});
  EXPECT_EQ(s->weichen().turnoutPosSnapshot(), (std::map<std::string, int64_t>{{"W5", 0}, {"W6", 0}}));
  zweiter.Via = {durch("W6", 2)};
  s->weichen().zwillingeInDieWahrheit({erster, zweiter});
  EXPECT_EQ(s->weichen().turnoutPosSnapshot(), (std::map<std::string, int64_t>{{"W5", 0}, {"W6", 2}}));
}

TEST_F(WeichenTabellen, WithoutATimeInTheMapThePlanInstanceThenThePlanSettingGivesThePause) {
  karte("0");
  struct Fall {
    std::string modell;
    base::Duration pause;
  };
  const Fall faelle[] = {
      {R"({"insts":[{"id":"W5","umlaufS":2.5}],"settings":{"weichenUmlaufS":4}})", 2500ms},
      {R"({"insts":[{"id":"W5","umlaufS":0}],"settings":{"weichenUmlaufS":4}})", 4s},
      {R"({"insts":[{"id":"W5","umlaufS":"3"}],"settings":{"weichenUmlaufS":"4"}})", 0s},
      {R"({"settings":{"weichenUmlaufS":-1}})", 0s},
      {R"({"insts":[{"id":"W5","umlaufS":1e300}]})", 60s},
  };
  for (const Fall& f : faelle) {
    json::Value m;
    ASSERT_TRUE(json::unmarshal(f.modell, m)) << f.modell;
    base::MutexLock lock(s->mu);
    s->project.TrackPlan.Model = m;
    EXPECT_EQ(s->weichen().weichenFolgeWartenLocked("W5"), f.pause) << f.modell;
    // A turnout that does not wait sends back to back whatever the setting.
    EXPECT_EQ(s->weichen().weichenFolgeWartenLocked("W7"), 0s) << f.modell;
  }
}

TEST_F(WeichenTabellen, RefusalsSendNothing) {
  karte();
  struct Fall {
    std::string body;
    int status;
    std::string code, text;
  };
  const Fall faelle[] = {
      {R"({"interfaceId":"a","address":12,"turnoutId":"W5","name":"W5"})", 400,
       "turnout_raw_value", "W5: Schaltbefehl ohne rawValue abgelehnt"},
      {R"({"interfaceId":"a","address":30,"turnoutId":"W6","name":"W6","rawValue":1})", 409,
       "turnout_no_command",
       "W6: dieser Lage ist keine Adresse zugeordnet. Bearbeiten → Weiche → Schalten."},
      {R"({"interfaceId":"a","address":12,"turnoutId":"W5","name":"W5","rawValue":7})", 409,
       "turnout_no_command", "W5: dieser Lage ist keine Adresse zugeordnet."},
      {R"({"interfaceId":"a","address":40,"turnoutId":"W7","name":"W7","rawValue":1})", 409,
       "turnout_extended",
       "W7: Anlage A kann den erweiterten Zubehörbefehl nicht — nicht gesendet. Befehlsart im "
       "Weichen-Inspektor prüfen."},
      {R"({"interfaceId":"a","address":40,"turnoutId":"W7","name":"W7","rawValue":1,"protocol":"mm"})",
       409, "turnout_extended", "W7: den erweiterten Zubehörbefehl gibt es nur in DCC"},
  };
  for (const Fall& f : faelle) {
    http::Recorder w = schalte(f.body);
    EXPECT_EQ(w.status(), f.status) << f.body << w.body();
    EXPECT_NE(w.body().find(f.code), std::string::npos) << w.body();
    EXPECT_NE(w.body().find(f.text), std::string::npos) << w.body();
  }
  EXPECT_TRUE(zubehoer().empty());
}

TEST_F(WeichenTabellen, ATwoCommandPositionWaitsItsSwitchingTime) {
  struct Fall {
    std::string umlaufS, warten;
    base::Duration zweiterAb;
  };
  const Fall faelle[] = {{"2", "true", 2s}, {"2", "false", 250ms}, {"0", "true", 250ms}};
  for (const Fall& f : faelle) {
    karte(f.umlaufS, f.warten);
    const base::Time t0 = uhr.now();
    http::Recorder w = schalte(
        R"({"interfaceId":"a","address":12,"turnoutId":"W5","name":"W5","rawValue":1})");
    ASSERT_EQ(w.status(), 200) << w.body();
    EXPECT_NE(w.body().find(R"("detail":"Adresse 12 grün + Adresse 13 rot")"), std::string::npos)
        << w.body();
    uhr.sleep(1s);
    std::vector<base::Duration> ein;
    for (auto& [d, t] : an())
      if (t >= t0.sub(start)) ein.push_back(t - t0.sub(start));
    // The second ON follows the first OFF, and the pause when the turnout waits.
    EXPECT_EQ(ein, (std::vector<base::Duration>{0s, f.zweiterAb})) << f.umlaufS << f.warten;
    EXPECT_EQ(s->weichen().turnoutPosSnapshot().at("W5"), 1);
  }
  EXPECT_TRUE(zeile("W5 geschaltet: Lage 1 (Adresse 12 grün + Adresse 13 rot)."));
  EXPECT_EQ(s->weichen().weichenFolgeReihe.plaetze(), 0u);
}

TEST_F(WeichenTabellen, ThreeCommandsWithALongPauseComplete) {
  karte();
  http::Recorder w = schalte(
      R"({"interfaceId":"a","address":20,"turnoutId":"W8","name":"W8","rawValue":1})");
  ASSERT_EQ(w.status(), 200) << w.body();
  std::vector<base::Duration> ein;
  for (auto& [d, t] : an()) ein.push_back(t);
  EXPECT_EQ(ein, (std::vector<base::Duration>{0s, 15s, 30s}));
  EXPECT_EQ(s->weichen().turnoutPosSnapshot().at("W8"), 1);
}

TEST_F(WeichenTabellen, TrackPowerOffDuringThePauseLeavesItHalfSet) {
  karte();
  s->weichen().recordTurnoutPos("W5", 0);
  base::TaskGroup tasks;
  http::Recorder w;
  tasks.go([&](base::Context) {
    w = schalte(R"({"interfaceId":"a","address":12,"turnoutId":"W5","name":"W5","rawValue":1})");
  });
  uhr.sleep(100ms);
  // A second command meanwhile waits its second and finds the turnout busy.
  http::Recorder zweiter =
      schalte(R"({"interfaceId":"a","address":12,"turnoutId":"W5","name":"W5","rawValue":1})");
  EXPECT_EQ(zweiter.status(), 409);
  EXPECT_NE(zweiter.body().find("W5 stellt gerade noch — bitte gleich noch einmal."),
            std::string::npos)
      << zweiter.body();
  s->weichen().injectTrackPower("a", false);
  uhr.sleep(3s);
  tasks.stop();
  EXPECT_EQ(w.status(), 504);
  EXPECT_EQ(w.body(), "Gleisstrom aus vor dem zweiten Befehl\n");
  EXPECT_EQ(an().size(), 1u);
  EXPECT_FALSE(s->weichen().turnoutPosSnapshot().contains("W5"));
  EXPECT_TRUE(zeile(
      "W5 nur halb gestellt (Lage 1): Gleisstrom aus vor dem zweiten Befehl — Lage unbekannt."));
  const std::vector<json::Value> lb = logbuch();
  int stoerungen = 0;
  for (const json::Value& e : lb) {
    if (e.find("kind") && e.find("kind")->asString() == "stoerung") {
      ++stoerungen;
      EXPECT_EQ(e.find("name")->asString(), "W5");
      EXPECT_EQ(e.find("sev")->asNumber(), 3);
      EXPECT_EQ(e.find("msg")->asString(),
                "nur halb gestellt — vor dem zweiten Befehl war der Gleisstrom aus. Lage "
                "unbekannt; das nächste Stellen sendet wieder beide Befehle.");
    }
  }
  EXPECT_EQ(stoerungen, 1);
  // With the power already off at the start every command goes out.
  http::Recorder dritter =
      schalte(R"({"interfaceId":"a","address":12,"turnoutId":"W5","name":"W5","rawValue":1})");
  EXPECT_EQ(dritter.status(), 200) << dritter.body();
  EXPECT_EQ(an().size(), 3u);
}

}  // namespace
}  // namespace talvor::server::test

namespace talvor::server::test {
namespace {

class WeichenAutomatisch : public WeichenTabellen {
 protected:
  sirdal::driver::Device geraet() {
    base::MutexLock lock(s->mu);
    return deviceFromInterface(s->project.Interfaces.at(0));
  }
  gg::ViaEintrag via(std::string id, int64_t pos) {
    gg::ViaEintrag v;
    v.ID = v.Name = std::move(id);
    v.Itf = "a";
    v.Addr = 12;
    v.Proto = "dcc";
    v.Pos = pos;
    return v;
  }
};

TEST_F(WeichenAutomatisch, TheJobIsAskedOnceBeforeAndBeforeEachFurtherCommand) {
  karte();
  struct Fall {
    std::string id;
    int64_t pos;
    bool nurFolge, vorherNein;
    int vorher, weiter;
    size_t ein;
  };
  const Fall faelle[] = {{"W5", 1, true, false, 1, 1, 2},  {"W5", 0, true, false, 0, 0, 1},
                         {"W5", 0, false, false, 1, 0, 1}, {"W8", 1, false, false, 1, 2, 3},
                         {"W5", 1, false, true, 1, 0, 0}};
  for (const Fall& f : faelle) {
    const size_t vorhin = an().size();
    auto job = std::make_shared<folgeAuftrag>();
    int vorher = 0, weiter = 0;
    job->nurFolge = f.nurFolge;
    job->vorher = [&]() -> base::Result<void> {
      ++vorher;
      if (f.vorherNein) return base::fail("Fahrstraße besetzt");
      return {};
    };
    job->weiter = [&]() -> base::Result<void> {
      ++weiter;
      return {};
    };
    base::Result<void> r = s->weichen().weicheTabelleStellen(
        mitFolgeAuftrag(base::Context::background(), job), via(f.id, f.pos), geraet());
    EXPECT_EQ(r.has_value(), !f.vorherNein) << f.id << f.pos;
    EXPECT_EQ(vorher, f.vorher) << f.id << f.pos;
    EXPECT_EQ(weiter, f.weiter) << f.id << f.pos;
    EXPECT_EQ(an().size() - vorhin, f.ein) << f.id << f.pos;
    uhr.sleep(1s);
  }
  EXPECT_TRUE(zeile("W5 gestellt: Lage 1 — Adresse 12 grün + Adresse 13 rot."));
}

TEST_F(WeichenAutomatisch, ASequenceStalledPastItsDeadlineIsHalfSet) {
  karte();
  auto job = std::make_shared<folgeAuftrag>();
  int weiter = 0;
  // The check before the second command takes 15 s: the third would go out at 45 s, past the
  // two pauses plus 10 s.
  job->weiter = [&]() -> base::Result<void> {
    if (++weiter == 1) uhr.sleep(15s);
    return {};
  };
  base::Result<void> r = s->weichen().weicheTabelleStellen(
      mitFolgeAuftrag(base::Context::background(), job), via("W8", 1), geraet());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(kFolgeHalb)) << r.error().message();
  EXPECT_EQ(an().size(), 2u);
  EXPECT_TRUE(zeile("W8 nur halb gestellt (Lage 1): Adresse 22:"));
  const std::vector<json::Value> lb = logbuch();
  ASSERT_FALSE(lb.empty());
  EXPECT_EQ(lb.back().find("msg")->asString(),
            "nur halb gestellt — der zweite Befehl ging nicht hinaus. Lage unbekannt; das "
            "nächste Stellen sendet wieder beide Befehle.");
}

}  // namespace
}  // namespace talvor::server::test

namespace talvor::server::test {
namespace {

// What the neighbour slots of a sequence were told, with times since the test's start.
class WeichenFolgeNachbarn : public WeichenTabellen {
 protected:
  void SetUp() override {
    WeichenTabellen::SetUp();
    WeichenNachbarn& n = s->weichen().nachbarn;
    const auto seit = [this](base::Time t) {
      return t.isZero() ? std::string("-") : base::sprintf("%dms", static_cast<int64_t>(
                                                                   t.sub(start) / 1ms));
    };
    n.stellzeitZentraleFolge = [this, seit](const std::string& id, int64_t pos, lageVorher vorher,
                                            base::Time folgeStart, base::Time jetzt) {
      merke(base::sprintf("buchen %s %d vorher %d/%v ab %s jetzt %s", id, pos, vorher.pos,
                          vorher.bekannt, seit(folgeStart), seit(jetzt)));
    };
    n.endlagenStellen = [this, seit](const std::string& id, base::Time t) {
      merke("endlage " + id + " " + seit(t));
    };
    n.stellzeitEintragLoeschen = [this, seit](const std::string& id, base::Time beginn) {
      merke("loeschen " + id + " " + seit(beginn));
    };
    n.umlaufAnstossen = [this] { merke("anstossen"); };
  }
  void merke(std::string z) {
    std::lock_guard lock(mu_);
    buch_.push_back(std::move(z));
  }
  std::vector<std::string> buch() {
    std::lock_guard lock(mu_);
    return buch_;
  }
  static constexpr std::string_view kW5 =
      R"({"interfaceId":"a","address":12,"turnoutId":"W5","name":"W5","rawValue":1})";

 private:
  std::mutex mu_;
  std::vector<std::string> buch_;
};

TEST_F(WeichenFolgeNachbarn, TheSwitchingTimeIsBookedFromTheFirstOn) {
  karte();
  s->weichen().recordTurnoutPos("W5", 0);
  ASSERT_EQ(schalte(kW5).status(), 200);
  EXPECT_EQ(buch(), (std::vector<std::string>{"buchen W5 1 vorher 0/true ab 0ms jetzt 0ms",
                                              "endlage W5 2000ms",
                                              "buchen W5 1 vorher 0/true ab 0ms jetzt 2000ms"}));
}

TEST_F(WeichenFolgeNachbarn, WithoutAPauseThereIsNoFirstOnBooking) {
  karte("2", "false");
  ASSERT_EQ(schalte(kW5).status(), 200);
  EXPECT_EQ(buch(), (std::vector<std::string>{"endlage W5 250ms",
                                              "buchen W5 1 vorher 0/false ab - jetzt 250ms"}));
}

TEST_F(WeichenFolgeNachbarn, AHalfSetSequenceWithdrawsItsFirstOnEntry) {
  karte();
  base::TaskGroup tasks;
  http::Recorder w;
  tasks.go([&](base::Context) { w = schalte(kW5); });
  uhr.sleep(100ms);
  s->weichen().injectTrackPower("a", false);
  uhr.sleep(3s);
  tasks.stop();
  ASSERT_EQ(w.status(), 504);
  EXPECT_EQ(buch(), (std::vector<std::string>{"buchen W5 1 vorher 0/false ab 0ms jetzt 0ms",
                                              "loeschen W5 0ms", "anstossen"}));
}

TEST_F(WeichenFolgeNachbarn, ACancelledRequestDoesNotStopTheRest) {
  karte();
  base::TaskGroup tasks;
  base::WithCancel anfrage = base::withCancel(base::Context::background());
  http::Recorder w;
  tasks.go([&](base::Context) {
    http::Request r = http::newRequest("POST", "/api/turnout/switch", std::string(kW5));
    r.setContext(anfrage.ctx);
    s->weichen().handleTurnoutSwitch(w, r);
  });
  uhr.sleep(100ms);
  ASSERT_EQ(an().size(), 1u);
  anfrage.cancel();
  uhr.sleep(3s);
  tasks.stop();
  EXPECT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(an().size(), 2u);
  EXPECT_EQ(s->weichen().turnoutPosSnapshot().at("W5"), 1);
}

TEST_F(WeichenFolgeNachbarn, AProjectLoadedDuringThePauseEndsItWithNothingTaken) {
  karte();
  base::TaskGroup tasks;
  http::Recorder w;
  tasks.go([&](base::Context) { w = schalte(kW5); });
  uhr.sleep(100ms);
  project::File neu = project::Default("1.0.2");
  {
    base::MutexLock lock(s->mu);
    neu.Interfaces = s->project.Interfaces;
  }
  neu.TurnoutPos["W5"] = 0;
  s->projektLauf().projektAktivieren(std::move(neu), konfig.pfad() + "/neu", "Projekt öffnen");
  uhr.sleep(3s);
  tasks.stop();
  EXPECT_EQ(w.status(), 504);
  EXPECT_EQ(w.body(), "Anlage gewechselt\n");
  EXPECT_EQ(an().size(), 1u);
  EXPECT_TRUE(zeile("W5: Anlage gewechselt, während sie stellte — nichts übernommen."));
  EXPECT_FALSE(zeile("nur halb gestellt"));
  EXPECT_EQ(s->weichen().turnoutPosSnapshot(), (std::map<std::string, int64_t>{{"W5", 0}}));
  for (const json::Value& e : logbuch()) {
    EXPECT_NE(e.find("kind")->asString(), "stoerung");
  }
  // Neither the first ON's booking is withdrawn nor the end booked.
  EXPECT_EQ(buch(), (std::vector<std::string>{"buchen W5 1 vorher 0/false ab 0ms jetzt 0ms"}));
}

}  // namespace
}  // namespace talvor::server::test
