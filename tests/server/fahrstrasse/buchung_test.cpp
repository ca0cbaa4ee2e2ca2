// The booking and release endpoints over real HTTP on 127.0.0.1: their refusals, a booking
// the engine refuses, the switching of a booked window in the request's task with hand
// turnouts and a failing command, the zig-zag hand-over and both its time-outs, and release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "follower/topo.h"
#include "base/select.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

// The parameters travel in the query string, so the body is empty and Content-Length is 0. The
// method is exchangeable so that EndpointRefusals can send a GET to the same paths.
std::string post(const std::string& pfad, const std::string& methode = "POST") {
  return methode + " " + pfad +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

// Builds a turnout whose ID comes from its address: 7 becomes "w7", the key under which the tests
// record and look up reported positions. All turnouts sit on interface "sim", which the server set
// up here does not have, so a test that expects successful switching has to replace
// weicheAutomatischStellen.
follower::FollowerVia weiche(const std::string& name, int64_t addr, int64_t pos,
                             bool hand = false, bool spring = false) {
  follower::FollowerVia v;
  v.ID = "w" + std::to_string(addr);
  v.Name = name;
  v.Itf = "sim";
  v.Addr = addr;
  v.Pos = pos;
  v.Hand = hand;
  v.Spring = spring;
  return v;
}

// Runs a server behind a real HTTP listener and lets a test replace single callbacks of the
// engine. The two flags hold such callbacks in a wait loop, which makes the engine look stalled
// from the endpoint's side.
class BuchungHttp : public ::testing::Test {
 protected:
  // The environment answers "1" for DRAVO_DISPATCHER if asked to and an empty string for every
  // other name. The listener's address is needed to construct the server, while the listener needs
  // the server's routes, so http_ gives its address before it is started.
  void starten(bool dispatcher, bool online) {
    ServerUmgebung u = stilleUmgebung([dispatcher](std::string_view name) {
      return dispatcher && name == "DRAVO_DISPATCHER" ? std::string("1") : std::string();
    });
    server = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    {
      // hardwareOnline is set under the server's mutex and before the routes are served, so the
      // first request already sees the wanted state.
      base::MutexLock lock(server->mu);
      server->hardwareOnline = online;
    }
    http_.starten(server->Routes());
    server->start();
  }
  // The flags are cleared first, so that a callback still waiting leaves its loop at the next 10
  // ms check instead of holding up the shutdown. HTTP ends before the server stops, and server is
  // null if a test never called starten.
  void TearDown() override {
    stau.store(false);
    planStau.store(false);
    http_.beenden();
    if (server) server->stop();
  }
  Antwort senden(const std::string& pfad, const std::string& methode = "POST") {
    return zerlegen(anfrage(http_.adresse(), post(pfad, methode)));
  }
  // Looks for the text as a part of a line, so callers can leave out whatever the log puts around
  // it.
  bool imLog(std::string_view text) {
    for (const std::string& z : server->logRing().zeilen())
      if (z.find(text) != std::string::npos) return true;
    return false;
  }
  // The engine books with this answer and remembers what it was asked.
  void buchtMit(follower::followerBookResult r) {
    // The result is captured by value, so each booking until the next replacement gets the same
    // answer.
    server->follower().nachbarn.followerAnswerBook =
        [this, r](follower::followerLauf&, follower::followerBookMsg& m) {
          // Waits at most 1000 times 10 ms, about 10 seconds, so a flag left set cannot block the
          // engine forever. The request is recorded only after the wait.
          for (int i = 0; i < 1000 && stau.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          std::lock_guard<std::mutex> l(mu);
          gefragt.push_back(m);
          return r;
        };
  }

  EchterHttpServer http_;
  std::unique_ptr<Server> server;
  std::atomic<bool> stau{false};
  std::atomic<bool> planStau{false};
  // Guards gefragt, which the engine's callback fills while the test runs in another thread.
  std::mutex mu;
  std::vector<follower::followerBookMsg> gefragt;
};

// The hardware is online here, so the 403 can only come from the dispatcher switch.
TEST_F(BuchungHttp, DispatcherOffRefuses) {
  starten(false, true);
  const Antwort a = senden("/api/follower/book?train=T&to=C");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Fahrstraßen-Dispatcher ist aus (DRAVO_DISPATCHER=1 nötig)\n");
}

// The offline refusal comes first because it hides the parameter checks: the very request that
// gets 503 is complete. Once the flag is turned on in the running server, the table reaches the
// checks behind it.
TEST_F(BuchungHttp, EndpointRefusals) {
  starten(true, false);
  Antwort a = senden("/api/follower/book?train=T&to=C");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "Hardware ist offline. Bitte ein Interface online schalten.\n");
  {
    base::MutexLock lock(server->mu);
    server->hardwareOnline = true;
  }
  struct Fall {
    std::string pfad, methode;
    int status;
    std::string text;
  };
  // A train of "%20" decodes to a single blank and counts as missing, so the name is trimmed
  // before the check. The GET rows carry complete parameters, which leaves the method as the sole
  // ground for their 405.
  for (const Fall& f : {
           Fall{"/api/follower/book?train=T", "POST", 400, "Parameter train + to erforderlich\n"},
           Fall{"/api/follower/book?train=%20&to=C", "POST", 400,
                "Parameter train + to erforderlich\n"},
           Fall{"/api/follower/book?train=T&to=C", "GET", 405, "Methode nicht erlaubt\n"},
           Fall{"/api/follower/release", "POST", 400, "Parameter train erforderlich\n"},
           Fall{"/api/follower/release?train=T", "GET", 405, "Methode nicht erlaubt\n"},
       }) {
    const Antwort r = senden(f.pfad, f.methode);
    EXPECT_EQ(r.status, f.status) << f.pfad;
    EXPECT_EQ(r.body, f.text) << f.pfad;
  }
}

// A refusal by the engine is an ordinary answer with status 200 and a reason, unlike the
// endpoint's own 4xx and 503 refusals. The blanks around T are gone in both the answer and the
// log. Releasing a train that holds nothing also succeeds, with "released":false.
TEST_F(BuchungHttp, AnUnplacedTrainIsRefused) {
  starten(true, true);
  const Antwort a = senden("/api/follower/book?train=%20T%20&to=C");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"train":"T","to":"C","booked":false,"reason":"train-not-placed","gesperrt":false})"
                    "\n");
  EXPECT_TRUE(imLog("B1.6.3: Buchung T → C ABGELEHNT — train-not-placed"));
  EXPECT_EQ(senden("/api/follower/release?train=T").body, R"({"train":"T","released":false})"
                                                          "\n");
}

