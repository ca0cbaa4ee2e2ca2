// The curve edits over HTTP on 127.0.0.1: one step set by hand or thrown out through the engine,
// a loco's curve edited directly, the learning switch and the speed-gate curve entry; and the
// refusal of a stalled engine, in memory.
#include <gtest/gtest.h>

#include <thread>

#include "base/http/recorder.h"
#include "einheit/einheit.h"
#include "project/kurven.h"
#include "server/http_anfrage.h"
#include "server/kurven/bearbeiten.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Step 5 holds 10 cm/s from 5 samples and one hop value, step 10 holds 22 cm/s from 3 samples and
// another; the expectations in the tests build on these numbers. The order of steps matters: U is
// copied from T after T was placed in block A, so its placement has to be reset, and it goes to
// the front so that a search stopping at the first train led by L3 would land on U instead of T.
project::File kurvenAnlage() {
  project::File f = project::Default("1.0.2");
  project::testing::lokL3UndZugT(f, "s");
  project::TrainPlacement p;
  p.BlockID = "A";
  p.ForwardEnd = 1;
  f.Trains.front().Placement = p;
  // U, also led by L3, stands nowhere; L9 leads no train.
  project::Train u = f.Trains.front();
  u.ID = "U";
  u.Placement.reset();
  f.Trains.insert(f.Trains.begin(), u);
  project::Loco l9 = f.Locos.front();
  l9.ID = "L9";
  l9.Name = "Lok 9";
  // The gate curve starts with exactly 28 forward entries, which TheSpeedGateCurveEntry uses to
  // tell an untouched list from a grown one.
  l9.SpeedCurve.Forward = json::List<int64_t>(std::vector<int64_t>(28, 100));
  f.Locos.push_back(l9);
  project::TrainLearnedCurve c;
  c.CmPerS["5"] = 10;
  c.Samples["5"] = 5;
  c.CmPerS["10"] = 22;
  c.Samples["10"] = 3;
  // The two hop values sit on different steps, so editing step 5 must drop one of them and leave
  // the other.
  c.Hops["A>B"]["5"] = 11;
  c.Hops["B>C"]["10"] = 23;
  project::LokKurveSetzen(&f, "L3", c);
  project::LokKurveSetzen(&f, "L9", c);
  return f;
}

// Runs the real routes against a started engine. Requests go through post(), while the results are
// read straight from the project under s->mu, past the HTTP answer.
class KurvenBearbeiten : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      return kurvenAnlage();
    };
    s = bauen();
    // The join makes SetUp wait until starten has returned, so post() finds a usable address.
    std::thread([this] { http.starten(s->Routes()); }).join();
    s->start();
    // Leaves the engine time to run before the first request. An edit of a train's step needs its
    // answer; without one the handler gives 503, as KurvenOhneEngine shows.
    uhr.sleep(200ms);
  }
  // HTTP ends first, so no request can still arrive while the server is stopping.
  void TearDown() override {
    http.beenden();
    s->stop();
  }
  Antwort post(std::string_view pfad, std::string_view body) {
    return zerlegen(anfrage(http.adresse(), adminAnfrage("POST", pfad, body)));
  }
  // Returns a copy, so a test can look into it without holding the lock. A loco without a curve
  // gives an empty one, which a caller cannot tell from a curve that was emptied.
  project::TrainLearnedCurve kurve(const std::string& lok) {
    base::MutexLock lock(s->mu);
    const project::TrainLearnedCurve* c = project::LokKurve(&s->project, lok);
    return c ? *c : project::TrainLearnedCurve{};
  }
  // Counts the lines that contain the text, so an expected 1 also rules out a line written twice.
  int imLog(std::string_view teil) {
    int n = 0;
    for (const std::string& z : prozessZeilen()) n += z.find(teil) != std::string::npos;
    return n;
  }
  // Joins kind, name, message and severity with bars so that one comparison covers the whole
  // entry. An empty logbook gives an empty string; an entry lacking one of the four fields must
  // not occur, since the lookups are dereferenced unchecked.
  std::string letzterEintrag() {
    base::MutexLock lock(s->mu);
    if (s->project.Logbuch.empty()) return "";
    const json::Value& e = s->project.Logbuch.back();
    return e.find("kind")->asString() + "|" + e.find("name")->asString() + "|" +
           e.find("msg")->asString() + "|" +
           std::to_string(static_cast<int>(e.find("sev")->asNumber()));
  }

  EchterHttpServer http;
  std::unique_ptr<Server> s;
};

