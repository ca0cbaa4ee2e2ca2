/*
 * Checks how a project is cut into the files of a folder, joined again and written to disk. Split
 * and Merge are tested on texts alone, SaveFolder and LoadFolder on a temporary folder, where file
 * stamps show which files were really written. The second half deals with Schreibauftrag: a job
 * gets its number when it is made, collects its steps and carries them out in Schreiben. The
 * number, not the moment of writing, decides which content of a target wins, so jobs may run late,
 * out of order or on several threads.
 */
#include "project/ordner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "project/beispiele.h"
#include "project/fixtures.h"
#include "project/schreibauftrag.h"

namespace talvor::project {
namespace {

using namespace testing;

// What a full save of the test project with one picture leaves in the folder. The tests use the
// index in this list for the stamps as well, so both must keep the same order.
const char* const kDateien[] = {"anlage.json", "betrieb.json", "gelernt.json", "journal.json",
                                "bilder/0123456789abcdef.png"};

TEST(ProjektOrdner, SplitCutsAndMergeJoins) {
  File f = realistisch();
  f.Bilder["0123456789abcdef"] = std::make_shared<const std::string>("png-bytes");
  auto teile = Split(&f);
  ASSERT_TRUE(teile) << teile.error().message();
  EXPECT_TRUE(teile->anlage.ends_with("}\n"));
  // Together with the line before, this asks for exactly one line break at the end.
  EXPECT_FALSE(teile->anlage.ends_with("\n\n"));
  EXPECT_NE(teile->anlage.find("\n  \"schemaVersion\": 15,\n"), std::string::npos);
  // Operating state, learned values and logbook must not stay behind in anlage.json. If they did,
  // each switched turnout would change that file as well.
  for (const char* weg : {"turnoutPos", "logbuch", "eingelernt", "placement", "learnedCurve",
                          "blockLocks/v1", "locoDir/v1", "eichfahrt/v1"})
    EXPECT_EQ(teile->anlage.find(weg), std::string::npos) << weg;
  EXPECT_NE(teile->anlage.find("zubehoerCV/v1"), std::string::npos);
  EXPECT_NE(teile->anlage.find("eigenerBereich/v1"), std::string::npos);
  EXPECT_NE(teile->betrieb.find("\"blockLocks/v1\""), std::string::npos);
  EXPECT_NE(teile->betrieb.find("\"placements\": {\n    \"T1\""), std::string::npos);
  EXPECT_NE(teile->gelernt.find("\"lokKurven\""), std::string::npos);
  EXPECT_NE(teile->gelernt.find("\"eichfahrt/v1\""), std::string::npos);
  // The side files count their format on their own: 5 here, while anlage.json stands at 15.
  EXPECT_TRUE(teile->journal.starts_with("{\n  \"schemaVersion\": 5,\n  \"logbuch\": ["));
  EXPECT_EQ(f.TurnoutPos.size(), 3u);  // the project itself is untouched
  EXPECT_TRUE(f.Trains[0].Placement);

  // All four arguments are strings, so the compiler does not notice if two of them are swapped.
  auto zurueck = Merge(teile->anlage, teile->betrieb, teile->gelernt, teile->journal);
  ASSERT_TRUE(zurueck) << zurueck.error().message();
  // Comparing the JSON of both projects covers each written field at once, so a field that Split
  // drops or Merge forgets shows up here.
  EXPECT_EQ(json::marshal(*zurueck).value(), json::marshal(f).value());

  EXPECT_EQ(Split(nullptr).error().message(), "kein Projekt");
}

TEST(ProjektOrdner, MergeErrors) {
  // A text of nothing but white space counts as missing and not as broken JSON.
  EXPECT_EQ(Merge(" \n", "", "", "").error().message(), "anlage.json fehlt oder ist leer");
  auto kaputt = Merge("{", "", "", "");
  ASSERT_FALSE(kaputt);
  EXPECT_TRUE(kaputt.error().message().starts_with("anlage.json: ")) << kaputt.error().message();
  // Each row spoils exactly one side file, so the prefix of the message proves that the right one
  // is named. Two rows are valid JSON of the wrong type, an array for an object and an object for
  // an array; one is not JSON at all.
  for (auto [datei, betrieb, gelernt, journal] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"betrieb.json", R"({"turnoutPos": []})", "", ""},
           {"gelernt.json", "", "nicht json", ""},
           {"journal.json", "", "", R"({"logbuch": {}})"}}) {
    auto r = Merge("{}", betrieb, gelernt, journal);
    ASSERT_FALSE(r) << datei;
    EXPECT_TRUE(r.error().message().starts_with(datei + ": ")) << r.error().message();
  }
}

