// The RailCom guard's judgement on a hand-made layout: train T (number 3) books A → B → C and
// drives, its head in B; V200 (number 5) belongs to no train of a route.
#include "follower/rc_waechter.h"

#include <gtest/gtest.h>

#include <tuple>

#include "follower/railcom.h"

namespace talvor::follower {
namespace {

using namespace std::chrono_literals;

// The one clock of these tests: lageJetzt hands it in as now and lesen sets rising edges back from
// it, so ages such as 0.4 s come out exact in the expected texts.
const base::Time kJetzt = base::Time::fromUnix(1767225600);

// Each sensor gets the interface "f" and 100 cm, so a reading on module 1, channel 3 belongs to
// the block whose melder list holds "1.3".
FollowerBlock block(const std::string& id, std::vector<std::string> melder) {
  FollowerBlock b;
  b.ID = id;
  b.CmLen = 100;
  for (const std::string& a : melder) {
    FollowerMelder m;
    m.Itf = "f";
    m.Addr = a;
    m.LenCm = 100;
    b.Melders.push_back(m);
  }
  // Both ends must exist before SetUp pushes hops into Ends[1]; indexing an empty list there would
  // be out of bounds.
  b.Ends.resize(2);
  return b;
}

// The turnout is switched over interface "z" but reports on "f". Itf, Addr and Proto give the
// reservation key used in weicheVon ("z|7|dcc"), while FbItf and FbAddr tie it to a feedback
// sensor, which two turnouts may share.
FollowerVia weiche(int64_t addr, const std::string& fb, const std::string& name) {
  FollowerVia v;
  v.Itf = "z";
  v.Addr = addr;
  v.Proto = "dcc";
  v.FbItf = "f";
  v.FbAddr = fb;
  v.Name = name;
  return v;
}

// Builds a hop of the map, the way from one block end to a neighbour; hop() below builds the
// matching hop of a held route.
FollowerHop nach(const std::string& ziel, std::vector<FollowerVia> via = {}) {
  FollowerHop h;
  h.Block = ziel;
  h.ConnCm = 10;
  for (FollowerVia& v : via) h.Via.push_back(std::move(v));
  return h;
}

routeHop hop(const std::string& block, std::vector<FollowerVia> via = {}) {
  routeHop h;
  h.Block = block;
  h.Via = std::move(via);
  return h;
}

// Holds the whole situation the guard reads, so a test changes one member and calls lesen. The
// memory in seen and the recorded stops last from one lesen call to the next within a test; a test
// that wants a reading judged afresh clears seen itself.
class RcWaechter : public ::testing::Test {
 protected:
  void SetUp() override {
    // D and E deliberately share sensor 1.4, so a single reading there stands for two blocks and
    // the finding names both, as "D+E".
    for (auto [id, m] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"A", {"1.1"}},
                                                                       {"B", {"1.2"}},
                                                                       {"C", {"1.3"}},
                                                                       {"D", {"1.4"}},
                                                                       {"E", {"1.4"}},
                                                                       {"F", {"1.6"}},
                                                                       {"U0", {"2.1"}},
                                                                       {"U1", {"2.2"}}})
      topo[id] = block(id, m);
    topo["A"].Ends[1].push_back(nach("B"));
    // W7 on T's way and W8 on U's way both report on sensor 9.1. A locomotive of U read there is
    // therefore on its own route, although the sensor also belongs to a turnout T has booked.
    topo["B"].Ends[1].push_back(nach("C", {weiche(7, "9.1", "W7")}));
    topo["B"].Ends[1].push_back(nach("D"));
    // From B, where T's head is, F can only be reached through D, and occ lists D's sensor 1.4 as
    // free. This makes number 3 on 1.6 implausible for T, while the same number on 1.4 is one hop
    // away.
    topo["D"].Ends[1].push_back(nach("F"));
    topo["U0"].Ends[1].push_back(nach("U1", {weiche(8, "9.1", "W8")}));

