// Switching projects: the workspace remembers the last one, the follower world is reset only
// for another layout, leftover swap options are reported, and the save location.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "project/container.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/log_ring.h"
#include "server/projekt/lauf.h"
#include "server/projekt/workspace.h"
#include "server/server_fixture.h"
#include "server/zustand/stream_mux.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Drives project switches through a server built by bauen(), with configuration and home
// directories inside a temporary folder. A test builds or stores a project, hands it to
// projektAktivieren, then reads the outcome from server fields under `mu`, from the log ring, or
// from files on disk. Where the reset of the engine's world matters, weltAufzeichnen swaps the
// callback, so that calls collect in `resets` and `antworten` decide how they end; it has to be
// installed before the activation it is meant to observe.
class ProjektWechsel : public ServerFixture {
 protected:
  ProjektWechsel() {
    umgebung["XDG_CONFIG_HOME"] = tmp / "konfig";
    umgebung["HOME"] = tmp / "home";
  }

  // The creation date is a parameter because it is half of a layout's identity: same folder with
  // another `erstellt` counts as another layout, while a new name alone does not.
  project::File anlage(std::string name, std::string erstellt = "2026-01-01") {
    project::File f = project::Default("1.0.2", uhr.now());
    f.Project.Name = std::move(name);
    f.Project.Created = std::move(erstellt);
    return f;
  }

  // A project folder in the workspace of the test.
  std::string ablegen(const project::File& f) {
    std::string pfad = tmp / ("home/Documents/Dravo-TALVOR/Anlagen/" + f.Project.Name);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(project::SaveFolder(pfad, f));
    return pfad;
  }

  // The follower engine's world reset, recorded; `antworten` are given out in order.
  void weltAufzeichnen(Server& s) {
    // The callback captures the fixture, which outlives the servers because the tests hold those
    // in local variables.
    s.projektLauf().followerWorldReset = [this](const std::string& grund, bool erzwungen) {
      // The forced flag is folded into the recorded text, so one list comparison covers order,
      // reason and flag.
      resets.push_back(grund + (erzwungen ? " [erzwungen]" : ""));
      // With no answer prepared the reset succeeds, so tests fill `antworten` only for the
      // failures they need.
      if (antworten.empty()) return base::Result<void>{};
      base::Result<void> r = antworten.front();
      antworten.erase(antworten.begin());
      return r;
    };
  }

  // Searches for a part of the line, because the ring puts its own text in front of the logged
  // message.
  std::vector<std::string> zeilenMit(Server& s, std::string_view text) {
    std::vector<std::string> treffer;
    for (const std::string& z : s.logRing().zeilen())
      if (z.find(text) != std::string::npos) treffer.push_back(z);
    return treffer;
  }

  project::testing::TempOrdner tmp;
  std::vector<std::string> resets;
  std::vector<base::Result<void>> antworten;
};

TEST_F(ProjektWechsel, OpeningWritesTheWorkspaceAndTheNextStartReopensIt) {
  std::string pfad = ablegen(anlage("Bahnhof"));
  {
    // The inner block destroys this server before the second one is built, so the project can
    // reach the second only through the files.
    auto s = bauen();
    auto geladen = project::Load(pfad);
    ASSERT_TRUE(geladen);
    s->projektLauf().projektAktivieren(std::move(*geladen), pfad, "Projekt öffnen");
  }
  std::string konfig = tmp / "konfig/Dravo-TALVOR/workspace.json";
  WorkspaceEinstellung w = loadWorkspaceConfig(konfig, "");
  EXPECT_EQ(w.lastPath, pfad);
  // No test line hands this folder to the server: it is the default derived from HOME, stored
  // along with the last path.
  EXPECT_EQ(w.dir, tmp / "home/Documents/Dravo-TALVOR/Anlagen");

  auto s = bauen();
  s->projektLauf().ProjektNachladenAngekuendigt();
  // This call opens the remembered project; the test with the missing folder makes it alone and
  // already gets the fallback.
  s->projektLauf().LoadProjectWorkspaceSettings();
  s->projektLauf().ProjektSteht();
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->projectPath, pfad);
    EXPECT_EQ(s->project.Project.Name, "Bahnhof");
    EXPECT_FALSE(s->startAnlageFehlt);
  }
  EXPECT_THAT(zeilenMit(*s, "Projekt fortgesetzt: " + pfad), Not(IsEmpty()));
  // Identity is the path and the creation date joined by "|". The name is left out, so a rename in
  // place keeps the world.
  EXPECT_EQ(s->projektLauf().weltKennung(), pfad + "|2026-01-01");
  EXPECT_TRUE(s->projektLauf().projektImArbeitsordner());
}

