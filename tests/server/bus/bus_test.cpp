// The Bus part inside a server: recording bus states (notes, logbook, main track), the
// station's status event, the follower's "booster" event, the off reading of an own
// switch-off, the power slots of the tick and forgetting.
#include "server/bus/bus.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "server/betrieb/halt.h"
#include "server/bus/zustand_bau.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/stromlos.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/logbuch/logbuch.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

namespace db = sirdal::dravobus;
using namespace std::chrono_literals;

using bus::testing::booster;
using bus::testing::zustand;

// Feeds hand-made bus states into a server with one interface, "ost", and checks what follows:
// logbook entries, the known track power, events for the views and the answers over HTTP. A
// reading passed to recordBoosterState is compared with the one before it, so the order of calls
// in a test decides which change is noted. boosterStandUebernehmen also stores the whole state and
// tells the subscribers. Channel values are 0 for off, 1 for on and 2 for a short circuit. The
// helpers lock s->mu themselves, so tests call them before taking that lock.
class BusTest : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    base::MutexLock lock(s->mu);
    project::Interface itf;
    itf.ID = "ost";
    // The spaces around the name must be gone in the logbook, which shows "Ostrel Keller".
    itf.Name = "  Ostrel Keller ";
    s->project.Interfaces.push_back(itf);
  }

  // The logbook's entries as "<severity>|<kind>|<name>|<text>".
  std::vector<std::string> logbuch() {
    base::MutexLock lock(s->mu);
    std::vector<std::string> out;
    for (const json::Value& e : s->project.Logbuch) {
      // Two readers because the severity is not text: feld gives any value as JSON, text only
      // strings. Both give an empty string for a missing key, so an incomplete entry shows up in
      // the comparison.
      const auto feld = [&](std::string_view k) {
        const json::Value* f = e.find(k);
        return f ? json::marshal(*f).value() : std::string();
      };
      const auto text = [&](std::string_view k) {
        const json::Value* f = e.find(k);
        return f && f->isString() ? f->asString() : std::string();
      };
      out.push_back(feld("sev") + "|" + text("kind") + "|" + text("name") + "|" + text("msg"));
    }
    return out;
  }
  bool zeile(std::string_view z) {
    for (const std::string& l : prozessZeilen())
      if (l.find(z) != std::string::npos) return true;
    return false;
  }
  void flagge(bool an) {
    base::MutexLock lock(s->mu);
    // Writes the flag directly and so sets up a starting point without going through
    // injectTrackPower.
    s->weichen().trackPower["ost"] = an;
  }
  bool knownOff() {
    base::MutexLock lock(s->mu);
    return s->follower().takt.trackPowerKnownOffLocked();
  }
  uint64_t ausGen() { return s->betriebshalt().ausGenStand()["ost"]; }

  std::unique_ptr<Server> s;
};

TEST_F(BusTest, ShortCircuitNoteNamesTheFedModules) {
  {
    base::MutexLock lock(s->mu);
    // Both modules hang on channel A of booster 5. As text "fb|10" sorts before "fb|2", but the
    // note below must list module 2 before module 10.
    s->bus().boosterFeedsSetzenLocked({{"fb|10", {.Itf = "ost", .Addr = 5, .Channel = "a"}},
                                       {"fb|2", {.Itf = "ost", .Addr = 5, .Channel = "a"}}});
  }
  flagge(true);
  s->bus().recordBoosterState("ost", zustand({booster(5, 3, 1, 1)}));
  EXPECT_TRUE(logbuch().empty());  // the first state writes nothing

  // Only channel A changes, from 1 to 2, so the note names channel A and leaves out B.
  s->bus().recordBoosterState("ost", zustand({booster(5, 3, 2, 1)}));
  EXPECT_TRUE(zeile("Booster-Kanäle ost: Booster 5 Kanal A: EIN → KURZSCHLUSS"));
  EXPECT_EQ(logbuch(),
            std::vector<std::string>{
                "3|strom|Ostrel Keller|KURZSCHLUSS an Booster 5 Kanal A (versorgt Modul 2, Modul "
                "10) — Booster 5 Kanal A: EIN → KURZSCHLUSS. Nur der abgeworfene Abschnitt ist "
                "stromlos, die übrigen Booster fahren weiter."});
  // The short stays: no new entry.
  s->bus().recordBoosterState("ost", zustand({booster(5, 3, 2, 1)}));
  EXPECT_EQ(logbuch().size(), 1u);
  // Locked only now, because logbuch() above takes the same mutex.
  base::MutexLock lock(s->mu);
  EXPECT_TRUE(s->follower().takt.kurzschlussAmWerkLocked());
}