TEST_F(BuchungHttp, AsisAndRangierOnlyByOne) {
  starten(true, true);
  follower::followerBookResult nein;
  nein.Reason = "kein Weg";
  buchtMit(nein);
  // Only the exact value "1" sets a flag; "true", "ja" and a missing parameter leave it off. Each
  // request is answered before the next one is sent, so gefragt[0] to gefragt[2] follow the order
  // of this list.
  for (const char* q : {"&asis=1&rangier=1", "&asis=true&rangier=ja", ""})
    ASSERT_EQ(senden(std::string("/api/follower/book?train=T&to=C") + q).status, 200);
  std::lock_guard<std::mutex> l(mu);
  ASSERT_EQ(gefragt.size(), 3u);
  EXPECT_TRUE(gefragt[0].AsIs && gefragt[0].Rangier);
  EXPECT_FALSE(gefragt[1].AsIs || gefragt[1].Rangier);
  EXPECT_FALSE(gefragt[2].AsIs || gefragt[2].Rangier);
  // Both flags are set without any parameter asking for them: the endpoint marks the booking as an
  // operator's with a named target.
  EXPECT_TRUE(gefragt[0].Bediener && gefragt[0].ZielBenannt);
}

TEST_F(BuchungHttp, AStalledEngineAnswers503) {
  starten(true, true);
  buchtMit(follower::followerBookResult{});
  // Set before the request, so the engine's callback is held from its start. The endpoint must
  // give up before that callback's limit of about 10 seconds, otherwise the default result would
  // be answered instead of 503. TearDown clears the flag.
  stau.store(true);
  const Antwort a = senden("/api/follower/book?train=T&to=C");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "Follower-Engine antwortet nicht\n");
}

// A successful booking with the given hops as its start window. Gen 4 must come back in the
// confirmation, and "planned" 1 appears in the log as "plus 1 geplant". The end is D and the
// blocks are C and D whatever hops and target a test uses, so only tests that go to D compare
// them.
follower::followerBookResult gebucht(std::vector<follower::routeHop> hops) {
  follower::followerBookResult r;
  r.OK = true;
  r.Hops = std::move(hops);
  r.Gen = 4;
  r.Info["from"] = json::Value(std::string("A"));
  r.Info["end"] = json::Value(std::string("D"));
  json::Value::Array bloecke;
  for (const char* b : {"C", "D"}) bloecke.push_back(json::Value(std::string(b)));
  r.Info["blocks"] = json::Value(bloecke);
  r.Info["planned"] = json::Value(1.0);
  return r;
}

