// Block entry and the witness re-check on the simulated clock: the engine takes pictures the
// test builds and calls the server's block entry at picture steps 10 and 11.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sim_clock.h"
#include "project/kurven.h"
#include "server/follower/engine.h"
#include "server/follower/follower.h"
#include "server/follower/bausteine.h"
#include "server/lok/lok.h"
#include "server/melder/zustaende.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// A hop is one-way over a fixed gap of 10 cm. A way back would need its own hop in the other
// block.
follower::FollowerHop hop(const std::string& nach, int64_t toEnd) {
  follower::FollowerHop h;
  h.Block = nach;
  h.ToEnd = toEnd;
  h.ConnCm = 10;
  return h;
}

// The test owns the engine and calls nachricht directly, so a message is handled before the next
// line runs. The engine reaches the project through the server's neighbours. A train's block
// therefore exists twice: in the project, read with platz, and in the engine's state, read with
// st.
class EinfahrtTest : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    // A plain int is enough here, since the test drives its engine by direct calls.
    s->projektLauf().scheduleFollowerSave = [this] { ++saves; };
    base::MutexLock lock(s->mu);
    for (auto [id, adr] : {std::pair{"l1", 3}, std::pair{"l2", 4}}) {
      project::Loco l;
      l.ID = id;
      l.Address = adr;
      l.LengthCm = 20;
      s->project.Locos.push_back(l);
    }
    // t1 points out of A towards B; t2 stands in D, which no hop connects, and stays out of the
    // way until a test moves it.
    s->project.Trains.push_back(zug("t1", "Zug Eins", "l1", "A", 1));
    s->project.Trains.push_back(zug("t2", "Zug Zwei", "l2", "D", 0));
  }

  static project::Train zug(const std::string& id, const std::string& name,
                            const std::string& lok, const std::string& block, int64_t fwd) {
    project::Train t;
    t.ID = id;
    t.Name = name;
    t.Locos = {project::TrainVehicle{lok, false}};
    project::TrainPlacement p;
    p.BlockID = block;
    p.ForwardEnd = fwd;
    t.Placement = p;
    return t;
  }

  // A (100 cm, 1.1) leads at its end 1 over turnout W1 (needs 0) into B (250 cm, 1.2) at
  // B's end 0; C (1.3) and D (1.4) lie apart.
  follower::FollowerTopo karte() {
    follower::FollowerTopo t;
    follower::FollowerBlock a = block("A", 100, "1.1");
    follower::FollowerHop ab = hop("B", 0);
    follower::FollowerVia w;
    w.ID = "W1";
    w.Pos = 0;
    // The way to B needs W1 at 0. A test puts the turnout at 1 to block it.
    ab.Via = {w};
    a.Ends[1].push_back(ab);
    t.Blocks = {a, block("B", 250, "1.2"), block("C", 100, "1.3"), block("D", 100, "1.4")};
    return t;
  }

  void start(follower::FollowerTopo t) {
    // A new engine starts with empty train states, while the project keeps its placements from
    // before. Tests that call start repeatedly must put those back themselves.
    e = std::make_unique<FollowerEngine>(uhr, s->follower().nachbarn);
    follower::followerInput m;
    m.topo = std::move(t);
    e->nachricht(std::move(m));
    // In this first picture A is occupied and B free, so B's later report is a rise and not a
    // starting state.
    bild({{"1.1", true}});
  }
  // Reports one locomotive driving forward; step 0 means it stands. The message says nothing about
  // other addresses.
  void lok(int64_t adr, int64_t stufe) {
    auto st = std::make_shared<LocoLiveState>();
    st->InterfaceID = "z";
    st->Locos = std::vector<LocoLive>{LocoLive{}};
    st->Locos->front().Address = adr;
    st->Locos->front().Speed = stufe;
    st->Locos->front().Direction = "forward";
    follower::followerInput m;
    m.loco = std::move(st);
    e->nachricht(std::move(m));
  }
  // One picture of interface "z": the sensors listed, each with its state; the others free.
  void bild(std::vector<std::pair<std::string, bool>> kanaele) {
    follower::followerInput m;
    m.feedback = melderBild("z", kanaele);
    m.lauf = 1;
    e->nachricht(std::move(m));
  }

  // Returns a copy taken under the mutex. An unknown or unplaced train gives an empty placement,
  // whose block matches none in the tests.
  project::TrainPlacement platz(const std::string& id) {
    base::MutexLock lock(s->mu);
    for (const project::Train& t : s->project.Trains)
      if (t.ID == id && t.Placement) return *t.Placement;
    return {};
  }
  // The callback runs with the server's mutex held; platz and logbuch take the same one and are
  // called outside it.
  void aendern(const std::function<void(project::File&)>& f) {
    base::MutexLock lock(s->mu);
    f(s->project);
  }
  // Counts over everything logged so far, so an expected 1 after several pictures means one line
  // in total.
  int zeilen(const std::string& teil) {
    int n = 0;
    for (const std::string& z : prozessZeilen())
      if (z.find(teil) != std::string::npos) ++n;
    return n;
  }
  // Logbook entries as "kind sev name: msg".
  std::vector<std::string> logbuch() {
    base::MutexLock lock(s->mu);
    std::vector<std::string> r;
    for (const json::Value& v : s->project.Logbuch)
      r.push_back(v.find("kind")->asString() + " " + std::to_string(static_cast<int>(v.find("sev")->asNumber())) + " " +
                  v.find("name")->asString() + ": " + v.find("msg")->asString());
    return r;
  }
  // The frames of the hub, without the end-position state: setting the map sends it from a task
  // of its own, which on a busy machine may come after the subscription.
  std::vector<std::string> frames(const base::Chan<followerFrame>& abo) {
    std::vector<std::string> r;
    // Takes what is already queued and does not wait, so it belongs after the picture whose frames
    // are wanted.
    while (std::optional<followerFrame> f = abo.tryRecv())
      if ((*f)->find(R"("kind":"endlagen")") == std::string::npos) r.push_back(**f);
    return r;
  }
  // The reference points into the current engine and dies with the next start().
  follower::followerTrainState& st(const std::string& id) { return e->lauf().trainSt[id]; }

  std::unique_ptr<Server> s;
  std::unique_ptr<FollowerEngine> e;
  int saves = 0;
};

