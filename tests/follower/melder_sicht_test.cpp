// The kept sensor decision against the plain one.
#include "follower/melder_sicht.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "follower/block_bild.h"

namespace talvor::follower {
namespace {

using namespace std::chrono_literals;

const base::Time kJetzt = base::Time::fromUnix(1767225600);

// One view through a run of pictures, holds and their ends, sensors and stations outside the
// pictures, bridge stamps and a replaced map: after each change it is the plain decision.
TEST(MelderSicht, IsThePlainDecisionAfterEveryChange) {
  followerLauf lauf = neuerFollowerLauf();
  MelderSicht sicht;
  base::Time jetzt = kJetzt;
  // A picture's value written in place, as the engine does it.
  auto bild = [&](const char* itf, const char* addr, bool belegt) {
    lauf.melderOcc[itf][addr] = belegt;
    sicht.wert(itf, addr, belegt);
  };
  // A last-occupied time written in place, as the engine does it.
  auto stempeln = [&](const char* itf, const char* addr, base::Time t) {
    auto station = lauf.melderLastOcc.try_emplace(itf).first;
    sicht.zuletzt(station->first, *station->second.insert_or_assign(addr, t).first);
  };
  struct Schritt {
    const char* name;
    std::function<void()> tun;
  };
  const std::vector<Schritt> schritte = {
      {"erstes Bild",
       [&] {
         lauf.melderOcc["z"] = {{"1.1", false}, {"1.2", true}, {"1.3", false}};
       }},
      {"1.2 dunkel, gehalten",
       [&] {
         bild("z", "1.2", false);
         stempeln("z", "1.2", jetzt.add(-1s));
       }},
      {"Halt endet", [&] { jetzt = jetzt.add(1500ms); }},
      {"Melder und Zentrale ausserhalb des Bildes",
       [&] {
         stempeln("z", "9.9", jetzt);
         stempeln("y", "4.4", jetzt.add(-500ms));
         stempeln("y", "4.5", jetzt);
       }},
      {"einer davon endet", [&] { jetzt = jetzt.add(1700ms); }},
      {"alle enden", [&] { jetzt = jetzt.add(1s); }},
      {"Bruecke und Zeiten zugleich",
       [&] {
         stempeln("z", "1.3", jetzt);
         lauf.brueckeMelderZuletzt["z"]["1.3"] = jetzt.add(-100ms);
         lauf.brueckeMelderZuletzt["z"]["1.1"] = jetzt;
       }},
      {"belegt waehrend gehalten", [&] { bild("z", "1.3", true); }},
      {"Halt endet, belegt bleibt", [&] { jetzt = jetzt.add(3s); }},
      {"wieder frei, Bruecke fort",
       [&] {
         bild("z", "1.3", false);
         lauf.brueckeMelderZuletzt.clear();
       }},
      {"gehalten, dann belegt, dann frei vor dem Ende",
       [&] {
         stempeln("z", "1.1", jetzt);
         bild("z", "1.1", true);
         bild("z", "1.1", false);
       }},
      {"Uhr zurueck: eine alte Zeit haelt wieder", [&] { jetzt = jetzt.add(-1500ms); }},
      {"und wieder vor", [&] { jetzt = jetzt.add(1500ms); }},
      {"Stempel aus der Zukunft", [&] { stempeln("z", "1.2", jetzt.add(1s)); }},
      {"die Zukunft erreicht", [&] { jetzt = jetzt.add(1s); }},
      {"alle Halte enden", [&] { jetzt = jetzt.add(3s); }},
      // The engine gives occupied sensors their times untold.
      {"belegt, die Zeit ungemeldet",
       [&] {
         bild("z", "1.2", true);
         lauf.melderLastOcc["z"]["1.2"] = jetzt;
       }},
      {"frei: die ungemeldete Zeit haelt",
       [&] {
         jetzt = jetzt.add(500ms);
         bild("z", "1.2", false);
       }},
      {"und endet", [&] { jetzt = jetzt.add(2s); }},
      {"neue Karte",
       [&] {
         lauf.melderOcc["z"] = {{"1.1", false}, {"1.4", true}};
         lauf.melderOcc["x"] = {};
         sicht.verwerfen();
       }},
      {"gehalten in leerer Zentrale", [&] { stempeln("x", "7.7", jetzt); }},
      {"dort in die Zukunft gestempelt", [&] { stempeln("x", "7.7", jetzt.add(1s)); }},
      {"dort die Zukunft erreicht", [&] { jetzt = jetzt.add(1s); }},
      {"Halt dort endet", [&] { jetzt = jetzt.add(2100ms); }},
      {"Karte geleert",
       [&] {
         lauf.melderOcc.clear();
         lauf.melderLastOcc.clear();
         sicht.verwerfen();
       }},
  };
  for (const Schritt& s : schritte) {
    s.tun();
    EXPECT_EQ(sicht.entscheidung(lauf, kMelderHalt, jetzt),
              melderEntscheidung(lauf, kMelderHalt, jetzt))
        << s.name;
    // A second call at the same moment changes nothing.
    EXPECT_EQ(sicht.entscheidung(lauf, kMelderHalt, jetzt),
              melderEntscheidung(lauf, kMelderHalt, jetzt))
        << s.name;
  }
}

// The kept block decision through pictures as the engine writes them, holds and their ends,
// times from the future, a clock going back, bridge stamps and a replaced map: after each
// change it is the plain decision.
TEST(BloeckeSicht, IsThePlainDecisionAfterEveryChange) {
  followerLauf lauf = neuerFollowerLauf();
  BloeckeSicht sicht;
  base::Time jetzt = kJetzt;
  auto bild = [&](const char* id, bool belegt, base::Time t) {
    testing::blockBild(lauf, sicht, id, belegt, t);
  };
  struct Schritt {
    const char* name;
    std::function<void()> tun;
  };
  const std::vector<Schritt> schritte = {
      {"erste Belegung",
       [&] {
         lauf.blockOcc = {{"A", false}, {"B", true}, {"C", false}, {"D", false}};
         lauf.blockLastOcc["B"] = jetzt;
       }},
      {"unveraendert", [] {}},
      {"B frei, gehalten", [&] { bild("B", false, jetzt); }},
      {"C belegt, spaeter nachgestempelt",
       [&] {
         bild("C", true, jetzt);
         jetzt = jetzt.add(1s);
         bild("C", true, jetzt);
       }},
      {"genau am Ende von Bs Halt", [&] { jetzt = kJetzt.add(kBlockHalt); }},
      {"Bs Halt vorbei", [&] { jetzt = jetzt.add(1ms); }},
      {"C frei und wieder belegt zwischen zwei Takten",
       [&] {
         bild("C", false, jetzt);
         bild("C", true, jetzt);
       }},
      {"C frei", [&] { bild("C", false, jetzt); }},
      {"C im Halt wieder belegt und frei: der Halt beginnt neu",
       [&] {
         jetzt = jetzt.add(3s);
         bild("C", true, jetzt);
         bild("C", false, jetzt);
       }},
      {"Cs erster Halt waere vorbei", [&] { jetzt = jetzt.add(3s); }},
      {"Cs Halt vorbei", [&] { jetzt = jetzt.add(3s); }},
      {"D aus der Zukunft gestempelt",
       [&] {
         bild("D", true, jetzt.add(1s));
         bild("D", false, jetzt);
       }},
      {"die Zukunft erreicht", [&] { jetzt = jetzt.add(1s); }},
      {"Uhr zurueck: Cs alte Zeit haelt wieder", [&] { jetzt = jetzt.add(-6s); }},
      {"und wieder vor", [&] { jetzt = jetzt.add(7s); }},
      {"Bruecke", [&] { lauf.brueckeBlockZuletzt["A"] = jetzt; }},
      {"A belegt unter der Bruecke", [&] { bild("A", true, jetzt); }},
      {"Bruecke fort, A frei",
       [&] {
         lauf.brueckeBlockZuletzt.clear();
         bild("A", false, jetzt);
       }},
      {"neue Karte",
       [&] {
         lauf.blockOcc = {{"A", false}, {"E", true}};
         sicht.verwerfen();
       }},
      {"E frei ohne Zeit", [&] { bild("E", false, jetzt); }},
      {"Zeiten geleert",
       [&] {
         lauf.blockLastOcc.clear();
         sicht.verwerfen();
       }},
  };
  for (const Schritt& s : schritte) {
    s.tun();
    EXPECT_EQ(sicht.entscheidung(lauf, jetzt), bloeckeEntscheidung(lauf, jetzt)) << s.name;
    // A second call at the same moment changes nothing.
    EXPECT_EQ(sicht.entscheidung(lauf, jetzt), bloeckeEntscheidung(lauf, jetzt)) << s.name;
  }
}

// The stand of the kept block decision proves a block's answer unchanged since an earlier stand:
// after every step, against every stand before it, each block it calls unchanged has the answer
// of then. Blocks held and freed by time, a block occupied and freed between two calls, more
// changes than the record keeps, a replaced map; another sight's answer is not this one's.
TEST(BloeckeSicht, ItsStandProvesWhichBlocksKeptTheirAnswer) {
  followerLauf lauf = neuerFollowerLauf();
  lauf.blockOcc = {{"A", false}, {"B", true}, {"C", false}};
  for (int i = 0; i < 40; ++i) lauf.blockOcc.emplace("X" + std::to_string(i), false);
  lauf.blockLastOcc["B"] = kJetzt;
  BloeckeSicht sicht;
  base::Time jetzt = kJetzt;
  auto bild = [&](const std::string& id, bool belegt) {
    testing::blockBild(lauf, sicht, id, belegt, jetzt);
  };
  std::vector<std::string> namen;
  for (const auto& [id, b] : lauf.blockOcc) namen.push_back(id);
  struct Schritt {
    const char* name;
    std::function<void()> tun;
    // Blocks whose answer the step changes, and whether the stand stays.
    std::vector<std::string> anders;
    bool gleicherStand = false;
  };
  const std::vector<Schritt> schritte = {
      {"unveraendert", [] {}, {}, true},
      {"B frei, gehalten", [&] { bild("B", false); }, {}, true},
      {"A belegt", [&] { bild("A", true); }, {"A"}},
      {"Bs Halt vorbei", [&] { jetzt = jetzt.add(kBlockHalt).add(1ms); }, {"B"}},
      {"C belegt und frei zwischen zwei Takten, Halt vorbei",
       [&] {
         bild("C", true);
         jetzt = jetzt.add(kBlockHalt).add(1ms);
         bild("C", false);
       },
       {},
       true},
      {"A frei, Halt vorbei",
       [&] {
         bild("A", false);
         jetzt = jetzt.add(kBlockHalt).add(1ms);
       },
       {"A"}},
      {"mehr Wechsel als verzeichnet",
       [&] {
         for (int i = 0; i < 40; ++i) bild("X" + std::to_string(i), true);
         sicht.entscheidung(lauf, jetzt);
         jetzt = jetzt.add(kBlockHalt).add(1ms);
         for (int i = 0; i < 40; ++i) bild("X" + std::to_string(i), false);
       },
       {}},
      {"B belegt", [&] { bild("B", true); }, {"B"}},
      {"neue Karte",
       [&] {
         lauf.blockOcc.aendern()["C"] = true;
         sicht.verwerfen();
       },
       {"C"}},
  };
  struct Gesehen {
    uint64_t stand;
    BlockBelegung antwort;
  };
  std::vector<Gesehen> vorher;
  const BlockBelegung* karte = &sicht.entscheidung(lauf, jetzt);
  vorher.push_back({sicht.stand(), *karte});
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.name);
    s.tun();
    const BlockBelegung& antwort = sicht.entscheidung(lauf, jetzt);
    ASSERT_EQ(antwort, bloeckeEntscheidung(lauf, jetzt));
    EXPECT_EQ(&antwort, karte);
    EXPECT_EQ(BloeckeSicht::von(antwort), &sicht);
    const Gesehen& zuletzt = vorher.back();
    EXPECT_EQ(sicht.stand() == zuletzt.stand, s.gleicherStand);
    for (const std::string& id : namen) {
      SCOPED_TRACE(id);
      const bool anders = std::find(s.anders.begin(), s.anders.end(), id) != s.anders.end();
      EXPECT_EQ(antwort.contains(id) != zuletzt.antwort.contains(id), anders);
      // A change is always seen; the rest is proven unchanged from the last call on, except
      // past the record and the new map.
      const bool bewiesen = !sicht.geaendertSeit(zuletzt.stand, BloeckeSicht::zeichen(id));
      if (anders) {
        EXPECT_FALSE(bewiesen);
      }
      if (std::string_view(s.name) == "mehr Wechsel als verzeichnet" ||
          std::string_view(s.name) == "neue Karte") {
        EXPECT_FALSE(bewiesen);
      } else if (!anders && id[0] != 'X') {
        EXPECT_TRUE(bewiesen);
      }
      for (const Gesehen& g : vorher)
        if (!sicht.geaendertSeit(g.stand, BloeckeSicht::zeichen(id))) {
          EXPECT_EQ(antwort.contains(id), g.antwort.contains(id)) << "seit " << g.stand;
        }
    }
    vorher.push_back({sicht.stand(), antwort});
  }
  // A copy, or the answer of another sight, is not this sight's.
  const BlockBelegung kopie = *karte;
  EXPECT_EQ(BloeckeSicht::von(kopie), nullptr);
  {
    BloeckeSicht andere;
    const BlockBelegung& ihre = andere.entscheidung(lauf, jetzt);
    EXPECT_EQ(BloeckeSicht::von(ihre), &andere);
    EXPECT_EQ(BloeckeSicht::von(*karte), nullptr);
    EXPECT_TRUE(andere.geaendertSeit(vorher.front().stand, BloeckeSicht::zeichen("A")));
  }
  EXPECT_EQ(BloeckeSicht::von(*karte), nullptr);
}

}  // namespace
}  // namespace talvor::follower