TEST_F(BuchungHttp, TheWindowIsSwitchedInTheRequestsTask) {
  starten(true, true);
  // Reported positions decide the "lage" of turnouts that are not switched. w7 is reported in 1
  // while the route needs 0, so it lies wrong; w8 matches; w9 gets no report and stays unknown.
  server->weichen().recordTurnoutPos("w7", 1);
  server->weichen().recordTurnoutPos("w8", 0);
  follower::routeHop c;
  c.Block = "C";
  // One turnout of each kind: W1 is switched, H and the unnamed one are hand turnouts, F is a
  // spring turnout. The empty name makes the answer fall back to the ID, giving "Weiche w9".
  c.Via = {weiche("W1", 5, 1), weiche("H", 7, 0, true), weiche("F", 8, 0, false, true),
           weiche("", 9, 1, true)};
  buchtMit(gebucht({c}));
  std::vector<int64_t> gesendet;
  std::vector<std::pair<int64_t, int64_t>> bestaetigt;
  server->follower().buchung.weicheAutomatischStellen =
      [&](const base::Context&, const std::string& train, const follower::FollowerVia& v) {
        EXPECT_EQ(train, "T");
        gesendet.push_back(v.Addr);
        return base::Result<void>();
      };
  // The confirmation carries all four turnouts of the hop, including the three that were not
  // switched.
  server->follower().buchung.stellBestaetigen =
      [&](const std::string&, int64_t hop, int64_t gen, bool ok, const std::string&,
          const std::vector<follower::FollowerVia>& w) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(w.size(), 4u);
        bestaetigt.emplace_back(hop, gen);
      };
  const Antwort a = senden("/api/follower/book?train=T&to=D");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            R"({"train":"T","to":"D","booked":true,"end":"D","blocks":["C","D"],)"
            R"("switched":[{"block":"C","label":"W1","displayAddr":5}],"skipped":[)"
            R"j({"block":"C","label":"H","displayAddr":7,"kind":"Handweiche","lage":"liegt FALSCH (gemeldet: Stellung 1, Route braucht 0) — bitte umlegen und melden"},)j"
            R"j({"block":"C","label":"F","displayAddr":8,"kind":"Federzunge","lage":"richtig (gemeldet)"},)j"
            R"({"block":"C","label":"Weiche w9","displayAddr":9,"kind":"Handweiche","lage":"unbekannt — bitte prüfen und melden"}]})"
            "\n");
  // Only address 5 got a command; hand and spring turnouts are reported under "skipped" but never
  // sent.
  EXPECT_EQ(gesendet, (std::vector<int64_t>{5}));
  // One confirmation for the one hop: hop index 0 with the generation 4 from gebucht.
  EXPECT_EQ(bestaetigt, (std::vector<std::pair<int64_t, int64_t>>{{0, 4}}));
  EXPECT_TRUE(imLog("B1.6.3/B2: Fahrstraße GEBUCHT — T → D (Start-Fenster 1 Hop(s), plus 1 "
                    "geplant bis D; 1 Weiche(n) gestellt, 3 Hand/Feder). Keine Lok bewegt."));
}

