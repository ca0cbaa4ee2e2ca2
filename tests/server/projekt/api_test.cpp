/*
 * Sends requests to the project routes and checks the answer, the files on disk and the project in
 * the server's memory. Listing, changing the workspace, opening, deleting and inspecting are
 * tested with real folders and container files. The save tests show which parts of a browser's
 * full save are taken over and which the server keeps, such as positions, placements and
 * interfaces. Project and path in memory are shared with the handlers, so tests touch them under
 * srv->mu and let go of it before the next request.
 */
#include "server/projekt/api.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/zugriff/fixture.h"
#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/json.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/format.h"
#include "project/ordner.h"
#include "server/zugriff/zugriff.h"
#include "server/server.h"
#include "server/projekt/fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using project::testing::schreiben;
using project::testing::TempOrdner;

// ordnerAnlegen works on disk only and offen in memory only, so a test chooses separately what is
// stored and what is open.
class ProjektApiTest : public ProjektRoutenTest {
 protected:
  // A project folder holding one locomotive.
  std::string ordnerAnlegen(const std::string& name, const std::string& lok = "l1") {
    const std::string pfad = arbeit / name;
    EXPECT_TRUE(project::SaveFolder(pfad, anlage(name, lok)));
    return pfad;
  }

  // Nothing is written; the path may point to a place that does not exist yet.
  void offen(project::File f, std::string pfad) {
    base::MutexLock lock(srv->mu);
    srv->project = std::move(f);
    srv->projectPath = std::move(pfad);
  }
};

// Five entries lie in the workspace and two are listed. "Alt" comes second although it sorts
// before "Bahnhof", because folders go first, and its capital extension is still recognised.
TEST_F(ProjektApiTest, ListShowsProjectFoldersFirstThenContainers) {
  const std::string bahnhof = ordnerAnlegen("Bahnhof");
  schreiben(arbeit / "Bahnhof.dravotalvor", "x");  // hidden by the folder of the same name
  schreiben(arbeit / "Alt.DRAVOTALVOR", "abc");
  schreiben(arbeit / "notiz.txt", "x");
  std::filesystem::create_directory(arbeit / "leer");  // no "anlage.json": no project
  std::filesystem::create_directory(bahnhof + "/bilder");
  // Larger than everything else together, so a size below 5000 proves that the subfolder was left
  // out.
  schreiben(bahnhof + "/bilder/gross.png", std::string(5000, 'x'));
  // The trailing slash must not keep the folder from being recognised as the current one.
  offen(project::File{}, bahnhof + "/");

  http::Recorder rec = rufen("GET", "/api/project/list");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const json::Value v = antwort(rec);
  EXPECT_EQ(v.find("dir")->asString(), arbeit.pfad());
  EXPECT_TRUE(v.find("inWorkspace")->asBool());
  const auto& files = v.find("files")->asArray();
  ASSERT_EQ(files.size(), 2u) << rec.body();
  EXPECT_EQ(files[0].find("name")->asString(), "Bahnhof");
  EXPECT_TRUE(files[0].find("folder")->asBool());
  EXPECT_TRUE(files[0].find("current")->asBool());
  // Only the files directly inside count, not the picture folder.
  EXPECT_GT(files[0].find("size")->asNumber(), 0);
  EXPECT_LT(files[0].find("size")->asNumber(), 5000);
  EXPECT_FALSE(files[0].find("modified")->asString().empty());
  EXPECT_EQ(files[1].find("name")->asString(), "Alt.DRAVOTALVOR");
  EXPECT_EQ(files[1].find("size")->asNumber(), 3);
  // For a container the key is left out altogether rather than sent as false.
  EXPECT_EQ(files[1].find("folder"), nullptr);
  EXPECT_FALSE(files[1].find("current")->asBool());

  EXPECT_EQ(rufen("POST", "/api/project/list").status(), 405);
}

// A missing workspace folder is no error for the caller: the answer is 200 with an empty list.
TEST_F(ProjektApiTest, ListOfAnUnreadableWorkspaceIsEmpty) {
  {
    base::MutexLock lock(srv->mu);
    srv->workspaceDir = arbeit / "fehlt";
  }
  http::Recorder rec = rufen("GET", "/api/project/list");
  ASSERT_EQ(rec.status(), 200);
  EXPECT_TRUE(antwort(rec).find("files")->asArray().empty());
  EXPECT_FALSE(antwort(rec).find("inWorkspace")->asBool());
}

