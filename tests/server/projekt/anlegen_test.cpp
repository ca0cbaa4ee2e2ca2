// Reloading the open project, making a new layout and importing a project file, through the
// whole chain with real files; the online-backup check and set-up of a new layout with
// installed portal neighbours on the simulated clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/json.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "server/projekt/api.h"
#include "server/server.h"
#include "server/projekt/workspace.h"
#include "server/projekt/fixture.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

namespace fs = std::filesystem;
using project::testing::schreiben;
using project::testing::TempOrdner;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The import test looks for exactly this string in the saved file, to prove that the picture came
// from the local layout.
constexpr std::string_view kFremdesBild = "data:image/png;base64,AAAA";

// Sends requests through the server's full route chain. The workspace is a temporary folder, and
// the file remembering the last project lies in a second one, so it never shows up among the
// layouts. Tests prepare the state with ablegen (disk) and offen (memory), then compare both sides
// after the request.
class ProjektAnlegen : public ServerFixture {
 protected:
  void SetUp() override {
    srv = bauen();
    routen = srv->Routes();
    // The handlers share these fields with the tests, so they are set under mu.
    base::MutexLock lock(srv->mu);
    srv->workspaceDir = arbeit.pfad();
    srv->workspaceConfigPath = konfig / "workspace.json";
  }

  // Answers are complete on return, so callers read status and body at once. The tests release
  // srv->mu before calling, since the handlers work on the fields it guards.
  http::Recorder rufen(std::string_view methode, std::string_view ziel, std::string body = "",
                       std::string_view typ = "") {
    http::Request r = http::newRequest(methode, ziel, std::move(body));
    // The status window on this computer passes the session guard (no browser session).
    r.remoteAddr = "127.0.0.1:50000";
    r.header.set("X-Dravo-Sirdal-Admin", "geheim");
    if (!typ.empty()) r.header.set("Content-Type", std::string(typ));
    http::Recorder rec;
    rec.serve(routen, r);
    return rec;
  }

  // A multipart form; the field "file" is sent as a file.
  http::Recorder hochladen(const std::vector<std::pair<std::string, std::string>>& felder) {
    // The boundary in the header must be the one the body was built with, here "xy" in both
    // places.
    return rufen("POST", "/api/project/import", multipartKoerper(felder, "xy"),
                 "multipart/form-data; boundary=xy");
  }

  // A body that is no JSON marks the test as failed but does not stop it; the caller goes on with
  // whatever v holds.
  static json::Value antwort(const http::Recorder& rec) {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(rec.body(), v)) << rec.body();
    return v;
  }

  // A missing key and a value that is not a string both give "", so a comparison with "" cannot
  // tell them from an empty text.
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* t = v.find(key);
    return t && t->isString() ? t->asString() : "";
  }

  static project::File anlage(std::string name, std::vector<std::string> loks) {
    project::File f;
    f.SchemaVersion = 1;
    f.Project.Name = std::move(name);
    for (const std::string& l : loks) f.Locos.push_back(project::testing::lok(l));
    return f;
  }

  // Writes the layout into the workspace under its own name and leaves the open project alone.
  std::string ablegen(const project::File& f) {
    const std::string pfad = arbeit / f.Project.Name;
    EXPECT_TRUE(project::SaveFolder(pfad, f));
    return pfad;
  }

  // Changes memory only. The path need not exist on disk, which several tests use to tell a value
  // read from memory from one read from a file.
  void offen(project::File f, std::string pfad) {
    base::MutexLock lock(srv->mu);
    srv->project = std::move(f);
    srv->projectPath = std::move(pfad);
  }

  // Reads name and path under one lock, so the pair belongs to the same project.
  std::pair<std::string, std::string> offenerOrt() {
    base::MutexLock lock(srv->mu);
    return {srv->project.Project.Name, srv->projectPath};
  }

  // Reads the file rather than the server's memory, so it shows what would be remembered after a
  // restart.
  std::string letztesProjekt() {
    return loadWorkspaceConfig(konfig / "workspace.json", arbeit.pfad()).lastPath;
  }

  // Members are destroyed in reverse order, so the server goes before the two folders it works in.
  // Keep the folders declared above it.
  TempOrdner arbeit;
  TempOrdner konfig;
  std::unique_ptr<Server> srv;
  http::Handler routen;
};

