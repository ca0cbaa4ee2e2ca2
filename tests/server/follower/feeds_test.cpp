// The feed pumps against the fake driver on the simulated clock, with the engine not running so
// that the inbox shows what the pumps post: run numbers, the stream start before the first
// state, coalescing while the inbox is full, a stream stopped from elsewhere, the feeds of an
// interface without feedback source, and a stream rebuilt for a map with other modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/select.h"
#include "fakes/fake_driver.h"
#include "server/follower/follower.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace drv = sirdal::driver;

// The module number becomes decimal text, so ereignis(3, 1, true) carries ModuleID "3", while the
// channel stays a number.
drv::FeedbackEvent ereignis(int64_t m, int64_t k, bool belegt) {
  drv::FeedbackEvent e;
  e.ModuleID = std::to_string(m);
  e.Channel = k;
  e.Occupied = belegt;
  return e;
}

// Two fake drivers hang on one server: melder offers feedback and locomotive events, nurLok
// locomotive events only. No test here starts the engine, so whatever the pumps post stays in the
// inbox until post() takes it out.
class FeedsTest : public ServerFixture {
 protected:
  void SetUp() override {
    melder->biete<drv::FeedbackSource>().biete<drv::BusScanner>().biete<drv::LocoEventSource>();
    // The events of the tests refer to this module 1 and its channels 1 to 8.
    melder->moduleSetzen({drv::BusModule{.ID = "1", .Address = 1, .Bus = 1, .Name = "M1",
                                         .Kind = "feedback", .Channels = 8}});
    // Without drv::FeedbackSource here, interface "lk" must not get an "fb:" feed.
    nurLok->biete<drv::LocoEventSource>();
    s = bauen();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(melder));
    ASSERT_TRUE(reg->Register(nurLok));
    project::Interface a = project::testing::itf("fd", "Melder");
    a.DeviceID = 10;
    a.Host = "10.0.0.9";
    a.Enabled = true;
    a.Capabilities = {"feedback"};
    project::Interface b = project::testing::itf("lk", "Fahren");
    b.DeviceID = 11;
    b.Host = "10.0.0.8";
    b.Enabled = true;
    // Held to the end of SetUp, so that under this lock the drivers, the interfaces and their
    // statuses appear together and not half set up.
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->project.Interfaces = {a, b};
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["fd"] = InterfaceRuntime{.Status = "online", .Online = true};
    s->treiber().interfaceStatuses["lk"] = InterfaceRuntime{.Status = "online", .Online = true};
  }
  // A test may already have stopped the server itself, as the full-inbox test does, so stop() has
  // to bear a second call.
  void TearDown() override { s->stop(); }

  Follower& f() { return s->follower(); }

  // What the pumps have posted so far, one line per message.
  std::vector<std::string> post() {
    // Reading empties the inbox without waiting, so each call reports only what came since the
    // last one. The checks below are independent: a message with several members set gives several
    // lines, and an empty filler message gives none.
    std::vector<std::string> z;
    while (std::optional<follower::followerInput> m = f().inbox().tryRecv()) {
      if (!m->rcFresh.empty()) z.push_back("rcFresh " + m->rcFresh + " " + std::to_string(m->lauf));
      if (m->feedback) {
        // Only occupied channels are written: "feedback 1 1.1" is run 1 with module 1, channel 1
        // occupied, and a bare "feedback 1" is run 1 with no channel occupied.
        std::string belegt;
        for (const FeedbackChannel& c : m->feedback->Channels)
          if (c.Occupied) belegt += " " + std::to_string(c.Module) + "." + std::to_string(c.Channel);
        z.push_back("feedback " + std::to_string(m->lauf) + belegt);
      }
      if (m->melderEnde) z.push_back("ende " + std::to_string(m->melderEnde->Lauf));
      if (m->loco) z.push_back("loco " + m->loco->InterfaceID);
    }
    return z;
  }
  std::vector<std::string> feeds() {
    base::MutexLock lock(f().followerFeedMu);
    std::vector<std::string> k;
    for (const auto& [key, stopp] : f().followerFeeds) k.push_back(key);
    return k;
  }

  // The device number 10 has to match the DeviceID that SetUp gives interface "fd"; likewise 11
  // for "lk" below.
  std::shared_ptr<fakes::FakeDriver> melder =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{10}, uhr);
  std::shared_ptr<fakes::FakeDriver> nurLok =
      std::make_shared<fakes::FakeDriver>("lk", std::set<int64_t>{11}, uhr);
  // Declared after the drivers and therefore destroyed before them.
  std::unique_ptr<Server> s;
};

