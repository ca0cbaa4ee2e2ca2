// A train's extent from its vehicles, the push flag and the head from occupied sections.
#include "follower/ausdehnung.h"

#include <gtest/gtest.h>

namespace talvor::follower {
namespace {

// The train names its vehicles by ID only; the extent is found by looking these up in the two
// lists, so a test may change either side alone.
struct Bestand {
  std::vector<project::Loco> locos;
  std::vector<project::Wagon> wagons;
  project::Train zug;
};

// 100 cm: locomotive L (20 cm, offsets 3 and 4), blind wagon W1 (40 cm), reporting wagon W2
// (40 cm, offsets 5 and 6).
Bestand hundert() {
  Bestand b;
  project::Loco l;
  l.ID = "L";
  l.LengthCm = 20;
  l.FrontOffset = 3;
  l.RearOffset = 4;
  b.locos.push_back(l);
  project::Wagon w1;
  w1.ID = "W1";
  w1.LengthCm = 40;
  project::Wagon w2;
  w2.ID = "W2";
  w2.LengthCm = 40;
  w2.MeldetBelegt = true;
  w2.FrontOffset = 5;
  w2.RearOffset = 6;
  b.wagons = {w1, w2};
  b.zug.ID = "T";
  b.zug.LenCm = 100;
  b.zug.Locos = {project::TrainVehicle{"L", false}};
  b.zug.Wagons = {project::TrainVehicle{"W1", false}, project::TrainVehicle{"W2", false}};
  return b;
}

void erwarte(const zugAusdehnung& a, double vorn, double achs, double hinten) {
  // The assertion leaves only this helper when it fails; the calling test goes on with its next
  // line.
  ASSERT_TRUE(a.bekannt);
  EXPECT_DOUBLE_EQ(a.blindVornCm, vorn);
  EXPECT_DOUBLE_EQ(a.achsLenCm, achs);
  EXPECT_DOUBLE_EQ(a.blindHintenCm, hinten);
}

TEST(Ausdehnung, BlindLengthsAndAxlesForEitherDirection) {
  Bestand b = hundert();
  // Only the outermost reporting vehicles matter: L's front offset 3 leads and W2's rear offset 6
  // trails, which leaves 100 - 3 - 6 = 91 cm. W1 lies between them, so its being blind costs
  // nothing. Driving the other way swaps the two ends.
  erwarte(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, false), 3, 91, 6);
  erwarte(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, true), 6, 91, 3);
  // A turned locomotive leads with its rear offset, 4 instead of 3.
  b.zug.Locos[0].Rev = true;
  EXPECT_DOUBLE_EQ(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, false).blindVornCm, 4);
  // The train body as a member: 0 cm is left out, a blind one adds its length.
  b.zug.Locos[0].Rev = false;
  b.zug.Reihung = {"@zugteil", "L", "W1", "W2"};
  erwarte(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, false), 3, 91, 6);
  // The body stands before L, so the blind front is 10 + 3 = 13 cm. The train length stays 100,
  // hence 81 cm remain for the axles.
  b.zug.BodyLenCm = 10;
  erwarte(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, false), 13, 81, 6);
}

