/*
 * Follows driver commands from the public calls down to the bytes the fake station receives. A
 * command is first checked, then turned into frames, then sent over a connection that is dialled
 * when needed; the tests cover each of these stages. neue() hands out the frames since its last
 * call, so each check consumes what it looked at and the order of the calls matters. zaehl counts
 * the dials, which shows where a command was held back or refused before any connection was tried.
 * The last test asks the default registry for the driver and the capabilities it offers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hilfe.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/setup.h"

namespace talvor::sirdal::drivers::cs3::test {
namespace {

using ::testing::ElementsAre;

// Address 3 with DCC gives the ID C0 03 in the frames below, and speed 14 of 28 steps becomes 500,
// or 01 F4.
driver::LocoCommand fahrt(int64_t speed, std::string richtung = "forward", bool nothalt = false) {
  return {.Address = 3,
          .Protocol = "dcc",
          .SpeedSteps = 28,
          .Speed = speed,
          .Direction = std::move(richtung),
          .Emergency = nothalt};
}

TEST_F(Cs3Sim, TheCommandsOnTheWire) {
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, fahrt(14)));
  // The direction goes out before the speed, so the loco does not start moving the old way.
  EXPECT_THAT(neue(), ElementsAre("00 0A BF 48 05 00 00 C0 03 01 00 00 00",
                                  "00 08 BF 48 06 00 00 C0 03 01 F4 00 00"));
  for (auto [richtung, byte] :
       {std::pair{"reverse", "02"}, {"Reverse", "01"}, {"backward", "01"}, {"", "01"}}) {
    ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, fahrt(14, richtung)));
    std::vector<std::string> f = neue();
    ASSERT_EQ(f.size(), 2u) << richtung;
    // Each byte takes three characters in the hex text, so position 27 is byte 9, the direction
    // after the four ID bytes of the data.
    EXPECT_EQ(f[0].substr(27, 2), byte) << richtung;
  }
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, fahrt(0)));
  EXPECT_THAT(neue(), ElementsAre("00 0A BF 48 05 00 00 C0 03 01 00 00 00",
                                  "00 08 BF 48 06 00 00 C0 03 00 00 00 00"));
  // An emergency stop skips the direction frame and sends speed 0 alone, even though the command
  // asks for 14.
  ASSERT_TRUE(treiber->SetLocoSpeed(ctx, dev, fahrt(14, "forward", true)));
  EXPECT_THAT(neue(), ElementsAre("00 08 BF 48 06 00 00 C0 03 00 00 00 00"));
  ASSERT_TRUE(treiber->SetLocoFunction(
      ctx, dev, {.Address = 5, .Protocol = "mfx", .Function = 28, .Active = true}));
  EXPECT_THAT(neue(), ElementsAre("00 0C BF 48 06 00 00 40 05 1C 01 00 00"));
  ASSERT_TRUE(treiber->SetTrackPower(ctx, dev, true));
  ASSERT_TRUE(treiber->SetTrackPower(ctx, dev, false));
  EXPECT_THAT(neue(), ElementsAre("00 00 BF 48 05 00 00 00 00 01 00 00 00",
                                  "00 00 BF 48 05 00 00 00 00 00 00 00 00"));

  // DCC articles start at 0x3800 and count from 0: 2040 becomes 0x3800 + 2039 = 0x3FF7. The
  // position byte is turned round, so State 1 is sent as 00. The last two bytes, 00 C8, are 200
  // steps of 10 ms, the 2 s after which the station switches off by itself.
  ASSERT_TRUE(treiber->SetAccessory(
      ctx, dev, {.Address = 2040, .Protocol = "dcc", .State = 1, .Active = true}));
  EXPECT_THAT(neue(), ElementsAre("00 16 BF 48 08 00 00 3F F7 00 01 00 C8"));
  // An off is sent twice, at once and again 150 ms later. It has DLC 6, as it needs no switching
  // time.
  const base::Time aus = uhr.now();
  ASSERT_TRUE(treiber->SetAccessory(ctx, dev, {.Address = 2040, .Protocol = "dcc", .State = 1}));
  uhr.sleep(1s);
  // rahmen() is used here in place of neue() because the arrival times are needed along with the
  // bytes.
  std::vector<fakes::FakeCs3Rahmen> alle = fake->rahmen();
  ASSERT_GE(alle.size(), 2u);
  const fakes::FakeCs3Rahmen& erstes = alle[alle.size() - 2];
  const fakes::FakeCs3Rahmen& zweites = alle.back();
  EXPECT_EQ(hexOf(erstes.roh), "00 16 BF 48 06 00 00 3F F7 00 00 00 00");
  EXPECT_EQ(hexOf(zweites.roh), "00 16 BF 48 06 00 00 3F F7 00 00 00 00");
  EXPECT_EQ(erstes.um, aus);
  EXPECT_EQ(zweites.um.sub(aus), 150ms);
  neue();
  // Motorola articles start at 0x3000, so number 1 is 30 00. Blanks and capitals around the
  // protocol do not matter: " DCC " is read as dcc, and article 5 becomes 0x3804.
  ASSERT_TRUE(treiber->SetAccessory(
      ctx, dev, {.Address = 1, .Protocol = "motorola", .State = 0, .Active = true}));
  ASSERT_TRUE(treiber->SetAccessory(
      ctx, dev, {.Address = 5, .Protocol = " DCC ", .State = 0, .Active = true}));
  EXPECT_THAT(neue(), ElementsAre("00 16 BF 48 08 00 00 30 00 01 01 00 C8",
                                  "00 16 BF 48 08 00 00 38 04 01 01 00 C8"));
}

TEST_F(Cs3Sim, StopsFollowTheHaltRedialRuleAndOtherCommandsWait) {
  // Two unreachable hosts are used so that the stop and the power off each follow a failed normal
  // command of their own, not each other's failure.
  zaehl.weg = {"127.0.0.7", "127.0.0.8"};
  driver::Device a = dev, b = dev;
  a.Host = "127.0.0.7";
  b.Host = "127.0.0.8";
  base::Result<void> r = treiber->SetLocoSpeed(ctx, a, fahrt(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "dial tcp 127.0.0.7:15731: connect: connection refused");
  ASSERT_FALSE(treiber->SetTrackPower(ctx, b, true));
  EXPECT_EQ(zaehl.dials, 2);
  uhr.sleep(500ms);
  // A normal command is held back without a dial; a stop and power off dial again.
  r = treiber->SetLocoSpeed(ctx, a, fahrt(5));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              ::testing::StartsWith("CS3 nicht erreichbar — letzter "
                                    "Verbindungsversuch vor 0.5 s gescheitert"));
  EXPECT_EQ(zaehl.dials, 2);
  // Speed 0 counts as a stop even without the emergency flag, so it dials again after just 0.5 s
  // where speed 5 was refused.
  EXPECT_FALSE(treiber->SetLocoSpeed(ctx, a, fahrt(0)));
  EXPECT_EQ(zaehl.dials, 3);
  EXPECT_FALSE(treiber->SetTrackPower(ctx, b, false));
  EXPECT_EQ(zaehl.dials, 4);
}

TEST_F(Cs3Sim, RefusalsSendNothing) {
  struct Fall {
    std::function<base::Result<void>()> aufruf;
    std::string text;
  };
  auto lok = [&](std::string proto, int64_t adresse) {
    // The values are captured by copy because the calls run later, from the table, when the
    // parameters of lok are gone.
    return [=, this] {
      return treiber->SetLocoSpeed(ctx, dev, {.Address = adresse, .Protocol = proto, .Speed = 3});
    };
  };
  auto weiche = [&](std::string proto, int64_t adresse, int64_t lage = 0, bool erweitert = false) {
    return [=, this] {
      return treiber->SetAccessory(ctx, dev,
                                   {.Address = adresse,
                                    .Protocol = proto,
                                    .State = lage,
                                    .Active = true,
                                    .Extended = erweitert});
    };
  };
  const std::string kDigital =
      "Die Analoglok ist kein Digitaldecoder — Nummern ab 20001 und der Analog-Typ gehen nie als "
      "Digitalbefehl hinaus.";
  // The rows sit on both sides of each limit. Numbers 20001 to 32767 are refused as analogue locos
  // before the address range is looked at, while 20000 and 32768 get the plain range error.
  const Fall faelle[] = {
      {lok(" Analog ", 3), "Eine Analoglok fährt nur über ihren eigenen Ostrel."},
      {lok("dcc", 20001), kDigital},
      {lok("dcc", 32767), kDigital},
      {lok("dcc", 20000), "Befehl ungültig: Lokadresse 20000 an der CS3 liegt außerhalb 0…16383"},
      {lok("dcc", 32768), "Befehl ungültig: Lokadresse 32768 an der CS3 liegt außerhalb 0…16383"},
      {[this] {
         return treiber->SetLocoFunction(ctx, dev,
                                         {.Address = 3, .Protocol = "dcc", .Function = 256});
       },
       "Befehl ungültig: Funktion 256 an der CS3 liegt außerhalb 0…255"},
      {weiche("mm", 321), "Weiche 321 an der CS3 (Motorola): nutzbar sind 1…320"},
      {weiche("dcc", 2041),
       "DCC-Weiche 2041 an der CS3: 2041–2048 können je nach Zählung den DCC-Rundruf an alle "
       "Zubehördecoder treffen — nutzbar sind 1…2040"},
      {weiche("dcc", 0), "Weiche 0 an der CS3 (DCC): nutzbar sind 1…2040"},
      {weiche("", 1),
       "Protokoll fehlt — die CS3 braucht DCC oder Motorola, geraten wird hier nicht"},
      {weiche("sx", 1), "Protokoll \"sx\" kann die CS3 nicht schalten (nur DCC oder Motorola)"},
      {weiche("dcc", 1, 2), "Zubehör-Lage 2 — es gibt nur 0 und 1"},
      {weiche("dcc", 1, -1), "Zubehör-Lage -1 — es gibt nur 0 und 1"},
      {weiche("dcc", 1, 0, true),
       "erweiterte Zubehörbefehle (Signal-Aspekte) an der CS3 sind noch nicht gebaut"},
  };
  for (const Fall& f : faelle) {
    base::Result<void> r = f.aufruf();
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message(), f.text);
  }
  // Callers tell refusals apart by type and Grund, not by text. The analogue type gives
  // "falsche_zentrale", a number in the analogue range "kein_digital", and an ordinary range error
  // is no analogue refusal but an invalid command.
  EXPECT_TRUE(lok(" Analog ", 3)().error().is(driver::kAnalogAbsage));
  EXPECT_EQ(lok(" Analog ", 3)().error().as<driver::AnalogAbsage>()->Grund, "falsche_zentrale");
  EXPECT_EQ(lok("dcc", 20001)().error().as<driver::AnalogAbsage>()->Grund, "kein_digital");
  EXPECT_TRUE(lok("dcc", 20000)().error().is(driver::kBefehlUngueltig));
  // No dial at all: the checks come before the connection, so a bad command is refused even when
  // the station is out of reach.
  EXPECT_EQ(zaehl.dials, 0);
  EXPECT_TRUE(neue().empty());
}

TEST(Cs3Setup, TheDefaultSetUpServesType99WithItsCapabilities) {
  driver::Registry reg;
  ASSERT_TRUE(SetupDefault(reg, nullptr));
  driver::Device dev{.ProductID = driver::kProduktCS3};
  auto treiber = reg.DriversFor(dev);
  // Asserted and not just expected, since the lines below index the first entry.
  ASSERT_EQ(treiber.size(), 1u);
  EXPECT_EQ(treiber[0]->ID(), "cs3");
  EXPECT_NE(driver::faehigkeit<driver::LocoController>(treiber[0]), nullptr);
  EXPECT_NE(driver::faehigkeit<driver::AccessoryController>(treiber[0]), nullptr);
  EXPECT_NE(driver::faehigkeit<driver::MfxConfigWriter>(treiber[0]), nullptr);
  EXPECT_NE(driver::faehigkeit<driver::LocoEventSource>(treiber[0]), nullptr);
  EXPECT_NE(driver::faehigkeit<driver::FeedbackSource>(treiber[0]), nullptr);
  EXPECT_NE(driver::faehigkeit<driver::StreamEndeQuelle>(treiber[0]), nullptr);
  EXPECT_NE(driver::faehigkeit<driver::BusRescanner>(treiber[0]), nullptr);
  // This one has to stop the test on failure, because the next check calls through the pointer.
  ASSERT_NE(driver::faehigkeit<driver::MelderInventarNutzer>(treiber[0]), nullptr);
  EXPECT_TRUE(
      driver::faehigkeit<driver::MelderInventarNutzer>(treiber[0])->NutztMelderInventar(dev));
  const std::vector<std::string> ids = reg.IDs();
  const auto cs3 = std::ranges::find(ids, "cs3"), z21 = std::ranges::find(ids, "z21");
  // The driver must come before "z21" in the list of IDs, so its place in the set-up order is part
  // of what is checked.
  ASSERT_NE(cs3, ids.end());
  EXPECT_LT(cs3, z21);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3::test
