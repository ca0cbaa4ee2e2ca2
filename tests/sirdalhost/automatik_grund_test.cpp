// Two trains on two termini joined by one single line, end to end over the Z21 protocol: no
// train is planned into a track another one stands in, and an automatic train that stands
// always says why.
#include <chrono>

#include "sirdalhost/strecken_fahrt.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Terminus A (A1 on W1's diverging leg, A2 88 cm on its straight one) and terminus B (B1, B2
// 87 cm behind W2) joined by L1 and L2 (98 cm each) through a 180° curve of six 30° pieces; each
// turnout between its tracks and the line, in no block. Contacts 1.1–1.6.
constexpr std::string_view kZweiEndbahnhoefe = R"({"insts":[
 {"id":1,"type":"turnout_right","px":600,"py":0,"rot":180,"name":"W1","swAddr":1,"state":"stamm"},
 {"id":2,"type":"straight","px":480,"py":0,"rot":180,"length":528},
 {"id":3,"type":"straight","px":490,"py":-29.4744,"rot":210,"length":300},
 {"id":4,"type":"straight","px":600,"py":0,"length":240},
 {"id":5,"type":"curve","px":840,"py":0,"rot":0},
 {"id":6,"type":"curve","px":950,"py":29.4744,"rot":30},
 {"id":7,"type":"curve","px":1030.5256,"py":110,"rot":60},
 {"id":8,"type":"curve","px":1060,"py":220,"rot":90},
 {"id":9,"type":"curve","px":1030.5256,"py":330,"rot":120},
 {"id":10,"type":"curve","px":950,"py":410.5256,"rot":150},
 {"id":11,"type":"straight","px":840,"py":440,"rot":180,"length":240},
 {"id":12,"type":"turnout_left","px":600,"py":440,"rot":180,"name":"W2","swAddr":2,"state":"stamm"},
 {"id":13,"type":"straight","px":480,"py":440,"rot":180,"length":522},
 {"id":14,"type":"straight","px":490,"py":469.4744,"rot":150,"length":300}],
 "separators":[{"id":"s1","pieceId":2,"t":0},{"id":"s2","pieceId":3,"t":0},
  {"id":"s3","pieceId":4,"t":0},{"id":"s4","pieceId":7,"t":1},{"id":"s5","pieceId":11,"t":1},
  {"id":"s6","pieceId":13,"t":0},{"id":"s7","pieceId":14,"t":0}],
 "blocks":[
 {"id":"A1","anchor":{"pieceId":3,"t":0.5},"sensors":[{"addr":"1.1"}]},
 {"id":"A2","anchor":{"pieceId":2,"t":0.5},"sensors":[{"addr":"1.2"}]},
 {"id":"L1","anchor":{"pieceId":4,"t":0.5},"sensors":[{"addr":"1.3"}]},
 {"id":"L2","anchor":{"pieceId":11,"t":0.5},"sensors":[{"addr":"1.4"}]},
 {"id":"B1","anchor":{"pieceId":14,"t":0.5},"sensors":[{"addr":"1.5"}]},
 {"id":"B2","anchor":{"pieceId":13,"t":0.5},"sensors":[{"addr":"1.6"}]}],
 "settings":{"gauge":"H0","safety":{"distCm":25}}})";

class AutomatikGrund : public StreckenFahrt {
 protected:
  // Push-pull train RB 1 (BR 218, DCC 4, 20 cm, and two coaches: 67 cm) and the single
  // locomotive Lz 1 (Lok 3, 15 cm), stations A and B, on the layout above; `mehr` places them.
  void anlageMitZwei(const std::function<void(project::File&)>& mehr = {}) {
    startenOhneWarten(kZ21, kZweiEndbahnhoefe, [&](project::File& f) {
      project::Loco l4 = project::testing::lok("L4", "BR 218", "dcc", 4);
      l4.Interface = kZ21.itf;
      l4.SpeedSteps = 128;
      l4.LengthCm = 20;
      f.Locos[0].LengthCm = 15;
      f.Locos.push_back(l4);
      project::Wagon w = project::testing::wagen("W"), st = project::testing::wagen("ST");
      w.LengthCm = 20;
      st.LengthCm = 27;
      f.Wagons = {w, st};
      f.Trains[0].ID = "LZ1";
      f.Trains[0].Name = "Lz 1";
      f.Trains[0].LenCm = 15;
      project::Train rb;
      rb.ID = "RB1";
      rb.Name = "RB 1";
      rb.Wendezug = true;
      rb.LenCm = 67;
      rb.Locos = {project::testing::fz("L4")};
      rb.Wagons = {project::testing::fz("W"), project::testing::fz("ST")};
      f.Trains.push_back(rb);
      f.Trains[0].Placement.reset();
      project::TrainLearnedCurve c;
      for (int s = 1; s <= 126; ++s) {
        c.CmPerS[std::to_string(s)] = 5.0 * s;
        c.Samples[std::to_string(s)] = 2;
      }
      project::LokKurveSetzen(&f, "L4", c);
      for (const char* text : {R"({"id":"a","name":"A","blocks":["A1","A2"]})",
                               R"({"id":"b","name":"B","blocks":["B1","B2"]})"}) {
        json::Value s;
        ASSERT_TRUE(json::unmarshal(text, s));
        f.Stations.push_back(s);
      }
      if (mehr) mehr(f);
    });
  }