// Two hops with the addresses 5, 6 and 7, of which 6 fails. The switching stops there, so 7 is
// never sent, and the booking is released once. Hop C is not confirmed either, although its own
// turnout was switched.
TEST_F(BuchungHttp, AFailingTurnoutGivesTheBookingBack) {
  starten(true, true);
  follower::routeHop c;
  c.Block = "C";
  c.Via = {weiche("W1", 5, 1)};
  follower::routeHop d;
  d.Block = "D";
  d.Via = {weiche("W2", 6, 0), weiche("W3", 7, 1)};
  buchtMit(gebucht({c, d}));
  std::vector<int64_t> gesendet;
  server->follower().buchung.weicheAutomatischStellen =
      [&](const base::Context&, const std::string&, const follower::FollowerVia& v) {
        gesendet.push_back(v.Addr);
        // Both arms name base::Result<void>, which gives the conditional expression one common
        // type.
        return v.Addr == 6 ? base::Result<void>(std::unexpected(base::Error("Zentrale weg")))
                           : base::Result<void>();
      };
  std::atomic<int> freigaben{0};
  server->follower().nachbarn.followerAnswerRelease =
      [&](follower::followerLauf&, const follower::followerReleaseMsg& m) {
        EXPECT_EQ(m.Train, "T");
        // The release that follows a failed command is the server's own, so it must not be marked
        // as coming from the operator.
        EXPECT_FALSE(m.Bediener);
        ++freigaben;
        return true;
      };
  bool bestaetigt = false;
  server->follower().buchung.stellBestaetigen =
      [&](const std::string&, int64_t, int64_t, bool, const std::string&,
          const std::vector<follower::FollowerVia>&) { bestaetigt = true; };
  const Antwort a = senden("/api/follower/book?train=T&to=D");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"train":"T","to":"D","booked":false,"error":"Zentrale weg",)"
                    R"("failedAt":{"block":"D","addr":6},"note":"Buchung wieder freigegeben"})"
                    "\n");
  EXPECT_EQ(gesendet, (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(freigaben.load(), 1);
  EXPECT_FALSE(bestaetigt);
}

// The program's own switching: a turnout whose interface does not exist is not switched and
// the booking goes back.
TEST_F(BuchungHttp, TheOwnSwitchingGivesTheBookingBackWithoutInterface) {
  // weicheAutomatischStellen is left alone here, so the request runs into the real switching code,
  // which finds no interface "sim".
  starten(true, true);
  follower::routeHop c;
  c.Block = "C";
  c.Via = {weiche("W1", 5, 1)};
  buchtMit(gebucht({c}));
  const Antwort a = senden("/api/follower/book?train=T&to=D");
  EXPECT_THAT(a.body, HasSubstr(R"("booked":false,"error":"kein Schaltinterface \"sim\"",)"
                                R"("failedAt":{"block":"C","addr":5})"));
  // A command that failed must leave no position behind for w5, or later bookings would take the
  // turnout as reported.
  EXPECT_EQ(server->weichen().turnoutPosSnapshot().count("w5"), 0u);
}

