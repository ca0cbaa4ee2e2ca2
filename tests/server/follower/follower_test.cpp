// The follower part on the simulated clock: hub and frames, the hello on change, the engine
// task with its inbox, ticker and stop, the debug route's limits and the follower stream.
#include "server/follower/follower.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/http/recorder.h"
#include "base/select.h"
#include "base/task_group.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/messfahrt.h"
#include "server/fahrstrasse/routen.h"
#include "server/server_fixture.h"
#include "server/sse_schreiber.h"
#include "server/treiber/treiber.h"
#include "server/zustand/oberflaeche.h"
#include "webui/webdateien.h"

namespace talvor::server {
namespace {

using follower::followerInput;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// SetUp builds the server without starting it. Broadcasts reach the hub's subscribers all the
// same, so only the tests that need the ticker or an answer from the engine call start().
class FollowerTest : public ServerFixture {
 protected:
  void SetUp() override { s = bauen(); }

  Follower& f() { return s->follower(); }

  // Every frame waiting in a subscription.
  static std::vector<std::string> abholen(const base::Chan<followerFrame>& abo) {
    // Does not wait and takes the frames out, so a second call returns only what was sent in
    // between. The double dereference goes through the optional and then through the shared frame
    // to its text.
    std::vector<std::string> out;
    while (std::optional<followerFrame> fr = abo.tryRecv()) out.push_back(**fr);
    return out;
  }

  // One request through the whole chain, in a task of the simulated clock's bubble.
  http::Recorder anfrage(const std::string& methode, const std::string& pfad,
                         std::string body = "") {
    // Built at the first request and kept for the later ones. A test that replaces s after a
    // request would still talk to the routes of the earlier server.
    if (!routen) routen = s->Routes();
    // Room for one answer lets the task finish its send without a waiting receiver. The recv()
    // below then holds the test until the handler is done, however much simulated time it takes.
    auto fertig = base::Chan<http::Recorder>::make(1);
    tasks.go([this, methode, pfad, body, fertig](base::Context) {
      http::Request r = http::newRequest(methode, pfad, body);
      http::Recorder w;
      w.serve(routen, r);
      fertig.send(std::move(w));
    });
    return *fertig.recv();
  }

