// Bookings to a destination station, posted to the booking answer as the engine would: the
// track picked, the wait before the station when none is free, and the switch once one frees.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "base/json_codec.h"
#include "base/mutex.h"
#include "fakes/sim_anlage/sim_anlage.h"
#include "follower/halten.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/buchen.h"
#include "server/fahrstrasse/fenster_server.h"
#include "server/fahrstrasse/umweg.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A → B, then over W1 into N1 (position 0) or N2 (position 1) of the Nordbahnhof.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":300,"melders":[{"itf":"s","addr":"1.1","lenCm":300}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1}],
          [{"block":"N1","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]},
           {"block":"N2","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}]]},
 {"id":"N1","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"B","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}],[]]},
 {"id":"N2","cmLen":200,"melders":[{"itf":"s","addr":"1.4","lenCm":200}],
  "ends":[[{"block":"B","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}],[]]}]})";

// The server is built but not started: the tests fill lauf by hand and call the booking answer and
// the station step directly, so nothing moves between two checks unless the test moves it.
class Zielbahnhof : public ServerFixture {
 protected:
  std::unique_ptr<Server> s;
  follower::followerLauf lauf;

  void SetUp() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s = bauen();
    follower::FollowerTopo topo;
    ASSERT_TRUE(json::unmarshal(kKarte, topo));
    for (const follower::FollowerBlock& b : topo.Blocks) lauf.topo[b.ID] = b;
    // Works on the whole map, so it comes after every block has been entered.
    follower::stampFacing(lauf.topo);
    base::MutexLock lock(s->mu);
    s->project = fakes::simProjekt(kKarte);
    project::Train& t = s->project.Trains.front();
    // T's place is kept twice, here in the project and below in lauf.trainSt. Both must say the
    // same: block A, 250 of 300 cm, forward end 1. A test that moves the train changes both.
    t.Placement = project::TrainPlacement{.BlockID = "A", .PosCm = 250, .ForwardEnd = 1};
    json::Value stationen;
    ASSERT_TRUE(
        json::unmarshal(R"([{"id":"nb","name":"Nordbahnhof","blocks":["N1","N2"]}])", stationen));
    s->project.Stations = stationen.asArray();
    s->dispatcher->regeln = &s->follower().nachbarn.regeln;
    follower::followerTrainState& st = lauf.trainSt["T"];
    st.BlockID = "A";
    st.ForwardEnd = 1;
    st.PosCm = 250;
  }
  // The answer comes back as the return value, so the message carries no Reply channel. Call it
  // without s->mu held, as the tests here do.
  follower::followerBookResult buchen(const std::string& bahnhof, bool runde = false) {
    follower::followerBookMsg m;
    m.Train = "T";
    m.Bahnhof = bahnhof;
    m.Runde = runde;
    m.Bediener = true;
    return followerAnswerBook(*s, s->dispatcher.get(), lauf, m);
  }
  // A borrowed pointer, null when T holds no route. Ask again after each booking instead of
  // keeping it, since a booking may replace the entry.
  follower::heldRoute* held() {
    auto it = s->dispatcher->held.find("T");
    return it == s->dispatcher->held.end() ? nullptr : it->second.get();
  }
  int zeilen(std::string_view text) {
    int n = 0;
    // Adds 1 for each log line that contains the text, however often it occurs in that line.
    for (const std::string& z : s->logRing().zeilen()) n += z.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(Zielbahnhof, PicksTheFirstFreeTrack) {
  const follower::followerBookResult r = buchen("nb");
  ASSERT_TRUE(r.OK) << r.Reason;
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->bahnhof, "nb");
  EXPECT_EQ(held()->endBlock(), "N1");
  // T still holds its route to N1 here. With N1 occupied, the second booking must replace that
  // route with one to N2, not keep the old end.
  lauf.blockOcc["N1"] = true;
  const follower::followerBookResult zwei = buchen("nb");
  ASSERT_TRUE(zwei.OK) << zwei.Reason;
  EXPECT_EQ(held()->endBlock(), "N2");
}

// The window steps keep their neighbours from step to step: after each change of the server
// the kept ones answer as ones made anew.
TEST_F(Zielbahnhof, KeptWindowNeighboursFollowTheServer) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Held for the whole test, as the steps change the project and the tables and call a function
  // that expects the lock.
  base::MutexLock lock(s->mu);
  auto stationen = [&](const char* text) {
    json::Value v;
    ASSERT_TRUE(json::unmarshal(text, v));
    s->project.Stations = v.asArray();
    // The station map is kept between calls, so a change of Stations has to drop it, or
    // sameStation would go on answering from the old list.
    s->bahnhoefe().stationsVergessenLocked();
  };
  // Each call makes new objects. The old set is still held by dispatchTab while the new one is
  // made, so the two cannot share an address, and "other wire tables" really differs from the step
  // before although both sets are empty.
  auto tabellen = [] {
    auto t = std::make_shared<dispatchTabellen>();
    t->weichenTopo = std::make_shared<const WeichenTopo>();
    t->weichenPv = std::make_shared<const WeichenPvTopo>();
    return t;
  };
  struct Schritt {
    const char* name;
    std::function<void()> aendern;
  };
  // The steps build on each other: each one starts from the state the last one left, so their
  // order matters.
  const std::vector<Schritt> schritte = {
      {"start", [] {}},
      {"other stations", [&] { stationen(R"([{"id":"sb","name":"Süd","blocks":["A","B"]}])"); }},
      {"station map made anew", [&] { s->bahnhoefe().stationsVergessenLocked(); }},
      {"no stations", [&] { stationen("[]"); }},
      {"wire tables", [&] { s->dispatchTab = tabellen(); }},
      {"other wire tables", [&] { s->dispatchTab = tabellen(); }},
      {"no wire tables", [&] { s->dispatchTab = nullptr; }},
  };
  std::optional<fensterNachbarn> kept;
  std::shared_ptr<const void> karte;
  // X is in no station and not on the map, so unknown blocks are compared too. Five names give 25
  // ordered pairs per step.
  const std::vector<std::string> bloecke = {"A", "B", "N1", "N2", "X"};
  for (const Schritt& schritt : schritte) {
    SCOPED_TRACE(schritt.name);
    schritt.aendern();
    // Made once, in the first step; from then on only fensterNachbarnJetzt brings it up to date,
    // with karte carried along from step to step.
    if (!kept) kept.emplace(fensterNachbarnVon(*s));
    fensterNachbarnJetzt(*s, *kept, &karte);
    const fensterNachbarn neu = fensterNachbarnVon(*s);
    EXPECT_EQ(kept->now, neu.now);
    EXPECT_EQ(kept->weichenTopo, neu.weichenTopo);
    EXPECT_EQ(kept->weichenPv, neu.weichenPv);
    for (const std::string& a : bloecke)
      for (const std::string& b : bloecke)
        EXPECT_EQ(kept->sameStation(a, b), neu.sameStation(a, b)) << a << " " << b;
  }
}

TEST_F(Zielbahnhof, Refusals) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  EXPECT_EQ(buchen("xb").Reason, "Bahnhof xb gibt es im Gleisplan nicht");
  // The only way from A to either track leads through B, so this is a refusal. Taken tracks alone
  // are not: then the booking succeeds and the train waits before the station.
  lauf.blockOcc["B"] = true;
  EXPECT_TRUE(buchen("nb").Reason.starts_with("kein Weg nach Nordbahnhof — "))
      << buchen("nb").Reason;
  lauf.blockOcc["B"] = false;
  EXPECT_EQ(held(), nullptr);
  {
    // The lock ends with this block, before buchen is called again.
    base::MutexLock lock(s->mu);
    s->project.Trains.front().Placement->BlockID = "N1";
  }
  lauf.trainSt["T"].BlockID = "N1";
  lauf.trainSt["T"].ForwardEnd = 0;
  EXPECT_EQ(buchen("nb").Reason, "der Zug steht schon in Nordbahnhof");
}

// Both tracks taken: the train books up to the station and waits; a track that frees is taken
// within a second.
TEST_F(Zielbahnhof, WaitsBeforeTheStationUntilATrackFrees) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  lauf.blockOcc["N1"] = true;
  lauf.blockOcc["N2"] = true;
  const follower::followerBookResult r = buchen("nb");
  ASSERT_TRUE(r.OK) << r.Reason;
  // The route ends at N1, but the window holds B alone: N1 is only noted as the end and is not yet
  // given to the train.
  EXPECT_EQ(json::marshal(r.Info.at("window")).value_or(""), R"(["B"])");
  EXPECT_EQ(zeilen("ZIELBAHNHOF: T → Nordbahnhof — kein Gleis frei; fährt bis vor den Bahnhof "
                   "(N1 vorgemerkt), das Gleis wird unterwegs bestimmt."),
            1);
  // The station step gets this same object and changes it in place, so the checks below read the
  // new end through the reference.
  follower::heldRoute& route = *held();
  EXPECT_EQ(route.endBlock(), "N1");
  // An index into the hops: 0 is B and 1 is the station track. The hop behind B stays open to
  // change, which is why the log later speaks of a new way over 1 hop.
  route.confirmedTo = 0;  // B's turnouts are set

  follower::goOrder order;
  // nach is added to the time handed to the step instead of being slept. The world is made anew on
  // each call, so a change to lauf.blockOcc shows in the next tick.
  const auto tick = [&](base::Duration nach) {
    fahrstrasse::weltErgebnis we = followerWorldFor(*s, "T", lauf.topo, lauf.trainSt, lauf.blockOcc,
                                                    lauf.melderOcc, nullptr, {});
    ASSERT_TRUE(we.placed);
    base::MutexLock lock(s->mu);
    zielbahnhofTickLocked(*s, fensterNachbarnVon(*s), s->project.Trains.front(), lauf.trainSt["T"],
                          route, order, lauf.topo, uhr.now().add(nach), we.welt);
  };
  tick(0s);
  EXPECT_EQ(route.endBlock(), "N1");
  lauf.blockOcc["N2"] = false;
  tick(500ms);  // the step runs at most once a second
  EXPECT_EQ(route.endBlock(), "N1");
  // One second after the tick at 0 s, so the step is due again and finds N2 free.
  tick(1s);
  EXPECT_EQ(route.endBlock(), "N2");
  EXPECT_EQ(zeilen("UMWEG: T — Zielbahnhof Nordbahnhof: Gleis N2 ist frei; neuer Weg über 1 "
                   "Hop(s) bis N2."),
            1);
  // The step is due once more, but the route already ends on a free track. The shorter text would
  // also count a detour line with another wording.
  tick(3s);
  EXPECT_EQ(zeilen("UMWEG: T"), 1);
}

}  // namespace
}  // namespace talvor::server