// The list kept for the dispatch world is written over each time: it must be the fresh list
// after every change, whatever it held before.
TEST_F(EinfahrtTest, ThePlacedTrainsWrittenOverTheLastListAreTheFreshList) {
  struct fall {
    const char* name;
    std::function<void(project::File&)> f;
  };
  // The cases build on each other: each changes the project the previous one left behind.
  // Trains[2] exists only from the third train on, so the order matters.
  const std::vector<fall> faelle = {
      {"as set up", [](project::File&) {}},
      {"a long id, a class, push-pull, a length and a place",
       [](project::File& f) {
         // Id and class are longer than a string's usual inline buffer. Once this train loses its
         // placement, shorter values are written over them.
         f.Trains[0].ID = "ein-sehr-langer-zugname-ueber-dem-kurzen-speicher";
         f.Trains[0].Gattung = "gueterzug-mit-langer-gattung";
         f.Trains[0].Wendezug = true;
         f.Trains[0].LenCm = 120;
         f.Trains[0].Placement->PosCm = 40;
       }},
      {"an electric locomotive", [](project::File& f) { f.Locos[1].Type = "electric"; }},
      {"a third train",
       [](project::File& f) { f.Trains.push_back(zug("t3", "Drei", "l2", "C", -1)); }},
      {"the first one unplaced", [](project::File& f) { f.Trains[0].Placement.reset(); }},
      {"a train without locomotives", [](project::File& f) { f.Trains[1].Locos.clear(); }},
      {"a locomotive unknown", [](project::File& f) { f.Trains[2].Locos[0].ID = "fehlt"; }},
      {"all unplaced",
       [](project::File& f) {
         // The list has to shrink to nothing here, not keep entries from the previous case.
         for (project::Train& t : f.Trains) t.Placement.reset();
       }},
      {"placed again", [](project::File& f) { f.Trains[2].Placement.emplace().BlockID = "D"; }},
  };
  // Lives outside the loop, so each pass writes over the result of the one before.
  std::vector<follower::followerCandidate> behalten;
  for (const fall& f : faelle) {
    aendern(f.f);
    s->follower().followerPlacedTrainsIn(behalten);
    const std::vector<follower::followerCandidate> frisch = s->follower().followerPlacedTrains();
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(behalten.size(), frisch.size()) << f.name;
    for (size_t i = 0; i < frisch.size(); ++i) {
      // The tuple refers to the candidate's fields without copying them. A field missing here is
      // not compared, so a new one has to be added.
      const auto felder = [](const follower::followerCandidate& c) {
        return std::tie(c.trainID, c.block, c.addr, c.gattung, c.elok, c.cab, c.fwd, c.posCm,
                        c.hasCm, c.lenCm);
      };
      EXPECT_TRUE(felder(behalten[i]) == felder(frisch[i])) << f.name << " " << i;
    }
  }
  // Only the third train is placed at the end, which shows that the last comparison did not run
  // over two empty lists.
  EXPECT_EQ(behalten.size(), 1u);
}

