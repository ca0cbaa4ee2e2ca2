/*
 * Fixes the written form of a project and the way it is read back, down to the bytes where member
 * order, escapes and omitted members matter. The small helpers encode, decode and re-decode a
 * project, and the tests chain them: text to File, File to text, and that text to a free value for
 * comparison. Sections get their own test, since they are stored as raw text under a key and
 * decoded only when asked for. The rest covers defaults, null against empty, members held only in
 * memory, and wrong input.
 */
#include "project/file.h"

#include <gtest/gtest.h>

#include "project/beispiele.h"
#include "project/fixtures.h"

namespace talvor::project {
namespace {

using namespace testing;

// Records a failed encoding and returns empty text, so the calling test goes on and reports its
// own comparisons too.
std::string kompakt(const File& f) {
  auto b = json::marshal(f);
  EXPECT_TRUE(b) << b.error().message();
  return b ? *b : "";
}

// Returns what was decoded even after an error, which is recorded here.
File lesen(std::string_view text) {
  File f;
  auto r = json::unmarshal(text, f);
  EXPECT_TRUE(r) << r.error().message();
  return f;
}

// The member `key` of the written form of `f`, decoded as a free value.
json::Value geschrieben(const File& f) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(kompakt(f), v));
  return v;
}

// Keeps two outcomes apart: a Result without a value is a decoding error, while false means that
// the section does not exist. It returns void because the ASSERT macros leave the function with a
// plain return.
void erwarteGefunden(const base::Result<bool>& r, bool soll) {
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, soll);
}

TEST(ProjektSektionen, PutAndRead) {
  File f;
  erwarteGefunden(f.ReadSection("locoDir/v1"), false);
  EXPECT_TRUE(f.Sections.isNull());  // reading creates no table

  // The id is trimmed before it is checked, so blanks alone count as missing, and the refusal
  // comes before a table is created.
  auto leer = f.PutSection("   ", 1);
  ASSERT_FALSE(leer);
  EXPECT_EQ(leer.error().message(), "Projektbereich-ID fehlt");
  EXPECT_TRUE(f.Sections.isNull());

  json::Map<std::string, int64_t> richtung;
  richtung["3"] = 1;
  ASSERT_TRUE(f.PutSection("  locoDir/v1 ", richtung));
  richtung["3"] = -1;  // the table holds its own copy
  json::Map<std::string, int64_t> gelesen;
  erwarteGefunden(f.ReadSection("locoDir/v1", gelesen), true);
  EXPECT_EQ(gelesen.at("3"), 1);
  EXPECT_EQ(f.Sections.at("locoDir/v1").text(), R"({"3":1})");

  // Writing under an existing id replaces the entry, even with a value of another type, so the
  // size stays 1.
  ASSERT_TRUE(f.PutSection("locoDir/v1", std::string("zweiter")));
  EXPECT_EQ(f.Sections.size(), 1u);
  std::string text;
  erwarteGefunden(f.ReadSection(" locoDir/v1", text), true);
  EXPECT_EQ(text, "zweiter");

  // A value that does not fit: found, with the decoder's error.
  int64_t zahl = 7;
  auto falsch = f.ReadSection("locoDir/v1", zahl);
  EXPECT_FALSE(falsch);
  // The failed decoding leaves the caller's variable as it was.
  EXPECT_EQ(zahl, 7);

  // A stored null is an entry like any other and is found, unlike the absent id at the start of
  // this test.
  ASSERT_TRUE(f.PutSection("nichts/v1", json::Value()));
  EXPECT_EQ(f.Sections.at("nichts/v1").text(), "null");
  erwarteGefunden(f.ReadSection("nichts/v1"), true);
}