// The first gauge is spelt with the letter O and is refused, while the known one has the digit 0.
// A gauge that is not a string falls back to H0. Only a plain false for "sicherung" stores a
// section, {"aus":true}; true and the string "nein" store none.
TEST_F(ProjektAnlegen, NewLayoutSetsGaugeAndBackupSection) {
  struct Fall {
    std::string body;
    int status;
    std::string code;  // the error code, empty for success
    std::string spur;  // the stored gauge
    // The stored section as JSON, or no value when the file must not have that section at all.
    std::optional<std::string> sicherung;
  };
  const std::vector<Fall> faelle = {
      {R"({"name":"A","gauge":"HO"})", 400, "spurweite_unbekannt", "", std::nullopt},
      {R"({"name":" B ","gauge":" N ","sicherung":false})", 200, "", "N", R"({"aus":true})"},
      {R"({"name":"C","sicherung":true})", 200, "", "H0", std::nullopt},
      {R"({"name":"D","gauge":7,"sicherung":"nein"})", 200, "", "H0", std::nullopt},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.body);
    http::Recorder rec = rufen("POST", "/api/project/new", f.body);
    ASSERT_EQ(rec.status(), f.status) << rec.body();
    const json::Value v = antwort(rec);
    if (!f.code.empty()) {
      EXPECT_EQ(text(v, "code"), f.code);
      EXPECT_EQ(text(v, "message"),
                "unbekannte Spurweite \"HO\" — bekannt sind Z, N, TT, H0, 0, 1, G");
      // A refused gauge must be noticed before anything is written, so no folder may be left
      // behind.
      EXPECT_FALSE(fs::exists(arbeit / "A"));
      continue;
    }
    // Without portal neighbours there is no account, so the answer has no "sicherung".
    EXPECT_EQ(v.find("sicherung"), nullptr);
    const std::string pfad = text(v, "path");
    base::Result<project::File> gespeichert = project::Load(pfad);
    ASSERT_TRUE(gespeichert) << gespeichert.error().message();
    const json::Value* settings = gespeichert->TrackPlan.Model.find("settings");
    const std::string spur = settings ? text(*settings, "gauge") : "";
    // A file without a gauge counts as H0, so the default may be stored or left out. For " N " the
    // trimmed "N" must really be there.
    EXPECT_EQ(spur.empty() ? "H0" : spur, f.spur);
    json::Value abschnitt;
    // Two answers in one: the result says whether reading worked, the bool inside whether the
    // section exists. A missing section is therefore no error.
    base::Result<bool> da = gespeichert->ReadSection("sicherung/v1", abschnitt);
    ASSERT_TRUE(da);
    EXPECT_EQ(*da, f.sicherung.has_value());
    if (f.sicherung) {
      EXPECT_EQ(*json::marshal(abschnitt), *f.sicherung);
    }
    // The answer, the saved file, the server's memory and the remembered last project must all
    // name the same layout after a switch.
    EXPECT_EQ(offenerOrt(), std::make_pair(gespeichert->Project.Name, pfad));
    EXPECT_EQ(letztesProjekt(), pfad);
  }
  // Each success switches the open project, so the last case is the one left open.
  EXPECT_EQ(offenerOrt().first, "D");
  EXPECT_EQ(offenerOrt().second, arbeit / "D");
  EXPECT_EQ(rufen("GET", "/api/project/new").status(), 405);
}

