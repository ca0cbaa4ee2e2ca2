/*
 * Checks how the driver turns turnout addresses into XpressNet frames and sees to it that an
 * output switched on goes off again. The first test calls the encoding functions directly; the
 * others run a whole driver against a fake station on an in-memory network, with a simulated clock
 * that makes exact times comparable. Commands go in through SetAccessory, the fake logs the frames
 * with their times, and the tests read that log back beside the driver's count of pending timers.
 */
#include "sirdal/drivers/lenz/zubehoer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/net/mem_network.h"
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
using ::testing::ElementsAre;

// The wire is split into a group of four and a place in it. For wire 5, output 1, on: 5 / 4 = 1 is
// the address byte, and 0x80 + 0x08 (on) + (5 % 4) * 2 + 1 gives 0x8B. The last byte is the XOR
// from the command byte onwards: 52 ^ 01 ^ 8B = D8. From wire 1024 the group needs two bytes,
// hence 0x53: 2039 / 4 = 509 = 01 FD.
TEST(LenzZubehoerTelegramm, WiresAndTheirCommands) {
  struct Fall {
    int64_t draht, ausgang;
    bool an;
    std::string text;  // the frame, or the refusal
  };
  const Fall faelle[] = {
      {0, 0, true, "FF FE 52 00 88 DA"},
      {0, 0, false, "FF FE 52 00 80 D2"},
      {5, 1, true, "FF FE 52 01 8B D8"},
      {1023, 1, false, "FF FE 52 FF 87 2A"},
      {1024, 0, true, "FF FE 53 01 00 88 DA"},
      {2039, 1, true, "FF FE 53 01 FD 8F 20"},
      {2040, 0, true,
       "lenz: Draht 2040 liegt auf Decoder 511 — das ist der DCC-Rundruf an ALLE Zubehördecoder "
       "und würde die ganze Anlage umstellen"},
      {2044, 0, true,
       "lenz: Draht 2044 bräuchte Decoder 512 — eine Zubehöradresse hat nur 9 Bit, der Befehl "
       "träfe still eine andere Weiche"},
      {2048, 0, true, "lenz: Draht 2048 außerhalb 0…2047"},
      {3, 2, true, "lenz: Ausgang 2 — es gibt nur 0 und 1"},
  };
  for (const Fall& f : faelle) {
    base::Result<Telegramm> t = zubehoerBefehlFuer(f.draht, f.ausgang, f.an);
    const std::string ist = t ? hex(*t->Bytes()) : t.error().message();
    EXPECT_EQ(ist, f.text) << f.draht;
  }
  // This function ends where the group still fits in one byte: 1023 / 4 = 255.
  base::Result<Telegramm> kurz = zubehoerBefehl(1024, 0, true);
  ASSERT_FALSE(kurz);
  EXPECT_EQ(kurz.error().message(), "lenz: Draht 1024 außerhalb 0…1023");
  // Addresses count from 1 and wires from 0, so 1023 - 1 + 4 = 1026. The address is within 2048,
  // but the wire is past the last one allowed, the fourth argument.
  base::Result<int64_t> d = weicheDrahtBis(1023, 4, 2048, 1023);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(),
            "lenz: Weichenadresse 1023 mit Versatz 4 ergibt Draht 1026 — "
            "erlaubt ist 0…1023");
}

class LenzZubehoer : public ::testing::Test {
 protected:
  // Drops the driver while the fake, the network and the clock still exist, because a driver that
  // goes away still sends switch-offs for its pending outputs.
  void TearDown() override { treiber.reset(); }
  // The accessory telegrams the fake received, with their time from the start.
  std::vector<std::pair<std::string, base::Duration>> befehle() {
    std::vector<std::pair<std::string, base::Duration>> r;
    for (const auto& e : fake.protokoll())
      if (e.empfangen && e.bytes.size() > 2 && (e.bytes[2] == 0x52 || e.bytes[2] == 0x53))
        r.emplace_back(hex(e.bytes), e.um.sub(start));
    return r;
  }
  base::Result<void> schalten(int64_t adresse, int64_t lage, bool an, std::string protokoll = "",
                              driver::Device d = {}) {
    // A device without a host stands for the fixture's own station.
    if (d.Host.empty()) d = dev;
    return treiber->SetAccessory(
        ctx, d,
        {.Address = adresse, .Protocol = std::move(protokoll), .State = lage, .Active = an});
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  fakes::FakeXpressNet fake{netz, "127.0.0.2:5550"};
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ID = "lz", .ProductID = driver::kProduktLenz, .Host = "127.0.0.2"};
  base::Context ctx = base::Context::background();
  const base::Time start = uhr.now();
};

using P = std::pair<std::string, base::Duration>;

