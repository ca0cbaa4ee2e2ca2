// The "/api/stream" handler on the simulated clock: greeting, replay order, follow-up frames,
// heartbeat and its ends, each with the stream on a thread of its own and held by a loop; and
// the reconciliation of the per-interface feeds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "base/http/header.h"
#include "base/http/recorder.h"
#include "base/http/stream_loop.h"
#include "base/select.h"
#include "base/task_group.h"
#include "server/zugriff/zugriff.h"
#include "server/zustand/stroeme.h"
#include "server/server_fixture.h"
#include "server/sse_schreiber.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drops the data and keeps the frame order, so ElementsAre can check sequence and completeness in
// one go.
std::vector<std::string> namen(const std::vector<std::pair<std::string, std::string>>& fs) {
  std::vector<std::string> n;
  for (const auto& f : fs) n.push_back(f.first);
  return n;
}

// Runs a held stream as the server's loop does: its pump on every wake, until the pump says so
// or the request's context ends.
class TestSchleife final : public http::StreamLoop {
 public:
  std::shared_ptr<http::StreamWaker> waker() override { return wecker_; }
  // Storing the pump starts nothing. It runs once the handler has returned and the task calls
  // laufen().
  void hold(std::shared_ptr<http::StreamPump> pumpe) override { pumpe_ = std::move(pumpe); }

  // Returns at once when hold() was not called, which is the case when the handler served the
  // stream on its own thread or refused the request.
  void laufen(http::ResponseWriter& w, const base::Context& ctx) {
    bool weiter = pumpe_ != nullptr;
    // A wake and the end of the context can be ready together, and select may then take the wake.
    // The check of ctx.err() in that branch keeps the pump from running on an ended request.
    while (weiter)
      base::select(base::recvCase(wecker_->c, [&] { weiter = !ctx.err() && pumpe_->pump(w); }),
                   base::recvCase(ctx.done(), [&] { weiter = false; }));
    // The loop's share of the pump is given up before the task offers "ENDE", so a test that has
    // read "ENDE" can count the remaining connections.
    pumpe_.reset();
  }

 private:
  struct Wecker final : http::StreamWaker {
    // One waiting token is enough: wakes that arrive before the loop gets round to the pump
    // collapse into it, and the caller is not held up.
    void wake() override { c.offer(base::Unit{}, base::Offer::dropNewest); }
    base::Chan<base::Unit> c = base::Chan<base::Unit>::make(1);
  };
  std::shared_ptr<Wecker> wecker_ = std::make_shared<Wecker>();
  std::shared_ptr<http::StreamPump> pumpe_;
};

// The parameter: whether a loop holds the stream.
class StreamTest : public ServerFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // Replaces the greeting's sources with fixed texts, so whole frames can be compared.
  void SetUp() override {
    s = bauen();
    StreamQuellen& q = s->stroeme().quellen;
    q.accessorySnapshotLocked = [] { return json::Raw(R"({"updated":"10:00:00"})"); };
    q.followerHello = [] { return json::Raw(R"({"kind":"hello"})"); };
    // Reads ankerQuelle at each call, so a test can still set it after SetUp. With "eigen" the
    // frame's data is {"quelle":"eigen"}; left empty, there is no value at all.
    q.modellzeitAnker = [this]() -> std::optional<json::Raw> {
      if (ankerQuelle.empty()) return std::nullopt;
      return json::Raw(R"({"quelle":")" + ankerQuelle + R"("})");
    };
    // These counters come back in the heartbeat under "seq".
    q.followerSeqStand = [] { return std::optional(json::Raw(R"({"routes":2})")); };
    // Without the state push: its "projekt" would join the frames under test.
    s->stroeme().startStreamMux();
    mux = s->stroeme().mux();
  }

  // Opens a stream in a task; the test reads its batches from `w.stapel`.
  void oeffnen(Schreiber& w, base::Context ctx, std::string methode = "GET") {
    // The writer is captured by reference and the context by value. A test must therefore wait for
    // "ENDE" before its writer goes out of scope.
    tasks.go([this, &w, ctx, methode](base::Context) {
      http::Request r = http::newRequest(methode, "/api/stream").withContext(ctx);
      TestSchleife schleife;
      // Without a loop the handler keeps this task until the stream ends. With one it returns
      // after handing over its pump, and laufen() does the serving.
      if (GetParam()) r.setStreamLoop(&schleife);
      s->stroeme().handleStreamMux(w, r);
      schleife.laufen(w, ctx);
      // Queued behind all that the handler or the pump wrote, so reading it means both are done
      // with the writer.
      w.stapel.offer("ENDE", base::Offer::reportFull);
    });
  }

  // Blocks until the next batch; a closed channel gives an empty list, the same as a batch without
  // frames.
  std::vector<std::pair<std::string, std::string>> naechste(Schreiber& w) {
    std::optional<std::string> b = w.stapel.recv();
    return b ? frames(*b) : decltype(frames("")){};
  }

  // Batches until the handler returned (an empty one comes from a wake-up that found its
  // mailbox drained already).
  void endeAbwarten(Schreiber& w) {
    // A batch with frames fails the test but does not leave the loop, so the writer is still there
    // for the task until "ENDE".
    while (true) {
      std::optional<std::string> b = w.stapel.recv();
      ASSERT_TRUE(b);
      if (*b == "ENDE") return;
      EXPECT_EQ(*b, "");
    }
  }

  std::string ankerQuelle;
  std::unique_ptr<Server> s;
  streamMux* mux = nullptr;
  // Declared last and so destroyed first, before the server that its tasks use.
  base::TaskGroup tasks;
};

