/*
 * Covers the learned speed curves of locomotives: merging two of them, marking values that were
 * taken over rather than measured, moving curves from older places in a project, and looking up
 * the curve of a train. A curve holds tables keyed by the step number as text, so a speed, its
 * sample count and its marks belong together through the same key. Curves are stored per
 * locomotive in the File, and a train reaches its curve through its first locomotive. The
 * migrations change the File in place and leave notes for the user in WanderNotizen.
 */
#include "project/kurven.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "project/fixtures.h"

namespace talvor::project {
namespace {

using namespace testing;

// A curve with a single step; samples are the weight that a merge gives to the speed.
TrainLearnedCurve gemessen(std::string stufe, double cmPerS, int64_t proben) {
  TrainLearnedCurve k;
  k.CmPerS[stufe] = cmPerS;
  k.Samples[stufe] = proben;
  return k;
}

TEST(KurvenZusammenfuehren, WeightedMeanOfMeasuredSteps) {
  TrainLearnedCurve a = gemessen("10", 40, 5);
  a.MessRichtung["10"] = 1;
  TrainLearnedCurve b = gemessen("10", 48, 3);
  b.MessRichtung["10"] = 2;
  const TrainLearnedCurve vorher = b;
  // Both orders must agree: (40 * 5 + 48 * 3) / 8 = 43 with 8 samples, and the directions 1 and 2
  // combine to 3.
  for (auto [erste, zweite] : {std::pair{&b, &a}, std::pair{&a, &b}}) {
    auto r = KurvenZusammenfuehren(erste, zweite);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->CmPerS.at("10"), 43);
    EXPECT_EQ(r->Samples.at("10"), 8);
    EXPECT_EQ(r->MessRichtung.at("10"), 3);
  }
  EXPECT_EQ(b.CmPerS, vorher.CmPerS);  // inputs stay unchanged
  EXPECT_EQ(b.Samples, vorher.Samples);
}

TEST(KurvenZusammenfuehren, EqualWeightKeepsFirstAsBase) {
  TrainLearnedCurve a = gemessen("5", 20, 2);
  a.Steps = 28;
  a.VmaxKmh = 120;
  a.ScaleDen = 87;
  TrainLearnedCurve b = gemessen("6", 22, 2);
  b.Steps = 126;
  b.VmaxKmh = 160;
  b.ScaleDen = 160;
  b.Einlernen = false;
  // With 2 samples on each side the first argument becomes the base and supplies steps, top speed
  // and scale. Its learning switch is unset, so the value false comes from the second curve.
  auto r = KurvenZusammenfuehren(&a, &b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Steps, 28);
  EXPECT_EQ(r->VmaxKmh, 120);
  EXPECT_EQ(r->ScaleDen, 87);
  EXPECT_DOUBLE_EQ(r->CmPerS.at("6"), 22);  // a step the base lacks comes from the donor
  EXPECT_EQ(r->Einlernen, std::optional<bool>(false));
}

TEST(KurvenZusammenfuehren, MarksDecideWhichStepWins) {
  // Base (more weight) measured step 3; the donor set it by hand: the base's value stays.
  TrainLearnedCurve basis = gemessen("3", 30, 4);
  basis.CmPerS["4"] = 31;  // only taken over in the base
  basis.Samples["4"] = 1;
  basis.Uebernommen["4"] = true;
  TrainLearnedCurve spender;
  spender.CmPerS["3"] = 99;
  spender.Samples["3"] = 1;
  spender.Hand["3"] = true;
  spender.CmPerS["4"] = 35;  // measured in the donor
  spender.Samples["4"] = 2;
  // The base has 5 samples in all against 3. A measured value beats one set by hand or taken over,
  // whichever side it is on: step 3 stays 30 and gets no hand mark, and step 4 becomes 35 with its
  // 2 samples, not a mean with 31, and loses its mark.
  auto r = KurvenZusammenfuehren(&basis, &spender);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->CmPerS.at("3"), 30);
  EXPECT_FALSE(r->Hand.contains("3"));
  EXPECT_DOUBLE_EQ(r->CmPerS.at("4"), 35);
  EXPECT_EQ(r->Samples.at("4"), 2);
  EXPECT_FALSE(r->Uebernommen.contains("4"));
}