// Subfolders add neither size nor time, so a folder holding only "bilder" looks just like one that
// does not exist.
TEST_F(ProjektApiTest, FolderStandOfAFolderWithoutFiles) {
  std::filesystem::create_directories(arbeit / "p/bilder");
  const ordnerStand st = folderStand(arbeit / "p");
  EXPECT_EQ(st.size, 0);
  EXPECT_EQ(st.modified, "");
  EXPECT_EQ(folderStand(arbeit / "fehlt").size, 0);
}

TEST_F(ProjektApiTest, WorkspaceFolderChange) {
  EXPECT_EQ(code(rufen("POST", "/api/project/workspace", R"({"dir":"  "})")), "no_dir");
  schreiben(arbeit / "datei", "x");
  // A folder below a plain file cannot be created, which gives "bad_dir" rather than a failure
  // later on.
  EXPECT_EQ(code(rufen("POST", "/api/project/workspace",
                       R"({"dir":")" + (arbeit / "datei/unter") + R"("})")),
            "bad_dir");
  EXPECT_EQ(rufen("POST", "/api/project/workspace", "{kaputt").status(), 400);

  // Neither "a" nor "a/b" exists yet, so the route has to create the parents too. The request adds
  // spaces around the path, and they must be gone from the answer and from the server's field.
  const std::string neu = arbeit / "a/b";
  http::Recorder rec = rufen("POST", "/api/project/workspace", R"({"dir":" )" + neu + R"( "})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(antwort(rec).find("dir")->asString(), neu);
  EXPECT_TRUE(std::filesystem::is_directory(neu));
  base::MutexLock lock(srv->mu);
  EXPECT_EQ(srv->workspaceDir, neu);
}

TEST_F(ProjektApiTest, OpenSwitchesToALayoutOfTheWorkspace) {
  // "l7" differs from the helper's default, so finding it in memory proves that this very folder
  // was loaded.
  const std::string bahnhof = ordnerAnlegen("Bahnhof", "l7");
  http::Recorder rec = rufen("POST", "/api/project/open", R"({"path":")" + bahnhof + R"("})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const json::Value v = antwort(rec);
  EXPECT_TRUE(v.find("ok")->asBool());
  EXPECT_EQ(v.find("path")->asString(), bahnhof);
  EXPECT_EQ(v.find("project")->find("locos")->asArray().size(), 1u);
  base::MutexLock lock(srv->mu);
  EXPECT_EQ(srv->projectPath, bahnhof);
  ASSERT_EQ(srv->project.Locos.size(), 1u);
  EXPECT_EQ(srv->project.Locos[0].ID, "l7");
}

// The first refusal is about the place, the second about the content; after both, the old project
// must still be open.
TEST_F(ProjektApiTest, OpenRefusesForeignPathsAndKeepsTheProjectWhenLoadingFails) {
  project::File alt;
  alt.Project.Name = "Alt";
  offen(alt, arbeit / "Alt");
  TempOrdner fremd;
  // No such file exists, yet the code is "bad_path" and not "load_failed": the place is checked
  // before loading.
  EXPECT_EQ(code(rufen("POST", "/api/project/open",
                       R"({"path":")" + (fremd / "x.dravotalvor") + R"("})")),
            "bad_path");
  // The extension is right and the path lies in the workspace, so only reading the container can
  // fail.
  schreiben(arbeit / "Kaputt.dravotalvor", "kein zip");
  http::Recorder rec = rufen("POST", "/api/project/open",
                             R"({"path":")" + (arbeit / "Kaputt.dravotalvor") + R"("})");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(code(rec), "load_failed");
  EXPECT_TRUE(antwort(rec).find("message")->asString().starts_with(
      "Projekt konnte nicht geladen werden: "));
  EXPECT_EQ(rufen("GET", "/api/project/open").status(), 405);
  base::MutexLock lock(srv->mu);
  EXPECT_EQ(srv->project.Project.Name, "Alt");
  EXPECT_EQ(srv->projectPath, arbeit / "Alt");
}

TEST_F(ProjektApiTest, SaveRefusesAnEmptyOverwriteUnlessConfirmed) {
  const std::string ort = arbeit / "Anlage";
  project::File alt;
  alt.SchemaVersion = 1;
  alt.Locos.push_back(project::testing::lok("l1"));
  // Must survive the forced save below, which replaces everything else.
  alt.Interfaces.push_back(project::testing::itf("if1", "Zentrale"));
  offen(alt, ort);

  // Carries a name but no locomotives, so it would wipe a project that has some.
  const std::string leer = R"({"schemaVersion":1,"project":{"name":"Leer"}})";
  http::Recorder rec = rufen("POST", "/api/project/save", leer);
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(code(rec), "empty_overwrite");
  {
    base::MutexLock lock(srv->mu);
    // The refusal comes before memory is changed, not just before the write.
    EXPECT_EQ(srv->project.Locos.size(), 1u);
  }
  // Only the value 1 confirms; "true" is treated like no confirmation.
  EXPECT_EQ(rufen("POST", "/api/project/save?force=true", leer).status(), 409);

  rec = rufen("POST", "/api/project/save?force=1", leer);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(antwort(rec).find("path")->asString(), ort);
  base::MutexLock lock(srv->mu);
  EXPECT_TRUE(srv->project.Locos.empty());
  EXPECT_EQ(srv->project.Project.Name, "Leer");
  // Without an administrator's browser session the interfaces stay as they were.
  ASSERT_EQ(srv->project.Interfaces.size(), 1u);
  EXPECT_TRUE(project::IsProjectFolder(ort) || std::filesystem::exists(ort));
}

// The guard protects content, not files: with nothing in the open project there is nothing to
// lose, so an equally empty save passes.
TEST_F(ProjektApiTest, SaveOverAnEmptyProjectNeedsNoConfirmation) {
  offen(project::File{}, arbeit / "Anlage");
  http::Recorder rec =
      rufen("POST", "/api/project/save", R"({"schemaVersion":1,"project":{"name":"N"}})");
  EXPECT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rufen("POST", "/api/project/save", "{kaputt").status(), 400);
  EXPECT_EQ(rufen("GET", "/api/project/save").status(), 405);
}

// Each server value differs from what the browser sends, so the result shows which side won.
TEST_F(ProjektApiTest, SaveKeepsTheServersTrackPlanAndPlacements) {
  project::File alt;
  alt.SchemaVersion = 1;
  alt.Locos.push_back(project::testing::lok("l1"));
  alt.Locos[0].DecoderUID = "0x00000001";
  alt.Locos[0].MfxConfig = project::MfxConfigSnapshot{"2026-12-01T10:00:00+01:00", {}, ""};
  alt.Locos[0].SpeedCurve.Quelle = "server";
  alt.TurnoutPos["w1"] = 1;
  alt.TrackPlan.Revision = 7;
  project::TrainPlacement platz;
  platz.BlockID = "b1";
  alt.Trains.push_back(project::testing::zug("t1"));
  alt.Trains.back().Placement = platz;
  alt.Trains.push_back(project::testing::zug("t2"));
  offen(alt, arbeit / "Anlage");
  // The browser contradicts the server on purpose: w1 at 0 instead of 1, an extra w2, an older
  // revision, a placement for t2 and an unknown t3. It also sends a new decoder UID and no
  // catalogue for l1.
  http::Recorder rec = rufen("POST", "/api/project/save", R"({"schemaVersion":1,
      "locos":[{"id":"l1","decoderUid":"0x00000002","speedCurve":{"quelle":"browser"}}],
      "turnoutPos":{"w1":0,"w2":1},"trackPlan":{"revision":3},
      "trains":[{"id":"t1"},{"id":"t2","placement":{"blockId":"b2"}},
                {"id":"t3","placement":{"blockId":"b3"}}]})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  base::MutexLock lock(srv->mu);
  // The browser's map is dropped as a whole, so w2 does not slip in either.
  ASSERT_EQ(srv->project.TurnoutPos.size(), 1u);
  EXPECT_EQ(srv->project.TurnoutPos["w1"], 1);
  EXPECT_EQ(srv->project.TrackPlan.Revision, 7);
  // Placements follow the layout; a train new to the server keeps the one it came with.
  ASSERT_EQ(srv->project.Trains.size(), 3u);
  ASSERT_TRUE(srv->project.Trains[0].Placement);
  EXPECT_EQ(srv->project.Trains[0].Placement->BlockID, "b1");
  // The server knows t2 as not placed, so the browser's "b2" must not put it on the track.
  EXPECT_FALSE(srv->project.Trains[1].Placement);
  ASSERT_TRUE(srv->project.Trains[2].Placement);
  EXPECT_EQ(srv->project.Trains[2].Placement->BlockID, "b3");
  // The learned curve stays the server's; the catalogue no longer counts for the new decoder.
  const project::Loco& l = srv->project.Locos[0];
  EXPECT_EQ(l.SpeedCurve.Quelle, "server");
  EXPECT_EQ(l.DecoderUID, "0x00000002");
  // The snapshot is kept although the browser sent none, but it bears the old decoder's UID.
  // Comparing that with the locomotive's new UID shows that it belongs to another decoder.
  ASSERT_TRUE(l.MfxConfig);
  EXPECT_EQ(l.MfxConfig->DecoderUID, "0x00000001");
  // The answer shows what was saved.
  const json::Value a = antwort(rec);
  EXPECT_EQ(a.find("project")->find("trackPlan")->find("revision")->asNumber(), 7);
}