// The events are dispatched before a stream exists, so what arrives is the greeting plus what the
// mux kept. The order of dispatch, zentrale first, must not show.
TEST_P(StreamTest, GreetsThenReplaysTheKeptEventsInNameOrder) {
  mux->dispatch("zentrale:z21", R"({"zentrale":{}})");
  mux->dispatch("projekt", R"({"projekt":{"etag":"\"e\""}})");
  mux->dispatch("loco:z21", R"({"loco":{"updated":"1","interfaceId":"z21","locos":[]}})");
  mux->dispatch("feedback:z21", R"({"feedback":{}})");
  mux->dispatch("follower:booster", R"({"follower":{"kind":"booster"}})");
  mux->dispatch("accessory", R"({"accessory":{"alt":true}})");
  mux->dispatch("modellzeit", R"({"quelle":"alt"})");
  // Sent as volatile, so it must be missing from the replay below.
  mux->dispatchFluechtig("ui", R"({"ui":{"kind":"zeige","art":"weiche","id":"w1"}})");
  // The mux also keeps an older "modellzeit" with "alt"; the source's own value has to win over
  // it.
  ankerQuelle = "eigen";

  Schreiber w;
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  oeffnen(w, ctx);
  EXPECT_EQ(naechste(w), decltype(frames("")){}) << "the head is flushed first";
  auto f = naechste(w);
  // The three greeting frames come first, then the kept events sorted by name. The kept
  // "accessory" and "modellzeit" do not appear a second time.
  EXPECT_THAT(namen(f), ElementsAre("accessory", "follower", "modellzeit", "feedback:z21",
                                    "follower:booster", "loco:z21", "projekt", "zentrale:z21"));
  EXPECT_EQ(f[0].second, R"({"accessory":{"updated":"10:00:00"}})");
  EXPECT_EQ(f[1].second, R"({"follower":{"kind":"hello"}})");
  EXPECT_EQ(f[2].second, R"({"quelle":"eigen"})");
  EXPECT_EQ(w.header().get("Content-Type"), "text/event-stream");
  cancel();
  endeAbwarten(w);
  EXPECT_EQ(mux->verbindungen(), 0u);
}

TEST_P(StreamTest, ModelTimeWithoutSourceIsLeftOut) {
  Schreiber w;
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  oeffnen(w, ctx);
  naechste(w);
  EXPECT_THAT(namen(naechste(w)), ElementsAre("accessory", "follower"));
  cancel();
  endeAbwarten(w);
}

