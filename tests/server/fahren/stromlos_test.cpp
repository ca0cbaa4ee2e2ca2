// Sections without power and the careful stub entry: what route checks see of unpowered blocks
// under each short-circuit option, the wait of an automatic train for power, the drive lock named
// when only power is missing, and the flags of the creep into a stub track on a row A → S with S
// ending in a buffer stop.
#include "server/fahren/stromlos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/regeln.h"
#include "server/betrieb/halt.h"
#include "server/betrieb/optionen.h"
#include "server/follower/follower.h"
#include "server/server.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

follower::FollowerBlock blk(const std::string& id, double cm) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Ends.resize(2);
  return b;
}

follower::FollowerHop hop(const std::string& b, int64_t toEnd) {
  follower::FollowerHop h;
  h.Block = b;
  h.ToEnd = toEnd;
  return h;
}

// A → B → C in a row; B is fed by a booster that the test switches off.
class Strom : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    karte["A"] = blk("A", 100);
    karte["B"] = blk("B", 100);
    karte["C"] = blk("C", 100);
    karte["A"].Ends[1].push_back(hop("B", 0));
    karte["B"].Ends[0].push_back(hop("A", 1));
    karte["B"].Ends[1].push_back(hop("C", 0));
    karte["C"].Ends[0].push_back(hop("B", 1));
    tickNachbarn& t = s->follower().takt;
    t.blockPowerKnownOffLocked = [this](const follower::FahrKarte&, const std::string& b) {
      return aus.contains(b);
    };
    s->betriebshalt().blockPowerFeedsLocked = [] { return true; };
    t.kurzschlussAmWerkLocked = [this] { return kurz; };
    t.trackPowerKnownOffLocked = [] { return false; };
    d.regeln = &regeln;
    w.karte = &karte;
    w.jetzt = uhr.now();
    req.trainID = "T";
    req.from = "A";
    req.forwardEnd = 1;
    req.to = "C";
  }
  void TearDown() override { s->stop(); }
  void verhalten(const std::string& v) {
    base::MutexLock lock(s->mu);
    betriebOptions o;
    o.KurzschlussVerhalten = v;
    ASSERT_TRUE(s->project.PutSection(kBetriebSektion, o));
  }
  std::map<std::string, std::string> welt() {
    return s->follower().nachbarn.regeln.stromlosFuerWelt(karte, false);
  }
  bool tor(follower::autoState& a, const std::string& block) {
    return autoKurzschlussTor(*s, "T", &a, karte, block, uhr.now(), nullptr);
  }
  size_t gewartet() {
    size_t n = 0;
    for (const std::string& z : prozessZeilen())
      if (z.find("AUTO: T — Kurzschluss/Abschnitt stromlos — wartet auf Strom (fährt von selbst "
                 "weiter, sobald der Booster-Kanal wieder liefert).") != std::string::npos)
        ++n;
    return n;
  }

  std::unique_ptr<Server> s;
  follower::FahrKarte karte;
  std::set<std::string> aus;
  bool kurz = false;
  fahrstrasse::regelSlots regeln;
  fahrstrasse::dispatcher d;
  fahrstrasse::dispatchWorld w;
  fahrstrasse::routeRequest req;
};

TEST_F(Strom, RouteChecksSeeTheUnpoweredBlocksUnlessOnlyReported) {
  aus = {"B"};
  for (const std::string v : {"", "betroffene", "alle"}) {
    verhalten(v);
    EXPECT_EQ(welt(), (std::map<std::string, std::string>{{"B", "Kurzschluss/Booster aus"}})) << v;
  }
  verhalten("melden");
  EXPECT_TRUE(welt().empty());
}

