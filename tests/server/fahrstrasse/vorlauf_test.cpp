// A new booking while the tail still stands on the old route, the own tail in the way of a
// route, a shunting move's first leg, and the operator's two-step release: the booking and release answers on the server's
// dispatcher, and the release endpoint over real HTTP with the engine on the simulated layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/sim_anlage/sim_anlage.h"
#include "follower/halten.h"
#include "server/fahrstrasse/buchen.h"
#include "server/fahrstrasse/freigabe.h"
#include "server/fahrstrasse/saege_karte.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"
#include "server/weichen/weichen.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using follower::routeHop;

// A —— B —W4(0)— C —— D; out of C's end 0 a second track leads to E over W4 in position 1.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"1.2","lenCm":100}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0,"via":[{"id":"W4","name":"W4","itf":"s","addr":4,"proto":"dcc","pos":0}]}]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"B","toEnd":1,"via":[{"id":"W4","name":"W4","itf":"s","addr":4,"proto":"dcc","pos":0}]},
           {"block":"E","toEnd":1,"via":[{"id":"W4","name":"W4","itf":"s","addr":4,"proto":"dcc","pos":1}]}],
          [{"block":"D","toEnd":0}]]},
 {"id":"D","cmLen":100,"melders":[{"itf":"s","addr":"1.4","lenCm":100}],"ends":[[{"block":"C","toEnd":1}],[]]},
 {"id":"E","cmLen":100,"melders":[{"itf":"s","addr":"1.5","lenCm":100}],
  "ends":[[],[{"block":"C","toEnd":0,"via":[{"id":"W4","name":"W4","itf":"s","addr":4,"proto":"dcc","pos":1}]}]]}]})";

// Key of W4 in the dispatcher's and the world's turnout maps: interface, address and protocol as
// the map gives them. recordTurnoutPos takes the ID "W4" instead, so the two must not be swapped.
constexpr std::string_view kW4 = "s|4|dcc";

// stampFacing runs only after the last block is in the map. EXPECT is used because an ASSERT
// cannot leave a function that returns a value; a broken map is reported and the test goes on.
follower::FahrKarte karteAus() {
  follower::FollowerTopo topo;
  EXPECT_TRUE(json::unmarshal(kKarte, topo));
  follower::FahrKarte k;
  for (const follower::FollowerBlock& b : topo.Blocks) k[b.ID] = b;
  follower::stampFacing(k);
  return k;
}

// The hop of the map from `von` through `ende` into `nach`.
routeHop hopAus(const follower::FahrKarte& k, const std::string& von, int64_t ende,
                const std::string& nach) {
  // Takes the first hop into `nach`. That is enough here, since no end of this map lists the same
  // neighbour twice; an unknown `von` or `ende` is not caught.
  for (const follower::FollowerHop& h : k.at(von).Ends[static_cast<size_t>(ende)])
    if (h.Block == nach) {
      routeHop r;
      r.Block = h.Block;
      r.ToEnd = h.ToEnd;
      r.ConnCm = h.ConnCm;
      r.Via = h.Via;
      return r;
    }
  // Without a match the test is marked as failed, but the caller still gets a hop with an empty
  // block.
  ADD_FAILURE() << von << " → " << nach;
  return {};
}

// Counts entries, not occurrences: an entry holding the text twice adds one. The search runs over
// the entry's JSON form, so a text with quotes would have to be given escaped.
size_t logbuchZahl(Server& s, std::string_view text) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s.mu);
  size_t n = 0;
  for (const json::Value& e : s.project.Logbuch)
    if (json::marshal(e).value_or("").find(text) != std::string::npos) ++n;
  return n;
}

// The logbook entries whose text contains `text`, as "kind sev name: msg".
std::vector<std::string> logbuchEintraege(Server& s, std::string_view text)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s.mu);
  std::vector<std::string> aus;
  for (const json::Value& e : s.project.Logbuch) {
    // Only the msg field is searched here, while logbuchZahl looks through the whole entry.
    const std::string msg = e.find("msg")->asString();
    if (msg.find(text) == std::string::npos) continue;
    aus.push_back(base::sprintf("%s %d %s: %s", e.find("kind")->asString(),
                                static_cast<int64_t>(e.find("sev")->asNumber()),
                                e.find("name")->asString(), msg));
  }
  return aus;
}

