// The flight recorder and the live capture as objects: limits, eviction, the merge by number,
// and subscribers that do not keep up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/diagnose/flugschreiber.h"
#include "server/diagnose/mitschnitt.h"

namespace talvor::server {
namespace {

// A fixed start makes the frame numbers predictable, since the recorder derives its first number
// from it.
const base::Time kStart = base::Time::fromUnix(1767225600);

// The default is a three-byte frame. Tests vary only what matters to them: host, time or content.
dravo::FrameEvent rahmen(const std::string& host, base::Time at, std::string raw = "\x20\x0F\x01") {
  dravo::FrameEvent ev;
  ev.At = at;
  ev.Host = host;
  ev.Transport = "udp";
  ev.Dir = "tx";
  ev.Raw = std::move(raw);
  ev.Protokoll = "dravo";
  return ev;
}

std::vector<int64_t> nummern(const std::vector<ProtocolFrame>& frames) {
  std::vector<int64_t> n;
  for (const ProtocolFrame& f : frames) n.push_back(f.Nr);
  return n;
}

TEST(Flugschreiber, NumbersStartAtTheCreationTimeAndAListIsCutTo2000InOneStep) {
  flugschreiber fs(kStart);
  // The base is the creation time in microseconds, and the first frame gets the base plus 1.
  const int64_t basis = kStart.unixNano() / 1000;
  for (int i = 1; i <= 2256; ++i) ASSERT_EQ(fs.merken(rahmen("a", kStart)), basis + i);
  // Readers never see more than 2000, even while the list holds 2256.
  std::vector<ProtocolFrame> alle = fs.auszug("a", base::Time(), 0);
  ASSERT_EQ(alle.size(), 2000u);
  // Of 2256 frames the oldest 256 are hidden, so the first visible one is number 257.
  EXPECT_EQ(alle.front().Nr, basis + 257);
  // One more frame moves the visible window on by exactly one.
  EXPECT_EQ(fs.merken(rahmen("a", kStart)), basis + 2257);
  alle = fs.auszug("a", base::Time(), 0);
  ASSERT_EQ(alle.size(), 2000u);
  EXPECT_EQ(alle.front().Nr, basis + 258);
  EXPECT_EQ(alle.back().Nr, basis + 2257);
  // Seq is given anew for each excerpt from 1, while Nr stays with the frame.
  EXPECT_EQ(alle.front().Seq, 1);
  EXPECT_EQ(alle.back().Seq, 2000);
}

TEST(Flugschreiber, The33rdHostEvictsTheHostWhoseNewestFrameIsOldest) {
  flugschreiber fs(kStart);
  // All hosts but h5 get times from 0 to 31 s in the order they appear. Eviction by first
  // appearance would remove h0 instead, which is checked below.
  for (int h = 0; h < 32; ++h) {
    // Host 5's newest frame is the oldest of all, though it was not the first host.
    const base::Time at = kStart.add(std::chrono::seconds(h == 5 ? -100 : h));
    (void)fs.merken(rahmen("h" + std::to_string(h), at));
  }
  (void)fs.merken(rahmen("neu", kStart.add(std::chrono::seconds(50))));
  const auto je = fs.alle(0);
  EXPECT_EQ(je.size(), 32u);
  EXPECT_FALSE(je.contains("h5"));
  EXPECT_TRUE(je.contains("h0"));
  EXPECT_TRUE(je.contains("neu"));
  EXPECT_TRUE(fs.nach("h5", 0, 0).empty());
  // A held host takes frames without evicting anyone.
  (void)fs.merken(rahmen("h0", kStart));
  EXPECT_EQ(fs.alle(0).size(), 32u);
}

TEST(Flugschreiber, NachMergesHostsByNumberAndKeepsTheNewest) {
  flugschreiber fs(kStart);
  std::vector<int64_t> a, b;
  // "a" gets six frames and "b" three, interleaved as a b a a b a a b a, so a merge that just
  // appended one host to the other would be out of order.
  for (int i = 0; i < 6; ++i) {
    a.push_back(fs.merken(rahmen("a", kStart)));
    if (i % 2 == 0) b.push_back(fs.merken(rahmen("b", kStart)));
  }
  std::vector<int64_t> alle = a;
  alle.insert(alle.end(), b.begin(), b.end());
  std::sort(alle.begin(), alle.end());

  // A limit of 0 means no limit.
  EXPECT_EQ(nummern(fs.nach("", 0, 0)), alle);
  EXPECT_EQ(nummern(fs.nach("", 0, 3)), std::vector<int64_t>(alle.end() - 3, alle.end()));
  // The given number itself is excluded: after the fifth of nine numbers the last four remain.
  EXPECT_EQ(nummern(fs.nach("", alle[4], 100)), std::vector<int64_t>(alle.begin() + 5, alle.end()));
  EXPECT_EQ(nummern(fs.nach("b", 0, 2000)), b);
  EXPECT_TRUE(fs.nach("", alle.back(), 10).empty());
  EXPECT_TRUE(fs.nach("fehlt", 0, 10).empty());
  std::vector<ProtocolFrame> zwei = fs.nach("", 0, 2);
  EXPECT_EQ(zwei[0].Seq, 1);
  EXPECT_EQ(zwei[1].Seq, 2);
}

TEST(Flugschreiber, AuszugByTimeAndCountAndLongFramesAreCut) {
  flugschreiber fs(kStart);
  for (int i = 0; i < 5; ++i) (void)fs.merken(rahmen("a", kStart.add(std::chrono::seconds(i))));
  // The start time is included: of the frames at 0 to 4 s those at 3 and 4 s count.
  EXPECT_EQ(fs.auszug("a", kStart.add(std::chrono::seconds(3)), 0).size(), 2u);
  EXPECT_EQ(fs.auszug("a", base::Time(), 3).size(), 3u);
  EXPECT_EQ(fs.auszug("a", kStart.add(std::chrono::seconds(1)), 1).back().Hex, "20 0F 01");

  (void)fs.merken(rahmen("lang", kStart, std::string(600, '\x21')));
  std::vector<ProtocolFrame> l = fs.auszug("lang", base::Time(), 0);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Gesamt, 600);
  EXPECT_EQ(l[0].Len, 512 - 3);
  EXPECT_EQ(l[0].Hex.size(), 512u * 3 - 1);
}

TEST(Mitschnitt, RecordsOnlyWhileOnNumbersFromOneAndKeepsTheNewest800) {
  protocolLog log;
  log.record(7, rahmen("a", kStart));
  EXPECT_TRUE(log.snapshot().empty());
  log.setLiveOn(true);
  // The frame recorded while the log was off used up no number, so these get Seq 1 to 1601 and the
  // newest 800 begin at 802. Nr is taken over from the caller.
  for (int i = 1; i <= 1601; ++i) log.record(1000 + i, rahmen("a", kStart));
  std::vector<geteilterRahmen> s = log.snapshot();
  ASSERT_EQ(s.size(), 800u);
  EXPECT_EQ(s.front()->Seq, 802);
  EXPECT_EQ(s.back()->Seq, 1601);
  EXPECT_EQ(s.back()->Nr, 2601);
  log.clear();
  EXPECT_TRUE(log.snapshot().empty());
  log.record(1, rahmen("a", kStart));
  // Clearing also restarts the numbering.
  EXPECT_EQ(log.snapshot().front()->Seq, 1);
}

TEST(Mitschnitt, ASubscriberThatReadsNothingMissesFramesWithoutHoldingOthersUp) {
  protocolLog log;
  log.setLiveOn(true);
  log.record(1, rahmen("a", kStart));
  // Subscribing returns the channel together with the frames held so far, and later frames come
  // through the channel only.
  auto [traege, anfang] = log.subscribe();
  ASSERT_EQ(anfang.size(), 1u);
  auto [wach, _] = log.subscribe();
  for (int i = 0; i < 300; ++i) {
    log.record(2 + i, rahmen("a", kStart));
    // Taking each frame at once keeps this subscriber's channel from filling up, so it misses none
    // of the 300.
    ASSERT_TRUE(wach.tryRecv());
  }
  // The slow one holds the first 256 and missed the rest; the frames never waited for it.
  EXPECT_EQ(traege.len(), kMitschnittAbo);
  // The frame with Seq 1 was in the initial list, so the channel starts at 2. It is the newest
  // frames that are lost when it is full, not the oldest.
  EXPECT_EQ((*traege.tryRecv())->Seq, 2);
  log.unsubscribe(traege);
  log.record(400, rahmen("a", kStart));
  // One frame was taken and none added, so the new frame no longer reached the unsubscribed
  // channel.
  EXPECT_EQ(traege.len(), kMitschnittAbo - 1);
  EXPECT_TRUE(wach.tryRecv());
}

}  // namespace
}  // namespace talvor::server