// Without the locomotives the list is the full one but for their address and kind, also
// when it is written over a full list.
TEST_F(EinfahrtTest, ThePlacedTrainsWithoutLocomotivesLackOnlyTheirFacts) {
  aendern([](project::File& f) {
    // l2 pulls t2, so this shows in the second entry of the list.
    f.Locos[1].Type = "electric";
    f.Trains[1].Wendezug = true;
    f.Trains[1].LenCm = 80;
  });
  std::vector<follower::followerCandidate> liste;
  s->follower().followerPlacedTrainsIn(liste);
  // A copy, since the next call writes over the list.
  const std::vector<follower::followerCandidate> voll = liste;
  ASSERT_EQ(voll.size(), 2u);
  EXPECT_TRUE(voll[1].elok);
  EXPECT_EQ(voll[1].addr, 4);
  // The list still holds address 4 and the electric flag from the first call. They must be reset,
  // not merely left unwritten.
  s->follower().followerPlacedTrainsIn(liste, false);
  ASSERT_EQ(liste.size(), voll.size());
  for (size_t i = 0; i < voll.size(); ++i) {
    const auto felder = [](const follower::followerCandidate& c) {
      // Address and electric flag are left out, as they are the two fields meant to differ.
      return std::tie(c.trainID, c.block, c.gattung, c.cab, c.fwd, c.posCm, c.hasCm, c.lenCm);
    };
    EXPECT_TRUE(felder(liste[i]) == felder(voll[i])) << i;
    EXPECT_EQ(liste[i].addr, 0) << i;
    EXPECT_FALSE(liste[i].elok) << i;
  }
}

// The world built from the list keeps its maps by train id while the filler reports the ids,
// blocks, push-pull flags and lengths unchanged: a wrong "unchanged" leaves stale maps.
TEST_F(EinfahrtTest, WritingOverThePlacedTrainsTellsWhetherTheKeptFactsStayed) {
  struct fall {
    const char* name;
    std::function<void(project::File&)> f;
    // The expected return value: true when the ids, blocks, push-pull flags and lengths stayed as
    // they were in the list.
    bool gleich;
  };
  // These cases build on each other too: each is compared with the list the previous case left.
  const std::vector<fall> faelle = {
      {"as before", [](project::File&) {}, true},
      {"class, place and forward end",
       [](project::File& f) {
         // Class, position and forward end may change without counting as a change.
         f.Trains[0].Gattung = "gueter";
         f.Trains[0].Placement->PosCm = 40;
         f.Trains[1].Placement->ForwardEnd = 1;
       },
       true},
      {"an electric locomotive", [](project::File& f) { f.Locos[1].Type = "electric"; }, true},
      {"a length", [](project::File& f) { f.Trains[1].LenCm = 90; }, false},
      {"push-pull", [](project::File& f) { f.Trains[0].Wendezug = true; }, false},
      {"another block", [](project::File& f) { f.Trains[0].Placement->BlockID = "B"; }, false},
      {"another id", [](project::File& f) { f.Trains[0].ID = "t0"; }, false},
      {"the order swapped", [](project::File& f) { std::swap(f.Trains[0], f.Trains[1]); }, false},
      {"a third train",
       [](project::File& f) { f.Trains.push_back(zug("t3", "Drei", "l2", "C", -1)); }, false},
      {"the last one without locomotives", [](project::File& f) { f.Trains[2].Locos.clear(); },
       false},
      {"the first one unplaced", [](project::File& f) { f.Trains[0].Placement.reset(); }, false},
      {"as before again", [](project::File&) {}, true},
      {"all unplaced",
       [](project::File& f) {
         // Going from some trains to none is a change; the next case, from none to none, is not.
         for (project::Train& t : f.Trains) t.Placement.reset();
       },
       false},
      {"still none", [](project::File&) {}, true},
  };
  std::vector<follower::followerCandidate> liste;
  // Fills the list once beforehand, so that the first case has something to be equal to.
  s->follower().followerPlacedTrainsIn(liste);
  for (const fall& f : faelle) {
    aendern(f.f);
    EXPECT_EQ(s->follower().followerPlacedTrainsIn(liste, false), f.gleich) << f.name;
  }
  // A list that was never filled is not the one the project holds.
  std::vector<follower::followerCandidate> leer;
  // Places one train again. With none placed, the empty list would match the project, as the case
  // before last shows.
  aendern([](project::File& f) { f.Trains[0].Placement.emplace().BlockID = "A"; });
  EXPECT_FALSE(s->follower().followerPlacedTrainsIn(leer));
}

