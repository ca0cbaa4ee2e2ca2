// The station's events: the decoders, the chain the stream owner runs them through (channel,
// hubs, unknown counts), a full channel, the stream's end record, the mfx hub, the held
// stream's log lines and the sniff switch.
#include <gmock/gmock.h>

#include <cstdlib>
#include <mutex>

#include "base/net/errors.h"
#include "hilfe.h"
#include "sirdal/drivers/ostrel/diagnose.h"
#include "sirdal/drivers/ostrel/tabellen.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Builds a packet as the decoders get it from the stream. The type defaults to event, so a case
// that passes kACK instead shows that a decoder looks at the type and not only at the command.
dravo::Packet evt(uint8_t cmd, Bytes b, uint8_t type = dravo::kEVT) {
  return dravo::Packet{.Type = type, .Cmd = cmd, .Payload = std::move(b)};
}

TEST(OstrelEreignisse, LocomotiveEvents) {
  const base::Time at = base::SimClock::kDefaultStart;
  // The address comes low byte first, 0x03 0x00 for 3. The top bit of the fourth byte (0x85) means
  // forward, and the fifth byte is the speed, 0x40 = 64.
  std::optional<std::vector<driver::LocoEvent>> s =
      decodeLocoEvent(evt(0xC1, {0x31, 0x03, 0x00, 0x85, 0x40}), at);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 1u);
  const driver::LocoEvent& e = (*s)[0];
  EXPECT_EQ(e.Kind, "speed");
  EXPECT_EQ(e.Address, 3);
  EXPECT_EQ(e.Speed, 64);
  EXPECT_EQ(e.Direction, "forward");
  EXPECT_FALSE(e.Emergency);
  EXPECT_EQ(e.SpeedSteps, 28);
  EXPECT_EQ(e.Protocol, "");
  EXPECT_EQ(e.At, at);
  // The 0x80 in the high address byte is a flag and not part of the number, so the address stays
  // 5. The fourth byte, 0x40, lacks the top bit, hence reverse, and the event reports an emergency
  // stop.
  s = decodeLocoEvent(evt(0xC1, {0x42, 0x05, 0x80, 0x40, 0x00}), at);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[0].Address, 5);
  EXPECT_EQ((*s)[0].Direction, "reverse");
  EXPECT_TRUE((*s)[0].Emergency);
  EXPECT_EQ((*s)[0].SpeedSteps, 28);

  // With the top bit set the fourth byte names a function group, and one packet yields one event
  // per function in it. In group 1 the bits 0 to 3 are F1 to F4 and bit 4 is F0, delivered last:
  // 0x11 sets bits 0 and 4, so F1 and F0 are on.
  s = decodeLocoEvent(evt(0xC2, {0x31, 0x03, 0x00, 0x81, 0x11}), at);
  ASSERT_TRUE(s);
  std::vector<std::pair<int64_t, bool>> fn;
  for (const driver::LocoEvent& f : *s) {
    EXPECT_EQ(f.Kind, "function");
    EXPECT_EQ(f.Address, 3);
    fn.emplace_back(f.Function, f.FunctionOn);
  }
  EXPECT_THAT(fn,
              ElementsAre(std::pair<int64_t, bool>{1, true}, std::pair<int64_t, bool>{2, false},
                          std::pair<int64_t, bool>{3, false}, std::pair<int64_t, bool>{4, false},
                          std::pair<int64_t, bool>{0, true}));
  // Group 9 carries eight functions, one per bit, and its highest bit is F60: 0x80 switches on
  // just the last event of the list.
  s = decodeLocoEvent(evt(0xC2, {0x31, 0x03, 0x00, 0x89, 0x80}), at);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 8u);
  EXPECT_EQ(s->back().Function, 60);
  EXPECT_TRUE(s->back().FunctionOn);
  // Without the top bit the fourth byte is a single function number, here 7. The state byte 0x02
  // counts as on, so on is not limited to the value 1.
  s = decodeLocoEvent(evt(0xC2, {0x31, 0x03, 0x00, 0x07, 0x02}), at);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[0].Function, 7);
  EXPECT_TRUE((*s)[0].FunctionOn);

  // Refused are a group number past 9, a speed event one byte short and a well-formed payload that
  // came as an ACK. The decoder returns nothing instead of a partly filled event.
  for (const dravo::Packet& p :
       {evt(0xC2, {0x31, 0x03, 0x00, 0x8A, 0x11}), evt(0xC1, {0x31, 0x03, 0x00, 0x85}),
        evt(0xC1, {0x31, 0x03, 0x00, 0x85, 0x40}, dravo::kACK)})
    EXPECT_FALSE(decodeLocoEvent(p, at));

  // The low hex digit decides how the high one is read: 3 means 28 steps in 0x31 but 27 in 0x32,
  // and 4 means 126 in 0x41 but 28 in 0x42. A combination outside the table gives 0, which stands
  // for unknown and not for a step count.
  for (const auto& [b0, stufen] : std::vector<std::pair<uint8_t, int64_t>>{{0x11, 14},
                                                                           {0x31, 28},
                                                                           {0x41, 126},
                                                                           {0x12, 14},
                                                                           {0x32, 27},
                                                                           {0x42, 28},
                                                                           {0x21, 0},
                                                                           {0x03, 0},
                                                                           {0x34, 0}})
    EXPECT_EQ(fahrstufenVon(b0), stufen) << int(b0);
}

