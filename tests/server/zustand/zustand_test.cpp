// The state answer, its ETag and push, the live answer, the state counters and the shutdown
// route, run in memory on the simulated clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/recorder.h"
#include "base/json.h"
#include "base/select.h"
#include "server/etag.h"
#include "server/log_ring.h"
#include "server/sirdal/betrieb.h"
#include "server/zustand/zustand.h"
#include "server/zustand/stroeme.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A placement with its block set and the rest at the defaults, enough to count as a change of
// position.
project::TrainPlacement platz(std::string block) {
  project::TrainPlacement p;
  p.BlockID = std::move(block);
  return p;
}

// The tests work on one prepared project and look at the state from three sides: the HTTP answer,
// the push cycle and the count of builds.
class StateTest : public ServerFixture {
 protected:
  void SetUp() override {
    // Loads a project that has one of everything the slim answer must drop, next to things it must
    // keep. It has to be in place before bauen(), which builds the server on it.
    laden = [](std::string_view version, base::Time jetzt) {
      project::File f = project::Default(version, jetzt);
      project::Loco l;
      l.ID = "l1";
      l.Name = "V 100";
      l.SpeedCurve.Forward = {1, 2, 3};
      f.Locos.push_back(l);
      project::Train t;
      t.ID = "t1";
      f.Trains.push_back(t);
      f.Logbuch.push_back(json::Value("eintrag"));
      // Differs from the 0 that the slim answer shows, so a plan that was not emptied would be
      // noticed.
      f.TrackPlan.Revision = 4;
      (void)f.PutSection("eichfahrt/v1", json::Value(1));
      (void)f.PutSection("betrieb/v1", json::Value(2));
      return base::Result<project::File>(std::move(f));
    };
    s = bauen();
    // Runs whenever a state answer is put together, which makes the counter a measure of real
    // builds as opposed to answers from the kept copy or the hash.
    s->zustand().ergaenzer.push_back([this](StateResponse&) { ++gebaut; });
    routen = s->Routes();
  }

  // An empty `inm` sends no If-None-Match, which asks for the full answer.
  http::Recorder get(const std::string& pfad, const std::string& inm = "",
                     const std::string& methode = "GET") {
    http::Request r = http::newRequest(methode, pfad);
    if (!inm.empty()) r.header.set("If-None-Match", inm);
    // As the status window asks, from this computer with the admin token: past the session
    // guard, so no request makes a new browser session (whose count is part of the state), and
    // no remote browser of the LAN-access status.
    r.remoteAddr = "127.0.0.1:40000";
    r.host = "127.0.0.1:7061";
    r.header.set(kSirdalAdminHeader, "geheim");
    http::Recorder w;
    w.serve(routen, r);
    return w;
  }

  // The shutdown handler behind the session guard, with the session the test chooses.
  http::Recorder beenden(const std::string& methode) {
    http::Request r = http::newRequest(methode, "/api/shutdown");
    http::Recorder w;
    s->zustand().handleShutdown(w, r);
    return w;
  }

  // Asks without a tag of its own, so the answer carries the full state with its current ETag.
  std::string etagJetzt() { return get("/api/state").resultHeader().get("ETag"); }

  template <class F>
  void aendern(F f) {
    // Taking this lock for writing is what marks the kept state answer as outdated. A change made
    // without it could stay unseen until the answer is 2 s old.
    base::MutexLock lock(s->mu);
    f(s->project);
  }

  std::unique_ptr<Server> s;
  http::Handler routen;
  // Tests set it back to 0 after their preparations, as those may build the state too.
  int gebaut = 0;
};