TEST_F(ProjektWechsel, SavingUnderTheOpenProjectsOwnNameIsNoCollision) {
  std::string bahnhof = ablegen(anlage("Bahnhof"));
  ablegen(anlage("Hafen"));
  auto s = bauen();
  // The open path ends in a slash, the save target for "Bahnhof" does not. Compared as plain text
  // the two would differ, and the project's own folder would be reported as taken.
  s->projektLauf().projektAktivieren(anlage("Bahnhof"), bahnhof + "/", "Projekt öffnen");
  EXPECT_FALSE(s->projektLauf().saveAsZielBelegt("Bahnhof"));
  EXPECT_TRUE(s->projektLauf().saveAsZielBelegt("Hafen"));
  EXPECT_FALSE(s->projektLauf().saveAsZielBelegt("Neu"));
}

TEST_F(ProjektWechsel, AMissingLastProjectLeavesTheDefaultOpen) {
  std::string konfig = tmp / "konfig/Dravo-TALVOR/workspace.json";
  // The settings name a folder that was never created, so loading fails, yet the workspace folder
  // from the same file must still be taken over.
  ASSERT_TRUE(saveWorkspaceConfig(konfig, tmp / "ws", tmp / "ws/Weg"));
  auto s = bauen();
  std::string vorher;
  {
    base::MutexLock lock(s->mu);
    vorher = s->projectPath;
  }
  s->projektLauf().LoadProjectWorkspaceSettings();
  // Declared after `s`, so the lock is released before the server is destroyed at the end of the
  // test.
  base::MutexLock lock(s->mu);
  EXPECT_TRUE(s->startAnlageFehlt);
  EXPECT_EQ(s->projectPath, vorher);
  EXPECT_EQ(s->workspaceDir, tmp / "ws");
  EXPECT_THAT(zeilenMit(*s, "Zuletzt geöffnetes Projekt nicht ladbar (" + (tmp / "ws/Weg") + "): "),
              Not(IsEmpty()));
  EXPECT_THAT(zeilenMit(*s, "— nutze Standard."), Not(IsEmpty()));
}

TEST_F(ProjektWechsel, TheWorldIsResetOnlyForAnotherLayout) {
  auto s = bauen();
  weltAufzeichnen(*s);
  auto& lauf = s->projektLauf();
  // The identities run A|2026-01-01 three times, then B|2026-01-01, then B|2026-01-02. The first
  // has no predecessor and the next two are equal, which gives no reset; the change of folder and
  // the change of date give one each.
  lauf.projektAktivieren(anlage("A"), tmp / "A", "Projekt öffnen");  // first after start
  lauf.projektAktivieren(anlage("A"), tmp / "A", "Projekt öffnen");  // the same reloaded
  lauf.projektAktivieren(anlage("A2"), tmp / "A", "Neues Projekt");  // same place, same day
  EXPECT_THAT(resets, IsEmpty());
  lauf.projektAktivieren(anlage("B"), tmp / "B", "Projekt öffnen");
  lauf.projektAktivieren(anlage("B", "2026-01-02"), tmp / "B", "Neues Projekt");
  EXPECT_THAT(resets,
              ElementsAre("Projektwechsel (Projekt öffnen)", "Projektwechsel (Neues Projekt)"));
}

TEST_F(ProjektWechsel, ASwitchTellsTheBrowsersToFetchTheStateAgain) {
  auto s = bauen();
  s->stroeme().startStreamMux();
  auto conn = std::make_shared<muxConn>();
  // Attached before the switch, so that the change is queued for this connection; drain() then
  // hands over what is pending without a socket.
  s->stroeme().mux()->attach(conn);
  s->projektLauf().projektAktivieren(anlage("B"), tmp / "B", "Projekt öffnen");
  muxConn::Post post = conn->drain();
  ASSERT_TRUE(post.pending);
  EXPECT_TRUE(post.pending->contains("projekt"));
  s->stroeme().mux()->detach(conn);
}