TEST(KurvenZusammenfuehren, BlockRecordsAndHops) {
  TrainLearnedCurve basis = gemessen("7", 10, 2);
  basis.BlockBelege["7"] = BlockBeleg{{1, 2}, {}};
  basis.Hops["h1"]["7"] = 10;
  TrainLearnedCurve spender = gemessen("7", 10, 1);
  spender.BlockBelege["7"] = BlockBeleg{{3, 4}, {5}};
  spender.Hops["h1"]["7"] = 20;
  spender.Hops["h2"]["7"] = 8;
  auto r = KurvenZusammenfuehren(&basis, &spender);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->BlockBelege.at("7"));
  // The donor's records are appended to those of the base and the oldest falls out: 1, 2 and 3, 4
  // become 2, 3, 4.
  EXPECT_EQ(std::vector<double>(r->BlockBelege.at("7")->Vor), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(std::vector<double>(r->BlockBelege.at("7")->Rueck), (std::vector<double>{5}));
  EXPECT_DOUBLE_EQ(r->Hops.at("h1").at("7"), 15);  // counts missing on both sides: plain mean
  // With no counts given, each side weighs the same, (10 + 20) / 2 = 15, and the result counts 2.
  // The hop h2 exists in the donor only, so its value is taken over with a count of 0.
  EXPECT_EQ(r->HopSamples.at("h1").at("7"), 2);
  EXPECT_DOUBLE_EQ(r->Hops.at("h2").at("7"), 8);
  EXPECT_EQ(r->HopSamples.at("h2").at("7"), 0);
}

TEST(KurvenZusammenfuehren, MissingSides) {
  EXPECT_FALSE(KurvenZusammenfuehren(nullptr, nullptr));
  TrainLearnedCurve a = gemessen("1", 3, 1);
  a.BlockBelege["1"] = std::nullopt;
  // With one side missing the result is a copy of the other; only two missing sides give nothing.
  auto r = KurvenZusammenfuehren(nullptr, &a);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->CmPerS.at("1"), 3);
  EXPECT_TRUE(r->BlockBelege.empty());  // the copy keeps only present block records
  EXPECT_FALSE(r->BlockBelege.isNull());
}

TEST(KurvenRaster, GridAndOriginMarks) {
  // 80 km/h as model speed at 1:87 in cm/s, about 25.54. The value 25.6 below would be 80.18 km/h
  // and so lies off the grid.
  const double achtzig = 80.0 * 100000 / 3600 / 87;
  EXPECT_TRUE(KennlinieWertAufRaster(achtzig, 87));
  EXPECT_FALSE(KennlinieWertAufRaster(25.6, 87));
  // A scale or a speed of zero is never on the grid.
  EXPECT_FALSE(KennlinieWertAufRaster(achtzig, 0));
  EXPECT_FALSE(KennlinieWertAufRaster(0, 87));

  TrainLearnedCurve k;
  k.CmPerS["3"] = achtzig;  // on the grid, one sample: marked
  k.Samples["3"] = 1;
  k.CmPerS["4"] = achtzig;  // two samples: measured
  k.Samples["4"] = 2;
  k.CmPerS["5"] = 25.6;  // off the grid
  k.Samples["5"] = 1;
  k.CmPerS["x"] = achtzig;  // no step number
  k.Samples["x"] = 1;
  // Copied before the marking, so that it still has no origin marks.
  TrainLearnedCurve mitHand = k;
  EXPECT_EQ(KurveHerkunftMarkieren(&k), 1);
  EXPECT_TRUE(k.Uebernommen.at("3"));
  EXPECT_EQ(k.Uebernommen.size(), 1u);
  EXPECT_EQ(k.UebernommenVon, "unbekannt");
  EXPECT_EQ(KurveHerkunftMarkieren(&k), 0);  // marked once only

  // One hand mark anywhere stops the marking of the whole curve, even on step 9, which has no
  // speed.
  mitHand.Hand["9"] = true;
  EXPECT_EQ(KurveHerkunftMarkieren(&mitHand), 0);
  EXPECT_TRUE(mitHand.Uebernommen.empty());
  EXPECT_EQ(KurveHerkunftMarkieren(nullptr), 0);
}

File zweiLoks() {
  File f;
  f.Locos = {lok("L1", "BR 218"), lok("L2", "V 100")};
  return f;
}