// Three guards correct a browser that is behind: measured lengths, newly scanned locomotives and
// deleted ones. They may only be used up by a save that is carried out.
TEST_F(ProjektApiTest, SaveHonoursTheServersVehicleGuardsOnlyWhenItGoesAhead) {
  const std::string ort = arbeit / "Anlage";
  project::File alt;
  alt.SchemaVersion = 1;
  for (const char* id : {"l1", "l2", "l3", "l4"}) alt.Locos.push_back(project::testing::lok(id));
  ASSERT_TRUE(project::SaveFolder(ort, alt));
  offen(alt, ort);
  {
    base::MutexLock lock(srv->mu);
    // "lx" belongs to no locomotive of the project, to show what happens to an entry that finds no
    // match.
    srv->einmessGuard = {{"l1", {20.04}}, {"l2", {20.06}}, {"lx", {30}}};
    srv->scanNewLocoGuard = {{"l3", true}};
    srv->locoTombstones = {{"l4", true}};
  }
  // The browser knows l1, l2 (20 cm each) and the deleted l4, but not the scanned l3.
  const std::string body = R"({"schemaVersion":1,"locos":[{"id":"l1","lengthCm":20},
      {"id":"l2","lengthCm":20},{"id":"l4"}]})";

  // A save that cannot be prepared leaves the guards for the next one.
  project::formatMerken(ort, project::kSchemaVersion + 1);
  // The folder is now marked with a format one higher than the server's own, and the save is
  // refused. Guards used up here would be lost, and the next save would drop l3 and the measured
  // lengths.
  EXPECT_EQ(rufen("POST", "/api/project/save", body).status(), 500);
  {
    base::MutexLock lock(srv->mu);
    EXPECT_EQ(srv->einmessGuard.size(), 3u);
    EXPECT_EQ(srv->scanNewLocoGuard.size(), 1u);
    EXPECT_EQ(srv->project.Locos.size(), 4u);
  }
  project::formatMerken(ort, project::kSchemaVersion);

  http::Recorder rec = rufen("POST", "/api/project/save", body);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  base::MutexLock lock(srv->mu);
  std::vector<std::pair<std::string, double>> loks;
  for (const project::Loco& l : srv->project.Locos) loks.emplace_back(l.ID, l.LengthCm);
  // 0.04 cm off stays the browser's, 0.06 cm off is the measurement's.
  EXPECT_EQ(loks,
            (std::vector<std::pair<std::string, double>>{{"l1", 20}, {"l2", 20.06}, {"l3", 0}}));
  // The entry for l1 is gone even though its value was not applied; only "lx", which matched
  // nothing, waits on.
  EXPECT_EQ(srv->einmessGuard.size(), 1u);
  EXPECT_TRUE(srv->einmessGuard.contains("lx"));
  EXPECT_TRUE(srv->scanNewLocoGuard.empty());
  // Unlike the other two guards the tombstone stays, as another browser may still list l4.
  EXPECT_TRUE(srv->locoTombstones.contains("l4"));
}

