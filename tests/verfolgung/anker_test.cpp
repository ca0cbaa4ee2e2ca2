// Section anchors: which edges anchor, where the head goes, and the deviation text.
#include "verfolgung/anker.h"

#include <gtest/gtest.h>

namespace talvor::verfolgung {
namespace {

using follower::FollowerBlock;
using follower::FollowerMelder;
using follower::followerTrainState;

// Block A is 200 cm long with two sections of 100 cm, 1.1 from 0 to 100 and 1.2 from 100 to 200.
// Z1 stands at 95 cm and runs toward end 1, so 1.1 is its own section and 1.2 the next one.
struct Anker : ::testing::Test {
  follower::FahrKarte topo;
  std::vector<ankerZug> placed{{"Z1", "A"}};
  follower::ZugStaende trainSt;
  follower::MelderZeiten fall;
  base::Time now = base::Time::fromUnixMilli(1'700'000'000'000);

  void SetUp() override {
    FollowerBlock a;
    a.ID = "A";
    a.CmLen = 200;
    a.Melders.push_back(FollowerMelder{"z", "1.1", 100, ""});
    a.Melders.push_back(FollowerMelder{"z", "1.2", 100, ""});
    topo["A"] = a;
    followerTrainState st;
    st.BlockID = "A";
    st.ForwardEnd = 1;
    st.PosCm = 95;
    trainSt["Z1"] = st;
  }
  ankerEntscheid pruefen(const std::string& addr, int64_t step = 10) {
    // The input points at the fixture's members, so a test changes the map, the trains or the fall
    // times and simply asks again.
    ankerEingabe e;
    e.topo = &topo;
    e.itf = "z";
    e.addr = addr;
    e.placed = &placed;
    e.trainSt = &trainSt;
    e.lokVon = [step](const std::string&) { return follower::followerLoco{step, 1, false}; };
    e.fall = &fall;
    e.now = now;
    return pruefen(e);
  }
  static ankerEntscheid pruefen(const ankerEingabe& e) { return ankerPruefen(e); }
};

TEST_F(Anker, TheNextSectionAndTheOwnOnePutTheHeadOnTheEdge) {
  ankerEntscheid r = pruefen("1.2");
  ASSERT_TRUE(r.anker);
  // Section 1.2 begins at 100 cm for a train running to end 1; with the blind length of 8 cm the
  // head goes to 108.
  const double kopf = ankerKopfCm(r.span, 1, 8, 200);
  EXPECT_DOUBLE_EQ(kopf, 108);
  // A search from position 0 that returns 0 checks the beginning of the text only. The 13.0 cm are
  // 108 - 95.
  EXPECT_EQ(modellAbgleichText(*r.st, kopf, 200, "z 1.2", 10).rfind(
                "MODELL-ABGLEICH in A: das Modell lag 13.0 cm zurück (Melder z 1.2, jetzt 108.0 "
                "von 200.0 cm). Gerechnet wurde mit 0.00 cm/s — FS 0.0 effektiv, 10 kommandiert, "
                "Stufen-Kurve.",
                0),
            0u);
  // An edge from the section the head is already in puts it back to that section's near edge: 0 +
  // 8 = 8 cm, so the model was 95 - 8 = 87 cm ahead.
  r = pruefen("1.1");
  ASSERT_TRUE(r.anker);
  EXPECT_DOUBLE_EQ(ankerKopfCm(r.span, 1, 8, 200), 8);
  EXPECT_NE(modellAbgleichText(*r.st, 8, 200, "z 1.1", 10).find("87.0 cm voraus"),
            std::string::npos);
  // The block by the caller's name for it, asked only when there is a text.
  int gefragt = 0;
  const auto name = [&gefragt](const std::string& b) {
    ++gefragt;
    return "Nord (" + b + ")";
  };
  EXPECT_EQ(modellAbgleichText(*r.st, 8, 200, "z 1.1", 10, name)
                .rfind("MODELL-ABGLEICH in Nord (A): ", 0),
            0u);
  // A move of 1 cm gives an empty text, so the count of name lookups must stay at the one from the
  // text before.
  EXPECT_EQ(modellAbgleichText(*r.st, r.st->PosCm + 1, 200, "z 1.1", 10, name), "");
  EXPECT_EQ(gefragt, 1);
  // Toward end 0 from 105 cm: section 1 lies ahead, its far edge minus the blind length.
  trainSt["Z1"].ForwardEnd = 0;
  trainSt["Z1"].PosCm = 105;
  r = pruefen("1.1");
  ASSERT_TRUE(r.anker);
  EXPECT_DOUBLE_EQ(ankerKopfCm(r.span, 0, 8, 200), 92);
  // Small deviations move silently.
  EXPECT_EQ(modellAbgleichText(*r.st, 107.9, 200, "z 1.1", 10), "");
}

TEST_F(Anker, EdgesThatCannotComeFromTheNoseAreRefused) {
  // A contact that was gone for 4.9 s is taken for a dropout under the train; after 5.1 s the same
  // edge anchors.
  fall["z"]["1.2"] = now.add(-std::chrono::milliseconds(4900));
  ankerEntscheid r = pruefen("1.2");
  EXPECT_FALSE(r.anker);
  EXPECT_TRUE(r.protokoll);
  EXPECT_EQ(r.sample.Reject, "Melder war 4.90 s weg und kommt zurück — Aussetzer unter dem Zug, "
                             "keine Ankunft");
  EXPECT_EQ(r.sample.Where, "A Melder 1.2");
  EXPECT_EQ(r.sample.Step, 10);
  fall["z"]["1.2"] = now.add(-std::chrono::milliseconds(5100));
  EXPECT_TRUE(pruefen("1.2").anker);

  // The fall time is still the 5.1 s that passed above, so step 0 alone is the reason here.
  EXPECT_EQ(pruefen("1.2", 0).sample.Reject,
            "Zug steht (Fahrstufe 0) — die Flanke stammt dann nicht von seiner Nase");
  // At 20 cm the head is still in section 1 and 1.2 is still next. Being 80 cm short of the edge
  // is no reason to refuse; only the order of the sections counts.
  trainSt["Z1"].PosCm = 20;
  EXPECT_EQ(pruefen("1.2").anker, true);
  // Toward end 0 the section after 1 would be 0, which does not exist, so an edge on section 2
  // cannot fit.
  trainSt["Z1"].ForwardEnd = 0;
  trainSt["Z1"].PosCm = 20;
  EXPECT_EQ(pruefen("1.2").sample.Reject,
            "Flanke auf Abschnitt 2, erwartet war 0 (Modell bei 20.0 cm = Abschnitt 1, Richtung "
            "Ende 0)");
  // Z2 has no tracking state; being placed in the block is enough. This reason also comes before
  // the section mismatch, which still holds.
  placed.push_back({"Z2", "A"});
  r = pruefen("1.2");
  EXPECT_EQ(r.sample.Reject,
            "2 Züge in diesem Block — wessen Achse das war, ist nicht zu entscheiden");
  // Sections that do not add up: no anchor; the record only with a train in the block.
  topo["A"].Melders[1].LenCm = 50;
  // The sections now add up to 150 cm in a block of 200.
  placed.clear();
  r = pruefen("1.2");
  EXPECT_FALSE(r.anker);
  EXPECT_FALSE(r.protokoll);
}

}  // namespace
}  // namespace talvor::verfolgung
