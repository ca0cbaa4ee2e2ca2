// Export, save-as, rename and convert of the open layout, through the whole handler chain on
// real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/json.h"
#include "project/container.h"
#include "project/datei.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "server/projekt/fixture.h"
#include "server/projekt/lauf.h"
#include "server/projekt/api.h"
#include "server/server.h"
#include "server/staende/arbeiter.h"
#include "server/projekt/workspace.h"

namespace talvor::server {
namespace {

namespace fs = std::filesystem;
using project::testing::schreiben;
using project::testing::TempOrdner;

// Stores a layout on disk, makes it the server's open project, sends a request and then compares
// the answer with the server's state and with the files read back. `arbeit` is the workspace and
// `draussen` lies outside it, which decides whether a rename moves the layout and whether a
// conversion is accepted. The blocks that touch the server's project take `srv->mu` and give it
// back before the next request, since a handler that needs the lock would otherwise wait forever.
class ProjektUmzugTest : public ProjektRoutenTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: the lines below already use `srv`.
    ProjektRoutenTest::SetUp();
    base::MutexLock lock(srv->mu);
    srv->workspaceConfigPath = einstellung;
  }

  // A layout stored at `pfad` (a folder, or a container by its extension) and opened there.
  project::File oeffnen(project::File f, const std::string& pfad) {
    EXPECT_TRUE(project::Save(pfad, f));
    base::MutexLock lock(srv->mu);
    // Sets the open project in memory without going through a route. The workspace configuration
    // is not written here, so a path found there later was stored by a handler.
    srv->project = f;
    srv->projectPath = pfad;
    return f;
  }

  std::pair<std::string, std::string> offen() {
    // Name and path are read under one lock, so the pair belongs to the same moment.
    base::MutexLock lock(srv->mu);
    return {srv->project.Project.Name, srv->projectPath};
  }

  // Reads the configuration file anew on each call, and so shows what was persisted rather than
  // what the server holds in memory. It is empty as long as no path was stored.
  std::string zuletzt() { return loadWorkspaceConfig(einstellung, "").lastPath; }

  bool geloggt(std::string_view teil) {
    for (const std::string& z : prozessZeilen())
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }

  TempOrdner draussen;
  // Members are initialised in the order of their declaration, so `draussen` must stay above this
  // line, which builds its path from it.
  std::string einstellung = draussen / "workspace.json";
};