// The same missing name has two outcomes: inside the workspace it is refused, outside it means
// replacing the open layout where it lies.
TEST_F(ProjektAnlegen, NewLayoutRefusesToOverwriteAndWithoutANameReplacesTheOpenLocation) {
  const std::string bahnhof = ablegen(anlage("Bahnhof", {"l1"}));
  offen(anlage("Bahnhof", {"l1"}), bahnhof);
  {
    base::MutexLock lock(srv->mu);
    // Serves as a witness: a successful switch empties this map, so the entry must outlive both
    // refused requests.
    srv->einmessGuard["l1"] = einmessLaenge{12.5};
  }
  http::Recorder rec = rufen("POST", "/api/project/new", R"({"name":"  "})");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(text(antwort(rec), "code"), "name_fehlt");
  rec = rufen("POST", "/api/project/new", R"({"name":"Bahnhof"})");
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(text(antwort(rec), "code"), "ziel_belegt");
  EXPECT_EQ(text(antwort(rec), "message"),
            "„Bahnhof“ gibt es in „Meine Anlagen“ schon. Eine neue Anlage ersetzt keine "
            "vorhandene — bitte einen anderen Namen wählen. Vorschlag: „Bahnhof (2)“.");
  EXPECT_EQ(offenerOrt(), std::make_pair(std::string("Bahnhof"), bahnhof));
  // The locomotive on disk shows that the existing layout was not overwritten before the 409 was
  // sent.
  ASSERT_EQ(project::Load(bahnhof)->Locos.size(), 1u);
  {
    base::MutexLock lock(srv->mu);
    EXPECT_EQ(srv->einmessGuard.size(), 1u);
  }

  // Outside the workspace a body that is no JSON counts as an empty request: the new layout
  // replaces the open one at its place, and the remembered last project stays.
  TempOrdner fremd;
  const std::string draussen = fremd / "Draussen";
  ASSERT_TRUE(project::SaveFolder(draussen, anlage("Draussen", {"l1", "l2"})));
  // Memory and disk both start with two locomotives, so an empty list afterwards proves that each
  // was replaced.
  offen(anlage("Draussen", {"l1", "l2"}), draussen);
  // Set to another layout beforehand; otherwise an unchanged entry could not be told from one
  // rewritten with the open path.
  ASSERT_TRUE(saveWorkspaceConfig(konfig / "workspace.json", arbeit.pfad(), bahnhof));
  rec = rufen("POST", "/api/project/new", "{kaputt");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(text(antwort(rec), "path"), draussen);
  EXPECT_TRUE(project::Load(draussen)->Locos.empty());
  EXPECT_EQ(offenerOrt().second, draussen);
  EXPECT_EQ(letztesProjekt(), bahnhof);
  // Taken only now, because offenerOrt locks the same mutex itself.
  base::MutexLock lock(srv->mu);
  EXPECT_TRUE(srv->project.Locos.empty());
}

// The switch may only happen after the write has worked. Both ways of making a layout are tried,
// and the error text must name the path that was in the way.
TEST_F(ProjektAnlegen, AFailedWriteLeavesTheOldProjectOpen) {
  schreiben(arbeit / "datei", "x");
  const std::string ort = arbeit / "Alt";
  offen(anlage("Alt", {"l1"}), ort);
  {
    base::MutexLock lock(srv->mu);
    srv->workspaceDir = arbeit / "datei";  // no folder can be made below a file
  }
  http::Recorder neu = rufen("POST", "/api/project/new", R"({"name":"Neu"})");
  http::Recorder import =
      rufen("POST", "/api/project/import?name=Neu", R"({"schemaVersion":1,"locos":[]})");
  for (const http::Recorder* rec : {&neu, &import}) {
    EXPECT_EQ(rec->status(), 500) << rec->body();
    EXPECT_THAT(rec->body(), HasSubstr("datei"));
  }
  // Neither failed request may have changed the name or the path in memory.
  EXPECT_EQ(offenerOrt(), std::make_pair(std::string("Alt"), ort));
}