// The walk over every block for its power is skipped while no block has a feed; the feed
// answer must follow the feeds, or a fed block without power would be missed.
TEST_F(BusTest, TheUnpoweredBlockWalkFollowsTheFeeds) {
  follower::FahrKarte karte;
  for (const auto& [id, adresse] : {std::pair{"B", "10.1"}, std::pair{"C", "20.1"}}) {
    follower::FollowerBlock b;
    b.ID = id;
    // Detector 10.1 belongs to module 10 and 20.1 to module 20. Only module 10 gets a feed below,
    // so C must stay out of the result although it has a detector.
    b.Melders.push_back({"fb", adresse, 0, ""});
    karte[id] = b;
  }
  // The short is recorded before there are feeds, so the block's missing power has to be found
  // when the feed arrives, without a new reading.
  s->bus().recordBoosterState("ost", zustand({booster(5, 3, 2, 1)}));
  base::MutexLock lock(s->mu);
  // The lambda relies on the lock taken just above; the thread safety analysis does not carry that
  // into a lambda's body, so it is switched off here.
  const auto stromlos = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    std::vector<std::string> ids;
    for (const auto& [b, _] : stromloseBloeckeLocked(*s, karte)) ids.push_back(b);
    return ids;
  };
  const Betriebshalt& t = s->betriebshalt();
  EXPECT_FALSE(t.blockPowerFeedsLocked());
  EXPECT_TRUE(stromlos().empty());
  s->bus().boosterFeedsSetzenLocked({{"fb|10", {.Itf = "ost", .Addr = 5, .Channel = "a"}}});
  EXPECT_TRUE(t.blockPowerFeedsLocked());
  EXPECT_EQ(stromlos(), std::vector<std::string>{"B"});
  // An empty map replaces the old feeds instead of adding to them, so block B is no longer
  // reported.
  s->bus().boosterFeedsSetzenLocked({});
  EXPECT_FALSE(t.blockPowerFeedsLocked());
  EXPECT_TRUE(stromlos().empty());
}

TEST_F(BusTest, AShortAtTheFirstReadingReachesTheLogbook) {
  // A first reading normally writes nothing, but a short does. There is no earlier value, so the
  // text has no arrow, and without feeds it names no supplied modules.
  s->bus().recordBoosterState("ost", zustand({booster(4, 3, 1, 2)}));
  EXPECT_EQ(logbuch(), std::vector<std::string>{
                           "3|strom|Ostrel Keller|KURZSCHLUSS an Booster 4 Kanal B — Booster 4 "
                           "Kanal B: KURZSCHLUSS. Nur der abgeworfene Abschnitt ist stromlos, die "
                           "übrigen Booster fahren weiter."});
}

TEST_F(BusTest, PowerGoneWithoutTheServerAndAfterItsOwnSwitchOff) {
  flagge(true);
  s->bus().recordBoosterState("ost", zustand({booster(3, 3, 1, 0)}));
  // The counter is compared with its value just before the reading, so the test does not depend on
  // where it starts.
  const uint64_t gen = ausGen();
  s->bus().recordBoosterState("ost", zustand({booster(3, 3, 0, 0)}));
  EXPECT_EQ(ausGen(), gen + 1);  // nobody announced it
  EXPECT_EQ(logbuch(), std::vector<std::string>{
                           "3|strom|Ostrel Keller|Fahrstrom AUS, obwohl der Sirdal NICHT "
                           "abgeschaltet hat — Booster 3 Kanal A: EIN → AUS. Not-Aus am Gerät "
                           "oder Booster-Abwurf."});
  EXPECT_TRUE(knownOff());

  // On again, then the server switches off itself: the off note at once, the measured change
  // at the next reading.
  s->bus().recordBoosterState("ost", zustand({booster(3, 3, 1, 0)}));
  // The server's own switch-off writes its line at once, before any reading shows the channel off.
  s->weichen().injectTrackPower("ost", false);
  EXPECT_TRUE(zeile("Fahrstrom AUS (gemessen am Booster-Kanalstatus, ost)."));
  s->bus().recordBoosterState("ost", zustand({booster(3, 3, 0, 0)}));
  const std::vector<std::string> l = logbuch();
  // Only the last two entries are compared, so further entries in between, for instance from
  // switching on again, do not matter.
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[l.size() - 2], "2|strom|Ostrel Keller|Fahrstrom AUS — die Booster sind stromlos.");
  // Severity 2 here, against 3 above: the same change from on to off counts as ordinary switching
  // once the server has announced it.
  EXPECT_EQ(l.back(), "2|strom|Ostrel Keller|Booster geschaltet — Booster 3 Kanal A: EIN → AUS.");
}