TEST_F(ProjektApiTest, OnlyAnAdministratorsSaveOutsideTheDryRunChangesInterfaces) {
  project::File alt;
  alt.SchemaVersion = 1;
  alt.Interfaces.push_back(project::testing::itf("if1", "Zentrale"));
  offen(alt, arbeit / "Anlage");
  // The session check is given its rule for local requests here, before the first request creates
  // a session.
  srv->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
  http::Recorder erst;
  http::Request liste = browserAnfrage("GET", "/api/project/list", "", false);
  erst.serve(routen, liste);
  // The first request without a cookie is answered with a new session's, and the saves below are
  // sent with it.
  const std::string cookie = cookieId(erst);
  ASSERT_FALSE(cookie.empty());
  // Saves with one interface of the given id and returns the id the server has afterwards, so an
  // unchanged result means that the interfaces were not taken over.
  auto speichern = [&](const std::string& itf, bool mitToken = false) {
    http::Recorder rec;
    http::Request r = browserAnfrage(
        "POST", "/api/project/save", cookie, false,
        R"({"schemaVersion":1,"locos":[{"id":"l1","address":3}],"interfaces":[{"id":")" + itf +
            R"(","host":"127.0.0.1"}]})");
    if (mitToken) r.header.set("X-Dravo-Sirdal-Admin", "geheim");
    rec.serve(routen, r);
    EXPECT_EQ(rec.status(), 200) << rec.body();
    base::MutexLock lock(srv->mu);
    return srv->project.Interfaces.empty() ? std::string() : srv->project.Interfaces[0].ID;
  };
  // A list with "if_sim_1" is treated as a dry run: the save succeeds, the real interface stays,
  // and the log says so.
  EXPECT_EQ(speichern("if_sim_1"), "if1");
  bool geloggt = false;
  for (const std::string& z : prozessZeilen())
    geloggt = geloggt || z.find("Voll-Save im Trockenbetrieb") != std::string::npos;
  EXPECT_TRUE(geloggt);
  EXPECT_EQ(speichern("if2"), "if2");
  // The status window's token passes without a browser session: the administrator's cookie it
  // also carries does not make the save an administrator's.
  EXPECT_EQ(speichern("if3", true), "if2");
}

