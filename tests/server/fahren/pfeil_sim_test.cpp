// The departure arrow on the simulated layout over real HTTP: T stands in B (A behind end 0, C
// ahead of end 1) facing end 1; the line ends behind A.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahren/pfeil.h"
#include "server/fahrstrasse/buchung_sim.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kLinie = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],"ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],"ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],"ends":[[{"block":"B","toEnd":1}],[]]}]})";

TEST(PfeilWohin, NamesUpToThreeNeighbours) {
  follower::FahrKarte karte;
  karte["X"].Ends = {{}, {}};
  for (const char* n : {"A", "B", "A", "C", "D"}) karte["X"].Ends[1].push_back({.Block = n});
  auto label = [](const std::string& b) { return b; };
  EXPECT_EQ(pfeilWohin(karte, "X", 1, label), "A, B, C, …");
  EXPECT_EQ(pfeilWohin(karte, "X", 0, label), "");
  EXPECT_EQ(pfeilWohin(karte, "X", 2, label), "?");
  EXPECT_EQ(pfeilWohin(karte, "Y", 0, label), "?");
}

class PfeilSim : public BuchungSim {
 protected:
  void SetUp() override {
    karte = kLinie;
    anpassen = [](project::File& f) {
      f.Trains.front().Placement = project::TrainPlacement{.BlockID = "B", .ForwardEnd = 1};
      // A push-pull train may leave over either end.
      f.Trains.front().Wendezug = true;
    };
    BuchungSim::SetUp();
    zugStandFragen("T");
  }
  Antwort abfahrt(int ende) {
    return imHintergrund(
        "POST", "/api/train/auto",
        base::sprintf(R"({"trainId":"T","depart":true,"mode":"auto","exitEnd":%d})", ende));
  }
};

TEST_F(PfeilSim, TheForwardEndIsTakenWithoutADirectionChange) {
  const Antwort a = abfahrt(1);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("departed":true)"));
  EXPECT_TRUE(zeilen("Abfahr-Pfeil gegen die Fahrtrichtung").empty());
}

TEST_F(PfeilSim, TheRearEndTurnsTheLocoAndWaitsForTheEcho) {
  const Antwort a = abfahrt(0);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(zeilen("AUTO: T — Abfahr-Pfeil"),
              ElementsAre("AUTO: T — Abfahr-Pfeil gegen die Fahrtrichtung: die Lok fährt jetzt "
                          "rückwärts, die Zielsuche wartet auf das Richtungs-Echo."));
  // The station's echo flips the exit end; the dispatch then searches towards A only.
  EXPECT_TRUE(warten([&] { return !zeilen("AUTO: T — Richtungs-Echo da").empty(); }));
  EXPECT_THAT(zeilen("AUTO: T — Richtungs-Echo da"),
              ElementsAre(HasSubstr("; gesucht wird nur in Pfeilrichtung.")));
}

class PfeilAmGleisende : public BuchungSim {
 protected:
  void SetUp() override {
    BuchungSim::SetUp();
    zugStandFragen("T");
  }
};

TEST_F(PfeilAmGleisende, ABufferStopIsRefused) {
  const Antwort a = imHintergrund("POST", "/api/train/auto",
                                  R"({"trainId":"T","depart":true,"mode":"auto","exitEnd":0})");
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("An diesem Blockende geht es nicht weiter (Gleisende)"));
}

}  // namespace
}  // namespace talvor::server