TEST(OstrelEreignisse, GateBoosterAndAccessoryCVEvents) {
  const base::Time at = base::SimClock::kDefaultStart;
  // The value is two bytes, high byte first: 0x01 0x2C = 300. The last four bytes are flags in the
  // order in progress, valid, left sensor, right sensor, so a payload of seven bytes is refused as
  // a whole.
  std::optional<driver::LocoEvent> t =
      decodeTachrinEvent(evt(0x9D, {0x07, 0x02, 0x01, 0x2C, 0x01, 0x00, 0x01, 0x00}), at);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Kind, "tachrin");
  EXPECT_EQ(t->Address, 7);
  ASSERT_TRUE(t->Tachrin);
  EXPECT_EQ(t->Tachrin->Kind, 2);
  EXPECT_EQ(t->Tachrin->Value, 300);
  EXPECT_TRUE(t->Tachrin->InProgress);
  EXPECT_FALSE(t->Tachrin->Valid);
  EXPECT_TRUE(t->Tachrin->SensorLeft);
  EXPECT_FALSE(t->Tachrin->SensorRight);
  EXPECT_FALSE(decodeTachrinEvent(evt(0x9D, {0x07, 0x02, 0x01, 0x2C, 0x01, 0x00, 0x01}), at));

  // The status bytes are handed on raw, not interpreted. Six bytes are taken, while four and two
  // are refused.
  std::optional<driver::LocoEvent> b =
      decodeBoosterStatusEvent(evt(0x90, {0x01, 0x01, 0x00, 0x02, 0x02, 0x01}), at);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Kind, "boosterstatus");
  EXPECT_EQ(b->BoosterStatus, (Bytes{0x01, 0x01, 0x00, 0x02, 0x02, 0x01}));
  EXPECT_FALSE(decodeBoosterStatusEvent(evt(0x90, {0x01, 0x01, 0x00, 0x02}), at));
  EXPECT_FALSE(decodeBoosterStatusEvent(evt(0x90, {0x01, 0x01}), at));

  // Wire address and CV are both low byte first. 0x04 0x81 loses the flag bit and gives 0x0104 =
  // 260; the CV is sent counted from zero, so 0xFF 0x03 = 1023 becomes CV 1024.
  std::optional<zubehoerCVAntwort> z =
      decodeAccessoryCVEvent(evt(0xC6, {0x31, 0x04, 0x81, 0x82, 0xFF, 0x03, 0x2A}));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->draht, 260);
  EXPECT_EQ(z->cv, 1024);
  EXPECT_EQ(z->wert, 42);
  // Each packet breaks one condition: a low digit of the first byte other than 1, an operation
  // byte of 0x80 instead of 0x82, a missing value byte, and an ACK in place of an event.
  for (const dravo::Packet& p :
       {evt(0xC6, {0x02, 0x04, 0x00, 0x82, 0x00, 0x00, 0x2A}),
        evt(0xC6, {0x01, 0x04, 0x00, 0x80, 0x00, 0x00, 0x2A}),
        evt(0xC6, {0x01, 0x04, 0x00, 0x82, 0x00, 0x00}),
        evt(0xC6, {0x01, 0x04, 0x00, 0x82, 0x00, 0x00, 0x2A}, dravo::kACK)})
    EXPECT_FALSE(decodeAccessoryCVEvent(p));
}

// The chain without a stream: a channel and a context of the test's.
class OstrelKette : public OstrelSim {
 protected:
  // Feeds one packet through the chain as if it came from the fake station's host. The result
  // tells the stream owner whether to go on; false means the stream ends.
  bool rein(const dravo::Packet& p) { return treiber->ereignisKette(p, "127.0.0.2", ziel); }
  // Empties the channel without waiting, so the result holds just what was delivered up to now,
  // oldest first.
  std::vector<driver::LocoEvent> raus() {
    std::vector<driver::LocoEvent> out;
    while (std::optional<driver::LocoEvent> e = kanal.tryRecv()) out.push_back(*e);
    return out;
  }

  // Room for four events, small enough that a test can fill it. The counts in the full-channel
  // test depend on this number.
  base::Chan<driver::LocoEvent> kanal = base::Chan<driver::LocoEvent>::make(4);
  base::WithCancel kontext = base::withCancel(base::Context::background());
  driver::StreamLauf lauf{uhr.now()};
  // Built from the three members above, one of them by pointer, so it has to stay declared after
  // them: members are initialised in the order of their declaration.
  ereignisZiel ziel{kanal, kontext.ctx, &lauf};
};

