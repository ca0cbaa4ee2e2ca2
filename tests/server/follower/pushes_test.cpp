// The route-path, distance and operation-state pushes: the thresholds of the engine functions
// on the simulated clock, and the frames on the real follower stream of the simulated layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "project/kurven.h"
#include "project/lokindex.h"
#include "server/follower/sim_bank.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

std::string text(const json::Value& v) { return json::marshal(v).value(); }

// A route from A over B to C, confirmed up to B, with a waiting reason.
follower::heldRoute strasse(std::string warten) {
  follower::heldRoute r;
  r.from = "A";
  r.hops = {follower::routeHop{.Block = "B"}, follower::routeHop{.Block = "C"}};
  r.confirmedTo = 0;
  r.waitWhy = std::move(warten);
  return r;
}

class Anzeige : public ServerFixture {
 protected:
  void SetUp() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s = bauen();
    base::MutexLock lock(s->mu);
    project::Loco l;
    l.ID = "L3";
    l.Address = 3;
    s->project.Locos = {l};
  }
  project::Train zug(std::string lok = "L3") {
    project::Train t;
    t.ID = "T";
    t.Name = "Nahverkehr";
    t.Locos = {{std::move(lok), false}};
    return t;
  }
  std::unique_ptr<Server> s;
};

TEST_F(Anzeige, DistancesGoOutOnce1cmAddsUpAndNotWithin200ms) {
  auto halt = [](double cm) { return std::map<int64_t, follower::FahrreglerBegriff>{{3, {.HaltCm = cm}}}; };
  auto push = [this](const std::map<int64_t, follower::FahrreglerBegriff>& b,
                     const follower::Fahrwege& w) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    return s->follower().cmPushWennFaelligLocked(b, w);
  };
  auto [erst, ja] = push(halt(100.04), {});
  EXPECT_TRUE(ja);
  EXPECT_EQ(follower::cmText(erst).value_or(""), R"({"3":{"halt":100}})");
  uhr.sleep(100ms);
  EXPECT_FALSE(push(halt(100.9), {}).second);
  uhr.sleep(100ms);
  auto [zweit, jetzt] = push(halt(101.8), {});
  EXPECT_TRUE(jetzt);
  EXPECT_EQ(follower::cmText(zweit).value_or(""), R"({"3":{"halt":101.8}})");
  // Within 1 cm of the last push: never, however long ago it was.
  uhr.sleep(10s);
  EXPECT_FALSE(push(halt(102.7), {}).second);
  // A route's distances join the address's indication; a new address is noticeable at once.
  follower::Fahrwege wege{{3, {.Train = "Nahverkehr", .Ziel = "C", .ZielCm = 250.26, .FreiCm = 90}},
                          {7, {.Train = "Güter", .Ziel = "A"}}};
  auto [mit, gehen] = push(halt(102.7), wege);
  EXPECT_TRUE(gehen);
  EXPECT_EQ(follower::cmText(mit).value_or(""),
            R"({"3":{"frei":90,"halt":102.7,"ziel":250.3},"7":{}})");
}

// The frames' texts order the addresses as text, escape the names and refuse a distance that
// is not a number.
TEST(AnzeigeText, KeysInByteOrderEscapedNamesAndNoNaN) {
  const follower::CmStand cm{{2, {.Halt = 1.5}},
                             {10, {.Signal = -3, .Frei = 0.1}},
                             {100, {}},
                             {7, {.Halt = -0.0, .Ziel = 1e21}}};
  EXPECT_EQ(follower::cmText(cm).value_or(""),
            R"({"10":{"frei":0.1,"signal":-3},"100":{},"2":{"halt":1.5},"7":{"ziel":1e+21}})");
  EXPECT_EQ(follower::cmText({}).value_or("?"), "{}");
  EXPECT_FALSE(follower::cmText({{3, {.Halt = std::nan("")}}}));
  const follower::Fahrwege wege{{12, {.Train = "Zug \"A\"<", .Ziel = "B"}},
                                {3, {.Train = "Ü", .Ziel = "", .Warten = "w"}}};
  EXPECT_EQ(
      follower::fahrwegeText(wege).value_or(""),
      R"({"12":{"train":"Zug \"A\"\u003c","ziel":"B"},"3":{"train":"Ü","warten":"w","ziel":""}})");
}

