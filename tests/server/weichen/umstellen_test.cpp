// The switching checks on a dispatch world: sensor pictures, occupied turnouts and the refusal
// sentences.
#include <gtest/gtest.h>

#include "base/sim_clock.h"
#include "follower/halten.h"
#include "server/weichen/umstellen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using follower::FollowerVia;

const base::Time kJetzt = base::SimClock::kDefaultStart;

TEST(Umstellen, SensorPictures) {
  const MelderZustaende zustaende = {{"a", {{"1.1", true}, {"1.2", false}}}, {"b", {}}};
  const MelderGnade frisch = {{"b", kJetzt.add(4s)}};
  const MelderGnade alt = {{"a", kJetzt.add(-6s)}};
  auto lebt = [](const std::string& itf) { return itf != "tot"; };
  auto tot = [](const std::string&) { return false; };
  struct Fall {
    const char* name;
    const MelderZustaende& z;
    const MelderGnade* g;
    std::function<bool(const std::string&)> lebt;
    std::string itf, addr;
    bool belegt, bekannt;
  };
  const MelderZustaende leer;
  const MelderZustaende mitTot = {{"tot", {{"1.1", false}}}};
  const std::vector<Fall> faelle = {
      {"occupied", zustaende, nullptr, lebt, "a", "1.1", true, true},
      {"occupied even offline", zustaende, nullptr, tot, "a", "1.1", true, true},
      {"free after the grace, alive", zustaende, &alt, lebt, "a", "1.2", false, true},
      {"free but dead", zustaende, nullptr, tot, "a", "1.2", false, false},
      {"in grace (fresh under 5 s)", zustaende, &frisch, lebt, "b", "1.2", false, false},
      {"interface missing", zustaende, nullptr, lebt, "c", "1.2", false, false},
      {"any interface: occupied", zustaende, &frisch, lebt, "", "1.1", true, true},
      {"any interface: one in grace", zustaende, &frisch, lebt, "", "1.2", false, false},
      {"any interface: free", zustaende, &alt, lebt, "", "1.2", false, true},
      {"any interface: none at all", leer, nullptr, lebt, "", "1.2", false, false},
      {"any interface: none alive", mitTot, nullptr, lebt, "", "1.1", false, false},
  };
  for (const Fall& f : faelle) {
    melderStand st = stellMelderStand(f.z, f.g, f.lebt, f.itf, f.addr, kJetzt);
    EXPECT_EQ(st.belegt, f.belegt) << f.name;
    EXPECT_EQ(st.bekannt, f.bekannt) << f.name;
  }
}

FollowerVia weiche(std::string id, std::string fbItf, std::string fbAddr, int64_t addr) {
  FollowerVia v;
  v.ID = std::move(id);
  v.Itf = "z";
  v.Addr = addr;
  v.Proto = "dcc";
  v.FbItf = std::move(fbItf);
  v.FbAddr = std::move(fbAddr);
  return v;
}

TEST(Umstellen, TurnoutsWithoutAPictureAskEachInterfaceOnce) {
  follower::FahrKarte karte;
  follower::FollowerBlock b;
  b.ID = "B";
  follower::FollowerHop h;
  h.Block = "C";
  h.Via = {weiche("W1", "a", "3.1", 1), weiche("W2", "b", "3.2", 2), weiche("W3", "", "", 3),
           weiche("W4", "a", "3.3", 4)};
  b.Ends = {{h}, {}};
  karte["B"] = b;
  int gefragt = 0;
  auto lebt = [&](const std::string& itf) {
    ++gefragt;
    return itf == "a";
  };
  std::map<std::string, bool> ohne =
      turnoutOhneBildKarte(karte, {{"a", {{"3.1", false}}}, {"b", {}}}, nullptr, lebt, kJetzt);
  EXPECT_EQ(ohne, (std::map<std::string, bool>{{follower::turnoutKey(h.Via[1]), true}}));
  EXPECT_EQ(gefragt, 2);
}

TEST(Umstellen, OccupiedTurnouts) {
  FollowerVia w1 = weiche("W1", "", "3.1", 1);
  w1.Name = "W1";
  w1.Pos = 1;
  const std::string key = follower::turnoutKey(w1);
  fahrstrasse::dispatchWorld w;
  w.turnoutPos["W1"] = 0;
  w.turnoutOccupied[key] = true;
  w.turnoutKoerper[key] = "U";
  w.melderKontakte[key] = "s";

  std::optional<follower::torGrund> g = umstellBelegt("T", "B", key, 0, 0, w1, w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Code, "turnout-occupied");
  EXPECT_EQ(g->Wer, "U");
  EXPECT_TRUE(g->Koerper);
  EXPECT_TRUE(g->Umstellen);
  EXPECT_EQ(umstellSatz(w1, *g), "Weiche W1 belegt — nicht umgestellt");

  // Lying right: never occupied.
  FollowerVia richtig = w1;
  richtig.Pos = 0;
  EXPECT_FALSE(umstellBelegt("T", "B", key, 0, 0, richtig, w));
  // The own body: no obstacle from train length + 20 cm ahead.
  w.turnoutKoerper[key] = "T";
  EXPECT_FALSE(umstellBelegt("T", "B", key, 120, 100, w1, w));
  EXPECT_TRUE(umstellBelegt("T", "B", key, 119, 100, w1, w));
  EXPECT_TRUE(umstellBelegt("T", "B", key, 0, 100, w1, w)) << "asked without distance";
  w.safeDistCm = 50;
  EXPECT_TRUE(umstellBelegt("T", "B", key, 120, 100, w1, w));
  // The sensor alone names the contact; no picture gives the code alone.
  w.turnoutKoerper.clear();
  g = umstellBelegt("T", "B", key, 0, 0, w1, w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kontakt, "3.1");
  EXPECT_EQ(g->KontaktAn, "s");
  w.turnoutOccupied.clear();
  w.turnoutOhneBild[key] = true;
  w1.LockOccupied = true;
  g = umstellBelegt("T", "B", key, 0, 0, w1, w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Code, "turnout-locked-occupied");
  EXPECT_EQ(g->Kontakt, "");
  w1.Hand = true;
  EXPECT_FALSE(umstellBelegt("T", "B", key, 0, 0, w1, w));
  // Unknown stored positions and blank ids must be switched.
  EXPECT_TRUE(umstellenNoetig(weiche("W9", "", "", 9), w));
  EXPECT_TRUE(umstellenNoetig(weiche("", "", "", 9), w));
}

TEST(Umstellen, Sentences) {
  FollowerVia v = weiche("W1", "", "", 7);
  EXPECT_EQ(weicheImSatz(v), "Weiche 7");
  v.Proto = "pv";
  EXPECT_EQ(weicheImSatz(v), "Weiche 8");
  v.Name = "WEICHE Süd";
  EXPECT_EQ(weicheImSatz(v), "WEICHE Süd");
  v.Name = "Abzweig Nord";
  EXPECT_EQ(weicheImSatz(v), "Weiche Abzweig Nord");
  follower::torGrund g;
  g.Code = "weiche-mitlaeufer-fremd";
  g.WeicheID = "W2";
  g.Weiche = "Partner";
  EXPECT_EQ(umstellSatz(v, g), "Weiche Partner gebucht — nicht umgestellt");
  g.Code = "turnout-foreign";
  g.WeicheID = "W1";
  EXPECT_EQ(umstellSatz(v, g), "Weiche Abzweig Nord gebucht — nicht umgestellt");
}

}  // namespace
}  // namespace talvor::server