TEST_F(EinfahrtTest, ADrivingTrainEntersOverItsForwardEnd) {
  aendern([](project::File& f) {
    project::TrainLearnedCurve k;
    k.CmPerS["10"] = 12.5;
    k.Samples["10"] = 3;
    k.Steps = 28;
    project::LokKurveSetzen(&f, "l1", k);
  });
  start(karte());
  lok(3, 10);
  // Subscribed only now, so frames sent by the start are not in the channel.
  const base::Chan<followerFrame> abo = s->follower().hub().subscribe();
  // Moves the clock on, so that the anchor time checked below can only come from the entry.
  uhr.sleep(1s);
  bild({{"1.1", true}, {"1.2", true}});
  std::vector<std::string> fr = frames(abo);
  // The picture yields one frame, although it sets two anchors in the train's state.
  ASSERT_EQ(fr.size(), 1u) << ::testing::PrintToString(fr);
  json::Value v;
  ASSERT_TRUE(json::unmarshal(fr[0], v));
  const json::Value& f = *v.find("follower");
  EXPECT_EQ(f.find("kind")->asString(), "anchor");
  ASSERT_EQ(f.find("events")->asArray().size(), 1u);
  const json::Value& ev = f.find("events")->asArray()[0];
  EXPECT_EQ(ev.find("block")->asString(), "B");
  EXPECT_EQ(ev.find("fromBlock")->asString(), "A");
  // The hop leads to B's end 0, so the train came in there and points to end 1.
  EXPECT_EQ(ev.find("entryEnd")->asNumber(), 0);
  EXPECT_EQ(ev.find("forwardEnd")->asNumber(), 1);
  EXPECT_EQ(ev.find("orient")->asNumber(), 1);
  EXPECT_EQ(ev.find("step")->asNumber(), 10);
  ASSERT_TRUE(ev.find("learnedCurve"));
  // The curve is stored per locomotive; the event carries that of l1, the train's locomotive.
  EXPECT_EQ(*json::marshal(*ev.find("learnedCurve")->find("cmPerS")), R"({"10":12.5})");

  const project::TrainPlacement p = platz("t1");
  EXPECT_EQ(p.BlockID, "B");
  EXPECT_EQ(p.FromBlock, "A");
  EXPECT_EQ(p.ForwardEnd, 1);
  EXPECT_EQ(p.Orient, 1);
  EXPECT_EQ(p.Dir, 1);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(st("t1").BlockID, "B");
  // The clock stands still while the picture is handled, so the anchor carries exactly the current
  // time.
  EXPECT_EQ(st("t1").AnchorTs, uhr.now());
  // The entry, then the section anchor of the same rise on the section the head now stands in.
  EXPECT_EQ(st("t1").AnkerNr, 2);

  // The debug dump lists the placed trains as the block entry sees them.
  auto antwort = base::Chan<json::Value>::make(1);
  follower::followerInput d;
  d.debug = antwort;
  e->nachricht(std::move(d));
  std::optional<json::Value> dump = antwort.tryRecv();
  ASSERT_TRUE(dump);
  EXPECT_EQ(*json::marshal(*dump->find("placed")),
            R"([{"addr":3,"block":"B","train":"t1"},{"addr":4,"block":"D","train":"t2"}])");
}