TEST(KurvenMigration, TrainCurvesMoveToTheLead) {
  File f = zweiLoks();
  Train a = zug("A", {"L1"});
  a.AltKurve = gemessen("10", 40, 5);
  Train b = zug("B", {"L1", "L2"});
  b.AltKurve = gemessen("10", 48, 3);
  b.AltEinlernen = true;
  Train ohne = zug("C", {});
  ohne.AltKurve = gemessen("2", 5, 1);
  Train aus = zug("D", {"L2"});
  aus.AltEinlernen = false;
  f.Trains = {a, b, ohne, aus};

  // L1 leads A and B, so their curves merge as 40 with 5 samples and 48 with 3 into 43 with 8. C
  // has no locomotive to take its curve, and D brings only a switch.
  migriereKurvenAufDieLok(f);

  for (const Train& t : f.Trains) {
    EXPECT_FALSE(t.AltKurve) << t.ID;
    EXPECT_FALSE(t.AltEinlernen) << t.ID;
  }
  const TrainLearnedCurve* l1 = LokKurve(&f, "L1");
  ASSERT_NE(l1, nullptr);
  EXPECT_DOUBLE_EQ(l1->CmPerS.at("10"), 43);
  EXPECT_EQ(l1->Samples.at("10"), 8);
  EXPECT_EQ(l1->Einlernen, std::optional<bool>(true));
  const TrainLearnedCurve* l2 = LokKurve(&f, "L2");
  ASSERT_NE(l2, nullptr);
  // L2 had no curve; it gets an empty one just to carry the switch from train D.
  EXPECT_TRUE(l2->CmPerS.empty());
  EXPECT_EQ(l2->Einlernen, std::optional<bool>(false));

  // One note for the curve that was dropped and one for the merge, which is named after the
  // locomotive and counts its two trains. Moving the switch of D is not reported.
  ASSERT_EQ(f.WanderNotizen.size(), 2u);
  EXPECT_EQ(f.WanderNotizen[0].Name, "Zug C");
  EXPECT_EQ(f.WanderNotizen[0].Msg,
            "Kennlinie: der Zug hat keine Lok — seine eingelernte Kennlinie hatte keinen Träger "
            "und ist entfallen.");
  EXPECT_EQ(f.WanderNotizen[1].Name, "BR 218");
  EXPECT_EQ(f.WanderNotizen[1].Msg,
            "Kennlinie: 2 Züge hatten diese Lok an der Spitze — ihre eingelernten Kennlinien "
            "sind zu einer zusammengeführt. Jeder Zug mit dieser Lok an der Spitze fährt danach.");

  const size_t notizen = f.WanderNotizen.size();
  // The old members of the trains were cleared by the first run, so a second run neither merges
  // again nor repeats the notes.
  migriereKurvenAufDieLok(f);  // nothing left to move
  EXPECT_EQ(f.WanderNotizen.size(), notizen);
}

TEST(KurvenMigration, LearningOffKeepsTheLocosOwnSwitch) {
  File f = zweiLoks();
  TrainLearnedCurve eigene = gemessen("1", 2, 1);
  // The switch of the locomotive is already set, so the false from the train must not replace it;
  // in the test above L2 had none and took it.
  eigene.Einlernen = true;
  LokKurveSetzen(&f, "L1", eigene);
  Train t = zug("A", {"L1"});
  t.AltEinlernen = false;
  f.Trains = {t};
  migriereKurvenAufDieLok(f);
  ASSERT_NE(LokKurve(&f, "L1"), nullptr);
  EXPECT_EQ(LokKurve(&f, "L1")->Einlernen, std::optional<bool>(true));
  EXPECT_TRUE(f.WanderNotizen.empty());
}

TEST(KurvenMigration, SpeedCurveLearnedThroughATrain) {
  File f;
  f.TrackPlan.Model = json::Value::Object{{"settings", json::Value::Object{{"gauge", "H0"}}}};
  Loco l = lok("L1", "BR 218", "dcc");
  // This source mark is what makes the curve move; the second locomotive has none and keeps its
  // curve.
  l.SpeedCurve.Quelle = "zug";
  l.SpeedCurve.Forward = {0, 150};
  Loco optionen = lok("L2", "V 100");
  optionen.Options = json::Value::Object{{"learnFromTrain", false}, {"learnNenner", 87}, {"x", 1}};
  optionen.SpeedCurve.Forward = {100};
  f.Locos = {l, optionen};

  lokZugKurveUmziehen(f);

  const TrainLearnedCurve* k = LokKurve(&f, "L1");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->CmPerS.size(), 1u);
  // The list starts at step 1: the 0 there is skipped, and 150 at step 2 stands for 15.0 km/h,
  // which is 4.789 cm/s at 1:87.
  EXPECT_NEAR(k->CmPerS.at("2"), 4.789, 0.001);
  EXPECT_EQ(k->Samples.at("2"), 1);
  // The value was not measured on this locomotive's own account, so it is marked as taken over,
  // with one sample.
  EXPECT_TRUE(k->Uebernommen.at("2"));
  EXPECT_EQ(k->UebernommenVon, "unbekannt");
  EXPECT_EQ(k->Steps, 28);
  // The scale follows from the gauge H0 in the track plan set at the start.
  EXPECT_EQ(k->ScaleDen, 87);
  // The old list is emptied once its values have moved, so they exist in one place only.
  EXPECT_TRUE(f.Locos[0].SpeedCurve.Forward.empty());
  EXPECT_EQ(f.Locos[0].SpeedCurve.Quelle, "");
  ASSERT_EQ(f.WanderNotizen.size(), 1u);
  EXPECT_EQ(f.WanderNotizen[0].Name, "BR 218");

  // Not from a train: the curve stays, only the old options go.
  EXPECT_EQ(f.Locos[1].SpeedCurve.Forward.size(), 1u);
  EXPECT_EQ(f.Locos[1].Options, (json::Value(json::Value::Object{{"x", 1}})));
  EXPECT_EQ(LokKurve(&f, "L2"), nullptr);
}

