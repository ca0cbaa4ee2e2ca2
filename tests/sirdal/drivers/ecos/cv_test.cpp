/*
 * Checks reading and writing of decoder CVs on the programming track and on the main track, from
 * the parsing of a result line up to whole calls against the simulated station. A call first
 * checks its arguments, then subscribes to the programming object (5 for the programming track, 7
 * for the main track), and then sends the set command whose result it awaits. Calls to one host
 * take turns, and a call that got no answer keeps the turn for a grace period. Elapsed time is
 * compared exactly, which works because the clock is simulated.
 */
#include "sirdal/drivers/ecos/cv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hilfe.h"

namespace talvor::sirdal::drivers::ecos::test {
namespace {

using ::testing::ElementsAre;

TEST(EcosCv, AnswersAndChecks) {
  const auto zeile = [](std::string wert) {
    return Zeile{.ObjektID = 5, .Optionen = {{"cv", wert}}};
  };
  // A result has three comma-separated parts: number, value and status, each trimmed of spaces.
  std::optional<cvZeile> z = cvZeileLesen(zeile(" 7 , 42 , ok "));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->cv, 7);
  EXPECT_EQ(z->wert, 42);
  EXPECT_EQ(z->status, "ok");
  // These are rejected for, in order, a missing status, a CV below 1, a CV that is no number and
  // an empty value.
  for (const char* w : {"7,42", "0,42,ok", "x,42,ok", "7,,ok"})
    EXPECT_FALSE(cvZeileLesen(zeile(w))) << w;

  EXPECT_EQ(cvWert(7, 42, "OK").value(), 42);
  EXPECT_EQ(cvWert(7, 42, "nack").error().message(), "die ECoS meldet zu CV 7: nack");
  // A good status is not enough: the value must also fit into a byte, so 300 is refused although
  // the station reports ok.
  EXPECT_EQ(cvWert(7, 300, "ok").error().message(),
            "die ECoS meldet für CV 7 den unmöglichen Wert 300");
  EXPECT_TRUE(cvSchreibStatus(7, "Ok"));
  EXPECT_EQ(cvDccPruefen("mm").error().message(),
            R"(die ECoS programmiert über diesen Weg nur DCC-Decoder, nicht "mm")");
  // An empty protocol passes as DCC, and spaces and letter case do not matter.
  EXPECT_TRUE(cvDccPruefen(""));
  EXPECT_TRUE(cvDccPruefen(" DCC "));
  EXPECT_TRUE(cvWertPruefen(1, 0));
  EXPECT_TRUE(cvWertPruefen(1024, 255));
}

TEST_F(EcosSim, ReadsAndWritesOnBothTracks) {
  // The first argument is the locomotive address, with 0 standing for the programming track. The
  // same CV 7 holds different values there and at address 3, so a mixed-up track shows in the
  // result.
  fake->cvSetzen(0, 7, 42);
  fake->cvSetzen(3, 7, 17);
  base::Result<int64_t> v = treiber->ReadCVProgTrack(ctx, dev, 7);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 42);
  EXPECT_THAT(neueZeilen(),
              ElementsAre("request(5, view)", "set(5, mode[readdccdirect], cv[7], stayinprog[1])"));
  v = treiber->ReadCVPom(ctx, dev, {.Address = 3, .Protocol = "dcc", .CV = 7});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 17);
  EXPECT_THAT(neueZeilen(),
              ElementsAre("request(7, view)", "set(7, mode[readdccpomloco], addr[3], cv[7])"));

  // Confirmed writes must not use up waiting time: with the clock read before and after both
  // calls, the difference has to be zero.
  const base::Time start = uhr.now();
  ASSERT_TRUE(treiber->WriteCVProgTrack(ctx, dev, 7, 43));
  ASSERT_TRUE(treiber->WriteCVPom(ctx, dev, {.Address = 3, .CV = 7, .Value = 18}));
  EXPECT_EQ(uhr.now().sub(start), base::Duration{});
  // A write subscribes first, so that an error reported after the reply is seen.
  EXPECT_THAT(neueZeilen(),
              ElementsAre("request(5, view)", "set(5, mode[writedccdirect], cv[7,43])",
                          "request(7, view)", "set(7, mode[writedccpomloco], addr[3], cv[7,18])"));
  EXPECT_EQ(fake->cvWert(0, 7), 43);
  EXPECT_EQ(fake->cvWert(3, 7), 18);

  fake->cvSkript("inAntwort");
  v = treiber->ReadCVProgTrack(ctx, dev, 7);
  ASSERT_TRUE(v);
  // Expects 43, the value written above, so this also proves that the write took effect for later
  // reads.
  EXPECT_EQ(*v, 43);
  fake->cvSkript("status:nack");
  EXPECT_EQ(treiber->ReadCVProgTrack(ctx, dev, 7).error().message(),
            "die ECoS meldet zu CV 7: nack");
  EXPECT_EQ(treiber->WriteCVProgTrack(ctx, dev, 7, 1).error().message(),
            "die ECoS meldet zum Schreiben von CV 7: nack");
  fake->cvSkript("wert:300");
  EXPECT_EQ(treiber->ReadCVProgTrack(ctx, dev, 7).error().message(),
            "die ECoS meldet für CV 7 den unmöglichen Wert 300");
}