// The destination is named by the track plan as it stands at each tick: each change below is
// saved in a section of its own, as the plan's routes do, and reaches the next tick's path.
TEST_F(Anzeige, TheDestinationsNameFollowsThePlanFromTickToTick) {
  Follower& f = s->follower();
  follower::followerTrainState st;
  st.BlockID = "A";
  st.ForwardEnd = 1;
  const follower::heldRoute r = strasse("");
  struct Fall {
    const char* name;
    const char* plan;  // null: no plan
    const char* ziel;
  };
  const Fall faelle[] = {
      {"ohne Plan", nullptr, "C"},
      {"benannt", R"({"blocks":[{"id":"B","name":"Gleis 2"},{"id":"C","name":"Gleis 3"}]})",
       "Gleis 3"},
      {"umbenannt", R"({"blocks":[{"id":"B","name":"Gleis 2"},{"id":"C","name":"Gleis 4"}]})",
       "Gleis 4"},
      {"doppelt", R"({"blocks":[{"id":"C","name":"Nord"},{"id":"C","name":"Süd"}]})", "Nord"},
      {"leerer Name", R"({"blocks":[{"id":"C","name":"  "},{"id":"C","name":"Süd"}]})", "C"},
      {"weiter hinten", R"({"blocks":[{"id":"D","name":"Gleis 9"},{"id":"C","name":"Süd"}]})",
       "Süd"},
      {"entfernt", R"({"blocks":[{"id":"D","name":"Gleis 9"}]})", "C"},
  };
  for (const Fall& fall : faelle) {
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      base::MutexLock lock(s->mu);
      s->project.TrackPlan.Model = json::Value();
      if (fall.plan) {
        ASSERT_TRUE(json::unmarshal(fall.plan, s->project.TrackPlan.Model));
      }
    }();
    const std::optional<follower::Fahrwege> p = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      base::MutexLock lock(s->mu);
      f.fahrwegUpdateLocked(zug(), st, &r, {});
      return f.fahrwegSnapshotLocked();
    }();
    ASSERT_TRUE(p && p->contains(3)) << fall.name;
    EXPECT_EQ(p->at(3).Ziel, fall.ziel) << fall.name;
  }
}

TEST_F(Anzeige, ANewWaitingReasonIsDueInTheSameTickADistanceOnlyAfter200ms) {
  Follower& f = s->follower();
  double rest = 300;
  f.takt.remainingOnRouteCm = [&](const follower::FahrKarte&, const fahrstrasse::hopBloecke*,
                                  const follower::heldRoute&,
                                  int64_t bis, const std::string&, int64_t,
                                  double) -> std::optional<double> {
    // The confirmed part ends after B.
    return bis == 0 ? rest - 200 : rest;
  };
  follower::followerTrainState st;
  st.BlockID = "A";
  st.ForwardEnd = 1;
  follower::heldRoute r = strasse("");
  // One tick's route-path step for the train, and the snapshot after it.
  auto takt = [&](const project::Train& z, const follower::heldRoute* route)
                  TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    f.fahrwegUpdateLocked(z, st, route, {});
    return f.fahrwegSnapshotLocked();
  };
  std::optional<follower::Fahrwege> erst = takt(zug(), &r);
  ASSERT_TRUE(erst);
  EXPECT_EQ(follower::fahrwegeText(*erst).value_or(""),
            R"({"3":{"train":"Nahverkehr","ziel":"C"}})");
  EXPECT_EQ(erst->at(3).ZielCm, 300);
  EXPECT_EQ(erst->at(3).FreiCm, 100);
  uhr.sleep(100ms);
  rest = 280;
  EXPECT_FALSE(takt(zug(), &r));
  // The reason in the user's words: the turnout and the train whose tail holds it, by name.
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    project::Train rb = zug();
    rb.ID = "R";
    rb.Name = "RB 1";
    s->project.Trains = {zug(), rb};
  }();
  r.waitWhy = "turnout-foreign:B";
  r.waitGrund = follower::torGrund{};
  r.waitGrund.Code = "turnout-foreign";
  r.waitGrund.Block = "B";
  r.waitGrund.Weiche = "W2";
  r.waitGrund.Wer = "R";
  r.waitGrund.Heck = true;
  std::optional<follower::Fahrwege> warten = takt(zug(), &r);
  ASSERT_TRUE(warten);
  EXPECT_EQ(follower::fahrwegeText(*warten).value_or(""),
            R"({"3":{"train":"Nahverkehr","warten":"Weiche W2 ist noch für RB 1 gebucht — das )"
            R"(Heck steht darauf","ziel":"C"}})");
  uhr.sleep(200ms);
  rest = 279;
  EXPECT_TRUE(takt(zug(), &r));
  // A locomotive the project lacks is never part of it; losing the route drops the entry.
  EXPECT_FALSE(takt(zug("L9"), &r));
  std::optional<follower::Fahrwege> weg = takt(zug(), nullptr);
  ASSERT_TRUE(weg);
  EXPECT_TRUE(weg->empty());
  EXPECT_EQ(follower::fahrwegeText(*weg).value_or(""), "{}");
}