  // Until the station's contacts are in.
  void melderDa() {
    ASSERT_TRUE(bis([&] { return dumpFeld("auskunft").find("ANLAUF") == std::string::npos; }, 20s))
        << dumpFeld("auskunft");
  }
  // RB 1 switched to automatic and sent off, once the station's contacts are in (so that
  // nothing else holds it back).
  void rb1Losschicken() {
    melderDa();
    if (HasFatalFailure()) return;
    base::Result<LokaleAntwort> a =
        post("/api/train/auto", R"({"trainId":"RB1","on":true,"depart":true})");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 200) << a->koerper;
  }
  // RB 1's entry once it stands in the automatic, not sent off, with `grund` as its reason, as
  // text and as the sentence the pages show.
  json::Value rb1WartetMit(const std::string& grund) {
    json::Value e;
    EXPECT_TRUE(bis(
        [&] {
          e = autoEintrag("RB1");
          const json::Value* w = e.find("wait");
          return w != nullptr && w->isString() && w->asString() == grund;
        },
        5s))
        << json::marshal(e).value_or("") << lies(log());
    EXPECT_THAT(json::marshal(e).value_or(""), HasSubstr(R"("departed":false)"));
    const json::Value* satz = e.find("waitSatz");
    const json::Value* text = satz ? satz->find("text") : nullptr;
    EXPECT_TRUE(text && text->isString() && text->asString() == grund)
        << json::marshal(e).value_or("");
    return e;
  }
  // The train's entry of the automatic's state in the routes' answer, or null.
  json::Value autoEintrag(const std::string& zug) {
    base::Result<LokaleAntwort> a = get("/api/follower/routes");
    json::Value v;
    if (!a || !json::unmarshal(a->koerper, v)) return json::Value();
    const json::Value* e = v.find("auto") ? v.find("auto")->find(zug) : nullptr;
    return e ? *e : json::Value();
  }
};

// RB 1 in A2, its head near the buffer and its tail 18 cm from W1; Lz 1 in B1 facing W2.
void inA2UndB1(project::File& f) {
  project::TrainPlacement& rb = f.Trains[1].Placement.emplace();
  rb.BlockID = "A2";
  rb.PosCm = 85;
  rb.ForwardEnd = 1;
  project::TrainPlacement& lz = f.Trains[0].Placement.emplace();
  lz.BlockID = "B1";
  lz.PosCm = 5;
  lz.ForwardEnd = 0;
}

// RB 1 driven from L2 into B2, where its stop leaves its tail within the safety distance of W2,
// so that W2 stays booked for it; Lz 1 in B1, sent off automatically, has no way out but over
// W2: its reason names W2 and RB 1, not just that no target is free.
TEST_F(AutomatikGrund, AnAutomaticTrainHeldByAnotherTrainsTailNamesTurnoutAndTrain) {
  anlageMitZwei([](project::File& f) {
    inA2UndB1(f);
    f.Trains[1].Placement->BlockID = "L2";
    f.Trains[1].Placement->PosCm = 10;
    f.Trains[1].Placement->ForwardEnd = 0;
  });
  if (HasFatalFailure()) return;
  melderDa();
  if (HasFatalFailure()) return;
  base::Result<LokaleAntwort> a = post("/api/follower/book?train=RB1&to=B2");
  ASSERT_TRUE(a);
  ASSERT_THAT(a->koerper, HasSubstr(R"("booked":true)"));
  a = post("/api/follower/go?train=RB1");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  ASSERT_TRUE(bis(
      [&] {
        return lies(log()).find("RB 1 steht am Straßen-Ende (Melder-Beleg) — angekommen") !=
               std::string::npos;
      },
      40s))
      << lies(log());
  ASSERT_THAT(dumpFeld("reservedTurnouts"), HasSubstr(R"("RB1")"));

  a = post("/api/train/auto", R"({"trainId":"LZ1","on":true,"depart":true})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  json::Value e;
  const std::string satz = "Weiche W2 ist noch für RB 1 gebucht — das Heck steht darauf";
  EXPECT_TRUE(bis(
      [&] {
        e = autoEintrag("LZ1");
        const json::Value* s = e.find("waitSatz");
        const json::Value* t = s ? s->find("text") : nullptr;
        return t && t->isString() && t->asString().starts_with(satz);
      },
      15s))
      << json::marshal(e).value_or("");
  EXPECT_THAT(json::marshal(e).value_or(""), HasSubstr(R"("waitArt":"weiche-gebucht")"));
}

// A plan's route for Lz 1 into A2, where RB 1 stands, is refused naming RB 1, and no route to
// A2 is held for Lz 1; a plan's route to station A takes its free track A1.
TEST_F(AutomatikGrund, APlanSendsNoTrainIntoATrackAnotherStandsIn) {
  anlageMitZwei(inA2UndB1);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(bis([&] { return dumpFeld("blocksOccupied") == R"(["A2","B1"])"; }, 20s))
      << dumpFeld("blocksOccupied");
  melderDa();
  if (HasFatalFailure()) return;
  struct Fall {
    std::string ziel, imLog;
  };
  for (const Fall& f : {Fall{"block:A2",
                             "Ablauf „P“ / Fahrstraße: Lz 1 (LZ1) → A2 nicht gefahren — A2 "
                             "ist belegt — dort steht RB 1"},
                        Fall{"bahnhof:a", "Ablauf „P“ / Fahrstraße: Lz 1 (LZ1) fährt nach A (fahren)."}}) {
    SCOPED_TRACE(f.ziel);
    base::Result<LokaleAntwort> a =
        post("/api/ablauf",
             R"({"plaene":[{"id":"P","name":"P","aktiv":true,"bausteine":[{"id":"t1","art":"taste"},
         {"id":"f","art":"fahrstrasse","objekt":"zug:LZ1","werte":{"ziel":")" +
                 f.ziel + R"("}}],"kabel":[{"von":"t1","nach":"f"}]}]})");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->status, 200) << a->koerper;
    // The route goes on the button's rising edge, which the plan's first cycle after saving
    // cannot see: pressed and released until its line is in the log (a refusal is logged once
    // per reason).
    ASSERT_TRUE(bis(
        [&] {
          (void)post("/api/ablauf/taste", R"({"baustein":"t1"})");
          const bool da = bis([&] { return lies(log()).find(f.imLog) != std::string::npos; }, 1s);
          (void)post("/api/ablauf/taste", R"({"baustein":"t1","an":false})");
          return da;
        },
        20s))
        << lies(log());
  }
  EXPECT_THAT(dumpFeld("held"), HasSubstr(R"("LZ1":{"bahnhof":"a")"));
  EXPECT_THAT(dumpFeld("held"), HasSubstr(R"("hops":["L2","L1","A1"])"));
  EXPECT_THAT(lies(log()), Not(HasSubstr("Lz 1 fährt seine Straße B1 → A2")));
}