// Searches the lines of the log ring, which is separate from the project's logbook that the two
// helpers above read.
bool imLog(Server& s, std::string_view text) {
  for (const std::string& z : s.logRing().zeilen())
    if (z.find(text) != std::string::npos) return true;
  return false;
}

// T of `lenCm` stands in C with its head `kopfCm` from C's end 0, at the end of its route
// A → B → C whose hop into B is already released.
class Neubuchung : public ServerFixture {
 protected:
  // The engine is not started in this fixture. The tests hand `lauf` to the booking answer and the
  // window steps themselves, so it needs its own copy of the map.
  void SetUp() override {
    s = bauen();
    karte = karteAus();
    lauf.topo = karte;
  }
  // With nose 1 the tail lies at kopfCm - lenCm, counted from C's end 0. Length 120 and head 100
  // give -20: the last 20 cm still stand outside C, over W4. Length 120 and head 150 give 30,
  // which is fully inside.
  void zugInC(double lenCm, double kopfCm, int64_t nase = 1, bool wendezug = false)
      TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    {
      base::MutexLock lock(s->mu);
      // Set after the project is normalized, which derives the length from the vehicles.
      s->project = fakes::simProjekt(kKarte);
      project::Train& t = s->project.Trains.front();
      t.LenCm = lenCm;
      t.Wendezug = wendezug;
      project::TrainPlacement p;
      p.BlockID = "C";
      p.ForwardEnd = nase;
      p.PosCm = kopfCm;
      t.Placement = p;
    }
    // The engine state repeats the numbers of the project's placement. A test that moves the train
    // afterwards through trainSt changes only this side.
    follower::followerTrainState& st = lauf.trainSt["T"];
    st.BlockID = "C";
    st.ForwardEnd = nase;
    st.PosCm = kopfCm;
    // 0 is the position the hop from B into C needs, so the old route and the recorded position
    // agree.
    s->weichen().recordTurnoutPos("W4", 0);
    fahrstrasse::dispatcher& d = *s->dispatcher;
    // The engine links its rules to the dispatcher it runs with.
    d.regeln = &s->follower().nachbarn.regeln;
    const routeHop inB = hopAus(karte, "A", 1, "B");
    const routeHop inC = hopAus(karte, "B", 1, "C");
    // Reserves C and W4 only, because the hop into B counts as released. The held route below
    // still lists both hops. A failing ASSERT leaves this helper, not the calling test.
    ASSERT_TRUE(d.setFahrstrasse("T", {inC}, nullptr));
    follower::heldRoute& r = follower::storeHeld(d.held, d.genSeq, "T", "A", {inB, inC}, false,
                                                 false, uhr.now());
    // The marks are indexes into the hops {B, C}: B (0) is released, the head is in C (1), and C
    // is also the last hop confirmed and booked.
    r.releasedTo = 0;
    r.headHop = 1;
    r.confirmedTo = 1;
    r.bookedTo = 1;
    r.enteredAt[1] = uhr.now();
  }
  // Calls the booking answer directly in the test's thread, without HTTP and without the engine's
  // inbox, so its effects can be checked as soon as it returns.
  follower::followerBookResult buchen(const std::string& nach) {
    follower::followerBookMsg m;
    m.Train = "T";
    m.To = nach;
    m.Bediener = true;
    return followerAnswerBook(*s, s->dispatcher.get(), lauf, m);
  }
  // Null when T holds no route. The route belongs to the dispatcher and a booking can replace it,
  // so fetch it again after buchen() and keep values such as gen as copies.
  const follower::heldRoute* held() {
    auto it = s->dispatcher->held.find("T");
    return it == s->dispatcher->held.end() ? nullptr : it->second.get();
  }
  std::vector<std::string> bloecke() {
    std::vector<std::string> b;
    for (const routeHop& h : held()->hops) b.push_back(h.Block);
    return b;
  }
  // Owner of W4's reservation, or an empty string when nobody holds it.
  std::string w4Halter() {
    auto it = s->dispatcher->resTurnout.find(std::string(kW4));
    return it == s->dispatcher->resTurnout.end() ? "" : it->second.owner;
  }

  // A second train `id` 50 cm into A, its route into B held; T and it have orders.
  follower::followerTrainState& zweiterZugInA(const std::string& id) {
    follower::followerTrainState& st = lauf.trainSt[id];
    st.BlockID = "A";
    st.ForwardEnd = 1;
    st.PosCm = 50;
    fahrstrasse::dispatcher& d = *s->dispatcher;
    // Only the held route is stored. Nothing is reserved for this train in the dispatcher, so W4
    // stays T's alone.
    follower::storeHeld(d.held, d.genSeq, id, "A", {hopAus(karte, "A", 1, "B")}, false, false,
                        uhr.now());
    // The window steps take their order with orders.at(), which throws for a train without an
    // entry; empty orders are enough.
    lauf.orders["T"] = {};
    lauf.orders[id] = {};
    return st;
  }
  // What each train's own-tail entry found at W4 in the world it was given, and what it entered.
  struct heckGesehen {
    bool w4Besetzt = false;
    std::string w4Koerper;
    std::map<std::string, std::string> eigenesHeck;
  };
  // Puts a recorder in front of the real own-tail rule. zugInC gave the dispatcher a pointer to
  // these slots, so changing the slot in place reaches it too. The map is shared between the
  // recorder and the test; a later call for the same train overwrites the earlier finding.
  std::shared_ptr<std::map<std::string, heckGesehen>> heckBeobachten() {
    auto gesehen = std::make_shared<std::map<std::string, heckGesehen>>();
    fahrstrasse::regelSlots& regeln = s->follower().nachbarn.regeln;
    // `echt` copies the old rule while the lambda is being built, before the slot is overwritten.
    // The recorder therefore calls the real rule and not itself.
    regeln.eigenesHeckEintragen = [gesehen, echt = regeln.eigenesHeckEintragen](
                                      const fahrstrasse::dispatcher& d, const std::string& train,
                                      const follower::heldRoute* route, double lenCm,
                                      const follower::followerTrainState* st,
                                      fahrstrasse::dispatchWorld& w) {
      const std::string key(kW4);
      heckGesehen& g = (*gesehen)[train];
      // Occupancy and body are read before the real rule runs and eigenesHeck after it. This order
      // separates what the train was given from what its own entry added.
      g.w4Besetzt = w.turnoutOccupied.contains(key);
      auto k = w.turnoutKoerper.find(key);
      g.w4Koerper = k == w.turnoutKoerper.end() ? "" : k->second;
      if (echt) echt(d, train, route, lenCm, st, w);
      g.eigenesHeck = w.eigenesHeck;
    };
    return gesehen;
  }

  std::unique_ptr<Server> s;
  follower::FahrKarte karte;
  follower::followerLauf lauf;
};