TEST_F(FeedsTest, RunsAnnounceThemselvesOnceAndAFullInboxKeepsTheNewestState) {
  f().reconcileFollowerFeeds();
  EXPECT_THAT(feeds(), ElementsAre("fb:fd", "loco:fd", "loco:lk"))
      << "an interface without feedback source gets only its locomotive feed";
  uhr.sleep(200ms);
  EXPECT_THAT(post(), ElementsAre("rcFresh fd 1", "feedback 1"));

  melder->feedbackEreignis(ereignis(1, 1, true));
  uhr.sleep(200ms);
  EXPECT_THAT(post(), ElementsAre("feedback 1 1.1")) << "later states come without rcFresh";

  // Inbox full: ten states, one message with the tenth once there is room.
  while (f().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  // Even channels become occupied and odd ones free, which also clears channel 1 from the step
  // above. With the two events after the loop the final state is 2, 3, 4, 6 and 8 occupied.
  for (int k = 1; k <= 8; ++k) {
    melder->feedbackEreignis(ereignis(1, k, k % 2 == 0));
    uhr.sleep(100ms);
  }
  melder->feedbackEreignis(ereignis(1, 1, false));
  uhr.sleep(100ms);
  melder->feedbackEreignis(ereignis(1, 3, true));
  uhr.sleep(100ms);
  std::vector<std::string> alle;
  // The first round makes room by taking out the fillers; the pump can deliver only after that.
  // The further rounds would also show a second, unwanted feedback message.
  for (int i = 0; i < 3; ++i) {
    for (const std::string& z : post())
      if (z.starts_with("feedback")) alle.push_back(z);
    uhr.sleep(100ms);
  }
  EXPECT_THAT(alle, ElementsAre("feedback 1 1.2 1.3 1.4 1.6 1.8"));

  // Stopped from elsewhere: the run ends at the next 1 s tick, the next follows 1.5 s later.
  s->melder().stopFeedbackStream("fd");
  uhr.sleep(1100ms);
  EXPECT_THAT(post(), ElementsAre("ende 1"));
  // The end falls within the first second after the stop, so the next run is due after 2.5 s at
  // the latest; 1.1 s and 1.6 s together reach 2.7 s.
  uhr.sleep(1600ms);
  std::vector<std::string> zweiter = post();
  // Checked with ASSERT because the next lines index both entries.
  ASSERT_EQ(zweiter.size(), 2u);
  EXPECT_EQ(zweiter[0], "rcFresh fd 2");
  EXPECT_THAT(zweiter[1], testing::StartsWith("feedback 2"));
}

TEST_F(FeedsTest, OfflineStopsEveryFeedAndTheFeedbackFeedReportsItsEnd) {
  f().reconcileFollowerFeeds();
  uhr.sleep(200ms);
  // Takes out the messages of the stream start, so that the later check sees the end of the run
  // alone.
  post();
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  f().reconcileFollowerFeeds();
  EXPECT_TRUE(feeds().empty());
  uhr.sleep(100ms);
  EXPECT_THAT(post(), ElementsAre("ende 1"));
  // Longer than the 1.5 s after which an ended run would otherwise be followed by a new one.
  uhr.sleep(3s);
  EXPECT_TRUE(post().empty()) << "no new subscription after the stop";
}

TEST_F(FeedsTest, TheStopJoinsAFeedWaitingForAFullInbox) {
  // The inbox is filled right after the feeds are set up and nobody empties it, so the pump has a
  // state to deliver and no place for it when stop() is called.
  f().reconcileFollowerFeeds();
  while (f().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  uhr.sleep(200ms);
  melder->feedbackEreignis(ereignis(1, 1, true));
  uhr.sleep(200ms);
  s->stop();  // returns: every post also ends at the server's stop
  // The fillers are all still there: the waiting post neither pushed one out nor went in beyond
  // the limit.
  EXPECT_EQ(f().inbox().len(), follower::kFollowerInboxPlatz);
}

TEST_F(FeedsTest, AMapBindingOtherModulesRebuildsTheStreamWithTheNewModules) {
  melder->biete<drv::MelderInventarNutzer>();
  s->hardware().nachbarn.reconcileLocoStreams();
  uhr.sleep(200ms);
  // No map binds a module yet, so the first subscription names none. This is the state the rebuild
  // has to differ from.
  ASSERT_THAT(melder->abonnierteModule(), testing::Contains(std::vector<int64_t>{}));
  // Replaces the computation from the plan by a fixed map with one block, whatever plan is passed
  // in. The text and the decoded map come from the same string, so both describe the same binding.
  f().karteAusPlan = [](const json::Value&, auto, auto, auto) {
    karteErgebnis e;
    const std::string text = R"({"blocks":[{"id":"B1","cmLen":10,"melders":[{"itf":"fd","addr":"3.1"}]}]})";
    e.json = std::make_shared<const std::string>(text);
    (void)json::unmarshal(text, e.karte);
    return e;
  };
  f().karteRechnen("Plan-Revision 2", true);
  uhr.sleep(3s);
  bool geloggt = false;
  for (const std::string& z : prozessZeilen())
    geloggt |= z.find("Melder-Strom Melder (10.0.0.9) wird neu aufgebaut: der Gleisplan bindet "
                      "jetzt andere Melder-Module.") != std::string::npos;
  EXPECT_TRUE(geloggt);
  // The last subscription counts: the sensor address "3.1" in the map stands for channel 1 of
  // module 3, hence the list {3}.
  EXPECT_EQ(melder->abonnierteModule().back(), std::vector<int64_t>{3});
}

}  // namespace
}  // namespace talvor::server
