// A locomotive's curve routes over real HTTP: the km/h scale from the learned curve, the halt
// correction of the stopping point and the delete of the gate curve.
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "project/kurven.h"
#include "server/lok/eine_zentrale.h"

namespace talvor::server {
namespace {

// The tests talk to a running server over HTTP and then look at the replies or, under the server's
// mutex, at the project itself. SetUp assigns the project builder first and calls starten last, so
// every test begins with one locomotive on address 3, its train and a learned curve.
class KurvenHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    projekt = [](project::File& f) {
      project::Loco l = project::testing::lok("L1", "Taurus", "dcc", 3);
      l.SpeedSteps = 28;
      l.Brake.OffsetFwdCm = 3;
      // This flag belongs to the speed curve. The halt correction still reports perDirection as
      // false with it set, so the two settings are separate.
      l.SpeedCurve.PerDirection = true;
      l.SpeedCurve.Forward = std::vector<int64_t>{100, 200};
      // Index i holds step i + 1, and the 0 marks a step without a value. The delete test
      // therefore counts two forward and two reverse values, 4 and not 5.
      l.SpeedCurve.Reverse = std::vector<int64_t>{90, 0, 210};
      l.SpeedCurve.Quelle = "tachrin";
      f.Locos.push_back(l);
      project::Train t = project::testing::zug("T1", {"L1"});
      t.Name = "Zug";
      f.Trains.push_back(t);
      project::TrainLearnedCurve c;
      c.CmPerS = project::StufenTabelle<double>::makeEmpty();
      c.Samples = project::StufenTabelle<int64_t>::makeEmpty();
      // The tables are keyed by the step number as text and cover the 28 steps of the locomotive.
      // With 10 cm/s everywhere the expected speed does not depend on the step picked: 10 × 0.036
      // × 87 = 31.32 km/h.
      for (int s = 1; s <= 28; ++s) {
        c.CmPerS[std::to_string(s)] = 10;
        c.Samples[std::to_string(s)] = 3;
      }
      project::LokKurveSetzen(&f, "L1", c);
    };
    starten(ostrelItf(1));
  }
  // Drops one trailing newline so that exact comparisons can leave it out. Tests that want to see
  // the newline, as in the address check, call senden directly.
  Antwort post(std::string_view pfad, std::string_view body) {
    Antwort a = senden("POST", pfad, body);
    if (!a.body.empty() && a.body.back() == '\n') a.body.pop_back();
    return a;
  }
  // Parses the body on each call and returns a copy, because the parsed document ends with the
  // function. A missing field gives a default json::Value instead of a null pointer.
  json::Value feld(const Antwort& a, std::string_view k) {
    json::Value v = a.json();
    const json::Value* f = v.find(k);
    return f ? *f : json::Value();
  }
};

TEST_F(KurvenHttp, TheKmhScaleComesFromTheLearnedCurveAtTheLayoutsScale) {
  Antwort a = senden("GET", "/api/loco/kmhskala?addr=3");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(feld(a, "steps").asNumber(), 28);
  EXPECT_EQ(feld(a, "train").asString(), "Zug");
  EXPECT_TRUE(feld(a, "gelernt").asBool());
  // Needs a name of its own: kmh below is a reference into this value.
  const json::Value liste = feld(a, "kmh");
  const json::Value::Array& kmh = liste.asArray();
  // 28 steps plus index 0 for standstill, so the index is the step itself.
  ASSERT_EQ(kmh.size(), 29u);
  EXPECT_EQ(kmh[0].asNumber(), 0);
  // 10 cm/s at 1:87.
  EXPECT_NEAR(kmh[5].asNumber(), 31.32, 1e-9);
  // An address without a locomotive still gets the usual fields, with 0 steps and an empty list.
  // Only a zero, unreadable or absent address is refused.
  Antwort leer = senden("GET", "/api/loco/kmhskala?addr=99");
  EXPECT_EQ(feld(leer, "steps").asNumber(), 0);
  EXPECT_TRUE(feld(leer, "kmh").asArray().empty());
  for (const char* q :
       {"/api/loco/kmhskala?addr=0", "/api/loco/kmhskala?addr=x", "/api/loco/kmhskala"}) {
    Antwort f = senden("GET", q);
    EXPECT_EQ(f.status, 400) << q;
    EXPECT_EQ(f.body, "addr fehlt\n") << q;
  }
}