    auto t = std::make_shared<heldRoute>();
    t->trainID = "T";
    t->from = "A";
    t->hops = {hop("B"), hop("C", {weiche(7, "9.1", "W7")})};
    // Marks are hop indexes: booked up to hop 1 (C), head on hop 0 (B). C is thus the booked block
    // ahead in which a foreign locomotive counts as an obstacle.
    t->bookedTo = 1;
    t->headHop = 0;
    auto u = std::make_shared<heldRoute>();
    u->trainID = "U";
    u->from = "U0";
    u->hops = {hop("U1", {weiche(8, "9.1", "W8")})};
    u->bookedTo = 0;
    held = {{"T", t}, {"U", u}};
    // Reservations are kept per turnout and not per sensor, so T and U can each hold their own
    // turnout although both report on 9.1.
    weicheVon = {{"z|7|dcc", "T"}, {"z|8|dcc", "U"}};

    trainSt["T"].BlockID = "B";
    // With 40 cm of train behind a head at 50 cm, driving towards end 1, the body covers 10 to 50
    // cm of B and touches no other block.
    trainSt["T"].PosCm = 50;
    trainSt["T"].ForwardEnd = 1;
    // Naming the key is enough to insert a default order, so T has one when the guard runs.
    orders["T"];
    // This picture stays fixed: lesen passes the occupancy of the channel it reports separately
    // and doesn't update occ. Sensor 1.6 is not listed at all.
    occ = {{"f", {{"1.1", false}, {"1.2", true}, {"1.3", true}, {"1.4", false}, {"9.1", true}}}};

    // Number 8 is carried by T and W alike and is therefore marked in doppelt and missing from
    // zugVon. Number 5 is known but has no train, and 77, used in the table below, is not known at
    // all.
    snap.nummernVon = {{"T", {3, 8}}, {"U", {6}}, {"W", {8}}};
    snap.doppelt = {{8, true}};
    snap.bekannt = {3, 5, 6, 8};
    snap.lokName = {{3, "BR 218"}, {5, "V200"}, {6, "Köf"}};
    snap.zugVon = {{3, "T"}, {6, "U"}};
    snap.platzBlock = {{"T", "B"}, {"U", "U0"}};
    snap.zugName = {{"T", "T"}, {"U", "Übergabe"}};
    snap.laengen = {{"T", 40}};
  }

  // One feedback state with one channel: `rc` read on module.channel, occupied since `seit`
  // (none: occupied without a rising edge; negative: free).
  std::vector<rcConflict> lesen(int64_t modul, int64_t ch, std::vector<int64_t> rc,
                                std::optional<base::Duration> seit, bool grace = false) {
    // The address must have the form module.channel without padding, because rise, occ and the
    // block sensors are looked up by the same text.
    const std::string addr = std::to_string(modul) + "." + std::to_string(ch);
    bool belegt = true;
    // An edge left by an earlier call on this channel would otherwise give the sensor an age the
    // current call did not ask for.
    rise["f"].erase(addr);
    if (seit && *seit < base::Duration(0)) {
      belegt = false;
    } else if (seit) {
      // An age of 400 ms becomes an edge at kJetzt minus 400 ms. For an empty seit no edge is
      // stored, which stands for a sensor occupied since before the feed began.
      rise["f"][addr] = kJetzt.add(-*seit);
    }
    rcLage lage = lageJetzt();
    // seen is passed in and updated, so calling lesen twice with the same reading yields a finding
    // only the first time.
    return rcGuardPruefen(
        snap, lage, "f",
        {rcKanal{.Module = modul, .Channel = ch, .Occupied = belegt, .RailCom = rc}}, grace, seen,
        [&](const std::string& t, const std::string& grund) {
          // The callback records each stop request with its reason, and its return value decides
          // whether the finding is reported as Stopped.
          stopps.emplace_back(t, grund);
          return stufe2;
        });
  }

