/*
 * Checks the timing of commands that share a limited number of places, with all times given as
 * offsets from one fixed instant, so that no test waits for a clock. The free functions take lists
 * of pvBefehl: pvRechnen gives each command its latest start and the time it lies,
 * pvErwarteteStarts plays the queue forward for the expected starts. The pvModell tests work on
 * state instead: eintragen, quittiert and wacheRunde put commands into bef and return sequence
 * numbers, with which liegtAb is then asked. The order of calls matters there, because ziel, bef
 * and unterwegs carry over from one call to the next and liegtAb can remove entries.
 */
#include "stellmodell/stellmodell.h"

#include <gtest/gtest.h>

#include <string>

namespace talvor::stellmodell {
namespace {

using namespace std::chrono_literals;

const Time T = Time::fromUnix(1'800'000'000);

// Without frueh the earliest and the latest arrival are the same, so the command's arrival is
// exactly known.
pvBefehl cmd(int64_t seq, int64_t addr, Duration an, int64_t kosten = 1, Duration dauer = 1s,
             std::optional<Duration> frueh = std::nullopt) {
  return pvBefehl{.seq = seq,
                  .addr = addr,
                  .aspekt = 1,
                  .kosten = kosten,
                  .dauer = dauer,
                  .an = T.add(an),
                  .frueh = T.add(frueh.value_or(an))};
}

// The lie time is the latest start plus the 1 s duration plus 100 ms. With one place and equal
// arrivals either command may have to wait for the other, so both start at 1 s at the latest and
// lie at 2.1 s. Commands to the same node follow each other even when a second place is free, and
// a limit of 0 means no limit.
TEST(PvRechnen, LatestStartsAndLieTimes) {
  struct Fall {
    std::string was;
    int64_t max;
    std::vector<pvBefehl> bef;
    std::vector<Duration> start, liegt;
  } faelle[] = {
      {"one command", 1, {cmd(1, 3, 0s)}, {0s}, {1100ms}},
      {"two nodes, one place", 1, {cmd(1, 3, 0s), cmd(2, 4, 0s)}, {1s, 1s}, {2100ms, 2100ms}},
      {"two nodes, two places", 2, {cmd(1, 3, 0s), cmd(2, 4, 0s)}, {0s, 0s}, {1100ms, 1100ms}},
      {"two nodes, no limit", 0, {cmd(1, 3, 0s), cmd(2, 4, 0s)}, {0s, 0s}, {1100ms, 1100ms}},
      {"same node 0.2 s later", 2, {cmd(1, 3, 0s), cmd(2, 3, 200ms)}, {0s, 1s}, {1100ms, 2100ms}},
      {"second arrives 0.5 s later",
       1,
       {cmd(1, 3, 0s), cmd(2, 4, 500ms)},
       {0s, 1100ms},
       {1100ms, 2200ms}},
  };
  for (const Fall& f : faelle) {
    const std::vector<pvSpaet> z = pvRechnen(f.bef, f.max);
    ASSERT_EQ(z.size(), f.bef.size()) << f.was;
    for (size_t i = 0; i < z.size(); ++i) {
      EXPECT_EQ(z[i].start, T.add(f.start[i])) << f.was << " #" << i;
      EXPECT_EQ(z[i].liegt, T.add(f.liegt[i])) << f.was << " #" << i;
    }
  }
}

// Up to 40 commands are refined in several passes, with 41 a single one has to do, so the test
// holds both sides of that boundary. The counter is overwritten by each call, not added to.
TEST(PvRechnen, ManyCommandsMakeOnePass) {
  std::vector<pvBefehl> bef;
  for (int i = 0; i < 40; ++i) bef.push_back(cmd(i + 1, i, std::chrono::milliseconds(10 * i)));
  int gaenge = 0;
  pvRechnen(bef, 1, &gaenge);
  EXPECT_GT(gaenge, 1);
  bef.push_back(cmd(41, 40, 400ms));
  pvRechnen(bef, 1, &gaenge);
  EXPECT_EQ(gaenge, 1);
}

TEST(PvErwarteteStarts, ForwardSimulation) {
  // All three arrive together at one place, and the lowest address goes first: 4, 6, 9. The
  // sequence numbers run in another order on purpose, so sorting by them would fail.
  const std::map<int64_t, Time> eins =
      pvErwarteteStarts({cmd(1, 9, 0s), cmd(2, 4, 0s), cmd(3, 6, 0s)}, 1);
  EXPECT_EQ(eins.at(2), T);
  EXPECT_EQ(eins.at(3), T.add(1s));
  EXPECT_EQ(eins.at(1), T.add(2s));
  // The place test comes before adding: a 2-place command starts with one place free.
  const std::map<int64_t, Time> zwei = pvErwarteteStarts({cmd(1, 4, 0s, 1), cmd(2, 9, 0s, 2)}, 2);
  EXPECT_EQ(zwei.at(1), T);
  EXPECT_EQ(zwei.at(2), T);
}

TEST(PvDauer, DelayCodesAndPlaces) {
  const auto dauer = [](int64_t code) {
    // Code 25 is 500 ms and yields 90 ms more. The same sum would give 5110 ms for code 251, so
    // its 6640 ms shows that high codes are reckoned differently.
    return pvDauer(sirdal::driver::PravikNode{.Command = 1, .DelayMs = code * 20});
  };
  EXPECT_EQ(dauer(25), 590ms);
  EXPECT_EQ(dauer(251), 6640ms);

  // For command 120 the node's other fields count as well: without a name, or with category 1, it
  // takes no place.
  struct Fall {
    sirdal::driver::PravikNode k;
    int64_t plaetze;
  } faelle[] = {
      {{.Command = 1}, 1},
      {{.Command = 3}, 2},
      {{.Command = 29}, 2},
      {{.Command = 0}, 0},
      {{.Command = 50, .Name = "x"}, 0},
      {{.Command = 120, .Name = "Licht", .Aspects = 2}, 1},
      {{.Command = 120, .Name = "Formsignal", .Aspects = 3}, 2},
      {{.Command = 120, .Name = "x", .Aspects = 2, .Category = 1}, 0},
      {{.Command = 120, .Aspects = 2}, 0},
  };
  for (const Fall& f : faelle) EXPECT_EQ(pvPlaetze(f.k), f.plaetze) << f.k.Command;
}

pvModell modellMit(int64_t max, std::map<int64_t, int64_t> typen) {
  pvModell m;
  m.max = max;
  for (auto [addr, typ] : typen)
    m.knoten[addr] = sirdal::driver::PravikNode{.Address = addr, .Command = typ, .DelayMs = 500};
  return m;
}

TEST(PvModell, EnteringKnowsTheNodesAspect) {
  pvModell m = modellMit(2, {{3, 1}});
  // ziel holds the aspect last known or ordered for a node. A return value of 0 means that nothing
  // was queued; node 7 still gets its ziel entry although it is not among the nodes.
  m.ziel[3] = 0;
  EXPECT_EQ(m.eintragen(3, 0, T, T), 0) << "the node already shows it";
  const int64_t n = m.eintragen(3, 1, T, T);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m.eintragen(3, 1, T, T.add(100ms)), n) << "the same command is still open";
  EXPECT_EQ(m.bef.size(), 1u);
  EXPECT_EQ(m.eintragen(7, 1, T, T), 0) << "an unknown node takes no place";
  EXPECT_EQ(m.ziel.at(7), 1);
}

TEST(PvModell, LiesAfterItsTimeUnlessASendMayStillInterfere) {
  pvModell m = modellMit(1, {{3, 1}});
  const int64_t n = m.eintragen(3, 1, T, T);
  // Taken from the entry, so this test does not depend on how the duration is worked out.
  const Duration d = m.bef[0].dauer;
  EXPECT_EQ(m.liegtAb(n, T), T.add(d + 100ms));
  EXPECT_EQ(m.beginntAb(n, T.add(d + 100ms)), T);

  // A send that began within 100 ms of the latest start is still in flight.
  auto u = std::make_shared<pvUnterwegs>(pvUnterwegs{.ab = T.add(50ms), .gescheitert = {}});
  m.unterwegs.push_back(u);
  const Time spaet = T.add(5s);
  EXPECT_EQ(m.liegtAb(n, spaet), spaet.add(50ms));
  // The model shares the object, so the failure reaches it without another call. For a while the
  // lie time still moves along with the time asked; after more than 5 s the command and the send
  // are dropped, and Time{} means no such entry.
  u->gescheitert = spaet;
  EXPECT_EQ(m.liegtAb(n, spaet.add(1s)), spaet.add(1s + 50ms)) << "failed, not yet covered";
  EXPECT_EQ(m.liegtAb(n, spaet.add(6s)), Time{}) << "failure over 5 s ago: retired";
  EXPECT_TRUE(m.bef.empty());
  EXPECT_TRUE(m.unterwegs.empty());
}

TEST(PvModell, EarlierFailedSendIsQueuedFirst) {
  pvModell m = modellMit(1, {{3, 1}});
  m.ziel[3] = 0;
  // The node already counts as showing 0, but the failed send of 1 may have reached it. Both are
  // therefore queued, the earlier first, and the returned number belongs to the acknowledged
  // command.
  const int64_t n = m.quittiert(3, 0, T, T.add(20ms), nullptr, pvFrueherer{.aspekt = 1, .ab = T});
  ASSERT_EQ(m.bef.size(), 2u);
  EXPECT_EQ(m.bef[0].aspekt, 1);
  EXPECT_EQ(m.bef[1].aspekt, 0);
  EXPECT_EQ(n, m.bef[1].seq);
}

TEST(PvModell, WatchRoundEntersChangesSinceTheLastRead) {
  pvModell m = modellMit(1, {{3, 1}, {4, 1}});
  m.ziel = {{3, 0}, {4, 0}};
  m.gelesen = T;
  // The result follows the order of the nodes read, with 0 for the unchanged node 4. The change
  // happened somewhere between the two reads, so the last read becomes the earliest arrival and
  // this read the latest.
  const std::vector<int64_t> seqs = m.wacheRunde(T.add(500ms), {{3, 1}, {4, 0}});
  EXPECT_EQ(seqs, (std::vector<int64_t>{1, 0}));
  EXPECT_EQ(m.bef[0].frueh, T);
  EXPECT_EQ(m.bef[0].an, T.add(500ms));
  EXPECT_EQ(m.gelesen, T.add(500ms));
}

}  // namespace
}  // namespace talvor::stellmodell