TEST_F(OstrelKette, EachPacketGoesToTheFirstDecoderThatTakesIt) {
  Zeilen zeilen;
  driver::Abo<int64_t> cv1024 = treiber->WatchProgCV(1024);
  driver::Abo<driver::CVAnswer> pom = treiber->WatchPOMCV(3, 29);
  // Here the CV number comes high byte first and counted from zero: 0x03 0xFF = 1023 is CV 1024,
  // which matches the waiter registered above, and 0x2A is the value 42.
  EXPECT_TRUE(rein(evt(0xC8, {0x00, 0x00, 0x03, 0xFF, 0x2A})));
  EXPECT_EQ(cv1024.c.tryRecv(), std::optional<int64_t>(42));
  // Operation 2 marks an answer. The address is 3 once the flag bit 0x80 is dropped, and 0x1C 0x00
  // = 28 means CV 29, the pair the second waiter asked for.
  EXPECT_TRUE(rein(evt(0xC5, {0x31, 0x03, 0x80, 0x02, 0x1C, 0x00, 0x05})));
  std::optional<driver::CVAnswer> a = pom.c.tryRecv();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Value, 5);
  EXPECT_TRUE(a->Exakt);
  // A write's echo (operation 0) is no answer: nobody takes it.
  EXPECT_TRUE(rein(evt(0xC5, {0x31, 0x03, 0x00, 0x00, 0x1C, 0x00, 0x06})));
  EXPECT_FALSE(pom.c.tryRecv());
  // The accepted answer left one log line. The echo with value 6 left none.
  EXPECT_EQ(zeilen.alle(), (std::vector<std::string>{"MFX-SNIFF: LocoCV addr=3 cv=29 wert=5"}));

  // Now packets that no decoder takes, mixed with one that is taken. The chain still returns true
  // for each, since an unusable packet must not end the stream.
  EXPECT_TRUE(rein(evt(0xC2, {0x31, 0x03, 0x00, 0x8A, 0x11})));
  EXPECT_TRUE(rein(evt(0x90, {0x01, 0x01, 0x00, 0x02})));
  EXPECT_TRUE(rein(evt(0x90, {0x01, 0x01, 0x00})));
  // An ACK is no event, so its command 0x7F does not show up in the unknown counts below.
  EXPECT_TRUE(rein(evt(0x7F, {}, dravo::kACK)));
  EXPECT_TRUE(rein(evt(0xCC, {0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})));
  // The counts are per command: the refused echo (0xC5), the function group 10 (0xC2), the
  // four-byte booster status (0x90) and the identity with address 0 (0xCC).
  EXPECT_EQ(treiber->UnknownEvents(),
            (std::map<uint8_t, int64_t>{{0x90, 1}, {0xC2, 1}, {0xC5, 1}, {0xCC, 1}}));
  std::vector<driver::LocoEvent> e = raus();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Kind, "boosterstatus");
  // The run counts what went into the channel. The two CV answers went to their waiters and are
  // not part of it.
  EXPECT_EQ(lauf.Stand().Ereignisse, 1);
}

TEST_F(OstrelKette, AFullChannelDropsWithoutWaitingButAnAccessoryEventWaits) {
  // Six speed events meet four places: four are counted as delivered and two are dropped at once.
  // A dropped event was still recognised, so it does not become an unknown one.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(rein(evt(0xC1, {0x31, 0x03, 0x00, 0x80, 0x0A})));
  EXPECT_EQ(lauf.Stand().Ereignisse, 4);
  EXPECT_TRUE(treiber->UnknownEvents().empty());
  const base::Time t0 = uhr.now();
  // The channel is still full, so the accessory event waits for a place, 250ms on the simulated
  // clock. It then gives up and is counted under its command, but the stream goes on.
  EXPECT_TRUE(rein(evt(0xC4, {0x01, 0x05, 0x00, 0x81})));
  EXPECT_EQ(uhr.now().sub(t0), 250ms);
  EXPECT_EQ(treiber->UnknownEvents(), (std::map<uint8_t, int64_t>{{0xC4, 1}}));
  // Room within the wait: the event goes in.
  aufgaben.go([this](base::Context) {
    uhr.sleep(100ms);
    (void)kanal.tryRecv();
  });
  // The helper takes one event out after 100ms, which ends the wait early: 250ms + 100ms = 350ms
  // since t0, and the delivered count rises from 4 to 5.
  EXPECT_TRUE(rein(evt(0xC4, {0x02, 0x05, 0x00, 0x89})));
  EXPECT_EQ(uhr.now().sub(t0), 350ms);
  EXPECT_EQ(lauf.Stand().Ereignisse, 5);
  std::vector<driver::LocoEvent> e = raus();
  // Three of the first four speed events are left, with the accessory event behind them. The low
  // digit 2 of its first byte makes it motorola.
  ASSERT_EQ(e.size(), 4u);
  ASSERT_TRUE(e.back().Zubehoer);
  EXPECT_EQ(e.back().Zubehoer->Protocol, "motorola");
  // A context that ends during a delivery ends the stream.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rein(evt(0xC1, {0x31, 0x03, 0x00, 0x80, 0x0A})));
  // The channel is full again at this point, so the delivery cannot succeed and the ended context
  // decides. It ends the stream for the speed event as well as for the waiting accessory event.
  kontext.cancel();
  EXPECT_FALSE(rein(evt(0xC1, {0x31, 0x03, 0x00, 0x80, 0x0A})));
  EXPECT_FALSE(rein(evt(0xC4, {0x01, 0x05, 0x00, 0x81})));
}