// One on yields three frames: the on, the off 2 s later and a repeat of the off after another 120
// ms. The pending timer is counted until the off has been dealt with.
TEST_F(LenzZubehoer, AnOnIsSwitchedOffAfterTwoSecondsAndRepeated) {
  ASSERT_TRUE(schalten(1, 0, true));
  EXPECT_TRUE(fake.ausgang(0, 0));
  EXPECT_EQ(treiber->weckerAnzahl(), 1u);
  uhr.sleep(5s);
  EXPECT_THAT(befehle(), ElementsAre(P{"FF FE 52 00 88 DA", 0ms}, P{"FF FE 52 00 80 D2", 2s},
                                     P{"FF FE 52 00 80 D2", 2120ms}));
  EXPECT_FALSE(fake.ausgang(0, 0));
  EXPECT_EQ(treiber->weckerAnzahl(), 0u);
  // Address 6 is wire 5, so the frame is the one worked out in the encoding test.
  ASSERT_TRUE(schalten(6, 1, true));
  EXPECT_EQ(befehle().back().first, "FF FE 52 01 8B D8");
}

// A repeated on replaces the running timer instead of adding one: 1500 ms + 2 s = 3500 ms, and
// nothing is sent at 2 s.
TEST_F(LenzZubehoer, ASecondOnRestartsTheTimeAndAnOffEndsIt) {
  ASSERT_TRUE(schalten(1, 0, true));
  uhr.sleep(1500ms);
  ASSERT_TRUE(schalten(1, 0, true));
  uhr.sleep(5s);
  EXPECT_THAT(befehle(),
              ElementsAre(P{"FF FE 52 00 88 DA", 0ms}, P{"FF FE 52 00 88 DA", 1500ms},
                          P{"FF FE 52 00 80 D2", 3500ms}, P{"FF FE 52 00 80 D2", 3620ms}));

  const base::Time t0 = uhr.now();
  ASSERT_TRUE(schalten(2, 1, true));
  uhr.sleep(1s);
  ASSERT_TRUE(schalten(2, 1, false));
  EXPECT_EQ(treiber->weckerAnzahl(), 0u);
  uhr.sleep(5s);
  std::vector<P> b = befehle();
  // Four frames from the first half and three from this one. A timer that survived the explicit
  // off would add more at t0 + 2 s.
  ASSERT_EQ(b.size(), 7u);
  EXPECT_EQ(b[4], (P{"FF FE 52 00 8B D9", t0.sub(start)}));
  EXPECT_EQ(b[5], (P{"FF FE 52 00 83 D1", t0.sub(start) + 1s}));
  EXPECT_EQ(b[6], (P{"FF FE 52 00 83 D1", t0.sub(start) + 1120ms}));
}

TEST_F(LenzZubehoer, AnOnNeverAcknowledgedIsStillSwitchedOff) {
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    // The script sees the telegram without its FF FE prefix. Bit 0x08 is set only in an on, so the
    // offs still get the fake's normal answer.
    if (t[0] == 0x52 && (t[2] & 0x08)) return Antwort{};
    return std::nullopt;
  });
  base::Result<void> r = schalten(1, 0, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kKeineAntwort)) << r.error().message();
  EXPECT_EQ(uhr.now().sub(start), 5s);
  uhr.sleep(3s);
  // Due at 2 s, the switch-off waits for the line that the unanswered on held until its 5 s.
  std::vector<P> b = befehle();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1], (P{"FF FE 52 00 80 D2", 5s}));
  EXPECT_FALSE(fake.ausgang(0, 0));
}

