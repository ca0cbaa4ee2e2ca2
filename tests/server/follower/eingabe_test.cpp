// The engine's input on the simulated clock: taking on a map, occupancy pictures with their
// edges and grace, locomotive states turning trains, the world reset and the position query.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sim_clock.h"
#include "server/follower/engine.h"
#include "server/follower/bausteine.h"
#include "server/lok/lok.h"
#include "server/melder/zustaende.h"
#include "server/projekt/lauf.h"

namespace talvor::server {
namespace {

using follower::followerInput;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

follower::FollowerBlock block(const std::string& id, double cm,
                              std::vector<follower::FollowerMelder> melder) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Melders = melder;
  b.Ends = {json::List<follower::FollowerHop>{}};  // one end only
  return b;
}

// B1 with two sections on "z", B2 with a blind section, B3 on "y".
follower::FollowerTopo karte() {
  follower::FollowerTopo t;
  t.Blocks.push_back(block("B1", 90, {{"z", "1.1", 45, ""}, {"z", "1.2", 45, ""}}));
  t.Blocks.push_back(block("B2", 300, {{"", "2.1", 300, ""}}));
  t.Blocks.push_back(block("B3", 100, {{"y", "1.1", 100, ""}}));
  return t;
}

std::shared_ptr<const FeedbackState> bild(const std::string& itf,
                                          std::vector<std::pair<std::string, bool>> kanaele) {
  return melderBild(itf, kanaele);
}

std::shared_ptr<const LocoLiveState> lok(int64_t adresse, int64_t stufe, bool rueck,
                                         bool nothalt = false) {
  auto st = std::make_shared<LocoLiveState>();
  st->InterfaceID = "z";
  LocoLive l;
  l.Address = adresse;
  l.Speed = stufe;
  l.Direction = rueck ? "reverse" : "forward";
  l.Emergency = nothalt;
  st->Locos = std::vector<LocoLive>{l};
  return st;
}

class EingabeTest : public ::testing::Test {
 protected:
  base::SimClock uhr;
  FollowerNachbarn n;
  std::vector<std::string> log;
  std::vector<std::string> belegt;  // blocks handed to the entry step, with the grace flag
  std::vector<bildFolgen> folgen;
  std::map<std::string, platzSaat> plaetze;
  std::optional<int64_t> nase;
  std::vector<std::tuple<std::string, int64_t, double>> gespeichert;
  int32_t bloecke = -1;
  std::unique_ptr<FollowerEngine> e;

  void SetUp() override {
    n.log = [this](const std::string& z) { log.push_back(z); };
    n.blockBelegt = [this](follower::followerLauf&, const std::string& b, bool gnade, base::Time) {
      belegt.push_back(b + (gnade ? " (gnade)" : ""));
    };
    n.nachBild = [this](follower::followerLauf&, const bildFolgen& f, const FeedbackState&,
                        base::Time) { folgen.push_back(f); };
    n.topoBlocksSetzen = [this](int32_t b) { bloecke = b; };
    n.followerTrainsForAddr = [](int64_t a) {
      return a == 3 ? std::vector<std::string>{"t1"} : std::vector<std::string>{};
    };
    n.followerPlacementSeedVoll = [this](const std::string& t) {
      auto it = plaetze.find(t);
      return it == plaetze.end() ? platzSaat{} : it->second;
    };
    n.followerForwardEndAusNase = [this](const std::string&, int64_t) { return nase; };
    // Records the head block's length in the map the engine hands over.
    n.persistTrainForwardEnd = [this](const std::string& t, int64_t end,
                                      const follower::FahrKarte& topo) {
      auto b = topo.find("B1");
      gespeichert.emplace_back(t, end, b == topo.end() ? 0 : b->second.CmLen);
      return std::optional<verfolgung::kopfNachWende>{{true, "B1", end == 1 ? 90.0 : 30.0, end}};
    };
    e = std::make_unique<FollowerEngine>(uhr, n);
  }