// Goes through the refusals first, then a replacement, then a raw upload, with another layout open
// at the start so that the target is not the current one.
TEST_F(ProjektAnlegen, ImportNeedsConsentToReplaceAndTakesPlainJSONAsWell) {
  const std::string bahnhof = ablegen(anlage("Bahnhof", {"alt"}));
  const std::string projekt =
      R"({"schemaVersion":1,"project":{"name":"X"},"locos":[{"id":"neu"}]})";
  offen(anlage("Offen", {}), arbeit / "Offen");

  // The file carries the project name "X", yet that is not used as a fallback: the request itself
  // must name the target.
  http::Recorder rec = hochladen({{"file", projekt}});
  EXPECT_EQ(text(antwort(rec), "code"), "name_fehlt") << rec.body();
  rec = hochladen({{"name", "Bahnhof"}, {"file", projekt}});
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(text(antwort(rec), "code"), "ziel_belegt");
  EXPECT_EQ(text(antwort(rec), "message"),
            "„Bahnhof“ gibt es in „Meine Anlagen“ schon. Bitte einen anderen Namen wählen — "
            "oder das Ersetzen ausdrücklich bestätigen.");
  // The refusal must leave the layout on disk with its old locomotive.
  EXPECT_EQ(project::Load(bahnhof)->Locos[0].ID, "alt");

  // The fields come in another order than before, and both the name and the consent carry spaces;
  // " JA " in capitals still counts as consent.
  rec = hochladen({{"file", projekt}, {"name", " Bahnhof "}, {"ersetzen", " JA "}});
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(text(antwort(rec), "path"), bahnhof);
  EXPECT_EQ(antwort(rec).find("ok"), nullptr);
  base::Result<project::File> ersetzt = project::Load(bahnhof);
  ASSERT_EQ(ersetzt->Locos.size(), 1u);
  EXPECT_EQ(ersetzt->Locos[0].ID, "neu");
  // The name given in the form wins over the "X" inside the file.
  EXPECT_EQ(ersetzt->Project.Name, "Bahnhof");
  EXPECT_EQ(offenerOrt(), std::make_pair(std::string("Bahnhof"), bahnhof));
  EXPECT_EQ(letztesProjekt(), bahnhof);

  // The same project as the raw body, named in the query.
  rec = rufen("POST", "/api/project/import?name=Roh", projekt);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(text(antwort(rec), "path"), arbeit / "Roh");
  EXPECT_EQ(project::Load(arbeit / "Roh")->Locos[0].ID, "neu");
  EXPECT_EQ(offenerOrt().first, "Roh");

  rec = rufen("POST", "/api/project/import?name=Y", "kein projekt");
  EXPECT_EQ(rec.status(), 400);
  // A form without the field "file" is refused with a message of its own, even though the name is
  // usable.
  rec = hochladen({{"name", "Y"}});
  EXPECT_EQ(rec.status(), 400);
  EXPECT_THAT(rec.body(), StartsWith("Projektdatei fehlt oder ist nicht lesbar: "));
  // Covers both refusals above: neither the unreadable body nor the form without a file may create
  // the target folder.
  EXPECT_FALSE(fs::exists(arbeit / "Y"));
  EXPECT_EQ(rufen("GET", "/api/project/import").status(), 405);
}

