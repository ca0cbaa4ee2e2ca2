// The workspace: names to paths, taken names, accepted browser paths, "workspace.json".
#include <gtest/gtest.h>

#include <filesystem>

#include "project/fixtures.h"
#include "server/projekt/workspace.h"

namespace talvor::server {
namespace {

namespace fs = std::filesystem;
using project::testing::TempOrdner;

// Checks the workspace functions on real entries in a temporary folder, and the default paths with
// a made-up environment. ordner() and datei() create the entries that make a name taken or a path
// acceptable, and `jetzt` feeds the names that fall back to the time. Each test starts with an
// empty folder, but inside a test the order counts: an entry made early keeps its name taken for
// the checks after it.
class Workspace : public ::testing::Test {
 protected:
  // Without `mitAnlage` the folder still takes its name, but resolveWorkspacePath does not accept
  // it as a project.
  void ordner(std::string_view name, bool mitAnlage) {
    fs::create_directories(ws / name);
    if (mitAnlage) project::testing::schreiben(ws / (std::string(name) + "/anlage.json"), "{}");
  }
  void datei(std::string_view name) { project::testing::schreiben(ws / name, "x"); }

  TempOrdner ws;
  base::Time jetzt = base::Time::fromUnix(1767225600).in(3600);  // 2026-01-01 01:00:00 +01:00
};

TEST_F(Workspace, FilePathPrefersTheProjectFolderThenTheContainer) {
  // With nothing on disk the folder path is the answer; a container alone wins over it, and a
  // folder beside the container wins again. The entries must appear in this order to show all
  // three cases.
  EXPECT_EQ(workspaceFilePath(ws.pfad(), "Bahnhof"), ws / "Bahnhof");
  datei("Bahnhof.dravotalvor");
  EXPECT_EQ(workspaceFilePath(ws.pfad(), "Bahnhof"), ws / "Bahnhof.dravotalvor");
  ordner("Bahnhof", true);
  EXPECT_EQ(workspaceFilePath(ws.pfad(), " Bahnhof.dravotalvor "), ws / "Bahnhof");
}

TEST_F(Workspace, NamesBecomeFileSafeEntries) {
  EXPECT_EQ(workspaceEintragName("Nord/Süd: 1"), "Nord_Süd_ 1");
  EXPECT_EQ(workspaceEintragName("Hafen.dravotalvor"), "Hafen");
  EXPECT_EQ(workspaceEintragName("   "), "Dravo-TALVOR-Projekt");
  EXPECT_EQ(workspaceFolderPath(ws.pfad(), "a/b"), ws / "a_b");
}

TEST_F(Workspace, FreeNamesCountUpAndFallBackToTheTime) {
  EXPECT_EQ(workspaceFreierName(ws.pfad(), "Bahnhof", jetzt), "Bahnhof");
  ordner("Bahnhof", false);
  EXPECT_TRUE(workspaceNameBelegt(ws.pfad(), "Bahnhof"));
  EXPECT_EQ(workspaceFreierName(ws.pfad(), "Bahnhof", jetzt), "Bahnhof (2)");
  // A container takes a name just as a folder does, so the count moves from (2) to (3).
  datei("Bahnhof (2).dravotalvor");
  EXPECT_EQ(workspaceFreierName(ws.pfad(), "Bahnhof", jetzt), "Bahnhof (3)");
  EXPECT_EQ(workspaceFreierName(ws.pfad(), "  ", jetzt), "Importierte Anlage");
  ordner("Importierte Anlage", false);
  EXPECT_EQ(workspaceFreierName(ws.pfad(), "", jetzt), "Importierte Anlage (2)");
  // Takes (2) to (99), and with "Hafen" itself every name the count tries. What remains is the
  // time suffix, in the local time of `jetzt`: 01:00 at +01:00, not 00:00 UTC.
  for (int n = 2; n <= 99; ++n) ordner("Hafen (" + std::to_string(n) + ")", false);
  ordner("Hafen", false);
  EXPECT_EQ(workspaceFreierName(ws.pfad(), "Hafen", jetzt), "Hafen 20260101-010000");
  EXPECT_EQ(zielBelegtText(ws.pfad(), "Bahnhof.dravotalvor", "Bitte anders nennen.", jetzt),
            "„Bahnhof“ gibt es in „Meine Anlagen“ schon. Bitte anders nennen. Vorschlag: "
            "„Bahnhof (3)“.");
}

TEST_F(Workspace, BrowserPathsAreAcceptedOnlyForProjectsInside) {
  ordner("Bahnhof", true);
  ordner("Leer", false);
  TempOrdner draussen;
  // Paths are judged after ".." is resolved: "Bahnhof/../../x.dravotalvor" goes up to the
  // workspace, then above it, and is refused although it starts inside.
  struct Fall {
    std::string pfad;
    bool gut;
  } faelle[] = {
      {ws / "Bahnhof", true},
      {ws / "Bahnhof/", true},
      {ws / "Neu.DRAVOTALVOR", true},  // a container need not exist yet
      {ws / "Leer", false},            // a folder without "anlage.json"
      {ws / "notiz.txt", false},
      {draussen / "x.dravotalvor", false},
      {ws / "../x.dravotalvor", false},
      {ws / "Bahnhof/../../x.dravotalvor", false},
      {"x.dravotalvor", false},  // relative against an absolute workspace
  };
  for (const Fall& f : faelle) {
    base::Result<std::string> r = resolveWorkspacePath(ws.pfad(), f.pfad);
    EXPECT_EQ(r.has_value(), f.gut) << f.pfad;
  }
  EXPECT_EQ(*resolveWorkspacePath(ws.pfad(), ws / "Bahnhof/"), ws / "Bahnhof");
}

TEST_F(Workspace, TheWorkspaceFolderItselfIsNeverAProject) {
  // Even holding "anlage.json": a later delete of that path would take the whole workspace.
  project::testing::schreiben(ws / "anlage.json", "{}");
  // Three spellings of the same folder, so the refusal cannot depend on an exact text match.
  for (std::string p : {ws.pfad(), ws.pfad() + "/", ws / "."}) {
    base::Result<std::string> r = resolveWorkspacePath(ws.pfad(), p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message(),
              "„Meine Anlagen“ selbst ist keine Anlage — bitte eine Anlage darin wählen.");
  }
  // isInsideDir counts the folder as inside itself, projektImArbeitsordner does not; swapping one
  // for the other would let the workspace pass as a project.
  EXPECT_TRUE(isInsideDir(ws.pfad(), ws.pfad()));
  EXPECT_FALSE(projektImArbeitsordner(ws.pfad(), ws.pfad()));
}

TEST_F(Workspace, InsideAndSameplace) {
  EXPECT_TRUE(projektImArbeitsordner(ws.pfad(), ws / "Bahnhof"));
  EXPECT_TRUE(projektImArbeitsordner(ws.pfad(), ws / "Bahnhof.dravotalvor"));
  // The neighbour's path begins with the same characters as the workspace, so a bare prefix
  // comparison would wrongly accept it.
  EXPECT_FALSE(projektImArbeitsordner(ws.pfad(), ws.pfad() + "-nachbar/Bahnhof"));
  EXPECT_FALSE(projektImArbeitsordner(ws.pfad(), fs::path(ws.pfad()).parent_path().string()));
  EXPECT_FALSE(projektImArbeitsordner(" ", ws / "x"));
  EXPECT_FALSE(isInsideDir(ws.pfad(), ws / "../y"));
  EXPECT_FALSE(isInsideDir("", ws / "y"));

  ordner("Bahnhof", false);
  // The folder has no "anlage.json": this check is content with a folder, unlike
  // resolveWorkspacePath.
  EXPECT_TRUE(isProjektOrdner(ws / "Bahnhof"));
  EXPECT_FALSE(isProjektOrdner(ws / "fehlt"));
  EXPECT_TRUE(gleicherOrt(ws / "Bahnhof", ws / "./Bahnhof/"));
  // Neither path exists, so equality must also work on the normalized text alone.
  EXPECT_TRUE(gleicherOrt(ws / "neu/a", ws / "neu//a"));
  EXPECT_FALSE(gleicherOrt(ws / "Bahnhof", ""));
  EXPECT_FALSE(gleicherOrt(ws / "a", ws / "b"));
}

TEST_F(Workspace, SettingsFileRoundTripsAndForeignVersionsAreIgnored) {
  std::string pfad = ws / "konfig/Dravo-TALVOR/workspace.json";
  WorkspaceEinstellung leer = loadWorkspaceConfig(pfad, "/vorgabe");
  EXPECT_EQ(leer.dir, "/vorgabe");
  EXPECT_EQ(leer.lastPath, "");

  // The folders above the file do not exist yet; saving has to create them.
  ASSERT_TRUE(saveWorkspaceConfig(pfad, "/anlagen", "/anlagen/Bahnhof"));
  EXPECT_EQ(
      project::testing::inhalt(pfad),
      "{\n  \"version\": 1,\n  \"dir\": \"/anlagen\",\n  \"lastPath\": \"/anlagen/Bahnhof\"\n}");
  // Mode 0600: only the owner may read or write the settings.
  EXPECT_EQ((fs::status(pfad).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  WorkspaceEinstellung w = loadWorkspaceConfig(pfad, "/vorgabe");
  EXPECT_EQ(w.dir, "/anlagen");
  EXPECT_EQ(w.lastPath, "/anlagen/Bahnhof");

  // Another version, broken JSON and a non-object are each dropped whole: "/x" must not survive
  // from a file that is only partly usable.
  for (std::string_view text : {R"({"version": 2, "dir": "/x", "lastPath": "/x/y"})",
                                R"({"version": 1, "dir": "/x", )", "[]"}) {
    project::testing::schreiben(pfad, text);
    WorkspaceEinstellung f = loadWorkspaceConfig(pfad, "/vorgabe");
    EXPECT_EQ(f.dir, "/vorgabe") << text;
    EXPECT_EQ(f.lastPath, "") << text;
  }
  // In a valid file the fields stand alone: the blank folder falls back to the default while the
  // last path is trimmed and kept.
  project::testing::schreiben(pfad, R"({"version": 1, "dir": "  ", "lastPath": "  /a/b  "})");
  WorkspaceEinstellung t = loadWorkspaceConfig(pfad, "/vorgabe");
  EXPECT_EQ(t.dir, "/vorgabe");
  EXPECT_EQ(t.lastPath, "/a/b");
  EXPECT_TRUE(saveWorkspaceConfig("  ", "/a", "/b"));
}

TEST(WorkspaceVorgaben, FoldersFollowHomeAndConfiguration) {
  auto env = [](std::map<std::string, std::string> m) {
    // The map is captured by value, because the returned function outlives the argument of `env`.
    return [m](std::string_view n) {
      auto it = m.find(std::string(n));
      return it == m.end() ? std::string() : it->second;
    };
  };
  EXPECT_EQ(defaultWorkspaceDir(env({{"HOME", "/home/u"}})),
            "/home/u/Documents/Dravo-TALVOR/Anlagen");
  EXPECT_EQ(defaultWorkspaceDir(env({{"XDG_CONFIG_HOME", "/k"}})), "/k/Dravo-TALVOR/Anlagen");
  EXPECT_EQ(defaultWorkspaceDir(env({})), "./Dravo-TALVOR/Anlagen");
  EXPECT_EQ(defaultWorkspaceConfigPath(env({{"XDG_CONFIG_HOME", "/k"}})),
            "/k/Dravo-TALVOR/workspace.json");
  EXPECT_EQ(defaultWorkspaceConfigPath(env({})), "");
}

TEST(FormJa, YesWords) {
  // Case and surrounding blanks do not matter, but the word must be complete: "y" is not a yes.
  for (std::string_view ja : {" Yes ", "TRUE", "1", "ja", "On"}) EXPECT_TRUE(formJa(ja)) << ja;
  for (std::string_view nein : {"nein", "0", "", "y"}) EXPECT_FALSE(formJa(nein)) << nein;
}

}  // namespace
}  // namespace talvor::server
