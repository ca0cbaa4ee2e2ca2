// The online backup through the program's routes on a real socket against the fake portal:
// set-up, runs with change detection and conflicts, the status, the switch, the base note, the
// runs on occasions and at exit, and a new layout backed up when it is made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/crypto.h"
#include "safefile/safefile.h"
#include "server/sicherung/fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

// A test usually links the open layout with einrichten, arranges versions on the fake portal and a
// base in the note, then starts a run with jetzt. It checks three places against each other: the
// answer, the portal's records and the base note.
class SicherungTest : public SicherungFixture {
 protected:
  // Set up as portal project 17 "Anlage Süd".
  json::Value einrichten() {
    // The login comes first because set-up is refused without a token.
    anmelden();
    Antwort a = rufen("POST", "/api/projekt/sicherung/einrichten", R"({"name":"Anlage Süd"})");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
  // A run that stores nothing still answers 200; whether and why is told in "ergebnis". An empty
  // body is a plain run, {"ueber":52} one that saves over version 52.
  json::Value jetzt(const std::string& body = "") {
    Antwort a = rufen("POST", "/api/projekt/sicherung/jetzt", body);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json();
  }
  // The base note's entry for project 17.
  int64_t basis() { return server->sicherung().sicherungBasis(17); }
  std::vector<fakes::PortalAnfrage> uploads() { return portal.anfragen("/projects/17/versions"); }
  size_t uploadZahl() {
    size_t n = 0;
    // Only POST stores a version; other requests recorded under this path are not uploads.
    for (const auto& a : uploads()) n += a.methode == "POST";
    return n;
  }
};

TEST_F(SicherungTest, SetUpLinksTheProjectAndWritesItAtOnce) {
  const json::Value st = einrichten();
  EXPECT_EQ(zahl(st, "projektId"), 17);
  EXPECT_EQ(text(st, "name"), "Anlage Süd");
  EXPECT_TRUE(wahr(st, "angemeldet"));
  EXPECT_EQ(logZahl("Online-Sicherung eingerichtet: Projekt \"Anlage Süd\" (Nr. 17)."), 1u);
  // The section is in the project on disk already.
  base::Result<project::File> disk = project::Load(arbeit / "Anlage Süd");
  ASSERT_TRUE(disk);
  EXPECT_EQ(sicherungProjektIDVon(&*disk), 17);

  // Without a token and without a name the local errors pass through to the browser.
  anmelden("  ");
  // The token of two blanks counts as none, and below a name of one blank counts as missing.
  Antwort a = rufen("POST", "/api/projekt/sicherung/einrichten", R"({"name":"X"})");
  EXPECT_THAT(a.body, HasSubstr("nicht am Portal angemeldet"));
  anmelden();
  a = rufen("POST", "/api/projekt/sicherung/einrichten", R"({"name":" "})");
  EXPECT_THAT(a.body, HasSubstr("ein Name fehlt"));
  EXPECT_EQ(rufen("GET", "/api/projekt/sicherung/einrichten").status, 405);
  EXPECT_EQ(rufen("POST", "/api/projekt/sicherung/einrichten", "{").status, 400);
  // A name with a control character never reaches the portal.
  const size_t anPortal = portal.anfragen().size();
  // These are raw strings, so the escapes reach the server as written and only its JSON parser
  // turns them into a NUL and a line feed. The NUL case matters because code that stops at the NUL
  // would see just "Anlage".
  for (const char* body : {R"({"name":"Anlage\u0000Süd"})", R"({"name":"Anlage\nSüd"})"}) {
    a = rufen("POST", "/api/projekt/sicherung/einrichten", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.code(), "bad_name") << body;
    EXPECT_EQ(text(a.json(), "message"), "Der Name darf keine Steuerzeichen enthalten.");
  }
  EXPECT_EQ(portal.anfragen().size(), anPortal);
  // The refused attempts must leave the existing link to 17 on disk as it was.
  disk = project::Load(arbeit / "Anlage Süd");
  ASSERT_TRUE(disk);
  EXPECT_EQ(sicherungProjektIDVon(&*disk), 17);
}

TEST_F(SicherungTest, RunsStoreOnceAndFindAnUnchangedProjectByItsHash) {
  einrichten();
  json::Value r = jetzt();
  const json::Value& e = *r.find("ergebnis");
  EXPECT_TRUE(wahr(e, "getan")) << kodiert(&r);
  const int64_t id = zahl(*e.find("fassung"), "id");
  EXPECT_EQ(basis(), id);
  EXPECT_EQ(portal.projekt(17)->fassungen.back().notiz, "von Hand");
  EXPECT_EQ(portal.projekt(17)->fassungen.back().basis, 0);  // first backup from here: no base
  EXPECT_TRUE(wahr(*r.find("stand"), "aktuell"));

  r = jetzt();
  EXPECT_EQ(text(*r.find("ergebnis"), "grund"), "unverändert");
  // One POST over the set-up and two runs: set-up only links, the first run uploads, the second
  // finds nothing new.
  EXPECT_EQ(uploadZahl(), 1u);
  // A status that finds the project current raises the base.
  server->sicherung().sicherungBasisMerken(17, 0);
  EXPECT_TRUE(wahr(rufen("GET", "/api/projekt/sicherung").json(), "aktuell"));
  EXPECT_EQ(basis(), id);

  // The note: compact, keys ascending, one line feed, only for its owner.
  server->sicherung().sicherungBasisMerken(5, 3);
  // Ascending means compared as text, not as numbers: "17" stands before "5" because '1' sorts
  // before '5'.
  EXPECT_EQ(project::testing::inhalt(notizPfad()), "{\"17\":" + std::to_string(id) + ",\"5\":3}\n");
  struct stat st {};
  ASSERT_EQ(::stat(notizPfad().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SicherungTest, ABaseAboveThePortalsNewestFollowsThePortal) {
  einrichten();
  portal.fassungAnlegen(17, "alt", "Laptop", "2027-03-07 18:42:00", 35);
  // The note says 40 while the newest version there is 35, so 40 must be gone. The run takes 35 as
  // its base, which avoids a conflict with a version nobody can fetch any more.
  server->sicherung().sicherungBasisMerken(17, 40);
  const json::Value r = jetzt();
  EXPECT_TRUE(wahr(*r.find("ergebnis"), "getan")) << kodiert(&r);
  EXPECT_EQ(portal.projekt(17)->fassungen.back().basis, 35);
  EXPECT_EQ(logZahl("Online-Sicherung: die zuletzt gesicherte Fassung 40 gibt es drüben nicht mehr "
                    "(gelöscht) — gesichert wird auf den Stand, der dort liegt."),
            1u);
}

TEST_F(SicherungTest, AConflictStoresNothingUntilTheUserSavesOverIt) {
  einrichten();
  portal.fassungAnlegen(17, "eins", "", "2027-03-01 10:00:00", 30);
  server->sicherung().sicherungBasisMerken(17, 30);
  // The base is 30 and the newest version is now 52, so someone else has saved since the last
  // backup from here. That is the conflict.
  portal.fassungAnlegen(17, "vom Laptop", "Laptop", "2027-03-07 18:42:00", 52);

  // The status already tells of the newer version.
  json::Value st = rufen("GET", "/api/projekt/sicherung").json();
  EXPECT_FALSE(wahr(st, "aktuell"));
  EXPECT_THAT(rufen("GET", "/api/projekt/sicherung").body,
              HasSubstr(R"("neuer":{"id":52,"angelegt":"2027-03-07 18:42:00","geraet":"Laptop"})"));

  json::Value r = jetzt();
  const json::Value& e = *r.find("ergebnis");
  EXPECT_FALSE(wahr(e, "getan"));
  EXPECT_EQ(text(e, "grund"), "Konflikt");
  EXPECT_EQ(zahl(*e.find("konflikt")->find("newest"), "id"), 52);
  EXPECT_EQ(portal.projekt(17)->fassungen.size(), 2u);
  // The base has to stay at 30 after a refusal; raised to 52, the next plain run would pass over
  // the laptop's version without asking.
  EXPECT_EQ(basis(), 30);
  EXPECT_EQ(logZahl("Online-Sicherung (von Hand) NICHT ausgeführt: auf dem Server liegt ein neuerer "
                    "Stand von Laptop (2027-03-07 18:42:00)"),
            1u);

  // "ueber" names the version the user agreed to replace. The upload then carries base 52 instead
  // of 30, and its note shortens 2027-03-07 18:42:00 to 07.03. 18:42.
  r = jetzt(R"({"ueber":52})");
  EXPECT_TRUE(wahr(*r.find("ergebnis"), "getan")) << kodiert(&r);
  EXPECT_EQ(portal.projekt(17)->fassungen.back().notiz,
            "von Hand, bewusst über den Stand von Laptop (07.03. 18:42)");
  EXPECT_EQ(portal.projekt(17)->fassungen.back().basis, 52);
  EXPECT_GT(basis(), 52);
  EXPECT_EQ(rufen("POST", "/api/projekt/sicherung/jetzt", R"({"ueber":"x"})").status, 400);
}

TEST_F(SicherungTest, AConflictWithoutANewerVersionIsUploadedOnceWithoutBase) {
  einrichten();
  portal.fassungAnlegen(17, "eins", "", "", 30);
  server->sicherung().sicherungBasisMerken(17, 30);
  // The queued answer serves one upload: a 409 whose newest id is 0, so there is no newer version
  // to protect. The run then uploads once more without a base, which makes two POSTs, the second
  // one stored with base 0.
  portal.einreihen("POST /projects/17/versions",
                   {.status = 409, .body = R"({"base":30,"newest":{"id":0}})", .contentType = "application/json"});
  const json::Value r = jetzt();
  EXPECT_TRUE(wahr(*r.find("ergebnis"), "getan")) << kodiert(&r);
  ASSERT_EQ(uploadZahl(), 2u);
  EXPECT_EQ(portal.projekt(17)->fassungen.back().basis, 0);
  EXPECT_EQ(logZahl("der Server kennt die Fassung 30 nicht mehr und nennt keine jüngere"), 1u);
}

TEST_F(SicherungTest, ADeletedPortalProjectIsMissing) {
  einrichten();
  // Only the portal's side goes; the layout here still holds its link to 17.
  portal.projektLoeschen(17);
  const json::Value r = jetzt();
  const json::Value& e = *r.find("ergebnis");
  EXPECT_EQ(text(e, "grund"), "nicht mehr im Konto");
  EXPECT_TRUE(wahr(e, "fehlt"));
  EXPECT_TRUE(wahr(*r.find("stand"), "fehlt"));
  // The flag tells a deleted project from one that merely has no versions yet, since the list is
  // empty for both.
  EXPECT_EQ(rufen("GET", "/api/projekt/sicherung/staende").body, "{\"staende\":[],\"fehlt\":true}\n");
}

TEST_F(SicherungTest, TheSwitchKeepsTheLink) {
  einrichten();
  json::Value st = rufen("POST", "/api/projekt/sicherung/schalter", R"({"aus":true})").json();
  EXPECT_TRUE(wahr(st, "aus"));
  EXPECT_EQ(zahl(st, "projektId"), 17);
  // Switched off holds for runs by hand too, not only for those on occasions.
  EXPECT_EQ(text(*jetzt().find("ergebnis"), "grund"), "abgeschaltet");
  st = rufen("POST", "/api/projekt/sicherung/schalter", R"({"aus":false})").json();
  EXPECT_FALSE(wahr(st, "aus"));
  EXPECT_EQ(zahl(st, "projektId"), 17);
  EXPECT_EQ(text(st, "name"), "Anlage Süd");
  EXPECT_EQ(logZahl("Online-Sicherung für dieses Projekt ABGESCHALTET."), 1u);
  EXPECT_EQ(logZahl("Online-Sicherung für dieses Projekt eingeschaltet."), 1u);
  // An empty body is refused rather than read as on or off.
  EXPECT_EQ(rufen("POST", "/api/projekt/sicherung/schalter", "").status, 400);
}

TEST_F(SicherungTest, ANoteUnderTheOtherFolderNameIsCarriedOver) {
  project::testing::schreiben(konfig / "Dravo-Talvor/projekt-sicherung.json", R"({"17":12})");
  // The folder names differ only in case. The server was already running when the note was
  // written, so it is this read that finds it and carries it over; the file check has to come
  // after.
  EXPECT_EQ(basis(), 12);
  EXPECT_EQ(project::testing::inhalt(notizPfad()), "{\"17\":12}\n");
}

TEST_F(SicherungTest, OccasionsNeverHoldUpTheSwitch) {
  einrichten();
  project::File andere = anlage("Andere");
  ASSERT_TRUE(project::Save(arbeit / "Andere", andere));
  // The portal takes the request and never answers: only the run's own deadline ends it.
  portal.setzen("GET /projects", {.body = R"({"projects":[]})" + std::string(64, ' '), .stocken = true});
  // Opening another layout first backs up the one still open. That run gives up at its deadline,
  // leaves one log line, and the opening succeeds all the same.
  Antwort a = rufen("POST", "/api/project/open", R"({"path":")" + (arbeit / "Andere") + R"("})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(logZahl("Online-Sicherung (vor dem Öffnen einer anderen Anlage) nicht möglich: "), 1u);
  EXPECT_EQ(offen().Project.Name, "Andere");

  // The exit: the same deadline, one line.
  base::Result<project::File> sued = project::Load(arbeit / "Anlage Süd");
  ASSERT_TRUE(sued);
  // "Andere" is open by now and has no link, so the linked layout must be opened again for the
  // exit run to have something to back up.
  oeffnen(std::move(*sued), arbeit / "Anlage Süd");
  server->sicherung().SicherungBeimBeenden();
  EXPECT_EQ(logZahl("Online-Sicherung (beim Beenden) nicht möglich: "), 1u);

  // A project switched off is skipped.
  portal.setzen("GET /projects", {.body = R"({"projects":[]})"});
  // The switch applies to the open layout, "Anlage Süd"; opening "Andere" afterwards must log a
  // skipped run instead of a failed one.
  ASSERT_EQ(rufen("POST", "/api/projekt/sicherung/schalter", R"({"aus":true})").status, 200);
  a = rufen("POST", "/api/project/open", R"({"path":")" + (arbeit / "Andere") + R"("})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(logZahl("Online-Sicherung (vor dem Öffnen einer anderen Anlage) übersprungen: abgeschaltet."), 1u);
}

TEST_F(SicherungTest, ANewLayoutIsBackedUpWhenItIsMade) {
  anmelden();
  Antwort a = rufen("POST", "/api/project/new", R"({"name":"Neubau","sicherung":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Compared as a whole, so an additional field, such as an error text, would fail the test too.
  EXPECT_EQ(kodiert(a.json().find("sicherung")), R"({"eingerichtet":true,"gesichert":true})");
  std::vector<fakes::FakePortal::Projekt> p = portal.projekte();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].name, "Neubau");
  ASSERT_EQ(p[0].fassungen.size(), 1u);
  EXPECT_EQ(p[0].fassungen[0].id, 1);
  EXPECT_EQ(p[0].fassungen[0].notiz, "beim Anlegen");

  // Clears the recorded requests but not the projects: "Neubau" must still exist for the name
  // clash below.
  portal.vergessen();
  // The name differs from "Neubau" only in case and still counts as taken. The refusal comes
  // before any POST, so no second project appears in the account.
  a = rufen("POST", "/api/project/new", R"({"name":"neubau","sicherung":true})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "konto_name_belegt");
  for (const fakes::PortalAnfrage& x : portal.anfragen()) EXPECT_NE(x.methode, "POST") << x.pfad;
}

}  // namespace
}  // namespace talvor::server