TEST_F(ProjektWechsel, RunningDriveOrdersLeadToOneForcedReset) {
  auto s = bauen();
  weltAufzeichnen(*s);
  auto& lauf = s->projektLauf();
  // The first activation after the start asks for no reset, so the answers prepared below are
  // still complete when B is opened.
  lauf.projektAktivieren(anlage("A"), tmp / "A", "x");

  // The cause given with the first failure is what leads to the forced second try.
  // "Zeitüberschreitung" further down comes without it, and there a single attempt is recorded.
  antworten = {base::fail("es laufen noch Fahr-Aufträge", &kFahrAuftraegeLaufen),
               base::fail("Kanal zu")};
  lauf.projektAktivieren(anlage("B"), tmp / "B", "Projekt öffnen");
  EXPECT_THAT(resets, ElementsAre("Projektwechsel (Projekt öffnen)",
                                  "Projektwechsel (Projekt öffnen), erzwungen [erzwungen]"));
  EXPECT_THAT(zeilenMit(*s,
                        "⚠ Weltwechsel bei laufenden Fahr-Aufträgen: die Anlage wurde "
                        "gewechselt (Projekt öffnen), die Aufträge der vorigen gelten nicht "
                        "mehr und werden verworfen."),
              Not(IsEmpty()));
  EXPECT_THAT(zeilenMit(*s,
                        "Weltwechsel: auch das erzwungene Leeren ging nicht (Kanal zu) — bitte "
                        "den Sirdal neu starten."),
              Not(IsEmpty()));

  resets.clear();
  antworten = {base::fail("Zeitüberschreitung")};
  lauf.projektAktivieren(anlage("C"), tmp / "C", "y");
  EXPECT_EQ(resets.size(), 1u);
  EXPECT_THAT(zeilenMit(*s,
                        "Weltwechsel: Engine-Zustand konnte nicht geleert werden "
                        "(Zeitüberschreitung) — sie hält womöglich noch Züge der vorigen "
                        "Anlage."),
              Not(IsEmpty()));
}

TEST_F(ProjektWechsel, LeftoverSwapOptionsGiveOneLogbookEntryPerInterface) {
  auto itf = [](std::string name, json::Value::Object optionen) {
    project::Interface i;
    i.Name = std::move(name);
    i.Options = json::Value(std::move(optionen));
    return i;
  };
  project::File f = anlage("Alt");
  // Expected are two entries: the blank name is reported as "Z21", and " Lenz " is trimmed and
  // reported once although both options are set. The string "true", the value false and the empty
  // object count as not set.
  f.Interfaces.push_back(itf("  ", {{"z21AusgaengeTauschen", true}}));
  f.Interfaces.push_back(
      itf(" Lenz ", {{"lenzAusgaengeTauschen", true}, {"z21AusgaengeTauschen", true}}));
  f.Interfaces.push_back(itf("Text", {{"z21AusgaengeTauschen", "true"}}));
  f.Interfaces.push_back(itf("Aus", {{"lenzAusgaengeTauschen", false}}));
  f.Interfaces.push_back(itf("Ohne", {}));

  auto s = bauen();
  s->projektLauf().projektAktivieren(f, tmp / "Alt", "Projekt öffnen");
  // Activation has already run this reload once, so this is the second pass. The log ring gets its
  // lines again, two per interface, but the logbook must stay at two entries.
  s->projektLauf().projektLaufzeitNachladen("Projekt laden");
  {
    base::MutexLock lock(s->mu);
    ASSERT_EQ(s->project.Logbuch.size(), 2u);
    const json::Value& e = s->project.Logbuch[0];
    EXPECT_EQ(e.find("kind")->asString(), "geraet");
    EXPECT_EQ(e.find("name")->asString(), "Z21");
    EXPECT_EQ(e.find("msg")->asString(), kTauschHakenNotiz);
    EXPECT_EQ(e.find("sev")->asNumber(), 1);
    EXPECT_EQ(s->project.Logbuch[1].find("name")->asString(), "Lenz");
  }
  EXPECT_EQ(zeilenMit(*s, "Z21: Die Einstellung „Ausgänge tauschen“ gibt es nicht mehr.").size(),
            2u);
  EXPECT_EQ(zeilenMit(*s, "Lenz: Die Einstellung").size(), 2u);
  EXPECT_THAT(zeilenMit(*s, "Text:"), IsEmpty());
}