// A locked picture missing from the imported file is taken from the layout being replaced, matched
// by locomotive. The two cases prove where it is looked up: on disk for a named layout, in memory
// for the open one.
TEST_F(ProjektAnlegen, ImportCarriesLockedPicturesOver) {
  // Changes the first locomotive only, so the layout passed in must have at least one.
  auto mitBild = [](project::File f) {
    f.Locos[0].Image = std::string(kFremdesBild);
    f.Locos[0].ImageLocked = true;
    return f;
  };
  // The imported locomotive's picture came from another control system and was left out.
  const std::string ohneBild =
      R"({"schemaVersion":1,"locos":[{"id":"l1","imageLocked":true},{"id":"l2"}]})";
  TempOrdner fremd;
  struct Fall {
    std::string name;
    bool zielOffen;  // the target is the open project
  };
  // An empty name is allowed in the second case because the open project lies outside the
  // workspace and so gives the target itself.
  for (const Fall& f : {Fall{"Bahnhof", false}, Fall{"", true}}) {
    SCOPED_TRACE(f.name);
    std::string ziel;
    if (f.zielOffen) {
      ziel = fremd / "Draussen";
      // The layout is never saved here, so the picture can only come from the project in memory.
      offen(mitBild(anlage("Draussen", {"l1"})), ziel);
    } else {
      ziel = ablegen(mitBild(anlage(f.name, {"l1"})));
      // The open project also has an l1, but without a picture. Taking it from there instead of
      // from the target on disk would leave the image empty.
      offen(anlage("Offen", {"l1"}), arbeit / "Offen");
    }
    http::Recorder rec = hochladen({{"file", ohneBild}, {"name", f.name}, {"ersetzen", "1"}});
    ASSERT_EQ(rec.status(), 200) << rec.body();
    EXPECT_EQ(text(antwort(rec), "path"), ziel);
    base::Result<project::File> gespeichert = project::Load(ziel);
    ASSERT_TRUE(gespeichert);
    ASSERT_EQ(gespeichert->Locos.size(), 2u);
    EXPECT_EQ(gespeichert->Locos[0].Image, kFremdesBild);
    EXPECT_TRUE(gespeichert->Locos[0].ImageLocked);
    // l2 has neither a lock nor a counterpart in the old layout, so it stays without a picture.
    EXPECT_EQ(gespeichert->Locos[1].Image, "");
  }
  const std::vector<std::string> zeilen = prozessZeilen();
  // One line for each of the two imports, each speaking of 1 picture although two locomotives came
  // in. Only the end is compared, so text in front of the message does not matter.
  EXPECT_EQ(std::count_if(zeilen.begin(), zeilen.end(),
                          [](const std::string& z) {
                            return z.ends_with(
                                "Projekt-Import: 1 Lok-Bild(er) aus der lokalen Anlage übernommen (CS3/ECoS-Bilder "
                                "verlassen den Rechner nie).");
                          }),
            2);
}

TEST_F(ProjektAnlegen, ReloadReadsTheFileAgainAndKeepsTheProjectWhenItCannot) {
  const std::string bahnhof = ablegen(anlage("Bahnhof", {"l1"}));
  offen(anlage("Bahnhof", {"l1"}), bahnhof);
  // The disk now has two locomotives and memory still one, so a count of 2 proves that the file
  // was read again.
  ASSERT_TRUE(project::SaveFolder(bahnhof, anlage("Bahnhof", {"l1", "l2"})));
  http::Recorder rec = rufen("GET", "/api/project/load");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(text(antwort(rec), "path"), bahnhof);
  EXPECT_EQ(antwort(rec).find("project")->find("locos")->asArray().size(), 2u);
  {
    base::MutexLock lock(srv->mu);
    EXPECT_EQ(srv->project.Locos.size(), 2u);
    // Set after the good reload, because that one empties the map; the failing reload below must
    // not.
    srv->einmessGuard["l1"] = einmessLaenge{12.5};
  }

  // The folder has to go first, since a plain file of the same name takes its place. The path
  // still exists but no longer holds a project.
  fs::remove_all(bahnhof);
  schreiben(bahnhof, "kein projekt");
  rec = rufen("GET", "/api/project/load");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(text(antwort(rec), "code"), "load_failed");
  EXPECT_THAT(text(antwort(rec), "message"), StartsWith("Projekt konnte nicht geladen werden: "));
  // Name and path stay on the old layout although nothing loadable is left there; the two
  // locomotives in memory are then the only copy.
  EXPECT_EQ(offenerOrt(), std::make_pair(std::string("Bahnhof"), bahnhof));
  EXPECT_EQ(rufen("POST", "/api/project/load").status(), 405);
  base::MutexLock lock(srv->mu);
  EXPECT_EQ(srv->project.Locos.size(), 2u);
  EXPECT_EQ(srv->einmessGuard.size(), 1u);
}