// Switched on a moment after an own switch-off: the off's mark no longer shows the power off.
TEST_F(BusTest, ASwitchOnRightAfterAnOwnSwitchOffShowsThePowerOn) {
  s->weichen().injectTrackPower("ost", false);
  EXPECT_TRUE(knownOff());
  // No reading comes between the two calls, so the second one alone has to cancel the effect of
  // the first.
  s->weichen().injectTrackPower("ost", true);
  EXPECT_FALSE(knownOff());
  base::MutexLock lock(s->mu);
  EXPECT_TRUE(s->weichen().accessorySnapshotLocked().TrackPower.at("ost"));
}

TEST_F(BusTest, AnAnnouncedSwitchOffRaisesNoSecondGeneration) {
  flagge(true);
  // Pairs of the mark's age and the expected rise: a mark 4 s old still covers the switch-off, one
  // 12 s old no longer does.
  for (const auto& [alter, hoch] :
       std::vector<std::pair<base::Duration, uint64_t>>{{4s, 0}, {12s, 1}}) {
    // Puts the channel back on, since the previous round left it off and an unchanged reading
    // would be no switch-off.
    s->bus().recordBoosterState("ost", zustand({booster(3, 3, 1, 0)}));
    {
      einschaltStand& e = s->betriebshalt().einschalten;
      base::MutexLock lock(e.mu);
      // Sets the mark of an announced switch-off by hand. Its lock is released before
      // recordBoosterState runs, which has to get at the same mark.
      e.hauptAus["ost"] = uhr.now();
    }
    uhr.sleep(alter);
    const uint64_t gen = ausGen();
    s->bus().recordBoosterState("ost", zustand({booster(3, 3, 0, 0)}));
    EXPECT_EQ(ausGen(), gen + hoch) << alter.count();
    einschaltStand& e = s->betriebshalt().einschalten;
    base::MutexLock lock(e.mu);
    // The mark is used up by the reading whether it was still valid or too old, so it can't cover
    // a later switch-off.
    EXPECT_FALSE(e.hauptAus.contains("ost"));
  }
}

TEST_F(BusTest, UnreadChannelsLeaveTheReading) {
  s->bus().recordBoosterState("ost", zustand({booster(3, 3, 1, 0)}));
  db::State ungelesen = zustand({booster(3, 3, 0, 0)});
  // The zeros of an unread state are not measurements. Taken as such, they would look like a loss
  // of power.
  ungelesen.KanaeleUngelesen = true;
  s->bus().recordBoosterState("ost", ungelesen);
  // A state with no booster in it must not clear the last reading either.
  s->bus().recordBoosterState("ost", zustand({db::Module{.Address = 8}}));
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->bus().modell.power.at("ost").Channels, (std::vector<bus::BoosterKanal>{{3, 1, 0}}));
}