TEST(KurvenAccessors, LeadLocomotive) {
  File f = zweiLoks();
  Train t = zug("A", {"L2", "L1"});
  EXPECT_EQ(ZugKurve(&f, t), nullptr);
  // The curve is stored under L2, the first locomotive of the train, not under the train.
  EXPECT_TRUE(ZugKurveSetzen(&f, t, gemessen("1", 1, 1)));
  EXPECT_NE(LokKurve(&f, "L2"), nullptr);
  // Compares addresses: both lookups must lead to the same stored curve, not to equal copies.
  EXPECT_EQ(ZugKurve(&f, t), LokKurve(&f, "L2"));
  EXPECT_FALSE(ZugKurveSetzen(&f, zug("B", {}), gemessen("1", 1, 1)));
  EXPECT_FALSE(ZugKurveSetzen(nullptr, t, std::nullopt));
  // Setting no value removes the entry, and this still counts as success because the train has a
  // lead.
  EXPECT_TRUE(ZugKurveSetzen(&f, t, std::nullopt));
  EXPECT_EQ(LokKurve(&f, "L2"), nullptr);
  EXPECT_EQ(LokKurve(&f, ""), nullptr);
}

// The kept lookup answers as a fresh one after every kind of change to the curves or the lead;
// a kept entry that was removed or replaced would also trip the address checker.
TEST(KurvenAccessors, KeptLeadCurveFollowsEveryChange) {
  File f = zweiLoks();
  Train t = zug("A", {"L2", "L1"});
  // Lives through all steps, so that each change meets an answer remembered from before it.
  ZugKurveGemerkt g;
  // The steps build on one another and must run in this order. They cover a new, replaced and
  // removed entry, a change of lead, and a whole File assigned anew.
  const std::vector<std::pair<const char*, std::function<void()>>> schritte = {
      {"no curve yet", [] {}},
      {"curve set", [&] { LokKurveSetzen(&f, "L2", gemessen("1", 1, 1)); }},
      {"nothing changed", [] {}},
      {"curve replaced", [&] { LokKurveSetzen(&f, "L2", gemessen("2", 2, 1)); }},
      {"other lead without curve", [&] { t.Locos = {fz("L1")}; }},
      {"other lead's curve set", [&] { LokKurveSetzen(&f, "L1", gemessen("3", 3, 1)); }},
      {"first lead again",
       [&] {
         t.Locos = {fz("L2"), fz("L1")};
       }},
      {"other curve removed", [&] { LokKurveSetzen(&f, "L1", std::nullopt); }},
      {"file assigned anew", [&] { f = File(f); }},
      {"entry emptied in place", [&] { f.Eingelernt["L2"].reset(); }},
      {"entry filled in place", [&] { f.Eingelernt["L2"] = gemessen("4", 4, 1); }},
      {"curve removed", [&] { LokKurveSetzen(&f, "L2", std::nullopt); }},
      {"lead without id",
       [&] {
         // An entry under the empty id is planted on purpose, so that the kept lookup must treat a
         // lead without id just as ZugKurve does.
         f.Eingelernt[""] = gemessen("5", 5, 1);
         t.Locos = {fz("")};
       }},
      {"no locomotives", [&] { t.Locos.clear(); }},
  };
  for (const auto& [was, schritt] : schritte) {
    schritt();
    EXPECT_EQ(g.kurve(f, t), ZugKurve(&f, t)) << was;
    // Nothing changed since the line above, so this asks for the remembered answer itself.
    EXPECT_EQ(g.kurve(f, t), ZugKurve(&f, t)) << was << ", asked again";
  }
}

}  // namespace
}  // namespace talvor::project