TEST_F(OstrelSim, AFullChannelLosesSpeedEventsWhileRequestsAreAnswered) {
  halten();
  // The speed byte is the running number, so the first event taken out later shows which ones were
  // kept.
  for (int i = 0; i < 300; ++i)
    fake.ereignis(0xC1, {0x31, 0x03, 0x00, 0x80, static_cast<uint8_t>(i)});
  uhr.waitIdle();
  ASSERT_TRUE(treiber->SetLocoSpeed({}, dev, {.Address = 3, .Protocol = "dcc", .Speed = 1}));
  // The subscriber's channel holds 256, and the request above was answered although nobody read
  // from it. A delivery that blocked would keep the stream from seeing the answer.
  EXPECT_EQ(events.len(), 256u);
  std::optional<driver::LocoEvent> erstes = events.tryRecv();
  ASSERT_TRUE(erstes);
  // Speed 0 belongs to the first event sent: a full channel keeps the oldest events and drops the
  // newest.
  EXPECT_EQ(erstes->Speed, 0);
  EXPECT_FALSE(treiber->LetztesStreamEnde(dev));

  abo.cancel();
  ASSERT_TRUE(zu(events));
  std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, "lokal");
  // Only delivered events count, not the dropped ones, and the one the test took out by hand is
  // included.
  EXPECT_EQ(ende->Ereignisse, 256);
  EXPECT_GT(ende->RxPakete, 256);  // the datagrams that fitted the socket, and the answers
  EXPECT_GE(ende->TxPakete, 2);
  EXPECT_GT(ende->RxBytes, 0);
  EXPECT_GE(ende->Ende, ende->Beginn);
  // Another host's stream never ended.
  driver::Device anders = dev;
  anders.Host = "127.0.0.3";
  EXPECT_FALSE(treiber->LetztesStreamEnde(anders));
}

// A stream whose reads fail with a given error once the test says so.
class kaputtStrom final : public packetStream {
 public:
  explicit kaputtStrom(base::Error e) : e_(std::move(e)) {}
  base::Result<void> Send(uint8_t, std::span<const uint8_t>) override { return {}; }
  // Nobody sends on los_, so the read blocks until the channel is closed. From then on each read
  // fails at once with the given error.
  base::Result<dravo::Packet> Read() override {
    (void)los_.recv();
    return base::fail(e_);
  }
  base::Result<dravo::Packet> Request(uint8_t, std::span<const uint8_t>, base::Duration) override {
    return base::fail("nicht benutzt");
  }
  // Has to release a blocked read too, or the reader would hang when the stream is closed before
  // brechen(). closeOnce lets both run in either order.
  base::Result<void> Close() override {
    (void)los_.closeOnce();
    return {};
  }
  void brechen() { (void)los_.closeOnce(); }

 private:
  base::Error e_;
  base::Chan<base::Unit> los_ = base::Chan<base::Unit>::make(0);
};

TEST_F(OstrelSim, AReadErrorEndsTheStreamByItsKind) {
  struct Fall {
    base::Error fehler;
    std::string weg;
  };
  // The end is classed by the kind of error and, for a closed connection, also by its text: both
  // forms count as eof. A socket closed on this side is lokal, and another failure is lesefehler.
  // The error text is kept as the reason.
  for (const Fall& f : std::vector<Fall>{
           {net::eofError(), "eof"},
           {base::Error("Verbindung geschlossen"), "eof"},
           {net::closedError("read", "udp", "127.0.0.1:5", "127.0.0.2:11092"), "lokal"},
           {base::Error("read udp: connection refused"), "lesefehler"}}) {
    SCOPED_TRACE(f.weg);
    auto s = std::make_shared<kaputtStrom>(f.fehler);
    // Must be set before halten() opens the stream. The lambda shares ownership of this round's
    // stream, so the test can still break it after the driver has it.
    treiber->dialStreamSetzen([s](const std::string&, int,
                                  base::Duration) -> base::Result<std::shared_ptr<packetStream>> {
      return std::shared_ptr<packetStream>(s);
    });
    halten();
    // True is the opposite of what the station is set to below, so a value that outlived the
    // stream would be noticed.
    treiber->accOffsetMerken("127.0.0.2", true);
    s->brechen();
    ASSERT_TRUE(zu(events));
    std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
    ASSERT_TRUE(ende);
    EXPECT_EQ(ende->Weg, f.weg);
    EXPECT_EQ(ende->Grund, f.fehler.message());
    // The turnout offset is read again after the end.
    fake.einstellung(false, 1);
    ASSERT_TRUE(treiber->accOffsetFuer(dev));
    EXPECT_FALSE(*treiber->accOffsetFuer(dev));
  }
}