TEST_F(ProjektWechsel, ADryRunOnTheOpenFolderWritesItsStateBesideIt) {
  auto s = bauen();
  std::string pfad = tmp / "Bahnhof";
  project::File f = anlage("Bahnhof");
  project::Interface echt;
  echt.ID = "echt";
  project::Interface virtuell;
  virtuell.ID = "sim";
  f.Interfaces.push_back(virtuell);
  f.TurnoutPos["w1"] = 1;
  s->projektLauf().projektAktivieren(f, pfad, "Projekt öffnen");

  base::Result<project::Schreibauftrag> auftrag;
  {
    base::MutexLock lock(s->mu);
    s->simOn = s->simPlanGeteilt = true;
    // The trailing slash must not make this a different project: the dry run still belongs to the
    // open folder and saving is allowed.
    s->simRealPath = pfad + "/";
    s->simEchteItfs = {echt};
    // The write job is prepared under the lock, because it reads the project, and carried out
    // below after the lock is released.
    auftrag = project::Vorbereiten(s->projektLauf().ortLocked(), s->project);
  }
  base::Result<void> geschrieben = s->projektLauf().auftragSchreiben(auftrag);
  ASSERT_TRUE(geschrieben) << geschrieben.error().message();
  EXPECT_TRUE(fs::exists(pfad + "/sim/betrieb.json"));
  EXPECT_TRUE(fs::exists(pfad + "/sim/journal.json"));
  EXPECT_FALSE(fs::exists(pfad + "/betrieb.json"));
  EXPECT_FALSE(fs::exists(pfad + "/gelernt.json"));
  // The layout file is shared with real operation, so it has to list the real interface from
  // `simEchteItfs` although the open project holds only "sim".
  EXPECT_THAT(project::testing::inhalt(pfad + "/anlage.json"), HasSubstr("\"echt\""));
  EXPECT_THAT(project::testing::inhalt(pfad + "/anlage.json"), Not(HasSubstr("\"sim\"")));

  // A dry run of another project refuses every write.
  {
    base::MutexLock lock(s->mu);
    s->simRealPath = tmp / "Anders";
    project::Ort ort = s->projektLauf().ortLocked();
    EXPECT_EQ(ort.Dir, "");
    EXPECT_FALSE(project::Vorbereiten(ort, s->project));
  }
  EXPECT_THAT(
      zeilenMit(*s, "Speichern verweigert: die Simulation gehört zu \"" + (tmp / "Anders") +
                        "\", geöffnet ist aber \"" + pfad + "\" — erst die Simulation verlassen."),
      Not(IsEmpty()));
  base::MutexLock lock(s->mu);
  s->simOn = false;
  // `simRealPath` still names the other project here; once `simOn` is false it no longer affects
  // where the project is saved.
  EXPECT_EQ(s->projektLauf().ortLocked().Dir, pfad);
  EXPECT_FALSE(s->projektLauf().ortLocked().EchteInterfaces);
}

TEST_F(ProjektWechsel, TheReloadReadsTheStoredBlockLocksAndPostsThemToTheEngine) {
  auto s = bauen();
  // The locks the engine got from the reload.
  auto gepostet = [&] {
    // Empties the inbox and keeps the locks of the last message that carried some. Each call
    // therefore sees just what was posted since the previous one, and nullopt means no message had
    // locks, which differs from an empty map.
    std::optional<std::map<std::string, bool>> locks;
    while (std::optional<follower::followerInput> m = s->follower().inbox().tryRecv())
      if (m->locks) locks = m->locks;
    return locks;
  };
  project::File f = anlage("Sperren");
  ASSERT_TRUE(f.PutSection("blockLocks/v1", json::Raw(R"({"C":true})")));
  // Opening reloads the run-time state of the project.
  s->projektLauf().projektAktivieren(f, tmp / "Sperren", "Projekt öffnen");
  EXPECT_THAT(zeilenMit(*s, "Block-Sperren: 1 gespeicherte Sperr-Overrides geladen."), SizeIs(1));
  EXPECT_EQ(gepostet(), (std::map<std::string, bool>{{"C", true}}));

  // An unreadable section: a line, no overrides, nothing posted.
  project::File g = anlage("Kaputt");
  // Valid JSON of the wrong shape: an array where a map from block to bool is expected.
  ASSERT_TRUE(g.PutSection("blockLocks/v1", json::Raw("[1]")));
  s->projektLauf().projektAktivieren(g, tmp / "Kaputt", "Projekt öffnen");
  const std::vector<std::string> z = zeilenMit(*s, "Block-Sperren: Section unlesbar (");
  ASSERT_THAT(z, SizeIs(1));
  EXPECT_THAT(z[0], HasSubstr(") — starte ohne Overrides."));
  EXPECT_EQ(gepostet(), std::nullopt);
  // The lock on "C" from the project opened before must be gone as well, not just left unposted.
  EXPECT_TRUE(s->fahrauftraege().blockLockSnapshot().empty());
}

}  // namespace
}  // namespace talvor::server