TEST_F(StateTest, AnswersTheSlimStateWithItsETag) {
  http::Recorder w = get("/api/state");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_EQ(w.resultHeader().get("Content-Type"), "application/json; charset=utf-8");
  std::string etag = w.resultHeader().get("ETag");
  // An ETag is a quoted string: two quotes around 16 characters.
  EXPECT_EQ(etag.size(), 18u);
  EXPECT_THAT(w.body(), Not(testing::EndsWith("\n")));
  EXPECT_THAT(w.body(), StartsWith(R"({"appVersion":"1.0.2","talvorVersion":"1.0.2",)"
                                   R"("versionLabel":"","httpAddr":"127.0.0.1:7061",)"
                                   R"("projectPath":")"));
  base::Time start = s->started.local();
  EXPECT_THAT(w.body(), HasSubstr("\",\"started\":\"" + base::formatDate(start) + " " +
                                  base::formatClock(start) + "\",\"project\":{"));

  json::Value v;
  ASSERT_TRUE(json::unmarshal(w.body(), v));
  const json::Value& p = *v.find("project");
  EXPECT_EQ(p.find("logbuch"), nullptr);
  // The plan is emptied, not removed: the field is there, but its revision reads 0 although the
  // project has 4.
  EXPECT_EQ(p.find("trackPlan")->find("revision")->asNumber(), 0);
  EXPECT_TRUE(p.find("trackPlan")->find("model")->isNull());
  // The curve has three forward values in the project; the loco stays in the answer without them.
  EXPECT_EQ(p.find("locos")->asArray()[0].find("speedCurve")->find("forward"), nullptr);
  // Sections are dropped by name: "eichfahrt/v1" goes while "betrieb/v1" stays.
  EXPECT_EQ(p.find("sections")->find("eichfahrt/v1"), nullptr);
  EXPECT_NE(p.find("sections")->find("betrieb/v1"), nullptr);
  EXPECT_TRUE(v.find("logs")->isNull());
  // The requests come with the admin header and open no browser session, so the count is still 0.
  EXPECT_EQ(v.find("sirdal")->find("browserClients")->asNumber(), 0);
  // No gauge in the plan: scale 87.
  EXPECT_EQ(v.find("autoMaxKmh")->asNumber(), 125);
  EXPECT_EQ(v.find("reglerStop")->asString(), "nothalt");
  EXPECT_EQ(v.find("haltStandard")->asString(), "soft");
  EXPECT_EQ(v.find("rerouteMode")->asString(), "off");
  EXPECT_EQ(v.find("kurzschlussVerhalten")->asString(), "betroffene");
  EXPECT_EQ(v.find("sprache")->asString(), "de");
  EXPECT_TRUE(v.find("staendeAuto")->asBool());
  EXPECT_EQ(v.find("sim")->find("trains")->isNull(), true);

  // The open project keeps what the slim copy dropped.
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->project.Logbuch.size(), 1u);
  EXPECT_EQ(s->project.TrackPlan.Revision, 4);
  EXPECT_EQ(s->project.Locos[0].SpeedCurve.Forward.size(), 3u);
}

TEST_F(StateTest, TheDryRunShowsBothPathsOnlyWhileItIsOn) {
  {
    // Both paths are set while the dry run is off, so the first answer shows that it is the switch
    // and not the paths that makes them appear under "sim".
    base::MutexLock lock(s->mu);
    s->projectPath = "/anlagen/sim";
    s->simRealPath = "/anlagen/echt";
  }
  EXPECT_THAT(get("/api/state").body(), HasSubstr(R"("projectPath":"/anlagen/sim",)"));
  EXPECT_THAT(get("/api/state").body(), HasSubstr(R"("sim":{"active":false,"trains":null})"));
  {
    base::MutexLock lock(s->mu);
    s->simOn = true;
    s->simPlanGeteilt = true;
  }
  EXPECT_THAT(get("/api/state").body(),
              HasSubstr(R"("sim":{"active":true,"path":"/anlagen/sim","realPath":"/anlagen/echt",)"
                        R"("planGeteilt":true,"trains":null})"));
}

