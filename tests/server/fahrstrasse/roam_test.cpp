// The roaming extension of a driven automatic train: P → O1 → N1 → A → S1 → C → D, with the
// stations Nord (N1, N2) and Süd (S1).
#include <gtest/gtest.h>

#include <memory>

#include "base/json_codec.h"
#include "base/mutex.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/umweg.h"
#include "server/follower/follower.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

// Calls the extension step directly on a hand-built line, train state and stored route. takt()
// makes one step; weg() and the log show its effect. The members are public because the table
// lambdas reach them through a Roam&, which protected access from the derived test classes would
// forbid.
class Roam : public ServerFixture {
 public:
  std::unique_ptr<Server> s;
  follower::FahrKarte karte;
  fahrstrasse::dispatchWorld w;
  follower::BlockBelegung occ;
  follower::followerTrainState st;
  follower::autoState a;
  // Points at the route that storeHeld put into the dispatcher's store. It dies with s, so SetUp
  // fetches it anew whenever it builds another server.
  follower::heldRoute* r = nullptr;

  void SetUp() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s = bauen();
    const std::vector<std::string> linie{"P", "O1", "N1", "A", "S1", "C", "D"};
    for (const std::string& id : linie) {
      follower::FollowerBlock b;
      b.ID = id;
      b.Name = id;
      b.CmLen = 100;
      b.Ends.resize(2);
      b.Melders.push_back({"s88", id, 100, ""});
      // Assignment replaces the block of an earlier SetUp along with its hops; otherwise a second
      // run would append the neighbours twice.
      karte[id] = b;
    }
    // Links neighbours both ways: end 1 of a block leads to end 0 of the next and back. ForwardEnd
    // 1 therefore points from P towards D.
    for (size_t i = 0; i + 1 < linie.size(); ++i) {
      follower::FollowerHop h;
      h.Block = linie[i + 1];
      h.ToEnd = 0;
      karte[linie[i]].Ends[1].push_back(h);
      h.Block = linie[i];
      h.ToEnd = 1;
      karte[linie[i + 1]].Ends[0].push_back(h);
    }
    w.karte = &karte;
    // The table tests set up again for every row: nothing of the row before may stay.
    a = follower::autoState{};
    w.trainBlock["T"] = "N1";
    st.BlockID = "N1";
    st.ForwardEnd = 1;
    a.On = a.Departed = true;
    base::MutexLock lock(s->mu);
    project::Train t;
    t.ID = "T";
    t.Name = "T";
    s->project.Trains = {t};
    json::Value stationen;
    ASSERT_TRUE(json::unmarshal(R"([{"id":"nord","name":"Nord","blocks":["N1","N2"]},
                                    {"id":"sued","name":"Süd","blocks":["S1"]}])",
                                stationen));
    s->project.Stations = stationen.asArray();
    s->dispatcher->regeln = &s->follower().nachbarn.regeln;
    fahrstrasse::dispatcher& d = *s->dispatcher;
    std::vector<follower::routeHop> hops;
    for (const char* b : {"O1", "N1", "A"}) {
      follower::routeHop h;
      h.Block = b;
      hops.push_back(h);
    }
    r = &follower::storeHeld(d.held, d.genSeq, "T", "P", hops, false, false, uhr.now());
    // The hops count from 0 behind the start block P: O1 = 0, N1 = 1, A = 2. Head index 1 matches
    // st and w.trainBlock and leaves one hop, A, ahead and unbooked.
    r->headHop = 1;
    r->bookedTo = r->confirmedTo = 1;
  }
  void takt() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    zugZug z;
    base::MutexLock lock(s->mu);
    z.train = &s->project.Trains[0];
    z.st = &st;
    z.now = uhr.now();
    maybeExtendRoamLocked(*s, z, a, *r, karte, occ, w);
  }
  // Süd's station entry replaced, e.g. to make S1 a through track.
  void suedSetzen(const char* text) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    json::Value st;
    ASSERT_TRUE(json::unmarshal(text, st));
    s->project.Stations.back() = st;
    // The station list was changed directly, so what bahnhoefe() remembers of it has to go before
    // the next step asks.
    s->bahnhoefe().stationsVergessenLocked();
  }
  // Leaves out the start block P and puts a space behind each block, the last one too, so the
  // expected texts end in a space.
  std::string weg() const {
    std::string b;
    for (const follower::routeHop& h : r->hops) b += h.Block + " ";
    return b;
  }
};

TEST_F(Roam, OneHopAheadExtendsWithoutAStop) {
  takt();
  EXPECT_EQ(weg(), "O1 N1 A S1 ");
  EXPECT_EQ(a.LastTarget, "S1");
  int n = 0;
  for (const std::string& z : s->logRing().zeilen())
    n += z.find("AUTO: T — voraus verlängert bis S1 (flüssiges Roamen, kein Halt).") !=
         std::string::npos;
  EXPECT_EQ(n, 1);
}

