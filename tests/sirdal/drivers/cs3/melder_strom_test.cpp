// The station's feedback against the fake: inventory, subscription with its first picture,
// frames, silence, reconnection, rescan and refusals.
#include <gtest/gtest.h>

#include "hilfe.h"
#include "sirdal/drivers/cs3/melder_hoerer.h"

namespace talvor::sirdal::drivers::cs3::test {
namespace {

// The bytes of this UID, 00 42 00 01, reappear in the request prefix counted in
// SocketReadingsMustAgreeTwice.
constexpr uint32_t kGFP = 0x00420001;
constexpr uint32_t kLink = 0x53380001;

// Waits for one value or until the timer fires, whichever comes first. An empty result means
// either a timeout or a closed channel; the two can be told apart only through zu, which is set on
// closure and never reset here. The timer belongs to the simulated clock, so waiting costs no real
// time.
template <class T>
std::optional<T> hole(base::SimClock& uhr, const base::Chan<T>& c, base::Duration frist,
                      bool* zu = nullptr) {
  std::optional<T> aus;
  base::Timer t = uhr.newTimer(frist);
  base::select(base::recvCase(c,
                              [&](std::optional<T> v) {
                                if (!v && zu) *zu = true;
                                aus = std::move(v);
                              }),
               base::recvCase(t.c()));
  t.stop();
  return aus;
}

// Sets up a station with one socket module under device number 7 and a Link S88 under device
// number 1, which has contacts 1–16 directly and 1001–1016 on its first bus. The device binds one
// module of either kind, 1 and 1101. Tests change the fake before or after subscribing to provoke
// each situation.
class Cs3Feedback : public Cs3Sim {
 protected:
  void SetUp() override {
    Cs3Sim::SetUp();
    fake->gfp(kGFP, 7, 1);
    fake->kontakte(7, 1, 16);
    fake->link(kLink, 1, {0, 1, 0, 0});
    fake->kontakte(1, 1, 16);
    fake->kontakte(1, 1001, 1016);
    dev.FeedbackModules = {1, 1101};
  }
  // Picks the contact requests out of the frames that arrived since the last look. Reading them
  // consumes them, so a second call counts from zero.
  std::vector<std::string> polls() {
    std::vector<std::string> aus;
    for (const std::string& r : neue())
      if (r.starts_with("00 22 BF 48 04")) aus.push_back(r);
    return aus;
  }
  // Drains the channel until nothing arrives for frist or the channel closes. With the default, a
  // call that finds nothing moves the simulated clock by one second; the short 10 ms is for events
  // already waiting.
  std::vector<driver::FeedbackEvent> alle(const base::Chan<driver::FeedbackEvent>& c,
                                          base::Duration frist = 1s) {
    std::vector<driver::FeedbackEvent> aus;
    while (std::optional<driver::FeedbackEvent> e = hole(uhr, c, frist)) aus.push_back(*e);
    return aus;
  }
  base::Result<driver::FeedbackAbo> abo() { return treiber->SubscribeFeedback(ctx, dev, false); }
  // Gives direct access to the reading steps below a subscription, on the driver's own client for
  // this device.
  std::unique_ptr<melderHoerer> hoerer() {
    return std::make_unique<melderHoerer>(treiber->client(dev), uhr);
  }
};

TEST_F(Cs3Feedback, SubscriptionReadsEveryContactOnceAndReportsChanges) {
  base::Result<driver::FeedbackAbo> a = abo();
  ASSERT_TRUE(a) << a.error().message();
  std::vector<std::string> namen;
  for (const driver::BusModule& m : a->module) namen.push_back(m.Name);
  EXPECT_EQ(namen, (std::vector<std::string>{
                       "Modul 1 · Kontakte 1–16", "Link S88 Gerät 1 · direkt (Kontakte 1–16)",
                       "Link S88 Gerät 1 · Bus 1 Modul 1 (Kontakte 1001–1016)"}));
  std::vector<fakes::FakeCs3Rahmen> alleRahmen = fake->rahmen();
  std::vector<base::Time> zeiten;
  for (const fakes::FakeCs3Rahmen& r : alleRahmen)
    if (hexOf(r.roh).starts_with("00 22 BF 48 04")) zeiten.push_back(r.um);
  // Three modules of 16 contacts make 48 requests, sent 20 ms apart, and a contact asked twice
  // would raise the count.
  ASSERT_EQ(zeiten.size(), 48u);
  for (size_t i = 1; i < zeiten.size(); ++i) EXPECT_EQ(zeiten[i].sub(zeiten[i - 1]), 20ms);
  // The bytes 00 07 00 01 carry device 7 and contact 1: reading starts at the socket.
  EXPECT_EQ(polls().front(), "00 22 BF 48 04 00 07 00 01 00 00 00 00");
  // The first picture, then the socket's first module under its old number, which nobody
  // reads: its contacts are reported once each.
  std::vector<driver::FeedbackEvent> erst = alle(a->c, 10ms);
  ASSERT_EQ(erst.size(), 64u);
  for (size_t i = 0; i < erst.size(); ++i)
    EXPECT_EQ(erst[i].ModuleID, i < 16 ? "1" : i < 32 ? "1001" : i < 48 ? "1101" : "7001");

  fake->kontakt(1, 1005, true);
  std::vector<driver::FeedbackEvent> e = alle(a->c);
  ASSERT_EQ(e.size(), 1u);
  // Contact 1005 of device 1 lies on bus 1, whose numbers start at 1001, so it is channel 5 of
  // module 1101.
  EXPECT_EQ(e[0].ModuleID, "1101");
  EXPECT_EQ(e[0].Channel, 5);
  EXPECT_TRUE(e[0].Occupied);
  EXPECT_EQ(e[0].SourceID, "c");
  // Repeating a known state must stay silent; an event is a change, not a frame.
  fake->kontakt(1, 1005, true);
  EXPECT_TRUE(alle(a->c).empty());
  // A module nobody reads: its first frame counts even when free, the same again does not.
  fake->kontakt(1, 1020, false);
  e = alle(a->c);
  ASSERT_EQ(e.size(), 1u);
  // Contact 1020 is the 20th on bus 1: 16 belong to module 1 and the remaining 4 make it channel 4
  // of module 2, hence 1102.
  EXPECT_EQ(e[0].ModuleID, "1102");
  EXPECT_EQ(e[0].Channel, 4);
  EXPECT_FALSE(e[0].Occupied);
  fake->kontakt(1, 1020, false);
  EXPECT_TRUE(alle(a->c).empty());
}

TEST_F(Cs3Feedback, SilenceClosesTheLineOnceAndEndsTheStreamAfterTwentySeconds) {
  base::Result<driver::FeedbackAbo> a = abo();
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(alle(a->c, 10ms).size(), 64u);
  fake->stille(true);
  // A frame in between starts the watch anew.
  uhr.sleep(8s);
  fake->kontakt(7, 2, true);
  // The measurement starts at this last frame, not at the beginning of the silence, because the
  // frame resets the watch after 8 s.
  const base::Time letzter = uhr.now();
  const size_t vorher = fake->angenommen();
  bool zu = false;
  while (!zu) {
    // The wait of 30 s is longer than the expected 20 s, so running out of time here means that
    // the stream failed to end.
    std::optional<driver::FeedbackEvent> e = hole(uhr, a->c, 30s, &zu);
    if (!e && !zu) FAIL() << "the stream did not end";
  }
  const base::Duration still = uhr.now().sub(letzter);
  EXPECT_GE(still, 20s);
  EXPECT_LE(still, 21s);
  // Exactly one new connection was accepted: the line is redialled once during the silence, and
  // when that brings no frames either, the stream ends.
  EXPECT_EQ(fake->angenommen(), vorher + 1);
  std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, "wache");
  EXPECT_EQ(ende->Grund, "die CS3 schweigt — kein CAN-Rahmen mehr auf der Leitung");
}

TEST_F(Cs3Feedback, ANewConnectionBringsOneReconciliationWhoseChangesComeFirst) {
  base::Result<driver::FeedbackAbo> a = abo();
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(alle(a->c, 10ms).size(), 64u);
  (void)polls();
  // The contact changes while the line is about to drop, so the stream learns of it by reading the
  // contacts again after the reconnection.
  fake->kontaktStand(7, 3, true);
  fake->schliessen();
  // The order of the two conditions matters: polls() consumes frames, so it is called only once
  // the new connection stands.
  ASSERT_TRUE(warte([&] { return fake->verbindungen() == 1 && polls().size() >= 1; }, 5s));
  uhr.sleep(1500ms);
  fake->kontakt(1, 1002, true);
  std::vector<driver::FeedbackEvent> e = alle(a->c, 3s);
  // Contact 3 of the socket gives two events, as module 1 and under the old number 7001. Both come
  // before the contact that was set later at the link.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].ModuleID, "1");
  EXPECT_EQ(e[0].Channel, 3);
  EXPECT_EQ(e[1].ModuleID, "7001");
  EXPECT_EQ(e[2].ModuleID, "1101");
  EXPECT_EQ(e[2].Channel, 2);
  uhr.sleep(3s);
  EXPECT_EQ(polls().size(), 47u);  // the first one was taken above
  // A lost frame reconciles too, once.
  std::optional<Driver::StromStand> strom = treiber->stromListe(dev.Host);
  ASSERT_TRUE(strom);
  // Raising the flag by hand stands for a lost frame. It triggers one full pass of 48 requests
  // without a new connection.
  strom->h->verloren->store(true);
  uhr.sleep(3s);
  EXPECT_EQ(polls().size(), 48u);
}

TEST_F(Cs3Feedback, RescanWithOtherModulesReturnsTheRunningListAndRebuildsTheStream) {
  base::Result<driver::FeedbackAbo> a = abo();
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(alle(a->c, 10ms).size(), 64u);
  // The link's bus grows from one module to two, so the modules now present differ from those the
  // running stream reads.
  fake->link(kLink, 1, {0, 2, 0, 0});
  base::Result<std::vector<driver::BusModule>> r = treiber->RescanBus(ctx, dev);
  ASSERT_TRUE(r) << r.error().message();
  // The rescan still answers with the list of the running stream. gleichGelesen passes over
  // entries without channels, so the sizes are compared as well.
  EXPECT_TRUE(gleichGelesen(*r, a->module));
  EXPECT_EQ(r->size(), a->module.size());
  bool zu = false;
  (void)hole(uhr, a->c, 1s, &zu);
  // The caller sees the rebuild as a closed channel and must subscribe again; only that second
  // subscription lists four modules.
  ASSERT_TRUE(zu);
  std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, "neuaufbau");
  EXPECT_EQ(ende->Grund, "Bus-Scan: die Melder werden neu eingelesen");
  base::Result<driver::FeedbackAbo> b = abo();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->module.size(), 4u);
}