TEST(OstrelMfxHub, WaitersHostsQueuesAndCancel) {
  base::SimClock uhr;
  mfxHub hub(uhr);
  // An empty host takes answers from every station, a named one only those of its own. Both also
  // filter by sub-type.
  driver::Abo<locoInfoAnswer> alle = hub.watchInfo(0x02, ""), a = hub.watchInfo(0x02, "A");
  hub.deliverInfo(0x02, 258, {0x01}, "B");
  hub.deliverInfo(0x03, 258, {0x02}, "B");
  std::optional<locoInfoAnswer> x = alle.c.tryRecv();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->subType, 2);
  EXPECT_EQ(x->addr, 258);
  EXPECT_EQ(*x->data, Bytes{0x01});
  EXPECT_EQ(x->host, "B");
  EXPECT_FALSE(alle.c.tryRecv());
  EXPECT_FALSE(a.c.tryRecv());
  // One unread answer holds the queue.
  hub.deliverInfo(0x02, 1, {}, "A");
  // Lost for both waiters, as neither has read address 1 yet. The hub drops the newer answer
  // instead of waiting for a slow reader.
  hub.deliverInfo(0x02, 2, {}, "A");
  EXPECT_EQ(a.c.tryRecv().value().addr, 1);
  EXPECT_FALSE(a.c.tryRecv());
  EXPECT_EQ(alle.c.tryRecv().value().addr, 1);
  // Two waiters on the same sub-type share one key. The key goes away with its last waiter, as the
  // empty list further down shows.
  EXPECT_EQ(hub.infoSchluessel(), std::vector<int64_t>{2});
  a.cancel();
  alle.cancel();
  // Cancelling a second time has no effect.
  alle.cancel();
  hub.deliverInfo(0x02, 3, {}, "A");
  EXPECT_FALSE(alle.c.tryRecv());
  EXPECT_TRUE(hub.infoSchluessel().empty());

  // Identities queue four; a zero time is stamped at delivery.
  driver::Abo<mfxLocoID> ids = hub.watchID(""), nurA = hub.watchID("A");
  // The fifth identity finds the queue full and is dropped, so the addresses 1 to 4 remain. The
  // waiter for host A sees none of them.
  for (int i = 1; i <= 5; ++i) hub.deliverID(3, i, 0x100 + i, "B", base::Time{});
  std::vector<int64_t> gesehen;
  while (std::optional<mfxLocoID> id = ids.c.tryRecv()) {
    gesehen.push_back(id->Addr);
    EXPECT_EQ(id->Zeit, uhr.now());
    EXPECT_EQ(id->Host, "B");
  }
  EXPECT_EQ(gesehen, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_FALSE(nurA.c.tryRecv());
  // A time that is already set is kept, even one five seconds in the past.
  const base::Time frueher = uhr.now().add(-5s);
  hub.deliverID(3, 9, 0x109, "A", frueher);
  EXPECT_EQ(nurA.c.tryRecv().value().Zeit, frueher);
  nurA.cancel();
  hub.deliverID(3, 9, 0x109, "A", frueher);
  EXPECT_FALSE(nurA.c.tryRecv());

  // Progress reaches every progress waiter, one value at a time.
  driver::Abo<int64_t> p1 = hub.watchProgress(), p2 = hub.watchProgress();
  hub.deliverProgress(10);
  // Both waiters still hold 10, so 20 is lost. After reading, the next value gets through again,
  // which is how p2 receives 30.
  hub.deliverProgress(20);
  EXPECT_EQ(p1.c.tryRecv(), std::optional<int64_t>(10));
  EXPECT_EQ(p2.c.tryRecv(), std::optional<int64_t>(10));
  p1.cancel();
  hub.deliverProgress(30);
  EXPECT_FALSE(p1.c.tryRecv());
  EXPECT_EQ(p2.c.tryRecv(), std::optional<int64_t>(30));
}

