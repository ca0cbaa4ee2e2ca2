// Look-ahead priority on the simulated layout over real HTTP: T's class books three blocks
// ahead, so its window holds X before T needs it; U waits in front of X and gets it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahrstrasse/strecke_sim.h"
#include "server/sim_warten.h"

namespace talvor::server {
namespace {

using namespace strecke;

// A (100 cm, T's head 30 cm in) → B (200) → C (200) → X (100, over W1 in position 0) → Y → Z;
// U0 (100) → U1 (100) → X over W1 in position 1.
constexpr std::string_view kVorrang = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],"ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"B","toEnd":1}],
          [{"block":"X","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}]]},
 {"id":"U0","cmLen":100,"melders":[{"itf":"s","addr":"1.4","lenCm":100}],"ends":[[],[{"block":"U1","toEnd":0}]]},
 {"id":"U1","cmLen":100,"melders":[{"itf":"s","addr":"1.5","lenCm":100}],
  "ends":[[{"block":"U0","toEnd":1}],
          [{"block":"X","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}]]},
 {"id":"X","cmLen":100,"melders":[{"itf":"s","addr":"1.6","lenCm":100}],
  "ends":[[{"block":"C","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]},
           {"block":"U1","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}],
          [{"block":"Y","toEnd":0}]]},
 {"id":"Y","cmLen":100,"melders":[{"itf":"s","addr":"1.7","lenCm":100}],
  "ends":[[{"block":"X","toEnd":1}],[{"block":"Z","toEnd":0}]]},
 {"id":"Z","cmLen":100,"melders":[{"itf":"s","addr":"1.8","lenCm":100}],"ends":[[{"block":"Y","toEnd":1}],[]]}]})";

class VorrangSim : public StreckeSim {
 protected:
  follower::FollowerTopo karte() override {
    follower::FollowerTopo t;
    EXPECT_TRUE(json::unmarshal(kVorrang, t));
    return t;
  }
  void projekt(project::File& f) override {
    zweiterZug(f, "U");
    f.Gattungen.push_back(project::Gattung{.Key = "ic", .Name = "IC", .Lookahead = 3});
    f.Trains.front().Gattung = "ic";
    // T learns nothing while driving: a drive pinned to its step would keep the look-ahead.
    if (project::TrainLearnedCurve* c = project::LokKurve(&f, "L3")) c->Einlernen = false;
  }
  // U placed with its head 90 cm into that block, towards its end 1.
  void uSetzen(const std::string& block = "U0") TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    {
      base::MutexLock lock(s->mu);
      for (project::Train& t : s->project.Trains)
        if (t.ID == "U")
          t.Placement = project::TrainPlacement{.BlockID = block, .PosCm = 90, .ForwardEnd = 1};
    }
    zugStandFragen("U");
    s->follower().reconcileFollowerFeeds();
    ASSERT_FALSE(bank->aufgleisen("U", block, 1, 90));
  }
  Antwort senden5ms(std::string_view methode, const std::string& pfad, std::string_view body = "") {
    std::future<Antwort> f =
        std::async(std::launch::async, [&] { return senden(methode, pfad, body); });
    return simBisFertig(uhr, f);
  }
  std::map<std::string, std::string> reserviert() { return blick(dump()).reservedBlocks; }
  // U's route to Z with its window U1 and T's route to Z, whose class books B, C and X at once
  // although braking needs only B; then both get orders and neither moves. At 60 cm/s U's
  // window wants X and waits for T.
  void beideMitAuftrag() {
    uSetzen();
    const Antwort u = senden5ms("POST", "/api/follower/book?train=U&to=Z");
    ASSERT_NE(u.body.find(R"("booked":true)"), std::string::npos) << u.body;
    ASSERT_FALSE(reserviert().contains("X")) << u.body;
    const Antwort t = buchen("Z");
    ASSERT_NE(t.body.find(R"("booked":true)"), std::string::npos) << t.body;
    ASSERT_EQ(reserviert()["X"], "T");
    auftrag(30);
    imTakt([](follower::followerLauf& lauf) {
      follower::goOrder o;
      o.MaxCmS = 60;
      o.LimitCmS = 60;
      o.LastBlock = "U0";
      lauf.orders["U"] = o;
    });
  }
};

TEST_F(VorrangSim, TheLookAheadGivesWayToAStandingTrainAndBooksOnOnceItHasGone) {
  ASSERT_NO_FATAL_FAILURE(beideMitAuftrag());
  const std::string satz =
      "VORRANG: T gibt X und dahinter zurück — U wartet darauf (gebucht war es nur über den "
      "Vorausblick).";
  ASSERT_TRUE(warten([&] { return !zeilen(satz).empty(); }, 5s))
      << ::testing::PrintToString(zeilen("wartet"));
  ASSERT_TRUE(warten([&] { return reserviert()["X"] == "U"; }, 5s));
  for (int i = 0; i < 20; ++i) uhr.sleep(100ms);
  EXPECT_EQ(zeilen(satz).size(), 1u);
  const blick b(dump());
  EXPECT_EQ(b.bookedTo, 1);
  EXPECT_EQ(b.reservedBlocks.at("C"), "T");
  EXPECT_EQ(b.reservedTurnouts.at("s|5|dcc"), "U");

  // U gives its route back: T's window books X again.
  ASSERT_EQ(senden5ms("POST", "/api/follower/release?train=U").status, 200);
  EXPECT_TRUE(warten([&] { return reserviert()["X"] == "T"; }, 5s));
  EXPECT_EQ(zeilen(satz).size(), 1u);
}

// The same holder learning while it drives: its measuring drive is only wanted, not pinned to a
// step, so it gives way like any other.
class VorrangLerntSim : public VorrangSim {
 protected:
  void projekt(project::File& f) override {
    VorrangSim::projekt(f);
    if (project::TrainLearnedCurve* c = project::LokKurve(&f, "L3")) c->Einlernen = true;
  }
};

TEST_F(VorrangLerntSim, AHolderWhoseMeasuringDriveIsOnlyWantedGivesWay) {
  ASSERT_NO_FATAL_FAILURE(beideMitAuftrag());
  ASSERT_TRUE(warten([&] { return reserviert()["X"] == "U"; }, 5s));
  bool gewollt = false;
  imTakt([&](follower::followerLauf& lauf) {
    const follower::goOrder& o = lauf.orders.at("T");
    gewollt = o.Mess && !o.Mess->Gegriffen;
  });
  EXPECT_TRUE(gewollt) << "T's order holds a wanted measuring drive";
  EXPECT_EQ(zeilen("VORRANG: T gibt X und dahinter zurück").size(), 1u);
}

class SuchwunschSim : public VorrangSim {
 protected:
  // The same line, but W1 is a double slip: in position 1 it leads U1 into V (Süd's track, V2
  // behind it) instead of into X; U0 is gone.
  follower::FollowerTopo karte() override {
    follower::FollowerTopo t = VorrangSim::karte();
    std::erase_if(t.Blocks, [](const follower::FollowerBlock& b) { return b.ID == "U0"; });
    follower::FollowerBlock v;
    for (follower::FollowerBlock& b : t.Blocks) {
      if (b.ID == "X") b.Ends[0].resize(1);
      if (b.ID != "U1") continue;
      b.Ends[0].clear();
      b.Ends[1].front().Block = "V";
      v = b;
    }
    // V is entered from U1 over W1 in position 1; V2 is a track end behind it.
    follower::FollowerHop zurueck = v.Ends[1].front();
    zurueck.Block = "U1";
    zurueck.ToEnd = 1;
    follower::FollowerHop hin;
    hin.Block = "V2";
    v.ID = "V";
    v.Melders.front().Addr = "1.4";
    v.Ends = {{zurueck}, {hin}};
    follower::FollowerBlock v2 = v;
    hin.Block = "V";
    hin.ToEnd = 1;
    v2.ID = "V2";
    v2.Melders.front().Addr = "1.9";
    v2.Ends = {{hin}, {}};
    t.Blocks.push_back(v);
    t.Blocks.push_back(v2);
    return t;
  }
  void projekt(project::File& f) override {
    VorrangSim::projekt(f);
    json::Value st;
    ASSERT_TRUE(json::unmarshal(R"({"id":"sued","name":"Süd","blocks":["V"]})", st));
    f.Stations = {st};
  }
};

// U roams automatically; its only target lies behind W1, which T's look-ahead holds. The search
// that finds nothing leaves a wish for W1 with T, T gives X back, and while the wish lives T does
// not book X again, although U searches no more once its automatic is off.
TEST_F(SuchwunschSim, ATargetSearchWishHoldsTheLookAheadForNineSeconds) {
  uSetzen("U1");
  const Antwort t = buchen("Z");
  ASSERT_NE(t.body.find(R"("booked":true)"), std::string::npos) << t.body;
  ASSERT_EQ(reserviert()["X"], "T");
  auftrag(30);

  ASSERT_EQ(
      senden5ms("POST", "/api/train/auto", R"({"trainId":"U","on":true,"depart":true})").status,
      200);
  const std::string satz =
      "VORRANG: T gibt X und dahinter zurück — U wartet darauf (gebucht war es nur über den "
      "Vorausblick).";
  ASSERT_TRUE(warten([&] { return !zeilen(satz).empty(); }, 10s))
      << ::testing::PrintToString(zeilen("AUTO"));
  const base::Time gewichen = uhr.now();
  EXPECT_EQ(zeilen("ZIELWAHL U:"),
            std::vector<std::string>{"ZIELWAHL U: kein Ziel — verworfen: V: turnout-foreign"});
  // U searches again only 4 s after a failed search: off before that, it renews nothing. The
  // request is sent from the test's own thread, so no simulated time passes while it is answered.
  ASSERT_EQ(senden("POST", "/api/train/auto", R"({"trainId":"U","on":false})").status, 200);
  const blick b(dump());
  ASSERT_FALSE(b.reservedBlocks.contains("X"));
  EXPECT_FALSE(b.reservedTurnouts.contains("s|5|dcc"));

  // The wish was recorded at most a tick before T gave way; T books X again once it ran out.
  ASSERT_TRUE(warten([&] { return reserviert()["X"] == "T"; }, 15s));
  const base::Duration frei = uhr.now().sub(gewichen);
  EXPECT_GE(frei, 8500ms);
  EXPECT_LE(frei, 9500ms);
  EXPECT_EQ(zeilen(satz).size(), 1u);
}

}  // namespace
}  // namespace talvor::server
