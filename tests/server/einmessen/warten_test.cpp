// The passage wait, the settle wait and the run-out of a pass, pure over the job's channels on
// the simulated clock.
#include <gtest/gtest.h>

#include <vector>

#include "base/sim_clock.h"
#include "base/task_group.h"
#include "server/einmessen/einmessen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// The delays add up: 1 s, 100 ms and 100 ms put the events at 1.0, 1.1 and 1.2 s.
struct geplant {
  base::Duration nach;  // after the previous one
  einmessTsEvt ev;
};

// The waits run in the test's own thread while tasks feed the job's channels. Both use one
// simulated clock that starts at zero, so elapsed gives the exact moment at which a wait ended.
class Warten : public ::testing::Test {
 protected:
  // Sends the events at their times from a task of the clock's bubble.
  void einspielen(std::vector<geplant> folge) {
    // The list moves into the task, because the events fall due after einspielen has returned. A
    // cancelled sleep ends the feeding early.
    tasks.go([this, folge = std::move(folge)](base::Context ctx) {
      for (const geplant& g : folge) {
        if (!clock.sleepCtx(ctx, g.nach)) return;
        (void)job.events.offer(g.ev, base::Offer::reportFull);
      }
    });
  }
  // mit applies once a passage has closed with only a provisional speed: closed at 1.2 s, the wait
  // ends at 2.2 s.
  einmessWarteErgebnis warten(base::Duration ohne = 3s, base::Duration mit = 1s) {
    return einmessAwait(clock, base::Context::background(), job, ohne, mit);
  }

  base::SimClock clock;
  einmessJob job;
  // Declared last and so destroyed first, while the clock and the job its tasks refer to still
  // exist.
  base::TaskGroup tasks;
};

// No sensor and no value, yet enough to count as activity.
constexpr einmessTsEvt misst{.Kind = 1, .InProgress = true};

TEST_F(Warten, WithoutAnyEventTheWaitEndsAt120sWithNothing) {
  const einmessWarteErgebnis e = warten();
  EXPECT_EQ(clock.elapsed(), 120s);
  EXPECT_EQ(e.kmh10, 0);
  EXPECT_FALSE(e.seen);
  EXPECT_FALSE(e.complete);
  EXPECT_FALSE(e.flipped);
}

TEST_F(Warten, ActivityThatGoesOnEndsTheWaitAt180s) {
  // Thirty reports 10 s apart would reach 300 s, so the activity outlasts the limit.
  std::vector<geplant> folge(30, geplant{10s, misst});
  einspielen(folge);
  const einmessWarteErgebnis e = warten();
  EXPECT_EQ(clock.elapsed(), 180s);
  EXPECT_TRUE(e.seen);
  EXPECT_FALSE(e.complete);
  // The feeder still has reports left at 180 s and is stopped here.
  tasks.stop();
}

TEST_F(Warten, ActivityThatStopsEndsThirtySecondsAfterItsLastReport) {
  // Last report at 100 s: the first timer at 120 s finds it 20 s old and waits until 130 s.
  einspielen({{100s, misst}});
  (void)warten();
  EXPECT_EQ(clock.elapsed(), 130s);
}

TEST_F(Warten, AValidSpeedDuringTheMeasurementIsTakenAtTheEnd) {
  // The closing report carries 0 and is not valid, so it must not replace the 123. With a valid
  // speed at hand the wait ends right at the close, at 1.2 s.
  einspielen({{1s, misst},
              {100ms, {.Kind = 1, .Value = 123, .Valid = true, .InProgress = true}},
              {100ms, {.Kind = 1, .Value = 0, .Valid = false, .SensorR = true}}});
  const einmessWarteErgebnis e = warten();
  EXPECT_EQ(e.kmh10, 123);
  EXPECT_TRUE(e.complete);
  EXPECT_TRUE(e.seen);
  EXPECT_EQ(clock.elapsed(), 1200ms);
}

TEST_F(Warten, AProvisionalSpeedBecomesFinalWithAValidLengthWithinWaitWith) {
  // The passage closes at 1.2 s with only a provisional 150. The length at 1.7 s falls within the
  // further second, makes the speed final and ends the wait at once.
  einspielen({{1s, {.Kind = 1, .InProgress = true, .SensorL = true}},
              {100ms, {.Kind = 1, .Value = 150, .Valid = false, .InProgress = true}},
              {100ms, {.Kind = 1, .InProgress = false, .SensorR = true}},
              {500ms, {.Kind = 2, .Value = 210, .Valid = true}}});
  const einmessWarteErgebnis e = warten();
  EXPECT_EQ(e.kmh10, 150);
  EXPECT_EQ(e.provisional, 150);
  EXPECT_EQ(e.lengthMm, 210);
  EXPECT_TRUE(e.complete);
  EXPECT_EQ(clock.elapsed(), 1700ms);
  // The length also has to show up in the job's progress, not just in the result.
  EXPECT_EQ(job.snapshot().first.lengthMm, 210);
}

