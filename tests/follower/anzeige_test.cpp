// The cab distances: whether a new stand is noticeable against the pushed one.
#include "follower/anzeige.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace talvor::follower {
namespace {

using Begriffe = std::map<int64_t, FahrreglerBegriff>;

// Fields not set here keep their defaults, so the cases differ only in the distances they name.
FahrreglerBegriff begriff(double haltCm, double signalCm = 0) {
  FahrreglerBegriff b;
  b.HaltCm = haltCm;
  b.SignalCm = signalCm;
  return b;
}

FahrwegInfo weg(double zielCm, double freiCm, std::string ziel = "") {
  FahrwegInfo w;
  w.Ziel = std::move(ziel);
  w.ZielCm = zielCm;
  w.FreiCm = freiCm;
  return w;
}

TEST(CmStand, NoticeableFromIndicationsAndPathsAsFromTheStandTheyMake) {
  const Begriffe begriffe{{3, begriff(100.04, 40)}, {5, begriff(12)}};
  const Fahrwege wege{{3, weg(250.26, 90)}, {7, weg(0, 0, "A")}};
  // An address gets an entry when either map has it: 3 is in both, 5 only in the indications and 7
  // only in the paths, which makes three. Distances are rounded to 0.1 cm, so 250.26 becomes
  // 250.3.
  const CmStand gesendet = cmStand(begriffe, wege);
  EXPECT_EQ(gesendet.size(), 3u);
  EXPECT_DOUBLE_EQ(gesendet.at(3).Halt, 100);
  EXPECT_DOUBLE_EQ(gesendet.at(3).Ziel, 250.3);
  EXPECT_DOUBLE_EQ(gesendet.at(7).Halt, 0);

  struct Fall {
    const char* was;
    Begriffe begriffe;
    Fahrwege wege;
    bool spuerbar;
  };
  // A full 1 cm already counts: 100.9 against the pushed 100.0 stays quiet, 101.04 does not.
  // Addresses count by themselves: swapping 5 for 6 leaves the number of entries at three and must
  // still be noticed.
  const Fall faelle[] = {
      {"the same", begriffe, wege, false},
      {"stop point within 1 cm", {{3, begriff(100.9, 40)}, {5, begriff(12)}}, wege, false},
      {"stop point 1 cm away", {{3, begriff(101.04, 40)}, {5, begriff(12)}}, wege, true},
      {"free end moved", begriffe, {{3, weg(250.26, 80)}, {7, weg(0, 0, "A")}}, true},
      {"an address less", {{3, begriff(100.04, 40)}}, wege, true},
      {"a path's address gone", begriffe, {{3, weg(250.26, 90)}}, true},
      {"an address more",
       begriffe,
       {{3, weg(250.26, 90)}, {7, weg(0, 0, "A")}, {9, weg(0, 0)}},
       true},
      {"one address swapped for another", {{3, begriff(100.04, 40)}, {6, begriff(12)}}, wege, true},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(cmSpuerbar(gesendet, f.begriffe, f.wege), f.spuerbar) << f.was;
    // The answer taken straight from the two maps and the one taken from the stand made of them
    // must agree.
    EXPECT_EQ(cmSpuerbar(gesendet, cmStand(f.begriffe, f.wege)), f.spuerbar) << f.was;
  }
  EXPECT_FALSE(cmSpuerbar({}, {}, {}));
  EXPECT_TRUE(cmSpuerbar({}, {}, {{1, weg(0, 0)}}));
}

// A stand written over the last one is the stand made afresh, whatever came and went; an
// address that stays keeps its entry.
TEST(CmStand, WrittenOverIsTheFreshStandAndKeepsTheEntriesThatStay) {
  const std::pair<Begriffe, Fahrwege> folge[] = {
      {{{3, begriff(100.04, 40)}, {5, begriff(12)}}, {{3, weg(250.26, 90)}, {7, weg(0, 0, "A")}}},
      {{{3, begriff(99.96, 40)}, {5, begriff(11)}}, {{3, weg(240, 80)}, {7, weg(5, 5)}}},
      {{{3, begriff(98)}}, {{7, weg(5, 5)}, {9, weg(1, 1)}}},
      {{{1, begriff(1)}, {3, begriff(97)}, {12, begriff(2)}}, {{9, weg(1, 1)}}},
      {{}, {}},
      {{{4, begriff(4)}}, {{2, weg(2, 2)}}},
  };
  CmStand kept;
  const FollowerCm* drei = nullptr;
  for (const auto& [begriffe, wege] : folge) {
    cmStandIn(kept, begriffe, wege);
    const CmStand frisch = cmStand(begriffe, wege);
    // The walk below checks only the end of `kept`, so with unequal sizes `f` could run past its
    // own end.
    ASSERT_EQ(kept.size(), frisch.size());
    for (auto k = kept.cbegin(), f = frisch.cbegin(); k != kept.cend(); ++k, ++f) {
      EXPECT_EQ(k->first, f->first);
      EXPECT_EQ(k->second.Halt, f->second.Halt) << k->first;
      EXPECT_EQ(k->second.Signal, f->second.Signal) << k->first;
      EXPECT_EQ(k->second.Ziel, f->second.Ziel) << k->first;
      EXPECT_EQ(k->second.Frei, f->second.Frei) << k->first;
    }
    auto it = kept.find(3);
    if (drei && it != kept.end()) {
      EXPECT_EQ(&it->second, drei) << "address 3 stayed";
    }
    // Address 3 is in the first four steps, in the third without a path, so its entry is compared
    // in steps two to four. Once it is gone the pointer is cleared, as a later entry may lie
    // elsewhere.
    drei = it == kept.end() ? nullptr : &it->second;
  }
}

}  // namespace
}  // namespace talvor::follower