// The 500 reports the failed write, but the new project stays in memory, and a delayed save tries
// again without another request.
TEST_F(ProjektApiTest, AFailedFullSaveReachesTheDiskThroughTheDelayedSave) {
  // A file where the container's folder should be: the write fails.
  schreiben(arbeit / "weg", "kein Ordner");
  const std::string ort = arbeit / "weg/Anlage.dravotalvor";
  offen(anlage("Alt"), ort);
  http::Recorder rec =
      rufen("POST", "/api/project/save",
            R"({"schemaVersion":1,"project":{"name":"Neu"},"locos":[{"id":"l1"}]})");
  EXPECT_EQ(rec.status(), 500);
  bool geloggt = false;
  for (const std::string& z : prozessZeilen())
    geloggt =
        geloggt || z.find("Projekt-Speichern fehlgeschlagen (" + ort + "): ") != std::string::npos;
  EXPECT_TRUE(geloggt);
  // The cause goes away before the delayed save runs; nothing else asks for a write.
  std::filesystem::remove(arbeit / "weg");
  std::filesystem::create_directory(arbeit / "weg");
  // Lets the clock run past the delay. The folder has to be in place before this, or the second
  // attempt would fail as well.
  uhr.sleep(1s);
  base::Result<project::File> gespeichert = project::Load(ort);
  ASSERT_TRUE(gespeichert) << gespeichert.error().message();
  // The name sent with the failed request proves that the newer state was written, not the old
  // "Alt".
  EXPECT_EQ(gespeichert->Project.Name, "Neu");
}