  // Members are destroyed in reverse order, so the task group goes before the routes and the
  // server its tasks use.
  std::unique_ptr<Server> s;
  http::Handler routen;
  base::TaskGroup tasks;
};

// Two subscribers see the same twelve broadcasts. The one left unread holds modus0 to modus7 and
// loses modus8 to modus11: a full subscription drops the new frame, keeps the old ones and does
// not hold up the sender or the other subscriber.
TEST_F(FollowerTest, ASubscriberThatReadsNothingGetsTheFirstEightFrames) {
  base::Chan<followerFrame> abo = f().hub().subscribe();
  base::Chan<followerFrame> leser = f().hub().subscribe();
  std::vector<std::string> gelesen;
  for (int i = 0; i < 12; ++i) {
    f().followerBroadcastAllHalt("modus" + std::to_string(i));
    for (std::string& fr : abholen(leser)) gelesen.push_back(fr);
  }
  std::vector<std::string> liegt = abholen(abo);
  ASSERT_EQ(liegt.size(), 8u);
  EXPECT_EQ(liegt[0], R"({"follower":{"kind":"allhalt","mode":"modus0"}})");
  EXPECT_EQ(liegt[7], R"({"follower":{"kind":"allhalt","mode":"modus7"}})");
  EXPECT_EQ(gelesen.size(), 12u) << "a reading subscriber misses nothing";
  // The other subscription stays, which is why the hub still counts one.
  f().hub().unsubscribe(abo);
  f().followerBroadcastAllHalt("danach");
  EXPECT_TRUE(abholen(abo).empty());
  EXPECT_EQ(f().hub().abonnenten(), 1u);
}

TEST_F(FollowerTest, FramesWriteTheirMembersInByteOrderAndCountWhereAsked) {
  base::Chan<followerFrame> abo = f().hub().subscribe();
  // The arguments are heim, then fahren, but the frame has fahren first because its members are
  // sorted by bytes. The empty list must come out as [] and not be left out.
  f().followerBroadcastBetrieb(2, 1, {});
  f().followerBroadcastBetrieb(0, 0, {"Nord", "Süd"});
  f().followerBroadcastTurnout("", 1);
  f().followerBroadcastTurnout("12", 1);
  f().followerBroadcastLock("B1", true);
  // An empty event list sends no frame, so nothing for it appears in the expected list.
  f().followerBroadcastPos({});
  // Inside an event the members keep the order of its field table, train before block, unlike the
  // sorted members of the frame around it.
  follower::FollowerEvent e{
      .Train = "t1", .Block = "B1", .EntryEnd = 0, .Ts = 5, .Step = 3, .Dir = 1};
  f().followerBroadcastPos({e});
  f().followerBroadcastAnchor(e);
  EXPECT_THAT(
      abholen(abo),
      ElementsAre(R"({"follower":{"fahren":1,"heim":2,"kind":"betrieb","ruht":[]}})",
                  R"({"follower":{"fahren":0,"heim":0,"kind":"betrieb","ruht":["Nord","Süd"]}})",
                  R"({"follower":{"id":"12","kind":"turnout","pos":1}})",
                  R"({"follower":{"block":"B1","kind":"blocklock","locked":true}})",
                  R"({"follower":{"events":[{"train":"t1","block":"B1","entryEnd":0,"ts":5,)"
                  R"("step":3,"dir":1}],"kind":"pos"}})",
                  R"({"follower":{"events":[{"train":"t1","block":"B1","entryEnd":0,"ts":5,)"
                  R"("step":3,"dir":1}],"kind":"anchor"}})"));
  // Of the two turnout calls only the one with id "12" counts.
  EXPECT_EQ(f().seq().turnout.load(), 1) << "an empty turnout id neither counts nor sends";
  EXPECT_EQ(f().seq().blocklock.load(), 1);
}

// The position frame of several events, with and without their optional members, is the
// frame of their list.
TEST_F(FollowerTest, APositionFrameIsTheFrameOfItsEventList) {
  base::Chan<followerFrame> abo = f().hub().subscribe();
  // The quotes in the name need escaping, and some members are set to zero on purpose: a writer
  // that confuses "zero" with "not set" would differ from the list's frame.
  follower::FollowerEvent voll{.Train = "Zug \"1\"",
                               .Block = "B1",
                               .FromBlock = "B0",
                               .EntryEnd = 1,
                               .Ts = 1700000000123,
                               .Step = 14,
                               .Dir = -1,
                               .Orient = 0,
                               .ForwardEnd = 1,
                               .BlindVornCm = 2.5,
                               .BlindHintenCm = 0,
                               .Cm = 123.456,
                               .CmLen = 200,
                               .TailBlock = "B0",
                               .TailCm = 30.25,
                               .TailCarryCm = 1,
                               .CarryCm = 0.1,
                               .CarryCap = 40,
                               .ConnCm = 3,
                               .CmS = 20};
  // The second event has almost nothing set and the third a negative zero, so the separators
  // between events and the omission of members are tested together.
  const std::vector<follower::FollowerEvent> events{
      voll, {.Train = "t2", .Block = "B2"}, {.Train = "t3", .Block = "B3", .Cm = -0.0}};
  f().followerBroadcastPos(events);
  // The expected text comes from the general JSON encoder and not from a literal, so a new event
  // member is compared as soon as it is set above.
  const followerFrame liste =
      followerFrameAus("pos", {{"events", *glied(json::List<follower::FollowerEvent>(events))}});
  ASSERT_TRUE(liste);
  EXPECT_THAT(abholen(abo), ElementsAre(*liste));
}

// The members left out when empty are told apart from the ones that are only zero or false in
// part: a learned curve, a negative or tiny number, a zero optional and texts with escapes are
// written as the field table writes them; an event that cannot be written sends no frame.
TEST_F(FollowerTest, APositionFrameWritesEachMemberAsTheFieldTableDoes) {
  base::Chan<followerFrame> abo = f().hub().subscribe();
  project::TrainLearnedCurve kurve;
  kurve.CmPerS = {{"3", 12.5}};
  kurve.Steps = 28;
  kurve.UebernommenVon = "L<1>";
  follower::FollowerEvent mitKurve{.Train = "t1", .Block = "B1", .Ts = -1};
  mitKurve.LearnedCurve = kurve;
  // Each row is one broadcast. 5e-324 is the smallest double above zero, so it must not be taken
  // for an empty member, while 1e-7 and 1e21 test how very small and very large numbers are
  // written. Orient = -0 is the integer 0, unlike the real negative zero of -0.0.
  const std::vector<follower::FollowerEvent> faelle[] = {
      {mitKurve},
      {{.Train = "", .Block = "", .FromBlock = "\u2028", .Orient = -0, .ForwardEnd = 0}},
      {{.Train = "t2",
        .Block = "B2",
        .BlindVornCm = -0.0,
        .CmLen = -0.0,
        .TailBlock = "B1",
        .TailCm = 1e-7,
        .TailCarryCm = -3,
        .CarryCm = 1e21,
        .CarryCap = 5e-324,
        .ConnCm = -1e-7,
        .CmS = 0.0}},
      {{.Train = "t3", .Block = "B3", .CmLen = 0.0}, {.Train = "t4", .Block = "B4", .Cm = 7}},
  };
  for (const auto& events : faelle) {
    f().followerBroadcastPos(events);
    const followerFrame liste =
        followerFrameAus("pos", {{"events", *glied(json::List<follower::FollowerEvent>(events))}});
    ASSERT_TRUE(liste);
    EXPECT_THAT(abholen(abo), ElementsAre(*liste));
  }
  follower::FollowerEvent kaputt{.Train = "t5", .Block = "B5"};
  // JSON has no form for NaN. The encoder returns nothing for the list, and the broadcast has to
  // drop the whole frame instead of sending a broken one.
  kaputt.CarryCap = std::nan("");
  EXPECT_FALSE(glied(json::List<follower::FollowerEvent>(std::vector{kaputt})));
  f().followerBroadcastPos({kaputt});
  EXPECT_TRUE(abholen(abo).empty()) << "a number JSON cannot write sends nothing";
}

// The routes push writes its text without the payload's value: the frame, and the state the
// hello repeats, are the ones the value gives, for routes booked in part, released in part,
// waiting or with a way out, for trains with a plan, a stop, a sign or a measuring run, and
// with nothing held at all.
TEST_F(FollowerTest, TheRoutesPushSendsTheFrameOfTheRoutesValue) {
  // Must be set before the server is built anew: the one from SetUp was built without this entry.
  // The subscription follows afterwards, because it belongs to the new server's hub.
  umgebung["DRAVO_DISPATCHER"] = "1";
  s = bauen();
  ASSERT_TRUE(s->dispatcherOn && s->dispatcher);
  base::Chan<followerFrame> abo = f().hub().subscribe();
  // The hops are blocks only, and the two numbers set how far the route is released and booked.
  // The angle brackets in "A<0>" make sure both ways of writing escape alike.
  const auto route = [](const std::string& train, std::vector<std::string> bloecke,
                        int64_t releasedTo, int64_t bookedTo) {
    auto r = std::make_shared<follower::heldRoute>();
    r->trainID = train;
    r->from = "A<0>";
    for (std::string& b : bloecke) r->hops.push_back(follower::routeHop{.Block = std::move(b)});
    r->releasedTo = releasedTo;
    r->bookedTo = bookedTo;
    return r;
  };
  auto wartet = route("T2", {"B", "C\u2028", "D"}, 1, 1);
  wartet->waitWhy = "Block \"D\" belegt";
  wartet->saegeHalt = 1e21;
  auto ausweg = route("T3", {"E", "F", "G", "H"}, -1, 0);
  // The way out carries the generation of its own route, so the two agree.
  ausweg->ausweg = {.abs = 3, .gen = ausweg->gen};
  ausweg->bahnsteigHalt = 0.1;

  std::map<std::string, follower::autoState> autos;
  follower::autoState& plan = autos["T1"];
  plan.On = true;
  plan.Mode = "auto";
  plan.Plan = {"B", "D<"};
  // 2^60 + 1 needs more than the 53 bits of a double, so a detour through floating point would
  // change the number in one of the frames.
  plan.PlanIdx = (int64_t{1} << 60) + 1;
  plan.PlanLoop = true;
  follower::autoState& haelt = autos["T2"];
  haelt.On = haelt.Departed = true;
  // Lies as far ahead as DwellTotalS says. The loop below does not sleep, so simulated time stands
  // still and both frames see the same time left.
  haelt.NextAt = s->clock().now().add(std::chrono::milliseconds(2500));
  haelt.DwellTotalS = 2.5;
  haelt.DwellBhf = "Süd";
  // The sign is kept in the dispatcher and not in the automatic state, so it has to be set there
  // under the train's name. Its one place in Wo is the single entry that waitWo must show at the
  // end.
  s->dispatcher->schilde["T2"] = follower::warteUrsache{
      .Stufe = "rot",
      .Art = "belegt",
      .Satz = {.Text = "wartet auf D"},
      .Wo = json::List<follower::warteOrt>(
          std::vector<follower::warteOrt>{{.Ziel = "D", .Satz = {.Text = "hier"}}})};
  autos["T3"].Mode = "strasse";
  autos["T4"].Mode = "manuell";
  autos["T5"].On = true;
  autos["T5"].WaitWhy = "Stopp";
  autos["T5"].Messfahrt = std::make_shared<follower::messfahrtState>();
  autos["T5"].Messfahrt->Leiter = {1, 2};

  struct Fall {
    const char* name;
    std::map<std::string, std::shared_ptr<follower::heldRoute>> held;
    std::map<std::string, follower::autoState> autos;
  };
  // The row with the automatic states has to stay last, because the checks after the loop read the
  // state it leaves behind. Its route for T1 has one hop but is booked up to 5, beyond its end.
  const Fall faelle[] = {
      {"nothing held", {}, {}},
      {"booked", {{"T1", route("T1", {"B", "C", "D"}, -1, 1)}}, {}},
      {"released, waiting, a way out", {{"T2", wartet}, {"T3", ausweg}}, {}},
      {"with the automatic states", {{"T1", route("T1", {"B"}, -1, 5)}, {"T2", wartet}}, autos},
  };
  const std::map<std::string, follower::goOrder> orders;
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    s->dispatcher->held = fall.held;
    // First the way through the value: its frame and the state it leaves are the yardstick for the
    // direct text below.
    f().followerBroadcastRoutes(followerRoutesPayload(*s, fall.autos, orders));
    const std::vector<std::string> wert = abholen(abo);
    ASSERT_EQ(wert.size(), 1u);
    // Read before the second push, which writes the state anew.
    const std::optional<json::Value::Object> stand = f().routesStandLesen();
    // Marks a push as due. The first call uses the mark up, so the second one with the same data
    // must send nothing.
    f().routesPush().store(1);
    f().takt.routesPushWennFaellig(fall.autos, orders);
    EXPECT_THAT(abholen(abo), ElementsAre(wert[0]));
    EXPECT_EQ(f().routesStandLesen(), stand);
    f().takt.routesPushWennFaellig(fall.autos, orders);
    EXPECT_TRUE(abholen(abo).empty()) << "pushed only when due";
  }
  // The train without the automatic is left out, the points of a sign come along.
  EXPECT_EQ(f().routesStandLesen()->at("auto").asObject().count("T4"), 0u);
  EXPECT_EQ(f().routesStandLesen()->at("auto").find("T2")->find("waitWo")->asArray().size(), 1u);
  EXPECT_TRUE(f().routesStandLesen()->contains("einmess"));
}

TEST_F(FollowerTest, TheHelloOnChangePushesOnlyWhatItsOwnPushesDoNotCarry) {
  base::Chan<followerFrame> abo = f().hub().subscribe();
  f().followerBroadcastHelloBeiAenderung();
  f().followerBroadcastHelloBeiAenderung();
  std::vector<std::string> erst = abholen(abo);
  ASSERT_EQ(erst.size(), 1u) << "two equal computations push once";
  EXPECT_THAT(
      erst[0],
      StartsWith(
          R"({"follower":{"betrieb":{"fahren":0,"heim":0,"ruht":[]},"kind":"hello","leader":false,)"
          R"("ohneAuskunft":{"bloecke":{},"weichen":{}},"portal":{"angemeldet":false},"projekt":")"));
  EXPECT_THAT(erst[0], HasSubstr(R"("seq":{"ablauf":0,"blocklock":0,"booster":0,"fahrweg":0,)"
                                 R"("kommandolisten":0,"kurven":0,"routes":0,"signale":0,)"
                                 R"("turnout":0},"sprache":")"));
  EXPECT_THAT(erst[0], HasSubstr(R"(,"topoBlocks":0,"webSig":")" + webui::Signatur() + R"("}})"));

  // The counters stand in the hello but are left out when two hellos are compared. The change is
  // not lost: the next hello, pushed for the language, shows "routes":1.
  f().seq().routes.fetch_add(1);
  f().followerBroadcastHelloBeiAenderung();
  EXPECT_TRUE(abholen(abo).empty()) << "a change of the counters alone pushes nothing";

  // Choosing another language on this computer pushes the whole hello.
  s->oberflaeche().lokal = [](const http::Request&) { return true; };
  // Picks whichever language is not in force, since choosing the current one would change nothing
  // and push no hello.
  const std::string jetzt = s->oberflaeche().sprache().Lesen().gilt;
  const std::string andere = jetzt == "en" ? "de" : "en";
  EXPECT_EQ(anfrage("POST", "/api/ui/sprache", R"({"sprache":")" + andere + R"("})").status(), 200);
  std::vector<std::string> neu = abholen(abo);
  ASSERT_EQ(neu.size(), 1u);
  EXPECT_THAT(neu[0], HasSubstr(R"("sprache":")" + andere + R"(")"));
  EXPECT_THAT(neu[0], HasSubstr(R"("routes":1,)"));
}

// A debug request that finds the engine not running: taken but unanswered, or not taken.
TEST_F(FollowerTest, DebugWithoutARunningEngineAnswers503AfterTwoSecondsEach) {
  base::Time vorher = uhr.now();
  http::Recorder w = anfrage("GET", "/api/follower/debug");
  // The request's task waits on the simulated clock, so the wait can be checked to be exactly 2 s.
  EXPECT_EQ(uhr.now().sub(vorher), std::chrono::seconds(2));
  EXPECT_EQ(w.status(), 503);
  EXPECT_EQ(w.body(), "timeout\n");
  EXPECT_THAT(w.header().get("Content-Type"), StartsWith("text/plain"));
  EXPECT_EQ(f().inbox().len(), 1u) << "the inbox took it";

  // Fills the remaining places with debug requests of the test's own and keeps their answer
  // channels. Each channel has room for one answer, so the engine can reply later though nobody is
  // receiving.
  std::vector<base::Chan<json::Value>> eigene;
  while (f().inbox().len() < follower::kFollowerInboxPlatz) {
    eigene.push_back(base::Chan<json::Value>::make(1));
    followerInput m;
    m.debug = eigene.back();
    ASSERT_TRUE(f().inbox().offer(std::move(m), base::Offer::reportFull));
  }
  vorher = uhr.now();
  w = anfrage("POST", "/api/follower/debug");
  EXPECT_EQ(uhr.now().sub(vorher), std::chrono::seconds(2));
  EXPECT_EQ(w.status(), 503);
  // Both failures answer 503 and only the text tells them apart: "timeout" was taken but not
  // answered, this one found no place in the inbox for 2 s.
  EXPECT_EQ(w.body(), "follower engine busy\n");

  // Started afterwards, the engine answers every waiting request, the abandoned one too,
  // without blocking, and then the route works.
  s->start();
  // Lets the engine work through the backlog before the answers are counted.
  uhr.waitIdle();
  for (const auto& k : eigene) EXPECT_EQ(k.len(), 1u);
  EXPECT_EQ(f().inbox().len(), 0u);
  w = anfrage("GET", "/api/follower/debug");
  EXPECT_EQ(w.status(), 200);
  EXPECT_THAT(w.body(), HasSubstr(R"("topoBlocks":0)"));
  s->stop();
}

TEST_F(FollowerTest, TheEngineTicksEvery100msAndStopJoinsItAndItsSenders) {
  std::vector<base::Duration> takte;
  // Taken before start() with no sleep in between, so the first tick must read exactly 100 ms.
  const base::Time start = uhr.now();
  // This hook and the ones below write to locals of the test by reference, so the engine has to be
  // joined before the test returns.
  f().nachbarn.taktStempeln = [&](follower::followerLauf&, base::Time now) {
    takte.push_back(now.sub(start));
  };
  bool senderZuEnde = false;
  // This sender waits for nothing but its context. stop() therefore has to cancel the context and
  // then wait for the task; the flag is checked right after stop() returns.
  f().nachbarn.sender.push_back([&](base::Context ctx) {
    base::select(base::recvCase(ctx.done()));
    senderZuEnde = true;
  });
  std::vector<std::string> reihe;
  f().nachbarn.loadLocoFns = [&] { reihe.push_back("loadLocoFns"); };
  f().nachbarn.loadLocoDirs = [&] { reihe.push_back("loadLocoDirs"); };
  f().nachbarn.backfillTrainOrient = [&] { reihe.push_back("backfillTrainOrient"); };
  f().nachbarn.blockLockSnapshot = [] { return std::map<std::string, bool>{{"B1", true}}; };
  std::vector<std::string> getrimmt;
  f().nachbarn.trimHeldForLock = [&](const std::string& b, auto&) { getrimmt.push_back(b); };
  s->start();
  // Checked without any sleep: the three loaders have run, in this order, by the time start()
  // returns.
  EXPECT_THAT(reihe, ElementsAre("loadLocoFns", "loadLocoDirs", "backfillTrainOrient"));
  // Ends halfway between the fifth and the sixth tick, so the count does not depend on what
  // happens exactly at a tick.
  uhr.sleep(std::chrono::milliseconds(550));
  EXPECT_THAT(takte, ElementsAre(std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                 std::chrono::milliseconds(300), std::chrono::milliseconds(400),
                                 std::chrono::milliseconds(500)));
  EXPECT_THAT(getrimmt, ElementsAre("B1")) << "the saved locks reached the engine at its start";

  s->stop();
  EXPECT_TRUE(senderZuEnde);
  const size_t bisher = takte.size();
  auto spaet = base::Chan<bool>::make(1);
  followerInput m;
  m.belegt = follower::followerBelegtQuery{"B1", spaet};
  // The inbox still takes messages after the stop, so a successful offer is no sign that somebody
  // will answer.
  EXPECT_TRUE(f().inbox().offer(std::move(m), base::Offer::reportFull));
  // Time for ten ticks, had the ticker survived the stop.
  uhr.sleep(std::chrono::seconds(1));
  EXPECT_EQ(spaet.len(), 0u) << "a message posted after the stop stays unread";
  EXPECT_EQ(takte.size(), bisher);
}

TEST_F(FollowerTest, TheStreamGreetsWithTheHelloThenPingsEvery20s) {
  Schreiber w;
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  auto ende = base::Chan<base::Unit>::make(1);
  // The handler returns only when its context ends, so it needs a task of its own; ende reports
  // that it has returned.
  tasks.go([&, ctx = ctx](base::Context) {
    http::Request r = http::newRequest("GET", "/api/follower/stream").withContext(ctx);
    f().handleFollowerStream(w, r);
    ende.send({});
  });
  EXPECT_EQ(*w.stapel.recv(), "") << "the head is flushed first";
  auto hallo = frames(*w.stapel.recv());
  ASSERT_EQ(hallo.size(), 1u);
  EXPECT_EQ(hallo[0].first, "follower");
  EXPECT_THAT(hallo[0].second, StartsWith(R"({"follower":{"betrieb":{"fahren":0,"heim":0,"ruht":[]},"kind":"hello",)"));
  EXPECT_EQ(w.header().get("Content-Type"), "text/event-stream");

  const base::Time offen = uhr.now();
  // Puts a frame between two pings. The pings are still expected at 20 s and 40 s after the
  // opening, so a frame sent in between does not restart their interval.
  uhr.sleep(std::chrono::seconds(7));
  f().followerBroadcastAllHalt("aus");
  EXPECT_EQ(*w.stapel.recv(),
            "event: follower\ndata: {\"follower\":{\"kind\":\"allhalt\",\"mode\":\"aus\"}}\n\n");
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(*w.stapel.recv(), ": ping\n\n");
    EXPECT_EQ(uhr.now().sub(offen), i * kFollowerStreamPing);
  }
  cancel();
  // Waits for the handler to return before counting, since it gives up its subscription on the way
  // out.
  ende.recv();
  EXPECT_EQ(f().hub().abonnenten(), 0u);

  http::Recorder nein;
  http::Request post = http::newRequest("POST", "/api/follower/stream");
  // Called directly and not in a task: a refused method has to return at once instead of opening a
  // stream.
  f().handleFollowerStream(nein, post);
  EXPECT_EQ(nein.status(), 405);
  EXPECT_EQ(nein.body(), "Methode nicht erlaubt\n");
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

// The engine's tick runs the device watch: a changed interface status reaches the follower's
// subscribers as one "geraete" message.
TEST_F(FollowerTest, TheTickSendsTheDeviceWatchsMessageThroughTheHub) {
  base::Chan<followerFrame> abo = f().hub().subscribe();
  s->start();
  // Two ticks pass and their frames are thrown away, so the first messages of the start are not
  // counted below.
  uhr.sleep(std::chrono::milliseconds(250));
  (void)abholen(abo);
  {
    base::MutexLock lock(s->mu);
    // statusesLocked() is called with s->mu held, as the engine's task is running at the same
    // time.
    s->treiber().statusesLocked()["z"] = InterfaceRuntime{.Status = "online", .Online = true};
  }
  // Covers more than one further tick. The status changed once, so a watch that reported it again
  // at each tick would give a count above 1.
  uhr.sleep(std::chrono::milliseconds(250));
  s->stop();
  std::vector<std::string> frames = abholen(abo);
  // Counts only device messages that name interface "z"; other frames of the running engine do not
  // matter.
  const auto geraete = std::ranges::count_if(frames, [](const std::string& fr) {
    return fr.find("\"kind\":\"geraete\"") != std::string::npos &&
           fr.find("\"z\":{") != std::string::npos;
  });
  EXPECT_EQ(geraete, 1) << ::testing::PrintToString(frames);
}

}  // namespace
}  // namespace talvor::server
