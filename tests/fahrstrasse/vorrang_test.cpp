// Look-ahead priority: wishes from failed target searches and from standing trains, which hops
// may be given back, and when the window holds its look-ahead back.
#include "fahrstrasse/vorrang.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fahrstrasse/dispatcher.h"
#include "follower/lauf.h"

namespace talvor::fahrstrasse {
namespace {

using follower::heldRoute;
using follower::routeHop;
using namespace std::chrono_literals;

const base::Time t0 = base::Time::fromUnix(1'000'000);

routeHop hop(const std::string& b, const std::string& weiche = "") {
  routeHop h;
  h.Block = b;
  if (!weiche.empty()) {
    follower::FollowerVia v;
    v.ID = weiche;
    h.Via.push_back(v);
  }
  return h;
}

zielVerworfen verworfen(const std::string& code, const std::string& wer, const std::string& block,
                        const std::string& weiche = "", bool nurFremde = false,
                        bool bahnhof = false) {
  zielVerworfen z;
  z.Grund.Code = code;
  z.Grund.Wer = wer;
  z.Grund.Block = block;
  z.Grund.WeicheID = weiche;
  z.NurFremdeWeichen = nurFremde;
  z.Bahnhof = bahnhof;
  return z;
}

TEST(Vorrang, WuenscheAusDerZielwahl) {
  dispatcher d;
  const std::vector<zielVerworfen> liste{
      verworfen("foreign-reserved", "T", "D"),
      verworfen("foreign-reserved", "T", "N1", "", false, true),  // station track
      verworfen("turnout-foreign", "T", "E", "W5", true),
      verworfen("turnout-foreign", "T", "E", "W6", false),  // other things in the way too
      verworfen("foreign-reserved", "U", "X"),              // the searching train itself
      verworfen("foreign-reserved", "stelllauf", "X"),
      verworfen("foreign-reserved", "*", "X"),
      verworfen("occupied", "T", "F"),
  };
  vorrangAusZielwahl(&d, "U", &liste, t0);
  ASSERT_EQ(d.vorrangZiel.size(), 1u);
  const std::vector<vorrangWunsch>& l = d.vorrangZiel["T"];
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].block, "D");
  EXPECT_EQ(l[1].weiche, "W5");
  EXPECT_EQ(l[0].bis, t0.add(9s));
  // A renewed search only moves the expiry.
  vorrangAusZielwahl(&d, "U", &liste, t0.add(5s));
  ASSERT_EQ(d.vorrangZiel["T"].size(), 2u);
  EXPECT_EQ(d.vorrangZiel["T"][0].bis, t0.add(14s));

  // Expired wishes are dropped when they are collected, and the entry with them.
  std::map<std::string, follower::followerTrainState> st;
  EXPECT_EQ(d.vorrangWuensche("T", st, t0.add(13s)).size(), 2u);
  EXPECT_TRUE(d.vorrangWuensche("T", st, t0.add(14s)).empty());
  EXPECT_FALSE(d.vorrangZiel.contains("T"));
}

// Live wishes: a standing waiter whose refusal names the holder.
TEST(Vorrang, WuenscheWartenderZuege) {
  dispatcher d;
  std::map<std::string, follower::followerTrainState> st;
  const auto warter = [&](const std::string& id, const std::string& code, const std::string& block,
                          const std::string& weiche, double eff) {
    auto r = std::make_shared<heldRoute>();
    r->trainID = id;
    r->from = id + "0";
    r->hops = {hop("Q"), hop("ENDE" + id)};
    r->waitWhy = code + ":" + block;
    r->waitGrund.Code = code;
    r->waitGrund.Block = block;
    r->waitGrund.WeicheID = weiche;
    r->waitGrund.Wer = "T";
    d.held[id] = r;
    st[id].EffStep = eff;
    return r;
  };
  warter("U", "foreign-reserved", "D", "", 0);
  warter("V", "turnout-foreign", "E", "W5", 0);
  warter("R", "foreign-reserved", "D2", "", 3);            // still rolling
  warter("Z", "foreign-reserved", "ENDEZ", "", 0);         // its own last block
  auto durch = warter("P", "durchfahrblock", "G", "", 0);  // the reason behind counts
  durch->waitGrund.Wer.clear();
  durch->waitGrund.Dahinter = std::make_shared<follower::torGrund>();
  durch->waitGrund.Dahinter->Code = "foreign-reserved";
  durch->waitGrund.Dahinter->Block = "H";
  durch->waitGrund.Dahinter->Wer = "T";
  warter("A", "foreign-reserved", "J", "", 0)->angekommen = true;
  d.vorrangZiel["T"].push_back({"S", "K", "", t0.add(1s)});

  const std::vector<vorrangWunsch> w = d.vorrangWuensche("T", st, t0);
  std::vector<std::string> got;
  for (const vorrangWunsch& x : w) got.push_back(x.wer + ":" + x.block + x.weiche);
  EXPECT_EQ(got, (std::vector<std::string>{"S:K", "P:H", "U:D", "V:W5"}));
  EXPECT_TRUE(w[1].bis.isZero());
}