TEST(OstrelMfxHub, Decoding) {
  // This event carries the address high byte first, 0x01 0x02 = 258, unlike the locomotive events.
  // Five bytes are the minimum; what follows the sub-type is data and may be empty.
  std::optional<locoInfoEvent> i = decodeLocoInfoEvent(evt(0xC9, {0x3E, 0x03, 0x01, 0x02, 0x05}));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->addr, 258);
  EXPECT_EQ(i->sub, 5);
  EXPECT_TRUE(i->data.empty());
  i = decodeLocoInfoEvent(evt(0xC9, {0x3E, 0x03, 0x00, 0x07, 0x02, 0xAA, 0xBB}));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->data, (Bytes{0xAA, 0xBB}));
  EXPECT_FALSE(decodeLocoInfoEvent(evt(0xC9, {0x3E, 0x03, 0x01, 0x02})));
  EXPECT_FALSE(decodeLocoInfoEvent(evt(0xC9, {0x3E, 0x03, 0x01, 0x02, 0x05}, dravo::kACK)));

  // Address and UID are both low byte first: 0x02 0x01 = 258, and 78 56 34 12 reads as 0x12345678.
  // The eighth byte is ignored.
  std::optional<mfxLocoID> id =
      decodeLocoIDEvent(evt(0xCC, {0x03, 0x02, 0x01, 0x78, 0x56, 0x34, 0x12, 0xFF}));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Protocol, 3);
  EXPECT_EQ(id->Addr, 258);
  EXPECT_EQ(id->UID, 0x12345678u);
  // The decoder leaves the time at zero, and the hub stamps it at delivery.
  EXPECT_EQ(id->Zeit, base::Time{});
  // Address 0, UID 0 and a UID one byte short are each refused.
  for (const Bytes& b :
       {Bytes{0x03, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12},
        Bytes{0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}, Bytes{0x03, 0x02, 0x01, 0x78, 0x56, 0x34}})
    EXPECT_FALSE(decodeLocoIDEvent(evt(0xCC, b)));
}

TEST_F(OstrelSim, TheStreamFeedsTheMfxHub) {
  Zeilen zeilen;
  halten();
  driver::Abo<locoInfoAnswer> info = treiber->mfx.watchInfo(0x02, "127.0.0.2");
  driver::Abo<mfxLocoID> ids = treiber->mfx.watchID("");
  driver::Abo<int64_t> fortschritt = treiber->mfx.watchProgress();
  fake.ereignis(0xC9, {0x3E, 0x03, 0x00, 0x05, 0x02, 0x10});
  // The top bit of the UID is set, so it has to stay unsigned on its way through the hub and into
  // the log line.
  fake.ereignis(0xCC, {0x03, 0x05, 0x00, 0x01, 0x00, 0x00, 0x80});
  uhr.waitIdle();
  std::optional<locoInfoAnswer> a = info.c.tryRecv();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->addr, 5);
  EXPECT_EQ(*a->data, Bytes{0x10});
  std::optional<mfxLocoID> id = ids.c.tryRecv();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Addr, 5);
  EXPECT_EQ(id->UID, 0x80000001u);
  EXPECT_EQ(id->Host, "127.0.0.2");
  EXPECT_EQ(id->Zeit, uhr.now());
  EXPECT_EQ(zeilen.mit("MFX-SNIFF: LocoInfo sub=0x02 addr=5 data=10 (127.0.0.2)"), 1u);
  EXPECT_EQ(zeilen.mit("MFX-SNIFF: LocoID proto=3 addr=5 uid=0x80000001 (127.0.0.2)"), 1u);

  // BUSY replies to a pending 0xC9 carry the module's progress, unless the request is 0x21.
  fake.skript(0xC9, {.busy = 2, .busyPayload = {0x00, 42}});
  heldResp r = treiber->requestViaCtxAntwort({}, 0xC9, {0x3E, 0x00, 0x00, 0x00, 0x01}, 2s, dev);
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_EQ(fortschritt.c.tryRecv(), std::optional<int64_t>(42));
  fake.skript(0xC9, {.busy = 2, .busyPayload = {0x00, 43}});
  // The last request byte, 0x21, makes the BUSY itself the answer: its payload comes back to the
  // caller with busy set, and the progress waiters get nothing.
  r = treiber->requestViaCtxAntwort({}, 0xC9, {0x3E, 0x00, 0x00, 0x00, 0x21}, 2s, dev);
  ASSERT_FALSE(r.err) << r.err->message();
  EXPECT_TRUE(r.busy);
  EXPECT_EQ(r.payload, (Bytes{0x00, 43}));
  EXPECT_FALSE(fortschritt.c.tryRecv());
  // A refusal of the tunnel says what kind it is.
  fake.nack(0xC9, {0x3E});
  r = treiber->requestViaCtxAntwort({}, 0xC9, {0x3E, 0x00, 0x00, 0x00, 0x01}, 2s, dev);
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err->message(),
              MatchesRegex("NACK für 0xC9 \\(pno 0x[0-9A-F]{2}, Ostrel-Tunnel \\(Bus-Antwort blieb "
                           "aus, Prüfsumme, oder Adresse ist kein Prograv\\), Antwort 3E\\): vom "
                           "Gerät abgelehnt \\(NACK\\)"));
  EXPECT_TRUE(r.err->is(dravo::kNACKAbgelehnt));
}

