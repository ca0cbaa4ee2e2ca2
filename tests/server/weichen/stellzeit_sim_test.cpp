// Route sections on the simulated layout: the engine runs, the queue's sender switches W1 with
// a 250 ms pulse through the simulation driver, the switching-time book and the end-position
// contacts of the virtual layout hold the section until W1 lies.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "fakes/sim_anlage/mitschrift.h"
#include "fakes/sim_anlage/sim_anlage.h"
#include "sirdal/driver/registry.h"
#include "project/normalize.h"
#include "server/follower/follower.h"
#include "server/server_fixture.h"
#include "server/weichen/stellzeit_helfer.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// A (sections 1.1, 1.2 on "s") leads over W1 (DCC 5 on "s") into B; with contacts, W1's green
// contact is 2.1 and its red one 2.2.
constexpr std::string_view kOhneKontakte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":50},{"itf":"s","addr":"1.2","lenCm":50}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":0,"name":"W1"}]}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],"ends":[[],[]]}]})";
constexpr std::string_view kMitKontakten = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":50},{"itf":"s","addr":"1.2","lenCm":50}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":0,"name":"W1"}]}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],"ends":[[],[]]}],
 "endlagen":{"W1":{"itf":"s","antriebe":[{"gn":"2.1","rt":"2.2"}],"soll":[[0],[1]]}}})";

project::File anlage(std::string_view karte, double umlaufS) {
  project::File f = project::Default("1.0.2");
  f.Interfaces = {fakes::simSchnittstelle("s")};
  project::Train t;
  t.ID = "T";
  t.Name = "T";
  t.LenCm = 20;
  project::Train u = t;
  u.ID = u.Name = "U";
  u.LenCm = 100;
  f.Trains = {t, u};
  follower::FollowerTopo topo;
  EXPECT_TRUE(json::unmarshal(karte, topo));
  EXPECT_TRUE(f.PutSection("followerTopo/v1", topo));
  json::Value::Object settings;
  settings["weichenUmlaufS"] = json::Value(umlaufS);
  f.TrackPlan.Model = json::Value(json::Value::Object{{"settings", json::Value(std::move(settings))}});
  f.TurnoutPos["W1"] = 0;
  project::Normalize(f, "1.0.2");
  return f;
}

struct Fall {
  std::string_view karte;
  double umlaufS = 0;
  std::function<void(Server&)> vorStart = {};
};

class StellzeitSim : public ServerFixture {
 protected:
  void starten(Fall f) {
    laden = [f](std::string_view, base::Time) -> base::Result<project::File> {
      return anlage(f.karte, f.umlaufS);
    };
    s = bauen();
    s->follower().nachbarn.applySwitched = [this](follower::followerLauf&,
                                                  const follower::switchedMsg& m) {
      std::lock_guard lock(mu);
      bestaetigt.push_back({m, uhr.now()});
    };
    // The engine's own answer, counted.
    FollowerNachbarn& n = s->follower().nachbarn;
    n.followerAnswerUmstellen = [this, echt = n.followerAnswerUmstellen](
                                    follower::followerLauf& lauf,
                                    follower::followerUmstellFrage& frage) {
      {
        std::lock_guard lock(mu);
        ++gefragt;
      }
      if (stumm) return;
      echt(lauf, frage);
    };
    if (f.vorStart) f.vorStart(*s);
    Weichen& w = s->weichen();
    s->start();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    follower::followerInput m;
    m.topo.emplace();
    ASSERT_TRUE(json::unmarshal(f.karte, *m.topo));
    m.topoJSON = std::make_shared<const std::string>(f.karte);
    ASSERT_TRUE(s->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    uhr.sleep(500ms);
    ASSERT_TRUE(w.switchSenderLaeuft());
  }
  // From here on every accessory command is written down on its way to the simulation driver.
  void mitschreiben() {
    mitschrift = std::make_shared<fakes::Mitschrift>(bank->treiberZeiger(), uhr);
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(mitschrift));
    ASSERT_TRUE(reg->Register(bank->treiberZeiger()));
    base::MutexLock lock(s->mu);
    s->drivers = reg;
  }
  int gefragtAnzahl() {
    std::lock_guard lock(mu);
    return gefragt;
  }
  bool abschnitt(int64_t gen) {
    ein = uhr.now();
    return s->weichen().enqueueSwitchJob("T", 0, gen, {w1()});
  }
  void TearDown() override {
    if (bank) bank->beenden();
    if (s) s->stop();
  }
  std::vector<std::pair<follower::switchedMsg, base::Time>> gekommen() {
    std::lock_guard lock(mu);
    return bestaetigt;
  }
  follower::FollowerVia w1() {
    follower::FollowerVia v;
    v.ID = "W1";
    v.Name = "W1";
    v.Itf = "s";
    v.Addr = 5;
    v.Proto = "dcc";
    v.Pos = 1;
    return v;
  }
  bool imLog(std::string_view text) { return test::imLog(*s, text); }

  std::unique_ptr<Server> s;
  std::unique_ptr<fakes::SimAnlage> bank;
  std::shared_ptr<fakes::Mitschrift> mitschrift;
  std::mutex mu;
  std::vector<std::pair<follower::switchedMsg, base::Time>> bestaetigt;
  int gefragt = 0;
  bool stumm = false;
  base::Time ein;
};

