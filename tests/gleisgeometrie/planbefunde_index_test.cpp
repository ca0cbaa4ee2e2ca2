// The plan check's pairwise searches through the nearness index find what the walks over every
// pair found before: the pieces laid twice and the separators without effect, compared with the
// earlier all-pairs code (kept here as the reference) on generated plans, finding for finding
// in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gleisgeometrie/konstanten.h"
#include "gleisgeometrie/linien.h"
#include "gleisgeometrie/planbefunde.h"
#include "gleisgeometrie/spans.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::lies;
using test::modell;
using test::stueck;
using test::trenn;

// --- The reference: the searches as they were, every piece against every other ---

struct StueckLage {
  // The two ends and the middle of a piece in world coordinates; mitte stays empty when the piece
  // yields no sample points.
  Port a, b;
  std::optional<Punkt> mitte;
};

// Two pieces lie on each other when both ends and the middles are closer than kFangPx. The middle
// is needed because two curves bent to opposite sides can share both ends.
bool doppeltGelegt(const StueckLage& x, const StueckLage& y) {
  // Without a middle there is nothing to compare, so such a piece never counts as laid twice.
  if (!x.mitte || !y.mitte) return false;
  auto nah = [](const Port& p, const Port& q) {
    return abstand(p.X, p.Y, q.X, q.Y) < konst::kFangPx;
  };
  // The ends may match crosswise, since the same track can be drawn from either side.
  bool enden = (nah(x.a, y.a) && nah(x.b, y.b)) || (nah(x.a, y.b) && nah(x.b, y.a));
  return enden && abstand(x.mitte->X, x.mitte->Y, y.mitte->X, y.mitte->Y) < konst::kFangPx;
}

std::vector<DoppelPaar> doppeltGelegteAllePaare(const Plan& plan) {
  std::vector<std::pair<const Instanz*, StueckLage>> kandidaten;
  for (const Instanz& i : plan.Instanzen) {
    if (!Blockfaehig(i.Art)) continue;
    const std::vector<Port> ps = WeltPortsFuer(plan, i);
    StueckLage lage;
    if (!ps.empty()) {
      // The first and last port are only the fallback; ports named A and B replace them below,
      // wherever they stand in the list.
      lage.a = ps.front();
      lage.b = ps.back();
      for (const Port& p : ps) {
        if (p.ID == "A") lage.a = p;
        if (p.ID == "B") lage.b = p;
      }
    }
    std::vector<Punkt> proben = Weltproben(i, plan.Parameter);
    // For an even number of samples this takes the lower of the two middle ones: index 2 of five,
    // index 1 of four.
    if (!proben.empty()) lage.mitte = proben[(proben.size() - 1) / 2];
    // The pointer refers into plan.Instanzen, which must not change while the candidates are in
    // use.
    kandidaten.push_back({&i, lage});
  }
  std::vector<DoppelPaar> out;
  for (const auto& [k, lage] : kandidaten) {
    const Instanz* bleibt = nullptr;
    // Each piece is paired with the lowest smaller id it lies on, so 3, 5 and 9 in one place give
    // (3, 5) and (3, 9) but not (5, 9). Pieces that share an id never pair with each other.
    for (const auto& [o, andere] : kandidaten)
      if (o->ID < k->ID && doppeltGelegt(lage, andere) && (!bleibt || o->ID < bleibt->ID))
        bleibt = o;
    if (bleibt) out.push_back({*bleibt, *k});
  }
  // Ids can repeat in the generated plans, so the sort must be stable: equal ids keep plan order,
  // and the comparison goes by position.
  std::stable_sort(out.begin(), out.end(), [](const DoppelPaar& a, const DoppelPaar& b) {
    return a.Doppelt.ID < b.Doppelt.ID;
  });
  return out;
}

// Distances in px: below kVerbunden a line end counts as touching a point, and below kTrennEnde a
// separator counts as sitting at the end of its line. Both are literals here, so they do not
// follow changes made elsewhere.
constexpr double kVerbunden = 8;
constexpr double kTrennEnde = 12;

bool istWeiche(std::string_view art) {
  return art == "turnout_left" || art == "turnout_right" || art == "bogen_left" ||
         art == "bogen_right" || art == "y" || art == "dreiweg" || art == "dkw" || art == "ekw";
}

// Either end of any line of the piece will do; lines without points are passed over.
bool liniensEndeBei(linienSpeicher& ls, double pieceID, const Punkt& p) {
  for (const Linie& l : ls.linien(pieceID))
    if (!l.Pts.empty() &&
        (abstand(l.Pts.front(), p) < kVerbunden || abstand(l.Pts.back(), p) < kVerbunden))
      return true;
  return false;
}