TEST(ProjektOrdner, SideFilesReplaceWhatAnlageHeld) {
  TempOrdner tmp;
  // An older folder: everything in "anlage.json", no side files.
  schreiben(tmp / "anlage.json", kRealistischesProjekt);
  auto f = LoadFolder(tmp.pfad());
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->TurnoutPos.size(), 3u);
  EXPECT_TRUE(f->Trains[0].Placement);
  EXPECT_TRUE(f->Eingelernt.contains("L1"));
  EXPECT_EQ(f->Logbuch.size(), 1u);
  EXPECT_TRUE(f->Sections.contains("blockLocks/v1"));

  ASSERT_TRUE(SaveFolder(tmp.pfad(), *f));
  const std::string anlage = inhalt(tmp / "anlage.json");
  EXPECT_EQ(anlage.find("turnoutPos"), std::string::npos);
  EXPECT_EQ(anlage.find("blockLocks/v1"), std::string::npos);
  EXPECT_NE(inhalt(tmp / "betrieb.json").find("\"W10\": 1"), std::string::npos);

  // A side file without turnout positions clears those of "anlage.json"; learned curves of
  // locomotives that are gone are dropped.
  schreiben(tmp / "anlage.json", kRealistischesProjekt);
  schreiben(tmp / "betrieb.json", R"({"schemaVersion": 5})");
  // Of the three entries one remains: "weg" matches no locomotive and the null under "L2" is not
  // taken over. L1 gets the 4 steps given here in place of the curve in anlage.json.
  schreiben(tmp / "gelernt.json",
            R"({"lokKurven": {"weg": {"steps": 3}, "L1": {"steps": 4}, "L2": null}})");
  auto g = LoadFolder(tmp.pfad());
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_TRUE(g->TurnoutPos.empty());
  EXPECT_EQ(g->Eingelernt.size(), 1u);
  ASSERT_TRUE(g->Eingelernt.at("L1"));
  EXPECT_EQ(g->Eingelernt.at("L1")->Steps, 4);
  EXPECT_TRUE(g->Trains[0].Placement);  // placements not in the side file stay from anlage
}

TEST(ProjektOrdner, UnchangedSaveWritesNothing) {
  TempOrdner tmp;
  File f = realistisch();
  f.Bilder["0123456789abcdef"] = std::make_shared<const std::string>("png-bytes");
  ASSERT_TRUE(SaveFolder(tmp.pfad(), f));
  // Stamps after the first save. A file that is written again, even with the same content, would
  // have to show a different one.
  std::vector<Stempel> vorher;
  for (const char* d : kDateien) {
    ASSERT_TRUE(gibtEs(tmp / d)) << d;
    vorher.push_back(stempel(tmp / d));
  }
  ASSERT_TRUE(SaveFolder(tmp.pfad(), f));
  auto geladen = LoadFolder(tmp.pfad());
  ASSERT_TRUE(geladen);
  // Saves what was just loaded. This writes nothing only if loading and saving give back the same
  // bytes, so an unstable key order or number format would fail here.
  ASSERT_TRUE(SaveFolder(tmp.pfad(), *geladen));
  for (size_t i = 0; i < std::size(kDateien); ++i)
    EXPECT_EQ(stempel(tmp / kDateien[i]), vorher[i]) << kDateien[i];

  // A change of the operating state writes only "betrieb.json".
  geladen->TurnoutPos["W2"] = 0;
  ASSERT_TRUE(SaveFolder(tmp.pfad(), *geladen));
  for (size_t i = 0; i < std::size(kDateien); ++i) {
    const bool neu = std::string(kDateien[i]) == "betrieb.json";
    // Tests both directions: for betrieb.json the stamps must differ, for the others they must be
    // equal.
    EXPECT_EQ(stempel(tmp / kDateien[i]) == vorher[i], !neu) << kDateien[i];
  }
}

