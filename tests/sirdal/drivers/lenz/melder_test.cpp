/*
 * Tests occupancy feedback, from the decoding of single address and data pairs up to subscriptions
 * on the simulated station. A subscription polls the configured modules in two halves, delivers a
 * first picture of eight contacts per module and then reports changes from broadcasts. Modules
 * that are not configured are learnt when heard twice within a minute. Module numbers start at 1
 * while wire addresses start at 0, so module 3 appears as 02 in the telegrams. The event channel
 * closes when the connection ends, and the driver remembers the way it ended.
 */
#include "sirdal/drivers/lenz/melder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_xpressnet.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/lenz/hilfe.h"
#include "sirdal/drivers/lenz/lenz.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

using namespace std::chrono_literals;
using Antwort = fakes::FakeXpressNet::Antwort;
using FBytes = fakes::FakeXpressNet::Bytes;
using test::hx;
using test::tg;

TEST(LenzMelderTelegramm, RequestsAndPairs) {
  // The last data byte selects the half: 80 for contacts 1 to 4, 81 for contacts 5 to 8.
  EXPECT_EQ(hex(*melderAnfrage(0, false)->Bytes()), "FF FE 42 00 80 C2");
  EXPECT_EQ(hex(*melderAnfrage(127, true)->Bytes()), "FF FE 42 7F 81 BC");
  base::Result<Telegramm> weg = melderAnfrage(128, false);
  ASSERT_FALSE(weg);
  EXPECT_TRUE(weg.error().is(driver::kBefehlUngueltig));
  EXPECT_EQ(weg.error().message(), "Befehl ungültig: lenz: Melderadresse 128 außerhalb 0…127");

  // The low digit of the header counts the data bytes, so 44 holds two pairs. 51 splits into type
  // 2 (bits 5 and 6), the upper half (bit 4) and contact bits 1.
  std::vector<melderStelle> s = melderStellen(tg(0x44, {0x02, 0x51, 0x09, 0xC3}, true));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Adresse, 2);
  EXPECT_TRUE(s[0].Oben);
  EXPECT_EQ(s[0].Bits, 1);
  EXPECT_EQ(s[0].Art, 2);
  EXPECT_EQ(s[1].Adresse, 9);
  EXPECT_FALSE(s[1].Oben);
  EXPECT_EQ(s[1].Bits, 3);
  EXPECT_EQ(s[1].Art, 2);  // the I bit is ignored
  // Refused in turn: a length that disagrees with the header, an incomplete pair, an odd byte left
  // over after a pair, and a foreign header.
  for (const Telegramm& t : {tg(0x43, {0x02, 0x51}, true), tg(0x42, {0x02}, true),
                             tg(0x43, {0x02, 0x51, 0x03}, true), tg(0x52, {0x02, 0x51}, true)})
    EXPECT_TRUE(melderStellen(t).empty()) << t.String();
  EXPECT_TRUE(istMelderRundruf(tg(0x42, {0x02, 0x51}, true)));
  EXPECT_FALSE(istMelderRundruf(tg(0x42, {0x02, 0x51}, false)));
  // An answer must fit both the address and the half that was asked; 41 differs from 51 only in
  // bit 4, the half.
  EXPECT_TRUE(istMelderAntwort(tg(0x42, {0x02, 0x51}), 2, true));
  EXPECT_FALSE(istMelderAntwort(tg(0x42, {0x02, 0x41}), 2, true));
  EXPECT_FALSE(istMelderAntwort(tg(0x42, {0x03, 0x51}), 2, true));
  // A pair replaces its own four bits and leaves the other half untouched, so 0F becomes 1F.
  EXPECT_EQ(anwenden(0x0F, s[0]), 0x1F);
  EXPECT_EQ(anwenden(0xF0, s[1]), 0xF3);
}