// The tail stands 20 cm outside C, so the old hop into C becomes hop 0 of the new route and D hop
// 1. The marks move with it: the head goes from index 1 to 0, and the route now starts in B
// instead of A.
TEST_F(Neubuchung, TheHopUnderTheTailLeadsTheNewRouteIn) {
  zugInC(120, 100);
  const int64_t alteGen = held()->gen;
  const follower::followerBookResult r = buchen("D");
  ASSERT_TRUE(r.OK) << r.Reason;
  EXPECT_EQ(r.Vorlauf, 1);
  const follower::heldRoute* h = held();
  ASSERT_TRUE(h);
  EXPECT_GT(h->gen, alteGen);
  EXPECT_EQ(h->from, "B");
  EXPECT_EQ(bloecke(), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(h->vorlauf, 1);
  EXPECT_EQ(h->headHop, 0);
  EXPECT_EQ(h->confirmedTo, 0);
  EXPECT_EQ(h->bookedTo, 1);
  // The head is in C already, so hop 0 needs an entry time right away; the old route had it at
  // index 1.
  EXPECT_TRUE(h->enteredAt.contains(0));
  // W4 under the tail never went free.
  EXPECT_EQ(w4Halter(), "T");
  EXPECT_EQ(s->dispatcher->resBlock.at("C").owner, "T");
  EXPECT_EQ(s->dispatcher->resBlock.at("D").owner, "T");
}

TEST_F(Neubuchung, NoLeadInWithoutATailOverTheEntry) {
  struct Fall {
    const char* name;
    double kopfCm;
    int64_t nase;
    const char* nach;
  };
  // Out through the end it came in by (turned in C, the tail within the safety distance of
  // W4); far enough in.
  for (const Fall& f : {Fall{"zurueck", 130, 0, "B"}, Fall{"weit drin", 150, 1, "D"}}) {
    // Each case starts with an empty dispatcher, as the route of the previous one would still hold
    // its blocks. zugInC has to follow, because it links the rules to the new dispatcher.
    s->dispatcher = fahrstrasse::neuerDispatcher();
    zugInC(120, f.kopfCm, f.nase);
    // zugInC wrote the same figure to both sides. For the turned train the engine state is set to
    // 200 - 130 = 70, with 200 being C's length; the other case keeps 150.
    lauf.trainSt["T"].PosCm = f.nase == 0 ? 200 - f.kopfCm : f.kopfCm;
    const follower::followerBookResult r = buchen(f.nach);
    ASSERT_TRUE(r.OK) << f.name << ": " << r.Reason;
    EXPECT_EQ(r.Vorlauf, 0) << f.name;
    EXPECT_EQ(held()->vorlauf, 0) << f.name;
    EXPECT_EQ(held()->hops.front().Block, f.nach) << f.name;
  }
}

TEST_F(Neubuchung, AnOldTurnoutUnderTheTrainOutsideTheNewWindowRefuses) {
  zugInC(120, 100);
  // The train stands exactly as in TheHopUnderTheTailLeadsTheNewRouteIn. This mark on the old hop
  // into C is the only difference, and it turns the lead-in into a refusal.
  s->dispatcher->held.at("T")->einfahrtFrei[1] = true;
  const int64_t gen = held()->gen;
  const follower::followerBookResult r = buchen("D");
  EXPECT_FALSE(r.OK);
  EXPECT_TRUE(r.Gesperrt);
  EXPECT_EQ(r.Reason,
            "Der Zug steht noch auf Weichen seiner alten Fahrstraße (W4) — sie bleiben gebucht, "
            "solange er darauf steht. ✋ gibt den Weg voraus frei; ✋ noch einmal im Stand gibt "
            "auch die Weichen unter dem Zug frei.");
  // Nothing released, nothing new reserved.
  EXPECT_EQ(held()->gen, gen);
  EXPECT_EQ(w4Halter(), "T");
  EXPECT_FALSE(s->dispatcher->resBlock.contains("D"));
}

TEST_F(Neubuchung, EachTrainsWindowStepMarksItsOwnTail) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // The tail is at 100 - 150 = -50, so W4 lies under T.
  zugInC(150, 100);
  // R comes first in the tick, so the tick's snapshot is built for it.
  zweiterZugInA("R");
  const auto gesehen = heckBeobachten();
  const tickNachbarn& t = s->follower().takt;
  t.fensterVorbereiten(lauf);
  ASSERT_TRUE(gesehen->contains("R"));
  EXPECT_TRUE(gesehen->at("R").eigenesHeck.empty());
  // Held from here on because z.train points into the project.
  base::MutexLock lock(s->mu);
  zugZug z;
  z.train = &s->project.Trains.front();
  z.st = &lauf.trainSt.at("T");
  t.fensterSchritte(lauf, z, *s->dispatcher->held.at("T"), lauf.orders.at("T"));
  // T's step has entered its own tail although the snapshot was built for R, whose entry stayed
  // empty. The map leads from the turnout's key to its name.
  EXPECT_EQ(gesehen->at("T").eigenesHeck,
            (std::map<std::string, std::string>{{std::string(kW4), "W4"}}));
}