TEST(ProjektDefault, WrittenForm) {
  const base::Time jetzt = base::Time::fromUnix(1717236000, 0, 7200);  // 2024-06-01 12:00 +02:00
  File f = Default("1.2.3", jetzt);
  const std::string a = kompakt(f);
  EXPECT_EQ(a, kompakt(Default("1.2.3", jetzt)));
  // These members are left out altogether while empty.
  for (const char* fehlt : {"\"pins\"", "\"logbuch\"", "\"sections\"", "\"turnoutPos\"",
                            "\"geraeteReihenfolge\"", "\"eingelernt\""})
    EXPECT_EQ(a.find(fehlt), std::string::npos) << fehlt;
  // A default project holds empty lists rather than null ones, so they are written as []; a list
  // missing from the input would come out as null.
  EXPECT_NE(a.find(R"("interfaces":[],"trackPlan":)"), std::string::npos) << a;
  EXPECT_NE(a.find(R"("locos":[],"wagons":[],"trains":[],"gattungen":[],"stations":[])"),
            std::string::npos)
      << a;
  EXPECT_NE(
      a.find(
          R"("project":{"name":"Neue Anlage","created":"2024-06-01","modified":"2024-06-01T12:00:00+02:00"})"),
      std::string::npos)
      << a;
  EXPECT_NE(
      a.find(
          R"("ui":{"theme":"signature","density":"comfortable","contrast":"standard","reducedMotion":false,"zoom":1,"language":"de"})"),
      std::string::npos)
      << a;
  EXPECT_NE(
      a.find(R"("modelTime":{"mode":"browser","startTime":"08:00","factor":1,"running":true})"),
      std::string::npos)
      << a;
  EXPECT_NE(
      a.find(
          R"("automation":{"blocks":[],"routes":[],"notes":""})"),
      std::string::npos)
      << a;
  EXPECT_TRUE(
      a.starts_with(R"({"schemaVersion":15,"app":{"name":"Dravo-Talvor","version":"1.2.3"},)"))
      << a;

  auto plan = json::marshal(DefaultTrackPlan());
  ASSERT_TRUE(plan);
  // Compared as one text so that member order counts as well. The model is a free value, and its
  // keys come out sorted; the outer members keep a fixed order of their own.
  EXPECT_EQ(
      *plan,
      R"({"revision":1,"schemaVersion":2,"editorVersion":"0.3.55","geometryProfile":"dravo-30deg-v1",)"
      R"("model":{"blocks":[],"bridgeFlip":{},"cables":[],"counters":{"addN":0,"bid":1,"cid":1,"mid":1,"sgid":1,"sid":1,"tid":0,"uid":1},)"
      R"("insts":[],"modules":[],"separators":[],"settings":{"gauge":"H0"},"signals":[],"tunnels":[]},)"
      R"("view":{"activeLayers":["zeichnen","block","technik","kabel"],"alignOn":true,"panX":0,"panY":0,)"
      R"("showRoute":true,"transparentOff":false,"xrayStyle":"bones","zoom":1}})");
}

TEST(ProjektDokument, RealisticProjectRoundTrips) {
  File erst = lesen(kRealistischesProjekt);
  const std::string w1 = kompakt(erst);
  // The first writing drops unknown members, so the first output is compared with the second and
  // not with the source text. Equal bytes show that writing has settled after one pass.
  File zweit = lesen(w1);
  const std::string w2 = kompakt(zweit);
  EXPECT_EQ(w1, w2);
  auto eingerueckt1 = json::marshalIndent(erst, "", "  ");
  auto eingerueckt2 = json::marshalIndent(zweit, "", "  ");
  ASSERT_TRUE(eingerueckt1 && eingerueckt2);
  EXPECT_EQ(*eingerueckt1, *eingerueckt2);

  // Every member survives, unknown ones are dropped.
  EXPECT_EQ(w1.find("zukunftsFeld"), std::string::npos);
  EXPECT_EQ(w1.find("neuesFeld"), std::string::npos);
  EXPECT_EQ(w1.find("unbekannt"), std::string::npos);
  json::Value original;
  ASSERT_TRUE(json::unmarshal(kRealistischesProjekt, original));
  // Everything that writing leaves out is removed from the source by hand; what remains must match
  // the output as decoded values, so differences in spacing do not count.
  json::Value::Object& o = original.asObject();
  o.erase("zukunftsFeld");
  o["app"].asObject().erase("build");
  o["interfaces"].asArray()[0].asObject().erase("neuesFeld");
  o["interfaces"].asArray()[0].asObject().erase("geraeteSeite");  // empty: omitted
  o["locos"].asArray()[0].asObject().erase("unbekannt");
  json::Value::Object& wagen = o["wagons"].asArray()[0].asObject();
  wagen.erase("imageId");  // zero values of omitted-when-empty members
  wagen.erase("imageOwner");
  wagen.erase("imageLocked");
  EXPECT_EQ(geschrieben(erst), original);

  // Raw sections keep their bytes as read, and are laid out like their surroundings.
  EXPECT_EQ(erst.Sections.at("zubehoerCV/v1").text(), R"({"b": 1.50, "a": [3, 2, 1]})");
  // Writing strips the spaces but keeps 1.50 and the order of b before a, because the section is
  // never turned into a value.
  EXPECT_NE(w1.find(R"("zubehoerCV/v1":{"b":1.50,"a":[3,2,1]})"), std::string::npos);
  // Free values are decoded values: 1.50 comes back as 1.5, keys sorted.
  EXPECT_NE(w1.find(R"("stations":[{"gleise":["B1"],"id":"S1","name":"Nord","zahl":1.5}])"),
            std::string::npos);
  EXPECT_NE(w1.find(R"("eigenesFeld":1e+21)"), std::string::npos);
  // Escapes of texts.
  EXPECT_NE(w1.find(R"("name":"BR 218 \u003cTest\u003e \u0026 Co")"), std::string::npos);
  // The line break and the separator U+2028 are both written as escapes.
  EXPECT_NE(w1.find(R"(Zeile 1\nZeile 2\u2028)"), std::string::npos);
  // Keys are sorted as text, so W10 comes before W2.
  EXPECT_NE(w1.find(R"("turnoutPos":{"W10":1,"W2":2,"W9":0})"), std::string::npos);
}

