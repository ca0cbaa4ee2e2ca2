// Consist G (lead L3 at address 3, follower L4 at address 4) on the simulated layout, end to end
// over real HTTP: the departure checks of the go route, the findings' note of an automatic
// departure, a hand on a consist locomotive, a halt that does not arrive and escalates, and a
// save that takes a locomotive out of the driving consist. The engine, the sender and the
// simulated layout run on the simulated clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "project/kurven.h"
#include "project/zug.h"
#include "server/fahren/zwei_bloecke.h"
#include "server/follower/follower.h"
#include "server/follower/sim_bank.h"
#include "server/follower/takt.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/lok/fahrbuch.h"
#include "server/lok/lok.h"
#include "server/server_fixture.h"
#include "server/sim_warten.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace drv = sirdal::driver;

struct Befehl {
  int64_t step = 0;
  std::string dir;
};

// In front of the simulation driver: writes down every speed command per address and lets
// halts to one address time out a number of times. Its id sorts before "sim", so the registry
// offers it first for driving.
class Pult final : public drv::Driver, public drv::LocoController {
 public:
  explicit Pult(std::shared_ptr<sirdal::drivers::sim::Driver> sim) : sim_(std::move(sim)) {}
  std::string ID() const override { return "a-pult"; }
  bool Supports(const drv::Device& dev) const override { return sim_->Supports(dev); }
  base::Result<void> SetLocoSpeed(const drv::Ctx& ctx, drv::Device dev,
                                  drv::LocoCommand c) override {
    std::function<void(const drv::LocoCommand&)> vorher;
    {
      std::lock_guard l(mu_);
      vorher = vorDemSenden_;
    }
    if (vorher) vorher(c);
    {
      std::lock_guard l(mu_);
      befehle_[c.Address].push_back({c.Emergency ? 0 : c.Speed, c.Direction});
      if (c.Address == stumm_ && c.Speed == 0 && stummNoch_ > 0) {
        --stummNoch_;
        return base::fail(base::Error("Zentrale antwortet nicht", base::kDeadlineExceeded));
      }
    }
    return sim_->SetLocoSpeed(ctx, std::move(dev), c);
  }
  base::Result<void> SetLocoFunction(const drv::Ctx& ctx, drv::Device dev,
                                     drv::FunctionCommand c) override {
    return sim_->SetLocoFunction(ctx, std::move(dev), c);
  }
  std::vector<Befehl> an(int64_t adresse) {
    std::lock_guard l(mu_);
    return befehle_[adresse];
  }
  void vergessen() {
    std::lock_guard l(mu_);
    befehle_.clear();
  }
  // Runs before each speed command reaches the simulation.
  void vorDemSenden(std::function<void(const drv::LocoCommand&)> f) {
    std::lock_guard l(mu_);
    vorDemSenden_ = std::move(f);
  }
  // The next `n` halts to `adresse` time out.
  void haltVerschlucken(int64_t adresse, int n) {
    std::lock_guard l(mu_);
    stumm_ = adresse;
    stummNoch_ = n;
  }

 private:
  std::shared_ptr<sirdal::drivers::sim::Driver> sim_;
  std::mutex mu_;
  std::map<int64_t, std::vector<Befehl>> befehle_;
  std::function<void(const drv::LocoCommand&)> vorDemSenden_;
  int64_t stumm_ = -1;
  int stummNoch_ = 0;
};

// A curve rising linearly to `vmax` km/h at step 28.
std::vector<int64_t> linear(double vmax) {
  std::vector<int64_t> k;
  for (int i = 1; i <= 28; ++i) k.push_back(static_cast<int64_t>(vmax * 10 * i / 28));
  return k;
}