TEST(OstrelDiagnose, WordsAndLines) {
  for (const auto& [t, w] : std::vector<std::pair<uint8_t, std::string>>{
           {0x21, "ACK"}, {0x22, "EVT"}, {0x23, "BUSY"}, {0x3F, "NACK"}, {0x20, "Typ 0x20"}})
    EXPECT_EQ(paketTypWort(t), w);
  EXPECT_EQ(locoInfoKopf(Bytes{0x01, 0x02}), "bytes 01 02");
  // From five bytes on the header is decoded: 0x3E = 62, SID 0x01 0x02 = 258, then the sub-type.
  // With two bytes only the raw dump is left.
  EXPECT_EQ(locoInfoKopf(Bytes{0x3E, 0x03, 0x01, 0x02, 0x05}),
            "prog 62 SID 258 sub 0x05 bytes 3E 03 01 02 05");
  // The class of a refusal is taken from the length of its payload alone: none, one and five bytes
  // have a meaning, and three are reported as unknown with their count.
  EXPECT_EQ(nackKlasse0xC9(Bytes{}), "Ostrel im Firmware-Update");
  EXPECT_THAT(nackKlasse0xC9(Bytes{0x01}), ::testing::StartsWith("Ostrel-Tunnel"));
  EXPECT_EQ(nackKlasse0xC9(Bytes{1, 2, 3}), "unbekannte Form (3 Bytes)");
  EXPECT_EQ(nackKlasse0xC9(Bytes{1, 2, 3, 4, 5}), "Programmer hat abgelehnt (5-Byte-Echo)");

  Zeilen zeilen;
  const Bytes info{0x3E, 0x03, 0x00, 0x05, 0x01}, job{0x3E, 0x03, 0x00, 0x05, 0x32};
  // Repeated BUSY replies are thinned out: of fifteen, only sends 1, 5, 10 and 15 are logged. The
  // elapsed time is rounded to milliseconds, 1234567us to 1.235s.
  for (int n = 1; n <= 15; ++n) diagAntwort("h", 0x23, 0xC9, 7, info, 1234567us, n);
  std::vector<std::string> z = zeilen.alle();
  ASSERT_EQ(z.size(), 4u);
  for (size_t i = 0; i < z.size(); ++i)
    EXPECT_THAT(z[i], HasSubstr(base::sprintf("(Sendung %d)", std::vector<int>{1, 5, 10, 15}[i])));
  EXPECT_EQ(z[0],
            "MFX-0xC9 ← h: BUSY pno 0x07 nach 1.235s (Sendung 1), prog 62 SID 5 sub 0x01 bytes 3E "
            "03 00 05 01");
  // These three calls add no line: the send and the ACK for the payload ending in 0x32, and a send
  // of another command than 0xC9.
  diagSende("h", 0xC9, 7, true, job, 1);
  diagAntwort("h", 0x21, 0xC9, 7, job, 1ms, 1);
  diagSende("h", 0xC2, 7, true, info, 1);
  EXPECT_EQ(zeilen.alle().size(), 4u);
  diagSende("h", 0xC9, 7, true, info, 2);
  // Without a packet number the 7 passed here is not printed.
  diagSende("h", 0xC9, 7, false, info, 3);
  diagAntwort("h", 0x3F, 0xC9, 7, Bytes{}, 2ms, 2);
  z = zeilen.alle();
  ASSERT_EQ(z.size(), 7u);
  EXPECT_EQ(z[4], "MFX-0xC9 → h: Sendung 2, pno 0x07, prog 62 SID 5 sub 0x01 bytes 3E 03 00 05 01");
  EXPECT_EQ(
      z[5],
      "MFX-0xC9 → h: Sendung 3, ohne Paketnummer, prog 62 SID 5 sub 0x01 bytes 3E 03 00 05 01");
  EXPECT_EQ(z[6],
            "MFX-0xC9 ← h: NACK pno 0x07 nach 2ms (Sendung 2), bytes  — Ostrel im Firmware-Update");

  const base::Time t0 = base::SimClock::kDefaultStart;
  // The limit works per host and packet number: the first line is written, the repeat after 9s is
  // swallowed, and the one after 10s appears again. Number 0x13 has its own limit, so three of the
  // four calls give a line, 7 + 3 = 10.
  diagFremdeAntwort("10.9.9.9", 0x21, 0xC1, 0x12, Bytes{0x01}, uint8_t{0x13}, t0);
  diagFremdeAntwort("10.9.9.9", 0x21, 0xC1, 0x12, Bytes{0x01}, uint8_t{0x13}, t0.add(9s));
  diagFremdeAntwort("10.9.9.9", 0x21, 0xC1, 0x12, Bytes{0x01}, std::nullopt, t0.add(10s));
  diagFremdeAntwort("10.9.9.9", 0x21, 0xC1, 0x13, Bytes{}, std::nullopt, t0.add(10s));
  z = zeilen.alle();
  ASSERT_EQ(z.size(), 10u);
  EXPECT_EQ(z[7],
            "Ostrel 10.9.9.9: späte/fremde Antwort ACK auf 0xC1 (pno 0x12, erwartet 0x13) — "
            "ignoriert, gehört zu einer aufgegebenen Anfrage. Bytes 01");
  EXPECT_EQ(z[8],
            "Ostrel 10.9.9.9: Antwort ACK auf 0xC1 (pno 0x12) ohne offene Anfrage — späte Antwort "
            "einer aufgegebenen. Bytes 01");
}

