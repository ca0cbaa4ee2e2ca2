// The learned curves in the server: the learning switch through the engine and the delayed
// save, the engine notification's deadlines, the curve log over real HTTP, trainNameOf.
#include "server/kurven/kurven.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/task_group.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"
#include "server/follower/engine.h"
#include "server/follower/follower.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"
#include "server/zustand/http_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using follower::followerInput;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Adds a loco and a train whose single vehicle points to it by ID. The link matters because
// learned curves are kept per loco: tests switch train "T" and then look up loco "L". It takes no
// lock itself, so callers hold the server's mu.
void zugMitLok(project::File& f, const std::string& zug, const std::string& name,
               const std::string& lok) {
  project::Loco l;
  l.ID = lok;
  l.SpeedSteps = 28;
  f.Locos.push_back(l);
  project::Train t;
  t.ID = zug;
  t.Name = name;
  t.Locos.push_back(project::TrainVehicle{});
  t.Locos[0].ID = lok;
  f.Trains.push_back(t);
}

// Tests on this fixture compare exact times such as 300ms, which works only because time moves
// through uhr and not through the wall clock.
class KurvenEngine : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    base::MutexLock lock(s->mu);
    zugMitLok(s->project, "T", "Güterzug", "L");
    s->projectPath = ordner / "Anlage";
    // Wraps the write job: the start time is noted first, then the real write runs and its result
    // is passed on, so saving behaves as usual while tests can count writes.
    s->projektLauf().auftragLaufen = [this](const project::Schreibauftrag& a) {
      std::lock_guard l(mu_);
      schreibbeginne_.push_back(uhr.elapsed());
      return a.Schreiben();
    };
  }

  // The stop writes once more, before the members it notes into go.
  void TearDown() override { s.reset(); }

  // Returns a copy under mu_. The hook holds the same mutex while it writes, so this call waits
  // for a write in progress.
  std::vector<base::Duration> schreibbeginne() {
    std::lock_guard l(mu_);
    return schreibbeginne_;
  }

  bool einlernen(FollowerEngine& e, const std::string& zug, bool on) {
    // Room for one answer lets the engine reply inside nachricht(), on this same thread, before
    // anybody receives.
    auto antwort = base::Chan<bool>::make(1);
    followerInput m;
    m.einlern = follower::followerEinlernMsg{zug, on, antwort};
    e.nachricht(std::move(m));
    std::optional<bool> ja = antwort.tryRecv();
    EXPECT_TRUE(ja.has_value());
    // A missing answer reads as false but has already failed the expectation above, so a test that
    // expects false cannot pass on silence.
    return ja.value_or(false);
  }

  std::vector<std::string> einlernZeilen() {
    std::vector<std::string> z;
    for (const std::string& zeile : prozessZeilen())
      if (zeile.find("Einlernen ") != std::string::npos) z.push_back(zeile);
    return z;
  }

  // Declared before s, so the folder outlives the server that has its project path in it.
  project::testing::TempOrdner ordner;
  std::unique_ptr<Server> s;

 private:
  // Guards schreibbeginne_. Both are declared after s and would be destroyed before it, which is
  // why TearDown resets the server explicitly.
  std::mutex mu_;
  std::vector<base::Duration> schreibbeginne_;
};

TEST_F(KurvenEngine, EinlernForAnUnknownTrainAnswersFalseAndDoesNothing) {
  FollowerEngine e(uhr, s->follower().nachbarn);
  EXPECT_FALSE(einlernen(e, "X", true));
  // Well past the 300 ms after which a successful switch is saved, so a delayed write would show
  // up here.
  uhr.sleep(2s);
  EXPECT_THAT(einlernZeilen(), IsEmpty());
  EXPECT_THAT(schreibbeginne(), IsEmpty());
}

TEST_F(KurvenEngine, EinlernSwitchesTheCurveLogsAndSavesOnce) {
  FollowerEngine e(uhr, s->follower().nachbarn);
  EXPECT_TRUE(einlernen(e, "T", true));
  uhr.sleep(2s);
  EXPECT_THAT(einlernZeilen(), ElementsAre(HasSubstr("Einlernen Güterzug: AN (Bediener).")));
  // The switch came at time 0, so the one write starts at 300 ms. A second save within the 2 s
  // would add an element and fail the match.
  EXPECT_THAT(schreibbeginne(), ElementsAre(300ms));
  EXPECT_TRUE(einlernen(e, "T", false));
  base::MutexLock lock(s->mu);
  // The switch named train "T", but the setting is found on the curve of its loco "L".
  const project::TrainLearnedCurve* c = project::LokKurve(&s->project, "L");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Einlernen, false);
}