class TraktionSim : public SimEngine {
 protected:
  void SetUp() override {
    umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      return zweiBloeckeAnlage([](project::File& f) {
        project::Loco& l3 = f.Locos.front();
        l3.Name = "L3";
        l3.SpeedSteps = 28;
        l3.SpeedCurve.Forward = linear(120);
        project::Loco l4 = l3;
        l4.ID = l4.Name = "L4";
        l4.Address = 4;
        l4.SpeedCurve.Forward = linear(55);
        f.Locos.push_back(l4);
        project::Train& t = f.Trains.front();
        t.Name = "G";
        t.Locos.push_back(project::TrainVehicle{"L4", false});
        t.Wendezug = true;
        t.Gattung = "P";
        t.Placement = project::TrainPlacement{.BlockID = "A", .PosCm = 100, .ForwardEnd = 1};
        // One cm/s per step, every step measured.
        project::TrainLearnedCurve c;
        for (int j = 1; j <= 28; ++j) {
          c.CmPerS[std::to_string(j)] = j;
          c.Samples[std::to_string(j)] = 3;
        }
        project::LokKurveSetzen(&f, "L3", c);
        // A second station for a member that hangs elsewhere.
        project::Interface b = fakes::simSchnittstelle("b");
        b.Name = "B";
        b.StandardFor.clear();
        f.Interfaces.push_back(b);
        for (const char* text :
             {R"({"id":"nord","name":"Nord","blocks":["A"],"wende":["A"],"gattWende":["P"]})",
              R"({"id":"sued","name":"Süd","blocks":["B"],"wende":["B"],"gattWende":["P"]})"}) {
          json::Value st;
          ASSERT_TRUE(json::unmarshal(text, st));
          f.Stations.push_back(st);
        }
      });
    };
    adresse = http.adresse();
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    auto reg = std::make_shared<drv::Registry>();
    pult = std::make_shared<Pult>(bank->treiberZeiger());
    if (mitPult) {
      ASSERT_TRUE(reg->Register(pult));
    }
    ASSERT_TRUE(reg->Register(bank->treiberZeiger()));
    s->follower().followerBroadcastAutoMode = [this,
                                               vorher = s->follower().followerBroadcastAutoMode](
                                                  const std::string& zug, const std::string& mode,
                                                  bool on, bool departed, const std::string& wait) {
      {
        std::lock_guard l(mu);
        automatik.push_back(zug + " " + std::to_string(on) + std::to_string(departed) + " " + wait);
      }
      if (vorher) vorher(zug, mode, on, departed, wait);
    };
    {
      base::MutexLock lock(s->mu);
      s->drivers = reg;
    }
    zweiBloeckeEngineStarten(*s);
    // The engine seeds the train from its placement; the layout reports it in A.
    zugStandFragen("T");
    ASSERT_TRUE(aBelegt());
    ASSERT_TRUE(melderLiefern());
  }
  // A request from outside the simulated clock while the simulated time runs in 5 ms steps.
  Antwort anfragen(const std::string& methode, const std::string& pfad,
                   const std::string& body = "") {
    std::future<Antwort> f = std::async(std::launch::async, [&] {
      return zerlegen(anfrage(http.adresse(), adminAnfrage(methode, pfad, body)));
    });
    return simBisFertig(uhr, f);
  }
  void setzen(const std::function<void(project::File&)>& f) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    f(s->project);
  }
  std::vector<std::string> fahrbuchMit(std::string_view teil) {
    std::vector<std::string> aus = fahrbuch(*s);
    std::erase_if(aus, [&](const std::string& z) { return z.find(teil) == std::string::npos; });
    return aus;
  }
  int imLog(std::string_view teil) {
    int n = 0;
    for (const std::string& z : s->logRing().zeilen()) n += z.find(teil) != std::string::npos;
    return n;
  }
  std::vector<std::string> autoMeldungen() {
    std::lock_guard l(mu);
    return automatik;
  }
  // The last step the pult sent to an address; -1 for none.
  int64_t letzte(int64_t adresse) {
    const std::vector<Befehl> b = pult->an(adresse);
    return b.empty() ? -1 : b.back().step;
  }
  // G sent off automatically, until both of its locomotives run.
  void automatischLos() {
    const Antwort a =
        anfragen("POST", "/api/train/auto", R"({"trainId":"T","on":true,"depart":true})");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_TRUE(warten([&] { return letzte(3) > 0 && letzte(4) > 0; }, 60s)) << log();
    uhr.sleep(1s);
  }
  std::string log() {
    std::string a;
    for (const std::string& l : s->logRing().zeilen()) a += l + "\n";
    return a;
  }

  // G booked from A to B.
  void buchen() {
    const Antwort b = anfragen("POST", "/api/follower/book?train=T&to=B");
    ASSERT_EQ(b.status, 200) << b.body;
    ASSERT_THAT(b.body, HasSubstr(R"("booked":true)"));
    setzen([this](project::File& p) { geladen = p; });
  }
  // The locomotives and trains as loaded, then changed by `f`.
  void abfahrtSetzen(const std::function<void(project::File&)>& f) {
    setzen([&](project::File& p) {
      p.Locos = geladen.Locos;
      p.Trains = geladen.Trains;
      if (f) f(p);
    });
  }
  json::Value go() {
    const Antwort a = anfragen("POST", "/api/follower/go?train=T&maxCmS=6");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
  static std::string text(const json::Value& v, const char* key) {
    const json::Value* x = v.find(key);
    return x ? json::marshal(*x).value_or("") : "";
  }

  std::shared_ptr<Pult> pult;
  project::File geladen;
  bool mitPult = true;
  std::mutex mu;
  std::vector<std::string> automatik;
};