// The push cycle leaves the hash of the state behind. For a short time a poll with the same tag is
// answered from that hash alone.
TEST_F(StateTest, MatchingPollWithinTwoSecondsOfTheCycleIsAnswered304WithoutBuildingTheState) {
  s->zustand().stateHashPushRunde();
  std::string etag = s->zustand().stateHash().lesen();
  ASSERT_EQ(etag.size(), 18u);
  // The cycle itself may have built the state; from here the requests are counted.
  gebaut = 0;
  http::Recorder w = get("/api/state", etag);
  EXPECT_EQ(w.status(), 304);
  EXPECT_EQ(w.body(), "");
  EXPECT_EQ(w.resultHeader().get("ETag"), etag);
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_EQ(gebaut, 0);
  // If-None-Match may hold a list and weak tags; "W/" is ignored for the comparison, and one match
  // in the list is enough.
  EXPECT_EQ(get("/api/state", "W/" + etag + ", \"x\"").status(), 304);
  EXPECT_EQ(gebaut, 0);

  // 3 s later the cache is stale: the state is built, and still matches.
  uhr.sleep(std::chrono::seconds(3));
  // The tag still matches, so the answer is again 304, but this time the state had to be built to
  // know it.
  EXPECT_EQ(get("/api/state", etag).status(), 304);
  EXPECT_EQ(gebaut, 1);
  aendern([](project::File& f) { f.Locos[0].Name = "V 200"; });
  http::Recorder neu = get("/api/state", etag);
  EXPECT_EQ(neu.status(), 200);
  EXPECT_NE(neu.resultHeader().get("ETag"), etag);
  EXPECT_EQ(get("/api/state", "", "POST").status(), 405);
}

// Full answers and 304 checks draw on the same kept answer. It is replaced after a write under the
// central lock or through its age.
TEST_F(StateTest, FullAnswerIsBuiltOncePerChangeAndSharedWithThe304Path) {
  gebaut = 0;
  http::Recorder erst = get("/api/state");
  const std::string etag = erst.resultHeader().get("ETag");
  EXPECT_EQ(gebaut, 1);
  http::Recorder zweit = get("/api/state");
  EXPECT_EQ(zweit.body(), erst.body());
  EXPECT_EQ(zweit.resultHeader().get("ETag"), etag);
  EXPECT_EQ(zweit.resultHeader().get("Content-Length"), std::to_string(erst.body().size()));
  EXPECT_EQ(get("/api/state", etag).status(), 304);
  { base::ReadOnlyLock lesen(s->mu); }
  // The read-only lock taken just before must not count as a change, or each reader would cost a
  // new build.
  EXPECT_EQ(get("/api/state").status(), 200);
  // Four requests so far, one of them a 304, from a single build.
  EXPECT_EQ(gebaut, 1) << "kept while nothing changed under the central lock";

  aendern([](project::File& f) { f.Locos[0].Name = "V 200"; });
  http::Recorder neu = get("/api/state");
  EXPECT_EQ(gebaut, 2);
  EXPECT_THAT(neu.body(), HasSubstr("V 200"));
  EXPECT_NE(neu.resultHeader().get("ETag"), etag);
  // The old tag no longer matches, so the full answer goes out, taken from the second build
  // without a third.
  EXPECT_EQ(get("/api/state", etag).status(), 200);
  EXPECT_EQ(gebaut, 2);
  // Nothing has changed here: an answer exactly 2 s old is already rebuilt because of its age.
  uhr.sleep(std::chrono::seconds(2));
  EXPECT_EQ(get("/api/state").status(), 200);
  EXPECT_EQ(gebaut, 3) << "at most 2 s old";
}