TEST(ProjektOrdner, FolderTests) {
  TempOrdner tmp;
  EXPECT_FALSE(IsProjectFolder(""));
  EXPECT_FALSE(IsProjectFolder(tmp.pfad()));
  // Creates a folder that is itself called anlage.json. The name alone is not enough, it has to be
  // a file.
  std::filesystem::create_directories(tmp / "a/anlage.json");
  EXPECT_FALSE(IsProjectFolder(tmp / "a"));
  schreiben(tmp / "b/anlage.json", "{}");
  EXPECT_TRUE(IsProjectFolder(tmp / "b"));
  EXPECT_FALSE(IsProjectFolder(tmp / "b/anlage.json"));
  EXPECT_EQ(ordnerAuftrag("", File{}).error().message(), "kein Projektordner angegeben");
}

TEST(ProjektOrdner, FailingWriteStopsTheJobNamingTheFile) {
  TempOrdner tmp;
  std::filesystem::create_directories(tmp / "gelernt.json");  // cannot be replaced by a file
  File f = realistisch();
  auto r = SaveFolder(tmp.pfad(), f);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("gelernt.json: ")) << r.error().message();
  // The files are written one after the other and those already written are not taken back:
  // anlage.json and betrieb.json stay, journal.json, which comes after the failing one, is not
  // reached.
  EXPECT_TRUE(gibtEs(tmp / "anlage.json"));
  EXPECT_TRUE(gibtEs(tmp / "betrieb.json"));
  EXPECT_FALSE(gibtEs(tmp / "journal.json"));
}

// Records which folders the hook is called for after saving. The hook is global and captures this
// fixture.
class Schreibauftraege : public ::testing::Test {
 protected:
  void SetUp() override {
    NachSpeichernHakenSetzen([this](const std::string& ordner) { haken.push_back(ordner); });
  }
  // Without this reset the hook would keep pointing to a fixture that has been destroyed, and the
  // next job with a hook in any later test would call into it.
  void TearDown() override { NachSpeichernHakenSetzen(nullptr); }
  // Filled without a lock. That holds because the jobs in the test with threads name no folder for
  // the hook.
  std::vector<std::string> haken;
  TempOrdner tmp;
};

