// End to end: the built program resumes a project whose file carries the vehicle-database sync
// state. A whole-project save from a browser's copy (which never carries that section) and a
// restart leave the section in the file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "project/container.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "server/lokdb/sync_stand.h"
#include "sirdalhost/programm.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The section as the project on disk holds it, compacted.
std::string abschnitt(const std::string& ordner) {
  // Reads from disk each time, so the result shows what was really stored and not what the program
  // holds in memory.
  base::Result<project::File> f = project::Load(ordner);
  EXPECT_TRUE(f) << (f ? "" : f.error().message());
  if (!f) return "";
  auto it = f->Sections.find(std::string(server::kLokSyncAbschnitt));
  // A missing section gives an empty string. It can't pass for unchanged, because the reference
  // text is checked for content first.
  if (it == f->Sections.end()) return "";
  // Compacting removes differences in white space; the comparison is otherwise by exact text.
  base::Result<json::Raw> kompakt = json::parseRaw(it->second.text());
  return kompakt ? kompakt->text() : "";
}

TEST(LokDbAbgleich, TheSyncStateSurvivesABrowserSaveAndARestart) {
  TempKonfig temp("sirdal-lokdb");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();

  project::File p = project::Default("1.0.2");
  project::Loco l;
  l.ID = "l1";
  l.Name = "Taurus";
  l.Address = 3;
  l.LokID = 5;
  p.Locos = json::List<project::Loco>({l});
  server::lokSyncAnlage st;
  // Each part of the state gets a value of its own, so losing any one of them changes the text.
  // The number 5 matches the locomotive's LokID, and the key 12 becomes the string "12" in JSON.
  st.Seit = "2024-05-17T12:00:00Z";
  st.Stand["l1"]["name"] = "Taurus";
  st.Stand["l1"]["address"] = "3";
  st.Konflikte = json::List<server::lokSyncKonflikt>({server::lokSyncKonflikt{.Art = "feld",
                                                                              .FzID = "l1",
                                                                              .Name = "Taurus",
                                                                              .LokID = 5,
                                                                              .Feld = "address",
                                                                              .Lokal = "3",
                                                                              .Drueben = "4"}});
  st.Ignoriert[12] = true;
  st.Verbunden["l1"] = 5;
  st.Gesehen = true;
  ASSERT_TRUE(p.PutSection(server::kLokSyncAbschnitt, st));
  project::Normalize(p, "1.0.2");
  const std::string ordner = (konfig / "Bahn").string();
  ASSERT_TRUE(project::SaveFolder(ordner, p));
  // The reference is taken from the saved folder, after Normalize and SaveFolder, so later
  // comparisons are between two stored forms.
  const std::string vorher = abschnitt(ordner);
  ASSERT_THAT(vorher, HasSubstr(R"("konflikte":[{"art":"feld","fzId":"l1")"));
  ASSERT_THAT(vorher, HasSubstr(R"("ignoriert":{"12":true})"));
  const fs::path log = alsArbeitsbereich(konfig, ordner);

  {
    const std::string port = freierPort();
    const std::string basis = "http://127.0.0.1:" + port;
    Programm prog(konfig, {"--port", port}, {"TALVOR_TEST_ADAPTER=127.62.0.1/24"});
    ASSERT_TRUE(prog.bereit(port)) << prog.ausgabe();
    // The browser's copy of the project is the one the state answer gives.
    base::Result<LokaleAntwort> a = abrufen(basis + "/api/state");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 200) << a->koerper;
    json::Value zustand;
    ASSERT_TRUE(json::unmarshal(a->koerper, zustand));
    const json::Value* kopie = zustand.find("project");
    ASSERT_TRUE(kopie && kopie->isObject()) << a->koerper.substr(0, 400);
    json::Value projekt = *kopie;
    // The precondition of the test: the copy about to be posted lacks the section, so the program
    // has to keep it from its own project.
    EXPECT_FALSE(projekt["sections"].find(std::string(server::kLokSyncAbschnitt)));
    // A visible change, which proves below that the save was written and the section did not
    // survive merely because nothing happened.
    projekt["locos"].asArray().at(0)["name"] = json::Value("Taurus 2");
    a = senden(basis + "/api/project/save", *json::marshal(projekt));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 200) << a->koerper << lies(log);
    base::Result<project::File> gespeichert = project::Load(ordner);
    ASSERT_TRUE(gespeichert);
    EXPECT_EQ(gespeichert->Locos.at(0).Name, "Taurus 2");
    // The section still records the name "Taurus" although the locomotive is now "Taurus 2": a
    // browser save does not touch the sync state.
    EXPECT_EQ(abschnitt(ordner), vorher);
    prog.signal(SIGTERM);
    EXPECT_EQ(prog.warten(60s), 0) << lies(log);
  }
  // Checked again once the process has ended, since quitting could write the project once more.
  EXPECT_EQ(abschnitt(ordner), vorher);

  {
    // The second run changes nothing itself; it covers what loading and quitting alone do to the
    // file.
    const std::string port = freierPort();
    Programm prog(konfig, {"--port", port}, {"TALVOR_TEST_ADAPTER=127.62.0.1/24"});
    ASSERT_TRUE(prog.bereit(port)) << prog.ausgabe();
    prog.signal(SIGTERM);
    EXPECT_EQ(prog.warten(60s), 0) << lies(log);
  }
  EXPECT_EQ(abschnitt(ordner), vorher);
  // The renamed locomotive must outlast the restart too, so the old project was not put back.
  EXPECT_EQ(project::Load(ordner)->Locos.at(0).Name, "Taurus 2");
}

}  // namespace
}  // namespace talvor::sirdalhost
