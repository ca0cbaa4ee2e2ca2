/*
 * Compares two project texts and checks the resulting counts, name lists and flags for track plan,
 * learned data and settings. Most tests pass JSON directly as strings, the reference first and the
 * compared text second, so "neu" means present only in the second. The last test works on files
 * and checks the strict reading of a project folder and the mark that reveals a change in it.
 */
#include "project/staende_vergleich.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "fixtures.h"

namespace talvor::project {
namespace {

using testing::schreiben;
using testing::TempOrdner;

// Builds a project with the locomotives von to bis - 1. The number has three digits, so
// alphabetical order is also numeric order. extra is pasted in behind the name as it stands and
// must bring its own comma.
std::string loks(int von, int bis, std::string_view extra = "") {
  std::string out = R"({"locos":[)";
  for (int i = von; i < bis; ++i) {
    if (i > von) out += ',';
    out += base::sprintf(R"({"id":"l%03d","name":"Lok %03d"%s})", i, i, extra);
  }
  return out + "]}";
}

// Empty lists are written as [], so a reader of the JSON need not handle null. Missing learned
// data and empty learned data count as equal here.
TEST(StandVergleich, EqualProjectsGiveEmptyListsNotNull) {
  const std::string a = R"({"locos":[{"id":1,"name":"A"}],"trackPlan":{"model":{"x":1}}})";
  const StandVergleich v = VergleichStaende(a, a, std::nullopt, std::string());
  EXPECT_EQ(json::marshal(v.Loks).value(),
            R"({"neu":0,"weg":0,"geaendert":0,"namenNeu":[],"namenWeg":[],)"
            R"("namenGeaendert":[],"weitere":0})");
  EXPECT_FALSE(v.Gleisbild || v.Gelernt || v.Einstellungen);
}

TEST(StandVergleich, ObjectsMatchByIdOrPosition) {
  // Member order inside one locomotive counts, white space does not; 5 and "5" are one key.
  const StandVergleich v = VergleichStaende(
      R"({"locos":[{"id":"a","name":"A","x":1},{"id":"b","name":"B"},{"id":5,"name":"F"}]})",
      R"({"locos":[{"x":1,"id":"a","name":"A"},{ "id" : "b", "name" : "B" },{"id":"5","name":"F"}]})",
      std::nullopt, std::nullopt);
  EXPECT_EQ(v.Loks.Geaendert, 2);  // "a" reordered, 5 vs "5" differ in bytes
  EXPECT_EQ(v.Loks.NamenGeaendert, (std::vector<std::string>{"A", "F"}));
  EXPECT_EQ(v.Loks.Neu + v.Loks.Weg, 0);

  // Without ids, inserting at the front shifts every key behind it.
  const StandKlasse k = vergleichListe(R"([{"name":"x"},{"name":"y"}])",
                                       R"([{"name":"n"},{"name":"x"},{"name":"y"}])");
  EXPECT_EQ(k.Geaendert, 2);
  EXPECT_EQ(k.Neu, 1);
  EXPECT_EQ(k.NamenNeu, (std::vector<std::string>{"y"}));
  // Unnamed objects count but are not listed; a name that is no text is no name.
  const StandKlasse u = vergleichListe("[]", R"([{"id":1},{"id":2,"name":7},{"id":3,"name":" "}])");
  EXPECT_EQ(u.Neu, 3);
  EXPECT_TRUE(u.NamenNeu.empty());
}

// The three lists together hold 200 names, filled in the order new, removed, changed. The 150 new
// ones all fit, 50 of the 100 removed ones follow, and none of the 30 changed ones. Weitere is the
// remainder: 50 + 30 = 80. The counts themselves are not cut.
TEST(StandVergleich, NameListsShareTheLimit) {
  // Reference 000..129 (100 to be removed, 30 to change); compared 100..279.
  std::string ref = loks(0, 130);
  std::string neu = R"({"locos":[)";
  for (int i = 100; i < 280; ++i) {
    if (i > 100) neu += ',';
    // Numbers below 130 also occur in the reference; the extra member makes them changed rather
    // than equal.
    neu +=
        base::sprintf(R"({"id":"l%03d","name":"Lok %03d"%s})", i, i, i < 130 ? ",\"neu\":1" : "");
  }
  neu += "]}";
  const StandKlasse k = VergleichStaende(ref, neu, std::nullopt, std::nullopt).Loks;
  EXPECT_EQ(k.Neu, 150);
  EXPECT_EQ(k.Weg, 100);
  EXPECT_EQ(k.Geaendert, 30);
  EXPECT_EQ(k.NamenNeu.size(), 150u);
  EXPECT_EQ(k.NamenWeg.size(), 50u);
  EXPECT_EQ(k.NamenWeg.back(), "Lok 049");
  EXPECT_TRUE(k.NamenGeaendert.empty());
  EXPECT_EQ(k.Weitere, 80);
}

// Case is ignored at first, since plain byte order would put "Zug" before "alpha"; for equal words
// the capital comes first. "Ä" is not treated as "A" and sorts behind "Zug".
TEST(StandVergleich, NameOrder) {
  const StandKlasse k = vergleichListe(
      "[]", R"([{"id":1,"name":"beta"},{"id":2,"name":"alpha"},)"
            R"({"id":3,"name":"Alpha"},{"id":4,"name":"Ärger"},{"id":5,"name":"Zug"}])");
  EXPECT_EQ(k.NamenNeu, (std::vector<std::string>{"Alpha", "alpha", "beta", "Zug", "Ärger"}));
}

TEST(StandVergleich, FlagsForPlanLearnedDataAndSettings) {
  struct Fall {
    const char* was;
    const char* neu;
    bool gleisbild, einstellungen;
  };
  // The cases vary one aspect each against this text. Counters, plan view and project name set no
  // flag, a changed track piece sets Gleisbild, and a changed station sets Einstellungen.
  const char* ref =
      R"({"project":{"name":"A"},"stations":[1],"trackPlan":{"view":1,"model":{"counters":1,"insts":[1]}}})";
  const Fall faelle[] = {
      {"counters, view, name",
       R"({"project":{"name":"B"},"stations":[1],"trackPlan":{"view":2,"model":{"counters":2,"insts":[1]}}})",
       false, false},
      {"track piece", R"({"stations":[1],"trackPlan":{"model":{"counters":1,"insts":[2]}}})", true,
       false},
      {"stations", R"({"stations":[2],"trackPlan":{"model":{"counters":1,"insts":[1]}}})", false,
       true},
  };
  for (const Fall& f : faelle) {
    const StandVergleich v = VergleichStaende(ref, f.neu, std::nullopt, std::nullopt);
    EXPECT_EQ(v.Gleisbild, f.gleisbild) << f.was;
    EXPECT_EQ(v.Einstellungen, f.einstellungen) << f.was;
  }
  EXPECT_FALSE(VergleichStaende(ref, ref, std::nullopt, std::string()).Gelernt);
  // Learned data is compared byte by byte, so one trailing blank is a difference.
  EXPECT_TRUE(VergleichStaende(ref, ref, std::string("{}"), std::string("{} ")).Gelernt);
  // An anlage that does not decode makes the whole comparison empty.
  EXPECT_EQ(VergleichStaende("kaputt", loks(0, 3), std::nullopt, std::nullopt).Loks.Neu, 0);
}

TEST(StandVergleich, SizeCount) {
  // "wagons" is an object instead of a list and counts as 0. Which pieces are turnouts is decided
  // by the function passed in, and the piece without a type is not counted.
  const StandUmfang u = StandUmfangZaehlen(
      R"({"locos":[1,2],"wagons":{},"trains":[1],)"
      R"("trackPlan":{"model":{"blocks":[1,2,3],"insts":[{"type":"weiche"},{"type":"gerade"},{}]}}})",
      [](std::string_view t) { return t == "weiche"; });
  EXPECT_EQ(u.Loks, 2);
  EXPECT_EQ(u.Wagen, 0);
  EXPECT_EQ(u.Zuege, 1);
  EXPECT_EQ(u.Bloecke, 3);
  EXPECT_EQ(u.Weichen, 1);
  // Text that does not decode gives zeros, here even with a null function.
  EXPECT_EQ(StandUmfangZaehlen("nicht json", nullptr).Loks, 0);
}

// Reading is strict here: a missing gelernt.json is an error with its own kind, while taking a
// snapshot accepts its absence.
TEST(StandVergleich, StrictReadersAndMark) {
  TempOrdner o;
  schreiben(o / "anlage.json", "{}");
  auto r = AnlageDateienLesen(o.pfad());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kStandDateiFehlt));
  EXPECT_EQ(r.error().message(), "open " + (o / "gelernt.json") + ": no such file or directory");
  // A missing gelernt.json appears in the mark as "-", so the mark also changes when the file is
  // created later, as checked below.
  EXPECT_TRUE(AnlageDateienMarke(o.pfad()).marke.ends_with("|-"));
  EXPECT_FALSE(AnlageDateienMarke(o.pfad()).anlageZeit.isZero());
  const std::string vorher = AnlageDateienMarke(o.pfad()).marke;
  schreiben(o / "gelernt.json", "{}");
  EXPECT_NE(AnlageDateienMarke(o.pfad()).marke, vorher);
  EXPECT_TRUE(AnlageDateienLesen(o.pfad()));
  // The id is checked here too, so ".." does not lead out of the snapshot folder.
  EXPECT_EQ(StandDateienLesen(o.pfad(), "..").error().message(), "ungültige Stand-Kennung");
}

}  // namespace
}  // namespace talvor::project
