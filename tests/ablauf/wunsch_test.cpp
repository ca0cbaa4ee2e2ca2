/*
 * Checks the functions behind driving and turnout wishes: cutting the first stage from a via list,
 * wording the drive mode, and turning turnout types, positions and ids into plain values.
 */
#include "ablauf/wunsch.h"

#include <gtest/gtest.h>

namespace talvor::ablauf {
namespace {

TEST(Etappe, CutsTheFirstStageOutOfTheViaList) {
  // S1a is the one block taken as part of a station, so it ends a stage even without @. The target
  // is then the block itself and bahnhof stays false, while an @ entry gives the station and true.
  const auto bahnhofsBlock = [](const std::string& b) { return b == "S1a"; };
  struct Fall {
    const char* was;
    std::vector<std::string> ueber;
    Etappe soll;
  };
  for (const Fall& f : {
           Fall{"a station written with @ ends the stage there",
                {"B3", "@S1", "B7"},
                {.ueber = {"B3"}, .ziel = "S1", .bahnhof = true}},
           Fall{"blank entries go, others are trimmed",
                {" ", " B3 "},
                {.ueber = {"B3"}, .ziel = "B9", .bahnhof = false}},
           Fall{"a block of a station ends the stage at that block",
                {"B3", "S1a", "B7"},
                {.ueber = {"B3"}, .ziel = "S1a", .bahnhof = false}},
           Fall{"nothing ends it: the command's own target",
                {"B3", "B7"},
                {.ueber = {"B3", "B7"}, .ziel = "B9", .bahnhof = false}},
       })
    EXPECT_EQ(ablaufEtappe(f.ueber, "B9", false, bahnhofsBlock), f.soll) << f.was;
  // The command's station flag carries over when no entry ends the stage.
  EXPECT_EQ(ablaufEtappe({"B3"}, "S2", true, bahnhofsBlock),
            (Etappe{.ueber = {"B3"}, .ziel = "S2", .bahnhof = true}));
}

TEST(Etappe, TraceSentenceNamesTheMode) {
  EXPECT_EQ(ablaufFahrModusSatz("fahren", "Gleis 4").Text, "→ Gleis 4 (fahren)");
  EXPECT_EQ(ablaufFahrModusSatz("folgen", "Gleis 4").Text, "→ Gleis 4 (Weichen folgen)");
  EXPECT_EQ(ablaufFahrModusSatz("rangier", "Gleis 4").Text, "→ Gleis 4 (rangieren)");
  // An unknown mode is shown as its raw word instead of being refused.
  const satz::Satz anders = ablaufFahrModusSatz("eilig", "Gleis 4");
  EXPECT_EQ(anders.Text, "→ Gleis 4 (eilig)");
  EXPECT_EQ(anders.Muster, "→ {ziel} ({modus})");
}

TEST(Weichenlagen, TypesAndPositions) {
  for (const char* typ : {"y", "dkw", "ekw", "dreiweg", "turnoutL", "bogenR"})
    EXPECT_TRUE(istWeichenTyp(typ)) << typ;
  for (const char* typ : {"", "signal", "Turnout", "kreuzung"})
    EXPECT_FALSE(istWeichenTyp(typ)) << typ;
  struct Fall {
    const char* typ;
    const char* wert;
    int64_t index;
  };
  // The index depends on the type: rechts is 1 for y but 2 for dreiweg, and bd is 3 for dkw but
  // unknown to ekw, hence -1.
  for (const Fall& f : {Fall{"turnoutL", "gerade", 0}, Fall{"turnoutL", "abzweig", 1},
                        Fall{"turnoutL", "links", -1}, Fall{"y", "rechts", 1},
                        Fall{"dreiweg", "rechts", 2}, Fall{"dkw", "bd", 3}, Fall{"ekw", "bd", -1}})
    EXPECT_EQ(weichenLageIndex(f.typ, f.wert), f.index) << f.typ << " " << f.wert;
  EXPECT_EQ(weichenLagenFuer("dkw")[0].Name, "A–D");
}

TEST(Weichenlagen, IdFromNumberOrText) {
  // 12.9 loses its fraction and gives 12, and text is trimmed. 1e300 exceeds a 64-bit integer, so
  // the test asks for a non-empty id without fixing which. A bool or a missing id gives an empty
  // string.
  json::Value::Object zahl{{"id", json::Value(12.9)}};
  json::Value::Object text{{"id", json::Value(" W3 ")}};
  json::Value::Object riesig{{"id", json::Value(1e300)}};
  json::Value::Object anders{{"id", json::Value(true)}};
  EXPECT_EQ(weichenID(json::Value(zahl)), "12");
  EXPECT_EQ(weichenID(json::Value(text)), "W3");
  EXPECT_FALSE(weichenID(json::Value(riesig)).empty()) << "a huge number stays defined";
  EXPECT_EQ(weichenID(json::Value(anders)), "");
  EXPECT_EQ(weichenID(json::Value(json::Value::Object{})), "");
}

}  // namespace
}  // namespace talvor::ablauf