// A request can build the changed state before the push cycle sees it. The cycle has to compare
// with what it last announced, not with what was last built, or the change would go unannounced.
TEST_F(StateTest, PushAnnouncesAChangeThatARequestBuiltFirst) {
  s->start();
  base::Chan<base::Unit> dirty = s->zustand().StateGeaendert();
  // Waits up to 3 simulated seconds. The cycle runs once a second, so false means that several
  // cycles passed without an announcement.
  auto geweckt = [&] {
    bool ja = false;
    base::select(base::recvCase(dirty, [&] { ja = true; }),
                 base::timeoutCase(uhr, std::chrono::seconds(3), [] {}));
    return ja;
  };
  // Takes the announcement that the first cycle makes in any case, so that the next wake belongs
  // to the rename.
  ASSERT_TRUE(geweckt());
  aendern([](project::File& f) { f.Locos[0].Name = "V 200"; });
  const std::string etag = get("/api/state").resultHeader().get("ETag");
  // The request has the new tag, while the announced hash is still the old one; it moves with the
  // cycle.
  EXPECT_NE(s->zustand().stateHash().lesen(), etag);
  EXPECT_TRUE(geweckt());
  EXPECT_EQ(s->zustand().stateHash().lesen(), etag);
  EXPECT_FALSE(geweckt());
}

TEST_F(StateTest, PushBuildsOnlyWhenAnInputChanged) {
  std::string hinweis = "1";
  // Supplies an input that lives outside the central lock. The text is captured by reference, so
  // assigning it later is the change.
  s->zustand().vorab.push_back([&](StateResponse& st) { st.update = json::Raw(hinweis); });
  gebaut = 0;
  s->zustand().stateHashPushRunde();
  s->zustand().stateHashPushRunde();
  uhr.sleep(std::chrono::seconds(3));
  // The age limit of the requests does not apply to the cycle: after 3 s with the same inputs it
  // still builds nothing.
  s->zustand().stateHashPushRunde();
  EXPECT_EQ(gebaut, 1);
  const std::string etag = s->zustand().stateHash().lesen();
  // The kept answer was built more than 2 s ago, but the last cycle confirmed it, so neither of
  // these two requests builds.
  EXPECT_EQ(get("/api/state", etag).status(), 304) << "the push stamped the kept answer";
  EXPECT_EQ(get("/api/state").status(), 200);
  EXPECT_EQ(gebaut, 1);

  hinweis = "2";  // changed outside the central lock
  // No lock was taken for this change, so the cycle can notice it only by comparing the input
  // itself.
  s->zustand().stateHashPushRunde();
  EXPECT_EQ(gebaut, 2);
  EXPECT_NE(s->zustand().stateHash().lesen(), etag);
  aendern([](project::File& f) { f.Locos[0].Name = "V 200"; });
  s->zustand().stateHashPushRunde();
  EXPECT_EQ(gebaut, 3);
}

// Positions and counters change all the time in operation. If they moved the ETag, browsers would
// fetch the full state over and over.
TEST_F(StateTest, VolatileChangesLeaveTheETagAlone) {
  const std::string vorher = etagJetzt();
  std::vector<std::pair<const char*, std::function<void(project::File&)>>> faelle = {
      {"placement", [](project::File& f) { f.Trains[0].Placement = platz("b7"); }},
      {"turnoutPos", [](project::File& f) { f.TurnoutPos["w1"] = 1; }},
      {"modified", [](project::File& f) { f.Project.Modified = "2027-01-01T00:00:00+01:00"; }},
      {"lokZaehler", [](project::File& f) { (void)f.PutSection("lokZaehler/v1", json::Value(9)); }},
      {"logbuch", [](project::File& f) { f.Logbuch.push_back(json::Value("mehr")); }},
  };
  for (auto& [name, f] : faelle) {
    // The changes pile up over the cases, and each is compared with the tag from before the first
    // one. Each goes through the central lock, so the state is really built again.
    aendern(f);
    EXPECT_EQ(etagJetzt(), vorher) << name;
  }
  std::string zuege = R"({"t1":"b1"})";
  s->zustand().ergaenzer.push_back([&](StateResponse& st) { st.sim.trains = json::Raw(zuege); });
  const std::string mitSim = etagJetzt();
  zuege = R"({"t1":"b2"})";
  EXPECT_EQ(etagJetzt(), mitSim) << "simulated positions";
  // The counter-check: an ordinary change does move the tag, so the equal tags above do not come
  // from one that is stuck.
  aendern([](project::File& f) { f.Locos[0].Name = "V 200"; });
  EXPECT_NE(etagJetzt(), mitSim);
}