TEST_F(EcosSim, BadCallsSendNothing) {
  struct Fall {
    std::function<base::Result<void>()> ruf;
    std::string text;
  };
  // Drops the value that was read, so that reads and writes fit the same Result<void> signature in
  // the table.
  const auto lesen = [this](int64_t cv) {
    return [this, cv]() -> base::Result<void> {
      base::Result<int64_t> r = treiber->ReadCVProgTrack(ctx, dev, cv);
      if (!r) return base::fail(r.error());
      return {};
    };
  };
  const auto pom = [this](driver::CVReadCommand c) {
    return [this, c]() -> base::Result<void> {
      base::Result<int64_t> r = treiber->ReadCVPom(ctx, dev, c);
      if (!r) return base::fail(r.error());
      return {};
    };
  };
  const std::vector<Fall> faelle{
      {lesen(0), "CV 0 gibt es nicht (1..1024)"},
      {lesen(1025), "CV 1025 gibt es nicht (1..1024)"},
      {[this] { return treiber->WriteCVProgTrack(ctx, dev, 1, 256); },
       "der Wert 256 passt in keine CV (0..255)"},
      {[this] { return treiber->WriteCVProgTrack(ctx, dev, 1, -1); },
       "der Wert -1 passt in keine CV (0..255)"},
      {pom({.Address = 3, .Protocol = "mm", .CV = 1}),
       R"(die ECoS programmiert über diesen Weg nur DCC-Decoder, nicht "mm")"},
      {pom({.CV = 1}), "zum Lesen am Hauptgleis braucht die ECoS die Lokadresse"},
      {[this] { return treiber->WriteCVPom(ctx, dev, {.CV = 1, .Value = 1}); },
       "zum Schreiben am Hauptgleis braucht die ECoS die Lokadresse"},
  };
  for (const Fall& f : faelle) {
    base::Result<void> r = f.ruf();
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message(), f.text);
  }
  // Checked after all cases have run: a bad argument must be caught before even the subscription
  // is sent.
  EXPECT_TRUE(fake->zeilen().empty());

  fake->ablehnen("request(5, view)");
  EXPECT_EQ(treiber->ReadCVProgTrack(ctx, dev, 7).error().message(),
            "ECoS lehnt das Abo auf Programmiergleis ab: Code 25 (refused by script)");
  // A count of -1 lifts the refusal again, so the call gets past the subscription and fails at the
  // set command instead.
  fake->ablehnen("request(5, view)", -1);
  fake->ablehnen("set(5");
  EXPECT_EQ(treiber->ReadCVProgTrack(ctx, dev, 7).error().message(),
            "die ECoS lehnt das Lesen von CV 7 ab: Code 25 (refused by script)");
  EXPECT_EQ(treiber->WriteCVProgTrack(ctx, dev, 7, 1).error().message(),
            "die ECoS lehnt das Schreiben von CV 7 am Programmiergleis ab: Code 25 (refused by "
            "script)");
}

TEST_F(EcosSim, ACallWithoutAnswerKeepsTheHostsTurnLonger) {
  auto f2 = fakes::FakeEcos::starte(netz, "127.0.0.3:15471");
  ASSERT_TRUE(f2);
  // The ID stays the same and only the host differs, so the free passage of dev2 below shows that
  // turns are kept per host.
  driver::Device dev2 = dev;
  dev2.Host = "127.0.0.3";
  (*f2)->cvSetzen(0, 7, 5);

  struct Fall {
    std::string skript;
    bool haupt;
    base::Duration dauer;
  };
  // No answer, an answer for another CV and one without status all mean silence.
  for (const Fall& f :
       std::vector<Fall>{{"keine", false, 9s}, {"andereCV", false, 9s}, {"zweiTeile", true, 4s}}) {
    fake->cvSkript(f.skript);
    const base::Time start = uhr.now();
    base::Result<int64_t> v = f.haupt ? treiber->ReadCVPom(ctx, dev, {.Address = 3, .CV = 7})
                                      : treiber->ReadCVProgTrack(ctx, dev, 7);
    ASSERT_FALSE(v) << f.skript;
    EXPECT_EQ(v.error().message(), f.haupt ? "keine Antwort auf CV 7 vom Hauptgleis"
                                           : "keine Antwort auf CV 7 vom Programmiergleis");
    // The waiting time differs by track: 9 s on the programming track and 4 s on the main track.
    EXPECT_EQ(uhr.now().sub(start), f.dauer) << f.skript;
    // Another station is not held up.
    ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev2, 7));
    EXPECT_EQ(uhr.now().sub(start), f.dauer) << f.skript;
    // This one's next call starts only after the grace.
    fake->cvSkript("");
    ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 7));
    // The 2.5 s grace comes on top of the silent call, so the next read is finished 11.5 s after
    // the start on the programming track and 6.5 s on the main track.
    EXPECT_EQ(uhr.now().sub(start), f.dauer + 2500ms) << f.skript;
  }

  // A write nobody confirms counts as done after 1.5 s and holds the turn as long.
  fake->cvSkript("keine");
  const base::Time start = uhr.now();
  ASSERT_TRUE(treiber->WriteCVProgTrack(ctx, dev, 7, 9));
  EXPECT_EQ(uhr.now().sub(start), 1500ms);
  fake->cvSkript("");
  ASSERT_TRUE(treiber->ReadCVProgTrack(ctx, dev, 7));
  // Measured from the start of the write: 1.5 s until it counts as done plus 2.5 s of grace before
  // the read may run.
  EXPECT_EQ(uhr.now().sub(start), 4000ms);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ecos::test
