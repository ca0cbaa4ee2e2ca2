// The feedback stream task, its hub and the supervisors against the in-process fake driver on a
// simulated clock.
#include <gtest/gtest.h>

#include <memory>

#include "base/select.h"
#include "fakes/fake_driver.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/stream_mux.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// The ID is the address as text. ereignis builds its ModuleID the same way, and that is how an
// event finds its module.
drv::BusModule modul(int64_t addr, int64_t kanaele) {
  return drv::BusModule{.ID = std::to_string(addr), .Address = addr, .Bus = 1,
                        .Name = "M" + std::to_string(addr), .Kind = "feedback",
                        .Channels = kanaele};
}

// Channels count from 1, while the state's list counts from 0: module 1, channel 3 is Channels[2].
// The current is 0 unless given.
drv::FeedbackEvent ereignis(int64_t m, int64_t k, bool belegt, int64_t ma = 0) {
  drv::FeedbackEvent e;
  e.ModuleID = std::to_string(m);
  e.Channel = k;
  e.Occupied = belegt;
  e.CurrentMA = ma;
  return e;
}

// Fixture with one interface "fd" on a fake driver that has two modules of 8 channels each. Tests
// push events or end the stream through `treiber`, and see the outcome in a subscriber's queue, in
// the interface status or in the process log. Publishing and retrying run on the simulated clock,
// so a test has to let time pass or wait for the tasks before it looks.
class MelderStrom : public ServerFixture {
 protected:
  void SetUp() override {
    // The driver announces what it can do and gets its modules before it is registered, so the
    // server finds it complete at the first subscription.
    treiber->biete<drv::FeedbackSource>().biete<drv::BusScanner>().biete<drv::StreamEndeQuelle>();
    treiber->moduleSetzen({modul(1, 8), modul(2, 8)});
    s = bauen();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    project::Interface itf = project::testing::itf("fd", "Melder");
    itf.DeviceID = 10;
    itf.Host = "10.0.0.9";
    itf.Enabled = true;
    itf.Capabilities = {"feedback"};
    // Held to the end of SetUp. The interface is entered as online directly, without going through
    // the online switch.
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->project.Interfaces = {itf};
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["fd"] = InterfaceRuntime{.Status = "online", .Online = true};
  }
  void TearDown() override { s->stop(); }

  // Waits for the next state, at most `frist` on the simulated clock. The result is empty on a
  // timeout, which tests also use to show that nothing was published.
  std::optional<FeedbackStatePtr> empfange(const FeedbackPost& q, base::Duration frist = 5s) {
    std::optional<FeedbackStatePtr> st;
    base::select(base::recvCase(q, [&](std::optional<FeedbackStatePtr> v) { st = v; }),
                 base::timeoutCase(uhr, frist));
    return st;
  }
  std::vector<std::string> log() {
    std::vector<std::string> z;
    for (const std::string& l : prozessZeilen()) z.push_back(l);
    return z;
  }
  bool imLog(std::string_view text) {
    for (const std::string& l : prozessZeilen())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  InterfaceRuntime status() {
    base::MutexLock lock(s->mu);
    return s->treiber().interfaceStatuses["fd"];
  }

  // The set holds the device number 10, the same as the interface's DeviceID in SetUp; that match
  // leads the server to this driver.
  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{10}, uhr);
  std::unique_ptr<Server> s;
};

TEST_F(MelderStrom, ChangesWithinOneTickArePublishedOnceWithTheFinalValues) {
  Melder& m = s->melder();
  FeedbackPost q = m.subscribeFeedbackStream("fd", false);
  auto erst = empfange(q);
  ASSERT_TRUE(erst);
  EXPECT_EQ((*erst)->Modules.size(), 2u);
  EXPECT_EQ((*erst)->Channels.size(), 16u);
  EXPECT_TRUE(imLog("Melder-Strom Melder (10.0.0.9) gestartet: 2 Modul(e), Live-Events aktiv."));

  // Lets the start-up work finish first, so that the time measured covers just the ten events and
  // their publication.
  uhr.waitIdle();
  const base::Time vorher = uhr.now();
  // The events alternate, starting with occupied at i = 0, so the last one at i = 9 is free. A
  // subscriber must see that end value and none of the steps between.
  for (int i = 0; i < 10; ++i) treiber->feedbackEreignis(ereignis(1, 3, i % 2 == 0));
  auto st = empfange(q);
  ASSERT_TRUE(st);
  EXPECT_LE(uhr.now().sub(vorher), 60ms);
  EXPECT_FALSE((*st)->Channels[2].Occupied);  // the tenth change: free
  // No further publication while nothing is folded.
  EXPECT_FALSE(empfange(q, 500ms));

  // Only the current changes: published at the next tick, the last change kept.
  const std::string zuletzt = (*st)->Channels[2].LastChange;
  uhr.waitIdle();
  auto strom = [&] {
    // Three seconds pass so that LastChange would differ if the event rewrote it. The channel
    // stays free and only its current rises to 40, which must not count as a change of occupancy.
    // It does mark module 1 as "DccAktiv".
    uhr.sleep(3s);
    treiber->feedbackEreignis(ereignis(1, 3, false, 40));
    return empfange(q);
  }();
  ASSERT_TRUE(strom);
  EXPECT_EQ((*strom)->Channels[2].CurrentMA, 40);
  EXPECT_EQ((*strom)->Channels[2].LastChange, zuletzt);
  EXPECT_TRUE((*strom)->Modules[0].DccAktiv);
  EXPECT_FALSE((*strom)->Modules[1].DccAktiv);
  {
    // The state kept by the server must match what was published, not lag behind it.
    base::MutexLock lock(s->mu);
    EXPECT_EQ(m.feedbackFuerLocked("fd").Channels[2].CurrentMA, 40);
  }
  // With its last subscriber gone the stream ends.
  m.unsubscribeFeedbackStream("fd", q);
  uhr.waitIdle();
  EXPECT_FALSE(m.feedbackStreamActive("fd"));
}