// Lengths are kept by locomotive id, and another layout may use the same id for a different
// vehicle. An entry left over from "l1" could otherwise end up in the wrong project.
TEST_F(ProjektAnlegen, EverySwitchForgetsTheMeasuredLengths) {
  const std::string bahnhof = ablegen(anlage("Bahnhof", {"l1"}));
  struct Fall {
    std::string methode, ziel, body;
  };
  // The order counts: load reads again what open has just made current, and the last two each
  // create a layout with a name still free.
  const std::vector<Fall> faelle = {
      {"POST", "/api/project/open", R"({"path":")" + bahnhof + R"("})"},
      {"GET", "/api/project/load", ""},
      {"POST", "/api/project/new", R"({"name":"Neu"})"},
      {"POST", "/api/project/import?name=Import", R"({"schemaVersion":1})"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.ziel);
    {
      // Filled anew for each case, as the previous switch emptied it. The block ends the lock
      // before the request.
      base::MutexLock lock(srv->mu);
      srv->einmessGuard["l1"] = einmessLaenge{12.5};
    }
    http::Recorder rec = rufen(f.methode, f.ziel, f.body);
    ASSERT_EQ(rec.status(), 200) << rec.body();
    base::MutexLock lock(srv->mu);
    EXPECT_TRUE(srv->einmessGuard.empty());
  }
}

// --- The online backup of a new layout ---

class AnlegenSicherung : public ProjektAnlegen {
 protected:
  // Installs every neighbour; the portal lists `projekte` or fails with `listenFehler`.
  void portal(std::vector<std::string> projekte, std::string listenFehler = "") {
    // The callbacks read token, einrichtenFehler and sichernErgebnis when they are called, so
    // tests may change these later. The project list and its error are copied here and need
    // another call of portal to change.
    AnlegenNachbarn& n = srv->projektApi().anlegenNachbarn;
    n.portalToken = [this] { return token; };
    n.portalProjekte = [this, projekte, listenFehler](
                           const base::Context& ctx,
                           const std::string& t) -> base::Result<std::vector<std::string>> {
      // Reading the deadline without a check requires that the caller always sets one.
      fristen.push_back(*ctx.deadline());
      // The member holds " tok " with spaces, so the token must arrive trimmed.
      EXPECT_EQ(t, "tok");
      // "warten" acts as a portal that never answers: it blocks until the context ends and passes
      // on the context's error.
      if (listenFehler == "warten") {
        ctx.done().recv();
        return base::fail(*ctx.err());
      }
      if (!listenFehler.empty()) return base::fail(listenFehler);
      return projekte;
    };
    n.sicherungEinrichten = [this](const base::Context& ctx,
                                   const std::string& name) -> base::Result<void> {
      fristen.push_back(*ctx.deadline());
      // Also guards against unwanted calls: a set-up for a layout with another name makes the test
      // fail.
      EXPECT_EQ(name, "Neu");
      if (!einrichtenFehler.empty()) return base::fail(einrichtenFehler);
      return {};
    };
    n.sichernUeber = [this](const base::Context& ctx,
                            const std::string& grund) -> base::Result<SicherungErgebnis> {
      fristen.push_back(*ctx.deadline());
      EXPECT_EQ(grund, "beim Anlegen");
      if (sichernErgebnis) return *sichernErgebnis;
      return base::fail("Zeitüberschreitung");
    };
  }

