/*
 * Checks how the turnout pieces of a track plan become switching commands, node aspects,
 * addresses, route entries and lengths. Tests that need a whole plan build its JSON with modell
 * and stueck, parse it with lies and mostly wrap it in a graph; the others hand a JSON value or a
 * list of parts straight to the function. What an interface can do is not part of the plan: it
 * reaches the graph through ErweitertSetzen and MelderZentralenSetzen, which run before the
 * answers that depend on it are asked for. Many rows hold odd input, so the expected values also
 * record which fallback applies.
 */
#include "gleisgeometrie/weichen.h"

#include <gtest/gtest.h>

#include "gleisgeometrie/graph.h"
#include "plan_fixture.h"

namespace talvor::gleisgeometrie {
namespace {

using test::jsonWert;
using test::lies;
using test::modell;
using test::stueck;

// A switching table as text: states split by "|", commands "address:value", "x" for extended.
std::string alsText(const std::optional<Schaltung>& s) {
  // "keine" means there is no table at all. A table whose states hold no commands reads
  // differently: three empty states give "||".
  if (!s) return "keine";
  std::string out;
  for (size_t i = 0; i < s->size(); ++i) {
    // The bar depends on the state's index, not on what was written before, so an empty state
    // keeps its place: "||12:7x" is two empty states followed by one command.
    if (i > 0) out += "|";
    for (size_t j = 0; j < (*s)[i].size(); ++j) {
      const Schaltbefehl& b = (*s)[i][j];
      if (j > 0) out += " ";
      out += zahlText(b.A) + ":" + std::to_string(b.W) + (b.X ? "x" : "");
    }
  }
  return out;
}

// Has no outer braces because it is spliced into a piece's fields. Rows that append to it wrap it
// in std::string first, since two char pointers cannot be added.
constexpr const char* kExt = R"("dccModus": "ext", "swInterfaceId": "z")";

TEST(LagenSchaltung, Tables) {
  // Commands are compared in sending order: lagenFolge [0, 1] makes the second state of the
  // turnout switch address 6 before 5. A short lagenBits list is filled up bit by bit from the
  // default: [[0, 1], [1]] replaces both bits of the first state, only the first bit of the second
  // (10:0 becomes 10:1), and leaves the third at 10:0 11:1. With lagenAspekte [4, 4, 7] the first
  // two states share aspect 4, so neither gets a command and only 12:7x remains.
  struct {
    const char* art;
    std::string roh;
    const char* tabelle;
  } faelle[] = {
      {"dreiweg", R"("swAddr": 10, "swAddr2": 11)", "10:1 11:0|10:0 11:0|10:0 11:1"},
      {"turnout_left", R"("swAddr": 5, "swAddr2": 6, "lagenFolge": [0, 1])", "5:0 6:0|6:1 5:1"},
      {"turnout_left", R"("swAddr": 5, "swAddr2": 6, "swInvert": true)", "5:1 6:1|5:0 6:0"},
      {"dkw", R"("swAddr": 20, "opts": {"antriebe": 1})", "20:0|20:0|20:1|20:1"},
      {"ekw", std::string(kExt) + R"(, "swAddr": 12, "lagenAspekte": [4, 4, 7])", "||12:7x"},
      // An aspect out of range drops the stored list as a whole.
      {"ekw", std::string(kExt) + R"(, "swAddr": 12, "lagenAspekte": [4, 128, 7])",
       "12:0x|12:1x|12:2x"},
      {"ekw", std::string(kExt) + R"(, "swAddr": 12, "lagenAspekte": [4, 1.5, 7])",
       "12:0x|12:1x|12:2x"},
      {"dreiweg", std::string(kExt) + R"(, "swAddr": 12)", "12:1x|12:0x|12:2x"},
      {"turnout_left", std::string(kExt) + R"(, "swAddr": 3)", "3:0x|3:1x"},
      {"dreiweg", R"("swAddr": "12", "swAddr2": 11)", "||"},
      {"dreiweg", R"("swAddr": 10)", "||"},
      {"dreiweg", R"("swAddr": 10, "swAddr2": 11, "lagenBits": [[0, 1], [1]])",
       "10:0 11:1|10:1 11:0|10:0 11:1"},
      {"turnout_left", R"("swAddr": 5)", "keine"},
      {"turnout_left", R"("swAddr": 5, "swAddr2": 5)", "keine"},
      {"turnout_left", R"("swAddr": 5, "swAddr2": "6")", "keine"},
      {"turnout_left", R"("swAddr": 5, "swAddr2": 6, "handWeiche": true)", "keine"},
      {"turnout_left", std::string(kExt) + R"(, "swAddr": 3, "federzunge": 1)", "keine"},
      {"dreiweg", R"("swAddr": 10, "swAddr2": 11, "swProto": "pv")", "keine"},
  };
  for (const auto& f : faelle) {
    Plan plan = lies(modell({stueck(1, f.art, 0, 0, 0, f.roh)}));
    graph g(plan);
    // Set for all rows alike, so the rows without kExt also show that a piece naming no interface
    // keeps its plain commands.
    g.ErweitertSetzen({{"z", true}, {"aus", false}});
    EXPECT_EQ(alsText(LagenSchaltung(g, plan.Instanzen[0])), f.tabelle) << f.art << " " << f.roh;
  }
}

TEST(PvAspekteFuerWeiche, NodeAspects) {
  using L = std::vector<int64_t>;
  // A stored pvAspekte list counts only if its values differ: [1, 1, 0] falls back to the
  // three-way default 1, 0, 2, while [2, 0, 1] is taken as it stands. The ekw row without a list
  // yields nothing, so that type has no default here. With a single drive the four dkw states
  // share two aspects, and swInvert, given as the number 1, swaps them.
  struct {
    const char* roh;
    std::optional<L> pv;
  } faelle[] = {
      {R"({"type": "dkw", "swProto": "pv", "opts": {"antriebe": 1}})", L{0, 0, 1, 1}},
      {R"({"type": "dkw", "swProto": "pv", "opts": {"antriebe": 1}, "swInvert": 1})",
       L{1, 1, 0, 0}},
      {R"({"type": "dreiweg", "swProto": "pv", "pvAspekte": [1, 1, 0]})", L{1, 0, 2}},
      {R"({"type": "dreiweg", "swProto": "pv", "pvAspekte": [2, 0, 1]})", L{2, 0, 1}},
      {R"({"type": "ekw", "swProto": "pv", "pvAspekte": [2, 1, 0]})", L{2, 1, 0}},
      {R"({"type": "ekw", "swProto": "pv"})", std::nullopt},
      {R"({"type": "dkw", "swProto": "pv", "pvAspekte": [3, 2, 1, 0]})", L{3, 2, 1, 0}},
      {R"({"type": "turnout_left", "swProto": "pv"})", std::nullopt},
      {R"({"type": "dreiweg", "swProto": "dcc"})", std::nullopt},
      {R"("kein Objekt")", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(PvAspekteFuerWeiche(jsonWert(f.roh)), f.pv) << f.roh;
}

TEST(LageAspektDoppelt, SharedExtendedAspects) {
  // States 0 and 1 both use aspect 4 and state 2 alone uses 7, so the answer has to be true for
  // both partners of the clash, not just for the later one.
  json::Value ekw = jsonWert(
      R"({"type": "ekw", "dccModus": "ext", "swInterfaceId": "z", "swAddr": 12,
          "lagenAspekte": [4, 4, 7]})");
  std::map<std::string, bool> ext{{"z", true}};
  EXPECT_TRUE(LageAspektDoppelt(ekw, ext, 0));
  EXPECT_TRUE(LageAspektDoppelt(ekw, ext, 1));
  EXPECT_FALSE(LageAspektDoppelt(ekw, ext, 2));
  EXPECT_FALSE(LageAspektDoppelt(ekw, ext, 3));  // no such state
  EXPECT_FALSE(LageAspektDoppelt(ekw, {}, 0));   // the interface takes no extended commands
  // An interface listed as false counts the same as one that is not listed.
  EXPECT_FALSE(LageAspektDoppelt(ekw, {{"z", false}}, 0));
}

TEST(AntriebWarten, OnlyTheBooleanTrue) {
  // The first member is raw JSON text, so 1 arrives as a number and "ja" with its inner quotes as
  // a string. Neither switches the waiting on, unlike swInvert or lockOccupied, where the number 1
  // is accepted.
  for (auto [wert, warten] : {std::pair{"true", true}, std::pair{"1", false},
                              std::pair{"\"ja\"", false}, std::pair{"false", false}}) {
    Plan plan = lies(
        modell({stueck(1, "dreiweg", 0, 0, 0,
                       std::string(R"("swAddr": 10, "swAddr2": 11, "antriebWarten": )") + wert)}));
    graph g(plan);
    EXPECT_EQ(AntriebWarten(g, plan.Instanzen[0]), warten) << wert;
  }
}

TEST(WeichenAdresse, NumbersOnly) {
  // The fallback to pvNode depends on what swAddr holds: null lets node 7 step in, but 0 is a real
  // address and stays, and the text "12" ends the search without a result. Fractions are cut, 12.7
  // to 12, and a number too large for 64 bits is held at INT64_MAX.
  struct {
    const char* roh;
    std::optional<int64_t> addr;
  } faelle[] = {
      {R"("swAddr": "", "pvNode": 7)", 7},
      {R"("swAddr": null, "pvNode": 7)", 7},
      {R"("swAddr": 0, "pvNode": 7)", 0},
      {R"("swAddr": 12.7)", 12},
      {R"("swAddr": -3)", -3},
      {R"("swAddr": "12", "pvNode": 7)", std::nullopt},  // a text is no address
      {R"("swAddr": true)", std::nullopt},
      {R"("pvNode": "x")", std::nullopt},
      {R"("swAddr": 1e300)", INT64_MAX},
      {R"("name": "W")", std::nullopt},
  };
  for (const auto& f : faelle) {
    Plan plan = lies(modell({stueck(1, "turnout_left", 0, 0, 0, f.roh)}));
    EXPECT_EQ(WeichenAdresse(plan.Instanzen[0]), f.addr) << f.roh;
  }
}

TEST(ViaEintragFuer, Fields) {
  Plan plan = lies(modell(
      {stueck(1, "turnout_left", 0, 0, 0,
              R"("swAddr": 5, "swInvert": true, "vslow": 40, "vmax": 80, "name": "W1",
                 "lockOccupied": 1, "festState": "abzweig", "fbAddr": " 3 . 4 ",
                 "umlaufS": 1.5, "swProto": "motorola", "swInterfaceId": "cs")"),
       stueck(2, "dreiweg", 0, 300, 0,
              R"("swAddr": "12", "swAddr2": 11, "swInvert": true, "festState": 5,
                 "fbAddr": "9.1", "fbInterfaceId": "eigen", "handWeiche": "ja")"),
       stueck(3, "turnout_right", 0, 600, 0, R"("pvNode": 4, "festState": "nix", "umlaufS": -1)"),
       stueck(4, "ekw", 0, 900, 0,
              R"("dccModus": "ext", "swInterfaceId": "z", "swAddr": 12,
                 "lagenAspekte": [4, 4, 7], "federzunge": true)"),
       stueck(5, "ekw", 0, 1200, 0,
              R"("dccModus": "ext", "swInterfaceId": "z", "swAddr": 12,
                 "lagenAspekte": [4, 4, 7])")}));
  graph g(plan);
  g.ErweitertSetzen({{"z", true}});
  // The second list holds a single name, "s88", and that becomes the feedback interface of piece
  // 1, which names none itself. Piece 2 keeps its own "eigen".
  g.MelderZentralenSetzen({{"s88", "cs"}, {"s88"}});
  // Comparing the marshalled text checks the order of the fields and also which ones are left out,
  // which a comparison of single members would miss.
  auto json = [&](const std::string& wert, double id) {
    std::optional<ViaEintrag> e = g.ViaEintragFuer(wert, id);
    return e ? *json::marshal(*e) : std::string("keiner");
  };
  // The position is not flipped by swInvert: "abzweig" stays 1 and the flag travels beside it. The
  // blanks in " 3 . 4 " are removed.
  EXPECT_EQ(json("abzweig", 1),
            R"({"id":"1","itf":"cs","addr":5,"proto":"motorola","pos":1,"invert":true,)"
            R"("diverging":true,"slowKmh":40,"maxKmh":80,"lockOccupied":true,"name":"W1",)"
            R"("fest":1,"fbAddr":"3.4","fbItf":"s88","umlaufS":1.5})");
  // Same piece on the straight route: slowKmh is gone although vslow is set, because it goes with
  // the diverging state only. "fest" remains 1, as it describes the piece and not the requested
  // state.
  EXPECT_EQ(json("stamm", 1),
            R"({"id":"1","itf":"cs","addr":5,"proto":"motorola","pos":0,"invert":true,)"
            R"("maxKmh":80,"lockOccupied":true,"name":"W1","fest":1,"fbAddr":"3.4",)"
            R"("fbItf":"s88","umlaufS":1.5})");
  // Three states: never inverted; a text address leaves the table without commands.
  EXPECT_EQ(json("down", 2),
            R"({"id":"2","itf":"","addr":-1,"proto":"dcc","pos":2,"nPos":3,"diverging":true,)"
            R"("hand":true,"fbAddr":"9.1","fbItf":"eigen","ohneBefehl":true})");
  // An unknown state name yields position 0 instead of no entry. The unknown festState and the
  // negative umlaufS are dropped, and the address comes from pvNode.
  EXPECT_EQ(json("gibtsnicht", 3), R"({"id":"3","itf":"","addr":4,"proto":"dcc","pos":0})");
  // A shared extended aspect: no command and marked as shared; a spring turnout is not
  // switched by extended commands at all.
  EXPECT_EQ(json("AD", 5), R"({"id":"5","itf":"z","addr":12,"proto":"dcc","pos":0,"nPos":3,)"
                           R"("ohneBefehl":true,"aspektDoppelt":true})");
  EXPECT_EQ(json("AC", 5), R"({"id":"5","itf":"z","addr":12,"proto":"dcc","pos":2,"nPos":3,)"
                           R"("diverging":true})");
  EXPECT_EQ(json("AD", 4), R"({"id":"4","itf":"z","addr":12,"proto":"dcc","pos":0,"nPos":3,)"
                           R"("spring":true,"ohneBefehl":true})");
  EXPECT_EQ(json("stamm", 99), "keiner");
  // The entry for the missing piece 99 is skipped, so three requests give two results.
  EXPECT_EQ(g.ViaListe({{99, "stamm"}, {3, "abzweig"}, {1, "stamm"}}).size(), 2u);

  // Two standard feedback interfaces: none is chosen.
  g.MelderZentralenSetzen({{"a", "b"}, {"a", "b"}});
  EXPECT_EQ(g.ViaEintragFuer("stamm", 1)->FbItf, "");
}

TEST(StellWeichen, BasicStateAndOneEntryPerState) {
  Plan plan = lies(
      modell({stueck(1, "dkw", 0, 0, 0, R"("grundState": "BD")"), stueck(2, "straight", 0, 300),
              stueck(3, "dreiweg", 0, 600), stueck(4, "y", 0, 900, 0, R"("grundState": "quer")"),
              stueck(5, "turnout_left", 0, 1200, 0, R"("grundState": "abzweig")")}));
  graph g(plan);
  std::vector<StellWeiche> w = g.StellWeichen();
  // Stops the test on a wrong count, since the lines below index into the vector. The straight
  // piece gets no entry, which is why w[1] is piece 3.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].ID, "1");
  EXPECT_EQ(w[0].Grund, 3);
  ASSERT_EQ(w[0].Lagen.size(), 4u);
  EXPECT_EQ(w[0].Lagen[3].Pos, 3);
  EXPECT_EQ(w[0].Lagen[3].NPos, 4);
  EXPECT_EQ(w[1].ID, "3");
  EXPECT_EQ(w[1].Grund, 1);  // "stamm" is the middle state of a three-way turnout
  EXPECT_EQ(w[2].Grund, 0);  // no such state and no "stamm"
  EXPECT_EQ(w[3].Grund, 1);
}

TEST(WeicheKuerzesteLenCm, Sources) {
  // A length of 0 counts as not given, so 0 and 12 yield 12 rather than 0. Any length on the piece
  // itself goes before turnoutLen from the settings: 9 wins over 15.
  struct {
    const char* roh;
    const char* settings;
    double cm;
  } faelle[] = {
      {R"("lenStraight": 0, "lenDiverge": 12)", "{}", 12},
      {R"("lenStraight": 18, "lenDiverge": 20)", "{}", 18},
      {R"("lenStraight": 18)", "{}", 18},
      {R"("lenDiverge": 9)", R"({"turnoutLen": 15})", 9},
      {R"("name": "W")", R"({"turnoutLen": 15})", 15},
      {R"("name": "W")", "{}", 0},
  };
  for (const auto& f : faelle) {
    std::string m = modell({stueck(7, "turnout_left", 0, 0, 0, f.roh)});
    // Removes the closing brace of the model so that the settings can be appended as one more
    // member before it is closed again.
    m.pop_back();
    Plan plan = lies(m + ",\"settings\":" + f.settings + "}");
    graph g(plan);
    EXPECT_EQ(g.weicheKuerzesteLenCm("7"), f.cm) << f.roh;
    // Piece 8 is not in the plan, so even a turnoutLen in the settings does not give it a length.
    EXPECT_EQ(g.weicheKuerzesteLenCm("8"), 0);
  }
}

TEST(WeichenAbstaendeVorEinfahrt, MeasuredLengthBehindEachTurnout) {
  // Only turnout 3 has a known shortest route; the 0 for the others means no limit, not a length
  // of zero.
  auto kuerzeste = [](const std::string& id) { return id == "3" ? 12.0 : 0.0; };
  // The 23.47 behind turnout 5 is cut down to tenths, not rounded, which would give 23.5. The
  // turnout's own 10 is not included.
  EXPECT_EQ(weichenAbstaendeVorEinfahrt({{"weiche", "5", 10, true}, {"gleis", "7", 23.47, true}},
                                        kuerzeste),
            (std::map<std::string, double>{{"5", 23.4}}));
  // From the entry backwards: drawn parts add nothing, a turnout counts at most its
  // shortest route, and one passed twice keeps the smaller value.
  EXPECT_EQ(weichenAbstaendeVorEinfahrt({{"weiche", "3", 20, true},
                                         {"gleis", "10", 10, true},
                                         {"weiche", "4", 8, true},
                                         {"weiche", "3", 20, true},
                                         {"gleis", "11", 5.5, true},
                                         {"gleis", "12", 100, false}},
                                        kuerzeste),
            (std::map<std::string, double>{{"3", 5.5}, {"4", 17.5}}));
  EXPECT_TRUE(weichenAbstaendeVorEinfahrt({{"gleis", "1", 5, true}}, kuerzeste).empty());
}

}  // namespace
}  // namespace talvor::gleisgeometrie