TEST(ProjektDokument, FillingOrderOfTablesDoesNotShowInTheBytes) {
  File a = Default("1", base::Time::fromUnix(0));
  File b = a;
  // The same keys go in forwards and backwards. Sorting goes by bytes, which puts capitals first
  // and w1 last.
  for (const char* k : {"W9", "W10", "A", "w1"}) a.TurnoutPos[k] = 1;
  for (const char* k : {"w1", "A", "W10", "W9"}) b.TurnoutPos[k] = 1;
  // Here the order is lost when the free value is built, before it becomes section text.
  ASSERT_TRUE(a.PutSection("z/v1", json::Value(json::Value::Object{{"b", 1}, {"a", 2}})));
  ASSERT_TRUE(b.PutSection("z/v1", json::Value(json::Value::Object{{"a", 2}, {"b", 1}})));
  EXPECT_EQ(kompakt(a), kompakt(b));
  EXPECT_NE(kompakt(a).find(R"("turnoutPos":{"A":1,"W10":1,"W9":1,"w1":1})"), std::string::npos);
}

TEST(ProjektDokument, NullAndEmptyAndOptional) {
  File f = lesen(R"({"trains": [{"id": "T", "placement": {"posCm": 0, "orient": 0, "push": false}},
                               {"id": "U"}],
                    "locos": [{"id": "L"}]})");
  // A list missing from the input is null, not empty, and the difference survives writing.
  EXPECT_TRUE(f.Interfaces.isNull());
  const std::string a = kompakt(f);
  EXPECT_NE(a.find(R"("interfaces":null)"), std::string::npos);
  EXPECT_NE(a.find(R"("functions":null,"cvs":null,"options":null)"), std::string::npos) << a;
  EXPECT_NE(a.find(R"("placement":{"push":false,"orient":0,"posCm":0})"), std::string::npos) << a;
  ASSERT_TRUE(f.Trains[0].Placement);
  // A zero that was given stays a value and is written; HeadW was not given, so it stays unset and
  // is left out.
  EXPECT_EQ(f.Trains[0].Placement->PosCm, std::optional<double>(0));
  EXPECT_EQ(f.Trains[0].Placement->Orient, std::optional<int64_t>(0));
  EXPECT_FALSE(f.Trains[0].Placement->HeadW);
  EXPECT_FALSE(f.Trains[1].Placement);
  // The closing brace straight after the options leaves no place for a placement member in train
  // U.
  EXPECT_EQ(a.find(R"("id":"U","name":"","locos":null,"wagons":null,"options":null})"),
            a.find(R"("id":"U")"));

  Train t = zug("P");
  // A placement that is present but unfilled is still written, with push as its only member, since
  // push is a plain bool and the others are optional.
  t.Placement = TrainPlacement{};
  File g;
  g.Trains = {t};
  EXPECT_NE(kompakt(g).find(R"("placement":{"push":false})"), std::string::npos);
}

TEST(ProjektDokument, MemoryOnlyMembersAreNeverWritten) {
  const base::Time t = base::Time::fromUnix(1717236000);
  File f = Default("1", t);
  f.WanderNotizen.push_back({"Lok", "Notiz"});
  f.Bilder["0123456789abcdef"] = std::make_shared<const std::string>("PNG");
  f.DateiFormat = 16;
  f.formatNotiert = true;
  // Both sides use the same time, so a difference could only come from the members set above.
  EXPECT_EQ(kompakt(f), kompakt(Default("1", t)));

  // A newer "schemaVersion" read from a file stays in DateiFormat only in memory.
  File g;
  ASSERT_TRUE(json::unmarshal(R"({"schemaVersion": 16})", g));
  // Plain decoding keeps the number it reads, although a default project carries 15.
  EXPECT_EQ(g.SchemaVersion, 16);
}

TEST(ProjektDokument, WrongTypesAreReportedNotFatal) {
  // A member of the wrong type: the decoder's German error, the other members still read.
  File f;
  // The faulty members stand before and after "project", so its name is read only if the decoder
  // goes on after the first error.
  auto r = json::unmarshal(
      R"({"schemaVersion": "15", "project": {"name": "Nord"}, "locos": "keine"})", f);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(f.Project.Name, "Nord");

  // Wrong types deep inside nested members, a top level that is no object, and a section with no
  // value at all.
  for (std::string_view text :
       {R"({"trains": [{"placement": []}]})", R"({"ui": {"zoom": "gross"}})",
        R"({"eingelernt": {"L": {"cmPerS": {"1": "x"}}}})", R"([1, 2])",
        R"({"sections": {"a/v1": }})", R"("text")"}) {
    File g;
    EXPECT_FALSE(json::unmarshal(text, g)) << text;
  }
}

}  // namespace
}  // namespace talvor::project