// A connection gets a loco feed in full the first time, afterwards just the locos that changed,
// marked with "teil".
TEST_P(StreamTest, DeliversEventsCoalescedAndSendsTheHeartbeatEvery20s) {
  Schreiber w;
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  oeffnen(w, ctx);
  // Reads the head and the greeting away. After that the stream is connected, and the next
  // dispatch arrives as a frame of its own, not as part of the replay.
  naechste(w);
  naechste(w);
  const std::string lok3 = R"({"address":3,"speed":0})";
  const std::string lok4 = R"({"address":4,"speed":0})";
  const std::string lok4neu = R"({"address":4,"speed":9})";
  auto loco = [](std::string a, std::string b) {
    return R"({"loco":{"updated":"1","interfaceId":"z21","locos":[)" + a + "," + b + "]}}";
  };
  mux->dispatch("loco:z21", loco(lok3, lok4));
  auto f = naechste(w);
  EXPECT_THAT(namen(f), ElementsAre("loco:z21"));
  EXPECT_EQ(f[0].second, loco(lok3, lok4));
  // Loco 3 is the same as before and loco 4 goes from speed 0 to 9, so the frame carries loco 4
  // alone.
  mux->dispatch("loco:z21", loco(lok3, lok4neu));
  f = naechste(w);
  EXPECT_EQ(f[0].second, R"({"loco":{"updated":"1","interfaceId":"z21","locos":[)" + lok4neu +
                             R"(],"teil":true}})");

  // Nothing more is dispatched, so the next batch can only be the heartbeat, and the simulated
  // clock shows the exact distance.
  base::Time start = uhr.now();
  f = naechste(w);
  EXPECT_EQ(uhr.now().sub(start), kStreamHerzschlag);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].first, "seq");
  EXPECT_THAT(f[0].second, StartsWith(R"({"projekt":")"));
  EXPECT_THAT(f[0].second, HasSubstr(R"(","seq":{"routes":2}})"));
  cancel();
  endeAbwarten(w);
}

// Pending events are held one per name, where a newer one would replace an older one. Follower
// messages must all arrive.
TEST_P(StreamTest, FollowerMessagesKeepTheirOrder) {
  Schreiber w;
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  oeffnen(w, ctx);
  naechste(w);
  naechste(w);
  mux->dispatchFollower(R"({"follower":{"kind":"zug","n":1}})");
  mux->dispatchFollower(R"({"follower":{"kind":"zug","n":2}})");
  // One batch or two, depending on when the task wakes; the order is the same.
  std::vector<std::string> follower;
  while (follower.size() < 2)
    for (auto& [name, daten] : naechste(w))
      if (name == "follower") follower.push_back(daten);
  EXPECT_THAT(follower, ElementsAre(R"({"follower":{"kind":"zug","n":1}})",
                                    R"({"follower":{"kind":"zug","n":2}})"));
  cancel();
  endeAbwarten(w);
}

