/*
 * Checks the pure translation between Z21 datagrams and the driver's values, with no socket and no
 * station. Commands are built from arguments and compared as hex text, or must fail with an exact
 * message. In the other direction, raw record contents go through the readers, which return
 * nothing usable for a record that is too short or out of range. The folding tests sit on top of
 * these readers: a `zentraleFalter` keeps the last reported state and decides with each record
 * whether there is news, so the order of the calls matters there.
 */
#include "sirdal/drivers/z21/nachrichten.h"

#include <gtest/gtest.h>

#include "sirdal/drivers/z21/hilfe.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

using test::hexOf;
using test::hx;

// Turns a result into text, so that a call that should have failed shows up as "ok" against the
// expected message instead of needing a separate check.
template <class T>
std::string fehler(const base::Result<T>& r) {
  return r ? std::string("ok") : r.error().message();
}

TEST(Z21Nachrichten, BuildsTheCommandsByteForByte) {
  // The first two bytes are the total length, low byte first, and the next two the header.
  // Commands with header 40 end in an XOR over their content; those with other headers, such as 1A
  // or 85, have no checksum.
  EXPECT_EQ(hexOf(*Fahre(3, 128, 10, true, false)), "0A 00 40 00 E4 13 00 03 8B 7F");
  EXPECT_EQ(hexOf(*Funktion(3, 0, kFunktionAn)), "0A 00 40 00 E4 F8 00 03 40 5F");
  // CV numbers count from 0 on the wire, so CV 1 is sent as 00 00. The checksum is 23 XOR 11,
  // which is 32.
  EXPECT_EQ(hexOf(*CVLesen(1)), "09 00 40 00 23 11 00 00 32");
  EXPECT_EQ(hexOf(*AnfrageLocoNetReport(1)), "07 00 A4 00 81 00 00");
  EXPECT_EQ(hexOf(AnfrageStatus()), "07 00 40 00 21 24 05");
  EXPECT_EQ(hexOf(AnfrageFirmware()), "07 00 40 00 F1 0A FB");
  EXPECT_EQ(hexOf(AnfrageHWInfo()), "04 00 1A 00");
  EXPECT_EQ(hexOf(AnfrageSystemState()), "04 00 85 00");
  EXPECT_EQ(hexOf(Gleisspannung(true)), "07 00 40 00 21 81 A0");
  EXPECT_EQ(hexOf(Gleisspannung(false)), "07 00 40 00 21 80 A1");
  EXPECT_EQ(hexOf(*AnfrageLokInfo(3)), "09 00 40 00 E3 F0 00 03 10");
  // The byte 89 is made of 0x80, 0x08 for switching on and 0x01 for output 1.
  EXPECT_EQ(hexOf(*Weiche(0, 1, true, false)), "09 00 40 00 53 00 00 89 DA");
  EXPECT_EQ(hexOf(*AnfrageRMBus(1)), "05 00 81 00 01");
  EXPECT_EQ(hexOf(*CVSchreiben(1024, 255)), "0A 00 40 00 24 12 03 FF FF 35");
  EXPECT_EQ(hexOf(*POMSchreibeByte(3, 1, 7)), "0C 00 40 00 E6 30 00 03 EC 00 07 3E");
}

TEST(Z21Nachrichten, LocomotiveAddressOnTheWire) {
  EXPECT_EQ(*LokAdresse(3), (std::array<uint8_t, 2>{0x00, 0x03}));
  // From 128 on, the top two bits of the high byte are set: 128 is 0x0080 and becomes C0 80, 10239
  // is 0x27FF and becomes E7 FF. Reading an address has to clear them again.
  EXPECT_EQ(*LokAdresse(128), (std::array<uint8_t, 2>{0xC0, 0x80}));
  EXPECT_EQ(*LokAdresse(10239), (std::array<uint8_t, 2>{0xE7, 0xFF}));
  EXPECT_EQ(fehler(LokAdresse(0)), "z21: Lokadresse 0 außerhalb 1…10239");
  EXPECT_EQ(fehler(LokAdresse(10240)), "z21: Lokadresse 10240 außerhalb 1…10239");
  EXPECT_EQ(fehler(LokAdresse(-5)), "z21: Lokadresse -5 außerhalb 1…10239");
  EXPECT_EQ(LokAdresseAus(0xE7, 0xFF), 10239);
}

