// The switching-time book on the simulated clock (confirmations read from the engine's inbox,
// no engine running), and the end-position book's truth tables.
#include <gtest/gtest.h>

#include "server/follower/follower.h"
#include "server/server_fixture.h"
#include "server/weichen/stellzeit_helfer.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using follower::FollowerVia;

// The calls below give only the id, so their vias stand at position 1.
FollowerVia via(std::string id, int64_t pos = 1) { return test::stellVia(std::move(id), pos); }

gleisgeometrie::KartenEndlagen einAntrieb(std::string gn, std::string rt, std::string itf = "s") {
  gleisgeometrie::KartenEndlagen e;
  e.Itf = std::move(itf);
  e.Antriebe.push_back({std::move(gn), std::move(rt)});
  e.Soll.push_back(json::List<int64_t>{0});
  e.Soll.push_back(json::List<int64_t>{1});
  return e;
}

// Nothing but bestaetigt() takes messages out of the inbox here, and time moves only when a test
// lets the simulated clock sleep, so release moments can be checked to a few milliseconds.
class StellBuch : public ServerFixture {
 protected:
  void SetUp() override { s = bauen(); }
  void TearDown() override { s->stop(); }
  Weichen& w() { return s->weichen(); }
  // Seconds, applied to commands booked afterwards. A turnout already booked keeps the time it was
  // given, which lets a test give two turnouts different times.
  void global(double sek) { test::umlaufSSetzen(*s, sek); }
  // The confirmations that reached the inbox so far, as "train/hop/gen/ok/err".
  std::vector<std::string> bestaetigt() {
    // Reading empties the inbox, so a call returns only what arrived since the call before.
    // Messages without a switched part are taken out and dropped.
    std::vector<std::string> aus;
    while (std::optional<follower::followerInput> m = s->follower().inbox().tryRecv())
      if (m->switched)
        aus.push_back(base::sprintf("%s/%d/%d/%v/%s", m->switched->Train, m->switched->HopIdx,
                                    m->switched->Gen, m->switched->OK, m->switched->Err));
    return aus;
  }
  // The moment from which the turnout counts as lying, or the zero time when the book has no entry
  // for it. It takes stellzeit.mu itself, so call it without holding that lock.
  base::Time ab(const std::string& id) {
    base::MutexLock lock(w().stellzeit.mu);
    auto it = w().stellzeit.weichen.find(id);
    return it == w().stellzeit.weichen.end() ? base::Time{} : it->second.ab;
  }
  std::unique_ptr<Server> s;
};

TEST_F(StellBuch, HeldSectionsOfATrainGoOutInTheirOrderWithOneTimer) {
  const base::Time t0 = uhr.now();
  // W3 is booked under 2 s and W5 under 1 s, so the later hop is ready first. That puts the order
  // rule to the test.
  global(2);
  w().stellzeitZentrale("W3", 1, {}, t0);
  global(1);
  w().stellzeitZentrale("W5", 1, {}, t0);
  w().stellBestaetigen("T", 3, 1, true, "", {via("W3")});
  w().stellBestaetigen("T", 5, 1, true, "", {via("W5")});
  // Every further call for the same train keeps the one pending timer.
  for (int i = 0; i < 10; ++i) w().stellWeiter("T");
  EXPECT_EQ(w().stellWeckerAnzahl(), 1u);
  // At 1.5 s only W5 lies. At 2.01 s both do, and hop 3 goes out before hop 5.
  uhr.sleep(1500ms);
  EXPECT_TRUE(bestaetigt().empty()) << "hop 5 lies but waits behind hop 3";
  uhr.sleep(510ms);
  EXPECT_EQ(bestaetigt(), (std::vector<std::string>{"T/3/1/true/", "T/5/1/true/"}));
  EXPECT_EQ(w().stellWeckerAnzahl(), 0u);
  // The log names the section's moving turnouts.
  EXPECT_TRUE(test::imLog(*s, "Stellzeit: Abschnitt 3 von T wird erst in 2.0 s freigegeben — so "
                              "lange laufen die Weichen W3 noch."));
}

