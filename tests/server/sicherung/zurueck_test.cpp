// Restoring a version, fetching a layout from the account and carrying the locked vehicle
// pictures over, through the program's routes on a real socket against the fake portal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "project/container.h"
#include "project/ordner.h"
#include "server/projekt/api.h"
#include "server/projekt/fixture.h"
#include "server/sicherung/fixture.h"

namespace talvor::server {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ZurueckTest : public SicherungFixture {
 protected:
  // The open layout set up as portal project 17 with one locked picture, and one version of
  // it (without the picture, as every backup) stored by the program.
  int64_t gesichert() {
    anmelden();
    portal.projektAnlegen("Anlage Süd", 17);
    project::File f = anlage("Anlage Süd");
    f.Locos[0].Image = std::string(kGesperrtesBild);
    f.Locos[0].ImageLocked = true;
    abschnitt(f, 17);
    oeffnen(f, arbeit / "Anlage Süd");
    Antwort a = rufen("POST", "/api/projekt/sicherung/jetzt");
    EXPECT_EQ(a.status, 200) << a.body;
    return portal.projekt(17)->fassungen.back().id;
  }
  std::vector<std::string> exporte() {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(arbeit.pfad()))
      if (e.path().filename().string().find(" vor dem Zurueckholen ") != std::string::npos)
        r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  json::Value holen(int64_t fassung) {
    Antwort a = rufen("POST", "/api/projekt/sicherung/holen", R"({"fassung":)" + std::to_string(fassung) + "}");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
  json::Value laden(int64_t projekt) {
    Antwort a = rufen("POST", "/api/projekt/sicherung/laden", R"({"projektId":)" + std::to_string(projekt) + "}");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
};

TEST_F(ZurueckTest, ARestoreBringsTheVersionBackAfterASafetyExport) {
  const int64_t v1 = gesichert();
  // A change, stored as a second version.
  {
    base::MutexLock lock(server->mu);
    server->project.Locos.push_back(project::testing::lok("l2", "Lok 2"));
  }
  ASSERT_EQ(rufen("POST", "/api/projekt/sicherung/jetzt").status, 200);
  const json::Value staende = rufen("GET", "/api/projekt/sicherung/staende").json();
  ASSERT_EQ(staende.find("staende")->asArray().size(), 2u);

  json::Value r = holen(v1);
  EXPECT_TRUE(wahr(r, "ok")) << kodiert(&r);
  const std::string exportPfad = text(r, "sicherheitsExport");
  EXPECT_THAT(exportPfad, StartsWith(arbeit / "Anlage Süd vor dem Zurueckholen "));
  EXPECT_TRUE(fs::exists(exportPfad));
  EXPECT_EQ(text(r, "path"), arbeit / "Anlage Süd");
  // The open project and the one on disk are version 1 again, its locked picture carried over.
  EXPECT_EQ(offen().Locos.size(), 1u);
  EXPECT_EQ(offen().Locos[0].Image, kGesperrtesBild);
  EXPECT_EQ(project::Load(arbeit / "Anlage Süd")->Locos.size(), 1u);
  EXPECT_EQ(server->sicherung().sicherungBasis(17), v1);
  EXPECT_EQ(logZahl("Online-Sicherung: Fassung " + std::to_string(v1) +
                    " zurückgeholt; der vorherige Stand liegt als " + exportPfad + "."),
            1u);
  EXPECT_EQ(logZahl("Online-Sicherung: 1 Lok-Bild(er) aus der lokalen Anlage übernommen"), 1u);

  // A second restore in the same minute keeps the first export.
  r = holen(v1);
  EXPECT_TRUE(wahr(r, "ok")) << kodiert(&r);
  const std::vector<std::string> e = exporte();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NE(e[0], e[1]);
  EXPECT_TRUE(e[0].ends_with(" (2).dravotalvor") || e[1].ends_with(" (2).dravotalvor"));
}

TEST_F(ZurueckTest, AFailedRestoreChangesNothing) {
  const int64_t v1 = gesichert();
  // Without a projects folder nothing happens.
  {
    base::MutexLock lock(server->mu);
    server->workspaceDir = "";
  }
  json::Value r = holen(v1);
  EXPECT_FALSE(wahr(r, "ok"));
  EXPECT_EQ(text(r, "fehler"),
            "der Sicherheits-Export ist fehlgeschlagen, es wurde nichts zurückgeholt: kein "
            "Projekte-Ordner bekannt");
  EXPECT_EQ(text(r, "sicherheitsExport"), "");
  {
    base::MutexLock lock(server->mu);
    server->workspaceDir = arbeit.pfad();
  }

  // A download that fails still names the export it wrote.
  portal.einreihen("GET /projects/17/versions/" + std::to_string(v1), fakes::FakePortal::fehler(500, "kaputt"));
  r = holen(v1);
  EXPECT_FALSE(wahr(r, "ok"));
  EXPECT_THAT(text(r, "sicherheitsExport"), StartsWith(arbeit / "Anlage Süd vor dem Zurueckholen "));

  // Bytes that do not match the version's size and checksum replace nothing.
  portal.einreihen("GET /projects/17/versions/" + std::to_string(v1), {.body = "abgeschnitten"});
  {
    base::MutexLock lock(server->mu);
    server->project.Locos.push_back(project::testing::lok("l9"));
  }
  r = holen(v1);
  EXPECT_EQ(text(r, "fehler"), "die geholte Fassung ist nicht vollständig (Größe oder Prüfsumme falsch)");
  EXPECT_EQ(offen().Locos.size(), 2u);

  EXPECT_EQ(text(holen(0), "fehler"), "welche Fassung?");
  anmelden(" ");
  EXPECT_EQ(text(holen(v1), "fehler"), "nicht am Portal angemeldet");
}

TEST_F(ZurueckTest, FetchingALayoutMakesANewFolderAndOpensIt) {
  anmelden();
  const int64_t nord = portal.projektAnlegen("Nord");
  project::File f = anlage("Nord");
  abschnitt(f, 99, "Kopie");  // copied between portal projects once
  const std::string bytes = *project::EncodeZip(f);
  portal.fassungAnlegen(nord, bytes, "Laptop", "");
  json::Value r = laden(nord);
  EXPECT_TRUE(wahr(r, "ok")) << kodiert(&r);
  EXPECT_EQ(text(r, "path"), arbeit / "Nord");
  EXPECT_TRUE(project::IsProjectFolder(arbeit / "Nord"));
  EXPECT_EQ(offen().Project.Name, "Nord");
  project::File jetzt = offen();
  EXPECT_EQ(sicherungProjektIDVon(&jetzt), nord);
  EXPECT_EQ(logZahl("Anlage \"Nord\" (Nr. " + std::to_string(nord)), 1u);

  // A name that names an entry already: refused, nothing downloaded.
  portal.vergessen();
  r = laden(nord);
  EXPECT_EQ(text(r, "fehler"), "hier gibt es schon eine Anlage namens \"Nord\" — öffne sie oder benenne sie um");
  for (const fakes::PortalAnfrage& a : portal.anfragen()) EXPECT_EQ(a.pfad.find("/versions/"), std::string::npos);

  const int64_t leer = portal.projektAnlegen("Leer");
  EXPECT_EQ(text(laden(leer), "fehler"), "für \"Leer\" ist noch kein Stand gesichert");
  EXPECT_EQ(text(laden(4711), "fehler"), "diese Anlage gibt es im Konto nicht (mehr)");
}

TEST_F(ZurueckTest, AFetchedNameBecomesAUsableFolderName) {
  EXPECT_EQ(sicherungOrdnerName("Nord/Süd"), "Nord_Süd");
  EXPECT_EQ(sicherungOrdnerName("con"), "con_");
  EXPECT_EQ(sicherungOrdnerName("NUL.txt"), "NUL.txt_");
  EXPECT_EQ(sicherungOrdnerName("COM1"), "COM1_");
  EXPECT_EQ(sicherungOrdnerName("Console"), "Console");
  EXPECT_EQ(sicherungOrdnerName("a\nb\x01"), "a_b_");
  EXPECT_EQ(sicherungOrdnerName(".."), "Dravo-TALVOR-Projekt");
}

TEST_F(ZurueckTest, LockedPicturesComeFromLocalCopiesOfTheSameProject) {
  auto mitBild = [](project::File f, int64_t nummer) {
    f.Locos[0].Image = std::string(kGesperrtesBild);
    f.Locos[0].ImageLocked = true;
    if (nummer > 0) abschnitt(f, nummer);
    return f;
  };
  auto ohneBild = [](project::File f, int64_t nummer) {
    f.Locos[0].ImageLocked = true;
    if (nummer > 0) abschnitt(f, nummer);
    return f;
  };

  // Opening a folder with the open project's number fills it and saves it at once.
  oeffnen(mitBild(anlage("Anlage Süd"), 17), arbeit / "Anlage Süd");
  ASSERT_TRUE(project::Save(arbeit / "Gleich", ohneBild(anlage("Gleich"), 17)));
  ASSERT_TRUE(project::Save(arbeit / "Fremd", ohneBild(anlage("Fremd"), 18)));
  ASSERT_EQ(rufen("POST", "/api/project/open", R"({"path":")" + (arbeit / "Gleich") + R"("})").status, 200);
  EXPECT_EQ(offen().Locos[0].Image, kGesperrtesBild);
  EXPECT_EQ(project::Load(arbeit / "Gleich")->Locos[0].Image, kGesperrtesBild);
  EXPECT_EQ(logZahl("Projekt öffnen: 1 Lok-Bild(er) aus der bisher offenen Anlage übernommen"), 1u);
  // Another number takes nothing.
  ASSERT_EQ(rufen("POST", "/api/project/open", R"({"path":")" + (arbeit / "Fremd") + R"("})").status, 200);
  EXPECT_EQ(offen().Locos[0].Image, "");

  // Importing a container over the open project's path restores its pictures without any number.
  project::testing::TempOrdner draussen;
  oeffnen(mitBild(anlage("Draussen"), 0), draussen / "Draussen");
  const std::string grenze = "XyZ";
  const std::string body = multipartKoerper(
      {{"file", *project::EncodeZip(ohneBild(anlage("Draussen"), 0))}, {"ersetzen", "1"}}, grenze);
  Antwort a = senden("POST", "/api/project/import", "multipart/form-data; boundary=" + grenze, body);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(offen().Locos[0].Image, kGesperrtesBild);
  EXPECT_EQ(logZahl("Projekt-Import: 1 Lok-Bild(er) aus der lokalen Anlage übernommen"), 1u);
}

TEST_F(ZurueckTest, AFetchTakesPicturesFromTheFolderNotFromASafetyExport) {
  anmelden();
  auto fahrzeuge = [](project::File f, const std::string& bild) {
    f.Locos[0].Image = bild;
    f.Locos[0].ImageLocked = true;
    f.Locos.push_back(project::testing::lok("l2"));
    f.Locos[1].ImageLocked = true;  // no picture anywhere: stays empty
    abschnitt(f, 30, "West");
    return f;
  };
  portal.projektAnlegen("West", 30);
  portal.fassungAnlegen(30, *project::EncodeZip(fahrzeuge(anlage("West"), "")), "", "");
  ASSERT_TRUE(project::Save(arbeit / "West alt", fahrzeuge(anlage("West"), std::string(kGesperrtesBild))));
  // A safety export sorts first and would give another picture.
  project::testing::schreiben(arbeit / "A vor dem Zurueckholen 2027-01-01 1200.dravotalvor",
                              *project::EncodeZip(fahrzeuge(anlage("West"), "data:image/png;base64,BBBB")));
  const json::Value r = laden(30);
  ASSERT_TRUE(wahr(r, "ok")) << kodiert(&r);
  const project::File f = offen();
  EXPECT_EQ(f.Locos[0].Image, kGesperrtesBild);
  EXPECT_EQ(f.Locos[1].Image, "");
  EXPECT_EQ(logZahl("Anlage aus der Datenbank: 1 Lok-Bild(er) aus der lokalen Fassung übernommen"), 1u);
}

}  // namespace
}  // namespace talvor::server
