// The large benchmark project as a user starts the program on it: kept at the program's default
// location, it has its driving map from the start, without a save of the plan.
#include "../../bench/grossprojekt/grossprojekt.h"
#include "project/container.h"
#include "project/normalize.h"
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using GrossprojektStart = StreckenFahrt;

TEST_F(GrossprojektStart, TheLargeProjectHasItsMapWhenTheProgramStartsOnIt) {
  project::File f = project::grossesProjekt();
  project::Normalize(f, "bench");
  const fs::path standard = konfig_ / "Dravo-TALVOR" / "last.dravotalvor";
  fs::create_directories(standard.parent_path());
  ASSERT_TRUE(project::Save(standard.string(), f));
  programmStarten();
  if (HasFatalFailure()) return;
  std::vector<std::string> bloecke;
  ASSERT_TRUE(bis(
      [&] {
        bloecke = kartenBloecke();
        return !bloecke.empty();
      },
      60s))
      << lies(log());
  ASSERT_EQ(bloecke.size(), static_cast<size_t>(project::kGrossBloecke));
  const std::set<std::string> ids(bloecke.begin(), bloecke.end());
  EXPECT_EQ(ids.size(), bloecke.size());
  for (const char* id : {"B0", "B256", "B499"}) EXPECT_TRUE(ids.contains(id)) << id;
  EXPECT_THAT(lies(log()), HasSubstr("Fahr-Landkarte aus dem Plan gerechnet (Start, 500 Blöcke"));
  programm->signal(SIGTERM);
  EXPECT_EQ(programm->warten(60s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