class LenzMelder : public ::testing::Test {
 protected:
  // The subscriptions' context is cancelled before the driver is released, so they are told to end
  // while it still exists.
  void TearDown() override {
    k.cancel(std::nullopt);
    treiber.reset();
  }
  std::vector<driver::FeedbackEvent> sammeln(const base::Chan<driver::FeedbackEvent>& c,
                                             base::Duration still = 1s) {
    std::vector<driver::FeedbackEvent> r;
    for (;;) {
      // Stays false when the timeout wins or the channel is closed, and either ends the
      // collection. The quiet time starts anew after each event.
      bool weiter = false;
      base::select(base::recvCase(c,
                                  [&](std::optional<driver::FeedbackEvent> e) {
                                    if (e) r.push_back(std::move(*e));
                                    weiter = e.has_value();
                                  }),
                   base::timeoutCase(uhr, still));
      if (!weiter) return r;
    }
  }
  // "3/5=1" per event.
  static std::vector<std::string> kurz(const std::vector<driver::FeedbackEvent>& es) {
    std::vector<std::string> r;
    for (const auto& e : es)
      r.push_back(base::sprintf("%s/%d=%d", e.ModuleID, e.Channel, e.Occupied ? 1 : 0));
    return r;
  }
  std::vector<std::string> empfangen(size_t ab = 0) { return test::empfangenOhneTakt(fake, ab); }
  // Works on a copy, so the module list of one call does not carry over to the next.
  driver::Device mit(std::vector<int64_t> module) {
    driver::Device d = dev;
    d.FeedbackModules = std::move(module);
    return d;
  }
  // Closed once every value was read.
  bool closed(const base::Chan<driver::FeedbackEvent>& c) {
    for (;;) {
      // On a timeout both stay false, so a channel that is merely quiet does not count as closed.
      bool wert = false, zu = false;
      base::select(base::recvCase(c,
                                  [&](std::optional<driver::FeedbackEvent> e) {
                                    wert = e.has_value();
                                    zu = !wert;
                                  }),
                   base::timeoutCase(uhr, 1s));
      if (!wert) return zu;
    }
  }

  // Declared in order of dependence: the network is built on the clock, and station and driver on
  // the network.
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  fakes::FakeXpressNet fake{netz, "127.0.0.2:5550"};
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ID = "lz", .ProductID = driver::kProduktLenz, .Host = "127.0.0.2"};
  base::WithCancel k = base::withCancel(base::Context::background());
};

// The first picture of a module: all eight contacts in order, with at most one occupied.
std::vector<std::string> alleAcht(const std::string& modul, int besetzt) {
  std::vector<std::string> r;
  for (int c = 1; c <= 8; ++c)
    r.push_back(base::sprintf("%s/%d=%d", modul, c, c == besetzt ? 1 : 0));
  return r;
}