TEST_F(MelderStrom, AStreamClosedByTheDeviceMarksTheInterfaceFailed) {
  Melder& m = s->melder();
  FeedbackPost q = m.subscribeFeedbackStream("fd", false);
  ASSERT_TRUE(empfange(q));
  // An "eof" from the device counts as a failure: status, break record and both log lines follow
  // from it, and nobody subscribes again.
  treiber->streamsBeenden("eof", nullptr);
  uhr.waitIdle();
  const InterfaceRuntime st = status();
  EXPECT_EQ(st.Status, "error");
  EXPECT_FALSE(st.Online);
  EXPECT_EQ(st.Message, "Das Gerät hat die Verbindung geschlossen.");
  ASSERT_TRUE(st.Abriss);
  EXPECT_EQ(st.Abriss->Weg, "eof");
  EXPECT_TRUE(imLog("Melder-Strom Melder (10.0.0.9): Verbindung beendet — Das Gerät hat die "
                    "Verbindung geschlossen."));
  EXPECT_TRUE(imLog("⚠ Gerät ausgefallen: Melder (10.0.0.9) — Das Gerät hat die Verbindung "
                    "geschlossen. Bitte Verbindung prüfen und manuell wieder online schalten."));
  EXPECT_FALSE(m.feedbackStreamActive("fd"));
  // The queue has already been dropped with the stream. The subscriber does not know that and
  // still unsubscribes below, so the late call has to be accepted.
  EXPECT_FALSE(m.feedbackStreamAbonniert("fd", q));
  m.unsubscribeFeedbackStream("fd", q);
}

