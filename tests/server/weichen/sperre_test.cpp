// The lock record of a manual turnout command, computed from the engine's state: reservations,
// the turnout's own sensor, train bodies, and the stricter checks of a switch back into the
// booked position.
#include "server/weichen/sperre.h"

#include <gtest/gtest.h>

namespace talvor::server {
namespace {

// A (300 cm) leads from its end 1 over W1 (DCC 5, own sensor s 2.1 unless `ohneMelder`) into B.
follower::FahrKarte karte(bool lockOccupied, bool ohneMelder = false) {
  follower::FollowerVia w1;
  w1.ID = "W1";
  w1.Name = "W1";
  w1.Itf = "s";
  w1.Addr = 5;
  w1.Proto = "dcc";
  w1.LockOccupied = lockOccupied;
  if (!ohneMelder) {
    w1.FbItf = "s";
    w1.FbAddr = "2.1";
  }
  auto hop = [&w1](const char* block, int64_t toEnd) {
    follower::FollowerHop h;
    h.Block = block;
    h.ToEnd = toEnd;
    h.Via = json::List<follower::FollowerVia>(std::vector<follower::FollowerVia>{w1});
    return h;
  };
  follower::FahrKarte k;
  follower::FollowerBlock a;
  a.ID = "A";
  a.CmLen = 300;
  a.Ends.resize(2);
  a.Ends[1].push_back(hop("B", 0));
  follower::FollowerBlock b;
  b.ID = "B";
  b.CmLen = 200;
  b.Ends.resize(2);
  b.Ends[0].push_back(hop("A", 1));
  k["A"] = a;
  k["B"] = b;
  return k;
}

struct sperreFall {
  const char* name;
  // "T1": booked by T in position 1; "stelllauf": held by the switching run.
  const char* reservierung;
  std::optional<int64_t> lage;
  bool lockOccupied;
  bool ohneMelder;
  // The turnout's sensor: reports occupied, reports free, or its station is not alive.
  enum { frei, belegt, stumm } melder;
  // U stands in B with its body back over W1.
  bool uDarauf;
  bool gesperrt;
  const char* art;
  const char* zug;
  bool gebucht;
  bool zurueck;
};

class SperreTabelle : public ::testing::TestWithParam<sperreFall> {};

TEST_P(SperreTabelle, Record) {
  const sperreFall& f = GetParam();
  const follower::FahrKarte k = karte(f.lockOccupied, f.ohneMelder);
  fahrstrasse::dispatcher d;
  if (std::string(f.reservierung) == "T1") d.resTurnout["s|5|dcc"] = {"T", 1};
  if (std::string(f.reservierung) == "stelllauf") d.resTurnout["s|5|dcc"] = {"stelllauf", 1};
  follower::ZugStaende zuege;
  if (f.uDarauf) {
    follower::followerTrainState u;
    u.BlockID = "B";
    u.ForwardEnd = 1;
    u.PosCm = 10;
    zuege["U"] = u;
  }
  const MelderZustaende melder{{"s", {{"2.1", f.melder == sperreFall::belegt}}}};
  weicheSperreEingang e;
  e.karte = &k;
  e.trainSt = &zuege;
  e.melder = &melder;
  e.lebt = [&f](const std::string&) { return f.melder != sperreFall::stumm; };
  e.d = &d;
  e.laengen = {{"U", 60}};
  e.lagen = {{"W1", 0}};
  follower::followerWeicheSperreQuery q{.ID = "W1", .Key = "s|5|dcc", .Lage = f.lage};
  const weicheSperre r = weicheSperreBerechnen(q, e);
  EXPECT_EQ(r.Gesperrt, f.gesperrt);
  EXPECT_EQ(r.Art, f.art);
  EXPECT_EQ(r.Zug, f.zug);
  EXPECT_EQ(r.Gebucht, f.gebucht);
  EXPECT_EQ(r.Zurueck, f.zurueck);
  if (r.Art == std::string("zurueck-belegt") || r.Art == std::string("belegt")) {
    EXPECT_EQ(r.Kontakt, "2.1");
    EXPECT_EQ(r.KontaktAn, "s");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sperren, SperreTabelle,
    ::testing::Values(sperreFall{"andereLage", "T1", 0, false, false, sperreFall::frei, false, true,
                                 "fahrstrasse", "T", true, false},
                      sperreFall{"ohneLage", "T1", std::nullopt, false, false, sperreFall::frei,
                                 false, true, "fahrstrasse", "T", true, false},
                      sperreFall{"gebuchteLage", "T1", 1, false, false, sperreFall::frei, false,
                                 false, "", "", true, true},
                      sperreFall{"zurueckBelegt", "T1", 1, false, false, sperreFall::belegt, false,
                                 true, "zurueck-belegt", "", true, true},
                      sperreFall{"zurueckOhneAuskunft", "T1", 1, false, false, sperreFall::stumm,
                                 false, true, "zurueck-ohne-auskunft", "", true, true},
                      sperreFall{"zurueckUnterU", "T1", 1, false, true, sperreFall::frei, true,
                                 true, "zugkoerper", "U", true, true},
                      sperreFall{"stelllauf", "stelllauf", 1, false, false, sperreFall::frei, false,
                                 true, "fahrstrasse", "stelllauf", false, false},
                      sperreFall{"belegtOhneSperrOption", "", 0, false, false, sperreFall::belegt,
                                 false, false, "", "", false, false},
                      sperreFall{"belegtMitSperrOption", "", 0, true, false, sperreFall::belegt,
                                 false, true, "belegt", "", false, false},
                      sperreFall{"unterU", "", 0, false, false, sperreFall::frei, true, true,
                                 "zugkoerper", "U", false, false},
                      sperreFall{"ohneMelderUnterU", "", 0, false, true, sperreFall::frei, true,
                                 false, "", "", false, false}),
    [](const ::testing::TestParamInfo<sperreFall>& i) { return std::string(i.param.name); });

// A turnout the map lacks is still found in the reservations by its key.
TEST(Sperre, AnUnknownTurnoutIsLookedUpByItsKey) {
  const follower::FahrKarte k;
  fahrstrasse::dispatcher d;
  d.resTurnout["s|7|dcc"] = {"T", 0};
  weicheSperreEingang e;
  e.karte = &k;
  e.d = &d;
  follower::followerWeicheSperreQuery q{.ID = "W9", .Key = "s|7|dcc", .Lage = 1};
  const weicheSperre r = weicheSperreBerechnen(q, e);
  EXPECT_TRUE(r.Gesperrt);
  EXPECT_EQ(r.Zug, "T");
}

}  // namespace
}  // namespace talvor::server