  // Built anew for each reading from the fixture's members. What the guard writes into an order
  // through it arrives in orders, which the gap test relies on.
  rcLage lageJetzt() {
    return rcLage{.topo = topo,
                  .trainSt = trainSt,
                  .orders = orders,
                  .melderOcc = occ,
                  .melderRise = rise,
                  .held = &held,
                  .weicheVon = &weicheVon,
                  .now = kJetzt};
  }

  FahrKarte topo;
  ZugStaende trainSt;
  std::map<std::string, goOrder> orders;
  MelderBelegung occ;
  MelderZeiten rise;
  std::map<std::string, std::shared_ptr<heldRoute>> held;
  std::map<std::string, std::string> weicheVon;
  rcSchnappschuss snap;
  std::map<std::string, std::set<int64_t>> seen;
  std::vector<std::pair<std::string, std::string>> stopps;
  bool stufe2 = true;
};

// Pins the border between a misread arrival and a real intruder: an edge 400 ms old is still taken
// for the train's own arrival, one of 500 ms already leads to a stop.
TEST_F(RcWaechter, ForeignLocomotiveOnABookedBlock) {
  std::vector<rcConflict> c = lesen(1, 3, {5}, 400ms);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Train, "T");
  EXPECT_EQ(c[0].Melder, "f|1.3");
  EXPECT_EQ(c[0].Block, "C");
  EXPECT_EQ(c[0].Kind, "ankunft");
  EXPECT_EQ(c[0].Reason,
            "Fremde Lok 5 (V200) neu in „C“ (gebuchter Block) (Melder seit 0.4 s belegt) — KEIN "
            "Stopp: die Belegtmeldung kam praktisch zeitgleich, das ist die Ankunft des Zuges "
            "selbst und damit eine Fehllesung von RailCom-Kanal 1");
  EXPECT_FALSE(c[0].Stopped);
  EXPECT_TRUE(lesen(1, 3, {5}, 400ms).empty());  // judged once while it stays

  // Without clearing the memory, number 5 would still count as known on 1.3 and the second age
  // would not be judged.
  seen.clear();
  c = lesen(1, 3, {5}, 500ms);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Kind, "eindringling");
  EXPECT_EQ(c[0].Reason,
            "Fremde Lok 5 (V200) neu in „C“ (gebuchter Block) (Melder seit 0.5 s belegt) — "
            "Hindernis voraus");
  EXPECT_TRUE(c[0].Stopped);
  // One entry after both readings proves that the arrival at 400 ms did not even ask for a stop.
  ASSERT_EQ(stopps.size(), 1u);
  EXPECT_EQ(stopps[0], std::make_pair(std::string("T"), c[0].Reason));

  stufe2 = false;  // the caller's stop declines
  seen.clear();
  // No edge at all counts as long occupied, so the kind is the intruder again; only the wording
  // about the age differs. The refused stop leaves Stopped false without changing the kind.
  c = lesen(1, 3, {5}, std::nullopt);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Kind, "eindringling");
  EXPECT_NE(c[0].Reason.find("(Melder war schon belegt, bevor der Feed lief)"), std::string::npos);
  EXPECT_FALSE(c[0].Stopped);
}