TEST_F(TraktionSim, AnAutomaticDepartureNotesTheFindingsOnce) {
  for (int i = 0; i < 2; ++i) {
    const Antwort a =
        anfragen("POST", "/api/train/auto", R"({"trainId":"T","on":true,"depart":true})");
    ASSERT_EQ(a.status, 200) << a.body;
  }
  EXPECT_THAT(fahrbuchMit("Mehrfachtraktion"),
              ElementsAre("G: Mehrfachtraktion geprüft: Der Zug fährt höchstens 55 km/h, weil "
                          "„L4“ nicht schneller kann. (2)"));
}

TEST_F(TraktionSim, AHandOnTheFollowerStopsTheTrainAndLeavesTheFollowerToTheHand) {
  automatischLos();
  pult->vergessen();
  const Antwort a = anfragen(
      "POST", "/api/loco/speed",
      R"({"interfaceId":"s","address":4,"protocol":"dcc","speed":20,"direction":"forward"})");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_TRUE(warten([&] { return letzte(3) == 0; })) << log();
  uhr.sleep(2s);
  // The lead stopped by the train's halt; the follower keeps the hand's step, whatever the
  // train sent it before.
  EXPECT_EQ(letzte(3), 0);
  EXPECT_EQ(letzte(4), 20);
  EXPECT_THAT(fahrbuchMit("Hand an"),
              ElementsAre("G: Hand an „L4“ — Automatik für „G“ angehalten. (2)"));
  ASSERT_FALSE(autoMeldungen().empty());
  EXPECT_THAT(autoMeldungen().back(), ::testing::StartsWith("T 10"));
}

// A hand takes the follower's wire while the train's step is on its way: the lead has it, the
// follower is left to the hand.
TEST_F(TraktionSim, ATrainStepLeavesAWireTakenMidwayToItsNewOwner) {
  std::string lead;
  setzen([&](project::File& p) {
    for (const project::Loco& l : p.Locos)
      if (l.Address == 3) lead = l.ID;
  });
  ASSERT_FALSE(lead.empty());
  pult->vorDemSenden([this](const drv::LocoCommand& c) {
    if (c.Address == 3 && c.Speed > 0) s->lok().traktionGenHoch("T");
  });
  pult->vergessen();
  driveCmd c;
  c.trainID = "T";
  c.locoID = lead;
  c.step = 7;
  c.dir = 1;
  c.gen = s->lok().traktionGen("T");
  EXPECT_TRUE(s->lok().traktionSenden(base::Context::background(), c));
  pult->vorDemSenden(nullptr);
  EXPECT_EQ(letzte(3), 7);
  EXPECT_TRUE(pult->an(4).empty());
  EXPECT_EQ(imLog("Fahrbefehl für G nicht an jede Lok gesendet"), 1) << log();
}

TEST_F(TraktionSim, AForeignThrottleReversingTheLeadHaltsOnlyTheFollower) {
  automatischLos();
  pult->vergessen();
  // Another throttle on the station turns the lead: the station reports it, the system sent
  // nothing.
  drv::Device d;
  d.ID = "s";
  d.Transport = "sim";
  ASSERT_TRUE(bank->treiber().SetLocoSpeed(
      base::Context::background(), d,
      drv::LocoCommand{.Address = 3, .Protocol = "dcc", .Speed = 6, .Direction = "reverse"}));
  ASSERT_TRUE(warten([&] { return !fahrbuchMit("Fremder Regler").empty(); }, 10s)) << log();
  uhr.sleep(2s);
  EXPECT_THAT(fahrbuchMit("Fremder Regler"),
              ElementsAre("G: Fremder Regler an „L3“ — Mitläufer angehalten, Automatik für „G“ "
                          "losgelassen. (2)"));
  EXPECT_EQ(letzte(4), 0);
  // The lead belongs to the other throttle.
  EXPECT_TRUE(pult->an(3).empty());
}

