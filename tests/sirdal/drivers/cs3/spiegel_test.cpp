// The station status stream against the fake: GFP search, power state, measurements on
// demand, keep-alive and silence.
#include <gtest/gtest.h>

#include "hilfe.h"
#include "sirdal/driver/bedarf.h"

namespace talvor::sirdal::drivers::cs3::test {
namespace {

constexpr uint32_t kGFP = 0x00420001;

class Cs3Spiegel : public Cs3Sim {
 protected:
  // The demand switch is not tied to a driver or device, so it would carry over into the next test
  // if it stayed on.
  void TearDown() override { driver::zentralenBedarfSetzen(false); }
  // Waits on the simulated clock for one status or the time-out, whichever is first. An empty
  // result means either that the time ran out or that the stream closed; zu tells the two apart.
  std::optional<driver::ZentraleStatus> naechster(base::Duration frist = 1s) {
    base::Timer t = uhr.newTimer(frist);
    std::optional<driver::ZentraleStatus> aus;
    base::select(base::recvCase(strom,
                                [&](std::optional<driver::LocoEvent> e) {
                                  // An empty event is how a closed channel shows itself, so it
                                  // must be caught before e is dereferenced.
                                  if (!e) {
                                    zu = true;
                                    return;
                                  }
                                  EXPECT_EQ(e->Kind, "zentrale");
                                  aus = e->Zentrale;
                                }),
                 base::recvCase(t.c()));
    t.stop();
    return aus;
  }
  // A failed ASSERT leaves this helper but not the calling test, which then goes on with an unset
  // strom.
  void abonniere() {
    base::Result<base::Chan<driver::LocoEvent>> s = treiber->SubscribeLocoEvents(ctx, dev);
    ASSERT_TRUE(s) << s.error().message();
    strom = *s;
  }
  // The frames sent of a kind (first bytes in hex).
  size_t gesendet(const std::vector<std::string>& r, const std::string& kopf) {
    return static_cast<size_t>(std::count_if(
        r.begin(), r.end(), [&](const std::string& x) { return x.starts_with(kopf); }));
  }
  base::Chan<driver::LocoEvent> strom;
  bool zu = false;
};

TEST_F(Cs3Spiegel, NoMemberAnswerRefusesAndFilesNothing) {
  fake->mitglieder({});
  // The filed end is compared before and after, because a refused subscription never became a
  // stream and must not look like one that ended.
  const std::optional<driver::StreamEnde> vorher = treiber->LetztesStreamEnde(dev);
  base::Result<base::Chan<driver::LocoEvent>> s = treiber->SubscribeLocoEvents(ctx, dev);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "die CS3 antwortet nicht auf die Mitglieder-Anfrage");
  const std::optional<driver::StreamEnde> nachher = treiber->LetztesStreamEnde(dev);
  EXPECT_EQ(vorher.has_value(), nachher.has_value());
  if (vorher && nachher) {
    EXPECT_EQ(vorher->Ende, nachher->Ende);
  }
}

TEST_F(Cs3Spiegel, WithoutGfpThePowerIsFollowedAndNothingMeasured) {
  fake->mitglieder({{0x63735A01, 4, 2, fakes::FakeCs3::kTypStation}});
  // Demand is switched on here so that the missing GFP, and not missing demand, is what keeps the
  // requests away.
  driver::zentralenBedarfSetzen(true);
  abonniere();
  fake->go();
  std::optional<driver::ZentraleStatus> s = naechster();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->FahrstromAn);
  // Ten seconds would hold several measuring rounds, which come two seconds apart once a GFP is
  // known.
  uhr.sleep(10s);
  const std::vector<std::string> r = neue();
  EXPECT_EQ(gesendet(r, "00 00 BF 48 06"), 0u);  // no measurement requests
  EXPECT_EQ(gesendet(r, "00 3A BF 48"), 0u);     // no description requests
}

TEST_F(Cs3Spiegel, PowerStateFollowsTheSystemFrames) {
  abonniere();
  EXPECT_FALSE(naechster());  // nothing known yet
  fake->go();
  std::optional<driver::ZentraleStatus> s = naechster();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->FahrstromAn);
  EXPECT_FALSE(s->FahrstromUnbekannt);
  fake->halt();
  s = naechster();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->FahrstromAn);
  EXPECT_TRUE(s->Nothalt);
  fake->go();
  s = naechster();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->FahrstromAn);
  EXPECT_FALSE(s->Nothalt);
  fake->ueberlast();
  s = naechster();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Kurzschluss);
  EXPECT_FALSE(s->FahrstromAn);
  fake->go();
  s = naechster();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Kurzschluss);
  EXPECT_TRUE(s->FahrstromAn);
  // A stop addressed to another UID leaves the state alone and gives no event within the second;
  // UID 0 addresses the whole system and does.
  fake->stop(0x12345678);
  EXPECT_FALSE(naechster());
  fake->stop(0);
  s = naechster();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->FahrstromAn);
}