// A refused command must leave neither a frame nor a timer behind, or an output that was never
// switched would get an off later.
TEST_F(LenzZubehoer, RefusalsSendNothingAndLeaveNoTimer) {
  driver::Device roco = dev;
  roco.Options = std::make_shared<const json::Value>(
      json::Value(json::Value::Object{{"lenzWeichenversatz", "roco"}}));
  struct Fall {
    int64_t adresse, lage;
    std::string protokoll;
    bool erweitert;
    bool mitRoco;
    std::string fehler;
  };
  const Fall faelle[] = {
      {1, 0, "", false, true,
       "lenz: Weiche 1 liegt in Roco-Zählung auf Decoder 0 — den erreicht die XpressNet-Zentrale "
       "nicht (erste Weiche ist dort die 5)"},
      {0, 0, "", false, false, "lenz: Weichenadresse 0 außerhalb 1…2048"},
      {2049, 0, "", false, false, "lenz: Weichenadresse 2049 außerhalb 1…2048"},
      {1, 0, " MM2 ", false, false,
       "Motorola-Zubehör kann die XpressNet-Zentrale nicht — die Weiche bitte als DCC führen"},
      {1, 0, "sx", false, false, "unbekanntes Zubehörprotokoll \"sx\""},
      {1, 0, "", true, false,
       "erweiterte Zubehörbefehle (Signal-Aspekte) kann dieser Treiber noch nicht"},
      {1, 2, "", false, false, "Zubehör-Lage 2 — es gibt nur 0 und 1"},
      {1025, 0, "", false, false,
       "Befehl ungültig: lenz: Weiche 1025 braucht den Drei-Byte-Befehl 0x53 — diese Zentrale "
       "meldet Version 3.6 und kennt ihn erst ab 3.8"},
      {2041, 0, "", false, false,
       "Befehl ungültig: lenz: Weiche 2041 braucht den Drei-Byte-Befehl 0x53 — diese Zentrale "
       "meldet Version 3.6 und kennt ihn erst ab 3.8"},
  };
  for (const Fall& f : faelle) {
    // An off is refused for the same reasons and with the same text as an on.
    for (bool an : {true, false}) {
      base::Result<void> r = treiber->SetAccessory(ctx, f.mitRoco ? roco : dev,
                                                   {.Address = f.adresse,
                                                    .Protocol = f.protokoll,
                                                    .State = f.lage,
                                                    .Active = an,
                                                    .Extended = f.erweitert});
      ASSERT_FALSE(r) << f.adresse;
      EXPECT_EQ(r.error().message(), f.fehler);
    }
  }
  EXPECT_TRUE(befehle().empty());
  EXPECT_EQ(treiber->weckerAnzahl(), 0u);
  // Roco counting shifts by four: 5 - 1 - 4 = wire 0, so 5 is the first turnout that can be
  // reached.
  ASSERT_TRUE(schalten(5, 0, true, "DCC", roco));
  EXPECT_EQ(befehle().back().first, "FF FE 52 00 88 DA");
}

TEST_F(LenzZubehoer, TheThreeByteCommandNeedsVersionThreeEight) {
  fake.setzeZentrale(0x36, 0);
  base::Result<void> r = schalten(1025, 0, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(driver::kBefehlUngueltig));
  // A new driver has learned nothing from the station while it reported 3.6.
  treiber = New(netz);
  fake.setzeZentrale(0x38, 0);
  ASSERT_TRUE(schalten(1025, 0, true));
  EXPECT_EQ(befehle().back().first, "FF FE 53 01 00 88 DA");
  EXPECT_TRUE(fake.ausgang(1024, 0));
  // With the version satisfied, the decoder check decides: 2040 / 4 + 1 = 511 is the broadcast and
  // 2044 / 4 + 1 = 512 needs a tenth bit. At 3.6 the version refusal came first for 2041.
  for (auto [adresse, text] :
       {std::pair{2041,
                  "lenz: Draht 2040 liegt auf Decoder 511 — das ist der DCC-Rundruf an ALLE "
                  "Zubehördecoder und würde die ganze Anlage umstellen"},
        std::pair{2045,
                  "lenz: Draht 2044 bräuchte Decoder 512 — eine Zubehöradresse hat nur 9 "
                  "Bit, der Befehl träfe still eine andere Weiche"}}) {
    base::Result<void> w = schalten(adresse, 0, true);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), text);
  }
  // The one timer belongs to turnout 1025; the refused commands added none.
  EXPECT_EQ(treiber->weckerAnzahl(), 1u);
}

TEST_F(LenzZubehoer, AVersionThatCannotBeHadIsNamed) {
  fake.skript([](const FBytes& t, int) -> std::optional<Antwort> {
    // Leaves only the version request unanswered. The three-byte command must then not be sent on
    // a guess, and the error keeps the timeout as its cause.
    if (t[0] == 0x21 && t[1] == 0x21) return Antwort{};
    return std::nullopt;
  });
  base::Result<void> r = schalten(1025, 0, true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              ::testing::StartsWith("lenz: Weiche 1025 braucht den Drei-Byte-Befehl 0x53, aber die "
                                    "Version der Zentrale ist nicht zu ermitteln (steht sie im "
                                    "Programmiermodus?): lenz: keine Antwort"));
  EXPECT_TRUE(r.error().is(kKeineAntwort));
  EXPECT_TRUE(befehle().empty());
}

// Destruction does not wait for the 2 s: both offs leave at once, at 500 ms, and without the 120
// ms repeat, so four frames in total.
TEST_F(LenzZubehoer, TheDriverGoingAwaySwitchesThePendingOutputsOff) {
  ASSERT_TRUE(schalten(1, 0, true));
  ASSERT_TRUE(schalten(9, 1, true));
  uhr.sleep(500ms);
  treiber.reset();
  EXPECT_FALSE(fake.ausgang(0, 0));
  EXPECT_FALSE(fake.ausgang(8, 1));
  std::vector<P> b = befehle();
  ASSERT_EQ(b.size(), 4u);
  // Only the times are compared, so the order in which the two outputs are switched off stays
  // open.
  EXPECT_EQ(b[2].second, 500ms);
  EXPECT_EQ(b[3].second, 500ms);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