TEST(Z21Nachrichten, SpeedCodes) {
  struct Fall {
    int64_t stufe, stufen;
    bool nothalt;
    int code;
  };
  // With 28 steps, two neighbouring steps share the low four bits and bit 4 tells them apart: step
  // 1 is 0x02, step 2 is 0x12, step 27 is 0x0F and step 28 is 0x1F. With 14 or 128 steps the code
  // is the step plus one. Code 0x01 is kept for the emergency stop, which also skips the range
  // check, as the step -7 shows.
  const Fall faelle[] = {{1, 28, false, 0x02},  {2, 28, false, 0x12},  {27, 28, false, 0x0F},
                         {28, 28, false, 0x1F}, {0, 28, false, 0x00},  {5, 28, true, 0x01},
                         {-7, 128, true, 0x01}, {10, 128, false, 0x0B}, {126, 126, false, 0x7F},
                         {14, 14, false, 0x0F}};
  for (const Fall& f : faelle)
    EXPECT_EQ(*KodiereFahrstufe(f.stufe, f.stufen, f.nothalt), f.code) << f.stufe << "/" << f.stufen;
  // 126 and 128 name the same mode, whose highest step is 126 because two of the 128 codes are
  // stop and emergency stop.
  EXPECT_EQ(*FahrModus(126), *FahrModus(128));
  EXPECT_EQ(fehler(KodiereFahrstufe(127, 128, false)), "z21: Fahrstufe 127 außerhalb 0…126");
  EXPECT_EQ(fehler(KodiereFahrstufe(-1, 28, false)), "z21: Fahrstufe -1 außerhalb 0…28");
  EXPECT_EQ(fehler(Fahre(3, 27, 1, true, false)),
            "z21: 27 Fahrstufen kennt die Z21 nicht (14, 28 oder 128)");
  // The address is checked before the steps.
  EXPECT_EQ(fehler(Fahre(0, 27, 1, true, false)), "z21: Lokadresse 0 außerhalb 1…10239");
}

TEST(Z21Nachrichten, ArgumentRulesOfFunctionsTurnoutsAndCVs) {
  EXPECT_EQ(fehler(Funktion(3, 32, kFunktionAn)), "z21: Funktion F32 außerhalb F0…F31");
  EXPECT_EQ(fehler(Funktion(3, -1, kFunktionAn)), "z21: Funktion F-1 außerhalb F0…F31");
  EXPECT_EQ(*Leitung(1), 0);
  EXPECT_EQ(*Leitung(2040), 2039);
  // The two ends of the blocked range 2041 to 2044 get their own message, which differs from that
  // for a number outside the address range.
  for (int64_t a : {2041, 2044})
    EXPECT_EQ(fehler(Leitung(a)),
              base::sprintf("z21: Weiche %d träfe mit RCN-213 in der Z21 den DCC-Rundruf an "
                            "alle Zubehördecoder — nutzbar sind 1…2040",
                            a));
  EXPECT_EQ(fehler(Leitung(2045)), "z21: Weichenadresse 2045 außerhalb 1…2044");
  EXPECT_EQ(fehler(Leitung(0)), "z21: Weichenadresse 0 außerhalb 1…2044");
  // `Weiche` takes the number counted from 0, as `Leitung` returns it, and not the address a user
  // sees.
  EXPECT_EQ(fehler(Weiche(2048, 0, true, false)), "z21: Weichennummer 2048 passt nicht auf die Leitung");
  EXPECT_EQ(fehler(Weiche(0, 2, true, false)), "z21: Weichenausgang 2 — es gibt nur 0 und 1");
  EXPECT_EQ(*cvDraht(1024), (std::array<uint8_t, 2>{0x03, 0xFF}));
  EXPECT_EQ(fehler(CVLesen(1025)), "z21: CV 1025 außerhalb 1…1024");
  EXPECT_EQ(fehler(CVSchreiben(1, 256)), "z21: CV-Wert 256 außerhalb 0…255");
  EXPECT_EQ(fehler(AnfrageRMBus(2)), "z21: R-Bus-Gruppe 2 — es gibt nur 0 und 1");
  EXPECT_EQ(fehler(AnfrageLocoNetReport(2049)), "z21: Reportadresse 2049 außerhalb 1…2048");
}