TEST_F(Cs3Spiegel, MeasurementsWhileWantedWithTheirThresholds) {
  fake->gfp(kGFP, 7, 1);
  fake->messkanal({.kanal = 1, .ende = "2.5", .einheit = "A"});
  fake->messkanal({.kanal = 2, .ende = "1", .einheit = "A"});
  fake->messkanal({.kanal = 3, .ende = "40", .einheit = "V"});
  fake->messkanal({.kanal = 4, .ende = "80", .einheit = "C"});
  // The expected values put the end of each range at raw 4000: 800 × 2.5 A / 4000 is 500 mA, 1800
  // × 40 V / 4000 is 18000 mV and 1500 × 80 °C / 4000 is 30 °C.
  fake->rohwert(1, 800);
  fake->rohwert(3, 1800);
  fake->rohwert(4, 1500);
  driver::zentralenBedarfSetzen(true);
  abonniere();
  std::optional<driver::ZentraleStatus> s;
  // Channels are answered one by one, so early events may hold just some of the values. The loop
  // takes up to ten events until current and temperature are both in.
  for (int i = 0; i < 10 && !(s && s->HauptstromMA == 500 && s->TemperaturC == 30); ++i)
    s = naechster(3s);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->MitMesswerten);
  EXPECT_EQ(s->GleisMV, 18000);
  EXPECT_EQ(s->HauptstromMA, 500);
  EXPECT_EQ(s->TemperaturC, 30);
  // No go or stop frame has been seen, and measured values do not stand in for one.
  EXPECT_TRUE(s->FahrstromUnbekannt);

  // The second of waiting moves the counting window away from the moment of a poll; neue() then
  // drops what was sent so far. Three requests per channel in 6 s mean one round every 2 s.
  uhr.sleep(1s);
  (void)neue();
  uhr.sleep(6s);
  std::vector<std::string> r = neue();
  EXPECT_EQ(gesendet(r, "00 00 BF 48 06 00 42 00 01 0B 01"), 3u);
  EXPECT_EQ(gesendet(r, "00 00 BF 48 06 00 42 00 01 0B 03"), 3u);
  EXPECT_EQ(gesendet(r, "00 00 BF 48 06 00 42 00 01 0B 04"), 3u);
  EXPECT_EQ(gesendet(r, "00 30 BF 48 00"), 0u);  // no Ping

  struct Schritt {
    int kanal, roh;
    bool ereignis;
  };
  // 10 mV and 0.625 mA per raw step.
  for (const Schritt& x : {Schritt{3, 1820, false}, Schritt{3, 1830, true}, Schritt{1, 864, false},
                           Schritt{1, 880, true}}) {
    fake->rohwert(static_cast<uint8_t>(x.kanal), x.roh);
    // The wait is longer than the 2 s between polls, so the new raw value is read at least once
    // before a missing event counts.
    std::optional<driver::ZentraleStatus> e = naechster(2500ms);
    EXPECT_EQ(e.has_value(), x.ereignis) << x.kanal << " " << x.roh;
  }

  // Without demand the measuring requests stop and Pings take over to keep answers coming: two in
  // 10 s. The next power event no longer carries the old measurements.
  driver::zentralenBedarfSetzen(false);
  uhr.sleep(1s);
  (void)neue();
  uhr.sleep(10s);
  r = neue();
  EXPECT_EQ(gesendet(r, "00 00 BF 48 06"), 0u);
  EXPECT_EQ(gesendet(r, "00 30 BF 48 00"), 2u);
  fake->go();
  s = naechster();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->MitMesswerten);
  EXPECT_EQ(s->GleisMV, 0);
}

TEST_F(Cs3Spiegel, SilenceEndsTheStreamAfterItsEndIsFiled) {
  abonniere();
  fake->stille(true);
  const base::Time start = uhr.now();
  while (!zu) ASSERT_TRUE(naechster(30s) || zu);
  EXPECT_GE(uhr.now().sub(start), 20s);
  EXPECT_LE(uhr.now().sub(start), 21s);
  // Read straight after the close was seen, without waiting, so the end has to be filed before the
  // channel is closed.
  std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, "wache");
  EXPECT_EQ(ende->Grund, "die CS3 schweigt — kein CAN-Rahmen mehr auf der Leitung");
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3::test
