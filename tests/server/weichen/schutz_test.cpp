// The protection checks of a switching run: the circle over a shared wire, trains on it, the
// sensor pictures and other holds.
#include <gtest/gtest.h>

#include "base/sim_clock.h"
#include "server/fahrstrasse/welt.h"
#include "server/weichen/schutz.h"

namespace talvor::server {
namespace {

using follower::FollowerVia;

const base::Time kJetzt = base::SimClock::kDefaultStart;

FollowerVia weiche(std::string id, int64_t addr, std::string fb) {
  FollowerVia v;
  v.ID = std::move(id);
  v.Name = v.ID;
  v.Itf = "z";
  v.Addr = addr;
  v.Proto = "dcc";
  v.FbItf = "s";
  v.FbAddr = std::move(fb);
  return v;
}

// A leads over W1 (own sensor 3.1) into B; W2 (sensor 3.2, elsewhere) shares W1's wire, as the
// partner map tells.
struct SchutzBank {
  follower::FahrKarte karte;
  follower::ZugStaende zuege;
  MelderZustaende melder = {{"s", {{"3.1", false}, {"3.2", false}}}};
  DrahtPartnerKarte partner;
  fahrstrasse::dispatcher d;
  std::map<std::string, double> laengen;
  SchutzBank() {
    follower::FollowerBlock a;
    a.ID = "A";
    a.CmLen = 100;
    follower::FollowerHop h;
    h.Block = "B";
    h.Via = {weiche("W1", 5, "3.1")};
    a.Ends = {{}, {h}};
    follower::FollowerBlock b;
    b.ID = "B";
    b.CmLen = 100;
    follower::FollowerHop zurueck;
    zurueck.Block = "A";
    zurueck.ToEnd = 1;
    zurueck.Via = {weiche("W1", 5, "3.1")};
    b.Ends = {{zurueck}, {}};
    karte["A"] = a;
    karte["B"] = b;
    FollowerVia w1 = weiche("W1", 5, "3.1");
    w1.Pos = 1;
    for (const drahtStelle& st : weichenDraht(nullptr, nullptr, viaEintragAus(w1)))
      partner[st.Key] = {{viaEintragAus(weiche("W2", 6, "3.2")), {}}};
  }
  schutzEingang eingang() {
    schutzEingang e;
    e.karte = &karte;
    e.trainSt = &zuege;
    e.laenge = [this](const std::string& z) { return laengen.contains(z) ? laengen[z] : 0.0; };
    e.melder = &melder;
    e.lebt = [](const std::string&) { return true; };
    e.now = kJetzt;
    e.d = &d;
    e.tabellen.partner = &partner;
    return e;
  }
  stellFrage frage() {
    stellFrage f;
    f.ID = "W1";
    f.Via = weiche("W1", 5, "3.1");
    f.Via.Pos = 1;
    f.Key = follower::turnoutKey(f.Via);
    return f;
  }
};

TEST(Schutz, ThePartnersOwnSensorRefuses) {
  SchutzBank b;
  schutzAntwort a = stellSchutzAntwort(b.eingang(), b.frage());
  EXPECT_FALSE(a.sperre.Gesperrt);
  EXPECT_FALSE(a.sperre.OhnePruefung);
  EXPECT_TRUE(a.kreis.contains("W2"));
  b.melder["s"]["3.2"] = true;
  a = stellSchutzAntwort(b.eingang(), b.frage());
  EXPECT_TRUE(a.sperre.Gesperrt);
  EXPECT_EQ(a.sperre.Art, "belegt");
  EXPECT_EQ(a.sperre.Kontakt, "3.2");
  EXPECT_EQ(a.sperre.KontaktAn, "s");
  // A sensor without a picture refuses too.
  b.melder["s"].erase("3.2");
  b.melder["s"]["3.1"] = false;
  schutzEingang e = b.eingang();
  e.lebt = [](const std::string&) { return false; };
  EXPECT_EQ(stellSchutzAntwort(e, b.frage()).sperre.Art, "melderOhneBild");
}

TEST(Schutz, TrainsOnTheCircle) {
  SchutzBank b;
  // V stands in A with its length unknown: beside the turnout.
  b.zuege["V"].BlockID = "A";
  b.zuege["V"].ForwardEnd = 1;
  weicheSperre s = stellSchutzAntwort(b.eingang(), b.frage()).sperre;
  EXPECT_EQ(s.Art, "zugUnbekannt");
  EXPECT_EQ(s.Zug, "V");
  // U, 100 cm, 30 cm into B: its body reaches back over W1.
  b.laengen["U"] = 100;
  b.zuege["U"].BlockID = "B";
  b.zuege["U"].ForwardEnd = 1;
  b.zuege["U"].PosCm = 30;
  s = stellSchutzAntwort(b.eingang(), b.frage()).sperre;
  EXPECT_EQ(s.Art, "zugkoerper");
  EXPECT_EQ(s.Zug, "U");
  // A body wholly inside its block never blocks.
  b.zuege.erase("V");
  b.zuege["U"].PosCm = 100;
  EXPECT_FALSE(stellSchutzAntwort(b.eingang(), b.frage()).sperre.Gesperrt);
}

TEST(Schutz, HoldsOfOtherRunsAndTheKeysToHold) {
  SchutzBank b;
  const stellFrage f = b.frage();
  const std::string w2 = follower::turnoutKey(weiche("W2", 6, ""));
  b.d.resTurnout[w2] = {"stelllauf", 0};
  weicheSperre s = stellSchutzAntwort(b.eingang(), f).sperre;
  EXPECT_EQ(s.Art, "fahrstrasse");
  EXPECT_EQ(s.Zug, "stelllauf");
  EXPECT_EQ(s.Pos, 0);
  auto [keys, sperre] = stellSchutz(b.eingang(), f);
  EXPECT_EQ(keys, (std::vector<std::string>{f.Key, w2}));
  EXPECT_TRUE(sperre.Gesperrt);
  // Unknown to the map: checked with its own record, answered without a check.
  b.d.resTurnout.clear();
  stellFrage fremd = f;
  fremd.ID = "W9";
  fremd.Via = weiche("W9", -1, "");
  fremd.Key = follower::turnoutKey(fremd.Via);
  schutzEingang e = b.eingang();
  e.tabellen.partner = nullptr;
  auto [k2, s2] = stellSchutz(e, fremd);
  EXPECT_TRUE(k2.empty()) << "no address, no key";
  EXPECT_FALSE(s2.Gesperrt);
  EXPECT_TRUE(s2.OhnePruefung);
}

}  // namespace
}  // namespace talvor::server
