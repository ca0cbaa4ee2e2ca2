/*
 * Checks reading and writing of decoder cells through the driver against the fake station. The
 * fake holds cells and can answer slowly, stay silent or reply as another decoder, while recorded
 * frames show what went over the wire and when. The simulated clock makes pauses and time limits
 * measurable. Reads collect answers until they dry up, writes wait for an acknowledgement, and
 * requests outside the valid ranges fail before a connection is made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/task_group.h"
#include "hilfe.h"
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::drivers::cs3::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Cs3Mfx : public Cs3Sim {
 protected:
  // Keeps the frames whose second byte is 0x0E, a read, or 0x10, a write, so other traffic doesn't
  // disturb the counts.
  std::vector<fakes::FakeCs3Rahmen> mfxRahmen() {
    std::vector<fakes::FakeCs3Rahmen> aus;
    for (fakes::FakeCs3Rahmen& r : fake->rahmen())
      if (r.roh[1] == 0x0E || r.roh[1] == 0x10) aus.push_back(r);
    return aus;
  }
};

TEST_F(Cs3Mfx, ASilentDecoderGivesAnEmptyListAboutOneAndAHalfSecondsAfterTheLastRequest) {
  const base::Time start = uhr.now();
  base::Result<std::vector<CVCell>> r = treiber->ReadConfigCVs(dev.Host, 5, {4, 5}, 2s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(*r, IsEmpty());
  std::vector<fakes::FakeCs3Rahmen> f = mfxRahmen();
  ASSERT_EQ(f.size(), 2u);
  // The decoder is addressed as 0x4000 + SID, so SID 5 appears as 00 00 40 05, followed by the CV.
  EXPECT_EQ(hexOf(f[0].roh), "00 0E BF 48 07 00 00 40 05 00 04 20 00");
  EXPECT_EQ(hexOf(f[1].roh), "00 0E BF 48 07 00 00 40 05 00 05 20 00");
  EXPECT_EQ(f[1].um.sub(f[0].um), 80ms);
  // The pause of 80 ms follows the last request too, and the wait of 1500 ms for a first answer
  // starts after it. An empty list is a success: silence isn't reported as an error.
  EXPECT_EQ(uhr.now().sub(f[1].um), 80ms + 1500ms);
  EXPECT_EQ(f[0].um, start);
}

TEST_F(Cs3Mfx, AnswersAreCollectedUntilTheyStopForFourPollsOrTheOverallLimit) {
  fake->leseTakt(200ms);
  for (int i = 0; i < 10; ++i) fake->zelle(5, 4, i, 100 + i);
  fake->zelle(5, 9, 0, 1);  // not asked for
  base::Result<std::vector<CVCell>> r = treiber->ReadConfigCVs(dev.Host, 5, {4}, 2s);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 10u);
  for (const CVCell& z : *r) {
    EXPECT_EQ(z.CV, 4);
    EXPECT_EQ(z.Value, 100 + z.Index);
  }
  // The last answer came 2 s after the request; four quiet polls of 300 ms follow it.
  EXPECT_GE(uhr.elapsed(), 3200ms);
  EXPECT_LE(uhr.elapsed(), 3500ms);

  // Cells 200 ms apart would take 200 · 0.2 s = 40 s, so quiet never occurs and the overall limit
  // of 20 s ends the read. What has arrived by then is returned as a success, and the caller can't
  // assume the list is complete.
  for (int i = 10; i < 200; ++i) fake->zelle(5, 4, i, 1);
  const base::Time start = uhr.now();
  r = treiber->ReadConfigCVs(dev.Host, 5, {4}, 2s);
  ASSERT_TRUE(r);
  EXPECT_LT(r->size(), 200u);
  EXPECT_GE(uhr.now().sub(start), 20s + 80ms);
  EXPECT_LE(uhr.now().sub(start), 20s + 400ms);
}

TEST_F(Cs3Mfx, AnotherDecodersAnswerIsIgnored) {
  fake->zelle(5, 4, 0, 7);
  // The fake now answers in the name of decoder 6. Without comparing the sender, the read would
  // hand over a foreign value and the write would take a foreign acknowledgement for its own.
  fake->fremderDecoder(6);
  base::Result<std::vector<CVCell>> r = treiber->ReadConfigCVs(dev.Host, 5, {4}, 2s);
  ASSERT_TRUE(r);
  EXPECT_THAT(*r, IsEmpty());
  base::Result<int64_t> w = treiber->WriteConfigCV(dev.Host, 5, 4, 0, 1, 2s);
  EXPECT_FALSE(w);
}

TEST_F(Cs3Mfx, AWriteIsAcknowledgedAndReadBack) {
  fake->zelle(5, 4, 0, 0);
  base::Result<int64_t> w =
      treiber->WriteMfxConfig(ctx, dev, 5, {.CV = 4, .Index = 0, .Value = 0x2A});
  ASSERT_TRUE(w) << w.error().message();
  // The value returned belongs to the read that follows the write, as the second frame shows.
  EXPECT_EQ(*w, 0x2A);
  std::vector<fakes::FakeCs3Rahmen> f = mfxRahmen();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(hexOf(f[0].roh), "00 10 BF 48 08 00 00 40 05 00 04 2A 00");
  EXPECT_EQ(hexOf(f[1].roh), "00 0E BF 48 07 00 00 40 05 00 04 20 00");

  // A result of 0x80 and no result at all look the same to the caller: the same message, and in
  // both cases after the full 2 s.
  for (std::optional<uint8_t> ergebnis : {std::optional<uint8_t>(0x80), std::optional<uint8_t>()}) {
    fake->schreibErgebnis(ergebnis);
    const base::Time start = uhr.now();
    base::Result<int64_t> n =
        treiber->WriteMfxConfig(ctx, dev, 5, {.CV = 4, .Index = 0, .Value = 1});
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(),
              "keine Quittung vom Decoder (cv 0x04 index 0x00) — Gleisstrom an? Lok angemeldet?");
    EXPECT_EQ(uhr.now().sub(start), 2s);
  }
}

TEST_F(Cs3Mfx, AListOfCellsStopsAtTheFirstUnacknowledgedOne) {
  fake->zelle(5, 1, 0, 0);
  fake->schreibStumm(2);
  base::Result<void> r = treiber->WriteMfxCells(
      ctx, dev, 5, {{.CV = 1, .Value = 9}, {.CV = 2, .Value = 9}, {.CV = 3, .Value = 9}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "keine Quittung vom Decoder (cv 0x02 index 0x00) — Gleisstrom an? Lok angemeldet?");
  // Two frames are the writes of CV 1 and CV 2. CV 3 is never sent, and the value already written
  // to CV 1 stays, as nothing is rolled back.
  EXPECT_EQ(mfxRahmen().size(), 2u);
  EXPECT_EQ(fake->zellWert(5, 1, 0), 9);
  EXPECT_EQ(fake->zellWert(5, 3, 0), std::nullopt);
}

TEST_F(Cs3Mfx, TwoReadsOfOneStationRunOneAfterTheOther) {
  fake->zelle(5, 4, 0, 1);
  fake->zelle(6, 4, 0, 2);
  std::vector<CVCell> a, b;
  {
    base::TaskGroup g;
    g.go([&](base::Context) { a = treiber->ReadConfigCVs(dev.Host, 5, {4}, 2s).value(); });
    g.go([&](base::Context) { b = treiber->ReadConfigCVs(dev.Host, 6, {4}, 2s).value(); });
    g.stop();
  }
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].Value, 1);
  EXPECT_EQ(b[0].Value, 2);
  std::vector<fakes::FakeCs3Rahmen> f = mfxRahmen();
  ASSERT_EQ(f.size(), 2u);
  // The second request waits for the first read's end (about 1.3 s after its answer).
  EXPECT_GE(f[1].um.sub(f[0].um), 1s);
}

TEST_F(Cs3Mfx, CellsAndDecodersBeyondTheWireAreRefusedBeforeSending) {
  struct Fall {
    std::function<base::Result<void>()> aufruf;
    std::string text;
  };
  auto schreib = [&](int64_t sid, int64_t cv, int64_t index, int64_t wert) {
    // The inner lambda copies the arguments because it runs later, in the loop over the cases,
    // when the call that received them has returned.
    return [=, this]() -> base::Result<void> {
      base::Result<int64_t> r = treiber->WriteConfigCV(dev.Host, sid, cv, index, wert, 2s);
      if (!r) return base::fail(r.error());
      return {};
    };
  };
  auto lies = [&](int64_t sid, int64_t cv) {
    return [=, this]() -> base::Result<void> {
      // A valid CV 4 stands before the one under test, so one bad entry must refuse the whole list
      // before the good one is sent.
      base::Result<std::vector<CVCell>> r = treiber->ReadConfigCVs(dev.Host, sid, {4, cv}, 2s);
      if (!r) return base::fail(r.error());
      return {};
    };
  };
  const Fall faelle[] = {
      {schreib(0, 4, 0, 1), "Befehl ungültig: ungültige mfx-SID 0 (1..16383)"},
      {schreib(16384, 4, 0, 1), "Befehl ungültig: ungültige mfx-SID 16384 (1..16383)"},
      {schreib(5, 300, 0, 1), "Befehl ungültig: mfx-CV 300 liegt außerhalb 0…255"},
      {schreib(5, 4, -1, 1), "Befehl ungültig: mfx-Index -1 liegt außerhalb 0…255"},
      {schreib(5, 4, 0, 256), "Befehl ungültig: mfx-Wert 256 liegt außerhalb 0…255"},
      {lies(5, 300), "Befehl ungültig: mfx-CV 300 liegt außerhalb 0…255"},
      {lies(-2, 4), "Befehl ungültig: ungültige mfx-SID -2 (1..16383)"},
  };
  for (const Fall& f : faelle) {
    base::Result<void> r = f.aufruf();
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message(), f.text);
    EXPECT_TRUE(r.error().is(driver::kBefehlUngueltig));
  }
  // No connection was dialled for any case, which shows that the ranges are checked first: SID 1
  // to 16383, and one byte each for CV, index and value.
  EXPECT_EQ(zaehl.dials, 0);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3::test
