// The answer waits of the module roads on a SimClock, with a station and a RailCom receiver of
// the test's own: when the command goes out, how the readings decide, and that every watch ends.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "base/sim_clock.h"
#include "server/decoder/decoder.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

// Answers each ReadLocoCV from a script: per send a value (posted to the waiting watch) or none.
class skriptStation : public drv::CVProgrammer, public drv::CVResponder {
 public:
  explicit skriptStation(base::SimClock& uhr) : uhr_(uhr) {}
  // Each send takes one entry off the front: a value is answered, nullopt uses up the send in
  // silence. Once the script is empty, further sends stay silent too.
  std::deque<std::optional<int64_t>> antworten;
  std::deque<drv::CVAnswer> pomAntworten;
  std::vector<base::Duration> gesendet;
  bool sendenScheitert = false;
  // Counts up with each watch and down with the first call of its cancel function, so 0 after a
  // read proves that every watch was given back.
  int offen = 0;  // watches not cancelled

  base::Result<void> ReadLocoCV(const drv::Ctx&, drv::Device, drv::CVReadCommand) override {
    gesendet.push_back(uhr_.elapsed());
    if (!antworten.empty()) {
      std::optional<int64_t> a = antworten.front();
      antworten.pop_front();
      // The answer is posted before the call returns, into the channel the last WatchCV made. A
      // reader therefore has to open its watch before it sends.
      if (a) rc_.offer(*a, base::Offer::reportFull);
    }
    if (!pomAntworten.empty()) {
      pom_.offer(pomAntworten.front(), base::Offer::reportFull);
      pomAntworten.pop_front();
    }
    if (sendenScheitert) return base::fail("Senden gescheitert");
    return {};
  }
  base::Result<void> ReadProgTrackCV(const drv::Ctx&, drv::Device, int64_t, int64_t) override {
    return {};
  }
  drv::Abo<drv::CVAnswer> WatchPOMCV(int64_t, int64_t) override {
    ++offen;
    // A new channel for each watch keeps an unread value of an earlier watch from being taken for
    // a new answer. Its one slot lets the send post before anybody receives.
    pom_ = base::Chan<drv::CVAnswer>::make(1);
    // The shared flag makes a second cancel harmless: only the first one lowers the count.
    return {pom_, [this, fertig = std::make_shared<bool>(false)] {
              if (!*fertig) --offen;
              *fertig = true;
            }};
  }
  drv::Abo<int64_t> WatchProgCV(int64_t) override { return {}; }
  base::Result<void> WriteLocoCV(const drv::Ctx&, drv::Device, drv::CVWriteCommand) override {
    return {};
  }
  base::Result<void> WriteProgTrackCV(const drv::Ctx&, drv::Device, int64_t, int64_t,
                                      int64_t) override {
    return {};
  }
  drv::Abo<int64_t> WatchCV(const drv::Device&, int64_t) override {
    ++offen;
    rc_ = base::Chan<int64_t>::make(1);
    return {rc_, [this, fertig = std::make_shared<bool>(false)] {
              if (!*fertig) --offen;
              *fertig = true;
            }};
  }

 private:
  base::SimClock& uhr_;
  base::Chan<int64_t> rc_;
  base::Chan<drv::CVAnswer> pom_;
};

class Warten : public ::testing::Test {
 protected:
  // The one fake station is passed twice, once to send the command and once to deliver the RailCom
  // answer.
  base::Result<cvLesung> rc() {
    return cvLeseRCAn(uhr, base::Context::background(), st, {}, st, {},
                      drv::CVReadCommand{.Address = 3, .CV = 1});
  }
  base::SimClock uhr;
  skriptStation st{uhr};
};

TEST_F(Warten, RailComReadingsDecideByMajorityAndTwoEqualOnesConfirm) {
  struct Fall {
    std::vector<std::optional<int64_t>> werte;
    int64_t wert;
    bool bestaetigt;
    std::vector<int64_t> messungen;
  };
  // Two equal readings in a row end the read early and confirm it. Otherwise three are taken: 17,
  // 23, 17 gives the majority value 17, unconfirmed, and three different ones give the last, 29.
  const Fall faelle[] = {
      {{17, 23, 17}, 17, false, {17, 23, 17}},
      {{17, 23, 29}, 29, false, {17, 23, 29}},
      {{17, 17}, 17, true, {17, 17}},
      // A later attempt without answer keeps what was read.
      {{17, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 17, false, {17}},
  };
  for (const Fall& f : faelle) {
    // Station and clock are shared by all cases, so the script is replaced as a whole and nothing
    // left over reaches the next case.
    st.antworten.assign(f.werte.begin(), f.werte.end());
    base::Result<cvLesung> l = rc();
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_EQ(l->Wert, f.wert);
    EXPECT_EQ(l->Bestaetigt, f.bestaetigt);
    EXPECT_FALSE(l->Exakt);
    EXPECT_EQ(l->Messungen, f.messungen);
    EXPECT_EQ(st.offen, 0);
  }
}

TEST_F(Warten, ASilentFirstAttemptEndsTheReadAfterFiveSends) {
  base::Result<cvLesung> l = rc();
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().is(kKeineAntwort));
  // 300 ms pause, then the command at 0, 0.7, 1.4, 2.1 and 2.8 s of the attempt.
  EXPECT_EQ(st.gesendet, (std::vector<base::Duration>{300ms, 1000ms, 1700ms, 2400ms, 3100ms}));
  // The attempt lasts 3 s after the 300 ms pause, so it ends 200 ms after the fifth send. A second
  // attempt would show here as more time.
  EXPECT_EQ(uhr.elapsed(), 3300ms);
  EXPECT_EQ(st.offen, 0);
  EXPECT_EQ(uhr.pendingTimers(), 0u);
}

TEST_F(Warten, AnAnswerThatCameWhileTheSendFailedStillCounts) {
  // The fake still posts its scripted value before it returns the error, so each attempt finds
  // both an answer and a failed send.
  st.sendenScheitert = true;
  st.antworten = {17, 17};
  base::Result<cvLesung> l = rc();
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_TRUE(l->Bestaetigt);
  // Without an answer the send's error ends the read.
  st.antworten.clear();
  l = rc();
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "Senden gescheitert");
}

TEST_F(Warten, AnExactReadBackEndsAfterOneAttempt) {
  // One exact answer is enough: the result is confirmed without the second equal reading that
  // RailCom needs.
  st.pomAntworten = {drv::CVAnswer{.Value = 5, .Exakt = true}};
  base::Result<cvLesung> l = cvLesePOMAn(uhr, base::Context::background(), st, {},
                                         drv::CVReadCommand{.Address = 3, .CV = 1});
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->Wert, 5);
  EXPECT_TRUE(l->Bestaetigt);
  EXPECT_TRUE(l->Exakt);
  EXPECT_EQ(st.gesendet.size(), 1u);
  EXPECT_EQ(st.offen, 0);
}

TEST_F(Warten, ACancelledContextStopsTheWait) {
  base::WithCancel c = base::withCancel(base::Context::background());
  // One second lies inside the first attempt, which would otherwise run until 3.3 s. The read has
  // to return at the cancel itself and not at the next resend.
  uhr.afterFunc(1s, [&] { c.cancel(); });
  base::Result<cvLesung> l =
      cvLeseRCAn(uhr, c.ctx, st, {}, st, {}, drv::CVReadCommand{.Address = 3, .CV = 1});
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().is(base::kCanceled));
  EXPECT_EQ(uhr.elapsed(), 1s);
  EXPECT_EQ(st.offen, 0);
}

}  // namespace
}  // namespace talvor::server