TEST_F(StellBuch, AnEarlierTimeMovesThePendingTimer) {
  global(3);
  w().stellzeitZentrale("W3", 1, {}, uhr.now());
  w().stellBestaetigen("A", 0, 1, true, "", {via("W3")});
  // The train's list changes to a shorter wait (a new generation drops the held one).
  global(1);
  // Generation 2 is due at 1 s while the timer stands at 3 s for generation 1. A timer kept at its
  // old time would bring hop 1 two seconds late.
  w().stellzeitZentrale("W4", 1, {}, uhr.now());
  w().stellBestaetigen("A", 1, 2, true, "", {via("W4")});
  EXPECT_EQ(w().stellWeckerAnzahl(), 1u);
  uhr.sleep(1010ms);
  EXPECT_EQ(bestaetigt(), (std::vector<std::string>{"A/1/2/true/"}));
  // The clock now stands at 4.01 s, past the 3 s of W3, so a confirmation still held for
  // generation 1 would have come out.
  uhr.sleep(3s);
  EXPECT_TRUE(bestaetigt().empty());
}

TEST_F(StellBuch, FailuresHandTurnoutsAndTurnoutsThatDoNotMove) {
  global(2);
  // Hand, spring and fixed turnouts only: confirmed at once.
  FollowerVia hand = via("H1"), feder = via("F1"), fest = via("X1");
  hand.Hand = true;
  feder.Spring = true;
  // Fest holds the position a turnout is fixed to, so 0 also means a fixed turnout, not an unset
  // field.
  fest.Fest = 0;
  w().stellBestaetigen("T", 0, 1, true, "", {hand, feder, fest});
  EXPECT_EQ(bestaetigt(), (std::vector<std::string>{"T/0/1/true/"}));
  // Commanded into its stored position: no switching time.
  w().stellzeitZentrale("W1", 1, {1, true}, uhr.now());
  // The pair passed above is the stored position and whether it is known. Stored 1 and commanded 1
  // is no movement; with {0, true} further down the same command books the full 2 s.
  EXPECT_TRUE(ab("W1").isZero());
  w().stellBestaetigen("T", 1, 1, true, "", {via("W1")});
  EXPECT_EQ(bestaetigt(), (std::vector<std::string>{"T/1/1/true/"}));
  // A failure goes at once and cancels what the train had held.
  w().stellzeitZentrale("W2", 1, {0, true}, uhr.now());
  w().stellBestaetigen("T", 2, 1, true, "", {via("W2")});
  // Hop 2 is held for W2 until 2 s. The failure of hop 3 does not queue behind it, and the 3 s
  // sleep shows that hop 2 is gone and not merely late.
  w().stellBestaetigen("T", 3, 1, false, "Weiche W9 belegt — nicht umgestellt", {via("W9")});
  EXPECT_EQ(bestaetigt(), (std::vector<std::string>{"T/3/1/false/Weiche W9 belegt — nicht umgestellt"}));
  uhr.sleep(3s);
  EXPECT_TRUE(bestaetigt().empty());
  // No switching time at all: the entry goes and the turnout lies at once.
  global(0);
  // From stored 1 to 0 is a real movement, so the zero time alone is the reason that no entry
  // remains.
  w().stellzeitZentrale("W2", 0, {1, true}, uhr.now());
  EXPECT_TRUE(ab("W2").isZero());
}

TEST_F(StellBuch, AHugeSwitchingTimeStaysALongWait) {
  // The plan's time is bounded below only; 1e300 s must still hold the turnout, not wrap round.
  global(1e300);
  const base::Time t = uhr.now();
  // A sequence counts twice its time, so the limit has to hold after the doubling too. A value
  // that wrapped round could land in the past and release the hop at once.
  w().stellzeitZentraleFolge("W1", 1, {0, true}, t, t);
  // Only a lower bound of 2400 hours is asked for, so the exact cap may change without touching
  // this test.
  EXPECT_GT(ab("W1").sub(t), std::chrono::hours(24 * 100));
  w().stellBestaetigen("T", 0, 1, true, "", {via("W1")});
  uhr.sleep(10s);
  EXPECT_TRUE(bestaetigt().empty());
}

