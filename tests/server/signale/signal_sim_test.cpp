// Signals on the simulated layout, end to end on the simulated clock: the engine derives S1's
// aspect each tick, the signal sender pulses the simulation driver's accessory outputs, and the
// browsers read the "signale" frame on the follower stream and the same records in the live
// answer, over real HTTP.
#include "server/signale/signal_sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "project/kurven.h"
#include "server/betrieb/optionen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A (200 cm) → B → C in line, S1 at A end 1 in DCC basic on the simulated station, S2 at B end
// 1 without a decoder.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0WEICHE}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],[]]}],
 "signals":[{"id":"S1","block":"A","endIdx":1,"art":"haupt","itf":"s","proto":"dcc",
  "hauptAbstandCm":12,"basic":{"halt":[{"a":20,"p":0}],"fahrt":[{"a":20,"p":1}]}},
  {"id":"S2","block":"B","endIdx":1,"art":"haupt"}]})";

class SignalSim : public SignalSimBasis {
 protected:
  void SetUp() override {
    karte = std::string(kKarte);
    karte.replace(karte.find("WEICHE"), 6, weiche);
    starten(karte, [this](project::File& f) {
      // One cm/s per step, every step measured.
      f.Locos.front().SpeedSteps = 28;
      project::TrainLearnedCurve c;
      for (int j = 1; j <= 28; ++j) {
        c.CmPerS[std::to_string(j)] = j;
        c.Samples[std::to_string(j)] = 3;
      }
      project::LokKurveSetzen(&f, "L3", c);
      if (umlaufS > 0) {
        f.TrackPlan.Model = json::Value(json::Value::Object{
            {"settings", json::Value(json::Value::Object{{"weichenUmlaufS", umlaufS}})}});
        f.TurnoutPos["W1"] = 0;
      }
    });
  }
  static std::string text(const json::Value& v, std::initializer_list<const char*> pfad) {
    const json::Value* x = &v;
    for (const char* k : pfad) {
      x = x->find(k);
      if (!x) return "";
    }
    return x->isString() ? x->asString() : json::marshal(*x).value_or("");
  }

  // Reads the follower frames that came within 20 ms: the "signale" frames, each with the time
  // it was read, and the last "cm" push.
  std::vector<std::pair<json::Value, base::Time>> signalFrames() {
    std::vector<std::pair<json::Value, base::Time>> out;
    while (std::optional<json::Value> f = strom->naechstes("follower", 20ms)) {
      const json::Value* v = f->find("follower");
      const std::string kind = v ? text(*v, {"kind"}) : "";
      if (kind == "signale") out.push_back({*v, uhr.now()});
      if (kind == "cm") letzterCm = *v;
    }
    return out;
  }
  // Lets the simulated time run in steps of 50 ms until a "signale" frame shows the signal with
  // that aspect and reason, for at most `frist`.
  bool bisSignal(const char* id, const std::string& haupt, const std::string& grund,
                 base::Duration frist = 30s) {
    for (base::Time ende = uhr.now().add(frist); uhr.now().before(ende); uhr.sleep(50ms))
      for (const auto& [f, t] : signalFrames())
        if (text(f, {"signale", id, "haupt"}) == haupt &&
            text(f, {"signale", id, "grund"}) == grund)
          return true;
    return false;
  }
  std::vector<std::string> befehleAb(size_t n) {
    std::vector<std::string> out;
    const std::vector<std::pair<std::string, base::Time>> b = pult->befehle();
    for (size_t i = n; i < b.size(); ++i) out.push_back(b[i].first);
    return out;
  }

  // The addresses of the live answer's cab records in block A.
  std::vector<std::string> adressenInA() {
    std::vector<std::string> out;
    const Antwort live = rufen("GET", "/api/live");
    json::Value l;
    if (live.status != 200 || !json::unmarshal(live.body, l)) return out;
    if (const json::Value* f = l.find("fahrbegriff"); f && f->isObject())
      for (const auto& [adresse, rec] : f->asObject())
        if (text(rec, {"block"}) == "A") out.push_back(adresse);
    return out;
  }

  std::optional<json::Value> letzterCm;
  std::string karte;
  // The hop from A into B over W1, and the plan-wide switching time; set before SetUp.
  std::string weiche;
  double umlaufS = 0;
};

// W1 (DCC 5) on the hop into B, turned by the booking, with a switching time of 2 s.
class SignalSimW1 : public SignalSim {
 protected:
  void SetUp() override {
    weiche = R"(,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":1,"name":"W1"}])";
    umlaufS = 2;
    SignalSim::SetUp();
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

  // Booked to C once the sensors are trusted: the route is set at once (no turnouts), the signal
  // clears with its pulse.
  ASSERT_TRUE(melderLiefern());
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