TEST_F(RcWaechter, Table) {
  // An empty block means that the finding names none, as for sensors that belong to a turnout or
  // to nothing on the map.
  struct fall {
    const char* was;
    int64_t modul, ch;
    std::vector<int64_t> rc;
    std::optional<base::Duration> seit;
    std::string train, kind, block;
    bool stopp;
  };
  // The rows differ in as little as possible. Number 5 on 1.3 would stop at 2 s, but not when the
  // channel is free, and not on 1.2, where T itself stands. Number 3 is T's own: 4.4 is on no
  // block, 1.4 lies next to B, and 1.6 lies behind the free D. Only the 1.4 row stops the train.
  const std::vector<fall> faelle = {
      {"free sensor", 1, 3, {5}, -1s, "T", "ankunft", "C", false},
      {"unknown address", 1, 3, {77}, 2s, "T", "unbekannt", "C", false},
      {"under the train's own body", 1, 2, {5}, 2s, "T", "unterm_zug", "B", false},
      {"a neighbour's own turnout", 9, 1, {6}, 2s, "T", "nachbar", "", false},
      {"double number, old", 1, 3, {8}, 2s, "T", "doppelnummer", "C", false},
      {"own train on an unmapped sensor", 4, 4, {3}, 2s, "T", "planluecke", "", false},
      {"own train off its path, reachable", 1, 4, {3}, 2s, "T", "falschfahrt", "D+E", true},
      {"own train behind a free block", 1, 6, {3}, 2s, "T", "unerreichbar", "F", false},
  };
  for (const fall& f : faelle) {
    // Several rows read the same channel, so both the memory and the recorded stops must start
    // empty for each row.
    seen.clear();
    stopps.clear();
    const std::vector<rcConflict> c = lesen(f.modul, f.ch, f.rc, f.seit);
    ASSERT_EQ(c.size(), 1u) << f.was;
    EXPECT_EQ(c[0].Train, f.train) << f.was;
    EXPECT_EQ(c[0].Kind, f.kind) << f.was << ": " << c[0].Reason;
    EXPECT_EQ(c[0].Block, f.block) << f.was;
    EXPECT_EQ(c[0].Stopped, f.stopp) << f.was;
    // Rows without a stop must leave the list empty: the guard may not ask for a stop and then
    // merely report that none happened.
    EXPECT_EQ(stopps.size(), f.stopp ? 1u : 0u) << f.was;
  }
}

TEST_F(RcWaechter, TextsOfNeighbourFreeSensorAndGap) {
  // The text names both turnouts on the shared sensor: W8, over which the neighbour drives, and
  // W7, which T has booked there.
  std::vector<rcConflict> c = lesen(9, 1, {6}, 2s);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Reason,
            "Lok 6 (Köf) neu auf Melder 9.1 (Melder seit 2.0 s belegt) — KEIN Stopp: der Zug "
            "„Übergabe“ fährt dort über Weiche W8 seine eigene Fahrstraße; der Melder bedient ein "
            "Weichenfeld (meine Weiche dort: Weiche W7 (Melder 9.1)), die Weichen selbst sind "
            "getrennt reserviert");
  // The readings of this test use different channels, so none of them is hidden by the memory of
  // an earlier one.
  c = lesen(1, 3, {5}, -1s);
  EXPECT_NE(c.at(0).Reason.find("(ohne Belegtmeldung)"), std::string::npos);
  c = lesen(4, 4, {3}, 2s);
  ASSERT_EQ(c.size(), 1u);
  // The own train on a sensor that no block knows is a gap in the plan and not a danger. The order
  // keeps the sensor and the time, and the reading also counts as progress, so LastProgressAt
  // moves to now.
  EXPECT_EQ(orders["T"].RcLuecke, "Melder 4.4");
  EXPECT_EQ(orders["T"].RcLueckeAt, kJetzt);
  EXPECT_EQ(orders["T"].LastProgressAt, kJetzt);
  c = lesen(1, 4, {3}, 2s);
  EXPECT_EQ(c.at(0).Reason,
            "Lok 3 (BR 218) funkt unerwartet auf Melder 1.4 („D“, „E“) — "
            "Falschfahrt/Weiche prüfen");
}

TEST_F(RcWaechter, NothingToJudge) {
  // A fresh double number without a neighbour, the train's own expected sensor, channel 0.
  EXPECT_TRUE(lesen(1, 3, {8}, 100ms).empty());
  // Number 3 belongs to T and 1.2 is the sensor of B, where its head is.
  EXPECT_TRUE(lesen(1, 2, {3}, 2s).empty());
  EXPECT_TRUE(lesen(1, 0, {5}, 2s).empty());
  // Channel 0 is passed over entirely; it must not even leave an entry in the memory.
  EXPECT_FALSE(seen.contains("f|1.0"));
  // Readings in the feed's start grace are remembered, never judged, also afterwards.
  EXPECT_TRUE(lesen(1, 3, {5}, 2s, true).empty());
  // The grace reading put 5 into the memory of 1.3, so the same number is no longer new once the
  // grace is over.
  EXPECT_TRUE(lesen(1, 3, {5}, 2s).empty());
  // Gone and back: new again.
  EXPECT_TRUE(lesen(1, 3, {}, 2s).empty());
  // The empty reading just before removed 5 from the memory, which is why it is judged again here.
  EXPECT_EQ(lesen(1, 3, {5}, 2s).size(), 1u);
  // An empty map judges nothing and remembers nothing.
  topo.clear();
  // The calls above have filled the memory; it has to be empty first for the last check to show
  // that nothing was added.
  seen.clear();
  EXPECT_TRUE(lesen(1, 3, {5}, 2s).empty());
  EXPECT_TRUE(seen.empty());
}