TEST_F(EinfahrtTest, EnteringAtEnd1BehindTheBlindFrontLength) {
  aendern([](project::File& f) {
    // Front and rear differ, so that a mix-up shows in the position: 250 - 12 = 238, whereas the
    // rear would give 246.
    f.Locos[0].FrontOffset = 12;
    f.Locos[0].RearOffset = 4;
    f.Trains[0].LenCm = 100;
    f.Trains[0].Placement->ForwardEnd.reset();  // unknown: either end can lead to B
  });
  follower::FollowerTopo t = karte();
  // The way to B moves from A's end 1 to its end 0, without a turnout, and now arrives at B's end
  // 1.
  t.Blocks[0].Ends[1].clear();
  t.Blocks[0].Ends[0].push_back(hop("B", 1));
  start(t);
  lok(3, 10);
  bild({{"1.1", true}, {"1.2", true}});
  // Positions count from end 0. Entering at end 1 therefore starts at 250 cm, less the 12 cm
  // before the front sensor point.
  EXPECT_DOUBLE_EQ(st("t1").PosCm, 238);
  // The unknown forward end is settled by the entry: in at end 1, so pointing to end 0.
  EXPECT_EQ(st("t1").ForwardEnd, 0);
  EXPECT_EQ(platz("t1").PosCm, 238);
  EXPECT_EQ(platz("t1").ForwardEnd, 0);
}

TEST_F(EinfahrtTest, RefusalsAreToldOncePerTargetBlock) {
  // Another train stands in B.
  aendern([](project::File& f) { f.Trains[1].Placement->BlockID = "B"; });
  start(karte());
  lok(3, 10);
  // Each round is one rise and one fall of B while A stays occupied. Without the fall there would
  // be no second rise to refuse.
  auto flackern = [&](int mal) {
    for (int i = 0; i < mal; ++i) {
      uhr.sleep(100ms);
      bild({{"1.1", true}, {"1.2", true}});
      uhr.sleep(100ms);
      bild({{"1.1", true}, {"1.2", false}});
    }
  };
  flackern(3);
  EXPECT_EQ(
      zeilen("Follower: Vorruecken A→B ABGELEHNT — in B steht laut Sirdal noch Zug Zwei (t2); "
             "die Meldung gehoert zu ihm. Zug Eins (t1) bleibt in A."),
      1);
  // A report that belongs to another train is noted in the process log but not in the user's
  // logbook.
  EXPECT_TRUE(logbuch().empty());
  EXPECT_EQ(st("t1").BlockID, "A");

  // The turnout lies against the hop; the logbook names B by the user's name.
  aendern([](project::File& f) {
    f.Trains[1].Placement->BlockID = "D";
    // W1 now lies at 1, while the hop needs 0.
    f.TurnoutPos["W1"] = 1;
    ASSERT_TRUE(json::unmarshal(R"({"blocks":[{"id":"B","name":"Gleis 2"}]})", f.TrackPlan.Model));
  });
  // The engine took t2's block from the project at the start, so its own state has to follow the
  // change.
  st("t2").BlockID = "D";
  // Clears the remembered refusal, so that B can be reported again for the new reason.
  st("t1").PhantomInto.clear();
  flackern(3);
  EXPECT_EQ(zeilen("Follower: Vorruecken A→Gleis 2 (B) ABGELEHNT — Weiche W1 liegt 1, dieser Weg braucht 0. "
                   "Zug Eins (t1) bleibt stehen."),
            1);
  // One entry for three rises, and none left over from the first refusal.
  EXPECT_THAT(logbuch(), testing::ElementsAre(
                             "warn 2 Zug Eins: Gleis 2 meldet sich belegt, aber dorthin führt gerade "
                             "kein Weg: Weiche W1 liegt 1, dieser Weg braucht 0. Der Zug wird NICHT "
                             "nach Gleis 2 vorgerückt."));
  EXPECT_EQ(platz("t1").BlockID, "A");
}

