#include "project/datei.h"

#include <gtest/gtest.h>

#include <functional>

#include "project/container.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "safefile/safefile.h"

namespace talvor::project {
namespace {

using namespace testing;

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
  for (const auto& [name, aufruf] : aufrufe) {
    const base::Result<void> r = aufruf();
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().message().find("invalid argument"), std::string::npos)
        << name << ": " << r.error().message();
    EXPECT_EQ(baumUnterschied(vorher, baum(tmp.pfad())), "") << name;
  }
  EXPECT_FALSE(IsProjectFolder(bahnhof));
  auto t = tempDateiAnlegen(ordner, ".x-*.tmp");
  EXPECT_FALSE(t);
  EXPECT_EQ(baumUnterschied(vorher, baum(tmp.pfad())), "");
}

}  // namespace
}  // namespace talvor::project