TEST_F(LenzMelder, PollsItsModulesThenFollowsTheBroadcasts) {
  fake.melder(3, 2, true);
  base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(k.ctx, mit({3}), false);
  ASSERT_TRUE(a) << a.error().message();
  // One status request, then both halves of module 3, before the subscription returns.
  EXPECT_EQ(empfangen(), (std::vector<std::string>{"21 24", "42 02 80", "42 02 81"}));
  EXPECT_EQ(kurz(sammeln(a->c)), alleAcht("3", 2));
  ASSERT_EQ(a->module.size(), 1u);
  EXPECT_EQ(a->module[0].Name, "Lenz LR101 3");
  // The missing option tells a configured module from one that was merely heard.
  EXPECT_EQ(a->module[0].Options.find("gehoert"), a->module[0].Options.end());

  // 51 sets the first contact of the upper half, which is contact 5. Contact 2 lies in the other
  // half and did not change, so no event is sent for it.
  fake.rundruf(hx("42 02 51"));
  std::vector<driver::FeedbackEvent> e = sammeln(a->c);
  EXPECT_EQ(kurz(e), (std::vector<std::string>{"3/5=1"}));
  EXPECT_EQ(e[0].SourceID, "lz");

  // The snapshot polls anew and reports the polled module only.
  base::Result<std::vector<driver::FeedbackEvent>> s = treiber->FeedbackSnapshot(k.ctx, mit({3}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 8u);
}

TEST_F(LenzMelder, AHeardModuleIsLearntAtItsSecondBroadcastWithinAMinute) {
  base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(k.ctx, mit({3}), false);
  ASSERT_TRUE(a);
  sammeln(a->c);
  // Wire address 9 is module 10. The first broadcast is only counted; the second delivers the
  // whole picture, not just the contact that was reported.
  fake.rundruf(hx("42 09 41"));
  EXPECT_TRUE(sammeln(a->c).empty());
  fake.rundruf(hx("42 09 41"));
  EXPECT_EQ(kurz(sammeln(a->c)), alleAcht("10", 1));
  base::Result<std::vector<driver::BusModule>> inv = treiber->ScanBus(k.ctx, mit({3}), 1);
  ASSERT_TRUE(inv);
  // The configured module comes first, the learnt one after it with its mark.
  ASSERT_EQ(inv->size(), 2u);
  EXPECT_EQ((*inv)[1].Name, "Lenz LR101 10");
  EXPECT_EQ(json::marshal((*inv)[1].Options.at("gehoert")).value_or(""), "true");
  // A learnt module reports its changes like a polled one.
  fake.rundruf(hx("42 09 40"));
  EXPECT_EQ(kurz(sammeln(a->c)), (std::vector<std::string>{"10/1=0"}));

  // Module 21: the second broadcast 61 s after the first starts the count anew.
  fake.rundruf(hx("42 14 41"));
  // One second beyond the minute, so the later broadcast counts as a first one again.
  uhr.sleep(61s);
  fake.rundruf(hx("42 14 41"));
  EXPECT_TRUE(sammeln(a->c).empty());

  EXPECT_TRUE(treiber->ScanBus(k.ctx, mit({3}), 2)->empty());
}

TEST_F(LenzMelder, WithoutAReadySubscriberHeardBroadcastsAreNotCounted) {
  base::WithCancel eins = base::withCancel(base::Context::background());
  base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(eins.ctx, mit({3}), false);
  ASSERT_TRUE(a);
  eins.cancel(std::nullopt);
  // Drains the cancelled subscription and gives the driver time to drop it before the broadcasts
  // arrive.
  sammeln(a->c);
  fake.rundruf(hx("42 09 41"));
  fake.rundruf(hx("42 09 41"));
  uhr.sleep(1s);
  // Two broadcasts would have taught module 10 to a driver with a subscriber; only the configured
  // module 3 is listed.
  EXPECT_EQ(treiber->ScanBus(k.ctx, mit({3}), 1)->size(), 1u);
}

TEST_F(LenzMelder, WithoutModulesItOnlyListens) {
  // A connection kept by another subscriber of the driver.
  ASSERT_TRUE(treiber->SubscribeLocoEvents(k.ctx, dev));
  const size_t vorher = fake.empfangen().size();
  // These numbers lie outside 1 to 128 and are passed over. One valid module among them, as in the
  // second check, is enough to end listen-only mode.
  driver::Device d = mit({0, 129, -1});
  EXPECT_TRUE(treiber->HoertNurMit(d));
  EXPECT_FALSE(treiber->HoertNurMit(mit({0, 3})));
  base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(k.ctx, d, false);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->module.empty());
  base::Result<std::vector<driver::FeedbackEvent>> s = treiber->FeedbackSnapshot(k.ctx, d);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->empty());
  // Neither the subscription nor the snapshot sent a telegram.
  EXPECT_EQ(fake.empfangen().size(), vorher);
  fake.rundruf(hx("42 00 41"));
  fake.rundruf(hx("42 00 41"));
  // Learning works without any configured module; wire address 0 is module 1.
  EXPECT_EQ(kurz(sammeln(a->c)), alleAcht("1", 1));
  // With modules the snapshot still reports only the polled ones.
  s = treiber->FeedbackSnapshot(k.ctx, mit({3}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 8u);
  EXPECT_EQ((*s)[0].ModuleID, "3");
}