TEST_F(BusTest, StatusEventTakeOverAndFollowerEvent) {
  // Subscribed before the first state, so that each tryRecv below shows whether the step just
  // before it sent an event.
  const base::Chan<followerFrame> abo = s->follower().hub().subscribe();
  // Booster address, channel A, channel B, as the reading after the event shows.
  const uint8_t ev[] = {5, 2, 1};
  // The event carries only channels, so without a stored inventory there is no module to apply it
  // to.
  s->bus().applyBoosterStatusEvent("ost", ev);  // no inventory yet: dropped
  EXPECT_FALSE(abo.tryRecv());

  auto st = std::make_shared<const db::State>(zustand({booster(5, 3, 1, 1)}));
  s->bus().boosterStandUebernehmen("ost", st);
  s->bus().boosterStandUebernehmen("ost", st);  // the same again: one event
  std::optional<followerFrame> f = abo.tryRecv();
  ASSERT_TRUE(f && *f);
  json::Value v;
  ASSERT_TRUE(json::unmarshal(**f, v));
  const json::Value* inner = v.find("follower");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(json::marshal(*inner->find("kind")).value(), R"("booster")");
  EXPECT_EQ(json::marshal(*inner->find("fahrstromAus")).value(), "false");
  EXPECT_NE(inner->find("dravoBuses")->find("ost"), nullptr);
  EXPECT_FALSE(abo.tryRecv());

  // A new current alone: stored, not sent.
  db::State strom = *st;
  // Works on a copy, because the stored state is shared and const.
  strom.Modules[0].Booster->CurrentA = 2.5;
  s->bus().boosterStandUebernehmen("ost", std::make_shared<const db::State>(strom));
  EXPECT_FALSE(abo.tryRecv());

  // The station's event: recorded, stored as a new state, sent.
  s->bus().applyBoosterStatusEvent("ost", ev);
  EXPECT_TRUE(abo.tryRecv());
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->bus().modell.power.at("ost").Channels, (std::vector<bus::BoosterKanal>{{5, 2, 1}}));
  // The event says nothing about the current, so the 2.5 has to come from the state stored before.
  EXPECT_EQ(s->bus().dravoBusStates.at("ost")->Modules[0].Booster->CurrentA, 2.5);
  EXPECT_EQ(strom.Modules[0].Booster->ChannelA, 1);
}

// The stream task hears a state after its sender stored it, and can be behind: by then a newer
// state may be stored, or the interface forgotten.
TEST_F(BusTest, AStateHeardLateNeverPutsBackAnOlderOne) {
  const base::Chan<followerFrame> abo = s->follower().hub().subscribe();
  auto alt = std::make_shared<const db::State>(zustand({booster(5, 3, 1, 1)}));
  auto neu = std::make_shared<const db::State>(zustand({booster(5, 3, 0, 1)}));
  s->bus().boosterStandUebernehmen("ost", alt);
  // Empties the subscription, so that the next event can only come from the late call.
  EXPECT_TRUE(abo.tryRecv());
  // Replaces the stored state without telling the views, which is the situation a late listener
  // finds.
  s->bus().storeDravoBusState("ost", neu);
  s->bus().busStandGehoert("ost");  // `alt`, heard late
  {
    base::MutexLock lock(s->mu);
    // Compares the pointers: the call gets only the interface id, so it has to work from what is
    // stored and must leave that very object in place.
    EXPECT_EQ(s->bus().dravoBusStates.at("ost"), neu);
  }
  // The views learn of the stored state.
  EXPECT_TRUE(abo.tryRecv());
  // The views already know this state, so hearing it again sends nothing.
  s->bus().busStandGehoert("ost");
  EXPECT_FALSE(abo.tryRecv());

  {
    base::MutexLock lock(s->mu);
    s->bus().busStandVergessenLocked("ost");
  }
  // With nothing stored, the call must not create an entry for the forgotten interface.
  s->bus().busStandGehoert("ost");
  base::MutexLock lock(s->mu);
  EXPECT_FALSE(s->bus().dravoBusStates.contains("ost"));
}

TEST_F(BusTest, ForgettingAStationAndAnInterface) {
  // Fills the stored bus state, while the next two lines fill the booster reading and the power
  // flag. The two ways of forgetting below clear different parts of these.
  s->bus().boosterStandUebernehmen("ost", std::make_shared<const db::State>(zustand({})));
  s->bus().recordBoosterState("ost", zustand({booster(3, 3, 0, 0)}));
  flagge(false);
  EXPECT_TRUE(knownOff());
  base::MutexLock lock(s->mu);
  // Drops the reading and the power flag but keeps the bus state, which goes only with
  // busStandVergessenLocked.
  s->bus().boosterStandVergessenLocked("ost");
  EXPECT_FALSE(s->bus().modell.power.contains("ost"));
  EXPECT_FALSE(s->weichen().trackPower.contains("ost"));
  EXPECT_TRUE(s->bus().dravoBusStates.contains("ost"));
  // With no reading and no flag left, the power is unknown, and unknown must not count as off.
  EXPECT_FALSE(s->bus().trackPowerKnownOffLocked());
  s->bus().busStandVergessenLocked("ost");
  EXPECT_FALSE(s->bus().dravoBusStates.contains("ost"));
}

