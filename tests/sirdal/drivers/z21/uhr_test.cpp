// The Z21's model clock: its records and arithmetic, and reading and setting it against the fake
// station on the in-memory network with a simulated clock.
#include <gtest/gtest.h>

#include <memory>

#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "fakes/fake_z21.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/z21/hilfe.h"
#include "sirdal/drivers/z21/uhr.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

using namespace std::chrono_literals;
using test::hexOf;
using test::hxText;

// The clock requests are shaped like X-Bus data, with the XOR of the first two bytes last: 0x21 ^
// 0x2A = 0x0B.
const std::string kLesen = hxText("07 00 CC 00 21 2A 0B");
const std::string kStopp = hxText("07 00 CC 00 21 2D 0C");
const std::string kStart = hxText("07 00 CC 00 21 2C 0D");

TEST(Z21Uhr, RecordsAndArithmetic) {
  EXPECT_EQ(hexOf(ModellzeitLesen()), "07 00 CC 00 21 2A 0B");
  auto setzen = ModellzeitSetzen(2, 10, 5, 4);
  ASSERT_TRUE(setzen);
  // Weekday and hour share a byte: 2 << 5 | 10 = 0x4A. Minute and rate follow, then the XOR of the
  // five bytes, here 0x44.
  EXPECT_EQ(hexOf(*setzen), "0A 00 CC 00 24 2B 4A 05 04 " + base::sprintf("%02X", 0x24 ^ 0x2B ^ 0x4A ^ 0x05 ^ 0x04));
  // The station counts weekdays from 0 to 6, so 7 is refused although it would fit the three bits.
  // The rate ends at 63.
  EXPECT_EQ(ModellzeitSetzen(7, 0, 0, 1).error().message(),
            "z21: Modellzeit Tag 7, 00:00, Rate 1 liegt außerhalb dessen, was die Z21 kennt");
  EXPECT_FALSE(ModellzeitSetzen(0, 0, 0, 64));

  // 0x4A is again weekday 2, hour 10. In 0x87 the top bit means the clock is halted and the rest
  // is second 7.
  const uint8_t gut[] = {0x66, 0x25, 0x4A, 0x05, 0x87, 0x04, 0x00, 0x00};
  auto z = LiesModellzeit(gut);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->Wochentag, 2);
  EXPECT_EQ(z->Stunde, 10);
  EXPECT_EQ(z->Minute, 5);
  EXPECT_EQ(z->Sekunde, 7);
  EXPECT_TRUE(z->Steht);
  EXPECT_EQ(z->Rate, 4);
  const uint8_t tag7[] = {0x66, 0x25, 7 << 5, 0, 0, 1, 0, 0};
  EXPECT_FALSE(LiesModellzeit(tag7));
  // One byte short of the eight, the record is refused rather than read in part.
  EXPECT_FALSE(LiesModellzeit(std::span<const uint8_t>(gut, 7)));

  // The state extrapolated: factor 4, 10:00:00 stored 30 s ago; 23:59:50 at factor 10 plus 20 s.
  const base::Time t0 = base::Time::fromUnix(1'000'000);
  uhrStand u{{.Wochentag = 3, .Stunde = 10, .Rate = 4}, t0};
  // 30 s at factor 4 are 120 model seconds: 36000 + 120.
  EXPECT_EQ(u.sekundeJetzt(t0.add(30s)), 36120);
  u.zeit = {.Wochentag = 3, .Stunde = 23, .Minute = 59, .Sekunde = 50, .Rate = 10};
  // 86390 + 20 * 10 = 86590, which wraps at 86400 to 190.
  EXPECT_EQ(u.sekundeJetzt(t0.add(20s)), 190);
  // The driver's weekday is one higher than the station's, so stored day 3 reads as 4, and as 5
  // once the extrapolation has passed midnight.
  EXPECT_EQ(u.wochentagJetzt(t0), 4);
  EXPECT_EQ(u.wochentagJetzt(t0.add(20s)), 5);
  // A halted clock must ignore the elapsed time, for the weekday as well as the second.
  u.zeit.Steht = true;
  EXPECT_EQ(u.sekundeJetzt(t0.add(20s)), 23 * 3600 + 59 * 60 + 50);
  EXPECT_EQ(u.wochentagJetzt(t0.add(20s)), 4);
}