TEST_F(StateTest, PushAnnouncesEveryChangeOnceAndWakesTheDesktop) {
  s->start();
  auto conn = std::make_shared<muxConn>();
  s->stroeme().mux()->attach(conn);
  base::Chan<base::Unit> dirty = s->zustand().StateGeaendert();

  // Blocks until a drained batch contains "projekt" and returns its data; batches without it are
  // thrown away. The wake is taken before the drain, so the loop sleeps between batches.
  auto projektNachWecken = [&] {
    for (;;) {
      conn->wake().recv();
      muxConn::Post p = conn->drain();
      // The engine's own messages wake the stream too (the device watch's first "geraete").
      if (p.pending && p.pending->contains("projekt")) return *p.pending->at("projekt");
    }
  };
  // The first cycle always announces.
  std::string erst = projektNachWecken();
  // The hash includes its quotes, so it has to be marshalled to appear escaped inside the JSON
  // text.
  EXPECT_EQ(erst, R"({"projekt":{"etag":)" +
                      json::marshal(s->zustand().stateHash().lesen()).value() + "}}");
  EXPECT_TRUE(dirty.recv());
  // The first cycle runs one second after the start.
  EXPECT_EQ(uhr.elapsed(), std::chrono::seconds(1));

  aendern([](project::File& f) { f.Trains[0].Placement = platz("b"); });
  // From 1 s to 3.5 s, which covers the cycles at 2 s and 3 s; both must stay silent about the
  // placement.
  uhr.sleep(std::chrono::milliseconds(2500));
  // The placed train's exits may wake the stream; the project stays as it was.
  const muxConn::Post nachPlatz = conn->drain();
  EXPECT_FALSE(nachPlatz.pending && nachPlatz.pending->contains("projekt"))
      << "a placement is no change of the state";
  // The desktop's channel must have stayed empty as well, not just the browser stream.
  EXPECT_EQ(dirty.len(), 0u);

  aendern([](project::File& f) { f.Locos[0].Name = "Neu"; });
  std::string zweit = projektNachWecken();
  EXPECT_NE(zweit, erst);
  // The rename happened at 3.5 s and is announced by the next cycle, at 4 s.
  EXPECT_EQ(uhr.elapsed(), std::chrono::seconds(4));
  EXPECT_TRUE(dirty.recv());
  // A new stream finds the announcement kept.
  EXPECT_EQ(*s->stroeme().mux()->attach(std::make_shared<muxConn>()).at("projekt"), zweit);
  s->stop();
}

TEST(StateAbrufFenster, KeysWindowsByRefererOrUserAgent) {
  struct Fall {
    std::string referer, agent, schluessel;
  };
  // With a Referer the key is its path plus "panel", or "host" if there is no panel; other
  // parameters and the fragment fall away. Without one it is the User-Agent up to the first blank,
  // so "Mozilla/5.0 (X11)" gives "Mozilla/5.0". A blank in first place does not cut, as " vorn"
  // shows.
  for (const Fall& f : std::vector<Fall>{
           {"http://anlage:7061/app.html?panel=weichen&host=x", "", "/app.html?panel=weichen"},
           {"http://anlage:7061/app.html?host=tablet", "", "/app.html?host=tablet"},
           {"http://anlage:7061/gleis.html?x=1#a", "", "/gleis.html"},
           {"http://anlage:7061", "", ""},
           {"", "Mozilla/5.0 (X11)", "ohne Referer (Mozilla/5.0)"},
           {"", "Fenster", "ohne Referer (Fenster)"},
           {"", " vorn", "ohne Referer ( vorn)"},
           {"", "", "ohne Referer ()"},
       }) {
    http::Request r = http::newRequest("GET", "/api/state");
    // An empty field of the case means the header is not sent.
    if (!f.referer.empty()) r.header.set("Referer", f.referer);
    if (!f.agent.empty()) r.header.set("User-Agent", f.agent);
    EXPECT_EQ(abrufFenster(r), f.schluessel) << f.referer << f.agent;
  }
}