std::string ohneZeilenende(std::string t) {
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

TEST_F(KurvenBearbeiten, AStepSetByHandAndThrownOutThroughTheEngine) {
  Antwort a = post("/api/follower/curve/step", R"({"trainId":"T","step":5,"cmS":12.5})");
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = a.json();
  EXPECT_TRUE(v.find("ok")->asBool());
  EXPECT_EQ(v.find("step")->asNumber(), 5);
  EXPECT_EQ(v.find("tat")->asString(), "von Hand gesetzt");
  // Only A>B has a value at step 5, so one hop value falls; the 23 of B>C belongs to step 10.
  EXPECT_EQ(v.find("hops")->asNumber(), 1);
  project::TrainLearnedCurve c = kurve("L3");
  EXPECT_EQ(c.CmPerS["5"], 12.5);
  // Setting by hand leaves the sample count at 5 and marks the step in Hand instead.
  EXPECT_EQ(c.Samples["5"], 5);
  EXPECT_TRUE(c.Hand["5"]);
  EXPECT_FALSE(c.Hops["A>B"].contains("5"));
  EXPECT_EQ(imLog("Kennlinie: T FS 5 von Hand gesetzt (war 10.00 cm/s; 1 Hop-Werte derselben "
                  "Stufe fielen mit)."),
            1);
  EXPECT_EQ(letzterEintrag(),
            "einmess|T|FS 5 von Hand auf 12.50 cm/s gesetzt — danach wird gefahren, gemessen ist "
            "sie damit nicht|2");
  // A speed of 0 throws the step out, just like the request further down that leaves cmS out.
  v = post("/api/follower/curve/step", R"({"trainId":"T","step":10,"cmS":0})").json();
  EXPECT_EQ(v.find("tat")->asString(), "geworfen");
  c = kurve("L3");
  // Asked with contains, because operator[] would insert the key and make the check meaningless.
  EXPECT_FALSE(c.CmPerS.contains("10"));
  EXPECT_FALSE(c.Samples.contains("10"));
  // Only a loco: the placed train it leads, through the engine (U comes first but stands nowhere).
  v = post("/api/follower/curve/step", R"({"locoId":"L3","step":5})").json();
  EXPECT_EQ(v.find("tat")->asString(), "geworfen");
  EXPECT_EQ(imLog("Kennlinie: T FS 5 geworfen"), 1);
  // A loco that leads no train is edited directly.
  v = post("/api/follower/curve/step", R"({"locoId":"L9","step":5,"cmS":600})").json();
  EXPECT_EQ(v.find("tat")->asString(), "von Hand gesetzt");
  // 600 is the highest value accepted; StepRequestErrors has 600.5 refused.
  EXPECT_EQ(kurve("L9").CmPerS["5"], 600);
  EXPECT_EQ(imLog("Kennlinie: Lok 9 FS 5 von Hand gesetzt"), 1);
}

TEST_F(KurvenBearbeiten, StepRequestErrors) {
  struct Fall {
    std::string body;
    int status;
    std::string text;
  };
  // The cases bracket the limits: steps 0 and 127 are both outside the range, and so are 600.5 and
  // -1 as speeds. Unknown ids give 404, each with the text for its kind.
  for (const Fall& f : std::vector<Fall>{
           {R"({"step":5})", 400, "trainId fehlt"},
           {R"({"trainId":"T","step":0})", 400, "step fehlt oder ist keine Fahrstufe"},
           {R"({"trainId":"T","step":127})", 400, "step fehlt oder ist keine Fahrstufe"},
           {R"({"trainId":"T","step":5,"cmS":600.5})", 400, "cmS außerhalb der Grobschranke"},
           {R"({"trainId":"T","step":5,"cmS":-1})", 400, "cmS außerhalb der Grobschranke"},
           {R"({"trainId":"x","step":5})", 404, "Zug nicht gefunden"},
           {R"({"locoId":"x","step":5})", 404, "Lok nicht gefunden"},
       }) {
    Antwort a = post("/api/follower/curve/step", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(ohneZeilenende(a.body), f.text) << f.body;
  }
  // Without a curve: throwing out is no error, setting is.
  {
    // The inner scope ends the lock before the next requests, whose handling depends on project
    // data guarded by the same mutex.
    base::MutexLock lock(s->mu);
    project::LokKurveSetzen(&s->project, "L3", std::nullopt);
  }
  EXPECT_EQ(ohneZeilenende(post("/api/follower/curve/step", R"({"trainId":"T","step":5})").body),
            R"({"hinweis":"keine Kennlinie vorhanden","ok":true})");
  Antwort a = post("/api/follower/curve/step", R"({"trainId":"T","step":5,"cmS":3})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(ohneZeilenende(a.body), "keine Kennlinie vorhanden");
}

TEST_F(KurvenBearbeiten, TheLearningSwitchOfATrainAndOfALoco) {
  // Without "on" the request switches learning off.
  Antwort a = post("/api/train/einlernen", R"({"trainId":"T"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(a.json().find("einlernen")->asBool());
  // Einlernen is optional and was unset until now, so its presence is asserted before the next
  // line dereferences it.
  ASSERT_TRUE(kurve("L3").Einlernen);
  EXPECT_FALSE(*kurve("L3").Einlernen);
  EXPECT_EQ(post("/api/train/einlernen", R"({"trainId":"x","on":true})").status, 404);
  EXPECT_EQ(ohneZeilenende(post("/api/train/einlernen", R"({"trainId":"x","on":true})").body),
            "Zug unbekannt");
  // With both ids in the body the loco wins: the answer, the changed curve and the log line all
  // belong to L9, not to T.
  a = post("/api/train/einlernen", R"({"locoId":"L9","trainId":"T","on":true})");
  EXPECT_EQ(a.json().find("locoId")->asString(), "L9");
  EXPECT_TRUE(*kurve("L9").Einlernen);
  EXPECT_EQ(imLog("Einlernen AN: Lok 9 (Bediener)."), 1);
  EXPECT_EQ(post("/api/train/einlernen", R"({"locoId":"L0"})").status, 404);
  EXPECT_EQ(post("/api/train/einlernen", "{}").status, 400);
}

TEST_F(KurvenBearbeiten, ResetAndRemeasure) {
  json::Value v = post("/api/follower/curve/remeasure", R"({"trainId":"T"})").json();
  EXPECT_EQ(v.find("hinweis")->asString(),
            "die bisherigen Werte sind nur Startwert bis zur ersten Messung");
  // Remeasuring keeps the speeds as starting values and drops only the samples, so step 5 stays at
  // 10 until a measurement replaces it. The reset below deletes the speeds too.
  EXPECT_EQ(kurve("L3").CmPerS["5"], 10);
  EXPECT_TRUE(kurve("L3").Samples.empty());
  EXPECT_EQ(imLog("KENNLINIE: T wird neu eingemessen — Einlernen wieder AN"), 1);
  v = post("/api/follower/curve/reset", R"({"trainId":"T"})").json();
  EXPECT_TRUE(v.find("einlernen")->asBool());
  EXPECT_TRUE(kurve("L3").CmPerS.empty());
  EXPECT_EQ(letzterEintrag(),
            "einmess|T|Kennlinie gelöscht — misst neu: Mitte, Hälfte, 1,5-fach|2");
  EXPECT_EQ(ohneZeilenende(post("/api/follower/curve/reset", "{}").body), "trainId fehlt");
}

TEST_F(KurvenBearbeiten, TheSpeedGateCurveEntry) {
  auto stufe = [&](std::string_view body) { return post("/api/loco/kennlinie/stufe", body); };
  // Index 40 lies behind the 28 entries and counts as 0 already, so writing 0 there changes
  // nothing and must not lengthen the list.
  json::Value v = stufe(R"({"locoId":"L9","dir":"fwd","index":40,"kmh10":0})").json();
  EXPECT_FALSE(v.find("geaendert")->asBool());
  EXPECT_EQ(v.find("speedCurve")->find("forward")->asArray().size(), 28u);
  // A real value at index 40 grows the list to 41 entries, 0 to 40; the gap from 28 to 39 is
  // filled with 0, sampled here at 30.
  v = stufe(R"({"locoId":"L9","dir":"fwd","index":40,"kmh10":500})").json();
  EXPECT_TRUE(v.find("geaendert")->asBool());
  // A reference into v, so v must not be assigned again while vor is in use.
  const json::Value::Array& vor = v.find("speedCurve")->find("forward")->asArray();
  ASSERT_EQ(vor.size(), 41u);
  EXPECT_EQ(vor[30].asNumber(), 0);
  EXPECT_EQ(vor[40].asNumber(), 500);
  EXPECT_EQ(v.find("speedCurve")->find("quelle")->asString(), "hand");
  struct Fall {
    std::string body;
    int status;
    std::string code, text;
  };
  // kmh10 counts tenths, so 10000 is 1000.0 km/h, one tenth above the limit of 999.9. The backward
  // step is refused with 409 because L9's curve is not kept per direction.
  for (const Fall& f : std::vector<Fall>{
           {R"({"locoId":"L9","dir":"rev","index":3,"kmh10":100})", 409, "keine_rueckwaerts_kurve",
            "Diese Lok fährt beide Richtungen mit einer Kurve — eine eigene Rückwärts-Stufe gibt "
            "es nicht."},
           {R"({"locoId":"L9","dir":"fwd","index":3,"kmh10":10000})", 400, "bad_request",
            "Der Wert liegt außerhalb von 0 bis 999,9 km/h."},
           {R"({"locoId":"L9","dir":"fwd","index":128,"kmh10":1})", 400, "bad_request",
            "Diese Fahrstufe gibt es nicht."},
           {R"({"locoId":"L9","dir":"up","index":1,"kmh10":1})", 400, "bad_request",
            "Richtung muss vorwärts oder rückwärts sein."},
           {R"({"locoId":"L9","dir":"fwd","index":1})", 400, "bad_request",
            "Lok, Stufe und Wert werden gebraucht."},
           {R"({"locoId":"L0","dir":"fwd","index":1,"kmh10":1})", 404, "not_found",
            "Diese Lok gibt es nicht (mehr)."},
       }) {
    Antwort a = stufe(f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(a.code(), f.code) << f.body;
    EXPECT_EQ(a.json().find("message")->asString(), f.text) << f.body;
  }
  // The unit is a process-wide setting, so it is switched back for the tests that follow. 999.9
  // km/h divided by 1.609344 is 621.3 mph.
  einheit::Setzen(true);
  EXPECT_EQ(locoKennlinieGrenzeText(), "621,3 mph");
  einheit::Setzen(false);
}

// Without a running engine nothing acknowledges the measurement drop: the curve stays.
class KurvenOhneEngine : public ServerFixture {};

// The server is built but start() is not called, so the handler waits in vain for the engine. It
// is called directly with a recorder, without any HTTP server.
TEST_F(KurvenOhneEngine, AStalledEngineLeavesTheCurveUnchanged) {
  laden = [](std::string_view, base::Time) -> base::Result<project::File> {
    return kurvenAnlage();
  };
  std::unique_ptr<Server> s = bauen();
  http::Request r = http::newRequest("POST", "/api/follower/curve/step",
                                     R"({"trainId":"T","step":5,"cmS":12.5})");
  http::Recorder w;
  handleFollowerCurveStep(*s, w, r);
  EXPECT_EQ(w.status(), 503);
  EXPECT_EQ(ohneZeilenende(w.body()), "Follower-Engine antwortet nicht — Stufe unverändert");
  // Taken only after the handler has returned, so the test does not hold the mutex while the
  // handler works.
  base::MutexLock lock(s->mu);
  EXPECT_EQ(project::LokKurve(&s->project, "L3")->CmPerS["5"], 10);
}

}  // namespace
}  // namespace talvor::server