// The memory after each of a row of states equals the rule "each channel of a state remembers
// exactly what it reads now", over channels that vanish, return, repeat in one state or are
// missing from it, and keys of another interface or shape.
TEST_F(RcWaechter, TheMemoryOfEachStateIsWhatItsChannelsReadNow) {
  using lesung = std::vector<std::pair<std::pair<int64_t, int64_t>, std::vector<int64_t>>>;
  // befunde is the number of findings expected from the whole state, not per channel.
  struct schritt {
    const char* was;
    lesung kanaele;
    size_t befunde;
  };
  // The memory runs on from row to row. In the third row 1.3 reads nothing and forgets 5, while
  // 1.1 is absent and keeps 6; so in the fourth row only 5 on 1.3 is new, which gives one finding.
  // Where a channel appears twice in a state, its last reading is what remains.
  const std::vector<schritt> reihe = {
      {"two readings", {{{1, 3}, {5}}, {{1, 1}, {0, 6}}, {{1, 2}, {}}}, 1},
      {"unchanged", {{{1, 3}, {5}}, {{1, 1}, {6}}}, 0},
      {"1.3 reads nothing, 1.1 is missing", {{{1, 3}, {}}, {{1, 2}, {}}}, 0},
      {"1.3 back, 1.1 still known", {{{1, 3}, {5}}, {{1, 1}, {6}}}, 1},
      {"read, then nothing on the same channel", {{{1, 3}, {5}}, {{1, 3}, {}}}, 0},
      {"nothing, then read on the same channel", {{{1, 3}, {}}, {{1, 3}, {5}}}, 1},
      {"a new channel read twice", {{{1, 4}, {7}}, {{1, 4}, {}}, {{1, 4}, {7}}}, 0},
      {"all quiet", {{{1, 1}, {}}, {{1, 3}, {}}, {{1, 4}, {}}}, 0},
  };
  // These keys resemble the channel's own key "f|1.3" but must survive each state untouched, also
  // the last one, in which the channels read nothing.
  seen["g|1.3"] = {5};   // another interface
  seen["f|01.3"] = {5};  // no channel's key
  seen["fx|1.3"] = {5};
  std::map<std::string, std::set<int64_t>> erwartet = seen;
  for (const schritt& r : reihe) {
    std::vector<rcKanal> kanaele;
    for (const auto& [mk, rc] : r.kanaele) {
      kanaele.push_back(
          rcKanal{.Module = mk.first, .Channel = mk.second, .Occupied = true, .RailCom = rc});
      std::set<int64_t> jetzt;
      for (int64_t n : rc)
        if (n > 0) jetzt.insert(n);
      // Plain assignment models the rule: a later reading of the same channel replaces the earlier
      // one, and channels missing from the state keep their entry.
      erwartet["f|" + std::to_string(mk.first) + "." + std::to_string(mk.second)] = jetzt;
    }
    rcLage lage = lageJetzt();
    const std::vector<rcConflict> c =
        rcGuardPruefen(snap, lage, "f", kanaele, false, seen,
                       [](const std::string&, const std::string&) { return false; });
    EXPECT_EQ(c.size(), r.befunde) << r.was;
    std::map<std::string, std::set<int64_t>> ist;
    // A key with an empty set and a missing key mean the same, so empty sets are dropped on both
    // sides before the comparison.
    for (const auto& [k, v] : seen)
      if (!v.empty()) ist[k] = v;
    std::erase_if(erwartet, [](const auto& e) { return e.second.empty(); });
    EXPECT_EQ(ist, erwartet) << r.was;
  }
}