TEST(Ausdehnung, TheLocoIndexFindsWhatTheWalkFinds) {
  Bestand b = hundert();
  // A second L further down the list (the first one counts), and one the train does not run.
  project::Loco zweite = b.locos[0];
  zweite.FrontOffset = 9;
  project::Loco andere = b.locos[0];
  andere.ID = "A";
  andere.FrontOffset = 7;
  b.locos = {andere, b.locos[0], zweite};
  // Built after the last change to the list, since the index has to describe the same locomotives
  // as the walk it is compared with.
  const project::LokIndex loks(b.locos);
  // The orders cover an empty one, which falls back to the train's own lists, a reversed one, A
  // that is in stock but not in the train, an unknown X and a lone blind wagon.
  const std::vector<std::vector<std::string>> reihungen = {
      {}, {"L", "W1", "W2"}, {"W2", "L"}, {"A", "W1"}, {"X", "L"}, {"W1"}};
  for (const std::vector<std::string>& r : reihungen)
    for (const bool rueck : {false, true}) {
      b.zug.Reihung = r;
      const zugAusdehnung gelaufen = zugAusdehnungFuer(&b.zug, b.locos, b.wagons, rueck);
      const zugAusdehnung gesucht = zugAusdehnungFuer(&b.zug, b.locos, b.wagons, rueck, &loks);
      EXPECT_EQ(gesucht.bekannt, gelaufen.bekannt);
      EXPECT_DOUBLE_EQ(gesucht.blindVornCm, gelaufen.blindVornCm);
      EXPECT_DOUBLE_EQ(gesucht.achsLenCm, gelaufen.achsLenCm);
      EXPECT_DOUBLE_EQ(gesucht.blindHintenCm, gelaufen.blindHintenCm);
    }
  b.zug.Reihung.clear();
  // A front of 3 shows that the first L was taken; the second one would give 9.
  erwarte(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, false, &loks), 3, 91, 6);
}

TEST(Ausdehnung, AnOrderOfManyVehiclesCountsLikeAShortOne) {
  // L, then W1 twenty times, then W2: 20 + 800 + 40 cm.
  Bestand b = hundert();
  b.zug.Reihung = {"L"};
  // A repeated ID counts once for each place it has in the order.
  b.zug.Reihung.insert(b.zug.Reihung.end(), 20, "W1");
  b.zug.Reihung.push_back("W2");
  b.zug.LenCm = 860;
  erwarte(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, false), 3, 851, 6);
  erwarte(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, true), 6, 851, 3);
  // Without the locomotive the blind wagons lead: 800 cm and W2's front.
  b.zug.Reihung.erase(b.zug.Reihung.begin());
  // The vehicles in the order add up to 840 cm, but the axle length is what the train length
  // leaves: 1000 - 805 - 6 = 189.
  b.zug.LenCm = 1000;
  erwarte(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, false), 805, 189, 6);
}

TEST(Ausdehnung, NoExtentWithoutReportingVehicleOrRoomForAxles) {
  Bestand b = hundert();
  b.zug.Locos.clear();
  b.wagons[1].MeldetBelegt = false;
  EXPECT_FALSE(zugAusdehnungFuer(&b.zug, b.locos, b.wagons, false).bekannt);
  EXPECT_FALSE(zugAusdehnungFuer(nullptr, b.locos, b.wagons, false).bekannt);
  // Blind lengths reaching the train length.
  EXPECT_FALSE(verbandAusdehnung({{60, false, 0, 0}, {10, true, 0, 0}, {40, false, 0, 0}}, false, 100).bekannt);
  // No blind length takes anything here, yet a train of 0 cm has no room for axles either.
  EXPECT_FALSE(verbandAusdehnung({{10, true, 0, 0}}, false, 0).bekannt);
}

TEST(Ausdehnung, PushFollowsTheLeadingVehicle) {
  Bestand b = hundert();
  b.zug.Reihung = {"W2", "W1", "L"};
  // A train pushes when the vehicle in front is not a locomotive: W2 leads forwards, L leads
  // backwards.
  EXPECT_TRUE(verbandSchiebt(b.zug, false));
  EXPECT_FALSE(verbandSchiebt(b.zug, true));
  b.zug.Reihung = {"@zugteil", "L"};
  // The body leads even at 0 cm, although the extent leaves such a body out.
  EXPECT_TRUE(verbandSchiebt(b.zug, false));

  project::TrainPlacement p;
  p.BlockID = "A";
  p.Push = true;
  EXPECT_TRUE(placementPushFuer(&b.zug, &p));  // no Orient: the stored flag
  p.Orient = 1;
  p.ForwardEnd = 1;
  EXPECT_TRUE(placementPushFuer(&b.zug, &p));  // the body leads
  // The stored flag is still true, so the false below can only come from the order read backwards.
  p.ForwardEnd = 0;
  EXPECT_FALSE(placementPushFuer(&b.zug, &p));  // rear first: the locomotive leads
  EXPECT_TRUE(reihungRueckwaerts(p, 0));
  EXPECT_FALSE(reihungRueckwaerts(p, -1));
  // Without a train there is no order to read, and the answer is false whatever the placement has
  // stored.
  EXPECT_FALSE(placementPushFuer(nullptr, &p));
}