// The state from SetUp would extend to S1, as the test above shows; each row breaks one condition.
// headHop 0 leaves two hops, N1 and A, ahead, which is too early for a train without a measuring
// run.
TEST_F(Roam, NothingToExtend) {
  struct fall {
    const char* name;
    std::function<void(Roam&)> lage;
  };
  for (const fall& f : std::vector<fall>{
           {"two hops ahead", [](Roam& t) { t.r->headHop = 0; }},
           {"a waypoint plan", [](Roam& t) { t.a.Plan = {"C"}; }},
           {"a shunting route", [](Roam& t) { t.r->rangier = true; }},
           {"not departed", [](Roam& t) { t.a.Departed = false; }},
           {"arrived", [](Roam& t) { t.r->angekommen = true; }},
       }) {
    // googletest has already run SetUp once; calling it again gives the row a fresh server, route
    // and log.
    SetUp();
    f.lage(*this);
    takt();
    EXPECT_EQ(weg(), "O1 N1 A ") << f.name;
  }
}

// The route ends in Süd's S1, one hop ahead of the head.
TEST_F(Roam, AtAStationTrack) {
  struct fall {
    const char* name;
    std::function<void(Roam&)> lage;
    const char* weg;
    const char* zeile = "";  // the extension's log line
  };
  for (const fall& f : std::vector<fall>{
           {"a halting train on a one-block platform", [](Roam&) {}, "O1 N1 A S1 "},
           {"a halting train on a two-block platform",
            [](Roam& t) { t.suedSetzen(R"({"id":"sued","name":"Süd","blocks":["S1","C"]})"); },
            "O1 N1 A S1 C ",
            "AUTO: T — Bahnsteig S1 ist ein Mehrblock-Gleis, ziehe bis C vor (EIN Halt, ganz "
            "vorn)."},
           // The run roams on from S1 instead; C, on its own platform, is no target for it.
           {"a measuring run on a two-block platform does not pull forward",
            [](Roam& t) {
              t.a.Messfahrt = std::make_shared<follower::messfahrtState>();
              t.suedSetzen(R"({"id":"sued","name":"Süd","blocks":["S1","C"]})");
            },
            "O1 N1 A S1 "},
           {"a measuring run passes the station",
            [](Roam& t) { t.a.Messfahrt = std::make_shared<follower::messfahrtState>(); },
            "O1 N1 A S1 C "},
           {"a named target on a station track",
            [](Roam& t) {
              t.a.Messfahrt = std::make_shared<follower::messfahrtState>();
              t.r->zielBenannt = true;
            },
            "O1 N1 A S1 "},
           // A station with a dwell halts on its through tracks in an emergency.
           {"a named target on a through track with emergency halt",
            [](Roam& t) {
              t.a.Messfahrt = std::make_shared<follower::messfahrtState>();
              t.r->zielBenannt = true;
              t.suedSetzen(R"({"id":"sued","name":"Süd","blocks":["S1"],"through":["S1"]})");
            },
            "O1 N1 A S1 "},
           {"a named target on a through track without emergency halt",
            [](Roam& t) {
              t.a.Messfahrt = std::make_shared<follower::messfahrtState>();
              t.r->zielBenannt = true;
              // Zero dwell turns the emergency halt off, so the through track no longer holds the
              // run and the route grows to C.
              t.suedSetzen(R"({"id":"sued","name":"Süd","blocks":["S1"],"through":["S1"],
                               "dwellDefault":[0,0]})");
            },
            "O1 N1 A S1 C "},
       }) {
    SetUp();
    // Appends S1 as hop 3 and moves the head to hop 2, A, so the route now ends in the station one
    // hop ahead.
    follower::routeHop s1;
    s1.Block = "S1";
    r->hops.push_back(s1);
    r->headHop = 2;
    f.lage(*this);
    takt();
    EXPECT_EQ(weg(), f.weg) << f.name;
    // A named target counts only while the route ends at it: once the route goes beyond S1,
    // zielBenannt has to be cleared.
    EXPECT_FALSE(r->zielBenannt && weg() != "O1 N1 A S1 ") << f.name;
    std::vector<std::string> auto_;
    for (const std::string& z : s->logRing().zeilen())
      if (size_t p = z.find("AUTO: "); p != std::string::npos) auto_.push_back(z.substr(p));
    // A row with a line expects it as the sole AUTO entry. The others still allow an ordinary
    // extension line and rule out just the pull-forward one.
    if (*f.zeile != 0) {
      EXPECT_EQ(auto_, std::vector<std::string>{f.zeile}) << f.name;
    } else {
      for (const std::string& z : auto_)
        EXPECT_EQ(z.find("Mehrblock"), std::string::npos) << f.name;
    }
  }
}

}  // namespace
}  // namespace talvor::server