TEST_F(KurvenEngine, EngineNotificationIsAcknowledgedByARunningEngine) {
  FollowerEngine e(uhr, s->follower().nachbarn);
  // The four fields start out opposite to what is expected at the end, so a notification without
  // effect cannot pass.
  follower::followerTrainState& st = e.lauf().trainSt["T"];
  st.ArmDirty = false;
  st.MessStufe = 9;
  st.MessAnnCmS = 12;
  st.CurveMature = true;
  base::TaskGroup engine;
  // Stands in for the engine loop and handles exactly one message. The state is read again only
  // after stop(), because this task changes it.
  engine.go([&](base::Context) {
    std::optional<followerInput> m = s->follower().inbox().recv();
    if (m) e.nachricht(std::move(*m));
  });
  followerInput m;
  m.remeasure = "T";
  EXPECT_TRUE(s->kurven().einmessEngineMelden(std::move(m)));
  engine.stop();
  // No simulated time has passed: the acknowledgement came without using up any of the 2 s wait.
  EXPECT_EQ(uhr.elapsed(), 0s);
  EXPECT_TRUE(st.ArmDirty);
  EXPECT_EQ(st.MessStufe, 0);
  EXPECT_EQ(st.MessAnnCmS, 0);
  EXPECT_FALSE(st.CurveMature);
}

TEST_F(KurvenEngine, EngineNotificationFailsWhenNoEngineAnswers) {
  followerInput m;
  m.reset = "T";
  EXPECT_FALSE(s->kurven().einmessEngineMelden(std::move(m)));
  EXPECT_EQ(uhr.elapsed(), 2s);
  // The message waits in the inbox with its deadline 4 s after it was posted.
  std::optional<followerInput> liegt = s->follower().inbox().tryRecv();
  ASSERT_TRUE(liegt);
  // Posted at 0 s, the deadline is 4 s; the sender gave up at 2 s, so 4 - 2 = 2 s remain.
  EXPECT_EQ(liegt->einmessBis.sub(uhr.now()), 2s);
}

TEST_F(KurvenEngine, TrainNames) {
  // This ID has a fixed name and needs no train in the project; an unknown ID gives an empty name.
  EXPECT_EQ(s->follower().trainNameOf("stelllauf"), "Weichen-Stelllauf");
  EXPECT_EQ(s->follower().trainNameOf("T"), "Güterzug");
  EXPECT_EQ(s->follower().trainNameOf("X"), "");
}

TEST_F(KurvenEngine, LearningOffRefusesTheSampleIntoTheLog) {
  base::MutexLock lock(s->mu);
  const project::Train* t = &s->project.Trains.back();
  s->kurven().zugKurveAnlegenLocked(t)->Einlernen = false;
  kennlinie::curveSample probe;
  probe.Train = "T";
  // True means refused. The sample still reaches the log, with a reject reason and a time that the
  // test did not set.
  EXPECT_TRUE(s->kurven().einlernAusAbgelehntLocked(t, probe));
  std::vector<kennlinie::curveSample> log = s->kurven().curveLogList("T", 5);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Reject, kennlinie::kEinlernenAus);
  EXPECT_GT(log[0].Ts, 0);
}

class KurvenLogHttp : public StateHttp {
 protected:
  void SetUp() override {
    StateHttp::SetUp();
    base::MutexLock lock(server->mu);
    zugMitLok(server->project, "T", "Personenzug", "LT");
    project::TrainLearnedCurve c;
    for (int64_t st : {5, 10, 15, 20}) {
      // Gives 2.75, 6, 9.75 and 14 for steps 5, 10, 15 and 20; for step 10 that is 5 + 1. The HTTP
      // test expects these same numbers in the JSON.
      c.CmPerS[kennlinie::stufenSchluessel(st)] = 0.5 * st + 0.01 * st * st;
      c.Samples[kennlinie::stufenSchluessel(st)] = 3;
    }
    project::LokKurveSetzen(&server->project, "LT", c);
  }

  kennlinie::curveSample probe(const std::string& zug, int64_t step, const std::string& wo = "A>B",
                               double dist = 200) {
    kennlinie::curveSample s;
    s.Train = zug;
    s.Step = step;
    s.Source = "block";
    s.Where = wo;
    s.Dist = dist;
    s.Dt = 10;
    // Matches Dt = 10, so a distance of 200 gives a speed of 20.
    s.CmS = dist / 10;
    s.Taken = true;
    return s;
  }