TEST_F(StellBuch, GenerationSevenDropsHeldConfirmationsOfSix) {
  global(2);
  w().stellzeitZentrale("W1", 1, {}, uhr.now());
  w().stellBestaetigen("T", 4, 6, true, "", {via("W1")});
  // Hop 1 is the lower hop, yet the newer generation decides. It has no turnouts to wait for and
  // goes out at once, where hop 4 would have waited 2 s for W1.
  w().stellBestaetigen("T", 1, 7, true, "", {});
  EXPECT_EQ(bestaetigt(), (std::vector<std::string>{"T/1/7/true/"}));
  uhr.sleep(3s);
  EXPECT_TRUE(bestaetigt().empty());
}

TEST_F(StellBuch, ASequenceLiesTwiceItsTimeAfterItsStartOrItsTimeAfterItsEnd) {
  global(2);
  const base::Time t = uhr.now();
  struct Fall {
    base::Duration ende;
    base::Duration liegtAb;
  };
  // The turnout lies at the later of start plus twice the time and end plus the time. With 2 s, an
  // end at 1 s gives max(4, 3) = 4 s and an end at 3 s gives max(4, 5) = 5 s. The first call of
  // each round passes the start as the end too and gives 4 s.
  for (Fall f : {Fall{1s, 4s}, Fall{3s, 5s}}) {
    w().stellzeitZentraleFolge("W1", 1, {0, true}, t, t);
    EXPECT_EQ(ab("W1").sub(t), 4s);
    w().stellzeitZentraleFolge("W1", 1, {0, true}, t, t.add(f.ende));
    EXPECT_EQ(ab("W1").sub(t), f.liegtAb) << "end after " << f.ende.count();
  }
  // A half-set sequence withdraws the entry its first ON made, and only that one.
  w().stellzeitEintragLoeschen("W1", t.add(1ms));
  EXPECT_FALSE(ab("W1").isZero());
  // The start time identifies the sequence. The call above was 1 ms off and matched nothing, so a
  // withdrawal cannot remove the entry of another command.
  w().stellzeitEintragLoeschen("W1", t);
  EXPECT_TRUE(ab("W1").isZero());
}

TEST_F(StellBuch, UnconfirmedContactsHoldTheSectionAndAreLookedAtAbout205msApart) {
  // Without a switching time the contacts alone decide. No picture has been taken yet, so the
  // section has no due moment and must be looked at again and again.
  global(0);
  w().stellzeit.endlagen.karteSetzen({{"W1", einAntrieb("2.1", "2.2")}}, {{"W1", 1}});
  w().stellBestaetigen("T", 0, 1, true, "", {via("W1")});
  uhr.sleep(2s);
  EXPECT_TRUE(bestaetigt().empty());
  EXPECT_EQ(w().stellWeckerAnzahl(), 1u);
  // The next 2 s hold about nine looks. If each look added a timer instead of replacing the last
  // one, this count would grow.
  const size_t vorher = uhr.pendingTimers();
  uhr.sleep(2s);
  EXPECT_EQ(uhr.pendingTimers(), vorher) << "the timers of one train do not multiply";
  // The contacts confirm without the intake: the next look releases the section.
  {
    base::MutexLock lock(w().stellzeit.endlagen.mu);
    // Writing the picture directly goes round endlagenBild, which would release the section
    // itself. Only the periodic look can find the change here.
    w().stellzeit.endlagen.bild["s"] = {{"2.1", false}, {"2.2", true}};
  }
  const base::Time gesetzt = uhr.now();
  base::Duration bis{};
  // The change may fall anywhere between two looks, so the wait is at most one interval: 205 ms,
  // measured in steps of 5 ms, hence the limit of 210 ms. The 1 s bound ends the loop if no
  // release comes.
  while (bis < 1s) {
    uhr.sleep(5ms);
    bis = uhr.now().sub(gesetzt);
    if (!bestaetigt().empty()) break;
  }
  EXPECT_LE(bis, 210ms);
  EXPECT_GT(bis, 0ms);
}