// Bodies the caller worked out from the same positions judge every reading as the positions
// themselves do; given bodies are what counts.
TEST_F(RcWaechter, BodiesWorkedOutByTheCallerJudgeAsThePositions) {
  const std::vector<std::tuple<int64_t, int64_t, int64_t>> lesungen = {
      {1, 3, 5}, {1, 2, 5}, {9, 1, 6}, {1, 4, 3}, {1, 6, 3}, {1, 3, 8}};
  // This copy leaves koerperMelder and koerperRand unset, so the guard has to derive the bodies
  // from the positions itself.
  const rcSchnappschuss ohne = snap;
  rcSchnappschuss mit = snap;
  mit.koerperMelder = zugkoerperMelder(topo, trainSt, snap.laengen, snap.lagen);
  mit.koerperRand = zugkoerperMelderRand(topo, trainSt, snap.laengen, snap.lagen, kRcRandCm);
  for (const auto& [modul, ch, n] : lesungen) {
    SCOPED_TRACE(std::to_string(modul) + "." + std::to_string(ch));
    std::vector<std::string> texte;
    // The cast gives both list elements one type; &ohne is already a pointer to const, &mit is
    // not.
    for (const rcSchnappschuss* sn : {&ohne, static_cast<const rcSchnappschuss*>(&mit)}) {
      // lesen judges with the member snap, so each variant is copied into it before the reading.
      snap = *sn;
      seen.clear();
      std::string t;
      for (const rcConflict& c : lesen(modul, ch, {n}, 2s))
        t += c.Train + "/" + c.Kind + "/" + c.Block + "/" + c.Reason + "/" +
             std::to_string(c.Stopped) + ";";
      texte.push_back(t);
    }
    // The joined text holds train, kind, block, reason and stop of each finding, so a difference
    // in any of them fails here.
    EXPECT_EQ(texte[0], texte[1]);
  }
  snap = mit;
  (*snap.koerperMelder)["T"].insert("f|1.3");
  seen.clear();
  // Sensor 1.3 was added to T's body by hand although the position still says B. The reading that
  // is an intruder elsewhere now lies under the train, which proves that given bodies are not
  // worked out again.
  const std::vector<rcConflict> c = lesen(1, 3, {5}, 2s);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Kind, "unterm_zug");
}

// A channel that reads the numbers it read before, in any order or repeated, is left as it is;
// any other reading is remembered as it is read, and judges what is new against the memory.
TEST_F(RcWaechter, RepeatedNumbersOfAChannelAreNotNew) {
  struct schritt {
    std::vector<int64_t> rc;
    size_t befunde;
  };
  // Each row is compared with the one before it. In {5, 0, -1} the last two are no numbers, so
  // nothing is new; {5, 6} adds 6; {6} forgets 5, and the next {5, 6} therefore reports 5 again.
  const std::vector<schritt> reihe = {
      {{5}, 1}, {{5, 5}, 0}, {{5, 0, -1}, 0},   {{5, 6}, 1}, {{6, 5}, 0},
      {{6}, 0}, {{5, 6}, 1}, {{6, 6, 5, 5}, 0}, {{}, 0},     {{5}, 1},
  };
  for (size_t i = 0; i < reihe.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lesen(1, 3, reihe[i].rc, 2s).size(), reihe[i].befunde);
    std::set<int64_t> jetzt;
    for (int64_t n : reihe[i].rc)
      if (n > 0) jetzt.insert(n);
    // A channel without an entry is treated like one that remembers nothing, so either form passes
    // after the empty reading.
    EXPECT_EQ(seen.contains("f|1.3") ? seen.at("f|1.3") : std::set<int64_t>{}, jetzt);
  }
}

}  // namespace
}  // namespace talvor::follower
