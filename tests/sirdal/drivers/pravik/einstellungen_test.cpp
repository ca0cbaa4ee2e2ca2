/*
 * Drives the clock, dimming, device and LED settings through the driver and checks what a fake
 * controller receives and stores. Results are read from the fake's recorded requests, from its
 * model, or through the driver's own read methods. The steps of a test share one fake, so later
 * steps build on the state left by earlier ones and the request counts add up.
 */
#include "dravo/packet.h"
#include "hilfe.h"

namespace talvor::sirdal::drivers::pravik::test {

TEST_F(PravikSim, ClockAndDimming) {
  const driver::Device dev = geraet();
  // The first two bytes are the ticks, 0x012C = 300, which at two seconds a tick make second 600;
  // then follow the running factor 0 and the remembered factor 10.
  fake.skript(kCmdSimuZeit, {.payload = {0x01, 0x2C, 0x00, 0x0A}});
  base::Result<driver::ModelClockState> s = d.ModelClockRead(ctx, dev);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SekundeDesTages, 600);
  EXPECT_EQ(s->Faktor, 0);
  EXPECT_EQ(s->FaktorGemerkt, 10);
  EXPECT_EQ(s->AufloesungSek, 2);
  EXPECT_EQ(s->FaktorMax, 250);
  EXPECT_TRUE(s->Stellbar);

  // Seconds wrap at the day's length and halve downwards: -2 becomes 86398 and so tick 43199,
  // 86401 becomes 1 and so tick 0.
  for (auto [sekunde, ticks] : {std::pair{-2, 43199}, {86401, 0}, {601, 300}}) {
    ASSERT_TRUE(d.ModelClockSet(ctx, dev, sekunde));
    EXPECT_EQ(fake.modell().ticks, ticks) << sekunde;
  }
  // Half a step rounds up, and the result is held within 0..250.
  for (auto [faktor, tempo] : {std::pair{2.5, 3}, {300.0, 250}, {-1.0, 0}}) {
    ASSERT_TRUE(d.ModelClockSetFaktor(ctx, dev, faktor));
    EXPECT_EQ(fake.anfragen(kCmdSimuTempo).back(), bytes({static_cast<uint8_t>(tempo)})) << faktor;
  }

  // An empty list of levels sends nothing, not even the global value.
  ASSERT_TRUE(d.DimmSet(ctx, dev, 50, {}));
  EXPECT_EQ(gesendet(kCmdDimmSchreiben), 0u);
  ASSERT_TRUE(d.DimmSet(ctx, dev, 50, {{7, 70}, {3, 30}}));
  const auto& g = dravo::kWriteGuard;
  // The pairs went in as 7, 3 and leave as 3, 7, each index taking two bytes.
  EXPECT_EQ(fake.anfragen(kCmdDimmSchreiben).back(),
            bytes({g[0], g[1], 50, 2, 0, 3, 30, 0, 7, 70}));
  base::Result<driver::DimmStand> dimm = d.DimmGet(ctx, dev);
  ASSERT_TRUE(dimm);
  EXPECT_EQ(dimm->global, 50);
  EXPECT_EQ(dimm->stufen, (std::vector<int64_t>{0, 0, 0, 30, 0, 0, 0, 70}));

  ASSERT_TRUE(d.SetDeviceConfig(ctx, dev, 5, 1, 9, 2));
  base::Result<driver::GeraeteEinstellung> e = d.DeviceConfig(ctx, dev);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->flags, 5);
  EXPECT_EQ(fake.modell().standardDelay, 9);
}

TEST_F(PravikSim, LedModules) {
  const driver::Device dev = geraet();
  // The first byte collects the top two bits of the four 10-bit channels, the first channel
  // highest: 3, 0, 2, 1 give 11 00 10 01 = 0xC9. The low bytes follow.
  EXPECT_EQ(kanaeleGepackt(1023, 0, 512, 256), (std::array<uint8_t, 5>{0xC9, 0xFF, 0, 0, 0}));
  ASSERT_TRUE(d.SetLEDChannels(ctx, dev, 2, 1023, 0, 512, 256));
  EXPECT_EQ(fake.anfragen(kCmdLED).back(), bytes({2, kLEDKanaele, 0xC9, 0xFF, 0, 0, 0}));
  EXPECT_EQ(fake.modell().led[2].kanaele, (std::array<int, 4>{1023, 0, 512, 256}));

  base::Result<std::string> fw = d.LEDFirmware(ctx, dev, 2);
  ASSERT_TRUE(fw);
  EXPECT_EQ(*fw, "01V02.03");

  // Verified writes.
  const driver::LEDStart start{0x1234, 1000, 3, 300, 0};
  ASSERT_TRUE(d.LEDStartSet(ctx, dev, 2, start));
  EXPECT_EQ(gesendet(kCmdLED), 4u);  // channels, firmware, one write, one read-back
  const driver::LEDEffects fx{500, 10, 20, 1000, 30, 700, 40};
  ASSERT_TRUE(d.LEDEffectsSet(ctx, dev, 2, fx));
  base::Result<driver::LEDEffects> gelesen = d.LEDEffectsGet(ctx, dev, 2);
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(*gelesen, fx);
  fake.mitModell([](fakes::PravikModell& m) { m.led[2].effekteVerfaelschen = true; });
  const size_t vorher = gesendet(kCmdLED);
  base::Result<void> r = d.LEDEffectsSet(ctx, dev, 2, fx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Effekt-Parameter nicht bestätigt (Verify 0xF2)");
  // At one write and one read-back a round, six sends are three rounds before the driver gives up.
  EXPECT_EQ(gesendet(kCmdLED) - vorher, 6u);

  // Curves.
  for (size_t n : {0u, 17u}) {
    r = d.LEDCurveSet(ctx, dev, 2, 1, "x", std::vector<driver::LEDStart>(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Kurve braucht 1..16 Stützpunkte (waren " + std::to_string(n) + ")");
  }
  const std::vector<driver::LEDStart> punkte{
      {0, 0, 0, 0, 0}, {21600, 1023, 800, 600, 400}, {43199, 5, 6, 7, 8}};
  ASSERT_TRUE(d.LEDCurveSet(ctx, dev, 2, 3, "Sommer€", punkte));
  base::Result<driver::LEDKurve> k = d.LEDCurveGet(ctx, dev, 2, 3);
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(k->name, "Sommer?");
  EXPECT_EQ(k->punkte, punkte);
  // The last byte holds the point in the high four bits and the curve in the low four: point 2 of
  // curve 3, the last of three.
  EXPECT_EQ(fake.anfragen(kCmdLED).back(), bytes({2, kLEDPunkt, 3 + 2 * 16}));
}

}  // namespace talvor::sirdal::drivers::pravik::test