TEST_F(StellBuch, APictureThatConfirmsReleasesTheWaitingSections) {
  global(0);
  w().stellzeit.endlagen.karteSetzen({{"W1", einAntrieb("2.1", "2.2")}}, {{"W1", 1}});
  w().stellBestaetigen("T", 0, 1, true, "", {via("W1")});
  w().stellBestaetigen("U", 2, 1, true, "", {via("W1")});
  // Green reports, which is position 0 against target 1, so both trains go on waiting. The second
  // picture shows red. The clock is not moved in between, so the release comes from the intake and
  // not from the next periodic look.
  w().endlagenBild("s", {{"2.1", true}, {"2.2", false}}, false, uhr.now());
  uhr.waitIdle();
  EXPECT_TRUE(bestaetigt().empty());
  w().endlagenBild("s", {{"2.1", false}, {"2.2", true}}, false, uhr.now());
  uhr.waitIdle();
  std::vector<std::string> b = bestaetigt();
  // Sorted because the order between two trains is not what is checked here.
  std::sort(b.begin(), b.end());
  EXPECT_EQ(b, (std::vector<std::string>{"T/0/1/true/", "U/2/1/true/"}));
}

// --- End-position book ---

struct BildFall {
  const char* name;
  gleisgeometrie::KartenEndlagen karte;
  std::map<std::string, MelderBild> bild;
  int64_t soll;
  bool bestaetigt;
  // The positions whose table row fits the contacts. The target plays no part, so this can be
  // filled while bestaetigt is false.
  std::vector<int64_t> lagen;
  std::string beschreibung;
};

TEST(EndlagenBuch, TruthTable) {
  // A key that a picture does not list counts as clear, while having no picture at all confirms
  // nothing. An empty interface accepts any interface's picture. With a green contact only, a
  // clear green stands for position 1. A target without a table row is not confirmed, though the
  // contacts still show position 1.
  const std::vector<BildFall> faelle = {
      {"red reports", einAntrieb("G", "R"), {{"s", {{"R", true}, {"G", false}}}}, 1, true, {1},
       "Antrieb 1: grün G frei, rot R meldet"},
      {"both report", einAntrieb("G", "R"), {{"s", {{"R", true}, {"G", true}}}}, 1, false, {},
       "Antrieb 1: grün G meldet, rot R meldet"},
      {"neither", einAntrieb("G", "R"), {{"s", {}}}, 0, false, {},
       "Antrieb 1: grün G frei, rot R frei"},
      {"no interface, no picture", einAntrieb("G", "R", ""), {}, 1, false, {},
       "Antrieb 1: grün G kein Bild, rot R kein Bild"},
      {"no interface, any picture", einAntrieb("G", "R", ""), {{"x", {{"R", true}}}}, 1, true,
       {1}, "Antrieb 1: grün G frei, rot R meldet"},
      {"other interface's picture", einAntrieb("G", "R"), {{"x", {{"R", true}}}}, 1, false, {},
       "Antrieb 1: grün G kein Bild, rot R kein Bild"},
      {"only green, reports, target 0", einAntrieb("G", ""), {{"s", {{"G", true}}}}, 0, true, {0},
       "Antrieb 1: grün G meldet"},
      {"only green, clear, target 1", einAntrieb("G", ""), {{"s", {{"G", false}}}}, 1, true, {1},
       "Antrieb 1: grün G frei"},
      {"only green, reports, target 1", einAntrieb("G", ""), {{"s", {{"G", true}}}}, 1, false,
       {0}, "Antrieb 1: grün G meldet"},
      {"target outside the table", einAntrieb("G", "R"), {{"s", {{"R", true}}}}, 2, false, {1},
       "Antrieb 1: grün G frei, rot R meldet"},
  };
  for (const BildFall& f : faelle) {
    endlagenBuch b;
    b.karteSetzen({{"W1", f.karte}}, {{"W1", f.soll}});
    // The Locked calls below need b.mu held; karteSetzen runs before it, outside the lock.
    base::MutexLock lock(b.mu);
    b.bild = f.bild;
    EXPECT_EQ(b.bestaetigtLocked("W1"), f.bestaetigt) << f.name;
    EXPECT_EQ(b.kontaktLageLocked("W1"), f.lagen) << f.name;
    EXPECT_EQ(b.beschreibungLocked("W1"), f.beschreibung) << f.name;
    EXPECT_EQ(b.wartetLocked("W1"), !f.bestaetigt) << f.name;
  }
}