// T comes first in the tick, its tail on W4, so the tick's snapshot is built for it; U comes
// next. U's window step sees the snapshot without T's tail: to U, as in a world built for U
// alone, W4 is neither occupied nor under a body.
TEST_F(Neubuchung, TheNextTrainsWindowStepSeesNoTailOfTheTrainBefore)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  zugInC(150, 100);
  follower::followerTrainState& u = zweiterZugInA("U");
  const auto gesehen = heckBeobachten();
  const tickNachbarn& t = s->follower().takt;
  t.fensterVorbereiten(lauf);
  ASSERT_TRUE(gesehen->contains("T"));
  // The recorder looks before T's tail is entered: the snapshot built for T does not count T
  // itself as occupying W4.
  EXPECT_FALSE(gesehen->at("T").w4Besetzt);
  EXPECT_FALSE(gesehen->at("T").eigenesHeck.empty());
  base::MutexLock lock(s->mu);
  // U was never added to the project, so a local train serves. Its 40 cm behind a head at 50 cm
  // lie wholly in A, hence anything found at W4 could only come from T.
  project::Train zugU;
  zugU.ID = "U";
  zugU.LenCm = 40;
  zugZug z;
  z.train = &zugU;
  z.st = &u;
  t.fensterSchritte(lauf, z, *s->dispatcher->held.at("U"), lauf.orders.at("U"));
  ASSERT_TRUE(gesehen->contains("U"));
  EXPECT_FALSE(gesehen->at("U").w4Besetzt);
  EXPECT_EQ(gesehen->at("U").w4Koerper, "");
}