// The sections lie end to end and fill the block: 0–100, 100–200 and 200–300 cm.
FollowerBlock dreiAbschnitte() {
  FollowerBlock b;
  b.ID = "A";
  b.CmLen = 300;
  b.Melders = {FollowerMelder{"z", "1.1", 100, ""}, FollowerMelder{"z", "1.2", 100, ""},
               FollowerMelder{"", "1.3", 100, ""}};
  return b;
}

TEST(Ausdehnung, HeadFromOccupiedSections) {
  const FollowerBlock b = dreiAbschnitte();
  const MelderBelegung mitte{{"z", {{"1.2", true}}}};
  kopfErgebnis k = kopfAusBelegung(&b, mitte, 1, 80, 5);
  ASSERT_TRUE(k.gefunden) << k.text;
  // The axles are centred in the occupied stretch, and the blind front is added towards the end
  // driven to: 150 + 40 + 5 = 195, and for end 0 150 - 40 - 5 = 105.
  EXPECT_DOUBLE_EQ(k.kopfCm, 195);
  EXPECT_EQ(k.text, "aus Belegung 100.0–200.0 cm und Achs-Ausdehnung 80.0 cm");
  EXPECT_DOUBLE_EQ(kopfAusBelegung(&b, mitte, 0, 80, 5).kopfCm, 105);
  EXPECT_EQ(kopfAusBelegung(&b, mitte, 1, 120, 5).text,
            "Achs-Ausdehnung 120.0 cm passt nicht zu den belegten Abschnitten 100.0–200.0 cm");
  // The third section has no interface: it counts when any interface reports it.
  const MelderBelegung luecke{{"z", {{"1.1", true}}}, {"y", {{"1.3", true}}}};
  // The sections at 0–100 and 200–300 cm are occupied with a free one between them, so no single
  // stretch can hold the train.
  EXPECT_EQ(kopfAusBelegung(&b, luecke, 1, 80, 5).text, "belegte Abschnitte hängen nicht zusammen");
  const MelderBelegung alle{{"z", {{"1.1", true}, {"1.2", true}}}, {"y", {{"1.3", true}}}};
  // Every section is occupied, so the message names the block's length and not the occupied
  // stretch as the thing exceeded.
  kopfErgebnis zuLang = kopfAusBelegung(&b, alle, 1, 320, 0);
  EXPECT_FALSE(zuLang.gefunden);
  EXPECT_TRUE(zuLang.text.starts_with("Achs-Ausdehnung 320.0 cm passt nicht in Block (300.0 cm)"))
      << zuLang.text;
  EXPECT_FALSE(kopfAusBelegung(&b, {}, 1, 80, 5).gefunden);
  // An end of -1 means no known direction, so no head can be placed even with a matching stretch.
  EXPECT_FALSE(kopfAusBelegung(&b, mitte, -1, 80, 5).gefunden);
}

TEST(Ausdehnung, VorlaufInfoJson) {
  // The text is compared as a whole, so the order of the keys counts too.
  EXPECT_EQ(*json::marshal(VorlaufInfo{3, 91, 6, true}),
            R"({"blindVornCm":3,"achsLenCm":91,"blindHintenCm":6,"push":true})");
}

}  // namespace
}  // namespace talvor::follower