TEST_F(Strom, AnAutomaticTrainWaitsForPowerAndSaysSoOnce) {
  struct Fall {
    std::string verhalten;
    std::set<std::string> aus;
    bool kurz;
    bool haelt;
  };
  // T stands in A.
  const std::vector<Fall> faelle = {
      {"betroffene", {"A"}, false, true}, {"betroffene", {"B"}, false, false},
      {"betroffene", {}, true, false},  // a short elsewhere does not count
      {"alle", {}, true, true},         // … unless every train is to be held
      {"alle", {}, false, false},         {"melden", {"A"}, true, false},
  };
  for (const Fall& f : faelle) {
    verhalten(f.verhalten);
    aus = f.aus;
    kurz = f.kurz;
    follower::autoState a;
    EXPECT_EQ(tor(a, "A"), f.haelt) << f.verhalten << " kurz=" << f.kurz;
    if (f.haelt) {
      EXPECT_EQ(a.WaitWhy, "Kurzschluss/Abschnitt stromlos — wartet auf Strom");
      EXPECT_EQ(a.NextAt, uhr.now().add(4s));
    } else {
      EXPECT_TRUE(a.WaitWhy.empty());
    }
  }

  // One outage: the message once, the next look 4 s after each try; power back: it may go.
  verhalten("alle");
  aus = {};
  kurz = true;
  const size_t vorher = gewartet();
  follower::autoState a;
  ASSERT_TRUE(tor(a, "C"));
  uhr.sleep(4s);
  ASSERT_TRUE(tor(a, "C"));
  EXPECT_EQ(a.NextAt, uhr.now().add(4s));
  EXPECT_EQ(gewartet(), vorher + 1);
  kurz = false;
  EXPECT_FALSE(tor(a, "C"));
}

TEST_F(Strom, ABookingLearnsThatOnlyPowerIsMissing) {
  // Nothing unpowered in the world: nothing to say.
  EXPECT_TRUE(stromlosSperrWeg(*s, &d, karte, w, req).hops.empty());
  // B without power blocks A → C; without regard to power the route exists.
  aus = {"B"};
  w.stromlos = {{"B", "Kurzschluss/Booster aus"}};
  sperrWeg r = stromlosSperrWeg(*s, &d, karte, w, req);
  ASSERT_EQ(r.hops.size(), 2u);
  EXPECT_EQ(r.hops[0].Block, "B");
  EXPECT_EQ(r.text, "B ohne Fahrstrom (Kurzschluss/Booster aus)");
  // The slot gives the same answer to booking.
  auto [hops, text] = s->follower().nachbarn.stromlosSperrWeg(karte, w, req);
  EXPECT_EQ(hops.size(), 2u);
  EXPECT_EQ(text, r.text);
  // Without a dispatcher, or when no route exists at all, the normal failure applies.
  EXPECT_TRUE(stromlosSperrWeg(*s, nullptr, karte, w, req).hops.empty());
  karte["B"].Ends[1].clear();
  r = stromlosSperrWeg(*s, &d, karte, w, req);
  EXPECT_TRUE(r.hops.empty());
  EXPECT_TRUE(r.text.empty());
}

// The careful entry on A → S: S is entered at end 0 and its end 1 is a buffer stop. The hop into
// S passes turnout W with its own sensor 7 on interface "s".
struct StumpfAnlage {
  StumpfAnlage() {
    karte["A"] = blk("A", 100);
    karte["S"] = blk("S", 60);
    karte["A"].Ends[1].push_back(hop("S", 0));
    route.from = "A";
    follower::routeHop h;
    h.Block = "S";
    h.ToEnd = 0;
    h.ConnCm = 5;
    follower::FollowerVia v;
    v.ID = "W";
    v.FbItf = "s";
    v.FbAddr = "7";
    h.Via.push_back(v);
    route.hops.push_back(h);
    st.BlockID = "A";
    st.ForwardEnd = 1;
    st.PosCm = 90;
    melder["s"]["7"] = false;
    ft.melder = &melder;
    z.st = &st;
    z.topo = &karte;
    z.bloecke = &belegt;
    z.ft = &ft;
  }
  void tick(double eich = 18) {
    carefulStubTick(z, &route, o, eich, [this] { return blind; });
  }

  follower::FahrKarte karte;
  follower::heldRoute route;
  follower::followerTrainState st;
  follower::BlockBelegung belegt;
  follower::MelderBelegung melder;
  fahrTakt ft;
  zugZug z;
  follower::goOrder o;
  double blind = 0;
};

class Stumpf : public ::testing::Test, public StumpfAnlage {};

