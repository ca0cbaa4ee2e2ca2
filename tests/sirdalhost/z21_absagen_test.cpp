// Why nothing happens, as the built program says it over HTTP with the fake Z21 behind it: the
// timetable's reason a row cannot fire, the refusal of a booking that names its cause (the train
// in the way, or the train's own direction), and the warning for a train longer than its block.
#include "base/format.h"
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Train U (20 cm, no locomotive), not placed, beside T.
void zugU(project::File& f) {
  project::Train u = f.Trains[0];
  u.ID = "U";
  u.Name = "U";
  u.Locos.clear();
  u.Placement.reset();
  f.Trains.push_back(u);
}

class Z21Absagen : public StreckenFahrt {
 protected:
  json::Value json(const std::string& pfad) {
    base::Result<LokaleAntwort> a = get(pfad);
    json::Value v;
    EXPECT_TRUE(a);
    if (a) {
      EXPECT_EQ(a->status, 200) << a->koerper;
      EXPECT_TRUE(json::unmarshal(a->koerper, v)) << a->koerper;
    }
    return v;
  }
};

// One clock-to-route plan per reason; the last one can fire and has none.
TEST_F(Z21Absagen, EachTimetableRowSaysWhyItCannotFire) {
  starten(kZ21, kPlan, zugU);
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> a = post("/api/block/lock", R"({"block":"B","locked":true})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  struct Fall {
    std::string plan;
    bool aktiv;
    std::string zeit, fahrt, grund;
  };
  const std::vector<Fall> faelle = {
      {"Aus", false, R"("von":"08:00")", R"("objekt":"zug:T","werte":{"ziel":"block:C"})",
       "Der Ablauf „Aus“ ist ausgeschaltet."},
      {"OhneZug", true, R"("von":"08:00")", R"("werte":{"ziel":"block:C"})", "Kein Zug gewählt."},
      {"OhneZiel", true, R"("von":"08:00")", R"("objekt":"zug:T","werte":{})", "Kein Ziel gewählt."},
      {"OhneUhrzeit", true, R"("von":"8 Uhr")", R"("objekt":"zug:T","werte":{"ziel":"block:C"})",
       "Die Uhrzeit fehlt oder ist nicht lesbar."},
      {"OhneTag", true, R"("von":"08:00","tage":"")",
       R"("objekt":"zug:T","werte":{"ziel":"block:C"})", "Kein Wochentag gewählt."},
      {"Depot", true, R"("von":"08:00")", R"("objekt":"zug:U","werte":{"ziel":"block:C"})",
       "Der Zug steht nicht auf der Anlage."},
      {"Gesperrt", true, R"("von":"08:00")", R"("objekt":"zug:T","werte":{"ziel":"block:B"})",
       "Das Ziel ist gesperrt."},
      {"Geht", true, R"("von":"08:00")", R"("objekt":"zug:T","werte":{"ziel":"block:C"})", ""},
  };
  std::string plaene;
  for (const Fall& f : faelle)
    plaene += base::sprintf(
        R"(%s{"id":"%s","name":"%s","aktiv":%s,"bausteine":[
         {"id":"z","art":"zeit","werte":{"uhr":"system",%s}},{"id":"f","art":"fahrstrasse",%s}],
         "kabel":[{"von":"z","nach":"f"}]})",
        plaene.empty() ? "" : ",", f.plan, f.plan, f.aktiv ? "true" : "false", f.zeit, f.fahrt);
  a = post("/api/ablauf", R"({"plaene":[)" + plaene + "]}");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  const json::Value v = json("/api/fahrplan");
  const json::Value* zeilen = v.find("zeilen");
  ASSERT_TRUE(zeilen && zeilen->isArray()) << json::marshal(v).value_or("");
  std::map<std::string, const json::Value*> nachPlan;
  for (const json::Value& z : zeilen->asArray()) nachPlan[z.find("plan")->asString()] = &z;
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.plan);
    ASSERT_TRUE(nachPlan.contains(f.plan)) << json::marshal(v).value_or("");
    const json::Value& z = *nachPlan[f.plan];
    const json::Value* grund = z.find("grund");
    EXPECT_EQ(z.find("status")->asString(), f.grund.empty() ? "geplant" : "fehler")
        << json::marshal(z).value_or("");
    EXPECT_EQ(grund ? grund->find("text")->asString() : "", f.grund)
        << json::marshal(z).value_or("");
  }
}

// T's booking to C, refused first by U standing in B, then, with U gone and T in B facing A, by
// T's own direction; turned, it is booked.
TEST_F(Z21Absagen, ABookingRefusalNamesTheTrainInTheWayOrSaysToTurn) {
  // U stands in B on the station's layout too, so that B's contact reports it.
  startenOhneWarten(kZ21, kPlan, [](project::File& f) {
    zugU(f);
    project::Loco l5 = project::testing::lok("L5", "Lok 5", "dcc", 5);
    l5.Interface = kZ21.itf;
    f.Locos.push_back(l5);
    f.Trains[1].Locos = {project::testing::fz("L5")};
    project::TrainPlacement& p = f.Trains[1].Placement.emplace();
    p.BlockID = "B";
    p.PosCm = 30;
    p.ForwardEnd = 1;
  });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(bis([&] { return dumpFeld("blocksOccupied") == R"(["A","B"])"; }, 20s))
      << dumpFeld("blocksOccupied");

  EXPECT_THAT(buchen(), HasSubstr("B: belegt (U)"));

  base::Result<LokaleAntwort> a = post("/api/follower/place", R"({"trainId":"U","depot":true})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  platzieren("T", "B", 0);
  if (HasFatalFailure()) return;
  EXPECT_THAT(buchen(), HasSubstr("T steht in B falsch herum: der Weg nach C liegt hinter dem "
                                  "Zug — erst ⟳ wenden, dann geht die Fahrt"));

  platzieren("T", "B", 1);
  if (HasFatalFailure()) return;
  EXPECT_THAT(buchen(), HasSubstr(R"("booked":true)"));
}

// Two blocks the user named alike: the refusal tells them apart by their ids.
TEST_F(Z21Absagen, ABookingRefusalTellsBlocksOfOneNameApart) {
  std::string plan(kPlan);
  for (const auto& [id, name] :
       {std::pair{"A", "Gleis 1"}, std::pair{"B", "Gleis 1"}, std::pair{"C", "Ziel"}}) {
    const std::string alt = base::sprintf(R"({"id":"%s",)", id);
    plan.replace(plan.find(alt), alt.size(), base::sprintf(R"(%s"name":"%s",)", alt, name));
  }
  starten(kZ21, plan);
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> a = post("/api/block/lock", R"({"block":"B","locked":true})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  EXPECT_THAT(buchen(), HasSubstr(R"("reason":"kein Abfahrweg aus Gleis 1 (A): → Gleis 1 (B): gesperrt 🔒")"));
}

// A train longer than the block it is placed into: the log and the logbook say so with both
// lengths.
TEST_F(Z21Absagen, PlacingATrainLongerThanItsBlockWarnsWithBothLengths) {
  starten(kZ21, kPlan, [](project::File& f) {
    zugU(f);
    f.Trains[1].BodyLenCm = 200;
  });
  if (HasFatalFailure()) return;
  platzieren("U", "C", 1);
  if (HasFatalFailure()) return;
  const std::string warnung =
      "Aufgesetzt: U (200 cm) ist länger als C (30 cm) — er ragt über das Blockende hinaus";
  warnungAbwarten(warnung);
}

}  // namespace
}  // namespace talvor::sirdalhost