// The context here is not cancelled, so the stream can end through its session alone.
TEST_P(StreamTest, AKickedBrowsersStreamsEnd) {
  browserSessionRegistry& reg = s->zugriff().browserSessions();
  http::Recorder setzen;
  http::Request erste = http::newRequest("GET", "/api/state");
  BrowserSession meine = reg.touch(setzen, erste);
  // Assigns every request to this session, which ties the stream to the id that is kicked below.
  s->stroeme().sitzungen = [meine](const http::Request&) { return std::optional(meine); };
  Schreiber w;
  oeffnen(w, base::Context::background());
  naechste(w);
  naechste(w);
  // Ending a session with another id must leave this stream connected.
  s->stroeme().endeSitzung("andere");
  EXPECT_EQ(mux->verbindungen(), 1u);
  ASSERT_TRUE(reg.kick(meine.id));
  endeAbwarten(w);
  EXPECT_EQ(mux->verbindungen(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Weg, StreamTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Schleife" : "Faden"; });

// A TEST_F has no parameter, so it must not call oeffnen(), which reads GetParam().
TEST_F(StreamTest, OnlyGet) {
  http::Request r = http::newRequest("POST", "/api/stream");
  http::Recorder w;
  s->stroeme().handleStreamMux(w, r);
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.body(), "Nur GET\n");
}

TEST_F(StreamTest, ReconcilingReplacesEveryFeedAndClearsWhatWentOffline) {
  std::vector<std::string> online = {"z21", "cs3"};
  std::map<std::string, base::Chan<std::string>> locoAbos;
  std::vector<std::string> abgemeldet;
  base::Chan<std::string> gepumpt = base::Chan<std::string>::make(16);
  MuxFeeds& f = s->stroeme().feeds;
  // Both halves of the pair use the same list, read at each reconciliation; shortening it takes an
  // interface offline.
  f.onlineQuellen = [&] { return std::pair{online, online}; };
  f.subscribeFeedbackStream = [](const std::string&) { return base::Chan<std::string>::make(1); };
  f.unsubscribeFeedbackStream = [&](const std::string& id, const base::Chan<std::string>&) {
    abgemeldet.push_back("feedback:" + id);
  };
  f.subscribeLocoStream = [&](const std::string& id) {
    // The second reconciliation overwrites the entry, so the test has to copy the old channel
    // beforehand.
    return locoAbos[id] = base::Chan<std::string>::make(1);
  };
  f.unsubscribeLocoStream = [&](const std::string& id, const base::Chan<std::string>&) {
    abgemeldet.push_back("loco:" + id);
  };
  // Stands in for the feedback pump: it dispatches two events owned by this id and channel, then
  // waits to be stopped. The "strom:" event shows that clearing goes by owner and not by the
  // feedback name.
  f.pumpMuxFeedback = [](streamMux& m, const std::string& id, base::Chan<std::string> ch,
                         base::Chan<base::Unit> stop, base::Context ctx) {
    m.dispatchOwnedFeed(id, ch, "feedback:" + id, "{}");
    m.dispatchOwnedFeed(id, ch, "strom:" + id, "{}");
    base::select(base::recvCase(stop), base::recvCase(ctx.done()));
  };
  auto conn = std::make_shared<muxConn>();
  mux->attach(conn);
  s->stroeme().reconcileStreamMux();
  uhr.waitIdle();
  base::Chan<std::string> altZ21 = locoAbos["z21"];
  altZ21.send(R"({"updated":"1","interfaceId":"z21","locos":[]})");
  uhr.waitIdle();
  EXPECT_EQ(*conn->drain().pending->at("loco:z21"),
            R"({"loco":{"updated":"1","interfaceId":"z21","locos":[]}})");

  online = {"z21"};
  s->stroeme().reconcileStreamMux();
  uhr.waitIdle();
  // z21 is still online and is unsubscribed all the same, since each feed is replaced.
  EXPECT_THAT(abgemeldet, ElementsAre("feedback:cs3", "feedback:z21", "loco:cs3", "loco:z21"));
  // A page still connected hears that cs3's contacts report nothing any more.
  EXPECT_THAT(*conn->drain().pending->at("feedback:cs3"),
              testing::MatchesRegex(R"(\{"feedback":\{"updated":"[0-9:]+","interfaceId":"cs3",)"
                                    R"("modules":\[\],"channels":\[\]\}\})"));
  // attach() returns what a new stream would be replayed. Both of cs3's owned events are gone,
  // those of z21 were dispatched again by its new pump, and "loco:cs3" stays as an empty list.
  std::map<std::string, muxDaten> behalten = mux->attach(std::make_shared<muxConn>());
  EXPECT_EQ(behalten.count("feedback:cs3") + behalten.count("strom:cs3"), 0u);
  EXPECT_EQ(behalten.count("feedback:z21") + behalten.count("strom:z21"), 2u);
  EXPECT_THAT(*behalten.at("loco:cs3"),
              testing::MatchesRegex(
                  R"(\{"loco":\{"updated":"[0-9:]+","interfaceId":"cs3","locos":\[\]\}\})"));
  // The replaced pump is gone: its queue reaches nobody.
  EXPECT_TRUE(altZ21.offer("x", base::Offer::reportFull));
  // Gives a pump that was still reading the old channel the chance to take "x" and spoil the kept
  // event checked next.
  uhr.waitIdle();
  EXPECT_EQ(*mux->attach(std::make_shared<muxConn>()).at("loco:z21"),
            R"({"loco":{"updated":"1","interfaceId":"z21","locos":[]}})");
}

}  // namespace
}  // namespace talvor::server
