// Route sections on the simulated layout: the engine runs, the queue's sender switches W1 with
// a pulse through the simulation driver, the switching-time book and the end-position contacts
// of the virtual layout hold the section until W1 lies.
#include <gtest/gtest.h>

#include <mutex>

#include "fakes/sim_anlage/sim_anlage.h"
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
  f.Trains = {t};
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
    Weichen& w = s->weichen();
    // Stands in for the booking's automatic switch: ON, 250 ms, OFF through the simulation
    // driver, then the switching time and the stored position.
    w.nachbarn.weicheAutomatischStellen = [this, &w](const base::Context& ctx, const std::string&,
                                                     const follower::FollowerVia& v)
        -> base::Result<void> {
      const lageVorher vorher = w.weichenLageVorher(v.ID);
      drv::Device d;
      d.ID = v.Itf;
      d.Transport = "sim";
      ein = uhr.now();
      if (auto r = bank->treiber().SetAccessory(ctx, d, {v.Addr, v.Proto, v.Pos, true, false}); !r)
        return r;
      uhr.sleep(250ms);
      aus = uhr.now();
      if (auto r = bank->treiber().SetAccessory(ctx, d, {v.Addr, v.Proto, v.Pos, false, false}); !r)
        return r;
      w.stellzeitZentrale(v.ID, v.Pos, vorher, uhr.now());
      w.recordTurnoutPos(v.ID, v.Pos);
      return {};
    };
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
  std::mutex mu;
  std::vector<std::pair<follower::switchedMsg, base::Time>> bestaetigt;
  base::Time ein, aus;
};

TEST_F(StellzeitSim, TheSectionIsConfirmedAfterThePlanWideSwitchingTime) {
  starten({kOhneKontakte, 2});
  ASSERT_TRUE(s->weichen().enqueueSwitchJob("T", 0, 3, {w1()}));
  uhr.sleep(2s);
  EXPECT_TRUE(gekommen().empty());
  EXPECT_EQ(bank->treiber().AccessoryStateOf(5), 1);
  EXPECT_EQ(aus.sub(ein), 250ms);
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
  ASSERT_TRUE(s->weichen().enqueueSwitchJob("T", 0, 1, {w1()}));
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
  ASSERT_TRUE(s->weichen().enqueueSwitchJob("T", 0, 1, {w1()}));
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

}  // namespace
}  // namespace talvor::server