  std::string token = " tok ";
  std::string einrichtenFehler;
  // No value makes the upload fail with a time-out message, which is different from a run that
  // finished without storing anything.
  std::optional<SicherungErgebnis> sichernErgebnis = SicherungErgebnis{.Getan = true};
  // Deadlines in the order of the calls, so a test can tell whether the steps share one.
  std::vector<base::Time> fristen;
};

TEST_F(AnlegenSicherung, CheckFindsTheAccountsNamesOrANote) {
  // The message quotes the name as the account spells it, spaces included, not as the user typed
  // it.
  const std::string konflikt =
      "Im Kaspen-Konto gibt es schon eine Anlage „ ÜBUNGSANLAGE “, vermutlich von einem anderen "
      "Rechner. Eine neue Anlage hängt sich nicht an deren Sicherungen — bitte einen anderen "
      "Namen wählen oder „Diese Anlage online sichern“ abwählen.";
  struct Fall {
    std::string was;
    bool wanted;
    std::string name;
    std::string token;
    std::string listenFehler;
    anlegenSicherungsPruefung erwartet;
  };
  // The first three cases end without a conflict or a note, as nothing was asked for or no account
  // is there. The taken name differs from the listed one in case and spaces, so the comparison
  // must trim and also fold the umlaut.
  const std::vector<Fall> faelle = {
      {"not wanted", false, "Übungsanlage", " tok ", "", {}},
      {"no name", true, "  ", " tok ", "", {}},
      {"no token", true, "Übungsanlage", "  ", "", {}},
      {"free name", true, "Übungsanlage", " tok ", "", {true, std::nullopt, std::nullopt}},
      {"taken name", true, " übungsanlage ", " tok ", "", {}},
      {"portal down", true, "Übungsanlage", " tok ", "nicht erreichbar", {}},
  };
  for (Fall f : faelle) {
    SCOPED_TRACE(f.was);
    if (f.was == "taken name") f.erwartet.konflikt = konflikt;
    if (f.was == "portal down")
      f.erwartet.hinweis =
          "Online-Sicherung nicht eingerichtet — das Portal ist gerade nicht erreichbar (nicht "
          "erreichbar). Von Hand geht es mit „Jetzt sichern“.";
    token = f.token;
    // Every case but "free name" gets a list that contains the name. A check that asked the portal
    // although no backup was wanted would therefore show up as a conflict.
    portal(f.was == "free name" ? std::vector<std::string>{"Anderes"}
                                : std::vector<std::string>{"Anderes", " ÜBUNGSANLAGE "},
           f.listenFehler);
    const anlegenSicherungsPruefung p = srv->projektApi().anlegenSicherungPruefen(f.wanted, f.name);
    EXPECT_EQ(p.portalBereit, f.erwartet.portalBereit);
    EXPECT_EQ(p.konflikt, f.erwartet.konflikt);
    EXPECT_EQ(p.hinweis, f.erwartet.hinweis);
  }
  // Without the portal's area there is no account.
  srv->projektApi().anlegenNachbarn = {};
  EXPECT_FALSE(srv->projektApi().anlegenSicherungPruefen(true, "Neu").portalBereit);
}

// The callback waits for the context to end, so the clock must stand exactly 10 s later: neither
// cut short nor waited for twice.
TEST_F(AnlegenSicherung, ThePortalListIsGivenTenSeconds) {
  portal({}, "warten");
  const base::Time start = uhr.now();
  const anlegenSicherungsPruefung p = srv->projektApi().anlegenSicherungPruefen(true, "Neu");
  EXPECT_FALSE(p.portalBereit);
  EXPECT_THAT(p.hinweis.value_or(""), HasSubstr("(context deadline exceeded)"));
  EXPECT_EQ(uhr.now(), start.add(std::chrono::seconds(10)));
}

