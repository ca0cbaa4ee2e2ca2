// The hold before a turnout ahead that moved from outside or lost its end position: the window
// pulled back and restored, the records it keeps, and the waiting reason, code and sentence.
#include "fahrstrasse/fremd.h"

#include <gtest/gtest.h>

namespace talvor::fahrstrasse {
namespace {

using namespace std::chrono_literals;

follower::FollowerVia weiche(const std::string& id) {
  return follower::FollowerVia{
      .ID = id, .Itf = "z", .Addr = id.back() - '0', .Proto = "dcc", .Name = "Weiche " + id};
}

// T from A over B, C (W1), D (W2), E; all booked and confirmed, W1 and W2 reserved in 0.
struct Lage {
  follower::heldRoute r;
  std::map<std::string, resEntry> res;
  follower::WeichenLagen lagen{{"W1", 0}, {"W2", 0}};
  std::map<std::string, int64_t> fest;
  std::set<std::string> bewegt;
  std::set<std::string> stoert;
  base::Time t = base::Time::fromUnix(1000);

  Lage() {
    r.trainID = "T";
    r.from = "A";
    r.gen = 1;
    r.hops = {{.Block = "B"},
              {.Block = "C", .Via = {weiche("W1")}},
              {.Block = "D", .Via = {weiche("W2")}},
              {.Block = "E"}};
    r.bookedTo = r.confirmedTo = 3;
    for (const char* w : {"W1", "W2"}) res[follower::turnoutKey(weiche(w))] = {"T", 0};
  }
  fremdFensterErgebnis rechnen() {
    fremdFensterWelt w;
    w.reservierungen = &res;
    w.lagen = &lagen;
    w.festLagen = &fest;
    w.bewegt = [this](const std::string& id) { return bewegt.count(id) > 0; };
    w.stoert = [this](const std::string& id) { return stoert.count(id) > 0; };
    t = t.add(100ms);
    return fremdFensterRechnen(&r, "T", w, t);
  }
};

TEST(FremdFenster, HoldsBeforeAMovedTurnoutAndRestoresWhenItLiesAndStands) {
  Lage l;
  EXPECT_FALSE(l.rechnen().geaendert);
  l.lagen["W2"] = 1;
  fremdFensterErgebnis e = l.rechnen();
  EXPECT_TRUE(e.geaendert);
  ASSERT_EQ(e.neu.size(), 1u);
  EXPECT_EQ(e.neu[0].ID, "W2");
  EXPECT_EQ(e.neu[0].Soll, 0);
  EXPECT_EQ(l.r.confirmedTo, 1);
  ASSERT_TRUE(l.r.fremd);
  EXPECT_EQ(l.r.fremd->bis, 3);
  EXPECT_EQ(warteCode(&l.r), "weiche-fremd-umgestellt:D");
  EXPECT_EQ(heldGrund(&l.r).Weiche, "Weiche W2");
  // The same state again: nothing new.
  e = l.rechnen();
  EXPECT_FALSE(e.geaendert);
  EXPECT_TRUE(e.neu.empty());

  // Put back while it still moves: held, but no longer the waiting reason.
  l.lagen["W2"] = 0;
  l.bewegt.insert("W2");
  l.r.waitWhy = "eigen:E";
  e = l.rechnen();
  EXPECT_EQ(l.r.confirmedTo, 1);
  EXPECT_TRUE(l.r.fremd->weichen.begin()->second.Zurueck);
  EXPECT_FALSE(fremdGrund(&l.r));
  EXPECT_EQ(warteCode(&l.r), "eigen:E");

  // Standing: released, the old extent restored but never beyond the booked one.
  l.bewegt.clear();
  l.r.bookedTo = 2;
  e = l.rechnen();
  EXPECT_TRUE(e.geaendert);
  ASSERT_EQ(e.frei.size(), 1u);
  EXPECT_FALSE(l.r.fremd);
  EXPECT_EQ(l.r.confirmedTo, 2);
}

TEST(FremdFenster, WhatIsNeverHeld) {
  struct Fall {
    const char* name;
    std::function<void(Lage&)> machen;
  };
  const Fall faelle[] = {
      {"reserved by another train", [](Lage& l) { l.res.begin()->second.owner = "U"; }},
      {"a spring turnout passed trailing", [](Lage& l) { l.r.hops[1].Via[0].Spring = true; }},
      {"the turnout in the head's hop", [](Lage& l) { l.r.headHop = 1; }},
      {"a fixed turnout without an adopted position", [](Lage& l) { l.r.hops[1].Via[0].Fest = 0; }},
      {"the same on the wire", [](Lage&) {}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Lage l;
    f.machen(l);
    l.lagen["W1"] = 1;
    fremdFensterWelt w;
    w.reservierungen = &l.res;
    w.lagen = &l.lagen;
    w.festLagen = &l.fest;
    if (std::string(f.name) == "the same on the wire")
      w.gleich = [](const std::string&, int64_t, int64_t) { return true; };
    fremdFensterRechnen(&l.r, "T", w, l.t);
    EXPECT_FALSE(l.r.fremd);
    EXPECT_EQ(l.r.confirmedTo, 3);
  }
  // A fixed turnout is judged by its adopted position.
  Lage l;
  l.r.hops[1].Via[0].Fest = 0;
  l.fest["W1"] = 1;
  l.rechnen();
  EXPECT_EQ(l.r.confirmedTo, 0);
  EXPECT_EQ(fremdFensterRechnen(nullptr, "T", {}, l.t).geaendert, false);
}

TEST(FremdFenster, FailuresWrongPositionsAndTheNearerOfTwo) {
  Lage l;
  l.stoert.insert("W2");
  fremdFensterErgebnis e = l.rechnen();
  ASSERT_EQ(e.neu.size(), 1u);
  EXPECT_TRUE(e.neu[0].Endlage);
  EXPECT_EQ(warteCode(&l.r), "weiche-endlage-fehlt:D");
  // Found in a wrong position: a new wrong-position record replaces the failure's.
  const base::Time frueh = l.r.fremd->weichen.begin()->second.Seit;
  l.lagen["W2"] = 1;
  e = l.rechnen();
  ASSERT_EQ(e.neu.size(), 1u);
  EXPECT_FALSE(e.neu[0].Endlage);
  EXPECT_TRUE(frueh.before(l.r.fremd->weichen.begin()->second.Seit));
  // Wrong first, then failing: the wrong-position record stays.
  e = l.rechnen();
  l.lagen["W2"] = 0;
  e = l.rechnen();
  EXPECT_TRUE(e.neu.empty());
  EXPECT_EQ(heldGrund(&l.r).Code, "weiche-fremd-umgestellt");

  // W1 held later: the train holds before the nearer one, the reason names the earlier one.
  l.lagen["W1"] = 1;
  l.rechnen();
  EXPECT_EQ(l.r.confirmedTo, 0);
  EXPECT_EQ(fremdGrund(&l.r)->WeicheID, "W2");
}

TEST(FremdFenster, ANewBookingEndsTheHoldAndReleaseConfirmsFreeHopsBehind) {
  Lage l;
  l.lagen["W1"] = 1;
  l.rechnen();
  const base::Time seit = l.r.fremd->weichen.begin()->second.Seit;
  // Booked anew and confirmed again: the old hold goes, the new generation holds afresh.
  l.r.gen = 2;
  l.r.confirmedTo = 3;
  l.rechnen();
  ASSERT_TRUE(l.r.fremd);
  EXPECT_EQ(l.r.fremd->gen, 2);
  EXPECT_TRUE(seit.before(l.r.fremd->weichen.begin()->second.Seit));

  // Held with the old extent 1; after the release hop 2 (hand only) and 3 (none) follow.
  Lage m;
  m.r.confirmedTo = 1;
  m.r.hops[2].Via[0].Hand = true;
  m.lagen["W1"] = 1;
  m.rechnen();
  EXPECT_EQ(m.r.confirmedTo, 0);
  m.lagen["W1"] = 0;
  m.rechnen();
  EXPECT_EQ(m.r.confirmedTo, 3);
}

TEST(FremdFenster, TheRoutesOwnReasonAndTheSentences) {
  follower::heldRoute r;
  EXPECT_TRUE(heldGrund(nullptr).leer());
  EXPECT_EQ(warteCode(nullptr), "");
  r.waitWhy = "occupied:C";
  EXPECT_EQ(heldGrund(&r).Code, "occupied");
  EXPECT_EQ(heldGrund(&r).Block, "C");
  r.waitGrund.Code = "locked";
  EXPECT_EQ(heldGrund(&r).Code, "locked");
  EXPECT_EQ(fremdOderEndlageSatz(kWeicheEndlageFehlt, "W2").Text,
            "Weiche W2 meldet ihre Endlage nicht — der Zug wartet, bis sie wieder gemeldet wird");
  EXPECT_EQ(fremdOderEndlageSatz(kWeicheFremdUmgestellt, "W2").Text,
            "Weiche W2 wurde von außen umgestellt — der Zug wartet, bis sie wieder richtig liegt");

  // The routes feed lists the hold's code.
  Lage l;
  l.lagen["W2"] = 1;
  l.rechnen();
  dispatcher d;
  d.held["T"] = std::make_shared<follower::heldRoute>(l.r);
  EXPECT_NE(json::marshal(json::Value(d.heldList()))
                .value()
                .find(R"("wait":"weiche-fremd-umgestellt:D")"),
            std::string::npos);
}

}  // namespace
}  // namespace talvor::fahrstrasse