// The requests have neither Referer nor User-Agent, so they all land in one window: one full
// answer, two with 304 and one refused POST.
TEST_F(StateTest, CountsStateRequestsPerWindow) {
  s->zustand().stateHashPushRunde();
  std::string etag = s->zustand().stateHash().lesen();
  http::Recorder voll = get("/api/state");
  get("/api/state", etag);
  get("/api/state", etag);
  get("/api/state", "", "POST");
  json::Value v;
  ASSERT_TRUE(json::unmarshal(get("/api/diagnostics/state-abrufe").body(), v));
  const json::Value::Array& fenster = v.find("fenster")->asArray();
  ASSERT_EQ(fenster.size(), 1u);
  const json::Value& a = fenster[0];
  EXPECT_EQ(a.find("fenster")->asString(), "ohne Referer ()");
  // The POST counts as a request, but neither as full nor as unchanged, hence 4 against 1 and 2.
  EXPECT_EQ(a.find("anzahl")->asNumber(), 4);
  EXPECT_EQ(a.find("mitEtag")->asNumber(), 2);
  EXPECT_EQ(a.find("voll")->asNumber(), 1);
  EXPECT_EQ(a.find("nicht")->asNumber(), 2);
  // The body of the refusal counts too, 22 bytes with its newline; the 304 answers add nothing.
  EXPECT_EQ(
      a.find("bytes")->asNumber(),
      static_cast<double>(voll.body().size() + std::string("Methode nicht erlaubt\n").size()));
  EXPECT_TRUE(v.find("seit")->isString());
  EXPECT_EQ(get("/api/diagnostics/state-abrufe", "", "POST").status(), 405);
}

// 300 different windows go into a table with fewer places, while ua0 asks again after each of them
// and so is never the one silent longest.
TEST_F(StateTest, CounterTableDropsTheLongestSilentWindowBeyond256) {
  for (int i = 0; i < 300; ++i) {
    // A refused POST is counted like any other request and spares the test 600 state answers.
    http::Request r = http::newRequest("POST", "/api/state");
    r.header.set("User-Agent", "ua" + std::to_string(i));
    // Keep the first window busy: it must survive.
    http::Recorder w;
    w.serve(routen, r);
    http::Request erst = http::newRequest("POST", "/api/state");
    erst.header.set("User-Agent", "ua0");
    w.serve(routen, erst);
    // Gives each round its own time, so it is clear which window has been silent longest.
    uhr.sleep(std::chrono::milliseconds(1));
  }
  json::Value v;
  ASSERT_TRUE(json::unmarshal(get("/api/diagnostics/state-abrufe", "", "GET").body(), v));
  const json::Value::Array& fenster = v.find("fenster")->asArray();
  EXPECT_EQ(fenster.size(), kStateAbrufeMax);
  EXPECT_EQ(fenster[0].find("fenster")->asString(), "ohne Referer (ua0)");
  // One request from each of the 300 rounds and one more in round 0, where the new window is ua0
  // itself.
  EXPECT_EQ(fenster[0].find("anzahl")->asNumber(), 301);
  EXPECT_EQ(fenster.back().find("anzahl")->asNumber(), 1);
  for (const json::Value& f : fenster)
    EXPECT_NE(f.find("fenster")->asString(), "ohne Referer (ua1)") << "oldest gone";
}