TEST_F(BusTest, TheLiveAnswerCarriesTheBusStates) {
  const auto live = [&] {
    http::Request r = http::newRequest("GET", "/api/live", "");
    http::Recorder w;
    s->zustand().handleLive(w, r);
    json::Value v;
    EXPECT_TRUE(json::unmarshal(w.body(), v));
    const json::Value* b = v.find("dravoBuses");
    // A missing key gives an empty string, so the "{}" expected below proves that the key is
    // present even with no states.
    return b ? json::marshal(*b).value() : std::string();
  };
  EXPECT_EQ(live(), "{}");
  s->bus().boosterStandUebernehmen(
      "ost", std::make_shared<const db::State>(zustand({booster(5, 3, 1, 0)})));
  EXPECT_NE(live().find("\"ost\":{\"interfaceId\":\"ost\""), std::string::npos);
}

// A station driver whose bus answers nothing and counts what it was asked.
class StummerBus final : public sirdal::driver::Driver, public db::BusHost {
 public:
  explicit StummerBus(base::Clock& uhr)
      : client_(std::make_shared<const db::Client>(
            [this](const std::string&, int, const std::string&, uint8_t cmd,
                   std::span<const uint8_t>, base::Duration) -> base::Result<dravo::Packet> {
              // Inventory reads are counted apart from the rest, which shows whether a poll
              // searched for modules or only refreshed known ones.
              if (cmd == db::kCmdInventar)
                ++inventar;
              else
                ++sonst;
              // Each request fails at once after it is counted, so the counters show attempts, not
              // successful reads.
              return base::fail("keine Antwort");
            },
            dravo::kStandardTimeout, uhr)) {}
  std::string ID() const override { return "stumm"; }
  bool Supports(const sirdal::driver::Device& dev) const override { return dev.ID == "ost"; }
  std::shared_ptr<const db::Client> BusClient() const override { return client_; }
  std::atomic<int> inventar{0}, sonst{0};

 private:
  std::shared_ptr<const db::Client> client_;
};

TEST_F(BusTest, BoosterPollReadsTheBusAtMostEvery800ms) {
  const auto poll = [&] {
    http::Request r = http::newRequest("GET", "/api/booster/poll", "");
    http::Recorder w;
    s->bus().handleBoosterPoll(w, r);
    EXPECT_EQ(w.status(), 200);
    return w.body();
  };
  EXPECT_EQ(poll(), "{\"states\":{}}\n");  // hardware off
  auto fahrer = std::make_shared<StummerBus>(uhr);
  auto reg = std::make_shared<sirdal::driver::Registry>();
  ASSERT_TRUE(reg->Register(fahrer));
  {
    // A poll reads an interface only when it is enabled, has a driver and is online while the
    // hardware is on, so these are set together under one lock.
    base::MutexLock lock(s->mu);
    s->project.Interfaces[0].Enabled = true;
    s->drivers = reg;
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["ost"].Online = true;
  }
  // No inventory and none to read: an empty state, tried again at the next poll.
  EXPECT_NE(poll().find("\"ost\":{\"interfaceId\":\"\""), std::string::npos);
  poll();
  // One attempt for each of the two polls: a failed inventory does not start the 800 ms wait.
  EXPECT_EQ(fahrer->inventar.load(), 2);

  // With modules known, a poll asks for their status instead of the inventory, which is why the
  // inventory count is still 2 at the end.
  s->bus().boosterStandUebernehmen(
      "ost", std::make_shared<const db::State>(zustand({booster(5, 3, 1, 0)})));
  poll();
  // How many requests one refresh makes is left open; the later checks only compare with this
  // count.
  const int nachErstem = fahrer->sonst.load();
  EXPECT_GT(nachErstem, 0);
  uhr.sleep(500ms);
  const std::string zweiter = poll();
  // 500 ms is within the limit, so the answer comes from the stored state, including the error of
  // the failed refresh.
  EXPECT_EQ(fahrer->sonst.load(), nachErstem);
  EXPECT_NE(zweiter.find("keine Antwort"), std::string::npos);  // the failed refresh shows
  // 500 ms + 300 ms = 800 ms, so a poll exactly at the limit reads again.
  uhr.sleep(300ms);
  poll();
  EXPECT_GT(fahrer->sonst.load(), nachErstem);
  EXPECT_EQ(fahrer->inventar.load(), 2);

  // An interface that is not online is left out.
  {
    base::MutexLock lock(s->mu);
    s->treiber().interfaceStatuses["ost"].Online = false;
  }
  EXPECT_EQ(poll(), "{\"states\":{}}\n");
}

}  // namespace
}  // namespace talvor::server