TEST_F(Neubuchung, TheOwnTailOnTheEntryTurnoutExplainsTheMissingRoute) {
  // A push-pull train may leave back out the way it came in.
  zugInC(150, 100, 1, true);
  const std::string text =
      "Unter dem eigenen Zug: W4 — für diese Fahrt müsste umgestellt werden. Erst ganz in C "
      "hineinfahren, dann neu buchen.";
  // The second, identical refusal must give the same answer but no second logbook entry, which the
  // count of 1 below checks.
  for (int i = 0; i < 2; ++i) {
    const follower::followerBookResult r = buchen("E");
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Reason, text);
    EXPECT_TRUE(r.Gesperrt);
    EXPECT_EQ(r.Grund.Code, "turnout-occupied");
    EXPECT_EQ(r.Grund.Weiche, "W4");
    EXPECT_EQ(r.Grund.Wer, "T");
    EXPECT_TRUE(r.Grund.Koerper && r.Grund.Umstellen);
  }
  EXPECT_EQ(logbuchZahl(*s, text), 1u);
  EXPECT_TRUE(imLog(*s, "Fahren V2: T — Buchung nach E abgelehnt: Unter dem eigenen Zug: W4"));
  // Fully inside C the turnout is free for the route.
  lauf.trainSt["T"].PosCm = 150;
  // Now the tail is at 150 - 150 = 0, just inside C, and W4 may be moved to position 1 for E.
  const follower::followerBookResult r = buchen("E");
  EXPECT_TRUE(r.OK) << r.Reason;
}

