// Reversal of automatic trains: who may reverse, when a station lets a class turn, and the one
// drive command that carries it out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project/fixtures.h"
#include "server/automatik/automatik.h"
#include "server/fahren/auftrag.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds the inputs of the reversal question for train T standing in block B, heading for end 1.
// The loader reads the station text while bauen runs, so a derived fixture has to set it before
// calling Wende::SetUp.
class Wende : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::testing::lokL3UndZugT(f, "s");
      f.Trains.front().Gattung = "G";
      f.Trains.front().Wendezug = true;
      json::Value st;
      // The station goes into the project as raw JSON; a typing error in the text fails here and
      // not later as a missing permission.
      EXPECT_TRUE(json::unmarshal(station, st));
      f.Stations = {st};
      return f;
    };
    s = bauen();
    karte["B"].ID = "B";
    karte["B"].CmLen = 100;
    zustand.BlockID = "B";
    zustand.ForwardEnd = 1;
    req.gattung = "G";
  }
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : s->logRing().zeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }
  // Passes the same state a on each call, so what one question leaves in WendeWurf or WendeAb
  // shapes the answer to the next.
  std::pair<std::string, bool> angebracht(bool vorwaerts = false) {
    return s->automatik().wendeAngebracht("T", &zustand, a, vorwaerts, karte, welt, req);
  }

  std::string station =
      R"({"id":"nord","name":"Nord","blocks":["B"],"wende":["B"],"gattWende":["G"],"dwellDefault":[30,30]})";
  follower::FahrKarte karte;
  follower::followerTrainState zustand;
  follower::autoState a;
  fahrstrasse::dispatchWorld welt;
  fahrstrasse::routeRequest req;
  const base::Time t0 = base::Time::fromUnix(1'000'000);
  std::unique_ptr<Server> s;
};

TEST_F(Wende, OneDriveCommandToTheLeadLocoThenTwoSecondsHold) {
  Fahrauftraege& f = s->fahrauftraege();
  // The server is not started here, so the count of free places in the queue shows exactly how
  // many drive commands a call put in.
  const size_t frei = f.sender.frei();
  // Step 3 means locomotive 3 is still rolling, which refuses the reversal without using a place
  // in the queue.
  std::map<int64_t, follower::followerLoco> locos{{3, {.Step = 3, .Dir = 1, .Emergency = false}}};
  EXPECT_FALSE(s->automatik().wendeVollziehen("T", zustand, a, "Test", locos, t0));
  EXPECT_THAT(zeilen("AUTO: T"),
              ElementsAre("AUTO: T — ↩ Wende (Test) nicht möglich: Lok rollt noch oder ihre "
                          "Richtung ist unbekannt."));
  EXPECT_EQ(f.sender.frei(), frei);

  locos[3].Step = 0;
  EXPECT_TRUE(s->automatik().wendeVollziehen("T", zustand, a, "Test", locos, t0));
  EXPECT_EQ(f.sender.frei(), frei - 1);
  // The block of the reversal is remembered; the next test shows that a WendeAb equal to the
  // current block bars a further one.
  EXPECT_EQ(a.WendeAb, "B");
  EXPECT_EQ(a.NextAt, t0.add(2s));
  EXPECT_EQ(zeilen("AUTO: T").back(),
            "AUTO: T — ↩ Wende: Test. Abfahrt in Gegenrichtung nach dem Umbau.");

  // Starts at 1 because the reversal above already holds one place: with 4 free at first, three
  // more commands fill the queue.
  for (size_t i = 1; i < frei; ++i) {
    driveCmd c;
    c.trainID = "X";
    ASSERT_TRUE(f.enqueueDriveCmd(c));
  }
  // A fresh state, so that an empty WendeAb afterwards proves that the failed attempt left no
  // mark.
  follower::autoState b;
  EXPECT_FALSE(s->automatik().wendeVollziehen("T", zustand, b, "Test", locos, t0));
  EXPECT_EQ(zeilen("AUTO: T").back(),
            "AUTO: T — ↩ Wende (Test) nicht einreihbar: Fahr-Kanal voll.");
  EXPECT_EQ(b.WendeAb, "");

  // The queue is still full, yet the answer names the missing locomotive: that check comes before
  // the attempt to queue.
  EXPECT_FALSE(s->automatik().wendeVollziehen("U", zustand, b, "Test", locos, t0));
  EXPECT_EQ(zeilen("AUTO: U").back(),
            "AUTO: U — ↩ Wende (Test) nicht möglich: keine führende Lok am Zug.");
}