std::vector<TrennstelleOhneWirkung> trennstellenAllePaare(const Plan* plan) {
  std::vector<TrennstelleOhneWirkung> out;
  if (plan == nullptr) return out;
  linienSpeicher ls(*plan);
  for (const Trennstelle& s : plan->Trennstellen) {
    // A separator on a piece that does not exist is left out here; reading the plan already
    // reports it.
    const Instanz* teil = plan->nachInstanz(s.PieceID);
    if (teil == nullptr) continue;
    // On a piece that cannot carry a block the separator has no effect wherever it sits, so
    // neither line nor t is looked at and no neighbour is named.
    if (!Blockfaehig(teil->Art)) {
      out.push_back({s, istWeiche(teil->Art) ? "auf-weiche" : "auf-bauteil", *teil, std::nullopt});
      continue;
    }
    const std::vector<Linie>& linien = ls.linien(teil->ID);
    if (s.Line < 0 || static_cast<size_t>(s.Line) >= linien.size() || linien[s.Line].Pts.empty())
      continue;
    std::optional<Punkt> punkt = ls.sepPunkt(s.Line, teil->ID, s.T);
    if (!punkt) continue;
    const Linie& l = linien[s.Line];
    std::optional<Punkt> ende;
    // On a line so short that both ends are within reach, the front end wins. The end is copied as
    // a point, so the searches below no longer need the line.
    if (abstand(l.Pts.front(), *punkt) < kTrennEnde)
      ende = l.Pts.front();
    else if (abstand(l.Pts.back(), *punkt) < kTrennEnde)
      ende = l.Pts.back();
    if (!ende) continue;
    // The separator does its work if track that can carry a block goes on from this end. Other
    // pieces with the same id as this one are not counted as a continuation.
    const bool weiter =
        std::any_of(plan->Instanzen.begin(), plan->Instanzen.end(), [&](const Instanz& o) {
          return o.ID != teil->ID && Blockfaehig(o.Art) && liniensEndeBei(ls, o.ID, *ende);
        });
    if (weiter) continue;
    TrennstelleOhneWirkung t{s, "gleisende", *teil, std::nullopt};
    // Pieces that can carry a block were ruled out just above, so whatever touches here is a
    // turnout or another such piece. The first in plan order is named; if there is none, the
    // reason stays "gleisende".
    for (const Instanz& o : plan->Instanzen) {
      if (&o == teil || o.ID == teil->ID || !liniensEndeBei(ls, o.ID, *ende)) continue;
      t.Nachbar = o;
      t.Grund = istWeiche(o.Art) ? "an-weiche" : "auf-bauteil";
      break;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// --- Generated plans ---

// Pieces of several kinds on a coarse grid (so that ends meet, pieces lie on each other and
// ids repeat), some turned, some far off; separators on pieces that exist and on some that do
// not, at the ends and in the middle.
std::string erzeugt(unsigned saat, int stuecke) {
  // The seed fixes the generator's numbers, but the standard leaves the distributions to the
  // library, so plans may differ between platforms. Adding or moving a draw changes everything
  // generated after it.
  std::mt19937 zufall(saat);
  // Kinds named several times are drawn more often: four of the twelve entries are straights.
  const std::vector<std::string> arten = {"straight",      "straight", "straight",  "curve",
                                          "turnout_left",  "dreiweg",  "turntable", "buffer",
                                          "turnout_right", "straight", "crossing",  "flex"};
  std::uniform_int_distribution<int> art(0, static_cast<int>(arten.size()) - 1);
  // The grid grows with the root of the piece count, so it stays about equally full: 210 pieces
  // fall on 15 by 15 places.
  std::uniform_int_distribution<int> raster(0, std::max(2, static_cast<int>(std::sqrt(stuecke))));
  std::uniform_int_distribution<int> wuerfel(0, 99);
  std::vector<std::string> teile, trennstellen;
  for (int i = 1; i <= stuecke; ++i) {
    const std::string& a = arten[static_cast<size_t>(art(zufall))];
    double x = raster(zufall) * 120.0, y = raster(zufall) * 120.0;
    const int w = wuerfel(zufall);
    if (w < 5) {
      x += 3;  // laid a little off a neighbour
    } else if (w < 7) {
      x = 1e7;  // far away
    }
    // One draw decides offset, rotation and separator together. A remainder of 3 gives an odd
    // angle, such as 25.2° for w = 7.
    const double rot = w % 4 == 0 ? 180 : w % 4 == 1 ? 90 : w % 4 == 2 ? 0 : w * 3.6;
    // Every tenth id comes again.
    const int id = i % 10 == 0 ? i - 5 : i;
    std::string mehr;
    if (a == "flex")
      mehr = R"("a":{"x":)" + zahlText(x) + R"(,"y":)" + zahlText(y) + R"(,"angle":0},"b":{"x":)" +
             zahlText(x + 240) + R"(,"y":)" + zahlText(y) + R"(,"angle":0})";
    teile.push_back(stueck(id, a, x, y, rot, mehr));
    if (w % 3 == 0) {
      // For example w = 6 gives the far end, 15 the middle, 21 a place shortly before the end and
      // 3 the start. Only w = 0 refers to an id that no piece has.
      const double t = w % 2 == 0 ? 1.0 : w % 5 == 0 ? 0.5 : w % 7 == 0 ? 0.93 : 0.0;
      trennstellen.push_back(trenn("s" + std::to_string(i), w < 3 ? stuecke + 50 : id, t));
    }
  }
  // A long row of straights end to end with separators at every joint.
  for (int i = 0; i < stuecke / 10; ++i) {
    // The ids start far above the generated ones and the row lies at y = -600, away from the grid,
    // which begins at 0.
    teile.push_back(stueck(100000 + i, "straight", i * 120.0, -600));
    trennstellen.push_back(trenn("r" + std::to_string(i), 100000 + i, 1));
  }
  return modell(teile, {}, trennstellen);
}

void gleich(const std::vector<DoppelPaar>& a, const std::vector<DoppelPaar>& b) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next comparison.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].Bleibt.ID, b[i].Bleibt.ID) << i;
    EXPECT_EQ(a[i].Doppelt.ID, b[i].Doppelt.ID) << i;
    EXPECT_EQ(a[i].Doppelt.Art, b[i].Doppelt.Art) << i;
    // Ids can repeat, so the position is compared as well to tell which of the pieces was meant.
    EXPECT_EQ(a[i].Doppelt.PX, b[i].Doppelt.PX) << i;
    EXPECT_EQ(a[i].Bleibt.PX, b[i].Bleibt.PX) << i;
  }
}

