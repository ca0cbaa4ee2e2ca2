// The target search: the walk with its refusals and fall-backs, the cap, and the hand-over of
// refusals on every way out.
#include "automatik/zielsuche.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "netz.h"

namespace talvor::automatik {
namespace {

using probe::Netz;
using probe::ziele;

struct SuchFall {
  const char* name;
  std::function<void(Netz&)> bau;
  std::string ziele;                         // expected targets with rank
  std::map<std::string, std::string> karte;  // expected refusal texts (a subset)
  std::string meiden = "";
};

TEST(ZielSuche, WalkTargetsAndRefusals) {
  const std::vector<SuchFall> faelle = {
      {"Süd's platform is the first target; the walk stops behind it",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B", "H1", "C"});
         n.b("B").ZielFrei = true;
       },
       "S1/1",
       {{"A", "kein Bahnhofsgleis"}}},
      {"a platform too short is walked through",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B", "H1", "C"});
         n.stationenAus({R"({"id":"sued","name":"Süd","blocks":["S1"],"laenge":["S1"]})",
                         R"({"id":"sch","name":"Schatten","schatten":true,"blocks":["H1"]})"});
         n.b("S1").CmLen = 50;
         n.req.lenCm = 100;
       },
       "H1/2",
       {{"S1", "passt-nicht"}}},
      {"a hop refused by the gate is not walked through",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B", "H1", "C"});
         n.b("S1").Locked = true;
       },
       "A/6",
       {{"S1", "locked"}}},
      {"a platform without a way out is walked through",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "H1", "C"});
         n.b("H1").Oneway = "ba";
       },
       "A/6",
       {{"S1", "ziel-ohne-ausfahrt"}}},
      {"a platform of the start station is no target",
       [](Netz& n) {
         n.linie({"N1", "N2", "A", "S1", "B"});
       },
       "S1/1",
       {}},
      {"a block without an addressed sensor is walked through",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B"});
         n.ohneMelder("S1");
         n.linie({"B", "S2", "C"});
       },
       "S2/3",
       {}},
      {"a block without an addressed sensor is no target",
       [](Netz& n) {
         n.linie({"N1", "A", "B", "C"});
         n.b("B").ZielFrei = true;
         n.ohneMelder("B");
       },
       "A/6",
       {}},
      {"the same block with a sensor is a track target",
       [](Netz& n) {
         n.linie({"N1", "A", "B", "C"});
         n.b("B").ZielFrei = true;
       },
       "B/4",
       {}},
      {"a stub track without stub targets is no target",
       [](Netz& n) {
         n.linie({"N1", "A", "S1"});
         n.req.cab = true;
       },
       "A/6",
       {{"S1", "sackgasse"}}},
      {"a stub track with stub targets is one",
       [](Netz& n) {
         n.linie({"N1", "A", "S1"});
         n.req.stumpfZiel = true;
         n.req.cab = true;
       },
       "S1/1",
       {}},
      {"the avoided block is never a target",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B"});
       },
       "A/6",
       {{"S1", "eben erst Ziel gewesen"}},
       "S1"},
      {"another refusal of the avoided block keeps its text",
       [](Netz& n) {
         n.linie({"N1", "A", "S1"});
       },
       "A/6",
       {{"S1", "sackgasse"}},
       "S1"},
  };
  for (const SuchFall& f : faelle) {
    SCOPED_TRACE(f.name);
    Netz n;
    f.bau(n);
    const zielErgebnis e = n.suche("N1", 1, f.meiden);
    EXPECT_EQ(ziele(e), f.ziele);
    for (const auto& [b, text] : f.karte) {
      auto it = e.karte.find(b);
      ASSERT_NE(it, e.karte.end()) << b;
      EXPECT_EQ(it->second, text) << b;
    }
  }
}

}  // namespace
}  // namespace talvor::automatik