TEST_F(Cs3Feedback, ARefusalAfterAReconnectionRebuildsAndTheModuleTurnsForeign) {
  base::Result<driver::FeedbackAbo> a = abo();
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(alle(a->c, 10ms).size(), 64u);
  // The station now refuses contact 1001. The refusal surfaces in the pass after the reconnection,
  // which ends the stream instead of leaving the module with an outdated state.
  fake->kontaktWeg(1, 1001);
  fake->schliessen();
  bool zu = false;
  while (!zu)
    if (!hole(uhr, a->c, 5s, &zu) && !zu) FAIL() << "the stream did not end";
  std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, "neuaufbau");
  EXPECT_EQ(ende->Grund,
            "Abgleich nach Leitungswechsel gescheitert: die CS3 sagt Melder-Modul 1101 ab — die "
            "Melder werden neu eingelesen");
  base::Result<driver::FeedbackAbo> b = abo();
  ASSERT_TRUE(b) << b.error().message();
  ASSERT_EQ(b->module.size(), 3u);
  // Address 0 marks the entry for bound modules the station doesn't have. The new subscription
  // succeeds all the same, with the remaining two modules read.
  EXPECT_EQ(b->module[2].Address, 0);
  EXPECT_EQ(b->module[2].Name, "Melder-Modul 1101 gibt es an der CS3 nicht");
}