  void senden(followerInput m) { e->nachricht(std::move(m)); }
  void karteLaden(follower::FollowerTopo t = karte()) {
    followerInput m;
    m.topo = std::move(t);
    senden(std::move(m));
  }
  void bildSenden(std::shared_ptr<const FeedbackState> b) {
    followerInput m;
    m.feedback = std::move(b);
    m.lauf = 1;
    senden(std::move(m));
  }
  void lokSenden(std::shared_ptr<const LocoLiveState> l) {
    followerInput m;
    m.loco = std::move(l);
    senden(std::move(m));
  }
  follower::followerLauf& lauf() { return e->lauf(); }
};

TEST_F(EingabeTest, AMapLoadIndexesSensorsSeedsOccupancyAndKeepsLockOverrides) {
  lauf().lockOv["B3"] = true;
  bildSenden(bild("z", {{"1.2", true}}));
  karteLaden();
  ASSERT_EQ(lauf().topo.size(), 3u);
  EXPECT_EQ(lauf().topo["B1"].Ends.size(), 2u) << "a block with one end gets a second";
  EXPECT_TRUE(lauf().topo["B1"].Ends[1].empty());
  EXPECT_EQ(lauf().melderTo["z|1.1"], (std::vector<std::string>{"B1"}));
  EXPECT_EQ(lauf().melderTo["2.1"], (std::vector<std::string>{"B2"}));
  EXPECT_TRUE(lauf().topo["B3"].Locked) << "a lock set before the map had the block";
  EXPECT_TRUE(lauf().blockOcc["B1"]);
  EXPECT_FALSE(lauf().blockOcc["B2"]);
  EXPECT_TRUE(lauf().occSeeded);
  EXPECT_EQ(bloecke, 3);
  EXPECT_THAT(log, ElementsAre("Follower: Topologie geladen — 3 Blöcke, 4 Melder-Zuordnungen, 0 "
                               "Signale."));

  // The same map again changes no occupancy, and the next picture brings no entry.
  karteLaden();
  EXPECT_TRUE(lauf().blockOcc["B1"]);
  bildSenden(bild("z", {{"1.2", true}}));
  EXPECT_THAT(belegt, IsEmpty());
}

TEST_F(EingabeTest, PicturesGiveEdgesFromTheSecondOnAndOneEntryPerBlock) {
  karteLaden();
  bildSenden(bild("z", {{"1.1", true}, {"1.0", true}}));
  EXPECT_THAT(belegt, ElementsAre("B1 (gnade)")) << "block edges start with the map's seeding";
  ASSERT_EQ(folgen.size(), 1u);
  EXPECT_THAT(folgen[0].rises, IsEmpty()) << "the first picture of an interface has no edge";
  EXPECT_FALSE(lauf().melderOcc["z"].contains("1.0")) << "channel 0 is ignored";

  uhr.sleep(std::chrono::seconds(1));
  bildSenden(bild("z", {{"1.1", true}, {"1.2", true}}));
  EXPECT_THAT(folgen.back().rises, ElementsAre("1.2"));
  EXPECT_EQ(belegt.size(), 1u) << "B1 was occupied already";
  bildSenden(bild("z", {{"1.1", false}, {"1.2", true}}));
  EXPECT_TRUE(lauf().blockOcc["B1"]) << "one section still occupied";
  EXPECT_EQ(lauf().melderFall["z"]["1.1"], uhr.now());
  bildSenden(bild("z", {{"1.2", false}}));
  EXPECT_THAT(folgen.back().neuFrei, ElementsAre("B1"));

  // A blind section counts for any interface; an interface the map does not bind moves nothing.
  bildSenden(bild("q", {{"2.1", true}}));
  EXPECT_THAT(folgen.back().neuBelegt, ElementsAre("B2"));
  bildSenden(bild("x", {{"9.9", true}}));
  bildSenden(bild("x", {{"9.9", false}, {"9.8", true}}));
  EXPECT_THAT(folgen.back().rises, ElementsAre("9.8"));
  EXPECT_THAT(folgen.back().neuBelegt, IsEmpty());
}

// Each picture leaves exactly its own channels in the run state, with the edges against the
// one before: pictures of the same channels are written into the kept map, every other shape
// (a channel more or less, another one, a channel twice, channels out of order) is taken whole.
TEST_F(EingabeTest, EveryPictureLeavesExactlyItsChannelsAndItsEdges) {
  karteLaden();
  struct Fall {
    const char* name;
    std::vector<std::pair<std::string, bool>> kanaele;
    std::map<std::string, bool> occ;
    std::vector<std::string> rises;
  };
  const std::vector<Fall> faelle = {
      {"first",
       {{"1.1", false}, {"1.2", true}, {"2.1", false}},
       {{"1.1", false}, {"1.2", true}, {"2.1", false}},
       {}},
      {"same channels",
       {{"1.1", true}, {"1.2", false}, {"2.1", true}},
       {{"1.1", true}, {"1.2", false}, {"2.1", true}},
       {"1.1", "2.1"}},
      {"unchanged",
       {{"1.1", true}, {"1.2", false}, {"2.1", true}},
       {{"1.1", true}, {"1.2", false}, {"2.1", true}},
       {}},
      {"one less", {{"1.1", true}, {"2.1", true}}, {{"1.1", true}, {"2.1", true}}, {}},
      {"one more",
       {{"1.1", true}, {"1.2", true}, {"2.1", true}},
       {{"1.1", true}, {"1.2", true}, {"2.1", true}},
       {"1.2"}},
      {"another one",
       {{"1.1", true}, {"1.3", true}, {"2.1", false}},
       {{"1.1", true}, {"1.3", true}, {"2.1", false}},
       {"1.3"}},
      {"twice", {{"1.1", false}, {"1.1", true}, {"1.3", true}}, {{"1.1", true}, {"1.3", true}}, {}},
      {"out of order",
       {{"2.1", true}, {"1.1", false}, {"1.3", false}},
       {{"1.1", false}, {"1.3", false}, {"2.1", true}},
       {"2.1"}},
      {"0 channel beside the same ones",
       {{"1.0", true}, {"1.1", true}, {"1.3", false}, {"2.1", true}},
       {{"1.1", true}, {"1.3", false}, {"2.1", true}},
       {"1.1"}},
      // Channels whose keys sort otherwise than their numbers.
      {"keys out of the channels' order",
       {{"1.2", false}, {"1.10", true}, {"2.1", false}, {"10.1", true}},
       {{"1.10", true}, {"1.2", false}, {"10.1", true}, {"2.1", false}},
       {"1.10", "10.1"}},
      {"the same, other states",
       {{"1.2", true}, {"1.10", false}, {"2.1", true}, {"10.1", false}},
       {{"1.10", false}, {"1.2", true}, {"10.1", false}, {"2.1", true}},
       {"1.2", "2.1"}},
      {"the same once more",
       {{"1.2", true}, {"1.10", true}, {"2.1", false}, {"10.1", false}},
       {{"1.10", true}, {"1.2", true}, {"10.1", false}, {"2.1", false}},
       {"1.10"}},
      {"one of them another",
       {{"1.2", true}, {"1.11", true}, {"2.1", false}, {"10.1", false}},
       {{"1.11", true}, {"1.2", true}, {"10.1", false}, {"2.1", false}},
       {"1.11"}},
  };
  for (const Fall& f : faelle) {
    uhr.sleep(std::chrono::seconds(1));
    bildSenden(bild("z", f.kanaele));
    EXPECT_EQ(lauf().melderOcc["z"], f.occ) << f.name;
    ASSERT_FALSE(folgen.empty());
    EXPECT_EQ(folgen.back().rises, f.rises) << f.name;
    for (const auto& [key, an] : f.occ)
      if (an) {
        EXPECT_EQ(lauf().melderLastOcc["z"][key], uhr.now()) << f.name << " " << key;
      }
  }
}

// A picture of the last one's channels looks only at the blocks naming a changed sensor; the
// lists and times must still be the full walk's: in the map's order whatever the channels' order,
// a block once for two changed sensors, a blind section counting for every interface, a block
// kept by its other sensor, and the full walk again for other channels or a foreign write.
TEST_F(EingabeTest, OnlyChangedSensorsMoveBlocksAndTheListsAreTheFullWalks) {
  follower::FollowerTopo t;
  t.Blocks.push_back(block("A", 100, {{"z", "3.1", 100, ""}}));
  t.Blocks.push_back(block("B", 100, {{"z", "1.1", 50, ""}, {"z", "1.2", 50, ""}}));
  t.Blocks.push_back(block("C", 100, {{"", "2.1", 100, ""}}));
  t.Blocks.push_back(block("D", 100, {{"y", "1.1", 100, ""}}));
  t.Blocks.push_back(block("E", 100, {{"", "3.1", 100, ""}}));
  karteLaden(t);
  struct Fall {
    const char* name;
    const char* itf;
    std::vector<std::pair<std::string, bool>> kanaele;
    std::vector<std::string> neuBelegt, neuFrei, besetzt;
    bool fremd = false;  // B written free by hand before the picture
  };
  const std::vector<Fall> faelle = {
      {"first of z",
       "z",
       {{"1.1", false}, {"1.2", false}, {"2.1", false}, {"3.1", false}},
       {},
       {},
       {}},
      {"all of z",
       "z",
       {{"1.1", true}, {"1.2", true}, {"2.1", true}, {"3.1", true}},
       {"A", "B", "C", "E"},
       {},
       {"A", "B", "C", "E"}},
      {"B kept by 1.2",
       "z",
       {{"1.1", false}, {"1.2", true}, {"2.1", true}, {"3.1", false}},
       {},
       {"A", "E"},
       {"B", "C"}},
      {"first of y",
       "y",
       {{"1.1", true}, {"2.1", true}, {"3.1", false}},
       {"D"},
       {},
       {"B", "C", "D"}},
      {"C kept by y",
       "z",
       {{"1.1", false}, {"1.2", false}, {"2.1", false}, {"3.1", false}},
       {},
       {"B"},
       {"C", "D"}},
      {"blind 3.1 on y",
       "y",
       {{"1.1", false}, {"2.1", false}, {"3.1", true}},
       {"E"},
       {"C", "D"},
       {"E"}},
      {"unchanged", "y", {{"1.1", false}, {"2.1", false}, {"3.1", true}}, {}, {}, {"E"}},
      {"other channels", "z", {{"1.1", true}, {"3.1", true}}, {"A", "B"}, {}, {"A", "B", "E"}},
      {"foreign write", "z", {{"1.1", true}, {"3.1", true}}, {"B"}, {}, {"A", "B", "E"}, true},
      {"after it", "z", {{"1.1", false}, {"3.1", true}}, {}, {"B"}, {"A", "E"}},
  };
  std::map<std::string, base::Time> zuletzt;
  for (const Fall& f : faelle) {
    uhr.sleep(std::chrono::seconds(1));
    if (f.fremd) lauf().blockOcc.setzen(lauf().blockOcc.find("B"), false);
    bildSenden(bild(f.itf, f.kanaele));
    ASSERT_FALSE(folgen.empty());
    EXPECT_EQ(folgen.back().neuBelegt, f.neuBelegt) << f.name;
    EXPECT_EQ(folgen.back().neuFrei, f.neuFrei) << f.name;
    std::vector<std::string> besetzt;
    for (const auto& [id, an] : lauf().blockOcc.basis())
      if (an) besetzt.push_back(id);
    EXPECT_EQ(besetzt, f.besetzt) << f.name;
    for (const std::string& id : f.besetzt) zuletzt[id] = uhr.now();
    EXPECT_EQ(lauf().blockLastOcc, zuletzt) << f.name;
  }
}

// The states of a picture of the same channels are compared with a copy kept beside the map;
// it holds across another interface's pictures, but a write into the map by anyone else makes
// the next picture look at the map again.
TEST_F(EingabeTest, KeptSensorStatesYieldToAnyOtherWriteOfTheMap) {
  karteLaden();
  struct Fall {
    const char* name;
    const char* itf;
    std::vector<std::pair<std::string, bool>> kanaele;
    std::map<std::string, bool> occ;
    std::vector<std::string> rises, falls;
    std::optional<std::pair<std::string, bool>> vorher = {};  // written into z by hand first
  };
  const std::vector<Fall> faelle = {
      {"first of z", "z", {{"1.1", false}, {"1.2", true}}, {{"1.1", false}, {"1.2", true}}, {}, {}},
      {"same channels",
       "z",
       {{"1.1", true}, {"1.2", true}},
       {{"1.1", true}, {"1.2", true}},
       {"1.1"},
       {}},
      {"first of y", "y", {{"1.1", true}}, {{"1.1", true}}, {}, {}},
      {"z after y",
       "z",
       {{"1.1", true}, {"1.2", false}},
       {{"1.1", true}, {"1.2", false}},
       {},
       {"1.2"}},
      {"y again", "y", {{"1.1", false}}, {{"1.1", false}}, {}, {"1.1"}},
      {"z unchanged",
       "z",
       {{"1.1", true}, {"1.2", false}},
       {{"1.1", true}, {"1.2", false}},
       {},
       {}},
      {"a state written",
       "z",
       {{"1.1", true}, {"1.2", false}},
       {{"1.1", true}, {"1.2", false}},
       {},
       {"1.2"},
       std::pair<std::string, bool>{"1.2", true}},
      {"another written",
       "z",
       {{"1.1", true}, {"1.2", true}},
       {{"1.1", true}, {"1.2", true}},
       {"1.1", "1.2"},
       {},
       std::pair<std::string, bool>{"1.1", false}},
  };
  for (const Fall& f : faelle) {
    uhr.sleep(std::chrono::seconds(1));
    if (f.vorher) lauf().melderOcc["z"][f.vorher->first] = f.vorher->second;
    bildSenden(bild(f.itf, f.kanaele));
    EXPECT_EQ(lauf().melderOcc.at(f.itf), f.occ) << f.name;
    ASSERT_FALSE(folgen.empty());
    EXPECT_EQ(folgen.back().rises, f.rises) << f.name;
    std::vector<std::string> falls;
    for (const auto& [key, t] : lauf().melderFall[f.itf])
      if (t == uhr.now()) falls.push_back(key);
    EXPECT_EQ(falls, f.falls) << f.name;
  }
}

// The end-position book gets the sensors as a shared picture: the same one while no state
// changes, a new one for a changed state, other channels or after the world was cleared.
TEST_F(EingabeTest, TheEndPositionBookSharesAPictureUntilItChanges) {
  karteLaden();
  std::vector<std::shared_ptr<const std::map<std::string, bool>>> gereicht;
  n.endlagenBild = [&](const std::string&,
                       const std::shared_ptr<const std::map<std::string, bool>>& b, bool,
                       base::Time) { gereicht.push_back(b); };
  bildSenden(bild("z", {{"1.1", false}, {"1.2", true}}));
  bildSenden(bild("z", {{"1.1", false}, {"1.2", true}}));
  bildSenden(bild("z", {{"1.1", true}, {"1.2", true}}));
  bildSenden(bild("z", {{"1.1", true}, {"1.3", true}}));
  bildSenden(bild("z", {{"1.1", true}, {"1.3", true}}));
  ASSERT_EQ(gereicht.size(), 5u);
  EXPECT_EQ(gereicht[0], gereicht[1]);
  EXPECT_NE(gereicht[1], gereicht[2]);
  EXPECT_NE(gereicht[2], gereicht[3]);
  EXPECT_EQ(gereicht[3], gereicht[4]);
  EXPECT_EQ(*gereicht[1], (std::map<std::string, bool>{{"1.1", false}, {"1.2", true}}));
  EXPECT_EQ(*gereicht[2], (std::map<std::string, bool>{{"1.1", true}, {"1.2", true}}));
  EXPECT_EQ(*gereicht[4], lauf().melderOcc["z"]);
  auto antwort = base::Chan<std::optional<base::Error>>::make(1);
  followerInput m;
  m.worldReset = follower::followerWorldResetMsg{"Test", true, antwort};
  senden(std::move(m));
  ASSERT_FALSE(*antwort.tryRecv());
  karteLaden();
  bildSenden(bild("z", {{"1.1", true}, {"1.3", true}}));
  ASSERT_EQ(gereicht.size(), 6u);
  EXPECT_NE(gereicht[5], gereicht[4]);
  EXPECT_EQ(*gereicht[5], *gereicht[4]);
}

// The end-position book's copy of the sensors: a copy the book let go is written over for a
// later picture, so every handed copy must still be the map exactly, also after a write into the
// map by hand, another interface's picture or other channels.
TEST_F(EingabeTest, EveryCopyForTheEndPositionBookIsTheMap) {
  karteLaden();
  std::shared_ptr<const std::map<std::string, bool>> zuletzt;
  bool neu = false;
  n.endlagenBild = [&](const std::string& itf,
                       const std::shared_ptr<const std::map<std::string, bool>>& b, bool,
                       base::Time) {
    if (itf != "z") return;
    neu = b != zuletzt;
    zuletzt = b;  // held as the book holds it: the one before is let go
  };
  struct Fall {
    const char* name;
    const char* itf;
    std::vector<std::pair<std::string, bool>> kanaele;
    bool neu;
    std::optional<std::pair<std::string, bool>> vorher = {};  // written into z by hand first
  };
  const std::vector<Fall> faelle = {
      {"first", "z", {{"1.1", false}, {"1.2", false}, {"1.3", false}}, true},
      {"1.1", "z", {{"1.1", true}, {"1.2", false}, {"1.3", false}}, true},
      {"1.2", "z", {{"1.1", true}, {"1.2", true}, {"1.3", false}}, true},
      {"unchanged", "z", {{"1.1", true}, {"1.2", true}, {"1.3", false}}, false},
      {"1.1 back", "z", {{"1.1", false}, {"1.2", true}, {"1.3", false}}, true},
      {"y", "y", {{"1.1", true}}, false},
      {"1.3", "z", {{"1.1", false}, {"1.2", true}, {"1.3", true}}, true},
      // 1.3 written free by hand stays free in the picture: the copies never saw it change.
      {"by hand",
       "z",
       {{"1.1", true}, {"1.2", true}, {"1.3", false}},
       true,
       std::pair<std::string, bool>{"1.3", false}},
      {"after it", "z", {{"1.1", true}, {"1.2", false}, {"1.3", false}}, true},
      {"and again", "z", {{"1.1", false}, {"1.2", false}, {"1.3", false}}, true},
      {"other channels", "z", {{"1.1", false}, {"1.3", true}}, true},
      {"same again", "z", {{"1.1", true}, {"1.3", true}}, true},
      {"and once more", "z", {{"1.1", true}, {"1.3", false}}, true},
  };
  for (const Fall& f : faelle) {
    if (f.vorher) lauf().melderOcc["z"][f.vorher->first] = f.vorher->second;
    neu = false;
    bildSenden(bild(f.itf, f.kanaele));
    ASSERT_TRUE(zuletzt) << f.name;
    EXPECT_EQ(*zuletzt, lauf().melderOcc.at("z")) << f.name;
    EXPECT_EQ(neu, f.neu) << f.name;
  }
}

TEST_F(EingabeTest, AStreamStartOpensAGraceOfFiveSeconds) {
  karteLaden();
  bildSenden(bild("z", {}));
  followerInput m;
  m.rcFresh = "z";
  m.lauf = 7;
  std::vector<int64_t> ansagen;
  n.auskunftAnsage = [&](follower::followerLauf&, const std::string&, int64_t l) {
    ansagen.push_back(l);
  };
  senden(std::move(m));
  EXPECT_THAT(ansagen, ElementsAre(7));
  uhr.sleep(std::chrono::milliseconds(4900));
  bildSenden(bild("z", {{"1.1", true}}));
  uhr.sleep(std::chrono::milliseconds(200));
  bildSenden(bild("z", {{"1.1", false}}));
  bildSenden(bild("z", {{"1.1", true}}));
  EXPECT_THAT(belegt, ElementsAre("B1 (gnade)", "B1"));
}

TEST_F(EingabeTest, LocomotiveStatesMarkWindowsAndTurnTrains) {
  karteLaden();
  lauf().trainSt["t1"].BlockID = "B1";
  lauf().trainSt["t1"].ForwardEnd = 0;
  lauf().trainSt["t1"].ArmDirty = false;
  lokSenden(lok(3, 0, false));
  EXPECT_FALSE(lauf().trainSt["t1"].ArmDirty) << "the first sighting only records";
  EXPECT_EQ(lauf().locoSicht[3].Von, "z");
  lokSenden(lok(3, 10, false));
  EXPECT_TRUE(lauf().trainSt["t1"].ArmDirty);
  EXPECT_TRUE(lauf().trainSt["t1"].SegDirty);
  lauf().trainSt["t1"].ArmDirty = false;
  lokSenden(lok(3, 10, false));
  EXPECT_FALSE(lauf().trainSt["t1"].ArmDirty) << "an identical state does nothing";

  lauf().melderFall["z"]["1.1"] = uhr.now();
  lokSenden(lok(3, 10, true));
  EXPECT_EQ(lauf().trainSt["t1"].ForwardEnd, 1);
  EXPECT_EQ(gespeichert, (std::vector<std::tuple<std::string, int64_t, double>>{{"t1", 1, 90}}));
  EXPECT_EQ(lauf().trainSt["t1"].PosCm, 90);
  EXPECT_TRUE(lauf().melderFall.empty());
  lokSenden(lok(3, 10, false));
  EXPECT_EQ(lauf().trainSt["t1"].ForwardEnd, 0);
  EXPECT_EQ(lauf().trainSt["t1"].PosCm, 30);

  // A nose that disagrees with the flip is logged; the flip stays.
  nase = 0;
  lokSenden(lok(3, 10, true));
  EXPECT_EQ(lauf().trainSt["t1"].ForwardEnd, 1);
  EXPECT_THAT(log.back(), HasSubstr("müsste das Ende 0 sein, gekippt wurde auf 1"));

  // Without a calibrated end the nose gives one; without a nose only a log line.
  lauf().trainSt["t1"].ForwardEnd = -1;
  nase = 1;
  lokSenden(lok(3, 10, false));
  EXPECT_EQ(lauf().trainSt["t1"].ForwardEnd, 1);
  EXPECT_THAT(log.back(), HasSubstr("Vorwärts-Ende 1 aus der Nase abgeleitet"));
  lauf().trainSt["t1"].ForwardEnd = -1;
  nase.reset();
  const size_t vorher = gespeichert.size();
  lokSenden(lok(3, 10, true));
  EXPECT_EQ(lauf().trainSt["t1"].ForwardEnd, -1);
  EXPECT_THAT(log.back(), HasSubstr("sein Vorwärts-Ende ist NICHT geeicht (-1)"));
  EXPECT_EQ(gespeichert.size(), vorher);

  // The emergency flag disturbs the measuring window.
  std::vector<std::string> gestoert;
  n.messFensterStoeren = [&](follower::followerTrainState&, const std::string& g, base::Time) {
    gestoert.push_back(g);
  };
  lokSenden(lok(3, 10, true, true));
  EXPECT_THAT(gestoert, ElementsAre("Nothalt an der Lok"));
}

TEST_F(EingabeTest, SeedingWithoutASavedPositionPlacesTheHeadByTheTrainsLength) {
  follower::FollowerTopo t;
  t.Blocks.push_back(block("B", 300, {}));
  karteLaden(t);
  for (auto [fwd, pos] : std::vector<std::pair<int64_t, double>>{{1, 210}, {0, 90}, {-1, 210}}) {
    lauf().trainSt.clear();
    plaetze["t1"] = platzSaat{"B", fwd, false, true, 0, 120};
    follower::followerTrainState* st = e->followerSeedAnker("t1");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->PosCm, pos) << fwd;
    EXPECT_EQ(st->ForwardEnd, fwd);
    EXPECT_TRUE(st->CmFromSave);
  }
  lauf().trainSt.clear();
  plaetze["t1"] = platzSaat{"B", 0, false, true, 0, 500};
  EXPECT_EQ(e->followerSeedAnker("t1")->PosCm, 0);
  EXPECT_EQ(e->followerSeedAnker("nix"), nullptr);