TEST_F(Neubuchung, AShuntingMoveBooksItsFirstLegAndStopsShortForTheTurn)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  {
    base::MutexLock lock(s->mu);
    s->project = fakes::simProjekt(kSaege);
    project::Train& t = s->project.Trains.front();
    t.LenCm = 20;
    t.Placement = project::TrainPlacement{.BlockID = "S", .ForwardEnd = 1};
  }
  follower::FollowerTopo topo;
  ASSERT_TRUE(json::unmarshal(kSaege, topo));
  // SetUp filled in the other map; its blocks A to E would otherwise mix with those of this one.
  lauf.topo.clear();
  for (const follower::FollowerBlock& b : topo.Blocks) lauf.topo[b.ID] = b;
  follower::stampFacing(lauf.topo);
  lauf.trainSt["T"].BlockID = "S";
  lauf.trainSt["T"].ForwardEnd = 1;
  follower::followerBookMsg m;
  m.Train = "T";
  m.To = "Z";
  m.Rangier = true;
  const follower::followerBookResult r = followerAnswerBook(*s, s->dispatcher.get(), lauf, m);
  ASSERT_TRUE(r.OK) << r.Reason;
  // The route turns at hops 3 (into C) and 6 (into E); only hops 0 to 2 are booked.
  EXPECT_EQ(r.Stopps, (std::vector<std::string>{"R1", "R2", "Z"}));
  EXPECT_EQ(json::marshal(r.Info.at("blocks")).value(), R"(["A","B","R1"])");
  EXPECT_EQ(json::marshal(r.Info.at("end")).value(), R"("R1")");
  EXPECT_LE(r.Hops.size(), 3u);
  EXPECT_EQ(bloecke(), (std::vector<std::string>{"A", "B", "R1"}));
  EXPECT_DOUBLE_EQ(held()->saegeHalt, 20 + 4.022988505747127);
  // C is hop 3, the first after the turn in R1, and belongs to the second leg.
  EXPECT_FALSE(s->dispatcher->resBlock.contains("C"));
  EXPECT_TRUE(imLog(*s, "Sägefahrt nach Z: 3 Etappen"));
}

// T stands in C (20 cm, 50 cm in) on its route B → C → D, its head in C: the engine runs on the
// simulated layout and the release goes over real HTTP.
class FreigabeSim : public ServerFixture {
 protected:
  // Order matters: the project source is set before the server is built, and the tick hook before
  // the engine starts. The map goes to the engine before the train is placed on it.
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      return fakes::simProjekt(kKarte);
    };
    adresse = http.adresse();
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    // In the engine's task after each tick: the route to hold, and a rolling train.
    FollowerNachbarn& n = s->follower().nachbarn;
    // The real tick runs first, then the test's changes, which the next tick finds. Working here
    // keeps the dispatcher and `lauf` in the engine's own task instead of reaching into them from
    // the test's thread.
    n.followerTick = [this, tick = n.followerTick](follower::followerLauf& lauf,
                                                   const follower::BlockBelegung& b,
                                                   const follower::MelderBelegung& m) {
      if (tick) tick(lauf, b, m);
      if (rollt.load()) lauf.trainSt["T"].EffStep = 1;
      // exchange makes the request one-shot: one tick takes it and later ticks leave the route
      // alone.
      if (!einrichten.exchange(false)) return;
      fahrstrasse::dispatcher& d = *s->dispatcher;
      const follower::FahrKarte k = karteAus();
      const std::vector<routeHop> hops = {hopAus(k, "B", 1, "C"), hopAus(k, "C", 1, "D")};
      EXPECT_TRUE(d.setFahrstrasse("T", hops, nullptr));
      follower::heldRoute& r =
          follower::storeHeld(d.held, d.genSeq, "T", "B", hops, false, false, uhr.now());
      r.headHop = 0;
      r.confirmedTo = 1;
      r.bookedTo = 1;
      // Set last, so whoever sees the flag finds the route complete.
      eingerichtet.store(true);
    };
    s->follower().startFollowerEngine();
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    ASSERT_TRUE(json::unmarshal(kKarte, *m.topo));
    s->follower().inbox().send(std::move(m));
    aufgleisen();
  }
  // HTTP ends first so that no request arrives during the teardown. The simulated layout refers to
  // the server and goes before it stops.
  void TearDown() override {
    http.beenden();
    bank.reset();
    s->stop();
  }
  void aufgleisen() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    {
      base::MutexLock lock(s->mu);
      project::TrainPlacement p;
      p.BlockID = "C";
      p.ForwardEnd = 1;
      p.PosCm = 50;
      s->project.Trains.front().Placement = p;
    }
    auto antwort = base::Chan<follower::followerZugStand>::make(1);
    follower::followerInput m;
    m.zugStand = follower::followerZugStandQuery{"T", "C", antwort};
    s->follower().inbox().send(std::move(m));
    // Waits for the engine's answer, so it has taken the query before the feeds are reconciled and
    // the simulated train is set down.
    ASSERT_TRUE(antwort.recv());
    s->follower().reconcileFollowerFeeds();
    ASSERT_FALSE(bank->aufgleisen("T", "C", 1, 50.0));
  }
  // The acknowledgement is cleared before the request is raised; the other way round, a quick
  // tick's answer could be wiped out. Waits at most 200 × 100 ms = 20 s of the fixture's clock.
  void routeEinrichten() {
    eingerichtet.store(false);
    einrichten.store(true);
    for (int i = 0; i < 200 && !eingerichtet.load(); ++i) uhr.sleep(100ms);
    ASSERT_TRUE(eingerichtet.load());
  }
  std::string freigeben() {
    const std::string k =
        "POST /api/follower/release?train=T HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: "
        "geheim\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The status is 200 even when there was nothing to release; only the body tells the
    // difference.
    const Antwort a = zerlegen(anfrage(http.adresse(), k));
    EXPECT_EQ(a.status, 200);
    return a.body;
  }
  json::Value dump() {
    auto antwort = base::Chan<json::Value>::make(1);
    follower::followerInput m;
    m.debug = antwort;
    s->follower().inbox().send(std::move(m));
    return antwort.recv().value_or(json::Value());
  }
  // Gives the field as JSON text: "{}" means nothing is reserved, an empty string that the dump
  // has no such field.
  std::string reserviert(const char* was) {
    const json::Value d = dump();
    const json::Value* v = d.find(was);
    return v ? json::marshal(*v).value_or("") : "";
  }
  size_t zeilen(std::string_view text) {
    size_t n = 0;
    for (const std::string& z : s->logRing().zeilen())
      if (z.find(text) != std::string::npos) ++n;
    return n;
  }

  EchterHttpServer http;
  std::unique_ptr<Server> s;
  std::unique_ptr<fakes::SimAnlage> bank;
  // These three are atomic because the test's thread and the engine's task both use them: request,
  // acknowledgement, and whether T is kept rolling.
  std::atomic<bool> einrichten{false};
  std::atomic<bool> eingerichtet{false};
  std::atomic<bool> rollt{false};
};