TEST_F(AnlegenSicherung, SetUpReportsEachOutcome) {
  struct Fall {
    std::string was;
    std::string einrichtenFehler;
    std::optional<SicherungErgebnis> lauf;
    bool eingerichtet, gesichert;
    std::string hinweis;
  };
  // "Gesichert" follows the stored version, not whether this run uploaded: "unverändert" with a
  // version counts as backed up, "abgeschaltet" without one does not, and gives no note either. If
  // the set-up fails, the note speaks of that alone and not of the upload.
  const std::vector<Fall> faelle = {
      {"uploaded", "", SicherungErgebnis{.Getan = true, .Fassung = PortalFassung{.ID = 3}}, true,
       true, ""},
      {"already stored", "",
       SicherungErgebnis{.Grund = "unverändert", .Fassung = PortalFassung{.ID = 3}}, true, true, ""},
      {"nothing to do", "", SicherungErgebnis{.Grund = "abgeschaltet"}, true, false, ""},
      {"no set-up", "kein Login", std::nullopt, false, false,
       "Online-Sicherung nicht eingerichtet: kein Login. Von Hand geht es mit „Jetzt sichern“."},
      {"upload failed", "", std::nullopt, true, false,
       "Die erste Online-Fassung ging nicht hoch (Zeitüberschreitung) — sie folgt beim nächsten "
       "Schließen."},
      {"conflict", "",
       SicherungErgebnis{.Grund = "Konflikt",
                         .Konflikt = PortalKonflikt{
                             .Basis = 2, .Juengste = {.ID = 4, .Geraet = "Laptop", .Angelegt = "07.03."}}},
       true, false,
       "Die erste Online-Fassung wurde nicht gesichert: auf dem Server liegt ein neuerer Stand von "
       "Laptop (07.03.)."},
  };
  portal({});
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    einrichtenFehler = f.einrichtenFehler;
    sichernErgebnis = f.lauf;
    // Without this the deadlines of the previous case would be checked again.
    fristen.clear();
    const anlegenSicherung a = srv->projektApi().anlegenSicherungEinrichten("Neu");
    EXPECT_EQ(a.Eingerichtet, f.eingerichtet);
    EXPECT_EQ(a.Gesichert, f.gesichert);
    EXPECT_EQ(a.Hinweis, f.hinweis);
    // One deadline for both steps.
    ASSERT_FALSE(fristen.empty());
    // Both steps share the same 10 s from the start; a fresh limit for the upload could double the
    // wait.
    for (base::Time t : fristen) EXPECT_EQ(t, uhr.now().add(std::chrono::seconds(10)));
  }
}

TEST_F(AnlegenSicherung, TheNewLayoutsAnswerCarriesTheBackup) {
  // The account has "Bahnhof" and the request says "bahnhof". The workspace has no such folder, so
  // the 409 comes from the account alone, and before any folder is made.
  portal({"Bahnhof"});
  http::Recorder rec = rufen("POST", "/api/project/new", R"({"name":"bahnhof","sicherung":true})");
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(text(antwort(rec), "code"), "konto_name_belegt");
  EXPECT_FALSE(fs::exists(arbeit / "bahnhof"));

  rec = rufen("POST", "/api/project/new", R"({"name":"Neu","sicherung":true})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  // The whole object is compared, so a successful backup must not carry a "hinweis".
  EXPECT_EQ(*json::marshal(*antwort(rec).find("sicherung")),
            R"({"eingerichtet":true,"gesichert":true})");

  portal({}, "nicht erreichbar");
  // An unreachable portal does not stop the new layout; it only adds a note. The set-up must not
  // be tried, as its callback accepts no name but "Neu".
  rec = rufen("POST", "/api/project/new", R"({"name":"Zweit","sicherung":true})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const json::Value v = antwort(rec);
  const json::Value* s = v.find("sicherung");
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->find("eingerichtet")->asBool());
  EXPECT_THAT(text(*s, "hinweis"), HasSubstr("(nicht erreichbar)"));
}

}  // namespace
}  // namespace talvor::server