TEST_F(EinfahrtTest, TwoDrivingNeighboursOrAStandingTrainMoveNothing) {
  follower::FollowerTopo t = karte();
  // Enters at B's end 1, opposite to the hop from A, so B has two neighbours.
  t.Blocks[2].Ends[0].push_back(hop("B", 1));  // C leads into B too
  aendern([](project::File& f) { f.Trains[1].Placement->BlockID = "C"; });
  start(t);
  // t1 stands and t2 drives, so B's rise can only belong to t2.
  lok(3, 0);
  lok(4, 8);
  bild({{"1.1", true}, {"1.2", true}});
  EXPECT_EQ(st("t1").BlockID, "A") << "a standing train does not enter";
  EXPECT_EQ(st("t2").BlockID, "B");

  aendern([](project::File& f) { f.Trains[1].Placement->BlockID = "C"; });
  // Emptying the state drops the block B, so the engine takes t2 from the project's placement
  // again.
  st("t2") = {};
  // Now both drive: step 8 of address 4 still holds, as this message names only address 3.
  lok(3, 10);
  // B has to fall first, or the next picture would bring no rise.
  bild({{"1.1", true}, {"1.2", false}});
  bild({{"1.1", true}, {"1.2", true}});
  EXPECT_EQ(zeilen("Follower: Flanke B mehrdeutig (2 fahrende Nachbarn) — kein Move."), 1);
  EXPECT_EQ(st("t1").BlockID, "A");
  EXPECT_EQ(st("t2").BlockID, "C");
}

// A train that has just stopped at its block's end still enters the block its nose rolled
// into; one stopped longer ago, or far from that end, stays where it is.
TEST_F(EinfahrtTest, AJustStoppedTrainEntersTheBlockItsNoseRolledInto) {
  struct Fall {
    base::Duration seitHalt;
    double posCm;
    const char* block;
  };
  // The first case stopped 0.5 s ago, 0.2 cm before the end of the 100 cm block, and enters. The
  // other two each change one condition, the time since the stop or the position, and stay.
  for (const Fall& f : {Fall{500ms, 99.8, "B"}, Fall{3s, 99.8, "A"}, Fall{500ms, 40, "A"}}) {
    SCOPED_TRACE(testing::Message() << f.posCm << " cm");
    start(karte());
    lok(3, 10);
    // The train has to be driving first, so that the step 0 below is a real stop at a known time.
    uhr.sleep(1s);
    lok(3, 0);
    // The position is set after the stop, so the drive before it does not decide where the train
    // stands.
    st("t1").PosCm = f.posCm;
    uhr.sleep(f.seitHalt);
    bild({{"1.1", true}, {"1.2", true}});
    EXPECT_EQ(st("t1").BlockID, f.block);
    // The first round leaves the train in B. The next engine would find it there, so the project
    // is put back.
    aendern([](project::File& p) { p.Trains[0].Placement->BlockID = "A"; });
  }
}

// A's hop to B passes turnout sensors 3.12 and 3.9 (3.12 sorts first as text).
class ZeugenTest : public EinfahrtTest {
 protected:
  void SetUp() override {
    EinfahrtTest::SetUp();
    follower::FollowerTopo t = karte();
    follower::FollowerHop& ab = t.Blocks[0].Ends[1][0];
    // The hop gets two witnesses in different places: one on the turnout itself, one on a piece of
    // track.
    ab.Via[0].FbItf = "z";
    ab.Via[0].FbAddr = "3.12";
    follower::FollowerPiece g;
    g.FbItf = "z";
    g.FbAddr = "3.9";
    ab.Pieces = {g};
    start(t);
    lok(3, 10);
    // Both witnesses rise once, before the train entered A.
    uhr.sleep(1s);
    // These rises come 1 s before the anchor time set below. They are too old to count as proof of
    // the move to B.
    bild({{"1.1", true}, {"3.12", true}, {"3.9", true}});
    uhr.sleep(1s);
    bild({{"1.1", true}});
    // Places the train in A by hand as of now, with the old rises behind it.
    st("t1").BlockID = "A";
    st("t1").ForwardEnd = 1;
    st("t1").AnchorTs = uhr.now();
    uhr.sleep(1s);
    // B rises 1 s later without either witness, which leads to the refusal and the suspicion the
    // tests start from.
    bild({{"1.1", true}, {"1.2", true}});
    verdachtAb = uhr.now();
  }
  base::Time verdachtAb;
};