// The station at 127.0.0.2 with a clock at 10:00, factor 4, weekday 2.
class Z21UhrSim : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::FakeZ21Modell m;
    m.uhr = fakes::FakeZ21Uhr{2, 10 * 3600, 4, false, uhr.now()};
    auto f = fakes::FakeZ21::starte(netz, "127.0.0.2:21105", m);
    // A failed ASSERT leaves SetUp before f is dereferenced, and GoogleTest then skips the test
    // body, which relies on fake.
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
  }
  // What the station received, once the datagrams on their way have arrived.
  size_t gesendet(const std::string& bytes) {
    uhr.waitIdle();
    return fake->empfangenAnzahl(bytes);
  }
  size_t stellSaetze() {
    uhr.waitIdle();
    size_t n = 0;
    // Setting records differ in time, rate and check byte, so they are recognised by their length
    // of 10 and the 0x24 after the four leading bytes. The length test comes first and keeps b[4]
    // in range.
    for (const std::string& b : fake->empfangen()) n += b.size() == 10 && b[4] == '\x24';
    return n;
  }
  fakes::FakeZ21Uhr fakeUhr() {
    uhr.waitIdle();
    // Dereferencing uhr relies on SetUp having given the model a clock.
    return *fake->modell().uhr;
  }

  // Declared before netz, which is built from it; members are destroyed in reverse order, so the
  // clock also outlives the network, the fake and the driver.
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  std::unique_ptr<fakes::FakeZ21> fake;
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ID = "z", .ProductID = driver::kProduktZ21, .Host = "127.0.0.2"};
  base::Context ctx;
};

TEST_F(Z21UhrSim, ReadsAtMostEvery90Seconds) {
  auto a = treiber->ModelClockRead(ctx, dev);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->SekundeDesTages, 36000);
  EXPECT_EQ(a->Faktor, 4);
  EXPECT_EQ(a->Wochentag, 3);
  EXPECT_EQ(a->AufloesungSek, 60);
  EXPECT_EQ(a->FaktorMax, 63);
  EXPECT_TRUE(a->Stellbar);
  EXPECT_EQ(gesendet(kLesen), 1u);
  uhr.sleep(60s);
  auto b = treiber->ModelClockRead(ctx, dev);
  ASSERT_TRUE(b);
  // Answered from the stored state: 60 s at factor 4 add 240 model seconds, and no request goes
  // out.
  EXPECT_EQ(b->SekundeDesTages, 36000 + 240);
  EXPECT_EQ(gesendet(kLesen), 1u);
  uhr.sleep(40s);
  // The stored state is now 100 s old, past the 90 s, so the station is asked again.
  ASSERT_TRUE(treiber->ModelClockRead(ctx, dev));
  EXPECT_EQ(gesendet(kLesen), 2u);
}

TEST_F(Z21UhrSim, SetsOnlyWhenFarEnoughOff) {
  ASSERT_TRUE(treiber->ModelClockRead(ctx, dev));
  // One model minute off is tolerated, two are corrected.
  ASSERT_TRUE(treiber->ModelClockSet(ctx, dev, 36000 + 60));
  EXPECT_EQ(stellSaetze(), 0u);
  ASSERT_TRUE(treiber->ModelClockSet(ctx, dev, 36000 + 120));
  EXPECT_EQ(stellSaetze(), 1u);
  EXPECT_EQ(fakeUhr().sekunde, 36000 + 120);
  // Within 20 s of that setting only a drift of 600 s and more is corrected.
  uhr.sleep(5s);
  // The 5 s slept are 20 model seconds, so 36000 + 120 + 20 is the station's present time and the
  // last summand is the drift: 300 is left alone, 700 is corrected.
  ASSERT_TRUE(treiber->ModelClockSet(ctx, dev, 36000 + 120 + 20 + 300));
  EXPECT_EQ(stellSaetze(), 1u);
  ASSERT_TRUE(treiber->ModelClockSet(ctx, dev, 36000 + 120 + 20 + 700));
  EXPECT_EQ(stellSaetze(), 2u);
  // The setting record carries a rate too, so correcting the time must send the present one along.
  EXPECT_EQ(fakeUhr().rate, 4);
}