  // zusatz must consist of whole header lines, each with its own \r\n, as it is inserted before
  // the Connection line.
  std::string get(const std::string& pfad, const std::string& zusatz = "") {
    return anfrage("GET " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + zusatz +
                   "Connection: close\r\n\r\n");
  }

  static json::Value lesen(const std::string& body) {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(body, v).has_value()) << body;
    return v;
  }
};

TEST_F(KurvenLogHttp, OneTrainsNewestSamplesWithItsCurve) {
  for (int64_t i = 1; i <= 7; ++i) server->kurven().curveLogAdd(probe("T", i));
  for (int64_t i = 1; i <= 3; ++i) server->kurven().curveLogAdd(probe("t1", i));
  // The encoded spaces around T are trimmed. Of seven samples for T the limit keeps steps 7 down
  // to 3, and those of t1 stay out.
  Antwort a = zerlegen(get("/api/follower/curvelog?train=%20T%20&limit=5"));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(a.kopf["cache-control"], "no-store");
  json::Value v = lesen(a.body);
  const json::Value::Array& samples = v.find("samples")->asArray();
  ASSERT_EQ(samples.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(samples[i].find("step")->asNumber(), 7.0 - static_cast<double>(i));
    EXPECT_EQ(samples[i].find("name")->asString(), "Personenzug");
  }
  for (const char* key : {"bilanz", "strecken", "curve", "curveFit", "curveParabel"})
    EXPECT_NE(v.find(key), nullptr) << key;
  EXPECT_EQ(v.find("fahrkurve")->asString(), "parabel");
  // The steps are sorted as text, so "5" comes after "20".
  EXPECT_THAT(a.body, HasSubstr(R"("curve":{"cmPerS":{"10":6,"15":9.75,"20":14,"5":2.75},)"));

  // Asked without the spaces, the same query still matches the earlier ETag.
  Antwort nochmal = zerlegen(get("/api/follower/curvelog?train=T&limit=5",
                                 "If-None-Match: " + a.kopf["etag"] + "\r\n"));
  EXPECT_EQ(nochmal.status, 304);
  EXPECT_EQ(nochmal.body, "");
  EXPECT_THAT(a.kopf["etag"], ::testing::MatchesRegex("\"curvelog-[0-9a-f]+\""));

  Antwort post = zerlegen(
      anfrage("POST /api/follower/curvelog HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
              "close\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "Methode nicht erlaubt\n");
}

TEST_F(KurvenLogHttp, TheRingKeepsTheNewest1000AndBadLimitsGiveAll) {
  for (int64_t i = 1; i <= 1001; ++i) server->kurven().curveLogAdd(probe("t1", i));
  // Zero, no number, too large and empty: each falls back to the whole ring. Of 1001 samples step
  // 1 has dropped out, leaving 1001 down to 2, and without a train there is no curve.
  for (const char* limit : {"0", "x", "5000", ""}) {
    json::Value v = lesen(zerlegen(get(std::string("/api/follower/curvelog?limit=") + limit)).body);
    const json::Value::Array& samples = v.find("samples")->asArray();
    ASSERT_EQ(samples.size(), 1000u) << limit;
    EXPECT_EQ(samples.front().find("step")->asNumber(), 1001);
    EXPECT_EQ(samples.back().find("step")->asNumber(), 2);
    EXPECT_EQ(v.find("curve"), nullptr);
  }
}

TEST_F(KurvenLogHttp, RouteFindingsLeaveOutStretchesOfDisagreeingLength) {
  server->kurven().curveLogAdd(probe("T", 10, "A>B", 200));
  server->kurven().curveLogAdd(probe("T", 10, "A>B", 210));
  server->kurven().curveLogAdd(probe("T", 10, "B>C", 100));
  // The A>B lengths at step 10 are 10 apart, and the list stays empty although B>C has a sample
  // too.
  json::Value weit = lesen(zerlegen(get("/api/follower/curvelog?train=T")).body);
  EXPECT_TRUE(weit.find("strecken")->asArray().empty());
  server->kurven().curveLogAdd(probe("T", 12, "A>B", 200));
  server->kurven().curveLogAdd(probe("T", 12, "A>B", 203));
  server->kurven().curveLogAdd(probe("T", 12, "B>C", 100));
  // At step 12 they are only 3 apart and both stretches appear. The balance still counts all six
  // samples, including those left out of the findings.
  json::Value nah = lesen(zerlegen(get("/api/follower/curvelog?train=T")).body);
  EXPECT_EQ(nah.find("strecken")->asArray().size(), 2u);
  EXPECT_EQ(nah.find("bilanz")->find("gesamt")->asNumber(), 6);
}

}  // namespace
}  // namespace talvor::server