// A block of the route without power stops the signal unless the option only reports it; the
// option is read as it stands in each tick, also when it changes while the power stays off.
TEST_F(SignalSim, AnUnpoweredBlockStopsTheSignalUnlessTheOptionOnlyReportsIt) {
  // Sensors trusted first: a block without sensor information stops the signal by itself.
  ASSERT_TRUE(melderLiefern());
  const Antwort buch = rufen("POST", "/api/follower/book?train=T&to=C");
  ASSERT_EQ(buch.status, 200) << buch.body;
  uhr.sleep(1s);
  {
    base::MutexLock lock(s->mu);
    s->follower().takt.blockPowerKnownOffLocked = [](const follower::FahrKarte&,
                                                     const std::string& b) { return b == "B"; };
  }
  struct Fall {
    const char* name;
    std::optional<std::string> option;
    const char* haupt;
    const char* grund;
  };
  const std::vector<Fall> faelle = {
      {"no section", std::nullopt, "halt", "B hat keinen Fahrstrom"},
      {"report only", R"({"kurzschlussVerhalten":"melden"})", "fahrt", ""},
      {"all blocks", R"({"kurzschlussVerhalten":"alle"})", "halt", "B hat keinen Fahrstrom"},
      {"report only again", R"({"kurzschlussVerhalten":"melden"})", "fahrt", ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    {
      base::MutexLock lock(s->mu);
      if (f.option)
        s->project.Sections[std::string(kBetriebSektion)] = json::Raw(*f.option);
      else
        s->project.Sections.erase(std::string(kBetriebSektion));
    }
    uhr.sleep(1s);
    const Antwort live = rufen("GET", "/api/live");
    ASSERT_EQ(live.status, 200);
    json::Value l;
    ASSERT_TRUE(json::unmarshal(live.body, l));
    EXPECT_EQ(text(l, {"signale", "S1", "haupt"}), f.haupt);
    EXPECT_THAT(text(l, {"signale", "S1", "grund"}), testing::HasSubstr(f.grund));
  }
}

// The cab record goes with the locomotive's address: a new address, the old one again, and no
// locomotive at all, each within a tick or two; the live answer shows only the current one.
TEST_F(SignalSim, TheCabRecordFollowsTheLocomotivesAddress) {
  const auto adressen = [&] { return adressenInA(); };
  const auto lok = [&](int64_t adresse) {
    base::MutexLock lock(s->mu);
    s->project.Locos.front().Address = adresse;
  };
  uhr.sleep(1s);
  ASSERT_EQ(adressen(), std::vector<std::string>{"3"});
  lok(4);
  uhr.sleep(1s);
  EXPECT_EQ(adressen(), std::vector<std::string>{"4"});
  lok(3);
  uhr.sleep(1s);
  EXPECT_EQ(adressen(), std::vector<std::string>{"3"});
  lok(0);
  uhr.sleep(1s);
  EXPECT_EQ(adressen(), std::vector<std::string>{});
  lok(5);
  uhr.sleep(1s);
  EXPECT_EQ(adressen(), std::vector<std::string>{"5"});
}

// Two trains on one locomotive's address write one record, the later train's in the list. Each
// change below reaches the live answer within a tick or two: a second train on the first one's
// locomotive, on its own, gone, and back on the shared one.
TEST_F(SignalSim, TwoTrainsOnOneAddressShowTheLaterTrainsRecord) {
  using Bloecke = std::map<std::string, std::string>;
  const auto bloecke = [&] {
    Bloecke out;
    const Antwort live = rufen("GET", "/api/live");
    json::Value l;
    if (live.status != 200 || !json::unmarshal(live.body, l)) return out;
    if (const json::Value* f = l.find("fahrbegriff"); f && f->isObject())
      for (const auto& [adresse, rec] : f->asObject()) out[adresse] = text(rec, {"block"});
    return out;
  };
  const auto zugU = [](project::File& p) -> project::Train& {
    for (project::Train& z : p.Trains)
      if (z.ID == "U") return z;
    p.Trains.push_back(p.Trains.front());
    project::Train& z = p.Trains.back();
    z.ID = "U";
    z.Name = "U";
    z.Placement->BlockID = "C";
    z.Placement->PosCm = 50;
    return z;
  };
  struct fall {
    const char* was;
    std::function<void(project::File&)> aendern;
    Bloecke soll;
  };
  const fall faelle[] = {
      {"a second train on L3", [&](project::File& p) { zugU(p); }, {{"3", "C"}}},
      {"the second train on its own locomotive",
       [&](project::File& p) {
         project::Loco l = p.Locos.front();
         l.ID = "L9";
         l.Address = 9;
         p.Locos.push_back(l);
         zugU(p).Locos.front().ID = "L9";
       },
       {{"3", "A"}, {"9", "C"}}},
      {"the second train gone",
       [](project::File& p) {
         std::erase_if(p.Trains, [](const project::Train& z) { return z.ID == "U"; });
       },
       {{"3", "A"}}},
      {"the second train back on L3", [&](project::File& p) { zugU(p); }, {{"3", "C"}}},
  };
  uhr.sleep(1s);
  ASSERT_EQ(bloecke(), (Bloecke{{"3", "A"}}));
  for (const fall& f : faelle) {
    {
      base::MutexLock lock(s->mu);
      f.aendern(s->project);
    }
    uhr.sleep(1s);
    EXPECT_EQ(bloecke(), f.soll) << f.was;
  }
}

// The locomotive behind the record is looked up again when the train names another one or the
// list changes: one put in front moves every element, one taken out leaves the train without.
TEST_F(SignalSim, TheCabRecordFollowsTheTrainsFirstLocomotive) {
  const auto aendern = [&](const std::function<void(project::File&)>& f) {
    {
      base::MutexLock lock(s->mu);
      f(s->project);
    }
    uhr.sleep(1s);
  };
  uhr.sleep(1s);
  ASSERT_EQ(adressenInA(), std::vector<std::string>{"3"});
  aendern([](project::File& p) {
    project::Loco l = p.Locos.front();
    l.ID = "L9";
    l.Address = 9;
    p.Locos.insert(p.Locos.begin(), l);
  });
  EXPECT_EQ(adressenInA(), std::vector<std::string>{"3"});
  aendern([](project::File& p) { p.Trains.front().Locos.front().ID = "L9"; });
  EXPECT_EQ(adressenInA(), std::vector<std::string>{"9"});
  // Same length, other order: the train's locomotive now stands where L3 stood.
  aendern([](project::File& p) { std::swap(p.Locos.front(), p.Locos.back()); });
  EXPECT_EQ(adressenInA(), std::vector<std::string>{"9"});
  aendern(
      [](project::File& p) { std::erase_if(p.Locos, [](const auto& l) { return l.ID == "L9"; }); });
  EXPECT_EQ(adressenInA(), std::vector<std::string>{});
  aendern([](project::File& p) { p.Trains.front().Locos.front().ID = "L3"; });
  EXPECT_EQ(adressenInA(), std::vector<std::string>{"3"});
}

// A standing train's record without a route stands from tick to tick, yet follows every input it
// stands on: a hand halt at its end, the halt given back, a booking from there.
TEST_F(SignalSim, AStandingTrainsCabRecordFollowsHandSettingsAndBookings) {
  const auto satz = [&] {
    const Antwort live = rufen("GET", "/api/live");
    json::Value l;
    if (live.status != 200 || !json::unmarshal(live.body, l)) return std::string("?");
    return text(l, {"fahrbegriff", "3", "haupt"}) + " / " + text(l, {"fahrbegriff", "3", "grund"});
  };
  const std::string ohne = "halt / keine Fahrstraße gebucht";
  uhr.sleep(1s);
  ASSERT_EQ(satz(), ohne);
  ASSERT_EQ(rufen("POST", "/api/signal/hand", R"({"id":"S1","haupt":"halt"})").status, 200);
  uhr.sleep(1s);
  EXPECT_EQ(satz(), "halt / Signal S1 steht von Hand auf Halt");
  ASSERT_EQ(rufen("POST", "/api/signal/hand", R"({"id":"S1","auto":true})").status, 200);
  uhr.sleep(1s);
  EXPECT_EQ(satz(), ohne);
  ASSERT_TRUE(melderLiefern());
  ASSERT_EQ(rufen("POST", "/api/follower/book?train=T&to=C").status, 200);
  uhr.sleep(1s);
  EXPECT_EQ(satz(), "fahrt / ");
}

// Booked before the simulated station's sensors are trusted: the signal shows halt for the
// block without sensor information, as the program wires it, and clears once they are.
TEST_F(SignalSim, ABlockWithoutSensorInformationStopsTheSignal) {
  ASSERT_EQ(rufen("POST", "/api/follower/book?train=T&to=C").status, 200);
  EXPECT_TRUE(bisSignal("S1", "halt", "B hat keine Melder-Auskunft", 1s));
  ASSERT_TRUE(melderLiefern());
  EXPECT_TRUE(bisSignal("S1", "fahrt", ""));
}

TEST_F(SignalSimW1, TheSignalWaitsForW1AndFallsToHaltBehindTheHead) {
  ASSERT_TRUE(aBelegt());
  ASSERT_TRUE(melderLiefern());
  ASSERT_TRUE(bisSignal("S1", "halt", "keine Fahrstraße gebucht"));
  // The cab record of T standing before S1: the signal lies S1's 12 cm beyond the stop point.
  ASSERT_TRUE(warten([&] {
    (void)signalFrames();
    return letzterCm.has_value();
  }));
  const json::Value* c3 = letzterCm->find("cm") ? letzterCm->find("cm")->find("3") : nullptr;
  ASSERT_TRUE(c3 && c3->find("halt") && c3->find("signal"))
      << json::marshal(*letzterCm).value_or("");
  EXPECT_NEAR(c3->find("signal")->asNumber(), c3->find("halt")->asNumber() + 12, 0.05);

  // Booked: S1 stays at halt while W1 runs, about 2 s, then clears with its pulse.
  const size_t vorher = pult->befehle().size();
  const base::Time gebucht = uhr.now();
  const Antwort buch = rufen("POST", "/api/follower/book?train=T&to=C");
  ASSERT_EQ(buch.status, 200) << buch.body;
  ASSERT_TRUE(bisSignal("S1", "halt", "Fahrweg noch nicht gestellt", 1s));
  ASSERT_TRUE(bisSignal("S1", "fahrt", ""));
  ASSERT_TRUE(warten([&] { return befehleAb(vorher).size() >= 4; }));
  EXPECT_EQ(befehleAb(vorher),
            (std::vector<std::string>{"5 1 true", "5 1 false", "20 1 true", "20 1 false"}));
  const base::Time fahrt = pult->befehle()[vorher + 2].second;
  EXPECT_GE(fahrt.sub(gebucht), 2s);
  // The simulated time runs on in steps while the engine works, so on a loaded machine the
  // clearing comes later in simulated time too: only a clearing that never comes is a fault.
  EXPECT_LE(fahrt.sub(gebucht), 30s);

  // Off it goes: once T's head is in B, S1 falls back to halt with its pulse.
  const Antwort los = rufen("POST", "/api/follower/go?train=T&maxCmS=6");
  ASSERT_EQ(los.status, 200) << los.body;
  ASSERT_TRUE(bisSignal("S1", "halt", "Zug hat das Signal bereits passiert", 60s))
      << json::marshal(bank->Stand()).value_or("");
  EXPECT_EQ(bank->welt().standVon("T").block, "B");
  ASSERT_TRUE(warten([&] { return befehleAb(vorher).size() >= 6; }));
  const std::vector<std::string> b = befehleAb(vorher + 4);
  EXPECT_EQ(std::vector<std::string>(b.begin(), b.begin() + 2),
            (std::vector<std::string>{"20 0 true", "20 0 false"}));
}

TEST_F(SignalSim, ALockOverHttpTakesTheWindowBackToTheSignalAtB) {
  ASSERT_TRUE(aBelegt());
  ASSERT_TRUE(melderLiefern());
  ASSERT_EQ(rufen("POST", "/api/follower/book?train=T&to=C").status, 200);
  ASSERT_EQ(rufen("POST", "/api/follower/go?train=T&maxCmS=6").status, 200);
  // The window grows into C while T runs.
  ASSERT_TRUE(warten([&] {
    const Antwort r = rufen("GET", "/api/follower/routes");
    return r.body.find(R"("blocks":["B","C"])") != std::string::npos;
  }));
  const Antwort sperre = rufen("POST", "/api/block/lock", R"({"block":" C ","locked":true})");
  ASSERT_EQ(sperre.status, 200) << sperre.body;
  EXPECT_EQ(sperre.body, R"({"ok":true,"block":"C","locked":true})"
                         "\n");
  EXPECT_TRUE(bisSignal("S2", "halt", "Fahrstraße endet in B"));
  EXPECT_THAT(zeilen("Block-Sperre C:"),
              ::testing::ElementsAre("Block-Sperre C: Vorlauf-Buchung von T zurückgezogen (G8) — "
                                     "der Zug bremst am neuen Fenster-Ende."));
  EXPECT_THAT(zeilen("Block-Sperre: C"),
              ::testing::ElementsAre("Block-Sperre: C GESPERRT (Bediener-Absicht, persistiert + an "
                                     "alle Fenster)."));
}

}  // namespace
}  // namespace talvor::server