// The setting record has no seconds, so 86370 / 60 = 1439.5 becomes minute 1440, which is minute 0
// of the next day. Without the step from day 2 to 3 the station would land a day behind.
TEST_F(Z21UhrSim, AroundMidnightTheWeekdayOfThePresentGoesOut) {
  // 23:59:30 rounds to 00:00 of the next day: the station's day moves on with it.
  ASSERT_TRUE(treiber->ModelClockSet(ctx, dev, 86370));
  const fakes::FakeZ21Uhr u = fakeUhr();
  EXPECT_EQ(u.sekunde, 0);
  EXPECT_EQ(u.tag, 3);
  auto a = treiber->ModelClockRead(ctx, dev);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Wochentag, 4);
}

TEST_F(Z21UhrSim, FactorStopAndStart) {
  // The station takes whole rates only: 2.5 is rounded to 3, and 100 is cut to 63.
  ASSERT_TRUE(treiber->ModelClockSetFaktor(ctx, dev, 2.5));
  EXPECT_EQ(fakeUhr().rate, 3);
  ASSERT_TRUE(treiber->ModelClockSetFaktor(ctx, dev, 100));
  EXPECT_EQ(fakeUhr().rate, 63);
  EXPECT_EQ(stellSaetze(), 2u);
  ASSERT_TRUE(treiber->ModelClockSetFaktor(ctx, dev, 8));
  // Factor 0 goes out as the stop record, not as a setting with rate 0, so the count of setting
  // records stays at 3 and the rate of 8 can still be reported as FaktorGemerkt.
  ASSERT_TRUE(treiber->ModelClockSetFaktor(ctx, dev, 0));
  EXPECT_EQ(gesendet(kStopp), 1u);
  EXPECT_EQ(stellSaetze(), 3u);
  EXPECT_TRUE(fakeUhr().steht);
  auto steht = treiber->ModelClockRead(ctx, dev);
  ASSERT_TRUE(steht);
  EXPECT_EQ(steht->Faktor, 0);
  EXPECT_EQ(steht->FaktorGemerkt, 8);
  // The factor equals the remembered one, so the start record alone is enough.
  ASSERT_TRUE(treiber->ModelClockSetFaktor(ctx, dev, 8));
  EXPECT_EQ(gesendet(kStart), 1u);
  EXPECT_EQ(stellSaetze(), 3u);
  EXPECT_FALSE(fakeUhr().steht);
}

TEST_F(Z21UhrSim, ASilentStationKeepsNoClockForTenMinutesUnlessItSpeaks) {
  fake->uhrStumm(true);
  auto a = treiber->ModelClockRead(ctx, dev);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is(driver::kKeineModellzeit));
  EXPECT_EQ(a.error().message(), "dieses Gerät führt keine Modellzeit");
  // Only the difference matters below, so the number of sends the failed read took is left open.
  const size_t gefragt = gesendet(kLesen);
  uhr.sleep(599s);
  // One second before the ten minutes are over, setting fails as well, and without a new question.
  EXPECT_FALSE(treiber->ModelClockSet(ctx, dev, 0));
  EXPECT_EQ(gesendet(kLesen), gefragt);
  // Clock data the station sends on its own end the pause; a record of weekday 7 does not.
  auto s = treiber->SubscribeLocoEvents(ctx, dev);
  ASSERT_TRUE(s);
  uhr.waitIdle();
  net::Addr an;
  for (const fakes::FakeZ21Datagramm& d : fake->aufzeichnung())
    if (d.empfangen) an = d.partner;
  // 0xE0 is 7 << 5, the weekday LiesModellzeit refuses.
  ASSERT_TRUE(fake->sendeRoh(an, hxText("0C 00 CD 00 66 25 E0 00 00 01 00 00")));
  uhr.waitIdle();
  EXPECT_FALSE(treiber->ModelClockRead(ctx, dev));
  fake->uhrRundruf();
  uhr.waitIdle();
  auto b = treiber->ModelClockRead(ctx, dev);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->Faktor, 4);
  // The broadcast both ended the pause and supplied a fresh state, so this read needed no request,
  // although the fake is still mute to clock questions.
  EXPECT_EQ(gesendet(kLesen), gefragt);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