TEST_F(StateTest, LiveAnswerCarriesTheProjectIdAndTheBrowsers) {
  s->zustand().liveErgaenzer.push_back(
      [](LiveResponse& l) { l.fahrwege = json::Raw(R"({"1":{"train":"t1"}})"); });
  http::Recorder w = get("/api/live");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_THAT(w.body(), StartsWith(R"({"projekt":")"));
  EXPECT_THAT(w.body(), HasSubstr(R"("fahrwege":{"1":{"train":"t1"}},"browserClients":0)"));
  // Fields that no hook filled are left out altogether, while the browser count is there even at
  // 0.
  EXPECT_THAT(w.body(), Not(HasSubstr("signale")));
  EXPECT_THAT(w.body(), Not(HasSubstr("panels")));
  EXPECT_EQ(get("/api/live", "", "POST").status(), 405);
}

TEST_F(StateTest, ShutdownOnlyForTheLocalBrowserThatMay) {
  s->start();
  auto conn = std::make_shared<muxConn>();
  s->stroeme().mux()->attach(conn);
  base::Chan<base::Unit> beendet = base::Chan<base::Unit>::make(1);
  // Records the call in place of a real shutdown. The channel is captured by value and the offer
  // does not wait, so the server is not held up here.
  s->sirdal().SetShutdownHandler([beendet] { beendet.offer({}, base::Offer::dropNewest); });
  auto gestoppt = [&] { return s->sirdal().sirdalRuntimeSnapshot().status == "stopping"; };

  std::optional<BrowserSession> sitzung;
  // Reads the local variable at each request, so assigning `sitzung` changes who is asking.
  s->zustand().sitzungen = [&](const http::Request&) { return sitzung; };
  // The role is admin in each case, so the refusals below show that the role alone is not enough.
  auto browser = [](bool lokal, bool darf) {
    BrowserSession b;
    b.id = "a";
    b.local = lokal;
    b.role = "admin";
    b.capabilities.shutdown = darf;
    return std::optional(b);
  };
  EXPECT_EQ(beenden("GET").status(), 405);
  // No session, a remote browser with the right, and a local one without it: each falls short in
  // one point and must get 403.
  for (std::optional<BrowserSession> f :
       {std::optional<BrowserSession>(), browser(false, true), browser(true, false)}) {
    sitzung = f;
    http::Recorder w = beenden("POST");
    EXPECT_EQ(w.status(), 403);
    EXPECT_THAT(w.body(), HasSubstr(R"("code":"permission_denied")"));
    EXPECT_THAT(w.body(), HasSubstr("Nur ein Browser auf dem Anlagenrechner darf"));
  }
  // After the three refusals neither the runtime status nor the open pages may have noticed
  // anything.
  EXPECT_FALSE(gestoppt());
  EXPECT_FALSE(conn->drain().pending);

  sitzung = browser(true, true);
  http::Recorder w = beenden("POST");
  // 202, as the shutdown is accepted here and carried out later; the answer can still reach the
  // browser.
  EXPECT_EQ(w.status(), 202);
  EXPECT_EQ(w.body(), "{\"ok\":true,\"status\":\"accepted\"}\n");
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_TRUE(gestoppt());
  // Open pages are told at once, before the shutdown handler has run.
  EXPECT_EQ(*conn->drain().pending->at("ui"), R"({"ui":{"kind":"beenden"}})");
  EXPECT_THAT(s->logRing().zeilen().back(),
              HasSubstr("Beenden über den lokalen Talvor-Browser angefordert."));
  // The simulated clock stands still until recv() waits, so the difference is exactly the delay
  // between the answer and the call of the handler.
  base::Time vorher = uhr.now();
  beendet.recv();
  EXPECT_EQ(uhr.now().sub(vorher), kBeendenVerzug);
  s->stop();
}

}  // namespace
}  // namespace talvor::server