TEST_F(TraktionSim, AHaltThatTimesOutThreeTimesSetsTheStationToZeroAndTakesTheTrainOut) {
  automatischLos();
  pult->vergessen();
  pult->haltVerschlucken(3, 3);
  const Antwort a = anfragen("POST", "/api/follower/stop?train=T");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string satz =
      "„G“ ließ sich nicht anhalten (keine Antwort) — an Simulation wurden alle Loks auf 0 "
      "gesetzt. Der Zug ist aus der Automatik genommen; Fahrweg bleibt gebucht. Prüfen, dann neu "
      "abfahren oder den Fahrweg von Hand freigeben.";
  ASSERT_TRUE(warten([&] { return !fahrbuchMit("ließ sich nicht anhalten").empty(); }, 30s))
      << log();
  uhr.sleep(2s);
  EXPECT_EQ(imLog("🛑 Fahren V2 ALARM: HALT für G dreimal fehlgeschlagen ("), 1) << log();
  EXPECT_EQ(imLog("eskaliere auf ALLE-Loks-0!"), 1);
  // Three halts lost, then the station's halt reaches both.
  EXPECT_EQ(letzte(3), 0);
  EXPECT_EQ(letzte(4), 0);
  EXPECT_GE(pult->an(3).size(), 4u);
  EXPECT_THAT(fahrbuchMit("ließ sich nicht anhalten"), ElementsAre("G: " + satz + " (3)"));
  EXPECT_THAT(autoMeldungen(), ::testing::Contains("T 10 " + satz));
}

TEST_F(TraktionSim, ASaveTakingTheFollowerOutOfTheDrivingTrainStopsIt) {
  automatischLos();
  const std::string richtung = pult->an(4).back().dir;
  project::File ohneL4;
  {
    base::ReadOnlyLock lock(s->mu);
    ohneL4 = s->project;
  }
  project::zugMit(ohneL4, "T")->Locos.pop_back();
  pult->vergessen();
  const Antwort a = anfragen("POST", "/api/project/save", json::marshal(ohneL4).value());
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_TRUE(warten([&] { return !fahrbuchMit("Nicht mehr im Zug").empty(); }, 10s)) << log();
  EXPECT_THAT(fahrbuchMit("Nicht mehr im Zug"),
              ElementsAre("G: Nicht mehr im Zug: „L4“ wurde angehalten. (2)"));
  const std::vector<Befehl> l4 = pult->an(4);
  ASSERT_FALSE(l4.empty());
  EXPECT_EQ(l4.back().step, 0);
  EXPECT_EQ(l4.back().dir, richtung);
  // The lead drives on.
  for (const Befehl& b : pult->an(3)) EXPECT_GT(b.step, 0);
}

TEST_F(TraktionSim, TheGoRouteRefusesAConsistThatCannotRunTogether) {
  struct fall {
    std::function<void(project::File&)> aendern;
    std::string absage;
  };
  const std::vector<fall> faelle = {
      {[](project::File& p) { p.Locos[0].Address = 0; },
       "Die Führungslok „L3“ hat keine Adresse — der Zug fährt nicht ab (Adresse 0 erreicht an "
       "der Zentrale alle Loks)."},
      {[](project::File& p) { p.Locos[1].Interface = "b"; },
       "Mehrfachtraktion nur an einer Zentrale — „L4“ hängt an B, „L3“ an Simulation."},
      // G's lead alone, while a placed consist H holds it too.
      {[](project::File& p) {
         project::Train h = p.Trains.front();
         h.ID = h.Name = "H";
         h.Placement = project::TrainPlacement{.BlockID = "B", .PosCm = 50, .ForwardEnd = 1};
         p.Trains.push_back(h);
         p.Trains.front().Locos.pop_back();
       },
       "Dieselbe Lok in zwei Zügen: „L3“ steckt auch in „H“ (gleiche Adresse an derselben "
       "Zentrale) — der Zug fährt nicht ab."},
  };
  buchen();
  for (const fall& f : faelle) {
    abfahrtSetzen(f.aendern);
    const json::Value v = go();
    EXPECT_EQ(text(v, "ok"), "false") << f.absage;
    EXPECT_EQ(text(v, "reason"), "\"" + f.absage + "\"");
  }
  // A refused start leaves no order behind.
  abfahrtSetzen({});
  EXPECT_EQ(text(go(), "ok"), "true");
}

// Without the pult the simulation driver drives the layout.
class TraktionAbfahrtSim : public TraktionSim {
 protected:
  TraktionAbfahrtSim() { mitPult = false; }
};

TEST_F(TraktionAbfahrtSim, OnTheSimulationALeadWithoutAddressMayDepart) {
  buchen();
  abfahrtSetzen([](project::File& p) { p.Locos[0].Address = 0; });
  const json::Value v = go();
  EXPECT_EQ(text(v, "ok"), "true") << text(v, "reason");
}

}  // namespace
}  // namespace talvor::server