// A route that waits naming its own train is no wish against that train.
TEST(Vorrang, EigeneWarteIstKeinWunsch) {
  dispatcher d;
  std::map<std::string, follower::followerTrainState> st;
  auto r = std::make_shared<heldRoute>();
  r->trainID = "T";
  r->hops = {hop("Q"), hop("ENDE")};
  r->waitWhy = "foreign-reserved:D";
  r->waitGrund.Code = "foreign-reserved";
  r->waitGrund.Block = "D";
  r->waitGrund.Wer = "T";
  d.held["T"] = r;
  st["T"].EffStep = 0;
  EXPECT_TRUE(d.vorrangWuensche("T", st, t0).empty());
}

// The holder's hops: A → B → C(station) → D(single track) → E(loop) → F.
struct strecke {
  follower::FahrKarte karte;
  heldRoute r;
  gleicheStation same = [](const std::string& a, const std::string& b) {
    return a == "C" && b == "C";
  };
  strecke() {
    for (const char* b : {"A", "B", "C", "D", "E", "F"}) karte[b].ID = b;
    karte["D"].Einspur = true;
    karte["E"].Ausweich = true;
    r.trainID = "T";
    r.from = "A";
    r.hops = {hop("B"), hop("C"), hop("D"), hop("E", "W5"), hop("F")};
  }
};

TEST(Vorrang, EntbehrlicheHops) {
  strecke s;
  EXPECT_FALSE(vorrangEntbehrlich(s.karte, s.r, -1, s.same));
  EXPECT_TRUE(vorrangEntbehrlich(s.karte, s.r, 0, s.same));
  EXPECT_FALSE(vorrangEntbehrlich(s.karte, s.r, 1, s.same));  // station
  EXPECT_FALSE(vorrangEntbehrlich(s.karte, s.r, 2, s.same));  // single track
  EXPECT_FALSE(vorrangEntbehrlich(s.karte, s.r, 3, s.same));  // loop, not its strand
  s.r.hops[3].AuswegPasst = true;
  EXPECT_TRUE(vorrangEntbehrlich(s.karte, s.r, 3, s.same));
  EXPECT_FALSE(vorrangEntbehrlich(s.karte, s.r, 4, s.same));  // the target
}

TEST(Vorrang, VorausblickWartetNurAufFrischeWuensche) {
  strecke s;
  s.r.hops[3].AuswegPasst = true;
  s.r.headHop = 0;
  s.r.bookedTo = 2;
  s.r.vorrang = {{"U", "", "W5", {}}};
  s.r.vorrangAm = t0;
  dispatcher d;
  dispatchWorld w;
  EXPECT_TRUE(vorausblickWartet(&d, "T", &s.r, 0, false, s.karte, w, s.same, t0.add(1s)));
  // Collected too long ago, a pass-through open, nothing beyond the head booked.
  EXPECT_FALSE(vorausblickWartet(&d, "T", &s.r, 0, false, s.karte, w, s.same, t0.add(1001ms)));
  EXPECT_FALSE(vorausblickWartet(&d, "T", &s.r, 0, true, s.karte, w, s.same, t0));
  EXPECT_FALSE(vorausblickWartet(&d, "T", &s.r, 2, false, s.karte, w, s.same, t0));
  EXPECT_FALSE(vorausblickWartet(&d, "T", nullptr, 0, false, s.karte, w, s.same, t0));
  // A wish for another hop holds nothing back.
  s.r.vorrang = {{"U", "F", "", {}}};
  EXPECT_FALSE(vorausblickWartet(&d, "T", &s.r, 0, false, s.karte, w, s.same, t0));
}

}  // namespace
}  // namespace talvor::fahrstrasse
