// Where a train stands next to a turnout, as the built program says it over HTTP with the fake
// Z21 behind it: a train whose stop leaves its tail on the turnout is warned about when it is
// placed and by the plan check, and a booking refusal names the turnout the train's own head
// holds, or tells a train whose way lies behind it to turn.
#include "base/format.h"
#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A terminus: L0 (60 cm) – L1 (100 cm) – turnout W1 (20 cm, its own contact 1.4) – A2 (88 cm,
// open at its end), the safety distance 25 cm; contacts 1.1–1.3 for the blocks.
constexpr std::string_view kKopfbahnhof = R"({"insts":[
 {"id":1,"type":"straight","px":0,"py":0,"length":360},
 {"id":2,"type":"straight","px":360,"py":0,"length":600},
 {"id":3,"type":"turnout_right","px":960,"py":0,"name":"W1","swAddr":1,"fbAddr":"1.4","state":"stamm"},
 {"id":4,"type":"straight","px":1080,"py":0,"length":528}],
 "separators":[{"id":"s1","pieceId":1,"t":1}],
 "blocks":[
 {"id":"L0","name":"L0","anchor":{"pieceId":1,"t":0.5},"sensors":[{"addr":"1.1"}]},
 {"id":"L1","name":"L1","anchor":{"pieceId":2,"t":0.5},"sensors":[{"addr":"1.2"}]},
 {"id":"A2","name":"A2","anchor":{"pieceId":4,"t":0.5},"sensors":[{"addr":"1.3"}]}],
 "settings":{"gauge":"H0","safety":{"distCm":25}}})";

// Places train `zug` in `block` facing end `ende` of it.
void platz(project::File& f, size_t zug, const std::string& block, int64_t ende) {
  project::TrainPlacement& p = f.Trains[zug].Placement.emplace();
  p.BlockID = block;
  p.PosCm = ende == 1 ? 80 : 10;
  p.ForwardEnd = ende;
}

class Z21Platzierung : public StreckenFahrt {
 protected:
  // The station and the program on kKopfbahnhof with T "RB 1" (67 cm) and U "Lz 1" (75 cm, no
  // locomotive) as `anpassen` places them, the station's contacts `kontakte` ("M K") set before
  // the program starts, the hardware online and `belegt` the blocks the engine has occupied.
  void anlage(const std::function<void(project::File&)>& anpassen, const std::string& belegt,
              const std::vector<std::string>& kontakte = {}) {
    std::string host;
    stationMitEingabe = true;
    stationStarten(
        kZ21, kKopfbahnhof,
        [&](project::File& f) {
          f.Trains[0].Name = "RB 1";
          f.Locos[0].LengthCm = 67;
          f.Trains[0].Placement.reset();
          project::Train u = f.Trains[0];
          u.ID = "U";
          u.Name = "Lz 1";
          u.Locos.clear();
          u.BodyLenCm = 75;
          f.Trains.push_back(u);
          if (anpassen) anpassen(f);
        },
        host);
    if (HasFatalFailure()) return;
    for (const std::string& k : kontakte) ASSERT_TRUE(station->eingeben("rbus " + k + " 1"));
    alsArbeitsbereich(konfig_, (konfig_ / "Strecke").string());
    programmStarten();
    if (HasFatalFailure()) return;
    anlageEin(belegt);
  }
};

// Placed with the tail toward W1: RB 1 fits A2 only without the safety distance (67 + 25 > 88)
// and is warned about, by the placing and by the plan check; Lz 1 fits L1 with it to the
// centimetre (75 + 25 = 100) and is not.
TEST_F(Z21Platzierung,
       ATrainWhoseStopLeavesItsTailOnATurnoutIsWarnedAboutWhenPlacedAndByThePlanCheck) {
  anlage({}, "[]");
  if (HasFatalFailure()) return;
  const std::string warnung =
      "Aufgesetzt: RB 1 (67 cm) passt in A2 (88 cm) nur ohne die Schutzstrecke (25 cm) — hält er "
      "dort, bleibt sein Heck auf W1; es fehlen 4 cm.";
  platzieren("T", "A2", 1);
  if (HasFatalFailure()) return;
  platzieren("U", "L1", 0);
  if (HasFatalFailure()) return;
  warnungAbwarten(warnung);
  // A warning for Lz 1 would come before the line of its placing.
  EXPECT_TRUE(bis(
      [&] { return lies(log()).find("Lz 1 (U) aufgestellt in L1") != std::string::npos; }, 10s));
  EXPECT_THAT(lies(log()), Not(HasSubstr("Aufgesetzt: Lz 1")));

  // The plan check finds RB 1 alone.
  base::Result<LokaleAntwort> a = get("/api/gleisplan/pruefung");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  json::Value v;
  ASSERT_TRUE(json::unmarshal(a->koerper, v)) << a->koerper;
  const json::Value* befunde = v.find("befunde");
  ASSERT_TRUE(befunde && befunde->isArray()) << a->koerper;
  std::vector<std::string> heck;
  for (const json::Value& b : befunde->asArray())
    if (b.find("art")->asString() == "heck-auf-weiche")
      heck.push_back(b.find("zielId")->asString() + ": " + b.find("text")->asString() + " / " +
                     b.find("hinweis")->asString().substr(0, 15));
  EXPECT_THAT(heck, ::testing::ElementsAre(
                        "T: Zug „RB 1“ (67 cm) passt in A2 (88 cm) nur ohne die Schutzstrecke "
                        "(25 cm): hält er dort, bleibt sein Heck auf W1 / Es fehlen 4 cm."))
      << a->koerper;
}

// RB 1 in L1 facing A2, a dead end it cannot pass without a cab car, booked to L0 behind it:
// the refusal says to turn, not what lies ahead; turned, it is booked.
TEST_F(Z21Platzierung, ATrainFacingADeadEndWithItsTargetBehindIsToldToTurn) {
  anlage([](project::File& f) { platz(f, 0, "L1", 1); }, R"(["L1"])");
  if (HasFatalFailure()) return;
  EXPECT_THAT(buchen("L0"),
              HasSubstr("RB 1 steht in L1 falsch herum: der Weg nach L0 liegt hinter dem Zug — "
                        "erst ⟳ wenden, dann geht die Fahrt"));
  platzieren("T", "L1", 0);
  if (HasFatalFailure()) return;
  EXPECT_THAT(buchen("L0"), HasSubstr(R"("booked":true)"));
}

// RB 1 in A2 facing W1, whose own contact reports occupied while no other train is near: the
// refusal names W1 and RB 1's head on it.
TEST_F(Z21Platzierung, ARefusalForAnOccupiedTurnoutAtTheTrainsNoseNamesTurnoutAndTrain) {
  anlage([](project::File& f) { platz(f, 0, "A2", 0); }, R"(["A2"])", {"1 4"});
  if (HasFatalFailure()) return;
  EXPECT_THAT(buchen("L0"),
              HasSubstr("kein Abfahrweg aus A2: → L1: die Weiche dorthin ist belegt (W1, direkt "
                        "vor RB 1 — vermutlich steht seine Spitze darauf)"));
}

}  // namespace
}  // namespace talvor::sirdalhost