TEST(DownloadDisposition, FallbackIsAsciiAndTheFullNameIsPercentEncoded) {
  struct Fall {
    // `ersatz` is the plain ASCII name for clients that ignore the extended parameter, `kodiert`
    // the percent-encoded UTF-8 name that follows `filename*`.
    std::string_view name, ersatz, kodiert;
  };
  // The letter ü is two bytes in UTF-8, C3 BC: the fallback replaces the whole character by one
  // underscore, the full name encodes each byte. An apostrophe is encoded as %27 because it
  // separates the charset and language from the value in `filename*`. The literal with the control
  // characters is split after \x85, as the following c is a hex digit and would be taken into the
  // escape.
  const Fall faelle[] = {
      {"Anlage.dravotalvor", "Anlage.dravotalvor", "Anlage.dravotalvor"},
      // Quotes and backslashes cannot be escaped for every client: they are dropped.
      {"Süd \"x\"\\y.dravotalvor", "S_d xy.dravotalvor", "S%C3%BCd%20%22x%22%5Cy.dravotalvor"},
      // Control characters (also DEL and C1) would break the header or fool the user.
      {"a\r\nb\x7f\xc2\x85"
       "c\td",
       "abcd", "abcd"},
      {"100% (neu)'s", "100% (neu)'s", "100%25%20%28neu%29%27s"},
      // An invalid byte is sent as U+FFFD, so the encoded name stays valid UTF-8.
      {"x\xffy", "x_y", "x%EF%BF%BDy"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(downloadDisposition(f.name), "attachment; filename=\"" + std::string(f.ersatz) +
                                               "\"; filename*=UTF-8''" + std::string(f.kodiert))
        << f.name;
  }
}

TEST_F(ProjektUmzugTest, ExportLeavesLockedVehiclePicturesOutOfTheDownloadOnly) {
  // The same expectations hold for both ways of storing a layout, the container and the folder.
  for (const std::string& pfad : {arbeit / "Export.dravotalvor", arbeit / "Export"}) {
    project::File f = anlage("Süd \"2\"\x01");
    f.Locos[0].Image = "/bilder/fremd.png";
    f.Locos[0].ImageLocked = true;
    f.Locos.push_back(project::testing::lok("l2"));
    f.Locos[1].Image = "/bilder/eigen.png";  // not locked: leaves with the download
    f.Locos.push_back(project::testing::lok("l3"));
    f.Locos[2].ImageLocked = true;  // locked without a picture: nothing to leave out
    f.Wagons.push_back(project::testing::wagen("w1"));
    f.Wagons[0].Image = "/bilder/wagen.png";
    f.Wagons[0].ImageLocked = true;
    f.TurnoutPos["t1"] = 1;
    oeffnen(f, pfad);

    http::Recorder rec = rufen("GET", "/api/project/export");
    ASSERT_EQ(rec.status(), 200) << pfad << ": " << rec.body();
    EXPECT_EQ(rec.resultHeader().get("Content-Type"), "application/octet-stream");
    // Two steps shape this name. The quotes are underscores in both forms, so they were replaced
    // before the header was built, and the control character is gone; the ü becomes an underscore
    // in the fallback alone and stays encoded in the full name.
    EXPECT_EQ(rec.resultHeader().get("Content-Disposition"),
              "attachment; filename=\"S_d _2_.dravotalvor\"; "
              "filename*=UTF-8''S%C3%BCd%20_2_.dravotalvor");
    base::Result<project::File> zurueck = project::Decode(rec.body());
    ASSERT_TRUE(zurueck) << zurueck.error().message();

    // The expected download is the stored layout minus the two locked pictures. The picture of the
    // second locomotive stays in, so clearing too much would fail as well as clearing too little.
    project::File erwartet = f;
    erwartet.Locos[0].Image.clear();
    erwartet.Wagons[0].Image.clear();
    // Both sides go through the same split, so the comparison covers the written contents of each
    // part instead of a few chosen fields.
    base::Result<project::OrdnerDateien> soll = project::Split(&erwartet);
    base::Result<project::OrdnerDateien> ist = project::Split(&*zurueck);
    ASSERT_TRUE(soll && ist);
    EXPECT_EQ(ist->anlage, soll->anlage) << pfad;
    EXPECT_EQ(ist->betrieb, soll->betrieb) << pfad;

    // The pictures are left out of a copy: the open project must still have them after the export.
    base::MutexLock lock(srv->mu);
    EXPECT_EQ(srv->project.Locos[0].Image, "/bilder/fremd.png");
    EXPECT_EQ(srv->project.Wagons[0].Image, "/bilder/wagen.png");
  }
  // The count is 2: the first locomotive and the wagon, which is counted under the same wording.
  // The third locomotive is locked but has no picture and does not count.
  EXPECT_TRUE(
      geloggt("Projekt-Export: 2 gesperrte(s) Lok-Bild(er) (fremder Bestand) ausgelassen."));
  EXPECT_EQ(rufen("POST", "/api/project/export").status(), 405);
}

TEST_F(ProjektUmzugTest, ExportOfABlankNameAndDuringTheDryRun) {
  project::File f = anlage("  ");
  // During the dry run the project carries the simulated interface, while the real ones wait in
  // `simEchteItfs`.
  f.Interfaces.push_back(project::testing::itf("if_sim_1", "virtuell"));
  oeffnen(f, arbeit / "Leer");
  {
    base::MutexLock lock(srv->mu);
    srv->simOn = true;
    srv->simEchteItfs = {project::testing::itf("if1", "echt")};
  }
  http::Recorder rec = rufen("GET", "/api/project/export");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  // A name of nothing but spaces gives no file name, so the fixed default is used.
  EXPECT_TRUE(rec.resultHeader()
                  .get("Content-Disposition")
                  .starts_with("attachment; filename=\"Dravo-TALVOR-Projekt.dravotalvor\""));
  base::Result<project::File> zurueck = project::Decode(rec.body());
  ASSERT_TRUE(zurueck);
  // The download holds the real interface in place of the simulated one, not next to it. The open
  // project keeps the simulated one, as the dry run goes on.
  ASSERT_EQ(zurueck->Interfaces.size(), 1u);
  EXPECT_EQ(zurueck->Interfaces[0].ID, "if1");
  base::MutexLock lock(srv->mu);
  EXPECT_EQ(srv->project.Interfaces[0].ID, "if_sim_1");
}

TEST_F(ProjektUmzugTest, ANewerFormatBarsExportAndSaveAs) {
  // Loading a newer file marks its path: nothing may be written from there.
  const std::string neu = arbeit / "Neu.json";
  schreiben(neu, R"({"schemaVersion":16,"project":{"name":"Neu"}})");
  ASSERT_TRUE(project::Load(neu));
  {
    base::MutexLock lock(srv->mu);
    // The project in memory does not come from the newer file, so the refusal of the export rests
    // on the mark that loading left on the path.
    srv->project = anlage("Neu");
    srv->projectPath = neu;
  }
  http::Recorder rec = rufen("GET", "/api/project/export");
  EXPECT_EQ(rec.status(), 500);
  EXPECT_NE(rec.body().find("Dateiformat 16"), std::string::npos) << rec.body();

  // A save-as of a project of the newer format fails and changes nothing.
  {
    base::MutexLock lock(srv->mu);
    // A save-as writes to another path, which carries no mark. Here the format number in the
    // project itself has to stop it.
    srv->project.DateiFormat = 16;
  }
  rec = rufen("POST", "/api/project/saveas", R"({"name":"Kopie"})");
  EXPECT_EQ(rec.status(), 500);
  EXPECT_NE(rec.body().find("Dateiformat 16"), std::string::npos) << rec.body();
  EXPECT_EQ(offen(), std::make_pair(std::string("Neu"), neu));
  // Neither a target folder nor a remembered path may be left by the failed attempt.
  EXPECT_FALSE(fs::exists(arbeit / "Kopie/anlage.json"));
  EXPECT_EQ(zuletzt(), "");
}

TEST_F(ProjektUmzugTest, SaveAsNeedsConfirmationOnlyForAnotherLayoutsName) {
  // The locomotive ids tell the two layouts apart on disk: d1 belongs to this one, l1 to the open
  // one.
  project::Save(arbeit / "Depot", anlage("Depot", "d1"));
  const std::string bahnhof = arbeit / "Bahnhof";
  oeffnen(anlage("Bahnhof"), bahnhof);

  EXPECT_EQ(text(rufen("POST", "/api/project/saveas", R"({"name":"  "})"), "code"), "no_name");
  EXPECT_EQ(rufen("POST", "/api/project/saveas", "{kaputt").status(), 400);
  EXPECT_EQ(rufen("GET", "/api/project/saveas").status(), 405);

  // Its own name is no collision.
  http::Recorder rec = rufen("POST", "/api/project/saveas", R"({"name":" Bahnhof "})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(text(rec, "path"), bahnhof);

  rec = rufen("POST", "/api/project/saveas", R"({"name":"Depot"})");
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(text(rec, "code"), "ziel_belegt");
  EXPECT_EQ(text(rec, "message"),
            "„Depot“ gibt es in „Meine Anlagen“ schon. Überschreiben nur nach ausdrücklicher "
            "Bestätigung — oder einen anderen Namen wählen. Vorschlag: „Depot (2)“.");
  // The refused request must not have touched the other layout: its locomotive is still d1.
  EXPECT_EQ(project::Load(arbeit / "Depot")->Locos[0].ID, "d1");

  rec = rufen("POST", "/api/project/saveas", R"({"name":"Depot","ersetzen":true})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const std::string depot = arbeit / "Depot";
  EXPECT_EQ(text(rec, "path"), depot);
  EXPECT_EQ(antwort(rec).find("project")->find("project")->find("name")->asString(), "Depot");
  base::Result<project::File> gespeichert = project::Load(depot);
  ASSERT_TRUE(gespeichert);
  // With the confirmation the contents are replaced, not just the name: l1 now stands where d1
  // was.
  EXPECT_EQ(gespeichert->Locos[0].ID, "l1");
  EXPECT_EQ(offen(), std::make_pair(std::string("Depot"), depot));
  EXPECT_EQ(zuletzt(), depot);
  // The layout the copy came from stays as it was.
  EXPECT_EQ(project::Load(bahnhof)->Project.Name, "Bahnhof");
  EXPECT_TRUE(geloggt("Projekt gespeichert unter: " + depot));
}

TEST_F(ProjektUmzugTest, RenameChangesTheNameAndMovesOnlyInsideTheWorkspace) {
  // `ort` is where the layout lies before the rename and `nachher` where it must lie afterwards;
  // the two are equal when `verschoben` is false.
  struct Fall {
    std::string ort, name, nachher;
    bool verschoben;
  };
  // The path is derived from the name, but the project keeps the name as typed.
  // "Haupt/Bahnhof.dravotalvor" gives the folder Haupt_Bahnhof: the slash is replaced and the
  // typed extension dropped, since that layout is a folder. A container keeps its extension, so
  // Alt.dravotalvor renamed to "Neu" becomes Neu.dravotalvor.
  const Fall faelle[] = {
      // Outside the workspace only the name changes.
      {draussen / "Aussen", "Neuer Name", draussen / "Aussen", false},
      // Another letter case is the same entry.
      {arbeit / "Bahnhöfe", "BAHNHÖFE", arbeit / "Bahnhöfe", false},
      {arbeit / "Bahnhof", "Haupt/Bahnhof.dravotalvor", arbeit / "Haupt_Bahnhof", true},
      {arbeit / "Alt.dravotalvor", "Neu", arbeit / "Neu.dravotalvor", true},
  };
  for (const Fall& f : faelle) {
    oeffnen(anlage("vorher"), f.ort);
    http::Recorder rec = rufen("POST", "/api/project/rename", R"({"name":")" + f.name + R"("})");
    ASSERT_EQ(rec.status(), 200) << f.ort << ": " << rec.body();
    const json::Value v = antwort(rec);
    EXPECT_EQ(v.find("verschoben")->asBool(), f.verschoben) << f.ort;
    EXPECT_EQ(text(rec, "path"), f.nachher);
    EXPECT_EQ(v.find("project")->find("project")->find("name")->asString(), f.name);
    EXPECT_EQ(offen(), std::make_pair(f.name, f.nachher));
    base::Result<project::File> gespeichert = project::Load(f.nachher);
    ASSERT_TRUE(gespeichert) << f.nachher;
    EXPECT_EQ(gespeichert->Project.Name, f.name);
    // After a move nothing may remain at the old place; without one the layout must still be
    // there.
    EXPECT_EQ(fs::exists(f.ort), !f.verschoben) << f.ort;
    if (f.verschoben) {
      EXPECT_EQ(zuletzt(), f.nachher);
    }
  }
  // A location not written yet becomes a folder with the rename's save, and moves as one.
  {
    base::MutexLock lock(srv->mu);
    // Nothing exists at this path. The project in memory is still the one from the last case, and
    // the rename has to save it before there is anything to move.
    srv->projectPath = arbeit / "Neuling";
  }
  http::Recorder rec = rufen("POST", "/api/project/rename", R"({"name":"Frisch"})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(text(rec, "path"), arbeit / "Frisch");
  EXPECT_TRUE(project::IsProjectFolder(arbeit / "Frisch"));

  // The rename's save kept the container before it as ".bak", which moved along.
  EXPECT_TRUE(fs::exists(arbeit / "Neu.dravotalvor.bak"));
  EXPECT_FALSE(fs::exists(arbeit / "Alt.dravotalvor.bak"));
  // The last case stored "vorher" in Alt.dravotalvor, the rename wrote "Neu" over it and pushed
  // the older state into the backup, so the backup still reads "vorher".
  EXPECT_EQ(project::Decode(*project::dateiLesen(arbeit / "Neu.dravotalvor.bak"))->Project.Name,
            "vorher");
}

TEST_F(ProjektUmzugTest, RenameRefusals) {
  project::Save(arbeit / "Depot", anlage("Depot"));
  const std::string bahnhof = arbeit / "Bahnhof";
  oeffnen(anlage("Bahnhof"), bahnhof);

  EXPECT_EQ(text(rufen("POST", "/api/project/rename", R"({"name":" "})"), "code"), "no_name");
  EXPECT_EQ(rufen("GET", "/api/project/rename").status(), 405);
  // Unlike save-as, a rename offers no overwriting: its message asks for another name and nothing
  // else.
  http::Recorder rec = rufen("POST", "/api/project/rename", R"({"name":"Depot"})");
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(text(rec, "message"),
            "„Depot“ gibt es in „Meine Anlagen“ schon. Bitte einen anderen Namen wählen — "
            "Vorschlag: „Depot (2)“.");
  EXPECT_EQ(offen(), std::make_pair(std::string("Bahnhof"), bahnhof));

  // A name the file system cannot take is refused before anything changes.
  const std::string lang(300, 'x');
  // With 300 characters the name is well over the limit of 100 that the message states.
  rec = rufen("POST", "/api/project/rename", R"({"name":")" + lang + R"("})");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(text(rec, "code"), "bad_name");
  EXPECT_EQ(text(rec, "message"), "Der Name ist zu lang (höchstens 100 Zeichen).");
  // Memory and disk are both checked, because a rename that changed the name first and failed at
  // the move would leave them altered.
  EXPECT_EQ(offen(), std::make_pair(std::string("Bahnhof"), bahnhof));
  EXPECT_EQ(project::Load(bahnhof)->Project.Name, "Bahnhof");
}

TEST_F(ProjektUmzugTest, ConvertOfTheOpenContainerSendsLaterSavesToTheFolder) {
  const std::string alt = arbeit / "Alt.dravotalvor";
  oeffnen(anlage("Alt"), alt);
  // A change that so far only asked for the delayed save: the conversion writes it first.
  {
    base::MutexLock lock(srv->mu);
    // From here on the memory is ahead of the container, which still says "Alt".
    srv->project.Project.Name = "Alt, geändert";
  }
  srv->projektLauf().scheduleFollowerSave();

  http::Recorder rec = rufen("POST", "/api/project/convert", R"({"path":")" + alt + R"("})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const std::string ordner = arbeit / "Alt";
  EXPECT_EQ(text(rec, "path"), ordner);
  EXPECT_EQ(text(rec, "archive"), alt);
  // `current` tells the caller that the converted container was the open layout, so the open path
  // has changed with it.
  EXPECT_TRUE(antwort(rec).find("current")->asBool());
  EXPECT_TRUE(project::IsProjectFolder(ordner));
  // The new folder holds the changed name, which shows that the pending change was written before
  // the container was converted.
  EXPECT_EQ(project::Load(ordner)->Project.Name, "Alt, geändert");
  EXPECT_TRUE(geloggt("Follower: die Stellungen der Züge sind beim Beenden gesichert."));
  EXPECT_EQ(offen().second, ordner);
  EXPECT_EQ(zuletzt(), ordner);

  // The request names no path, so the place where this save lands shows which one the server now
  // considers open.
  rec = rufen("POST", "/api/project/save",
              R"({"schemaVersion":1,"project":{"name":"Später"},"locos":[{"id":"l1"}]})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(project::Load(ordner)->Project.Name, "Später");
  // The container keeps what it held at the conversion.
  EXPECT_EQ(project::Load(alt)->Project.Name, "Alt, geändert");
}

TEST_F(ProjektUmzugTest, ConvertOfAnotherContainerAndItsRefusals) {
  const std::string bahnhof = arbeit / "Bahnhof";
  oeffnen(anlage("Bahnhof"), bahnhof);
  // The upper-case extension must be recognised as a container too, and must be removed in full to
  // give the folder name "Zweit".
  project::Save(arbeit / "Zweit.DRAVOTALVOR", anlage("Zweit"));
  http::Recorder rec = rufen("POST", "/api/project/convert",
                             R"({"path":")" + (arbeit / "Zweit.DRAVOTALVOR") + R"("})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_FALSE(antwort(rec).find("current")->asBool());
  EXPECT_EQ(project::Load(arbeit / "Zweit")->Project.Name, "Zweit");
  // Converting a layout that is not open leaves the open one where it is.
  EXPECT_EQ(offen().second, bahnhof);

  project::Save(arbeit / "Belegt.dravotalvor", anlage("Belegt"));
  // A plain file under the target's name blocks the conversion just as a folder would.
  schreiben(arbeit / "Belegt", "eine Datei");
  schreiben(arbeit / "Kaputt.dravotalvor", "kein zip");
  struct Fall {
    std::string pfad;
    int status;
    std::string code;
  };
  // The container outside the workspace is never created, yet the answer is "bad_path" and not
  // "load_failed": the location is judged before the file is read.
  const Fall faelle[] = {
      {bahnhof, 409, "already_folder"},
      {arbeit / "Belegt.dravotalvor", 409, "exists"},
      {draussen / "Fremd.dravotalvor", 400, "bad_path"},
      {arbeit / "Kaputt.dravotalvor", 400, "load_failed"},
  };
  for (const Fall& f : faelle) {
    rec = rufen("POST", "/api/project/convert", R"({"path":")" + f.pfad + R"("})");
    EXPECT_EQ(rec.status(), f.status) << f.pfad << ": " << rec.body();
    EXPECT_EQ(text(rec, "code"), f.code) << f.pfad;
  }
  // A container that cannot be read must not leave an empty or half-filled folder behind.
  EXPECT_FALSE(fs::exists(arbeit / "Kaputt"));
  EXPECT_EQ(rufen("GET", "/api/project/convert").status(), 405);
}

}  // namespace
}  // namespace talvor::server