TEST_F(MelderStrom, ARebuildKeepsTheInterfaceOnlineAndTheSupervisorSubscribesAgain) {
  Melder& m = s->melder();
  // The whole reconciliation, as the server runs it: the follower's feed of the interface
  // subscribes beside the supervisor.
  s->hardware().nachbarn.reconcileLocoStreams();
  uhr.waitIdle();
  ASSERT_TRUE(m.feedbackStreamActive("fd"));
  // Counts the subscriptions made at the driver, not the subscribers inside the server. Two of
  // those share one stream, so the first count is 1.
  auto abos = [&] {
    int n = 0;
    for (const fakes::FakeAufruf& a : treiber->aufrufe()) n += a.op == "SubscribeFeedback";
    return n;
  };
  EXPECT_EQ(abos(), 1);
  treiber->streamsBeenden("neuaufbau", nullptr);
  uhr.waitIdle();
  const base::Time ende = uhr.now();
  EXPECT_FALSE(m.feedbackStreamActive("fd"));
  // A stream that ends for a rebuild is no failure, unlike "eof": the interface stays online and a
  // new subscription is expected.
  EXPECT_EQ(status().Status, "online");
  // Wait for the supervisor's new subscription.
  while (abos() < 2 && uhr.now().sub(ende) < 5s) uhr.sleep(100ms);
  EXPECT_EQ(abos(), 2);
  // The new subscription comes after a pause and not at once. The loop above looks every 100 ms,
  // so the upper bound leaves room for that step.
  EXPECT_GE(uhr.now().sub(ende), 1500ms);
  EXPECT_LE(uhr.now().sub(ende), 2600ms);
  EXPECT_TRUE(m.feedbackStreamActive("fd"));

  // Offline: the supervisor and the table entry go.
  {
    // The flag is changed under the lock, which is released again before the reconciliation runs.
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  s->hardware().nachbarn.reconcileLocoStreams();
  uhr.waitIdle();
  base::MutexLock lock(s->mu);
  EXPECT_TRUE(m.feedbackByItf.empty());
}

TEST_F(MelderStrom, AModuleListUpdatePublishesAtOnceFlaggedRescanned) {
  Melder& m = s->melder();
  FeedbackPost q = m.subscribeFeedbackStream("fd", false);
  ASSERT_TRUE(empfange(q));
  treiber->feedbackEreignis(ereignis(2, 1, true));
  ASSERT_TRUE(empfange(q));
  // Replaces the module list: module 1 disappears and module 2 shrinks to 4 channels. Its first
  // channel moves from index 8 to index 0, so keeping it occupied means matching by module and
  // channel, not by position.
  EXPECT_TRUE(m.pushModuleUpdate("fd", {modul(2, 4)}));
  auto st = empfange(q);
  ASSERT_TRUE(st);
  EXPECT_TRUE((*st)->Rescanned);
  ASSERT_EQ((*st)->Channels.size(), 4u);
  EXPECT_TRUE((*st)->Channels[0].Occupied);  // kept through the rebuild
  // An interface without a stream has nobody to tell, and the call reports that with false.
  EXPECT_FALSE(m.pushModuleUpdate("anders", {}));
  // A second subscriber gets the last state at once.
  FeedbackPost zweiter = m.subscribeFeedbackStream("fd", false);
  // tryRecv does not wait, so the state must already be in the queue when the subscription
  // returns.
  auto sofort = zweiter.tryRecv();
  ASSERT_TRUE(sofort);
  EXPECT_TRUE((*sofort)->Rescanned);
  m.unsubscribeFeedbackStream("fd", zweiter);
  m.unsubscribeFeedbackStream("fd", q);
}

TEST_F(MelderStrom, ARefusedSubscriptionIsLoggedOncePerMinute) {
  // Three refusals are queued, so the retries within the seven seconds below meet an error more
  // than once, yet the log may show one line.
  for (int i = 0; i < 3; ++i) treiber->fehlerSkripten("SubscribeFeedback", base::Error("kaputt"));
  Melder& m = s->melder();
  m.reconcileFeedbackSupervisors();
  uhr.sleep(7s);
  int zeilen = 0;
  for (const std::string& l : prozessZeilen())
    zeilen += l.find("Verbindungsaufbau fehlgeschlagen: kaputt") != std::string::npos;
  EXPECT_EQ(zeilen, 1);
  // A refused subscription alone does not mark the interface as failed.
  EXPECT_EQ(status().Status, "online");
}

// The multiplexer's feedback pump through the server's own feed seams.
TEST_F(MelderStrom, ThePumpPublishesOccupancyAndCurrentsPastTheirThresholds) {
  // Runs the pump between a feedback subscription and a multiplexer with one connection, then
  // reads which event names became pending. Occupancy travels as "feedback:fd" and currents as
  // "strom:fd", each published on its own terms.
  Stroeme& st = s->stroeme();
  streamMux mux;
  auto conn = std::make_shared<muxConn>();
  mux.attach(conn);
  base::Chan<std::string> token = st.feeds.subscribeFeedbackStream("fd");
  const muxSub sub{token, base::Chan<base::Unit>::make(0)};
  mux.feedSubSetzen("fd", sub);
  base::TaskGroup pumpe;
  // The task captures the locals by reference, so it must have ended before they go out of scope;
  // pumpe.stop() below sees to that.
  pumpe.go([&](base::Context ctx) { st.feeds.pumpMuxFeedback(mux, "fd", token, sub.stop, ctx); });
  // Gives the pump 300 ms, then empties the connection, so each call reports just what was
  // published since the last one. Names form a set, so repeated publications show once.
  const auto neu = [&] {
    uhr.sleep(300ms);
    uhr.waitIdle();
    std::set<std::string> namen;
    muxConn::Post p = conn->drain();
    if (p.pending)
      for (const auto& [name, d] : *p.pending) namen.insert(name);
    return namen;
  };
  EXPECT_EQ(neu(), std::set<std::string>{"feedback:fd"});
  // The first current also makes the module "dccAktiv", a change of the feedback state.
  treiber->feedbackEreignis(ereignis(1, 1, false, 120));
  EXPECT_EQ(neu(), (std::set<std::string>{"feedback:fd", "strom:fd"}));
  // From the published 120, a rise to 122 is too small and 123 is enough. The distance is taken
  // from the last published value: measured from 122, the step to 123 would be just 1.
  treiber->feedbackEreignis(ereignis(1, 1, false, 122));
  EXPECT_EQ(neu(), std::set<std::string>{});
  treiber->feedbackEreignis(ereignis(1, 1, false, 123));
  EXPECT_EQ(neu(), std::set<std::string>{"strom:fd"});
  // The current stays at 123, so the occupancy is published alone.
  treiber->feedbackEreignis(ereignis(1, 1, true, 123));
  EXPECT_EQ(neu(), std::set<std::string>{"feedback:fd"});
  // Ends in order: signal the pump, wait for its task, then give back the subscription it was
  // reading from. That was the last one, so the stream ends too.
  sub.stop.closeOnce();
  pumpe.stop();
  st.feeds.unsubscribeFeedbackStream("fd", token);
  uhr.waitIdle();
  EXPECT_FALSE(s->melder().feedbackStreamActive("fd"));
}

}  // namespace
}  // namespace talvor::server