TEST_F(Schreibauftraege, OlderJobSkipsTargetsANewerOneWrote) {
  Schreibauftrag a = neuerAuftrag();
  Schreibauftrag b = neuerAuftrag();
  ASSERT_LT(a.nummer, b.nummer);
  // Job a is older but is carried out after b. Skipping works per target: a loses the two files b
  // has written and still creates its folder and nur-a.json.
  a.ordner(tmp / "neu");
  a.eimer(tmp / "anlage.json", "A", true);
  a.eimer(tmp / "betrieb.json", "A", true);
  a.eimer(tmp / "nur-a.json", "A", true);
  b.eimer(tmp / "anlage.json", "B", true);
  b.eimer(tmp / "betrieb.json", "B", true);
  ASSERT_TRUE(b.Schreiben());
  ASSERT_TRUE(a.Schreiben());
  EXPECT_EQ(inhalt(tmp / "anlage.json"), "B");
  EXPECT_EQ(inhalt(tmp / "betrieb.json"), "B");
  EXPECT_EQ(inhalt(tmp / "nur-a.json"), "A");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "neu"));

  // A job whose every target was written by newer jobs runs nothing, not even its folder
  // step, and still wakes the hook.
  Schreibauftrag alt = neuerAuftrag();
  Schreibauftrag neuer = neuerAuftrag();
  neuer.eimer(tmp / "anlage.json", "C", true);
  ASSERT_TRUE(neuer.Schreiben());
  alt.ordner(tmp / "nie");
  alt.eimer(tmp / "anlage.json", "alt", true);
  alt.haken = tmp.pfad();
  ASSERT_TRUE(alt.Schreiben());
  EXPECT_EQ(inhalt(tmp / "anlage.json"), "C");
  EXPECT_FALSE(gibtEs(tmp / "nie"));
  // There is one entry although several jobs ran, because the others have no haken set.
  EXPECT_EQ(haken, std::vector<std::string>{tmp.pfad()});

  // riegelSchreiben is a job of its own: a job prepared before it skips its target.
  Schreibauftrag vorher = neuerAuftrag();
  vorher.eimer(tmp / "gelernt.json", "vorher", true);
  ASSERT_TRUE(riegelSchreiben(tmp / "gelernt.json",
                              [&] { return writeIfChanged(tmp / "gelernt.json", "riegel"); }));
  ASSERT_TRUE(vorher.Schreiben());
  EXPECT_EQ(inhalt(tmp / "gelernt.json"), "riegel");
}

TEST_F(Schreibauftraege, JobsRunInAnyOrderOnManyTasksNewestWins) {
  std::vector<Schreibauftrag> auftraege;
  // Each job writes two targets: "x", which all 48 share, and one shared by every second job. The
  // highest number per target must win: 47 for "x" and "ungerade", 46 for "gerade".
  for (int i = 0; i < 48; ++i) {
    Schreibauftrag a = neuerAuftrag();
    a.eimer(tmp / "x", std::to_string(i), true);
    a.eimer(tmp / (i % 2 == 0 ? "gerade" : "ungerade"), std::to_string(i), true);
    auftraege.push_back(std::move(a));
  }
  // A fixed seed keeps the shuffled order the same from run to run with the same standard library.
  std::mt19937 rng(7);
  std::shuffle(auftraege.begin(), auftraege.end(), rng);
  std::atomic<size_t> naechster{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 8; ++t)
    tasks.emplace_back([&] {
      // fetch_add hands each index to one thread only, so no job runs twice. A thread ends when it
      // draws an index beyond the last job.
      for (size_t i; (i = naechster.fetch_add(1)) < auftraege.size();)
        EXPECT_TRUE(auftraege[i].Schreiben());
    });
  // The files may be read only after all threads have ended; the threads also use auftraege and
  // naechster by reference.
  for (std::thread& t : tasks) t.join();
  EXPECT_EQ(inhalt(tmp / "x"), "47");
  EXPECT_EQ(inhalt(tmp / "gerade"), "46");
  EXPECT_EQ(inhalt(tmp / "ungerade"), "47");
}

TEST_F(Schreibauftraege, FailureStopsAndSkipsTheHook) {
  std::filesystem::create_directories(tmp / "ordner");
  Schreibauftrag a = neuerAuftrag();
  a.eimer(tmp / "eins", "1", true);
  // A folder already stands at this target, so the second step fails. The first file stays, the
  // third is not attempted, and the message names the target without its path.
  a.eimer(tmp / "ordner", "2", true);
  a.eimer(tmp / "drei", "3", false);
  a.haken = tmp.pfad();
  auto r = a.Schreiben();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("ordner: ")) << r.error().message();
  EXPECT_EQ(inhalt(tmp / "eins"), "1");
  EXPECT_FALSE(gibtEs(tmp / "drei"));
  EXPECT_TRUE(haken.empty());
}

}  // namespace
}  // namespace talvor::project