TEST_F(Wende, StationLetsTheClassTurnOnceWithADwellAndNotAgainstTheArrow) {
  // With nothing reachable ahead, the station's permission alone is enough and nothing is drawn.
  EXPECT_EQ(angebracht(),
            std::make_pair(std::string("vorwärts nichts erreichbar, Nord erlaubt ↩"), true));
  // Without a reversal percentage for the class no reversal is drawn.
  EXPECT_EQ(angebracht(true), std::make_pair(std::string(), false));
  EXPECT_THAT(zeilen("ausgewürfelt"), IsEmpty());
  // That was this stay's one question.
  EXPECT_EQ(a.WendeWurf, "B");
  // Clearing WendeWurf makes the question open again, so the refusal that follows comes from
  // WendeAb and not from the question already asked.
  a.WendeWurf.clear();
  a.WendeAb = "B";
  EXPECT_EQ(angebracht(), std::make_pair(std::string(), false));
  a.WendeAb.clear();
  // The train faces end 1; after turning it would leave through end 0, against the one-way arrow.
  karte["B"].Oneway = "ab";
  EXPECT_EQ(angebracht(), std::make_pair(std::string(), false));
  EXPECT_THAT(zeilen("AUTO: T in Nord"),
              ElementsAre("AUTO: T in Nord — ↩ Wende wäre erlaubt, aber das Gleis ist Einbahn — "
                          "nach dem Kopfmachen ginge es gegen den Pfeil hinaus."));
  zustand.ForwardEnd = -1;
  EXPECT_EQ(angebracht(), std::make_pair(std::string(), false));

  // The Wendezug flag set by the loader decides for T; an empty or unknown train id gives false.
  EXPECT_TRUE(s->automatik().trainMayReverse("T"));
  EXPECT_FALSE(s->automatik().trainMayReverse(""));
  EXPECT_FALSE(s->automatik().trainMayReverse("U"));
}

// The same station with a stop time of zero, and a train that is not marked as able to reverse.
class WendeOhneHalt : public Wende {
 protected:
  void SetUp() override {
    station =
        R"({"id":"nord","name":"Nord","blocks":["B"],"wende":["B"],"gattWende":["G"],"dwellDefault":[0,0]})";
    Wende::SetUp();
    // The project belongs to the built server by now, so the change is made under its lock.
    base::MutexLock l(s->mu);
    s->project.Trains.front().Wendezug = false;
  }
};

TEST_F(WendeOhneHalt, NoDwellNoTurnLoggedOncePerStay) {
  EXPECT_EQ(angebracht(), std::make_pair(std::string(), false));
  // The second question in the same stay gets the same answer but no second line.
  EXPECT_EQ(angebracht(), std::make_pair(std::string(), false));
  EXPECT_THAT(zeilen("AUTO: T in Nord"),
              ElementsAre("AUTO: T in Nord — ↩ Wende wäre erlaubt, aber der Bahnhof hat keine "
                          "Haltezeit — ohne Halt kein Kopfmachen."));
  EXPECT_FALSE(s->automatik().trainMayReverse("T"));
}

// A percentage of 100 takes chance out of the draw, so the outcome depends on the track behind the
// train alone.
class WendeGewuerfelt : public Wende {
 protected:
  void SetUp() override {
    station =
        R"({"id":"nord","name":"Nord","blocks":["B"],"wende":["B"],"gattWende":["G"],"wendeP":{"G":100},"dwellDefault":[30,30]})";
    Wende::SetUp();
    // The world holds a pointer to the fixture's map, so blocks added later by zielDahinter are
    // seen without setting it again.
    welt.karte = &karte;
  }
  // Behind B (its end 0) lies the plain block X with a way on into Y.
  void zielDahinter() {
    auto hop = [](const std::string& block, int64_t ende) {
      follower::FollowerHop h;
      h.Block = block;
      h.ToEnd = ende;
      return h;
    };
    for (const char* id : {"X", "Y"}) {
      karte[id].ID = id;
      karte[id].CmLen = 100;
      karte[id].Ends.resize(2);
      karte[id].Melders.push_back({"s", "7", 0, ""});
    }
    // Ends is indexed by end number 0 or 1, so both entries must exist before a hop is added.
    karte["B"].Ends.resize(2);
    karte["B"].Ends[0].push_back(hop("X", 1));
    // Each connection is entered from both sides: B's end 0 leads to X's end 1, and X's end 1
    // leads back to B's end 0.
    karte["X"].Ends[1].push_back(hop("B", 0));
    karte["X"].Ends[0].push_back(hop("Y", 1));
    karte["Y"].Ends[1].push_back(hop("X", 0));
    karte["X"].ZielFrei = true;
  }
};

TEST_F(WendeGewuerfelt, DrawnReversalNeedsATargetBehind) {
  zielDahinter();
  // A way forward exists here, so the reversal comes from the draw and not from a dead end.
  EXPECT_EQ(angebracht(true), std::make_pair(std::string("in Nord ausgewürfelt (100 %)"), true));
  EXPECT_EQ(a.WendeWurf, "B");
}

TEST_F(WendeGewuerfelt, WithoutATargetBehindTheTrainGoesOnOncePerStay) {
  // B has no neighbours in this test, so the draw succeeds but finds no target behind. Asking
  // twice must leave one line.
  EXPECT_EQ(angebracht(true), std::make_pair(std::string(), false));
  EXPECT_EQ(angebracht(true), std::make_pair(std::string(), false));
  EXPECT_THAT(zeilen("AUTO: T — ↩ Wende in Nord"),
              ElementsAre("AUTO: T — ↩ Wende in Nord ausgewürfelt (100 %), aber die "
                          "Gegenrichtung gibt kein Ziel her; fährt normal weiter."));
}

}  // namespace
}  // namespace talvor::server
