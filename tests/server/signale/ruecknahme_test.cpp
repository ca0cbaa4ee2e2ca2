// The take-back beyond a signal set to halt by hand, tick by tick on the server's dispatcher: a
// hop not yet confirmed goes whenever the margin is left, however fast the train; a confirmed
// one goes while the train can still stop, else it stays with one entry, and goes in the tick
// the train stands with the margin left.
#include <gtest/gtest.h>

#include "base/format.h"
#include "server/server_fixture.h"
#include "server/signale/halt.h"
#include "signale/hand.h"

namespace talvor::server {
namespace {

class SignalRuecknahme : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    s->dispatcher = fahrstrasse::neuerDispatcher();
    // A → B (150 cm) → C in line, each entered by its end 0; s2 at B end 1.
    auto block = [&](const char* id, std::vector<std::vector<follower::FollowerHop>> e) {
      follower::FollowerBlock b;
      b.ID = id;
      b.CmLen = 150;
      for (auto& x : e) b.Ends.emplace_back(x.begin(), x.end());
      karte[id] = b;
    };
    block("A", {{}, {{.Block = "B", .ToEnd = 0}}});
    block("B", {{{.Block = "A", .ToEnd = 1}}, {{.Block = "C", .ToEnd = 0}}});
    block("C", {{{.Block = "B", .ToEnd = 1}}, {}});
    follower::FollowerSignal s2;
    s2.ID = "s2";
    s2.Block = "B";
    s2.EndIdx = 1;
    s2.Art = "haupt";
    signale::SignalStand halt;
    halt.ID = "s2";
    halt.Haupt = "halt";
    welt.signalHalt = signale::signalHaltWelt({s2}, {{"s2", halt}});
    n.log = [this](const std::string& z) { zeilen.push_back(z); };
    n.logbuch = [this](const std::string& kind, const std::string&, const std::string& msg,
                       int sev) { eintraege.push_back(base::sprintf("%s|%d|%s", kind, sev, msg)); };
    n.routesGeaendert = [this] { ++geaendert; };
    zug.ID = "T";
    zug.Name = "Nahverkehr";
    // Two cm/s per step.
    for (int j = 1; j <= 28; ++j) {
      kurve.CmPerS[std::to_string(j)] = 2 * j;
      kurve.Samples[std::to_string(j)] = 3;
    }
    st.BlockID = "B";
    st.ForwardEnd = 1;
  }
  // T's route A → B → C with its head in B, booked into C.
  follower::heldRoute& buchen(int64_t confirmedTo) {
    fahrstrasse::dispatcher& d = *s->dispatcher;
    follower::heldRoute& r = follower::storeHeld(d.held, d.genSeq, "T", "A",
                                                 {follower::routeHop{.Block = "B", .ToEnd = 0},
                                                  follower::routeHop{.Block = "C", .ToEnd = 0}},
                                                 false, false, uhr.now());
    r.headHop = 0;
    r.bookedTo = 1;
    r.confirmedTo = confirmedTo;
    d.resBlock["B"].owner = "T";
    d.resBlock["C"].owner = "T";
    return r;
  }
  void takt(follower::heldRoute& r) {
    signalRuecknahmeLocked(*s, n, ruecknahmeZug{&zug, &st, &kurve, 0}, r, karte, nullptr, welt);
  }

  std::unique_ptr<Server> s;
  follower::FahrKarte karte;
  fahrstrasse::dispatchWorld welt;
  fensterNachbarn n;
  project::Train zug;
  project::TrainLearnedCurve kurve;
  follower::followerTrainState st;
  std::vector<std::string> zeilen;
  std::vector<std::string> eintraege;
  int geaendert = 0;
};

constexpr const char* kZurueck =
    "B2: Nahverkehr — Erlaubnis ab C zurückgenommen, Signal s2 (signal-halt); Fenster endet davor.";
constexpr const char* kHaelt =
    "fahr|1|hält vor Signal s2 — das Signal wurde von Hand auf Halt gestellt";
constexpr const char* kDurch =
    "fahr|2|konnte vor Signal s2 nicht mehr halten — das Signal kam zu spät auf Halt, der Zug "
    "fährt durch";

TEST_F(SignalRuecknahme, WithdrawnWhileTheTrainCanStopElseKeptOnce) {
  struct Fall {
    const char* name;
    int64_t confirmedTo;
    double posCm;  // the room to the signal is 150 − posCm
    double effStep;
    bool zurueck;
  };
  const Fall faelle[] = {
      {"not confirmed, fast, margin left", 0, 120, 25, true},
      {"not confirmed, inside the margin", 0, 135, 25, false},
      {"confirmed, slow enough to stop", 1, 120, 2, true},
      {"confirmed, too fast", 1, 120, 25, false},
  };
  for (const Fall& f : faelle) {
    zeilen.clear();
    eintraege.clear();
    geaendert = 0;
    follower::heldRoute& r = buchen(f.confirmedTo);
    st.PosCm = f.posCm;
    st.EffStep = f.effStep;
    takt(r);
    EXPECT_EQ(r.bookedTo, f.zurueck ? 0 : 1) << f.name;
    EXPECT_EQ(s->dispatcher->resBlock.contains("C"), !f.zurueck) << f.name;
    EXPECT_EQ(zeilen, f.zurueck ? std::vector<std::string>{kZurueck} : std::vector<std::string>{})
        << f.name;
    EXPECT_EQ(eintraege, std::vector<std::string>{f.zurueck ? kHaelt : kDurch}) << f.name;
    EXPECT_EQ(geaendert, f.zurueck ? 1 : 0) << f.name;
  }
}

TEST_F(SignalRuecknahme, ATrainThatCouldNotStopLosesThePermissionOnceItStandsBeforeTheSignal) {
  follower::heldRoute& r = buchen(1);
  st.PosCm = 120;
  st.EffStep = 25;
  takt(r);
  // Still running, and still running a tick later: nothing more.
  st.PosCm = 125;
  takt(r);
  EXPECT_EQ(r.bookedTo, 1);
  EXPECT_EQ(eintraege, std::vector<std::string>{kDurch});
  // Stopped 25 cm before it: withdrawn in that tick.
  st.EffStep = 0;
  takt(r);
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_EQ(zeilen, std::vector<std::string>{kZurueck});
  EXPECT_EQ(eintraege, (std::vector<std::string>{kDurch, kHaelt}));
}

}  // namespace
}  // namespace talvor::server