// Each train writes its own path, whatever the order the trains come in, when one loses its
// route, when two share a locomotive address, and when the locomotive found for it is not the
// one it names.
TEST_F(Anzeige, EveryTrainWritesItsOwnPathWhateverTheirOrder) {
  Follower& f = s->follower();
  auto lok = [](const char* id, int64_t adresse) {
    project::Loco l;
    l.ID = id;
    l.Address = adresse;
    return l;
  };
  auto zug = [](const char* id, const char* lok) {
    project::Train t;
    t.ID = id;
    t.Name = id;
    t.Locos = {{lok, false}};
    return t;
  };
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    s->project.Locos = {lok("L3", 3), lok("L4", 4), lok("L5", 5)};
  }();
  const project::Train t3 = zug("T3", "L3"), t4 = zug("T4", "L4"), t5 = zug("T5", "L5"),
                       t4b = zug("T4b", "L4");
  struct Ruf {
    const project::Train* zug;
    const char* ziel;  // null: no route
    const char* leit;  // the locomotive the caller found, null: none handed over
  };
  project::LokIndex loks;
  follower::followerTrainState st;
  auto takt = [&](const std::vector<Ruf>& rufe) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    loks.neu(s->project.Locos);
    for (const Ruf& r : rufe) {
      follower::heldRoute route;
      route.from = "A";
      if (r.ziel) route.hops = {follower::routeHop{.Block = r.ziel}};
      f.fahrwegUpdateLocked(*r.zug, st, r.ziel ? &route : nullptr, {}, &loks,
                            r.leit ? loks.mit(r.leit) : nullptr);
    }
    std::optional<follower::Fahrwege> p = f.fahrwegSnapshotLocked();
    return p ? follower::fahrwegeText(*p).value_or("?") : "-";
  };
  EXPECT_EQ(takt({{&t3, "C", "L3"}, {&t4, "D", "L4"}}),
            R"({"3":{"train":"T3","ziel":"C"},"4":{"train":"T4","ziel":"D"}})");
  EXPECT_EQ(takt({{&t4, "E", "L4"}, {&t3, "C", "L3"}}),
            R"({"3":{"train":"T3","ziel":"C"},"4":{"train":"T4","ziel":"E"}})");
  EXPECT_EQ(takt({{&t3, nullptr, "L3"}, {&t4, "E", "L4"}, {&t5, "F", "L5"}}),
            R"({"4":{"train":"T4","ziel":"E"},"5":{"train":"T5","ziel":"F"}})");
  EXPECT_EQ(takt({{&t4, "G", "L4"}, {&t5, "F", "L5"}, {&t3, "H", "L3"}}),
            R"({"3":{"train":"T3","ziel":"H"},"4":{"train":"T4","ziel":"G"},)"
            R"("5":{"train":"T5","ziel":"F"}})");
  EXPECT_EQ(takt({{&t4, "G", "L4"}, {&t5, "J", "L3"}, {&t3, "H", "L3"}}),
            R"({"3":{"train":"T3","ziel":"H"},"4":{"train":"T4","ziel":"G"},)"
            R"("5":{"train":"T5","ziel":"J"}})");
  EXPECT_EQ(takt({{&t4, "G", "L4"}, {&t5, "J", "L5"}, {&t4b, "K", "L4"}, {&t3, "H", nullptr}}),
            R"({"3":{"train":"T3","ziel":"H"},"4":{"train":"T4b","ziel":"K"},)"
            R"("5":{"train":"T5","ziel":"J"}})");
  EXPECT_EQ(takt({{&t4, "G", "L4"}, {&t5, "J", "L5"}, {&t3, "H", "L3"}}),
            R"({"3":{"train":"T3","ziel":"H"},"4":{"train":"T4","ziel":"G"},)"
            R"("5":{"train":"T5","ziel":"J"}})");
}