TEST(EndlagenBuch, TwoDrivesAndDrivesWithoutKeys) {
  gleisgeometrie::KartenEndlagen e;
  e.Itf = "s";
  // The middle drive has no keys and takes no part, but it keeps its place: the description goes
  // from drive 1 to drive 3.
  e.Antriebe = {{"A1", "A2"}, {"", ""}, {"C1", "C2"}};
  // With A1 and C2 reporting, drive 1 stands at 0 and drive 3 at 1. Row 0 asks for just that. Row
  // 1 asks for the opposite. Row 2 has one value for three drives, so it does not fit although its
  // 0 agrees with drive 1.
  e.Soll = {json::List<int64_t>{0, 0, 1}, json::List<int64_t>{1, 0, 0}, json::List<int64_t>{0}};
  endlagenBuch b;
  b.karteSetzen({{"W", e}}, {{"W", 0}});
  base::MutexLock lock(b.mu);
  b.bild["s"] = {{"A1", true}, {"C2", true}};
  EXPECT_TRUE(b.bestaetigtLocked("W"));
  EXPECT_EQ(b.kontaktLageLocked("W"), (std::vector<int64_t>{0}));
  EXPECT_EQ(b.beschreibungLocked("W"),
            "Antrieb 1: grün A1 meldet, rot A2 frei; Antrieb 3: grün C1 frei, rot C2 meldet");
}

TEST(EndlagenBuch, TargetsSwitchingStartsAndNewMaps) {
  endlagenBuch b;
  EXPECT_FALSE(b.sollSetzen("W1", 1)) << "unknown turnout";
  EXPECT_FALSE(b.wartet("W1")) << "a turnout the book does not know never holds a section";
  b.karteSetzen({{"W1", einAntrieb("G", "R")}}, {});
  EXPECT_TRUE(b.wartet("W1")) << "no target";
  base::Time t = base::SimClock::kDefaultStart;
  (void)b.bildNehmen("s", {{"R", true}}, false, t);
  // Red reports, so target 1 is confirmed at once and the call returns true. The repeat returns
  // false, and target 0, which the red contact contradicts, returns true again.
  EXPECT_TRUE(b.sollSetzen("W1", 1));
  EXPECT_FALSE(b.sollSetzen("W1", 1)) << "already confirmed";
  EXPECT_TRUE(b.sollSetzen("W1", 0));
  {
    // Set by hand as if a reported failure were running, to see which parts a new command clears.
    base::MutexLock lock(b.mu);
    b.stoerung["W1"] = true;
    b.gemeldet["W1"] = true;
    b.offenSeit["W1"] = t;
  }
  b.stellen("W1", t);
  {
    base::MutexLock lock(b.mu);
    EXPECT_FALSE(b.gemeldet["W1"]);
    EXPECT_FALSE(b.offenSeit.count("W1"));
    EXPECT_TRUE(b.stoerung["W1"]) << "only the supervision clears a failure";
    EXPECT_TRUE(b.stellt.count("W1"));
  }
  b.karteSetzen({}, {});
  base::MutexLock lock(b.mu);
  EXPECT_FALSE(b.stoerung.count("W1"));
  // The operator[] check above leaves an entry in gemeldet even if stellen had erased it, so a
  // count of 0 here comes from karteSetzen.
  EXPECT_FALSE(b.gemeldet.count("W1"));
  EXPECT_FALSE(b.stellt.count("W1"));
  EXPECT_EQ(b.soll["W1"], 0) << "the target stays";
}

