/*
 * Checks three calculations on project data: the length of a train from its vehicles, the load
 * class derived from an old weight, and the order in which devices are listed. The data is built
 * in memory with small helpers from the fixtures, and no files are read or written.
 */
#include "project/zug.h"

#include <gtest/gtest.h>

#include "project/fixtures.h"

namespace talvor::project {
namespace {

using namespace testing;

TEST(ZugLaenge, SumOfVehiclesAndFixedPart) {
  std::vector<Loco> loks = {lok("l"), lok("n")};
  loks[0].LengthCm = 18.6;
  loks[1].LengthCm = 10.04;
  std::vector<Wagon> wagons = {wagen("w"), wagen("neg")};
  wagons[0].LengthCm = 26.4;
  wagons[1].LengthCm = -5;
  Train t = zug("t", {"l"}, {"w", "w"});
  // 18.6 + 2 * 26.4 = 71.4: a wagon listed twice counts twice. The fixed part of 40 is then added
  // on top, giving 111.4.
  EXPECT_DOUBLE_EQ(ZugLaengeCm(&t, loks, wagons), 71.4);
  t.BodyLenCm = 40;
  EXPECT_DOUBLE_EQ(ZugLaengeCm(&t, loks, wagons), 111.4);

  // The locomotive "weg" does not exist, and both the wagon and the fixed part have negative
  // lengths. None of them may pull the sum below 0.
  Train geloescht = zug("g", {"weg"}, {"neg"});
  geloescht.BodyLenCm = -3;
  EXPECT_EQ(ZugLaengeCm(&geloescht, loks, wagons), 0);

  Train doppelt = zug("d", {"n", "n"});
  // 2 * 10.04 = 20.08 is rounded to one decimal, and only after adding; rounding each vehicle
  // first would give 20.0.
  EXPECT_DOUBLE_EQ(ZugLaengeCm(&doppelt, loks, wagons), 20.1);
  EXPECT_EQ(ZugLaengeCm(nullptr, loks, wagons), 0);

  File f;
  f.Locos = loks;
  f.Wagons = wagons;
  // The stored lengths are stale on purpose: deriving must overwrite them, even with 0.
  t.LenCm = 999;
  geloescht.LenCm = 5;
  f.Trains = {t, geloescht};
  ZugLaengenAbleiten(&f);
  EXPECT_DOUBLE_EQ(f.Trains[0].LenCm, 111.4);
  EXPECT_EQ(f.Trains[1].LenCm, 0);
  ZugLaengenAbleiten(nullptr);
}

TEST(Zuglast, FromWeight) {
  struct Fall {
    std::string klasse;
    double tonnen;
    std::string neu;
    std::string label;  // empty: no note
  };
  File f;
  // The steps begin at exactly 260 and 75. An existing class wins over the weight, so "leicht"
  // stays at 300 t but still gets a note. Without a weight there is no note, and "normal" or an
  // unknown class becomes empty.
  std::vector<Fall> faelle = {{"", 260, "sehrschwer", "Sehr schwer"},
                              {"", 259.9, "schwer", "Schwer"},
                              {"", 75, "schwer", "Schwer"},
                              {"", 74.9, "", "Normal"},
                              {"leicht", 300, "leicht", "Leicht"},
                              {"normal", 0, "", ""},
                              {"riesig", 0, "", ""},
                              {"sehrleicht", 0, "sehrleicht", ""}};
  for (const Fall& c : faelle) {
    Train t;
    t.Name = c.klasse + "/" + std::to_string(c.tonnen);
    t.Zuglast = c.klasse;
    t.WeightT = c.tonnen;
    f.Trains.push_back(t);
  }
  migriereZuglast(f);
  // Runs separately from i, because trains without a weight leave no note. The final comparison
  // makes sure there are no surplus notes.
  size_t notiz = 0;
  for (size_t i = 0; i < faelle.size(); ++i) {
    EXPECT_EQ(f.Trains[i].Zuglast, faelle[i].neu) << f.Trains[i].Name;
    EXPECT_EQ(f.Trains[i].WeightT, 0);
    if (faelle[i].label.empty()) continue;
    ASSERT_LT(notiz, f.WanderNotizen.size());
    EXPECT_EQ(f.WanderNotizen[notiz].Name, f.Trains[i].Name);
    EXPECT_EQ(f.WanderNotizen[notiz].Msg,
              "Zuglast: aus dem eingetragenen Gewicht wurde die Stufe „" + faelle[i].label +
                  "“. Ändern kannst du sie im Zug-Dialog.");
    ++notiz;
  }
  EXPECT_EQ(notiz, f.WanderNotizen.size());
}

TEST(GeraeteReihenfolge, OrderListThenTheRest) {
  std::vector<Interface> itfs = {itf("a"), itf("b"), itf("c")};
  using Ids = std::vector<std::string>;
  // "x" names no device and is dropped, while "c" is missing from the order and follows at the
  // end.
  EXPECT_EQ(GeraeteReihenfolgeIDs(itfs, {"b", "x", "a"}), (Ids{"b", "a", "c"}));
  EXPECT_EQ(GeraeteReihenfolgeIDs(itfs, {}), (Ids{"a", "b", "c"}));
  // A repeated id counts once, and "C" is not "c".
  EXPECT_EQ(GeraeteReihenfolgeIDs(itfs, {"c", "c", "C"}), (Ids{"c", "a", "b"}));

  std::vector<Interface> doppelt = {itf("a", "1"), itf("b", "2"), itf("a", "3")};
  // One "a" in the order brings both devices with that id, in their original sequence; the second
  // "a" adds nothing.
  auto r = GeraeteInReihenfolge(doppelt, {"a", "a"});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Name, "1");
  EXPECT_EQ(r[1].Name, "3");
  EXPECT_EQ(r[2].Name, "2");
}

}  // namespace
}  // namespace talvor::project