TEST_F(Cs3Feedback, SubscriptionRefusalsStartNothing) {
  fake->link(kLink, 1, {1, 1, 0, 0});
  // Silence is treated differently from a refusal: a contact that doesn't answer fails the whole
  // subscription, and the message names the contact and its module number.
  fake->kontaktStumm(1, true);
  base::Result<driver::FeedbackAbo> a = abo();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(),
            "CS3 Gerät 1 Kontakt 1001 (Melder 1101.1) antwortet nicht — gibt es diesen Kontakt am "
            "Link S88?");
  fake->kontaktStumm(1, false);
  fake->kontaktStumm(7, true);
  a = abo();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(),
            "CS3 plus, S88 an der Zentrale: Kontakt 1 (Melder 1.1) antwortet nicht");
}

TEST_F(Cs3Feedback, WithoutMemberAnswersTheBoundLinkModulesAreStillRead) {
  // Without member answers there is no inventory to plan from. The bound module 1101 is read
  // regardless, giving 16 events, and an entry at address 1000 tells the user why the list is
  // short.
  fake->mitglieder({});
  dev.FeedbackModules = {1101};
  base::Result<driver::FeedbackAbo> a = abo();
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_EQ(a->module.size(), 2u);
  EXPECT_EQ(a->module[0].Address, 1101);
  EXPECT_EQ(a->module[1].Address, 1000);
  EXPECT_EQ(a->module[1].Name, "Link S88 — Inventur nicht möglich (die CS3 hört trotzdem mit)");
  EXPECT_EQ(alle(a->c, 10ms).size(), 16u);
}

