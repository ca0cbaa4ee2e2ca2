/*
 * Tests the pure functions that turn driving wishes into XpressNet telegrams and loco information
 * back into a state, without network or clock. Outgoing cases compare complete frames, including
 * prefix and checksum, so an error in a single bit shows. Incoming cases decode the same speed and
 * function layouts in the other direction. Refusals are compared by their full text.
 */
#include "sirdal/drivers/lenz/fahren.h"

#include <gtest/gtest.h>

#include "sirdal/driver/errors.h"
#include "sirdal/drivers/lenz/hilfe.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

using test::hx;
using test::tg;

// Two steps can fail, building the telegram and framing it. Both end in a text with the same
// prefix, so one comparison serves success and refusal.
std::string gerahmt(const base::Result<Telegramm>& t) {
  if (!t) return "Fehler: " + t.error().message();
  auto b = t->Bytes();
  return b ? hex(*b) : "Fehler: " + b.error().message();
}

TEST(LenzFahren, SpeedTelegrams) {
  struct Fall {
    int64_t adresse, stufen, stufe;
    bool vorwaerts, nothalt;
    const char* erwartet;
  };
  // Bit 7 of the speed byte is the direction: step 10 of 28 is 16, and 96 when forward. The
  // emergency stop sends 01 plus direction whatever step was asked, here 81 for step 5. 126 and
  // 128 steps give the same telegram, whose highest step is 126.
  const Fall faelle[] = {
      {3, 28, 10, true, false, "FF FE E4 12 00 03 96 63"},
      {1234, 128, 126, false, false, "FF FE E4 13 C4 D2 7F 9E"},
      {1234, 126, 126, false, false, "FF FE E4 13 C4 D2 7F 9E"},
      {3, 28, 5, true, true, "FF FE E4 12 00 03 81 74"},
      {3, 28, 0, false, false, "FF FE E4 12 00 03 00 F5"},
      {0, 28, 1, true, false, "Fehler: Befehl ungültig: lenz: Lokadresse 0 liegt außerhalb 1…9999"},
      {10000, 28, 1, true, false,
       "Fehler: Befehl ungültig: lenz: Lokadresse 10000 liegt außerhalb 1…9999"},
      {3, 128, 127, true, false, "Fehler: lenz: Fahrstufe 127 liegt außerhalb 0…126"},
      {3, 100, 1, true, false,
       "Fehler: lenz: 100 Fahrstufen kennt XpressNet nicht (14, 27, 28 oder 128)"},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(gerahmt(fahrBefehl(f.adresse, f.stufen, f.stufe, f.vorwaerts, f.nothalt)), f.erwartet)
        << f.adresse << " " << f.stufen << " " << f.stufe;
  EXPECT_TRUE(fahrBefehl(0, 28, 1, true, false).error().is(driver::kBefehlUngueltig));
}

TEST(LenzFahren, SpeedBytesAndAddresses) {
  // With 28 steps the lowest bit of the code moves to bit 4. The code is the step plus 3: step 2
  // gives 5 (binary 101), so bit 4 is set and the rest is 2, which makes 12 hexadecimal.
  const std::pair<int64_t, uint8_t> stufen28[] = {{1, 0x02}, {2, 0x12},  {3, 0x03},
                                                  {4, 0x13}, {27, 0x0F}, {28, 0x1F}};
  for (auto [stufe, wert] : stufen28) EXPECT_EQ(*fahrWert(stufe, 28, false), wert) << stufe;
  // With 14 or 128 steps the value is simply the step plus one, because 01 is taken by the
  // emergency stop. A step count of 0 is treated as 128.
  EXPECT_EQ(*fahrWert(1, 128, false), 0x02);
  EXPECT_EQ(*fahrWert(126, 0, false), 0x7F);
  EXPECT_EQ(*fahrWert(14, 14, false), 0x0F);

  // Addresses change form between 99 and 100: from 100 on the two top bits of the high byte are
  // set.
  EXPECT_EQ(lokAdresse(99)->hoch, 0x00);
  EXPECT_EQ(lokAdresse(99)->tief, 0x63);
  EXPECT_EQ(lokAdresse(100)->hoch, 0xC0);
  EXPECT_EQ(lokAdresse(100)->tief, 0x64);
  EXPECT_EQ(gerahmt(lokInfoBefehl(3)), "FF FE E3 00 00 03 E0");
  EXPECT_EQ(gerahmt(funktionsLeseBefehl(3)), "FF FE E3 09 00 03 E9");
}

TEST(LenzFahren, Protocols) {
  struct Fall {
    const char* protokoll;
    const char* fehler;  // empty: accepted
  };
  // Case and surrounding blanks do not matter, and an empty protocol is accepted like DCC.
  const Fall faelle[] = {
      {"", ""},
      {"Dcc", ""},
      {" MM2 ",
       "Befehl ungültig: Motorola kann die XpressNet-Zentrale nicht — die Lok bitte als DCC "
       "führen"},
      {"mfx",
       "Befehl ungültig: die XpressNet-Zentrale kann kein mfx — diese Lok braucht eine andere "
       "Zentrale"},
      {"sx", "Befehl ungültig: unbekanntes Lokprotokoll \"sx\""},
  };
  for (const Fall& f : faelle) {
    auto r = protokollPruefen(f.protokoll);
    EXPECT_EQ(r ? std::string() : r.error().message(), f.fehler) << f.protokoll;
  }
}

TEST(LenzFahren, FunctionGroups) {
  // F0 lies outside the group of F5, so it must not leak into that telegram, whose value is 03 for
  // F5 and F6 alone.
  const uint32_t f0f5f6 = (1u << 0) | (1u << 5) | (1u << 6);
  EXPECT_EQ(gerahmt(funktionsBefehl(3, 1u, *gruppeFuer(0))), "FF FE E4 20 00 03 10 D7");
  EXPECT_EQ(gerahmt(funktionsBefehl(3, f0f5f6, *gruppeFuer(5))), "FF FE E4 21 00 03 03 C5");
  // F13 to F20 fill bits 0 to 7, so F13 and F20 together give 81. In the first group F1 to F4 take
  // the low bits and F0 sits above them at bit 4.
  EXPECT_EQ(gruppenWert((1u << 13) | (1u << 20), *gruppeFuer(17)), 0x81);
  EXPECT_EQ(gruppenWert(1u << 28, *gruppeFuer(21)), 0x80);
  EXPECT_EQ(gruppenWert(0x1E, *gruppeFuer(1)), 0x0F);
  EXPECT_FALSE(gruppeFuer(29));
  EXPECT_FALSE(gruppeFuer(-1));
}

TEST(LenzFahren, ReadsTheLocoInformation) {
  // 02 stands for 28 steps, 96 for step 10 forward, 10 for F0 and 01 for F5.
  auto s = lokStandAus(tg(0xE4, hx("02 96 10 01")));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Stufen, 28);
  EXPECT_EQ(s->Stufe, 10);
  EXPECT_TRUE(s->Vorwaerts);
  EXPECT_FALSE(s->Nothalt);
  EXPECT_FALSE(s->FremdGeregelt);
  EXPECT_EQ(s->Funktionen, (1u << 0) | (1u << 5));

  struct Fall {
    const char* daten;
    int64_t stufen, stufe;
    bool vorwaerts, nothalt, fremd;
  };
  // Bit 3 of the first byte marks a loco controlled by another device. Speed 01 reads as step 0
  // with emergency stop. 1F is step 28 in the 28-step code, so in the 27-step mode it is limited
  // to 27.
  const Fall faelle[] = {
      {"04 FF 00 00", 126, 126, true, false, false},
      {"0C 01 00 00", 126, 0, false, true, true},
      {"00 8F 00 00", 14, 14, true, false, false},
      {"00 FF 00 00", 14, 14, true, false, false},  // more than the mode holds
      {"02 1F 00 00", 28, 28, false, false, false},
      {"01 1F 00 00", 27, 27, false, false, false},
      {"02 01 00 00", 28, 0, false, true, false},
  };
  for (const Fall& f : faelle) {
    auto r = lokStandAus(tg(0xE4, hx(f.daten)));
    ASSERT_TRUE(r) << f.daten;
    EXPECT_EQ(r->Stufen, f.stufen) << f.daten;
    EXPECT_EQ(r->Stufe, f.stufe) << f.daten;
    EXPECT_EQ(r->Vorwaerts, f.vorwaerts) << f.daten;
    EXPECT_EQ(r->Nothalt, f.nothalt) << f.daten;
    EXPECT_EQ(r->FremdGeregelt, f.fremd) << f.daten;
  }
  // An unknown step code is an error rather than a guess, and the message quotes the byte.
  auto unbekannt = lokStandAus(tg(0xE4, hx("03 00 00 00")));
  ASSERT_FALSE(unbekannt);
  EXPECT_EQ(unbekannt.error().message(), "lenz: unbekannte Fahrstufenzahl in der Lok-Info (0x03)");
  // The two data bytes carry F13 to F20 and F21 to F28, lowest function first.
  EXPECT_EQ(funktionenAusF13F28(tg(0xE3, hx("52 01 80"))), (1u << 13) | (1u << 28));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