void gleich(const std::vector<TrennstelleOhneWirkung>& a,
            const std::vector<TrennstelleOhneWirkung>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].Stelle.ID, b[i].Stelle.ID) << i;
    EXPECT_EQ(a[i].Grund, b[i].Grund) << i;
    EXPECT_EQ(a[i].Bauteil.ID, b[i].Bauteil.ID) << i;
    EXPECT_EQ(a[i].Bauteil.PX, b[i].Bauteil.PX) << i;
    // This has to be an ASSERT, because the lines below read both neighbours once the first one is
    // set.
    ASSERT_EQ(a[i].Nachbar.has_value(), b[i].Nachbar.has_value()) << i;
    if (a[i].Nachbar) {
      EXPECT_EQ(a[i].Nachbar->ID, b[i].Nachbar->ID) << i;
      EXPECT_EQ(a[i].Nachbar->PX, b[i].Nachbar->PX) << i;
    }
  }
}

TEST(PlanbefundeIndex, DieSucheUeberDenIndexFindetWasAllePaareFanden) {
  size_t doppelt = 0, trenn = 0, nachbarn = 0;
  for (unsigned saat = 1; saat <= 12; ++saat) {
    SCOPED_TRACE(saat);
    // The plans grow with the seed, from 210 pieces to 870.
    const Plan plan = lies(erzeugt(saat, 150 + 60 * static_cast<int>(saat)));
    const std::vector<DoppelPaar> d = DoppeltGelegte(plan);
    gleich(d, doppeltGelegteAllePaare(plan));
    const std::vector<TrennstelleOhneWirkung> t = TrennstellenOhneWirkung(&plan);
    gleich(t, trennstellenAllePaare(&plan));
    doppelt += d.size();
    trenn += t.size();
    for (const TrennstelleOhneWirkung& x : t) nachbarn += x.Nachbar ? 1 : 0;
  }
  // The plans have findings of every kind to compare.
  EXPECT_GT(doppelt, 20u);
  // Without these lower bounds the test would also pass if both searches found nothing.
  EXPECT_GT(trenn, 20u);
  EXPECT_GT(nachbarn, 5u);
}

// Non-finite positions and pieces all in one place.
TEST(PlanbefundeIndex, AuchMitUnendlichenLagenUndAllemAnEinerStelle) {
  std::vector<std::string> teile, trennstellen;
  for (int i = 1; i <= 40; ++i) {
    // Every third piece is a turnout, and even ids are turned by 180°, so the straights leave the
    // origin in two opposite directions.
    teile.push_back(stueck(i, i % 3 ? "straight" : "turnout_left", 0, 0, i % 2 ? 0 : 180));
    trennstellen.push_back(trenn("s" + std::to_string(i), i, i % 2));
  }
  std::string text = modell(teile, {}, trennstellen);
  Plan plan = lies(text);
  // The values are set after reading because JSON has no way to write them. Indexes 3 and 7 are
  // the straights with ids 4 and 8.
  plan.Instanzen[3].PX = std::numeric_limits<double>::infinity();
  plan.Instanzen[7].PY = std::numeric_limits<double>::quiet_NaN();
  gleich(DoppeltGelegte(plan), doppeltGelegteAllePaare(plan));
  gleich(TrennstellenOhneWirkung(&plan), trennstellenAllePaare(&plan));
  EXPECT_FALSE(DoppeltGelegte(plan).empty());
}

}  // namespace
}  // namespace talvor::gleisgeometrie