TEST_F(ZeugenTest, SilentWitnessesRefuseAndALateOneMovesTheTrainInTheSameMessage) {
  EXPECT_EQ(zeilen("Follower: Vorruecken A→B ABGELEHNT — kein Weichenmelder auf der Strecke hat "
                   "ausgelöst (3.12, 3.9), und A ist weiter belegt. Zug Eins (t1) bleibt stehen."),
            1);
  // Fatal, because the next line reads through the optional.
  ASSERT_TRUE(st("t1").WitnessVerdacht);
  EXPECT_EQ(st("t1").WitnessVerdacht->Into, "B");
  EXPECT_EQ(st("t1").BlockID, "A");
  EXPECT_THAT(logbuch(), Contains(HasSubstr("das sieht nach einem flatternden Belegtmelder aus.")));

  uhr.sleep(2s);
  // B was already occupied and does not rise again, so the move has to come from the re-check. One
  // of the two witnesses is enough.
  bild({{"1.1", true}, {"1.2", true}, {"3.9", true}});
  EXPECT_EQ(st("t1").BlockID, "B");
  EXPECT_FALSE(st("t1").WitnessVerdacht);
  EXPECT_EQ(zeilen("Follower: Vorrücken A→B NACHGEHOLT — die Beweislage hat gedreht (Zeuge meldete "
                   "verspätet oder A wurde frei). Zug Eins (t1) fährt weiter."),
            1);
  EXPECT_THAT(logbuch(), Contains("warn 1 Zug Eins: Vorrücken nach B nachgeholt: der Weichen-Zeuge "
                                  "hatte verspätet ausgelöst (oder der alte Block wurde frei) — bitte "
                                  "den Melder an dieser Weiche im Blick behalten."));
  // B rose 2 s before the move was made, so the time of entry cannot serve for measuring.
  EXPECT_EQ(st("t1").MessStoerGrund, "Vorrücken nachgeholt (Zeugen-Nachprüfung) — Einfahrtzeit unsicher");
}

TEST_F(ZeugenTest, TheOldBlockFreeForMoreThan5sLetsTheMoveThrough) {
  // A was last seen occupied with the refused edge.
  uhr.sleep(100ms);
  // A is free from 0.1 s after the refused edge, but its time counts from when it was last seen
  // occupied, the edge itself.
  bild({{"1.2", true}});
  uhr.sleep(4900ms);
  // Exactly 5.0 s after the edge: 0.1 + 4.9.
  bild({{"1.2", true}, {"1.4", false}});
  EXPECT_EQ(st("t1").BlockID, "A") << "occupied 5 s ago still counts";
  uhr.sleep(100ms);
  // At 5.1 s the limit is passed, and A counts as free although no witness ever reported.
  bild({{"1.2", true}});
  EXPECT_EQ(st("t1").BlockID, "B");
}

TEST_F(ZeugenTest, ASuspicionIsReCheckedFor60sAndThenExpires) {
  // Counted from the refused edge, so the picture falls exactly on the limit.
  uhr.sleep(verdachtAb.add(60s).sub(uhr.now()));
  bild({{"1.1", true}, {"1.2", true}});
  ASSERT_TRUE(st("t1").WitnessVerdacht) << "60 s itself is still within";
  // The start of the suspicion stays put on a re-check. If each picture renewed it, it would not
  // expire.
  EXPECT_EQ(st("t1").WitnessVerdacht->Ab, verdachtAb);
  // 60.1 s after the edge, just past the limit.
  uhr.sleep(100ms);
  bild({{"1.1", true}, {"1.2", true}});
  EXPECT_FALSE(st("t1").WitnessVerdacht);
  EXPECT_EQ(zeilen("Follower: Zeugen-Verdacht A→B verfallen (keine neue Beweislage) — Zug prüfen "
                   "oder neu aufstellen."),
            1);
  // An expired suspicion moves nothing: the train stays in A until someone looks after it.
  EXPECT_EQ(st("t1").BlockID, "A");
}

}  // namespace
}  // namespace talvor::server
