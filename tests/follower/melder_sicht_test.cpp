// The kept sensor decision against the plain one.
#include "follower/melder_sicht.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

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
  // A block's value from a picture at `t`, written in place as the engine does it.
  auto bild = [&](const char* id, bool belegt, base::Time t) {
    auto it = lauf.blockOcc.find(id);
    ASSERT_NE(it, lauf.blockOcc.end()) << id;
    const bool war = it->second;
    lauf.blockOcc.setzen(it, belegt);
    if (belegt) lauf.blockLastOcc[id] = t;
    if (belegt != war) sicht.wert(it->first);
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

}  // namespace
}  // namespace talvor::follower