  // The position query seeds a train the engine does not know yet.
  lauf().trainSt.clear();
  plaetze["t1"] = platzSaat{"B", 1, true, true, 40, 120};
  auto antwort = base::Chan<follower::followerZugStand>::make(1);
  followerInput m;
  m.zugStand = follower::followerZugStandQuery{"t1", "B", antwort};
  senden(std::move(m));
  std::optional<follower::followerZugStand> z = antwort.tryRecv();
  ASSERT_TRUE(z);
  EXPECT_TRUE(z->Bekannt);
  EXPECT_EQ(z->BlockID, "B");
  EXPECT_EQ(z->ForwardEnd, 1);
  EXPECT_TRUE(z->BlockBekannt);
  EXPECT_EQ(lauf().trainSt["t1"].PosCm, 40);
}

TEST_F(EingabeTest, AWorldResetIsRefusedWhileOrdersRunUnlessForcedAndClearsEverything) {
  karteLaden();
  bildSenden(bild("z", {{"1.1", true}}));
  lauf().orders["t1"];
  lauf().trainSt["t1"].BlockID = "B1";
  auto reset = [&](bool force) {
    auto antwort = base::Chan<std::optional<base::Error>>::make(1);
    followerInput m;
    m.worldReset = follower::followerWorldResetMsg{"Test", force, antwort};
    senden(std::move(m));
    return *antwort.tryRecv();
  };
  std::optional<base::Error> nein = reset(false);
  ASSERT_TRUE(nein);
  EXPECT_EQ(nein->message(), "es laufen noch Fahr-Aufträge (1) — erst anhalten");
  EXPECT_TRUE(nein->is(kFahrAuftraegeLaufen));
  EXPECT_EQ(lauf().topo.size(), 3u) << "a refused reset changes nothing";

  EXPECT_FALSE(reset(true));
  EXPECT_TRUE(lauf().topo.empty());
  EXPECT_TRUE(lauf().orders.empty());
  EXPECT_TRUE(lauf().trainSt.empty());
  EXPECT_FALSE(lauf().occSeeded);
  EXPECT_EQ(bloecke, 0);
  EXPECT_EQ(log.back(), "Follower: Weltwechsel — Engine-Zustand geleert (Test).");

  // A known interface's picture only seeds again; the next gives the edge.
  folgen.clear();
  bildSenden(bild("z", {{"1.1", true}}));
  bildSenden(bild("z", {{"1.1", true}, {"1.2", true}}));
  ASSERT_EQ(folgen.size(), 2u);
  EXPECT_THAT(folgen[0].rises, IsEmpty());
  EXPECT_THAT(folgen[1].rises, ElementsAre("1.2"));
}

}  // namespace
}  // namespace talvor::server