TEST_F(Warten, AProvisionalSpeedAloneWaitsWaitWithAfterThePassage) {
  einspielen({{1s, {.Kind = 1, .InProgress = true, .SensorL = true, .SensorR = true}},
              {100ms, {.Kind = 1, .Value = 150, .Valid = false, .InProgress = true}},
              {100ms, {.Kind = 1}}});
  const einmessWarteErgebnis e = warten(3s, 1s);
  // Without a length nothing confirms the speed: kmh10 stays 0, and the 150 is handed on only as
  // provisional.
  EXPECT_EQ(e.kmh10, 0);
  EXPECT_EQ(e.provisional, 150);
  EXPECT_TRUE(e.complete);
  EXPECT_EQ(clock.elapsed(), 2200ms);
}

TEST_F(Warten, AValidSpeedBeforeAnyActivityIsIgnored) {
  // Neither report has InProgress set, and none came before them that did, so they belong to no
  // passage. They do not count as activity either, which leaves the limit at 120 s.
  einspielen({{1s, {.Kind = 1, .Value = 300, .Valid = true}},
              {1s, {.Kind = 2, .Value = 180, .Valid = true}}});
  const einmessWarteErgebnis e = warten();
  EXPECT_EQ(e.kmh10, 0);
  EXPECT_EQ(e.lengthMm, 0);
  EXPECT_FALSE(e.seen);
  EXPECT_EQ(clock.elapsed(), 120s);
}

TEST_F(Warten, AFlipTokenEndsTheWait) {
  tasks.go([this](base::Context ctx) {
    if (clock.sleepCtx(ctx, 5s)) (void)job.flip.offer(base::Unit{}, base::Offer::reportFull);
  });
  const einmessWarteErgebnis e = warten();
  EXPECT_TRUE(e.flipped);
  EXPECT_EQ(clock.elapsed(), 5s);
}

TEST_F(Warten, TheEndOfTheContextEndsTheWait) {
  // The wait gets a context of its own, so the cancel does not touch the task that calls it.
  base::WithCancel wc = base::withCancel(base::Context::background());
  tasks.go([&](base::Context ctx) {
    if (clock.sleepCtx(ctx, 7s)) wc.cancel();
  });
  const einmessWarteErgebnis e = einmessAwait(clock, wc.ctx, job, 3s, 1s);
  EXPECT_FALSE(e.seen);
  EXPECT_EQ(clock.elapsed(), 7s);
}

TEST_F(Warten, SettleTakesLengthsAndEndsAtItsTime) {
  // Only the first report counts: 0 is no length and 999 is not valid. A length does not shorten
  // the settle time, which runs its full 2.7 s.
  einspielen({{1s, {.Kind = 2, .Value = 190, .Valid = true}},
              {100ms, {.Kind = 2, .Value = 0, .Valid = true}},
              {100ms, {.Kind = 2, .Value = 999, .Valid = false}}});
  auto [laenge, fehler] = einmessSettleCollect(clock, base::Context::background(), job, 10, 0);
  EXPECT_EQ(laenge, 190);
  EXPECT_FALSE(fehler);
  EXPECT_EQ(clock.elapsed(), 2700ms);
}

TEST(EinmessZeiten, SettleAndRunOut) {
  EXPECT_EQ(einmessSettleZeit(10, 0), 2700ms);
  EXPECT_EQ(einmessSettleZeit(28, 200), 6600ms);
  EXPECT_EQ(einmessSettleZeit(126, 200), 15s);
  // 12.3 km/h at 1:87 is 3.927 cm/s: 20 cm take 5.09 s.
  const base::Duration t = einmessNachlaufZeit(123, 87, 20);
  EXPECT_GT(t, 5090ms);
  EXPECT_LT(t, 5095ms);
  // 1.0 km/h at 1:87 is 0.319 cm/s, so 20 cm would take about 63 s; the time is capped at 10 s.
  EXPECT_EQ(einmessNachlaufZeit(10, 87, 20), 10s);
  // A scale of 0 is treated as 1:87.
  EXPECT_EQ(einmessNachlaufZeit(123, 0, 20), einmessNachlaufZeit(123, 87, 20));
  // No distance or no speed means no run-out; a speed of 0 must not end up as a divisor.
  EXPECT_EQ(einmessNachlaufZeit(123, 87, 0), base::Duration{0});
  EXPECT_EQ(einmessNachlaufZeit(0, 87, 20), base::Duration{0});
}

TEST(EinmessStufen, StartStepsFromTheRequest) {
  // 0 and 200 lie outside the 28 steps and the second 5 is a duplicate. The order of the request
  // is kept, so 5 stays ahead of 3.
  EXPECT_EQ(einmessStartSteps({0, 5, 5, 200, 3}, 0, 28), (std::vector<int64_t>{5, 3}));
  // A request with nothing but unusable steps gives an empty list. It does not fall back to the
  // full set that an empty request gets.
  EXPECT_TRUE(einmessStartSteps({0, 300}, 0, 28).empty());
  std::vector<int64_t> alle;
  for (int64_t i = 1; i <= 28; ++i) alle.push_back(i);
  EXPECT_EQ(einmessStartSteps({}, 0, 28), alle);
  // With 128 steps an empty request takes only a selection: 1, then 6, and 126 as the last.
  const std::vector<int64_t> gross = einmessStartSteps({}, 0, 128);
  ASSERT_FALSE(gross.empty());
  EXPECT_EQ(gross.front(), 1);
  EXPECT_EQ(gross[1], 6);
  EXPECT_EQ(gross.back(), 126);
}

}  // namespace
}  // namespace talvor::server