TEST_F(Cs3Feedback, ScanOfALaterBusAndSnapshotOfAnEmptyStation) {
  (void)neue();
  // Bus 2 gives an empty list without a single frame; the earlier neue() emptied the record so
  // that this can be checked.
  base::Result<std::vector<driver::BusModule>> s = treiber->ScanBus(ctx, dev, 2);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->empty());
  EXPECT_TRUE(neue().empty());

  // A station without feedback modules gives an empty snapshot, which is a success and not an
  // error.
  fake->mitglieder({{0x63735A01, 4, 2, fakes::FakeCs3::kTypStation}});
  dev.FeedbackModules = {};
  base::Result<std::vector<driver::FeedbackEvent>> b = treiber->FeedbackSnapshot(ctx, dev);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_TRUE(b->empty());
}

TEST_F(Cs3Feedback, SocketReadingsMustAgreeTwice) {
  struct Fall {
    std::vector<std::optional<fakes::FakeCs3Lesung>> lesungen;
    int stand;
    size_t anfragen;
    std::string grund;
  };
  // Two equal readings in a row settle the socket after 2 requests. A socket that stays silent is
  // given up after 3, and readings that keep differing after 4. Both failures give stand 2,
  // unsure, along with a reason.
  const std::vector<Fall> faelle = {
      {{fakes::FakeCs3Lesung{5, 3}}, 1, 2, ""},
      {{std::nullopt}, 2, 3, "die Zentrale nennt die Kennung ihrer S88-Buchse nicht"},
      {{fakes::FakeCs3Lesung{1, 1}, fakes::FakeCs3Lesung{2, 1}, fakes::FakeCs3Lesung{3, 1},
        fakes::FakeCs3Lesung{4, 1}},
       2,
       4,
       "zwei Lesungen am GFP stimmen nicht überein"},
  };
  for (const Fall& f : faelle) {
    fake->gfpLesungen(f.lesungen);
    (void)neue();
    buchse b = hoerer()->buchseSicher(ctx, kGFP);
    size_t anfragen = 0;
    for (const std::string& r : neue())
      if (r.starts_with("00 00 BF 48 05 00 42 00 01 0C")) ++anfragen;
    EXPECT_EQ(b.stand, f.stand);
    EXPECT_EQ(anfragen, f.anfragen);
    EXPECT_EQ(b.grund, f.grund);
    if (f.stand == 1) {
      EXPECT_EQ(b.Kenner, 5);
      EXPECT_EQ(b.Laenge, 3);
    }
  }
}

TEST_F(Cs3Feedback, InventoryOfSocketAndLinkModules) {
  // A length of -1 leaves the socket at stand 0, and the links are still listed.
  fake->gfp(kGFP, 7, -1);
  base::Result<inventur> inv = hoerer()->inventur(ctx);
  ASSERT_TRUE(inv) << inv.error().message();
  EXPECT_EQ(inv->b.stand, 0);
  ASSERT_EQ(inv->links.size(), 1u);
  EXPECT_EQ(inv->links[0].Kenner, 1);
  EXPECT_EQ(inv->links[0].Laengen[0], 1);

  // Socket and link now both claim number 1, so a contact frame couldn't be assigned to either
  // with certainty; the socket becomes unsure.
  fake->gfp(kGFP, 1, 2);
  inv = hoerer()->inventur(ctx);
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->b.stand, 2);
  EXPECT_EQ(inv->b.grund, "die Zentrale und ein Link S88 melden dieselbe Kennung 1");

  fake->gfp(kGFP, 7, 2);
  // A link with number 0 can't be addressed, so it appears as an information entry behind the
  // socket's two modules.
  fake->link(kLink, 0, {0, 1, 0, 0}, true);
  inv = hoerer()->inventur(ctx);
  ASSERT_TRUE(inv);
  const std::vector<driver::BusModule> l = inventarListe(planeMelder({}, *inv));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[2].Address, 1000);
  EXPECT_EQ(l[2].Name, "Link S88 53380001 (SW 1.2)");
  EXPECT_EQ(l[2].Options.find("model")->second.asString(),
            "Link S88 — Konfiguration nicht lesbar: Link S88 53380001 meldet Kennung 0 — die CS3 "
            "hat ihm noch keine vergeben");
}

TEST_F(Cs3Feedback, ConfigurationAnswersWithTheirEndFirstOrAPacketTooMany) {
  // The closing frame may overtake its packets and the answer still counts. One packet too many or
  // too few makes the answer unusable, because the announced count is the only check on
  // completeness.
  fake->konfigSkript("ende_zuerst");
  EXPECT_EQ(hoerer()->buchseLesen(ctx, kGFP).stand, 1);
  fake->konfigSkript("extra");
  buchse b = hoerer()->buchseLesen(ctx, kGFP);
  EXPECT_EQ(b.stand, 2);
  EXPECT_EQ(b.grund, "die Zentrale nennt ihre Konfiguration nicht (Index 0)");
  fake->konfigSkript("fehlt");
  EXPECT_EQ(hoerer()->buchseLesen(ctx, kGFP).stand, 2);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3::test