TEST_F(LenzMelder, ABroadcastDuringThePollIsInTheFirstPictureOnce) {
  // The broadcast for the upper half arrives together with the answer for the lower half, before
  // the upper half has been polled. That poll then returns the same state, so contact 5 must
  // appear once in the picture and not again as a change.
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    if (t == hx("42 02 80"))
      return Antwort{.telegramme = {hx("42 02 40")},
                     .roh = fakes::FakeXpressNet::rahmen(0xFD, hx("42 02 51"))};
    if (t == hx("42 02 81")) return Antwort{.telegramme = {hx("42 02 51")}};
    return std::nullopt;
  });
  base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(k.ctx, mit({3}), false);
  ASSERT_TRUE(a);
  EXPECT_EQ(kurz(sammeln(a->c, 3s)), alleAcht("3", 5));
}

TEST_F(LenzMelder, AnUnansweredPollRefusesTheSubscription) {
  // Only feedback requests go unanswered, so the connection itself comes up and the failure is
  // that of the poll.
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    if (t[0] == 0x42) return Antwort{};
    return std::nullopt;
  });
  base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(k.ctx, mit({3}), false);
  ASSERT_FALSE(a);
  EXPECT_EQ(
      a.error().message(),
      "lenz: Rückmelder 3 nicht gelesen: lenz: keine Antwort auf FF FE 42 02 80 C0 binnen 5s");
  // The added text with the module number must not hide the kind of the underlying error.
  EXPECT_TRUE(a.error().is(kKeineAntwort));
  EXPECT_TRUE(treiber->ScanBus(k.ctx, dev, 1)->empty());
}

TEST_F(LenzMelder, TheEndOfTheConnectionIsRememberedAndClosesTheStreams) {
  struct Fall {
    std::string weg;
    std::function<void()> ende;
  };
  const Fall faelle[] = {
      {"wache", [this] { fake.stumm(true); }},
      {"neuaufbau",
       [this] {
         // Unanswered status requests make the Status call below fail, and the connection is then
         // given up by the driver itself. In the other case the station falls silent altogether
         // and the watch on the line ends it.
         fake.skript([](const FBytes& x, int) -> std::optional<Antwort> {
           if (x[0] == 0x21) return Antwort{};
           return std::nullopt;
         });
         (void)treiber->Status(k.ctx, dev);
       }},
  };
  for (const Fall& f : faelle) {
    fake.stumm(false);
    fake.skript(nullptr);
    // A new driver per case has no learnt modules and no remembered end from the case before.
    treiber = New(netz);
    base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(k.ctx, mit({3}), false);
    ASSERT_TRUE(a);
    sammeln(a->c);
    fake.rundruf(hx("42 09 41"));
    fake.rundruf(hx("42 09 41"));
    // Lets the second broadcast take effect, so the learnt module's eight events are delivered and
    // counted before the connection ends.
    sammeln(a->c);
    f.ende();
    uhr.sleep(60s);
    std::optional<driver::StreamEnde> e = treiber->LetztesStreamEnde(dev);
    ASSERT_TRUE(e) << f.weg;
    EXPECT_EQ(e->Weg, f.weg);
    EXPECT_EQ(e->Ereignisse, 8);  // the learnt module; the first picture is not counted
    EXPECT_TRUE(closed(a->c));
    // The device has no configured modules, so an entry here could only be a learnt one that had
    // survived the connection.
    EXPECT_TRUE(treiber->ScanBus(k.ctx, dev, 1)->empty());
  }

  // Listen-only holds no connection: an idle one closes and ends the stream "lokal".
  fake.stumm(false);
  fake.skript(nullptr);
  treiber = New(netz);
  // Opens the connection that the listen-only subscription then shares without keeping it alive.
  ASSERT_TRUE(treiber->Status(k.ctx, dev));
  base::Result<driver::FeedbackAbo> a = treiber->SubscribeFeedback(k.ctx, dev, false);
  ASSERT_TRUE(a);
  uhr.sleep(150s);
  std::optional<driver::StreamEnde> e = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Weg, "lokal");
  EXPECT_TRUE(closed(a->c));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
