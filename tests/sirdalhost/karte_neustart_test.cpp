// The driving map after a restart, end to end: a project the program keeps at its default
// location (no last project named in "workspace.json", as on a first start) gets its plan
// drawn and saved, the program quits and is started again on the same configuration; the map
// of the saved plan is there from the start, and a route can be booked on it.
#include "project/container.h"
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using KarteNeustart = StreckenFahrt;

TEST_F(KarteNeustart, ThePlanSavedAtTheDefaultLocationHasItsMapAfterARestart) {
  std::string host;
  stationStarten(kZ21, kPlan, {}, host);
  if (HasFatalFailure()) return;
  // The program's own project: the station and train T, no plan yet.
  const fs::path standard = konfig_ / "Dravo-TALVOR" / "last.dravotalvor";
  fs::create_directories(standard.parent_path());
  ASSERT_TRUE(project::Save(standard.string(), strecke(kZ21, host, "{}")));
  programmStarten();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(kartenBloecke().empty());

  // The plan drawn and saved as the editor saves it.
  base::Result<LokaleAntwort> a = get("/api/trackplan");
  ASSERT_TRUE(a);
  json::Value alt;
  ASSERT_TRUE(json::unmarshal(a->koerper, alt)) << a->koerper;
  const json::Value* rev = alt.find("revision");
  ASSERT_TRUE(rev && rev->isNumber()) << a->koerper;
  a = lokalAbrufen({.methode = "PUT",
                    .url = basis + "/api/trackplan",
                    .kopf = {{"Content-Type", "application/json"}},
                    .koerper = R"({"baseRevision":)" +
                               std::to_string(static_cast<int64_t>(rev->asNumber())) +
                               R"(,"trackPlan":{"model":)" + std::string(kPlan) + "}}",
                    .zeit = 5s});
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  const std::vector<std::string> abc = {"A", "B", "C"};
  ASSERT_TRUE(bis([&] { return kartenBloecke() == abc; }, 20s)) << lies(log());

  programm->signal(SIGTERM);
  ASSERT_EQ(programm->warten(60s), 0);
  // Started again on the same configuration, the map is there before anything else is done.
  programmStarten();
  if (HasFatalFailure()) return;
  EXPECT_EQ(kartenBloecke(), abc) << lies(log());
  EXPECT_THAT(lies(log()), HasSubstr("Fahr-Landkarte aus dem Plan gerechnet (Start, 3 Blöcke"));
  anlageEin();
  if (HasFatalFailure()) return;
  platzierenUndBuchen();
  if (HasFatalFailure()) return;
  beenden();
}

}  // namespace
}  // namespace talvor::sirdalhost