TEST(Z21Nachrichten, ReadsLocomotiveInformation) {
  // C0 80 is address 128 and 04 the 128-step mode. 8B means forward at step 10. In 1F, bit 4 is F0
  // and bits 0 to 3 are F1 to F4, so the record says nothing about functions beyond F4.
  auto fuenf = LiesLokInfo(hx("C0 80 04 8B 1F"));
  ASSERT_TRUE(fuenf);
  EXPECT_EQ(fuenf->Adresse, 128);
  EXPECT_EQ(fuenf->Stufen, 128);
  EXPECT_TRUE(fuenf->Vorwaerts);
  EXPECT_EQ(fuenf->Stufe, 10);
  EXPECT_EQ(fuenf->Funktionen, 0x1Fu);
  EXPECT_EQ(fuenf->FunktionenBis, 4);
  // 0A is 0x08 for a locomotive held by another controller plus 2 for 28 steps. The three FF bytes
  // cover F5 to F28, which fills bits 5 to 28 of the result.
  auto acht = LiesLokInfo(hx("00 03 0A 00 00 FF FF FF"));
  ASSERT_TRUE(acht);
  EXPECT_TRUE(acht->Besetzt);
  EXPECT_EQ(acht->Stufen, 28);
  EXPECT_EQ(acht->Funktionen, 0x1FFFFFE0u);
  EXPECT_EQ(acht->FunktionenBis, 28);
  // Speed code 01 is the emergency stop. The byte 10 sets F0 alone, and the ninth byte adds F29 to
  // F31 as the top three bits.
  auto neun = LiesLokInfo(hx("00 03 04 01 10 00 00 00 07"));
  ASSERT_TRUE(neun);
  EXPECT_TRUE(neun->Nothalt);
  EXPECT_EQ(neun->Funktionen, 0xE0000001u);
  EXPECT_EQ(neun->FunktionenBis, 31);
  // In the 28-step mode bit 4 alone does not make a step, so 00 and 10 both mean standing still.
  // Without function bytes `FunktionenBis` is -1, which differs from 0, where F0 would be known.
  for (const char* bits : {"00", "10"}) {
    auto l = LiesLokInfo(hx(std::string("00 03 02 ") + bits));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->Stufe, 0);
    EXPECT_FALSE(l->Nothalt);
    EXPECT_EQ(l->FunktionenBis, -1);
  }
  EXPECT_EQ(LiesLokInfo(hx("00 03 02 1F"))->Stufe, 28);
  EXPECT_FALSE(LiesLokInfo(hx("00 03 02")));
  EXPECT_FALSE(LiesLokInfo(hx("00 00 04 00")));  // address 0
  EXPECT_FALSE(LiesLokInfo(hx("00 03 05 00")));  // unknown steps
}