// Three bookings with the same result, each with a different plan answer: the engine's own, a
// replacement that records the message, and one that stalls.
TEST_F(BuchungHttp, ZigZagStagesGoToTheEngine) {
  starten(true, true);
  follower::routeHop c;
  c.Block = "C";
  follower::followerBookResult r = gebucht({c});
  // The stages C and E are what turns the booking into a zig-zag; the server hands them on as a
  // plan after the booking.
  r.Stopps = {"C", "E"};
  buchtMit(r);
  // The engine's own answer takes the stages as the train's chain.
  Antwort a = senden("/api/follower/book?train=T&to=E&rangier=1");
  EXPECT_THAT(a.body, HasSubstr(R"("skipped":[],"saege":["C","E"]})"));
  EXPECT_TRUE(imLog("PLAN: T — Wegpunkt-Kette (einmalig): C → E"));
  std::vector<std::string> stopps;
  server->follower().nachbarn.followerAnswerPlan = [&](follower::followerLauf&,
                                                       const follower::followerPlanMsg& m) {
    // The chain is marked as a shunting plan that comes from a booking and runs once, not in a
    // loop.
    EXPECT_TRUE(m.Rangier && m.AusBuchung && !m.Loop);
    stopps = m.Stops;
    // An empty string accepts the plan, so the answer lists the stages under "saege".
    return std::string();
  };
  a = senden("/api/follower/book?train=T&to=E&rangier=1");
  EXPECT_THAT(a.body, HasSubstr(R"("skipped":[],"saege":["C","E"]})"));
  EXPECT_EQ(stopps, (std::vector<std::string>{"C", "E"}));

  // A plan the engine does not confirm: the answer carries the logged sentence.
  server->follower().nachbarn.followerAnswerPlan = [&](follower::followerLauf&,
                                                       const follower::followerPlanMsg&) {
    for (int i = 0; i < 1000 && planStau.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::string();
  };
  // The flag holds only the plan callback; the booking before it is still answered. It is cleared
  // right after the answer so that the engine can go on.
  planStau.store(true);
  a = senden("/api/follower/book?train=T&to=E&rangier=1");
  planStau.store(false);
  const std::string satz =
      "AUTO: T — Sägefahrt: keine Bestätigung für die Etappen-Kette; am Umkehrpunkt nachsehen.";
  EXPECT_THAT(a.body, HasSubstr(R"("saegeAbgelehnt":")" + satz + R"("})"));
  EXPECT_TRUE(imLog(satz));
}

// The engine's inbox is full when the chain is posted: the answer says the chain was not
// taken, and the engine never gets it.
TEST_F(BuchungHttp, AZigZagChainTheInboxDoesNotTakeIsReported) {
  starten(true, true);
  follower::routeHop c;
  c.Block = "C";
  follower::followerBookResult r = gebucht({c});
  r.Stopps = {"C", "E"};
  buchtMit(r);
  std::atomic<bool> steht{false};
  std::atomic<int> ketten{0};
  server->follower().nachbarn.followerAnswerPlan = [&](follower::followerLauf&,
                                                       const follower::followerPlanMsg& m) {
    // Counts chains that come from a booking. The plan for U posted below leaves AusBuchung unset
    // and so does not count.
    if (m.AusBuchung) ++ketten;
    steht.store(true);
    for (int i = 0; i < 1000 && planStau.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::string();
  };
  // Just before the chain goes out the engine hangs in another plan and its inbox fills up.
  std::vector<base::Chan<json::Value>> fuellung;
  // This callback serves as a hook: it runs in the request's task after the booking and before the
  // chain is posted, the one moment at which the inbox has to be full.
  server->follower().buchung.stellBestaetigen = [&](const std::string&, int64_t, int64_t, bool,
                                                    const std::string&,
                                                    const std::vector<follower::FollowerVia>&) {
    planStau.store(true);
    follower::followerInput p;
    p.plan = follower::followerPlanMsg{};
    p.plan->Train = "U";
    p.plan->Reply = base::Chan<bool>::make(1);
    ASSERT_TRUE(server->follower().inbox().offer(std::move(p), base::Offer::reportFull));
    // Waits up to 5 seconds until the engine is inside the plan callback. Filling the inbox
    // earlier would race with an engine that still takes messages out.
    for (int i = 0; i < 500 && !steht.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(steht.load());
    // Offers debug requests until one is refused. The channel is stored before the offer, so the
    // last entry of fuellung belongs to the refused request and the one before it to the last
    // accepted.
    for (;;) {
      follower::followerInput d;
      d.debug = base::Chan<json::Value>::make(1);
      fuellung.push_back(*d.debug);
      if (!server->follower().inbox().offer(std::move(d), base::Offer::reportFull)) break;
    }
  };
  const Antwort a = senden("/api/follower/book?train=T&to=E&rangier=1");
  planStau.store(false);
  const std::string satz =
      "AUTO: T — Sägefahrt: die Engine nahm die Etappen-Kette nicht an; der Zug hält am ersten "
      "Umkehrpunkt.";
  EXPECT_THAT(a.body, HasSubstr(R"("booked":true)"));
  EXPECT_THAT(a.body, HasSubstr(R"("saegeAbgelehnt":")" + satz + R"("})"));
  EXPECT_TRUE(imLog(satz));
  // Once the engine has worked through its inbox, it still never had the chain.
  ASSERT_FALSE(fuellung.empty());
  bool leer = false;
  // With three accepted requests and a fourth refused, size() is 4 and index 2 is the last
  // accepted one. Its answer shows that the engine has worked through everything queued before it,
  // so a chain in the inbox would have been counted by now.
  base::select(base::recvCase(fuellung[fuellung.size() - 2],
                              [&](std::optional<json::Value> v) { leer = v.has_value(); }),
               base::timeoutCase(base::realClock(), std::chrono::seconds(20)));
  ASSERT_TRUE(leer);
  EXPECT_EQ(ketten.load(), 0);
}

// T (100 cm) in A; W1 (address 5) leads from A's end 1 to B in position 0 and to C in 1.
class BuchungKarte : public BuchungHttp {
 protected:
  // The map goes into the inbox before the placement, because the train is placed in block A,
  // which the engine must know by then.
  void SetUp() override {
    starten(true, true);
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    const auto block = [](const char* id) {
      follower::FollowerBlock b;
      b.ID = id;
      b.CmLen = 200;
      b.Ends.resize(2);
      return b;
    };
    follower::FollowerBlock a = block("A"), b = block("B"), c = block("C");
    // Both hops use the same turnout and differ only in the position they need, so the target of a
    // booking decides how W1 is switched.
    const auto hop = [](const char* nach, int64_t pos) {
      follower::FollowerHop h;
      h.Block = nach;
      h.ToEnd = 0;
      h.Via.push_back(weiche("W1", 5, pos));
      return h;
    };
    a.Ends[1].push_back(hop("B", 0));
    a.Ends[1].push_back(hop("C", 1));
    for (auto* x : {&a, &b, &c}) m.topo->Blocks.push_back(*x);
    ASSERT_TRUE(server->follower().inbox().offer(std::move(m), base::Offer::reportFull));
    follower::followerInput p;
    // vorwaerts is read here, so a derived fixture has to change it before calling this SetUp.
    p.place = follower::followerPlaceMsg{.Train = "T", .Block = "A", .ForwardEnd = vorwaerts};
    ASSERT_TRUE(server->follower().inbox().offer(std::move(p), base::Offer::reportFull));
  }
  json::Value dump() {
    return zerlegen(anfrage(http_.adresse(), post("/api/follower/debug"))).json();
  }
  int64_t vorwaerts = 1;
};

// Neither the booking nor the release is replaced, so the route search, the reservation and the
// release are the engine's own. Only the turnout command is recorded instead of sent.
TEST_F(BuchungKarte, BooksThroughTheEnginesOwnAnswer) {
  std::vector<std::pair<int64_t, int64_t>> gesendet;
  server->follower().buchung.weicheAutomatischStellen =
      [&](const base::Context&, const std::string&, const follower::FollowerVia& v) {
        gesendet.emplace_back(v.Addr, v.Pos);
        return base::Result<void>();
      };
  const Antwort a = senden("/api/follower/book?train=T&to=C");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"train":"T","to":"C","booked":true,"end":"C","blocks":["C"],)"
                    R"("switched":[{"block":"C","label":"W1","displayAddr":5}],"skipped":[]})"
                    "\n");
  // C lies behind position 1 of W1; a booking to B would need position 0.
  EXPECT_EQ(gesendet, (std::vector<std::pair<int64_t, int64_t>>{{5, 1}}));
  EXPECT_TRUE(imLog("B1.6.3/B2: Fahrstraße GEBUCHT — T → C (Start-Fenster 1 Hop(s), plus 0 "
                    "geplant bis C; 1 Weiche(n) gestellt, 0 Hand/Feder). Keine Lok bewegt."));
  // Kept in a variable because held points into it.
  const json::Value d = dump();
  const json::Value* held = d.find("held")->find("T");
  ASSERT_NE(held, nullptr);
  // Both values are hop indexes: the route has the single hop A to C, so 0 means that it is booked
  // and, after the switching, confirmed.
  EXPECT_EQ(held->find("bookedTo")->asNumber(), 0);
  EXPECT_EQ(held->find("confirmedTo")->asNumber(), 0);
  EXPECT_EQ(d.find("reservedBlocks")->find("C")->asString(), "T");

  EXPECT_EQ(senden("/api/follower/release?train=T").body, R"({"train":"T","released":true})"
                                                          "\n");
  // The first release has emptied the booking, so a repeated one finds nothing and says so without
  // an error.
  EXPECT_EQ(senden("/api/follower/release?train=T").body, R"({"train":"T","released":false})"
                                                          "\n");
  EXPECT_EQ(dump().find("reservedBlocks")->find("C"), nullptr);
}

// The first target is the block T stands in, the second is missing from the map; each gets its own
// reason.
TEST_F(BuchungKarte, NoRouteSaysWhy) {
  const Antwort a = senden("/api/follower/book?train=T&to=A");
  EXPECT_THAT(a.body, HasSubstr(R"("booked":false,"reason":"Start und Ziel sind derselbe Block")"));
  const Antwort b = senden("/api/follower/book?train=T&to=X");
  EXPECT_THAT(b.body, HasSubstr("der Zielblock X steht nicht in der Fahr-Landkarte"));
}

class BuchungOhneRichtung : public BuchungKarte {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which already posts the placement with this value.
    vorwaerts = -1;
    BuchungKarte::SetUp();
  }
};

// C is reachable on this map, so the refusal is due to the missing direction alone.
TEST_F(BuchungOhneRichtung, AnUncalibratedTrainIsRefusedBeforeAnySearch) {
  const Antwort a = senden("/api/follower/book?train=T&to=C");
  EXPECT_EQ(a.body, R"({"train":"T","to":"C","booked":false,"reason":"Fahrtrichtung nicht )"
                    R"(geeicht — einmal kurz von Hand fahren (der erste Melder eicht), dann )"
                    R"(buchen","gesperrt":false})"
                    "\n");
}

}  // namespace
}  // namespace talvor::server