TEST(OstrelDiagnose, TheRateLimitIsSafeForManyStreams) {
  Zeilen zeilen;
  base::TaskGroup g;
  const base::Time t0 = base::SimClock::kDefaultStart;
  for (int s = 0; s < 8; ++s)
    g.go([s, t0](base::Context) {
      // Each task cycles through four packet numbers at one fixed time, so only its first call per
      // number may log: 8 hosts times 4 numbers = 32 lines. A race on the shared limit state would
      // show as another count.
      for (int i = 0; i < 200; ++i)
        diagFremdeAntwort("10.8.0." + std::to_string(s), 0x21, 0xC1, static_cast<uint8_t>(i % 4),
                          Bytes{}, std::nullopt, t0);
    });
  g.stop();
  EXPECT_EQ(zeilen.alle().size(), 32u);
}

TEST_F(OstrelSim, ACallerGivingUpIsLogged) {
  // The station stays silent, so only the caller's cancel after 100ms can end the request before
  // its timeout of 1s.
  fake.skript(0xC2, {.still = true});
  halten();
  Zeilen zeilen;  // after the stream's first analog status read
  base::WithCancel c = base::withCancel(base::Context::background());
  aufgaben.go([&](base::Context) {
    uhr.sleep(100ms);
    c.cancel();
  });
  heldResp r = treiber->requestViaCtxAntwort(c.ctx, 0xC2, {0x31, 0x03, 0x00, 0x01, 0x01}, 1s, dev);
  ASSERT_TRUE(r.err);
  // Lets the other tasks finish their work first, so the line is there when it is counted.
  uhr.waitIdle();
  std::vector<std::string> z = zeilen.alle();
  ASSERT_EQ(z.size(), 1u);
  EXPECT_THAT(z[0], MatchesRegex("Ostrel 127\\.0\\.0\\.2: Anfrage 0xC2 \\(pno 0x[0-9A-F]{2}\\) vom "
                                 "Aufrufer aufgegeben nach 100ms und 1 Sendung\\(en\\) — kein "
                                 "weiterer Poll, keine Antwort mehr erwartet\\."));
}

TEST_F(OstrelKette, TheSniffSwitchGatesOnlyTheUnknownLine) {
  struct Fall {
    const char* wert;
    bool an;
  };
  // Only a 1 switches it on, and blanks around it are allowed. An unset variable, the word true
  // and 11 all leave it off.
  for (const Fall& f : std::vector<Fall>{
           {nullptr, false}, {"0", false}, {"true", false}, {"11", false}, {" 1 ", true}}) {
    SCOPED_TRACE(f.wert ? f.wert : "(nicht gesetzt)");
    mfxSniffStarten([&](const char* name) {
      return std::string_view(name) == "DRAVO_MFX_SNIFF" ? f.wert : nullptr;
    });
    Zeilen zeilen;
    EXPECT_TRUE(rein(dravo::Packet{
        .Type = dravo::kEVT, .Cmd = 0x7F, .Pno = 9, .Payload = Bytes{0x01, 0x0A, 0xFF}}));
    // An empty payload still gives a line, with len=0 and nothing after data=. The command is
    // printed in hex, the packet number in decimal.
    EXPECT_TRUE(rein(dravo::Packet{
        .Type = dravo::kEVT, .Cmd = 0x7E, .Pno = 10, .Payload = json::Bytes::makeEmpty()}));
    EXPECT_TRUE(rein(evt(0x3B, {0x11, 0x04, 0x00, 0x00, 0x03, 0x07})));
    std::vector<std::string> erwartet;
    if (f.an)
      erwartet = {"MFX-SNIFF: UNBEKANNT cmd=0x7F pno=9 len=3 data=01 0A FF",
                  "MFX-SNIFF: UNBEKANNT cmd=0x7E pno=10 len=0 data="};
    // A decoded packet is logged in every case, whatever the switch says.
    erwartet.push_back("MFX-SNIFF: RailcomCV modul=4 kanal=0 addr=3 wert=7");
    EXPECT_EQ(zeilen.alle(), erwartet);
  }
  // The switch outlives the test, and the last case left it on. Reading the real environment again
  // keeps later tests from getting extra lines.
  mfxSniffStarten([](const char* name) { return std::getenv(name); });
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