// A path is due against the entry last pushed for its address, also when the pushed paths lose
// or gain addresses between pushes and when a pushed entry is written over by the next push.
TEST_F(Anzeige, APathIsComparedWithTheLastPushedOneWhileThePushedAddressesChange) {
  Follower& f = s->follower();
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    project::Loco l4;
    l4.ID = "L4";
    l4.Address = 4;
    s->project.Locos.push_back(l4);
  }();
  project::Train t3 = zug("L3"), t4 = zug("L4");
  t3.Name = "T3";
  t4.Name = "T4";
  follower::followerTrainState st;
  struct Ruf {
    const project::Train* zug;
    const char* ziel;  // null: no route
  };
  struct Takt {
    std::vector<Ruf> rufe;
    const char* push;  // "-": none
  };
  const Takt takte[] = {
      {{{&t3, "C"}}, R"({"3":{"train":"T3","ziel":"C"}})"},
      {{{&t3, "C"}}, "-"},
      {{{&t3, nullptr}}, "{}"},
      {{{&t3, "C"}}, R"({"3":{"train":"T3","ziel":"C"}})"},
      {{{&t3, "E"}}, R"({"3":{"train":"T3","ziel":"E"}})"},
      {{{&t3, "E"}}, "-"},
      {{{&t3, "C"}}, R"({"3":{"train":"T3","ziel":"C"}})"},
      {{{&t4, "D"}, {&t3, "C"}}, R"({"3":{"train":"T3","ziel":"C"},"4":{"train":"T4","ziel":"D"}})"},
      {{{&t4, "D"}, {&t3, "C"}}, "-"},
      {{{&t3, "C"}, {&t4, "D"}}, "-"},
      {{{&t4, nullptr}, {&t3, "C"}}, R"({"3":{"train":"T3","ziel":"C"}})"},
      {{{&t3, "C"}, {&t4, "D"}}, R"({"3":{"train":"T3","ziel":"C"},"4":{"train":"T4","ziel":"D"}})"},
      {{{&t3, "F"}, {&t4, "D"}}, R"({"3":{"train":"T3","ziel":"F"},"4":{"train":"T4","ziel":"D"}})"},
      {{{&t4, "D"}, {&t3, "F"}}, "-"},
  };
  int nr = 0;
  for (const Takt& t : takte) {
    SCOPED_TRACE(nr++);
    const std::string push = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      base::MutexLock lock(s->mu);
      for (const Ruf& r : t.rufe) {
        follower::heldRoute route;
        route.from = "A";
        if (r.ziel) route.hops = {follower::routeHop{.Block = r.ziel}};
        f.fahrwegUpdateLocked(*r.zug, st, r.ziel ? &route : nullptr, {});
      }
      std::optional<follower::Fahrwege> p = f.fahrwegSnapshotLocked();
      return p ? follower::fahrwegeText(*p).value_or("?") : std::string("-");
    }();
    EXPECT_EQ(push, t.push);
  }
}