TEST(Z21Nachrichten, ReadsHardwareFirmwareStatusAndSystemState) {
  // Type and firmware come low byte first: 11 02 is type 0x0211, and 43 01 is version 1.43 with
  // the digits read as they stand in hex. The X-Bus answer further down has the version the other
  // way round, as 01 43.
  auto hw = LiesHWInfo(hx("11 02 00 00 43 01 00 00"));
  ASSERT_TRUE(hw);
  EXPECT_EQ(hw->Name(), "Roco Z21 XL");
  EXPECT_EQ(hw->Firmware, "1.43");
  EXPECT_EQ((HWInfo{0x0205, ""}.Name()), "Z21-kompatible Zentrale (Typ 0x0205)");
  EXPECT_FALSE(LiesHWInfo(hx("11 02 00 00 43 01 00")));
  EXPECT_EQ(*LiesFirmware(hx("0A 01 43")), "1.43");
  EXPECT_FALSE(LiesFirmware(hx("0A 01")));
  // 0x21 consists of 0x01 for the emergency stop and 0x20 for programming mode.
  EXPECT_EQ(*LiesStatus(hx("22 21")), (Zustand{true, false, false, true}));
  EXPECT_FALSE(LiesStatus(hx("22")));

  // The status is byte 12, here 06 for power off and short circuit. Such a short record is still
  // valid, but it must be marked as having no measurements, or its zeros would pass for real
  // values.
  auto kurz = LiesSystemState(hx("00 00 00 00 00 00 00 00 00 00 00 00 06 00"));
  ASSERT_TRUE(kurz);
  EXPECT_EQ(kurz->Zustand, (Zustand{false, true, true, false}));
  EXPECT_FALSE(kurz->MitMesswerten);
  EXPECT_EQ(kurz->ZustandEx, 0);
  // Currents are signed and sent low byte first: 38 FF is 0xFF38, or -200 mA. Likewise 50 46 is
  // 0x4650, or 18000 mV.
  auto voll = LiesSystemState(hx("38 FF 10 00 20 00 1E 00 50 46 80 3E 00 05 00 07"));
  ASSERT_TRUE(voll);
  EXPECT_TRUE(voll->MitMesswerten);
  EXPECT_EQ(voll->HauptstromMA, -200);
  EXPECT_EQ(voll->ProgstromMA, 16);
  EXPECT_EQ(voll->GefiltertMA, 32);
  EXPECT_EQ(voll->TemperaturC, 30);
  EXPECT_EQ(voll->VersorgungMV, 18000);
  EXPECT_EQ(voll->GleisMV, 16000);
  EXPECT_EQ(voll->ZustandEx, 5);
  EXPECT_EQ(voll->Faehigkeiten, 7);
  // Twelve bytes end just before the status byte, so the record is refused.
  EXPECT_FALSE(LiesSystemState(hx("00 00 00 00 00 00 00 00 00 00 00 00")));

  auto rm = LiesRMBus(hx("01 01 02 03 04 05 06 07 08 09 0A"));
  ASSERT_TRUE(rm);
  // Group 1 starts at module 11, and the ten status bytes follow in module order.
  EXPECT_EQ(rm->ErstesModul, 11);
  EXPECT_EQ(rm->Zustaende[9], 0x0A);
  EXPECT_FALSE(LiesRMBus(hx("02 01 02 03 04 05 06 07 08 09 0A")));
  auto can = LiesCANMelder(hx("01 02 03 04 05 06 07 08 09 0A"));
  ASSERT_TRUE(can);
  EXPECT_EQ(can->NId, 0x0201);
  EXPECT_EQ(can->Wert2, 0x0A09);
}

TEST(Z21Nachrichten, ClassifiesXBusRecords) {
  struct Fall {
    std::string x;
    XArt art;
  };
  // The length counts as much as the first byte: a record cut short, and a turnout record with one
  // byte too many, are both `Keine`, so the code that reads the content can rely on its size.
  const Fall faelle[] = {
      {"61 00", XArt::TrackPowerOff},   {"61 01", XArt::TrackPowerOn},
      {"61 08", XArt::ShortCircuit},    {"61 82", XArt::UnknownCommand},
      {"61", XArt::Keine},              {"81 00", XArt::BcStopped},
      {"62 22 00", XArt::StatusChanged}, {"62 22", XArt::Keine},
      {"F3 0A 01 43", XArt::FirmwareVersion}, {"F3 0A 01", XArt::Keine},
      {"EF 00 03 04 00", XArt::LocoInfo}, {"43 00 01 02", XArt::TurnoutInfo},
      {"43 00 01 02 03", XArt::Keine},  {"64 14 00 00 05", XArt::CVResult},
      {"99 00", XArt::Keine},
  };
  for (const Fall& f : faelle) {
    const Bytes b = hx(f.x);
    // The first byte is passed on its own and the view starts behind it; for "61" that view is
    // empty.
    EXPECT_EQ(DeuteX(b[0], ByteView(b).subspan(1)), f.art) << f.x;
  }
}