constexpr std::string_view kFreigegeben = R"({"train":"T","released":true})"
                                          "\n";

// T reaches from 30 to 50 cm in C, so C is the one hop under it. W4 belongs to that hop and stays
// booked with it, while D ahead goes free at the first click.
TEST_F(FreigabeSim, TheFirstClickKeepsWhatLiesUnderTheTrainTheSecondInTheStandGivesAll) {
  routeEinrichten();
  EXPECT_EQ(reserviert("reservedBlocks"), R"({"C":"T","D":"T"})");
  EXPECT_EQ(freigeben(), kFreigegeben);
  EXPECT_EQ(zeilen("Fahren V2: T — Fahrstraße voraus freigegeben; 1 Hop(s) unter dem Zug bleiben "
                   "gebucht, bis das Heck sie verlassen hat."),
            1u);
  EXPECT_EQ(reserviert("reservedBlocks"), R"({"C":"T"})");
  EXPECT_EQ(reserviert("reservedTurnouts"), R"({"s|4|dcc":{"owner":"T","pos":0}})");
  EXPECT_THAT(logbuchEintraege(*s, "Fahrstraße freigegeben"),
              testing::ElementsAre("fahr 1 T: Fahrstraße freigegeben — was unter dem Zug liegt (1 "
                                   "Abschnitt(e) mit ihren Weichen), bleibt gebucht, bis er es "
                                   "verlassen hat."));

  uhr.sleep(2500ms);
  EXPECT_EQ(freigeben(), kFreigegeben);
  EXPECT_EQ(zeilen("Fahren V2: T — weitere Freigabe schon 2.5 s nach der ersten: nur der Weg "
                   "voraus ist frei, die Weichen unter dem Zug bleiben gebucht."),
            1u);
  EXPECT_EQ(reserviert("reservedTurnouts"), R"({"s|4|dcc":{"owner":"T","pos":0}})");

  // 2.5 + 0.5 = 3 s after the first click, but only 0.5 s after the second: the wait counts from
  // the first and the early click does not restart it.
  uhr.sleep(500ms);
  EXPECT_EQ(freigeben(), kFreigegeben);
  EXPECT_EQ(zeilen("Fahren V2: T — Fahrstraße auf Wunsch des Bedieners ganz freigegeben (der Zug "
                   "stand noch auf C)."),
            1u);
  EXPECT_THAT(logbuchEintraege(*s, "ganz freigegeben"),
              testing::ElementsAre("fahr 2 T: Fahrstraße auf Wunsch des Bedieners ganz "
                                   "freigegeben (der Zug stand noch auf C)."));
  EXPECT_EQ(reserviert("reservedTurnouts"), "{}");
  EXPECT_EQ(reserviert("reservedBlocks"), "{}");
  EXPECT_EQ(freigeben(), R"({"train":"T","released":false})"
                         "\n");
}