TEST(EndlagenBuch, PictureIntake) {
  const base::Time t = base::SimClock::kDefaultStart;
  endlagenBuch b;
  gleisgeometrie::KartenEndlagen w2 = einAntrieb("3.1", "3.2", "x");
  b.karteSetzen({{"W1", einAntrieb("2.1", "2.2")}, {"W2", w2}, {"W3", einAntrieb("4.1", "4.2")}},
                {{"W1", 1}, {"W2", 0}});
  b.stellen("W1", t);
  // Switching under way: nothing opens while it moves; the other interface is not looked at.
  endlagenBuch::bildErgebnis e = b.bildNehmen("s", {{"2.1", false}, {"2.2", false}}, false, t);
  EXPECT_FALSE(e.neuBestaetigt);
  {
    base::MutexLock lock(b.mu);
    // Both contacts of W1 are clear, as with W3, but W1 is marked as moving and so is not opened.
    EXPECT_FALSE(b.offenSeit.count("W1"));
    EXPECT_TRUE(b.offenSeit.count("W3")) << "no target and no end shown: open";
    EXPECT_FALSE(b.ok.count("W2") && b.ok["W2"]);
  }
  // Unlisted 2.1 and 4.1 read as clear. W1 reaches its target, which ends its moving mark. W3
  // shows position 1 without having a target and is handed back in fremde.
  e = b.bildNehmen("s", {{"2.2", true}, {"4.2", true}}, false, t.add(1s));
  EXPECT_TRUE(e.neuBestaetigt);
  EXPECT_TRUE(e.geaendert);
  ASSERT_EQ(e.fremde.size(), 1u);
  EXPECT_EQ(e.fremde[0].id, "W3");
  EXPECT_EQ(e.fremde[0].lagen, (std::vector<int64_t>{1}));
  EXPECT_TRUE(e.fremde[0].abgleich) << "no target known";
  base::MutexLock lock(b.mu);
  EXPECT_FALSE(b.stellt.count("W1"));
  EXPECT_FALSE(b.offenSeit.count("W3"));
  EXPECT_EQ(b.offenSeit.count("W1"), 0u);
}

TEST(EndlagenBuch, AReconciliationPictureStartsNoLossTimerAndAFailureIsRestored) {
  const base::Time t = base::SimClock::kDefaultStart;
  endlagenBuch b;
  b.karteSetzen({{"W1", einAntrieb("2.1", "2.2")}}, {{"W1", 1}});
  (void)b.bildNehmen("s", {}, true, t);
  {
    base::MutexLock lock(b.mu);
    // In ordinary intake a turnout with no contact reporting is opened, like W3 in the test
    // before. The third argument of bildNehmen prevents that here.
    EXPECT_FALSE(b.offenSeit.count("W1"));
    b.stoerung["W1"] = true;
  }
  endlagenBuch::bildErgebnis e = b.bildNehmen("s", {{"2.2", true}}, false, t);
  // The intake ends a failure once the contacts confirm the target, whereas stellen leaves it
  // standing.
  EXPECT_EQ(e.wieder, (std::vector<std::string>{"Weiche W1"}));
  EXPECT_FALSE(b.stoert("W1"));
}

// The kept picture is each time the last one taken, whether its states alone changed or its
// channels too.
TEST(EndlagenBuch, TheKeptPictureIsTheLastOneTaken) {
  const base::Time t = base::SimClock::kDefaultStart;
  endlagenBuch b;
  b.karteSetzen({{"W1", einAntrieb("2.1", "2.2")}}, {{"W1", 1}});
  // The steps cover changed states, no change, a channel swapped at equal count, one channel
  // fewer, one more, states again, and an empty picture. Comparing sizes alone would keep 2.2 at
  // the fourth step.
  const std::vector<MelderBild> reihe = {
      {{"2.1", true}, {"2.2", false}},
      {{"2.1", false}, {"2.2", true}},
      {{"2.1", false}, {"2.2", true}},
      {{"2.1", true}, {"2.3", true}},
      {{"2.1", true}},
      {{"2.0", false}, {"2.1", true}},
      {{"2.0", true}, {"2.1", false}},
      {},
  };
  for (const MelderBild& bild : reihe) {
    (void)b.bildNehmen("s", bild, false, t);
    base::MutexLock lock(b.mu);
    EXPECT_EQ(b.bild["s"], bild);
    // Works out the expected confirmation apart from the book, with an unlisted key as clear. 2.0
    // and 2.3 belong to no drive and must not matter.
    const auto an = [&](const std::string& k) { return bild.contains(k) && bild.at(k); };
    EXPECT_EQ(b.ok["W1"], an("2.2") && !an("2.1"));
  }
}

}  // namespace
}  // namespace talvor::server