TEST_F(StellzeitSim, TheSectionIsConfirmedAfterThePlanWideSwitchingTime) {
  starten({kOhneKontakte, 2});
  mitschreiben();
  ASSERT_TRUE(abschnitt(3));
  uhr.sleep(2s);
  EXPECT_TRUE(gekommen().empty());
  EXPECT_EQ(gefragtAnzahl(), 1) << "the engine is asked before the command";
  EXPECT_EQ(bank->treiber().AccessoryStateOf(5), 1);
  // The pulse: ON, and OFF 250 ms later.
  const std::vector<std::pair<std::string, base::Time>> befehle = mitschrift->befehle();
  ASSERT_EQ(befehle.size(), 2u);
  EXPECT_EQ(befehle[0].first, "5 1 true");
  EXPECT_EQ(befehle[1].first, "5 1 false");
  EXPECT_EQ(befehle[1].second.sub(befehle[0].second), 250ms);
  EXPECT_TRUE(imLog("Stellzeit: Abschnitt 0 von T wird erst in 2.0 s freigegeben — so lange "
                    "laufen die Weichen W1 noch."));
  uhr.sleep(1s);
  auto b = gekommen();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(b[0].first.OK);
  EXPECT_EQ(b[0].first.Gen, 3);
  EXPECT_EQ(b[0].second.sub(ein), 2255ms);
}

TEST_F(StellzeitSim, WithoutSwitchingTimeTheSectionGoesRightAfterThePulse) {
  starten({kOhneKontakte, 0});
  ASSERT_TRUE(abschnitt(1));
  uhr.sleep(1s);
  auto b = gekommen();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(b[0].first.OK);
  EXPECT_EQ(b[0].second.sub(ein), 250ms);
  EXPECT_FALSE(imLog("Stellzeit: Abschnitt"));
}

TEST_F(StellzeitSim, ContactsHoldTheSectionUntilTheLayoutReportsTheEnd) {
  starten({kMitKontakten, 0});
  bank->welt().schaltzeitSetzen(simDrahtKey("s", 5, "dcc"), 1500ms);
  ASSERT_TRUE(abschnitt(1));
  uhr.sleep(1400ms);
  EXPECT_TRUE(gekommen().empty());
  uhr.sleep(2s);
  auto b = gekommen();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(b[0].first.OK);
  EXPECT_GE(b[0].second.sub(ein), 1500ms);
  EXPECT_LE(b[0].second.sub(ein), 2000ms);
  Weichen& w = s->weichen();
  EXPECT_FALSE(w.stellzeit.endlagen.wartet("W1"));
  EXPECT_EQ(w.stellWeckerAnzahl(), 0u);
}

// U, 100 cm, stands in B 30 cm in; its body reaches back over W1 (stored at 0, own sensor 3.1).
constexpr std::string_view kZugAufW1 = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":0,"name":"W1","fbItf":"s","fbAddr":"3.1"}]}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":0,"name":"W1","fbItf":"s","fbAddr":"3.1"}]}],[]]}]})";

TEST_F(StellzeitSim, ATrainBodyOnTheTurnoutRefusesAtOnce) {
  starten({kZugAufW1, 0});
  follower::followerInput p;
  p.place = follower::followerPlaceMsg{.Train = "U", .Block = "B", .ForwardEnd = 1, .PosCm = 30};
  ASSERT_TRUE(s->follower().inbox().offer(std::move(p), base::Offer::reportFull));
  uhr.sleep(100ms);
  const std::optional<int64_t> vorher = bank->treiber().AccessoryStateOf(5);
  ASSERT_TRUE(abschnitt(4));
  uhr.sleep(10ms);
  auto b = gekommen();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_FALSE(b[0].first.OK);
  EXPECT_EQ(b[0].first.Err, "Weiche W1 belegt — nicht umgestellt");
  EXPECT_EQ(b[0].second, ein) << "at once";
  EXPECT_EQ(bank->treiber().AccessoryStateOf(5), vorher) << "nothing sent";
  EXPECT_TRUE(imLog("WEICHE: Weiche W1 belegt — nicht umgestellt (Automatik, turnout-occupied)."));
  json::Value eintrag;
  {
    base::ReadOnlyLock lock(s->mu);
    ASSERT_FALSE(s->project.Logbuch.empty());
    eintrag = s->project.Logbuch.back();
  }
  auto feld = [&](const char* k) {
    const json::Value* v = eintrag.find(k);
    return v ? json::marshal(*v).value_or("") : std::string();
  };
  EXPECT_EQ(feld("kind"), R"("warn")");
  EXPECT_EQ(feld("sev"), "2");
  EXPECT_EQ(feld("name"), R"("T")");
  EXPECT_EQ(feld("msg"), R"("Weiche W1 belegt — nicht umgestellt")");
}

TEST_F(StellzeitSim, ASilentEngineRefusesWithoutAWord) {
  starten({kOhneKontakte, 0});
  stumm = true;
  ASSERT_TRUE(abschnitt(2));
  uhr.sleep(5s);
  auto b = gekommen();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_FALSE(b[0].first.OK);
  EXPECT_EQ(b[0].first.Err, "Weiche W1: die Fahrsteuerung hat nicht geantwortet — nicht umgestellt");
  EXPECT_EQ(b[0].second.sub(ein), 2s);
  EXPECT_FALSE(imLog("WEICHE:"));
  EXPECT_NE(bank->treiber().AccessoryStateOf(5), 1);
}

}  // namespace
}  // namespace talvor::server