// RB 1 sent off automatically turns in A2 and is stopped hard as it leaves: while it turns and
// after the stop it stands in the automatic with a reason, and switched on again it no longer
// shows the stop's.
TEST_F(AutomatikGrund, AnAutomaticTrainStoppedHardSaysWhyItStands) {
  anlageMitZwei(inA2UndB1);
  if (HasFatalFailure()) return;
  rb1Losschicken();
  if (HasFatalFailure()) return;
  // Its route leaves A2 over its tail: it turns first, and says so while it stands for it.
  json::Value e;
  EXPECT_TRUE(bis(
      [&] {
        e = autoEintrag("RB1");
        const json::Value* w = e.find("wait");
        return w && w->isString() && w->asString() == "Wendet — fährt gleich in Gegenrichtung ab";
      },
      20s))
      << json::marshal(e).value_or("") << lies(log());
  ASSERT_TRUE(bis([&] { return dumpFeld("held").find(R"("RB1")") != std::string::npos; }, 20s))
      << lies(log());
  base::Result<LokaleAntwort> a = post("/api/follower/stop?train=RB1");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  const std::string grund =
      "Angehalten — fährt erst weiter, wenn die Automatik aus und wieder an geschaltet wird";
  e = rb1WartetMit(grund);
  // An operator's own stop is no alarm.
  EXPECT_THAT(json::marshal(e).value_or(""), HasSubstr(R"("waitStufe":"gelb")"));

  a = post("/api/train/auto", R"({"trainId":"RB1","on":true,"depart":true})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  const std::string wieder = json::marshal(autoEintrag("RB1")).value_or("");
  EXPECT_THAT(wieder, Not(HasSubstr(grund)));
  EXPECT_THAT(wieder, HasSubstr(R"("departed":true)"));
}

// RB 1 with a second locomotive (Lok 5) in its consist, sent off automatically: a hand on
// Lok 5's throttle halts the automatic, and RB 1 says so instead of standing without a word.
TEST_F(AutomatikGrund, AHandOnAConsistMemberLeavesTheTrainWithAReason) {
  anlageMitZwei([](project::File& f) {
    inA2UndB1(f);
    project::Loco l5 = project::testing::lok("L5", "Lok 5", "dcc", 5);
    l5.Interface = kZ21.itf;
    l5.SpeedSteps = 128;
    f.Locos.push_back(l5);
    f.Trains[1].Locos.push_back(project::testing::fz("L5"));
  });
  if (HasFatalFailure()) return;
  rb1Losschicken();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(
      bis([&] { return lies(log()).find("Auftrag angenommen — RB 1 fährt") != std::string::npos; },
          20s))
      << lies(log());
  base::Result<LokaleAntwort> a =
      post("/api/loco/speed",
           R"({"interfaceId":"z","address":5,"protocol":"dcc","speedSteps":128,"speed":10,)"
           R"("direction":"forward"})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  rb1WartetMit("Hand an „Lok 5“ — Automatik angehalten; aus und wieder an schickt den Zug weiter");
}

}  // namespace
}  // namespace talvor::sirdalhost