TEST_F(ProjektApiTest, DeleteRemovesLayoutsButNeverTheOpenOne) {
  const std::string bahnhof = ordnerAnlegen("Bahnhof");
  offen(project::File{}, bahnhof);
  // Another spelling of the same place is refused as well.
  http::Recorder rec =
      rufen("POST", "/api/project/delete", R"({"path":")" + arbeit.pfad() + "/./Bahnhof/\"}");
  // The path is brought to one form before it is compared; a plain text comparison would miss
  // "/./Bahnhof/" and delete the open layout.
  EXPECT_EQ(code(rec), "is_current") << rec.body();
  EXPECT_TRUE(std::filesystem::exists(bahnhof));

  const std::string alt = arbeit / "Alt.dravotalvor";
  // The content is no valid container, so deleting must work without loading the file.
  schreiben(alt, "x");
  // The backup lies beside the container and has to go with it.
  schreiben(alt + ".bak", "y");
  rec = rufen("POST", "/api/project/delete", R"({"path":")" + alt + R"("})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_FALSE(std::filesystem::exists(alt));
  EXPECT_FALSE(std::filesystem::exists(alt + ".bak"));

  const std::string zweit = ordnerAnlegen("Zweit");
  // A nested folder makes sure that the whole tree is removed, which a plain delete of the folder
  // could not do.
  std::filesystem::create_directory(zweit + "/bilder");
  ASSERT_EQ(rufen("POST", "/api/project/delete", R"({"path":")" + zweit + R"("})").status(), 200);
  EXPECT_FALSE(std::filesystem::exists(zweit));

  TempOrdner fremd;
  // An existing folder outside the workspace, so the refusal rests on its place alone, and it must
  // still be there afterwards.
  EXPECT_EQ(code(rufen("POST", "/api/project/delete", R"({"path":")" + fremd.pfad() + R"("})")),
            "bad_path");
  EXPECT_TRUE(std::filesystem::exists(fremd.pfad()));
}

TEST_F(ProjektApiTest, InspectSuggestsAFreeNameAndStoresNothing) {
  ordnerAnlegen("Bahnhof");
  const std::string projekt =
      R"({"schemaVersion":1,"project":{"name":"Bahnhof"},"locos":[{"id":"a"},{"id":"b"}]})";
  http::Recorder rec = rufen("POST", "/api/project/inspect", projekt);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  json::Value v = antwort(rec);
  EXPECT_EQ(v.find("summary")->find("name")->asString(), "Bahnhof");
  EXPECT_EQ(v.find("summary")->find("locomotives")->asNumber(), 2);
  // The name from the file is already used by a folder, so the answer reports it and suggests the
  // next free one.
  EXPECT_TRUE(v.find("ziel")->find("belegt")->asBool());
  EXPECT_EQ(v.find("ziel")->find("vorschlag")->asString(), "Bahnhof (2)");
  // The suggested folder must not be created; inspecting only answers.
  EXPECT_FALSE(std::filesystem::exists(arbeit / "Bahnhof (2)"));

  // The same file as a form upload, between other fields.
  http::Request r = http::newRequest(
      "POST", "/api/project/inspect",
      "--xy\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nNeu\r\n"
      "--xy\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.json\"\r\n"
      "Content-Type: application/json\r\n\r\n" +
          projekt + "\r\n--xy--\r\n");
  r.remoteAddr = "127.0.0.1:50000";
  r.header.set("X-Dravo-Sirdal-Admin", "geheim");
  r.header.set("Content-Type", "multipart/form-data; boundary=xy");
  http::Recorder form;
  form.serve(routen, r);
  ASSERT_EQ(form.status(), 200) << form.body();
  // Two locomotives again: the upload is found by its field name although another field comes
  // first.
  EXPECT_EQ(antwort(form).find("summary")->find("locomotives")->asNumber(), 2);
}

TEST_F(ProjektApiTest, InspectRefusesWhatIsNoProject) {
  http::Recorder kaputt = rufen("POST", "/api/project/inspect", "kein projekt");
  EXPECT_EQ(kaputt.status(), 400);
  // The form itself is well formed but has no field "file", so the message about the missing file
  // must appear and not a parser error for the project.
  http::Request r = http::newRequest("POST", "/api/project/inspect",
                                     "--xy\r\nContent-Disposition: form-data; name=\"x\"\r\n"
                                     "\r\n1\r\n--xy--\r\n");
  r.remoteAddr = "127.0.0.1:50000";
  r.header.set("X-Dravo-Sirdal-Admin", "geheim");
  r.header.set("Content-Type", "multipart/form-data; boundary=xy");
  http::Recorder ohne;
  ohne.serve(routen, r);
  EXPECT_EQ(ohne.status(), 400);
  EXPECT_TRUE(ohne.body().starts_with("Projektdatei fehlt oder ist nicht lesbar: ")) << ohne.body();
  EXPECT_EQ(rufen("GET", "/api/project/inspect").status(), 405);
}

}  // namespace
}  // namespace talvor::server
