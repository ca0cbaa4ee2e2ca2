// Consist members, the follower steps for a lead step and the consist cap.
#include <gtest/gtest.h>

#include "traktion/mitglieder.h"

namespace talvor::traktion {
namespace {

project::Loco lok(std::string id, int64_t adresse, std::vector<std::pair<int64_t, int64_t>> kurve = {},
                  int64_t stufen = 28, std::string itf = "", std::string proto = "dcc") {
  project::Loco l;
  l.ID = id;
  l.Name = "Lok " + id;
  l.Address = adresse;
  l.SpeedSteps = stufen;
  l.Interface = std::move(itf);
  l.Protocol = std::move(proto);
  // The list grows with 0 up to the wanted step, so a first point at step 7 leaves six steps
  // marked as not measured. Steps must be 1 or higher.
  for (auto [stufe, zehntel] : kurve) {
    while (static_cast<int64_t>(l.SpeedCurve.Forward.size()) < stufe) l.SpeedCurve.Forward.push_back(0);
    l.SpeedCurve.Forward[static_cast<size_t>(stufe - 1)] = zehntel;
  }
  return l;
}

// The order of the list matters: the first entry is the lead. The flag marks a vehicle that stands
// reversed in the train.
project::Train zug(std::vector<std::pair<std::string, bool>> loks) {
  project::Train t;
  t.ID = "T";
  for (auto& [id, rev] : loks) t.Locos.push_back(project::TrainVehicle{id, rev});
  return t;
}

// Lead 30/60/90/120 km/h, follower 14/28/42/56 km/h at steps 7, 14, 21 and 28.
project::File tabelle() {
  project::File p;
  p.Locos = {lok("L", 1, {{7, 300}, {14, 600}, {21, 900}, {28, 1200}}),
             lok("F", 2, {{7, 140}, {14, 280}, {21, 420}, {28, 560}})};
  return p;
}

std::vector<std::string> befehle(const std::vector<traktionBefehl>& b) {
  std::vector<std::string> aus;
  // One command reads as key, step and direction: "a|dcc|2 21 1" is station a, protocol dcc,
  // address 2, step 21, forward.
  for (const traktionBefehl& x : b)
    aus.push_back(x.key + " " + std::to_string(x.step) + " " + std::to_string(x.dir));
  return aus;
}

TEST(TraktionMitglieder, CurvesMatchTheFollowerAndCapTheLead) {
  const project::File p = tabelle();
  const project::Train t = zug({{"L", false}, {"F", false}});
  // Lead step 10 is 30 + 3 * 30 / 7 = 42.9 km/h. The follower makes 2 km/h per step, so step 21
  // (42 km/h) is closer than step 22 (44 km/h).
  EXPECT_EQ(befehle(traktionAuffaechern(&p, &t, "a", "L", 10, 1)),
            std::vector<std::string>{"a|dcc|2 21 1"});
  for (int64_t dir : {1, -1}) {
    // The follower tops out at 56 km/h. The lead runs 55.7 km/h at step 13 and 60 at step 14, so
    // 13 is the highest step the follower can match, in both directions.
    const traktionDeckelErgebnis d = traktionDeckelStufe(&p, &t, "a", dir);
    EXPECT_EQ(d.stufe, 13) << dir;
    EXPECT_EQ(d.name, "Lok F");
    EXPECT_DOUBLE_EQ(d.kmh, 56);
  }
  // A follower at least as fast as the lead: no cap.
  const project::Train umgekehrt = zug({{"F", false}, {"L", false}});
  // The lead now reaches 56 km/h and the follower 120; a step of 0 means that no cap applies, not
  // that the train must stand.
  EXPECT_EQ(traktionDeckelStufe(&p, &umgekehrt, "a", 1).stufe, 0);
  // A halt: step 0 for every follower in its own direction.
  const project::Train rev = zug({{"L", false}, {"F", true}});
  EXPECT_EQ(befehle(traktionAuffaechern(&p, &rev, "a", "L", 0, 1)),
            std::vector<std::string>{"a|dcc|2 0 -1"});
  // The follower stands reversed, so its direction is the lead's turned around: -1 becomes 1.
  const std::vector<traktionBefehl> rueckwaerts = traktionAuffaechern(&p, &rev, "a", "L", 3, -1);
  ASSERT_EQ(rueckwaerts.size(), 1u);
  EXPECT_EQ(rueckwaerts[0].dir, 1);
}

TEST(TraktionMitglieder, ProportionalStepsStayWithinTheFollowersCount) {
  project::File p;
  // Without curves the step is scaled by the step counts. A count of 128 is driven as 126: step 14
  // of 28 becomes 63, and step 28 becomes 126, not 128.
  p.Locos = {lok("L28", 1), lok("F126", 2, {}, 128), lok("L126", 3, {}, 126),
             lok("Fmm", 4, {}, 0, "", "mm")};
  const project::Train a = zug({{"L28", false}, {"F126", false}});
  EXPECT_EQ(befehle(traktionAuffaechern(&p, &a, "a", "L28", 14, 1)),
            std::vector<std::string>{"a|dcc|2 63 1"});
  EXPECT_EQ(befehle(traktionAuffaechern(&p, &a, "a", "L28", 28, 1)),
            std::vector<std::string>{"a|dcc|2 126 1"});
  const project::Train b = zug({{"L126", false}, {"Fmm", false}});
  // A very small share still gives step 1, so the follower does not stand while the lead moves.
  // The follower's own step count is 0 here, which must not lead to step 0 either.
  EXPECT_EQ(befehle(traktionAuffaechern(&p, &b, "a", "L126", 1, 1)),
            std::vector<std::string>{"a|mm|4 1 1"});
}

TEST(TraktionMitglieder, WhoGetsCommandsOfItsOwn) {
  project::File p = tabelle();
  p.Locos.push_back(lok("G", 2));                       // the follower's wire once more
  p.Locos.push_back(lok("A", 5, {}, 28, "", "analog"));  // an analog member
  p.Locos.push_back(lok("B", 6, {}, 28, "b"));          // another station
  p.Locos.push_back(lok("S", 7, {}, 28, "a"));          // names the standard station itself
  p.Locos.push_back(lok("N", 0));                       // no address
  // `loks` is the train in its order, while `fuehrung` is the locomotive the caller names as the
  // lead; the two disagree in the last case.
  struct fall {
    const char* name;
    std::vector<std::pair<std::string, bool>> loks;
    std::string fuehrung;
    std::vector<std::string> erwartet;
  };
  // F listed twice and G share address 2, so that wire gets one command. One analog member stops
  // the commands for the whole train, F's included. S has no curve, so its step is scaled: 10 of
  // 28 stays 10.
  const std::vector<fall> faelle{
      {"one member per wire", {{"L", false}, {"F", false}, {"F", false}, {"G", false}}, "L",
       {"a|dcc|2 21 1"}},
      {"an analog member anywhere", {{"L", false}, {"F", false}, {"A", false}}, "L", {}},
      {"another station", {{"L", false}, {"B", false}}, "L", {}},
      {"the standard station named", {{"L", false}, {"S", false}}, "L", {"a|dcc|7 10 1"}},
      {"no address", {{"L", false}, {"N", false}}, "L", {}},
      {"a single locomotive", {{"L", false}}, "L", {}},
      {"the lead deleted", {{"weg", false}, {"L", false}, {"F", false}}, "weg", {}},
      {"not the lead", {{"L", false}, {"F", false}}, "F", {}},
  };
  for (const fall& f : faelle) {
    const project::Train t = zug(f.loks);
    EXPECT_EQ(befehle(traktionAuffaechern(&p, &t, "a", f.fuehrung, 10, 1)), f.erwartet) << f.name;
  }
  // The missing lead is counted, but L does not move up into its place: there are no commands and
  // no cap, although L and F are both still there.
  const project::Train geloescht = zug({{"weg", false}, {"L", false}, {"F", false}});
  const traktionLokListe l = traktionLoks(&p, &geloescht, "a");
  EXPECT_FALSE(l.fuehrungDa);
  EXPECT_EQ(l.fehlend, 1);
  EXPECT_EQ(traktionDeckelStufe(&p, &geloescht, "a", 1).stufe, 0);
}

}  // namespace
}  // namespace talvor::traktion
