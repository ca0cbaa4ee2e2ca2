// Near misses, pieces laid twice and separators without effect, as tables of small plans.
#include "gleisgeometrie/planbefunde.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::lies;
using test::modell;
using test::stueck;
using test::trenn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A 100 px straight from (x, y), turned by rot degrees.
std::string gerade(int id, double x, double y, double rot = 0) {
  // The fixed length makes the expected distances easy to read off: an unturned piece at x ends at
  // x + 100.
  return stueck(id, "straight", x, y, rot, R"("length": 100)");
}

TEST(KnappeAnschluesse, Faelle) {
  struct Fall {
    std::string name;
    std::vector<std::string> teile;
    size_t paare;
    double abstand;
    bool ueber;
  };
  // Piece 1 ends at x = 100, so a second piece at 120 leaves a gap of 20 and one at 70 overlaps by
  // 30. Turning the second piece by 15° leaves the two ends facing at 165°, which is still
  // accepted; 30° is not. A gap of 5 px already counts as joined and is therefore no near miss.
  const std::vector<Fall> faelle = {
      {"verbunden bei 5 px", {gerade(1, 0, 0), gerade(2, 105, 0)}, 0, 0, false},
      {"Lücke 20 px", {gerade(1, 0, 0), gerade(2, 120, 0)}, 1, 20, false},
      {"Lücke 40 px", {gerade(1, 0, 0), gerade(2, 140, 0)}, 0, 0, false},
      {"seitlich 10 px", {gerade(1, 0, 0), gerade(2, 120, 10)}, 0, 0, false},
      {"165°", {gerade(1, 0, 0), gerade(2, 120, 0, 15)}, 1, 20, false},
      {"150°", {gerade(1, 0, 0), gerade(2, 120, 0, 30)}, 0, 0, false},
      {"Überlapp 30 px", {gerade(1, 0, 0), gerade(2, 70, 0)}, 1, 30, true},
  };
  for (const Fall& f : faelle) {
    Plan plan = lies(modell(f.teile));
    std::vector<KnappesPaar> p = KnappeAnschluesse(plan);
    ASSERT_EQ(p.size(), f.paare) << f.name;
    // For cases without a pair the check ends here, as the lines below read p[0].
    if (p.empty()) continue;
    EXPECT_NEAR(p[0].Abstand, f.abstand, 1e-6) << f.name;
    EXPECT_EQ(p[0].Ueberlapp, f.ueber) << f.name;
    EXPECT_EQ(p[0].A.ID, 1) << f.name;
  }
}

TEST(KnappeAnschluesse, VerbundenerPortUndReihenfolge) {
  // Piece 2 joins piece 1's far end at a right angle; piece 3 faces that end 12 px away.
  Plan verbunden = lies(modell({gerade(1, 0, 0), gerade(2, 100, 0, 90), gerade(3, 112, 0)}));
  // The end at x = 100 is already joined to piece 2, so the gap to piece 3 does not count, even
  // though the angle between 1 and 2 is not straight.
  EXPECT_THAT(KnappeAnschluesse(verbunden), IsEmpty());
  Plan ohne = lies(modell({gerade(1, 0, 0), gerade(3, 112, 0)}));
  EXPECT_EQ(KnappeAnschluesse(ohne).size(), 1u);
  // Gaps of 25 and 12 px: the 12 px one first.
  Plan zwei =
      lies(modell({gerade(1, 0, 0), gerade(2, 125, 0), gerade(3, 0, 300), gerade(4, 112, 300)}));
  std::vector<KnappesPaar> p = KnappeAnschluesse(zwei);
  // The wider gap comes first in the plan, so this order shows that the result is sorted by
  // distance.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NEAR(p[0].Abstand, 12, 1e-6);
  EXPECT_NEAR(p[1].Abstand, 25, 1e-6);
}

TEST(KnappeAnschluesse, IndexGleichAllenPaaren) {
  std::mt19937 zufall(7);
  std::uniform_real_distribution<double> ort(0, 1500), winkel(0, 360);
  std::vector<std::string> teile;
  for (int i = 1; i <= 300; ++i) {
    // Two thirds of the pieces lie level, in either direction, so that enough ends face each
    // other; the rest point anywhere.
    double rot = i % 3 == 0 ? 180 : i % 3 == 1 ? 0 : winkel(zufall);
    teile.push_back(gerade(i, ort(zufall), ort(zufall), rot));
  }
  Plan plan = lies(modell(teile));
  // Both searches run on the same plan; the second one, which tries all pairs, is the measure for
  // the first.
  std::vector<KnappesPaar> a = KnappeAnschluesse(plan), b = knappeAnschluesseAllePaare(plan);
  ASSERT_EQ(a.size(), b.size());
  // An empty result on both sides would prove nothing.
  EXPECT_GT(a.size(), 0u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].A.ID, b[i].A.ID);
    EXPECT_EQ(a[i].B.ID, b[i].B.ID);
    EXPECT_EQ(a[i].PortA, b[i].PortA);
    // The distances are compared exactly, without tolerance, so both ways must compute them alike.
    EXPECT_EQ(a[i].Abstand, b[i].Abstand);
  }
}

