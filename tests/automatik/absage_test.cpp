// Refused targets, patience, the trains clearing their place soon, stub and plain-track
// reasons, and the choice log line.
#include "automatik/absage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "karte.h"

namespace talvor::automatik {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks how the target search explains itself: which blocks it records as refused and why, how
// long a train waits, and the texts built from that. The tests share no state; each fills its own
// refusal list or maps and reads the result back. A refusal list takes entries through several
// recording calls and keeps the first one per block, so the order of calls decides what is found
// later. codes() flattens such a list to "block:code" in list order, which lets one ordered
// matcher check contents, order and missing entries together.
std::vector<std::string> codes(const zielAbsage& a) {
  std::vector<std::string> r;
  for (const zielVerworfen& z : a.liste()) r.push_back(z.Block + ":" + z.Grund.Code);
  return r;
}

TEST(Zielabsage, PassThroughTargetsOncePerBlock) {
  follower::FahrKarte karte;
  karte["P"].MustChain = true;
  karte["E"].Einspur = true;
  karte["F"].Einspur = true;
  karte["F"].ZielFrei = true;
  karte["N"].Einspur = true;
  karte["N"].ZielModus = "nein";
  karte["A"];
  zielAbsage a;
  EXPECT_TRUE(durchfahrblockMerken(&a, karte, "P", 2));
  // The return value says that the block is refused, not that an entry was added: this repeat
  // still yields true, while the depth stays 2 from the first call.
  EXPECT_TRUE(durchfahrblockMerken(&a, karte, "P", 3));
  EXPECT_TRUE(durchfahrblockMerken(&a, karte, "E", 1));
  // Without a list the answer is the same and nothing is recorded, so a caller may ask without
  // collecting reasons.
  EXPECT_TRUE(durchfahrblockMerken(nullptr, karte, "E", 1));
  // Released as a target, closed as one anyway, an ordinary or a missing block: not recorded.
  for (const char* b : {"F", "N", "A", "X", ""}) EXPECT_FALSE(durchfahrblockMerken(&a, karte, b, 1)) << b;
  // ASSERT instead of EXPECT, because the lines below index into the list and would read past its
  // end if entries were missing.
  ASSERT_THAT(codes(a), ElementsAre("P:durchfahrblock", "E:durchfahrblock"));
  EXPECT_EQ(a.liste()[0].Tiefe, 2);
  EXPECT_FALSE(a.liste()[0].Grund.Einspur);
  EXPECT_TRUE(a.liste()[1].Grund.Einspur);
  EXPECT_EQ(a.liste()[1].Mitschrieb, "Durchfahrblock");
}

TEST(Zielabsage, EachBlockOnceFirstReasonWinsAndEmptyOnesAreNotNoted) {
  zielAbsage a;
  const auto ja = [] { return true; };
  a.untauglichMerken("B", 1, false, false, false, false, ja, 150, 200);  // does not fit
  a.untauglichMerken("B", 1, true, false, true, false, ja, 150, 200);    // again: kept first
  a.untauglichMerken("C", 2, true, false, true, false, ja, 300, 200);    // fits, no way out
  a.untauglichMerken("D", 2, false, false, true, false, ja, 300, 200);   // fits: nothing
  // Room 100 against 200 would be "passt-nicht" as for B, but the second flag keeps the block out
  // of the list.
  a.untauglichMerken("E", 2, false, true, false, false, ja, 100, 200);   // a station stop
  // The numbers again do not fit; here it is the callback answering false that suppresses the
  // entry.
  a.untauglichMerken(
      "F", 2, false, false, false, false, [] { return false; }, 100, 200);
  // An entry needs both a block and a code. One half is missing in each of these two, so appending
  // them leaves the list unchanged.
  zielVerworfen ohneBlock;
  ohneBlock.Grund.Code = "x";
  zielVerworfen ohneCode;
  ohneCode.Block = "G";
  a.anhaengen({ohneBlock, ohneCode});
  a.sackgasseMerken("X", 3, true, {}, "", true);
  a.sackgasseMerken("Y", 3, false, {}, "", true);
  // Same as X except for the last flag, which alone decides here because the station map is empty.
  a.sackgasseMerken("Z", 3, true, {}, "", false);
  const stationMap st = probe::stationen({R"({"id":"nord","blocks":["N"]})"});
  // The last flag is false as for Z, so N gets in through the station map that holds it. Two calls
  // with different station ids still leave a single entry.
  a.sackgasseMerken("N", 3, true, st, "sued", false);
  a.sackgasseMerken("N", 3, true, st, "nord", false);
  EXPECT_THAT(codes(a),
              ElementsAre("B:passt-nicht", "C:ziel-ohne-ausfahrt", "X:sackgasse", "N:sackgasse"));
  EXPECT_EQ(a.liste()[0].PlatzCm, 150);
  EXPECT_EQ(a.liste()[0].Mitschrieb, "passt-nicht");
  EXPECT_TRUE(a.liste()[1].Bahnhof);
  EXPECT_TRUE(a.liste()[3].Bahnhof);
}

TEST(Zielabsage, PatienceAndTrainsThatClearSoon) {
  const base::Time t0 = base::Time::fromUnix(1'000'000);
  follower::FollowerSafety s;
  // Positive values are raised to at least one second, so 0.5 gives 1 s and 12 stays 12 s. Zero,
  // negative values and missing settings all fall back to 30 s instead of meaning no patience.
  s.RoamWarteS = 0.5;
  EXPECT_EQ(geduld(&s), 1s);
  s.RoamWarteS = 0;
  EXPECT_EQ(geduld(&s), 30s);
  s.RoamWarteS = -3;
  EXPECT_EQ(geduld(&s), 30s);
  s.RoamWarteS = 12;
  EXPECT_EQ(geduld(&s), 12s);
  EXPECT_EQ(geduld(nullptr), 30s);

  // Null settings mean 30 s of patience, and the limit is inclusive: 29 s yields nobody, 30 s
  // yields "wartet". The other two stay out at 30 s as well, one for lack of a start time, the
  // other because its wait reason is a different one.
  std::map<std::string, follower::autoState> a;
  a["wartet"].WaitWhy = std::string(kKeinZielVorwaerts);
  a["wartet"].WaitSince = t0;
  a["ohneBeginn"].WaitWhy = std::string(kKeinZielPfeil);
  a["anders"].WaitWhy = "etwas anderes";
  a["anders"].WaitSince = t0;
  EXPECT_THAT(geduldAusKarte(a, nullptr, t0.add(29s)), IsEmpty());
  EXPECT_THAT(geduldAusKarte(a, nullptr, t0.add(30s)), ElementsAre("wartet"));

  // The map is reused on purpose of the next check: "wartet" still carries its wait reason, so it
  // is not expected to clear its place even though it is now on and departed, just like "faehrt".
  a["faehrt"].On = a["faehrt"].Departed = true;
  a["sbh"].On = a["sbh"].Departed = true;
  a["sbh"].Ursache.Art = "sbh-nachruecken";
  a["wartet"].On = a["wartet"].Departed = true;
  a["geparkt"].On = a["geparkt"].Departed = true;
  std::map<std::string, follower::goOrder> orders;
  // operator[] inserts an empty order; the mere presence of the key is enough to count. The parked
  // set outranks it, which is why "geparktMitAuftrag" is absent from the result.
  orders["auftrag"];
  orders["geparktMitAuftrag"];
  EXPECT_THAT(raeumtBaldKarte(a, orders, {"geparkt", "geparktMitAuftrag"}),
              ElementsAre("auftrag", "faehrt"));
}

TEST(Zielabsage, StubAndPlainTrackReasons) {
  // The name is trimmed before it goes into the sentence, and one made of blanks counts as no
  // name, giving the same text as a null station.
  const auto sued = probe::station(R"({"id":"s","name":" Süd ","blocks":["B"]})");
  const auto blank = probe::station(R"({"id":"s","name":"   ","blocks":["B"]})");
  EXPECT_EQ(stumpfGrund(true, sued.get()), "zurück ins Stumpfgleis in Süd, kehrt dort um");
  EXPECT_EQ(stumpfGrund(false, sued.get()), "Stumpfgleis in Süd, kehrt dort um");
  EXPECT_EQ(stumpfGrund(true, blank.get()), "zurück ins Stumpfgleis, kehrt dort um");
  EXPECT_EQ(stumpfGrund(false, nullptr), "Stumpfgleis, kehrt dort um");

  // With the fifth argument true, the sixth decides: false offers nothing yet, true gives the
  // plain block S, 3 blocks ahead, with the waiting time named in the reason. With the fifth
  // false, S is offered without any wait.
  EXPECT_FALSE(zielStreckenblock("S", 3, "K", 2, true, false));
  EXPECT_EQ(zielStreckenblock("S", 3, "K", 2, true, true)->second,
            "kein Bahnhofsgleis wird frei — nach der Wartezeit Streckenblock 3 Blöcke voraus");
  EXPECT_EQ(zielStreckenblock("S", 3, "K", 2, false, false)->second,
            "kein Bahnhofsgleis in Reichweite — Streckenblock 3 Blöcke voraus");
  // K, the scarce stop place, comes up only once there is no plain block; the count in the text is
  // then its own 2, not the 0 of the empty first choice.
  EXPECT_EQ(*zielStreckenblock("", 0, "K", 2, false, false),
            std::make_pair(std::string("K"),
                           std::string("kein Bahnhofsgleis in Reichweite — nur ein knapper "
                                       "Halteplatz (2 Blöcke voraus)")));
  EXPECT_FALSE(zielStreckenblock("", 0, "", 0, false, true));
}

TEST(Zielabsage, ChoiceLogLine) {
  EXPECT_EQ(zielwahlMitschrieb("T", "C", {"C"}, {}), "ZIELWAHL T: C genommen");
  // Candidates keep their given order, whereas refusals come out by block name: X is passed first
  // but printed after B. The note on chance needs more than one candidate, so the line above has
  // none.
  EXPECT_EQ(
      zielwahlMitschrieb("T", "C", {"C", "D", "E"}, {{"X", "sackgasse"}, {"B", "passt-nicht"}}),
      "ZIELWAHL T: C genommen (Zufall unter 3: C, D, E) — verworfen: B: passt-nicht · X: "
      "sackgasse");
  // An empty choice has three outcomes: with a candidate left nothing was appended, with refusals
  // alone there was no target, and with neither the line is empty.
  EXPECT_EQ(zielwahlMitschrieb("T", "", {"C"}, {}), "ZIELWAHL T: nichts angehängt");
  EXPECT_EQ(zielwahlMitschrieb("T", "", {}, {{"B", "passt-nicht"}}),
            "ZIELWAHL T: kein Ziel — verworfen: B: passt-nicht");
  EXPECT_EQ(zielwahlMitschrieb("T", "", {}, {}), "");
}

}  // namespace
}  // namespace talvor::automatik