TEST_F(FreigabeSim, ARollingTrainKeepsItsTurnoutsAtEveryClick) {
  routeEinrichten();
  rollt.store(true);
  // Gives the engine time for a tick that sets T's step to 1 before the first click.
  uhr.sleep(200ms);
  EXPECT_EQ(freigeben(), kFreigegeben);
  // Longer than the 3 s that sufficed for the standing train, so only the rolling can be what
  // keeps W4 booked.
  uhr.sleep(4s);
  EXPECT_EQ(freigeben(), kFreigegeben);
  EXPECT_EQ(zeilen("Fahren V2: T — weitere Freigabe, aber der Zug rollt noch: nur der Weg voraus "
                   "ist frei, die Weichen unter dem Zug bleiben gebucht."),
            1u);
  EXPECT_EQ(reserviert("reservedTurnouts"), R"({"s|4|dcc":{"owner":"T","pos":0}})");
}

TEST(Kuerzen, HopsMarksAndTimesGo) {
  follower::heldRoute r;
  for (const char* b : {"A", "B", "C", "D", "E"}) r.hops.push_back(routeHop{.Block = b});
  r.bookedTo = 4;
  r.confirmedTo = 4;
  r.headHop = 3;
  r.releasedTo = 1;
  for (int64_t i = 0; i < 5; ++i) r.enteredAt[i] = base::Time::fromUnix(i);
  r.einfahrtFrei[4] = true;
  // Keeps the first two hops, so the highest index left is 1: booked and confirmed fall from 4 to
  // 1, the head from 3 to 1, and released stays at 1. Entry times 2 to 4 and the mark at 4 go with
  // their hops.
  hintenKuerzen(&r, 2);
  EXPECT_EQ(r.hops.size(), 2u);
  EXPECT_EQ(r.bookedTo, 1);
  EXPECT_EQ(r.headHop, 1);
  EXPECT_EQ(r.confirmedTo, 1);
  EXPECT_EQ(r.releasedTo, 1);
  EXPECT_EQ(r.enteredAt.size(), 2u);
  EXPECT_TRUE(r.einfahrtFrei.empty());
  hintenKuerzen(&r, 5);  // not below the count: nothing
  EXPECT_EQ(r.hops.size(), 2u);

  follower::FollowerVia w1;
  w1.ID = "W1";
  w1.Addr = 1;
  follower::FollowerVia w2 = w1;
  w2.ID = "W2";
  w2.Addr = 2;
  const std::vector<routeHop> alle = {routeHop{.Block = "A", .Via = {w1}},
                                      routeHop{.Block = "B", .Via = {w1, w2}},
                                      routeHop{.Block = "C"}};
  // B is kept, and with it W1 and W2. The result still has three places, so indexes match the
  // input: A loses W1 because the kept hop needs it too, B's place is emptied, and C is unchanged.
  const std::vector<routeHop> weg = ohneBehaltene(alle, {alle[1]});
  ASSERT_EQ(weg.size(), 3u);
  EXPECT_EQ(weg[0].Block, "A");
  EXPECT_TRUE(weg[0].Via.empty());
  EXPECT_EQ(weg[1].Block, "");
  EXPECT_TRUE(weg[1].Via.empty());
  EXPECT_EQ(weg[2].Block, "C");
}

}  // namespace
}  // namespace talvor::server
