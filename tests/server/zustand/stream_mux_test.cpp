// The stream multiplexer's mailboxes, kept values, follower kinds and the per-connection
// locomotive memory, without a server.
#include "server/zustand/stream_mux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/recorder.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

muxDaten d(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Copies the texts out of the shared pointers, so that comparisons look at the contents and not at
// the addresses.
std::map<std::string, std::string> texte(const std::map<std::string, muxDaten>& m) {
  std::map<std::string, std::string> t;
  for (const auto& [k, v] : m) t[k] = *v;
  return t;
}

TEST(MuxConn, KeepsTheNewestValuePerNameAndWakesOnce) {
  muxConn c;
  c.offer("ui", d("1"));
  c.offer("ui", d("2"));
  c.offer("projekt", d("p"));
  // Three offers leave a single wake-up: one drain collects everything pending, so more signals
  // would only cause empty runs. The second "ui" has replaced the first.
  EXPECT_EQ(c.wake().len(), 1u);
  muxConn::Post p = c.drain();
  ASSERT_TRUE(p.pending);
  EXPECT_EQ(texte(*p.pending), (std::map<std::string, std::string>{{"projekt", "p"}, {"ui", "2"}}));
  // Nothing pending gives no table at all.
  EXPECT_FALSE(c.drain().pending);
}

TEST(MuxConn, FollowerQueueKeepsTheNewest128InOrder) {
  muxConn c;
  // 200 messages for 128 places: the oldest 72, "0" to "71", are dropped, so the queue runs from
  // "72" to "199".
  for (int i = 0; i < 200; ++i) c.offerFollower(d(std::to_string(i)));
  muxConn::Post p = c.drain();
  ASSERT_EQ(p.follower.size(), 128u);
  EXPECT_EQ(*p.follower.front(), "72");
  EXPECT_EQ(*p.follower.back(), "199");
  EXPECT_THAT(c.drain().follower, IsEmpty());
}

TEST(StreamMux, FollowerKindsChooseKeptOrQueued) {
  struct Fall {
    std::string daten;
    std::optional<std::string> name;
  };
  // A kind with an event name is a state, of which only the newest value matters, so it is kept
  // under that name. No name means that the message is queued, and this also holds for an unlisted
  // kind, a kind that is no string, a follower that is no object and text that is not JSON.
  for (const Fall& f : std::vector<Fall>{
           {R"({"follower":{"kind":"booster","x":1}})", "follower:booster"},
           {R"({"follower":{"kind":"abfahrt"}})", "follower:abfahrt"},
           {R"({"follower":{"kind":"zug"}})", std::nullopt},
           {R"({"follower":{"kind":7}})", std::nullopt},
           {R"({"follower":"booster"})", std::nullopt},
           {"kaputt", std::nullopt},
       })
    EXPECT_EQ(followerEventName(f.daten), f.name) << f.daten;
}

TEST(StreamMux, KeepsDispatchedValuesButNotTransientOnesOrQueuedFollowerMessages) {
  streamMux m;
  auto c = std::make_shared<muxConn>();
  EXPECT_THAT(m.attach(c), IsEmpty());
  m.dispatch("projekt", "1");
  m.dispatchFollower(R"({"follower":{"kind":"booster","n":1}})");
  m.dispatchFollower(R"({"follower":{"kind":"booster","n":2}})");
  m.dispatchFollower(R"({"follower":{"kind":"zug"}})");
  m.dispatchFluechtig("ui", R"({"ui":{"kind":"zeige"}})");
  muxConn::Post p = c->drain();
  // Only "zug" went into the queue. The two booster messages share one name and so lie in the
  // table, where the second replaced the first.
  ASSERT_EQ(p.follower.size(), 1u);
  EXPECT_EQ(texte(*p.pending).at("ui"), R"({"ui":{"kind":"zeige"}})");

  auto spaeter = std::make_shared<muxConn>();
  // A connection that joins later gets the kept values from attach: the last booster state and the
  // project. The "ui" event reached c but was not kept.
  EXPECT_EQ(
      texte(m.attach(spaeter)),
      (std::map<std::string, std::string>{
          {"follower:booster", R"({"follower":{"kind":"booster","n":2}})"}, {"projekt", "1"}}));
  // After this a new connection no longer gets the project, though c had received it long before.
  m.vergiss("projekt");
  m.detach(c);
  // c is detached, so this value is kept for others but does not reach its mailbox.
  m.dispatch("x", "2");
  EXPECT_FALSE(c->drain().pending);
  EXPECT_EQ(texte(m.attach(std::make_shared<muxConn>())).count("projekt"), 0u);
}

// Each dispatch names the channel of the pump that sends it. It passes only if that channel is the
// one registered for the interface, so a pump that was replaced but is still running cannot
// overwrite newer values.
TEST(StreamMux, OwnedDispatchesDropWhatAReplacedPumpSends) {
  streamMux m;
  auto c = std::make_shared<muxConn>();
  m.attach(c);
  muxSub alt{base::Chan<std::string>::make(1), base::Chan<base::Unit>::make(0)};
  muxSub neu{base::Chan<std::string>::make(1), base::Chan<base::Unit>::make(0)};
  m.feedSubSetzen("z21", alt);
  m.locoSubSetzen("z21", alt);
  // Takes out the registered subscriptions and hands them to the caller, which leaves the places
  // free for the new ones.
  auto [feeds, locos] = m.subsTauschen();
  EXPECT_EQ(feeds.size(), 1u);
  m.feedSubSetzen("z21", neu);
  m.locoSubSetzen("z21", neu);
  m.dispatchOwnedFeed("z21", alt.ch, "feedback:z21", "alt");
  m.dispatchOwnedLoco("z21", alt.ch, "alt");
  // The channel is registered, but under another interface, so this one is dropped too.
  m.dispatchOwnedFeed("andere", neu.ch, "feedback:andere", "fremd");
  EXPECT_FALSE(c->drain().pending);
  m.dispatchOwnedFeed("z21", neu.ch, "feedback:z21", "neu");
  // For feeds the caller gives the event name; for locomotives it is made from the interface, as
  // "loco:z21" below shows.
  m.dispatchOwnedLoco("z21", neu.ch, "neu");
  EXPECT_EQ(texte(*c->drain().pending),
            (std::map<std::string, std::string>{{"feedback:z21", "neu"}, {"loco:z21", "neu"}}));
}

TEST(StreamMux, EndsTheStreamsOfOneSession) {
  streamMux m;
  auto a = std::make_shared<muxConn>("s1");
  auto b = std::make_shared<muxConn>("s2");
  auto ohne = std::make_shared<muxConn>();
  m.attach(a);
  m.attach(b);
  m.attach(ohne);
  m.sitzungBeenden("s1");
  // An empty id must not end anything: b is checked below and is still open.
  m.sitzungBeenden("");
  // recv returns without a value because the channel is closed. On b it would block, so tryRecv is
  // used there.
  EXPECT_FALSE(a->ende().recv());  // closed
  EXPECT_THAT(b->ende().tryRecv(), std::nullopt);
  EXPECT_EQ(b->ende().len(), 0u);
  // Closing twice is harmless.
  m.sitzungBeenden("s1");
}

TEST(MuxSchreibStand, SendsOnlyChangedLocomotivesAfterTheFirstFrame) {
  const std::string lok3 = R"({"address":3,"speed":0,"direction":"fwd"})";
  const std::string lok5 = R"({"address":5,"speed":0,"direction":"fwd"})";
  const std::string lok5schnell = R"({"address":5,"speed":40,"direction":"fwd"})";
  // Builds a complete state message from a time stamp and locomotive objects, so that each step
  // below can change one of the two alone.
  auto zustand = [](std::string zeit, std::vector<std::string> locos) {
    std::string s = R"({"loco":{"updated":")" + zeit + R"(","interfaceId":"z21","locos":[)";
    for (size_t i = 0; i < locos.size(); ++i) s += (i ? "," : "") + locos[i];
    return s + "]}}";
  };
  // This object remembers, for one connection, the locomotives last sent for each interface. The
  // steps below build on each other, so their order matters.
  muxSchreibStand st;
  const std::string erst = zustand("10:00:00", {lok3, lok5});
  EXPECT_EQ(st.locoFuerVerbindung("loco:z21", erst), erst);
  // Same locomotives, another time stamp: nothing to write.
  EXPECT_EQ(st.locoFuerVerbindung("loco:z21", zustand("10:00:01", {lok3, lok5})), std::nullopt);
  // Only address 5 has a new speed, so it goes out alone, and "teil" tells the receiver to keep
  // the locomotives that are not listed.
  EXPECT_EQ(st.locoFuerVerbindung("loco:z21", zustand("10:00:02", {lok3, lok5schnell})),
            R"({"loco":{"updated":"10:00:02","interfaceId":"z21","locos":[)" + lok5schnell +
                R"(],"teil":true}})");
  // A new locomotive counts as changed; one that left sends the whole list.
  const std::string lok7 = R"({"address":7,"speed":1})";
  EXPECT_EQ(st.locoFuerVerbindung("loco:z21", zustand("10:00:03", {lok3, lok5schnell, lok7})),
            R"({"loco":{"updated":"10:00:03","interfaceId":"z21","locos":[)" + lok7 +
                R"(],"teil":true}})");
  const std::string kleiner = zustand("10:00:04", {lok3});
  // Addresses 5 and 7 are gone. A partial list could not say so, since a missing locomotive there
  // means unchanged; the full message without "teil" does.
  EXPECT_EQ(st.locoFuerVerbindung("loco:z21", kleiner), kleiner);
  // Another interface has a memory of its own; undecodable data passes unchanged.
  const std::string anderes = zustand("10:00:05", {lok3});
  EXPECT_EQ(st.locoFuerVerbindung("loco:cs3", anderes), anderes);
  EXPECT_EQ(st.locoFuerVerbindung("loco:z21", "kaputt"), "kaputt");
  // The same message as before would normally give nothing. The undecodable text has cleared the
  // memory, so the whole list is sent again.
  EXPECT_EQ(st.locoFuerVerbindung("loco:z21", kleiner), kleiner) << "memory was forgotten";

  http::Recorder w;
  // Only the time stamp differs from the last message, so schreiben must write nothing at all, not
  // even an empty event. The body below holds just the project.
  st.schreiben(w, "loco:z21", zustand("10:00:06", {lok3}));
  st.schreiben(w, "projekt", "{}");
  EXPECT_EQ(w.body(), "event: projekt\ndata: {}\n\n");
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

// Stands in for the loop and only counts how often the stream asks for a run.
struct ZaehlWecker final : http::StreamWaker {
  void wake() override { ++n; }
  std::atomic<int> n{0};
};

// A hub that closes its subscription ends the stream instead of leaving it spinning on the
// closed channel, on a thread of its own and held by a loop; held, every arrival and the close
// wake it, and its values go out in order. Its subscription is given up when it is dropped.
TEST(ThemaStrom, WritesInOrderAndEndsWhenItsSourceClosesOnAThreadAndHeld) {
  for (bool gehalten : {false, true}) {
    SCOPED_TRACE(gehalten ? "held" : "thread");
    http::Recorder w;
    http::Request r = http::newRequest("GET", "/api/stream");
    // Room for two values, so both sends succeed without a reader on this single thread.
    auto quelle = base::Chan<int>::make(2);
    quelle.send(1);
    std::vector<int> geschrieben;
    bool abgemeldet = false;
    auto strom = std::make_unique<themaStrom<int>>(
        base::realClock(), std::chrono::seconds(20), quelle, base::Chan<base::Unit>(),
        [&](http::ResponseWriter&, const int& v) { geschrieben.push_back(v); },
        Abmeldung([&] { abgemeldet = true; }));
    if (!gehalten) {
      quelle.send(2);
      quelle.close();
      // The source is already closed here. The two waiting values must still be written first, and
      // then the call has to return by itself; otherwise the test would hang.
      strom->bedienen(w, r.context());
    } else {
      auto wecker = std::make_shared<ZaehlWecker>();
      strom->imLoop(wecker);
      EXPECT_EQ(wecker->n, 1) << "a first run for what came before";
      // True means that the stream goes on: the first value is written and the source is still
      // open.
      EXPECT_TRUE(strom->pump(w));
      quelle.send(2);
      EXPECT_EQ(wecker->n, 2);
      quelle.close();
      EXPECT_EQ(wecker->n, 3);
      // This run writes the second value, then finds the source closed and reports the end.
      EXPECT_FALSE(strom->pump(w));
    }
    EXPECT_EQ(geschrieben, (std::vector<int>{1, 2}));
    // The end of the stream alone does not give up the subscription; that happens when the object
    // is destroyed, in both ways of running it.
    EXPECT_FALSE(abgemeldet);
    strom.reset();
    EXPECT_TRUE(abgemeldet);
  }
}

}  // namespace
}  // namespace talvor::server