TEST_F(Stumpf, OdometryEndsTheEntryOnceLocoLengthAndMarginAreIn) {
  tick();
  EXPECT_TRUE(o.CarefulStub && o.CarefulCrawl);
  EXPECT_EQ(o.CarefulLokLen, 18);
  EXPECT_EQ(o.CarefulPrev, "A");
  EXPECT_FALSE(o.CarefulDepthOK);
  // Still in A, the modelled head has run past A's end: carried cm less the connection and the
  // blind length ahead.
  st.CarryCm = 40;
  blind = 8;
  tick();
  EXPECT_FALSE(o.CarefulDepthOK) << "40 - 5 - 8 = 27 < 28";
  blind = 7;
  tick();
  EXPECT_TRUE(o.CarefulDepthOK);
  // In S: the depth counts from the entry end; the calibration tour may have ended, the stored
  // length stays.
  st.BlockID = "S";
  st.CarryCm = 0;
  st.PosCm = 27;
  tick(0);
  EXPECT_TRUE(o.CarefulStub);
  EXPECT_FALSE(o.CarefulDepthOK);
  st.PosCm = 28;
  tick(0);
  EXPECT_TRUE(o.CarefulDepthOK);
  // Entered by end 1, the depth is measured from that end.
  route.hops[0].ToEnd = 1;
  st.PosCm = 60 - 27;
  tick(0);
  EXPECT_FALSE(o.CarefulDepthOK);
  st.PosCm = 60 - 28;
  tick(0);
  EXPECT_TRUE(o.CarefulDepthOK);
}

TEST_F(Stumpf, TheSensorsBehindTheLocoEndItOnlyAfterThePreviousBlockWasSeenAndCleared) {
  tick();
  st.BlockID = "S";
  st.PosCm = 5;
  // A never seen occupied while the head is in S: only odometry could end the entry.
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_FALSE(o.CarefulWasOcc);
  EXPECT_FALSE(o.CarefulRearOK);
  // Seen occupied, then clear, with the turnout's sensor clear.
  belegt["A"] = true;
  tick();
  EXPECT_TRUE(o.CarefulWasOcc);
  EXPECT_FALSE(o.CarefulRearOK);
  belegt["A"] = false;
  melder["s"]["7"] = true;
  tick();
  EXPECT_FALSE(o.CarefulRearOK) << "the turnout behind still reports occupied";
  melder["s"]["7"] = false;
  tick();
  EXPECT_TRUE(o.CarefulRearOK);
  // A sensor on an interface the occupancy does not know: no check, no end by sensors.
  route.hops[0].Via[0].FbItf = "x";
  tick();
  EXPECT_FALSE(o.CarefulRearOK);
  // Without an interface the address must be free on every interface.
  route.hops[0].Via[0].FbItf.clear();
  melder["y"]["7"] = true;
  tick();
  EXPECT_FALSE(o.CarefulRearOK);
  melder["y"]["7"] = false;
  tick();
  EXPECT_TRUE(o.CarefulRearOK);
}

TEST(StumpfOhne, NoEntryWithoutStubCalibrationLengthRouteOrState) {
  struct Fall {
    std::string name;
    std::function<void(StumpfAnlage&)> aufbau;
    double eich = 18;
  };
  const std::vector<Fall> faelle = {
      {"route ends where the track goes on",
       [](StumpfAnlage& t) { t.karte["S"].Ends[1].push_back(hop("A", 0)); }},
      {"no calibration length and no entry yet", [](StumpfAnlage& t) { t.o = {}; }, 0},
      {"route without hops", [](StumpfAnlage& t) { t.route.hops.clear(); }},
      {"last block not in the map", [](StumpfAnlage& t) { t.karte.erase("S"); }},
      {"no tracking state", [](StumpfAnlage& t) { t.z.st = nullptr; }},
  };
  for (const Fall& f : faelle) {
    StumpfAnlage a;
    a.tick();
    ASSERT_TRUE(a.o.CarefulStub);
    a.st.CarryCm = 100;  // deep enough, were the entry active
    f.aufbau(a);
    a.tick(f.eich);
    EXPECT_FALSE(a.o.CarefulStub) << f.name;
    EXPECT_FALSE(a.o.CarefulCrawl || a.o.CarefulDepthOK || a.o.CarefulRearOK) << f.name;
  }
}

}  // namespace
}  // namespace talvor::server
