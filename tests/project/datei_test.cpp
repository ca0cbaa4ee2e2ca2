/*
 * Runs the file helpers and the load and save calls on real files in a throwaway folder and judges
 * them by what is left on disk. The first test takes a snapshot of the tree, makes each refused
 * call and compares the tree again. The second plants aged and fresh leftovers beside a saved file
 * and a saved folder, then checks after a save, a load and a save at a location which of them are
 * gone. Both rest on the tree and file builders of the fixtures.
 */
#include "project/datei.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "project/beispiele.h"
#include "project/bilder.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "safefile/safefile.h"

namespace talvor::project {
namespace {

using namespace testing;

// Drops the value and keeps only the error, so that calls with different result types fit into one
// table of functions returning Result<void>.
template <class T>
base::Result<void> nurFehler(const base::Result<T>& r) {
  if (r) return {};
  return base::fail(r.error());
}

// The system calls would cut each of these paths at the NUL and act on the folder (or file)
// before it: every helper refuses them instead, and the tree stays as it was.
TEST(ProjektDatei, APathWithANulByteNamesNothing) {
  TempOrdner tmp;
  schreiben(tmp / "Bahnhof/anlage.json", "{}");
  schreiben(tmp / "Alt.dravotalvor", "alt");
  const auto vorher = baum(tmp.pfad());
  // Built by count, because a string made from the literal "\0" would end at the NUL and be empty.
  const std::string nul(1, '\0');
  const std::string ordner = tmp.pfad() + "/" + nul + "x";
  const std::string bahnhof = tmp / "Bahnhof" + nul + "/y";
  const std::string alt = tmp / "Alt.dravotalvor" + nul + ".tmp";

  const std::pair<std::string, std::function<base::Result<void>()>> aufrufe[] = {
      {"baumEntfernen", [&] { return baumEntfernen(ordner); }},
      {"baumEntfernen Bahnhof", [&] { return baumEntfernen(bahnhof); }},
      {"entfernen", [&] { return entfernen(alt); }},
      {"umbenennen", [&] { return umbenennen(alt, tmp / "neu"); }},
      {"umbenennen nach", [&] { return umbenennen(tmp / "Alt.dravotalvor", bahnhof); }},
      {"ordnerAnlegen", [&] { return ordnerAnlegen(tmp / "neu" + nul + "x"); }},
      {"ordnerSync", [&] { return ordnerSync(ordner); }},
      {"pfadArt", [&] { return nurFehler(pfadArt(bahnhof)); }},
      {"dateiLesen", [&] { return nurFehler(dateiLesen(alt)); }},
      {"safefile::Write", [&] { return safefile::Write(alt, "neu", 0644, ".x-*.tmp"); }},
      {"Save Ordner", [&] { return Save(bahnhof, Default("1")); }},
      {"Save Container", [&] { return Save(alt + ".dravotalvor", Default("1")); }},
      {"Load", [&] { return nurFehler(Load(bahnhof)); }},
  };
  // The tree is compared after each call and not just at the end, so a change on disk is reported
  // with the name of the call that caused it.
  for (const auto& [name, aufruf] : aufrufe) {
    const base::Result<void> r = aufruf();
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().message().find("invalid argument"), std::string::npos)
        << name << ": " << r.error().message();
    EXPECT_EQ(baumUnterschied(vorher, baum(tmp.pfad())), "") << name;
  }
  // Returns a plain bool without an error text, so it stands outside the table.
  EXPECT_FALSE(IsProjectFolder(bahnhof));
  auto t = tempDateiAnlegen(ordner, ".x-*.tmp");
  EXPECT_FALSE(t);
  EXPECT_EQ(baumUnterschied(vorher, baum(tmp.pfad())), "");
}

// Sets a file's modification time (also of a link itself) back by `sekunden`.
void altern(const std::string& pfad, int sekunden) {
  const timespec zeit{std::time(nullptr) - sekunden, 0};
  const timespec zeiten[2] = {zeit, zeit};
  ASSERT_EQ(::utimensat(AT_FDCWD, pfad.c_str(), zeiten, AT_SYMLINK_NOFOLLOW), 0) << pfad;
}

TEST(ProjektDatei, OldTemporaryFilesOfSavesCutShortAreRemoved) {
  TempOrdner tmp;
  const std::string c = tmp / "Alt.dravotalvor";
  const std::string o = tmp / "Bahnhof";
  File f = realistisch();
  // The plan names the picture by the same key under which Bilder holds its bytes.
  f.TrackPlan.Model.asObject()["buildings"] =
      json::Value::Array{json::Value::Object{{"kind", "logo"}, {"bild", BildKennung("logo")}}};
  f.Bilder[BildKennung("logo")] = std::make_shared<const std::string>("logo");
  ASSERT_TRUE(Save(c, f));
  ASSERT_TRUE(SaveFolder(o, f));

  // Leftovers of an hour and more go; what is younger, or not this program's own, stays.
  const std::vector<std::string> weg = {tmp / ".dravotalvor-11.tmp", o + "/.dravotalvor-12.tmp",
                                        o + "/bilder/.bild-13.tmp"};
  // Each of these lacks one condition for removal: 21 and 22 are fresh, "fremd.tmp" lacks the
  // prefix, the note lacks the ending, and the last has nothing between the dash and ".tmp".
  const std::vector<std::string> bleibt = {tmp / ".dravotalvor-21.tmp", tmp / "fremd.tmp",
                                           tmp / ".dravotalvor-notiz.txt",
                                           o + "/bilder/.bild-22.tmp", tmp / ".dravotalvor-.tmp"};
  auto anlegen = [&] {
    for (const std::string& p : weg) {
      schreiben(p, "halb");
      // One second past the hour, so the limit is tested from just above.
      altern(p, 3601);
    }
    for (const std::string& p : bleibt) {
      schreiben(p, "halb");
      if (!p.ends_with("-21.tmp") && !p.ends_with("-22.tmp")) altern(p, 7200);
    }
    // Name and age of this folder and of the link below both match; only their kind keeps them.
    // The link points to the saved container, which has to stay loadable.
    std::filesystem::create_directories(tmp / ".dravotalvor-31.tmp");
    altern(tmp / ".dravotalvor-31.tmp", 7200);
    std::filesystem::create_symlink(c, tmp / ".dravotalvor-32.tmp");
    altern(tmp / ".dravotalvor-32.tmp", 7200);
  };
  auto pruefen = [&](const std::string& wann) {
    for (const std::string& p : weg) EXPECT_FALSE(gibtEs(p)) << wann << ": " << p;
    for (const std::string& p : bleibt) EXPECT_TRUE(gibtEs(p)) << wann << ": " << p;
    EXPECT_TRUE(std::filesystem::is_directory(tmp / ".dravotalvor-31.tmp")) << wann;
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / ".dravotalvor-32.tmp")) << wann;
    // Both must go before the next round, since create_symlink throws when the name is already
    // taken.
    std::filesystem::remove(tmp / ".dravotalvor-31.tmp");
    std::filesystem::remove(tmp / ".dravotalvor-32.tmp");
  };

  // Before each save.
  anlegen();
  ASSERT_TRUE(Save(c, f));
  ASSERT_TRUE(SaveFolder(o, f));
  pruefen("speichern");
  // At a load (the start of the program loads its project).
  anlegen();
  ASSERT_TRUE(Load(c));
  ASSERT_TRUE(LoadFolder(o));
  pruefen("laden");
  // A save at a location.
  anlegen();
  // SaveAt covers the folder project and Save the container beside it; pruefen looks in both
  // places, so both calls are needed.
  Ort ort;
  ort.Dir = o;
  ASSERT_TRUE(SaveAt(ort, f));
  ASSERT_TRUE(Save(c, f));
  pruefen("ort");
}

}  // namespace
}  // namespace talvor::project