TEST_F(KurvenHttp, TheHaltCorrectionMovesTheStoppingPointWithinFiftyCm) {
  Antwort a =
      post("/api/loco/haltkorrektur", R"({"locoId":"L1","zuWeitCm":12.4,"richtung":"rev"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Not per direction: "rev" changes the forward offset; 3 − 12.4 rounds to −9.
  EXPECT_EQ(a.body, R"({"ok":true,"offsetFwdCm":-9,"offsetRevCm":0,"perDirection":false,)"
                    R"("geklemmt":false,"vorhaltS":0})");
  // Builds on the −9 left by the first request: −9 − 60 = −69 is cut to −50, and geklemmt reports
  // the cut.
  Antwort b = post("/api/loco/haltkorrektur", R"({"locoId":"L1","zuWeitCm":60})");
  EXPECT_EQ(feld(b, "offsetFwdCm").asNumber(), -50);
  EXPECT_TRUE(feld(b, "geklemmt").asBool());
  {
    // The scope releases the lock before the next request, which works on the same project.
    base::MutexLock lock(server->mu);
    const json::Value& letzter = server->project.Logbuch.back();
    EXPECT_EQ(letzter.find("msg")->asString(),
              "Halt nachgemessen: 60 cm zu weit — Brems-Korrektur -9 cm → -50 cm. Mehr gibt der "
              "Regler nicht her (±50 cm) — ist die Abweichung größer, stimmt etwas anderes nicht "
              "(Blocklänge, Haltepunkt, Kennlinie).");
  }
  // The lower limit applies to the rounded amount: 0.4 becomes 0 and is refused, while −0.5
  // further down becomes −1 and passes.
  Antwort c = post("/api/loco/haltkorrektur", R"({"locoId":"L1","zuWeitCm":0.4})");
  EXPECT_EQ(c.status, 400);
  EXPECT_EQ(c.body, "Bitte die gemessene Abweichung in cm eintragen (1 bis 100).");
  EXPECT_EQ(post("/api/loco/haltkorrektur", R"({"locoId":"L1","zuWeitCm":-0.5})").status, 200);
  // An id of blanks counts as missing; an id the project does not know gives 404.
  EXPECT_EQ(post("/api/loco/haltkorrektur", R"({"locoId":"  ","zuWeitCm":5})").body,
            "locoId fehlt");
  EXPECT_EQ(post("/api/loco/haltkorrektur", R"({"locoId":"X","zuWeitCm":5})").status, 404);
  // A value that is no number is the value's refusal, not a missing locomotive.
  for (const char* wert : {R"("x")", R"("5")", "true", "null", "{}", "[]"}) {
    // wert goes in as raw JSON, so "5" with its quotes arrives as a string and is not converted to
    // a number.
    Antwort d =
        post("/api/loco/haltkorrektur", std::string(R"({"locoId":"L1","zuWeitCm":)") + wert + "}");
    EXPECT_EQ(d.status, 400) << wert;
    EXPECT_EQ(d.body, "Bitte die gemessene Abweichung in cm eintragen (1 bis 100).") << wert;
  }
  EXPECT_EQ(post("/api/loco/haltkorrektur", R"({"locoId":"L1"})").body,
            "Bitte die gemessene Abweichung in cm eintragen (1 bis 100).");
}

TEST_F(KurvenHttp, TheCurveDeleteCountsTheValuesAndKeepsTheCurveWhenAskedTo) {
  // With both switches off nothing is deleted, yet the request succeeds. The second request shows
  // that the curve survived, as it still finds 4 values.
  Antwort behalten =
      post("/api/loco/kennlinie/loeschen", R"({"locoId":"L1","eingemessen":false,"zuege":false})");
  ASSERT_EQ(behalten.status, 200) << behalten.body;
  EXPECT_FALSE(feld(behalten, "geloescht").asBool());
  EXPECT_EQ(feld(behalten, "stufen").asNumber(), 0);
  // The lists have to be present as empty arrays even when no train was touched.
  for (const char* k : {"zuegeZurueck", "zuegeZurueckIds", "zuegeFehler"})
    EXPECT_TRUE(feld(behalten, k).isArray() && feld(behalten, k).asArray().empty()) << k;

  // Leaving both switches out means that the curve is deleted.
  Antwort weg = post("/api/loco/kennlinie/loeschen", R"({"locoId":"L1"})");
  EXPECT_TRUE(feld(weg, "geloescht").asBool());
  EXPECT_EQ(feld(weg, "stufen").asNumber(), 4);
  {
    base::MutexLock lock(server->mu);
    EXPECT_TRUE(server->project.Locos[0].SpeedCurve.Forward.empty());
    EXPECT_EQ(server->project.Logbuch.back().find("msg")->asString(),
              "Kennlinie gelöscht — vorher 4 Stufen (Messgerät). Das nächste Einmessen beginnt "
              "ohne alte Werte.");
  }
  Antwort fehlt = post("/api/loco/kennlinie/loeschen", R"({"locoId":"X"})");
  EXPECT_EQ(fehlt.status, 404);
  EXPECT_EQ(feld(fehlt, "code").asString(), "not_found");
  EXPECT_EQ(post("/api/loco/kennlinie/loeschen", "{}").status, 400);
}

}  // namespace
}  // namespace talvor::server