// Builds a full 16-byte record in which just the main current and the status vary. The other
// readings stay at 30 °C, 18000 mV and 16000 mV, so they cannot trigger a report.
Bytes systemState(int16_t hauptstrom, uint8_t zustand) {
  Bytes d = hx("00 00 00 00 00 00 1E 00 50 46 80 3E 00 00 00 00");
  d[0] = static_cast<uint8_t>(hauptstrom & 0xFF);
  d[1] = static_cast<uint8_t>((hauptstrom >> 8) & 0xFF);
  d[12] = zustand;
  return d;
}

TEST(Z21Falter, FoldsStatusBytes) {
  struct Fall {
    uint8_t b;
    bool an, nothalt, prog, kurz;
  };
  // The power counts as on only when no flag is set: 0x21 lacks the power-off bit 0x02, yet the
  // emergency stop and programming mode still give `an` false.
  const Fall faelle[] = {{0x00, true, false, false, false},
                         {0x02, false, false, false, false},
                         {0x21, false, true, true, false},
                         {0x06, false, false, false, true}};
  for (const Fall& f : faelle) {
    // A new folder for each case makes its record the first one, which is reported even if it
    // shows nothing unusual.
    zentraleFalter z;
    auto [gemeldet, s] = z.falte(kHeaderX, Bytes{0x62, 0x22, f.b, 0});
    EXPECT_TRUE(gemeldet);  // the first record is always reported
    EXPECT_EQ(s.FahrstromAn, f.an) << int(f.b);
    EXPECT_EQ(s.Nothalt, f.nothalt);
    EXPECT_EQ(s.Programmiermodus, f.prog);
    EXPECT_EQ(s.Kurzschluss, f.kurz);
  }
  zentraleFalter z;
  const Bytes aus = hx("61 00 61");
  EXPECT_TRUE(z.falte(kHeaderX, aus).first);
  EXPECT_FALSE(z.falte(kHeaderX, aus).first);
  // A record that cannot be read, or has an unrelated header, is not news and leaves the state as
  // it is.
  EXPECT_FALSE(z.falte(kHeaderX, hx("61")).first);
  EXPECT_FALSE(z.falte(0x0010, hx("01 02 03 04")).first);
}

TEST(Z21Falter, ReportsMeasurementsOnceTheyHaveMovedFarEnough) {
  zentraleFalter z;
  auto erst = z.falte(kHeaderSystemState, systemState(100, 0));
  ASSERT_TRUE(erst.first);
  EXPECT_TRUE(erst.second.MitMesswerten);
  EXPECT_EQ(erst.second.HauptstromMA, 100);
  EXPECT_EQ(erst.second.TemperaturC, 30);
  // The readings are compared with the last reported value, not the last received one. 120 and 140
  // are at most 40 away from 100 and stay silent; 160 is just 20 above its predecessor but 60
  // above 100, so a slow drift is reported in the end.
  for (int16_t ma : {120, 140}) {
    auto r = z.falte(kHeaderSystemState, systemState(ma, 0));
    EXPECT_FALSE(r.first) << ma;
    // Until then the returned state keeps showing the reported 100 mA.
    EXPECT_EQ(r.second.HauptstromMA, 100);
  }
  auto dritt = z.falte(kHeaderSystemState, systemState(160, 0));
  EXPECT_TRUE(dritt.first);
  EXPECT_EQ(dritt.second.HauptstromMA, 160);
  // A flag change is reported at once, whatever the measurements do.
  EXPECT_TRUE(z.falte(kHeaderSystemState, systemState(160, 0x02)).first);
  // A record without measurements keeps the last reported ones.
  auto ohne = z.falte(kHeaderSystemState, hx("00 00 00 00 00 00 00 00 00 00 00 00 00"));
  // It is the power-off flag going away that makes this record news.
  EXPECT_TRUE(ohne.first);
  EXPECT_EQ(ohne.second.HauptstromMA, 160);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