class PushStrom : public SimEngine {
 protected:
  void vorStart() override {
    s->follower().takt.heldRoute = [this](const std::string& zug) -> follower::heldRoute* {
      return zug == "T" ? &route : nullptr;
    };
  }
  follower::heldRoute route = [] {
    follower::heldRoute r = strasse("weiche-fremd-umgestellt:B");
    r.waitGrund.Code = "weiche-fremd-umgestellt";
    r.waitGrund.Block = "B";
    r.waitGrund.Weiche = "W1";
    return r;
  }();
};

TEST_F(PushStrom, DrivingAndStoppingTheLocomotivePushTheOperationStateOnTheStream) {
  SseStrom st = stromOeffnen();
  neuAufgleisen(60);
  uhr.sleep(300ms);
  // The tick reads the held route through its slot and pushes the path.
  std::optional<json::Value> weg = naechster(st, "fahrweg");
  ASSERT_TRUE(weg);
  EXPECT_EQ(text(*weg->find("fahrwege")),
            R"({"3":{"train":"Nahverkehr","warten":"Weiche W1 wurde von außen umgestellt — der )"
            R"(Zug wartet, bis sie wieder richtig liegt","ziel":"C"}})");
  Antwort a = senden("POST", "/api/loco/speed",
                     R"({"interfaceId":"s","address":3,"speed":10,"direction":"forward"})");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_TRUE(lokStufe(10));
  uhr.sleep(300ms);
  a = senden("POST", "/api/loco/speed",
             R"({"interfaceId":"s","address":3,"speed":0,"direction":"forward"})");
  ASSERT_TRUE(lokStufe(0));
  uhr.sleep(300ms);
  std::vector<std::string> betrieb;
  while (std::optional<json::Value> b = naechster(st, "betrieb")) {
    betrieb.push_back(text(*b));
    if (b->find("fahren")->asNumber() == 0) break;
  }
  EXPECT_THAT(betrieb, ::testing::ElementsAre(R"({"fahren":1,"heim":0,"kind":"betrieb","ruht":[]})",
                                              R"({"fahren":0,"heim":0,"kind":"betrieb","ruht":[]})"));
}

// The curve watch as the server links it: the running engine's tick asks for a look once a
// second, the watch's own task builds the package, and a learned curve changed under the lock
// reaches the stream as a patch with the next counter value.
TEST_F(SimEngine, ALearnedCurveChangedWhileTheEngineRunsReachesTheStreamAsAPatch)
TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  SseStrom st = stromOeffnen();
  neuAufgleisen(60);
  auto kurveAendern = [this](double v) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    project::TrainLearnedCurve c;
    c.CmPerS["5"] = v;
    c.Samples["5"] = 3;
    project::LokKurveSetzen(&s->project, "L3", c);
  };
  {
    // Other locomotives make the package large against a one-step patch.
    base::MutexLock lock(s->mu);
    for (int i = 0; i < 10; ++i) {
      project::Loco l = s->project.Locos.front();
      l.ID = "X" + std::to_string(i);
      l.Address = 10 + i;
      s->project.Locos.push_back(l);
      project::TrainLearnedCurve c;
      c.CmPerS["5"] = i;
      project::LokKurveSetzen(&s->project, l.ID, c);
    }
  }
  uhr.sleep(1500ms);  // the first look only takes the package
  kurveAendern(12.5);
  uhr.sleep(1500ms);
  std::optional<json::Value> k = naechster(st, "kurven");
  ASSERT_TRUE(k);
  // The locomotives added may have been a change of their own, too large to be sent.
  const double seq = k->find("seq")->asNumber();
  EXPECT_EQ(seq, static_cast<double>(s->follower().seq().kurven.load()));
  EXPECT_EQ(text(*k->find("patch")->find("curves")->find("T")->find("cmPerS")), R"({"5":12.5})");
  kurveAendern(13);
  uhr.sleep(1500ms);
  k = naechster(st, "kurven");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->find("seq")->asNumber(), seq + 1);
  EXPECT_EQ(text(*k->find("patch")->find("curves")->find("T")->find("cmPerS")), R"({"5":13})");
}

}  // namespace
}  // namespace talvor::server