TEST(KnappFolgen, BlockendeDasDieStelleErreicht) {
  // The gap runs from x = 100 to 120 between pieces 1 and 2. Block B sits on piece 1 and reaches
  // it; block C on piece 3 lies 400 px away and must not appear.
  Plan plan = lies(modell({gerade(1, 0, 0), gerade(2, 120, 0), gerade(3, 0, 400)},
                          {test::block("B", 1), test::block("C", 3)}));
  std::vector<KnappesPaar> p = KnappeAnschluesse(plan);
  ASSERT_EQ(p.size(), 1u);
  std::vector<std::vector<AbgeschnittenesEnde>> f = KnappFolgen(plan, p);
  // The result holds one list for each pair passed in, so f[0] belongs to p[0].
  ASSERT_EQ(f.size(), 1u);
  ASSERT_EQ(f[0].size(), 1u);
  EXPECT_EQ(f[0][0].BlockID, "B");
  EXPECT_EQ(f[0][0].Ende, 1);
  // No pairs give no lists at all.
  EXPECT_THAT(KnappFolgen(plan, {}), IsEmpty());
}

// Reduces each finding to (id that stays, id laid twice), so the tables below can compare plain
// numbers.
std::vector<std::pair<double, double>> paare(const std::vector<DoppelPaar>& d) {
  std::vector<std::pair<double, double>> out;
  for (const DoppelPaar& p : d) out.push_back({p.Bleibt.ID, p.Doppelt.ID});
  return out;
}

TEST(DoppeltGelegte, Faelle) {
  using P = std::pair<double, double>;
  // The piece with the lower id stays and the other is reported.
  EXPECT_THAT(paare(DoppeltGelegte(lies(modell({gerade(3, 0, 0), gerade(5, 0, 0)})))),
              ElementsAre(P{3, 5}));
  // Drawn reversed: the same two ends.
  EXPECT_THAT(paare(DoppeltGelegte(lies(modell({gerade(5, 100, 0, 180), gerade(3, 0, 0)})))),
              ElementsAre(P{3, 5}));
  // Both extra pieces are paired with 3, the lowest id, and not with each other. The result is
  // ordered by the id laid twice, although 9 comes first in the plan.
  EXPECT_THAT(
      paare(DoppeltGelegte(lies(modell({gerade(9, 0, 0), gerade(3, 0, 0), gerade(5, 0, 0)})))),
      ElementsAre(P{3, 5}, P{3, 9}));
  // Turnouts are left out of this search, even when two lie exactly on each other.
  EXPECT_THAT(DoppeltGelegte(
                  lies(modell({stueck(3, "turnout_left", 0, 0), stueck(5, "turnout_left", 0, 0)}))),
              IsEmpty());
}

TEST(TrennstellenOhneWirkung, Faelle) {
  struct Fall {
    std::string name;
    std::vector<std::string> teile;
    std::string trennstelle;
    std::string grund;  // "" for none
    double nachbar;     // 0 for none
  };
  // On a 100 px piece t = 0.9 is 10 px from the end and t = 0.87 is 13 px, so these two cases
  // enclose the 12 px limit. For the turntable the separator sits on piece 2 itself, so the reason
  // concerns that piece and no neighbour is given.
  const std::vector<Fall> faelle = {
      {"Mitte", {gerade(1, 0, 0)}, trenn("s", 1, 0.5), "", 0},
      {"weiter ins Gerade", {gerade(1, 0, 0), gerade(2, 100, 0)}, trenn("s", 1, 1), "", 0},
      {"offenes Ende", {gerade(1, 0, 0)}, trenn("s", 1, 1), "gleisende", 0},
      {"10 px vor dem Ende", {gerade(1, 0, 0)}, trenn("s", 1, 0.9), "gleisende", 0},
      {"13 px vor dem Ende", {gerade(1, 0, 0)}, trenn("s", 1, 0.87), "", 0},
      {"an der Weiche",
       {gerade(1, 0, 0), stueck(2, "turnout_left", 100, 0)},
       trenn("s", 1, 1),
       "an-weiche",
       2},
      {"an der Drehscheibe",
       {gerade(1, 0, 0), stueck(2, "turntable", 100, 0)},
       trenn("s", 2, 0.5),
       "auf-bauteil",
       0},
      {"auf der Dreiwegweiche", {stueck(2, "dreiweg", 0, 0)}, trenn("s", 2, 0.5), "auf-weiche", 0},
      {"gelöschtes Teil", {gerade(1, 0, 0)}, trenn("s", 7, 0.5), "", 0},
  };
  for (const Fall& f : faelle) {
    Plan plan = lies(modell(f.teile, {}, {f.trennstelle}));
    std::vector<TrennstelleOhneWirkung> t = TrennstellenOhneWirkung(&plan);
    // An empty reason stands for no finding at all, not for a finding without a reason.
    if (f.grund.empty()) {
      EXPECT_THAT(t, IsEmpty()) << f.name;
      continue;
    }
    ASSERT_EQ(t.size(), 1u) << f.name;
    EXPECT_EQ(t[0].Grund, f.grund) << f.name;
    // 0 can stand for no neighbour because the pieces in the table have the ids 1 and 2.
    EXPECT_EQ(t[0].Nachbar ? t[0].Nachbar->ID : 0, f.nachbar) << f.name;
  }
  // A null plan is allowed and gives an empty result.
  EXPECT_THAT(TrennstellenOhneWirkung(nullptr), IsEmpty());
}

}  // namespace
}  // namespace talvor::gleisgeometrie
