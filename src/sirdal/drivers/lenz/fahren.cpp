/*
 * Turns driving and function wishes into XpressNet telegrams and reads the station's answers back
 * into step, direction and function mask. Builders check their input before any byte is assembled
 * and hand back an error instead of a telegram. Encoding and decoding mirror each other: fahrWert
 * and lokStandAus share the step layout, gruppenWert and the two funktionenAus functions share the
 * mask, in which bit n stands for Fn. Nothing here keeps state or sends, so the functions can be
 * called from any task in any order.
 */
#include "sirdal/drivers/lenz/fahren.h"

#include <array>

#include "base/format.h"
#include "base/text_trim.h"
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

// The ranges join without gap or overlap from F0 to F28, so a function belongs to exactly one
// group. gruppenWert relies on 0x20 being the group with F0, and on no group being wider than
// eight functions.
constexpr std::array<Gruppe, 5> kGruppen{{
    {0x20, 0, 4},
    {0x21, 5, 8},
    {0x22, 9, 12},
    {0x23, 13, 20},
    {0x28, 21, 28},
}};

// Trims and lowers ASCII letters only; other bytes stay as they are.
std::string klein(std::string_view s) {
  std::string k(base::trimSpace(s));
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

base::Result<Telegramm> adressBefehl(uint8_t kopf, uint8_t erstes, int64_t adresse) {
  base::Result<AdressBytes> a = lokAdresse(adresse);
  if (!a) return base::fail(a.error());
  return Telegramm{kopf, {erstes, a->hoch, a->tief}, false};
}

}  // namespace

base::Result<void> protokollPruefen(std::string_view protokoll) {
  const std::string p = klein(protokoll);
  // An empty protocol counts as DCC, so a locomotive without an entry can be driven.
  if (p.empty() || p == "dcc") return {};
  if (p == "mm" || p == "mm2" || p == "motorola")
    return base::fail(driver::BefehlUngueltig(
        "Motorola kann die XpressNet-Zentrale nicht — die Lok bitte als DCC führen"));
  if (p == "mfx")
    return base::fail(driver::BefehlUngueltig(
        "die XpressNet-Zentrale kann kein mfx — diese Lok braucht eine andere Zentrale"));
  return base::fail(
      driver::BefehlUngueltig(base::sprintf("unbekanntes Lokprotokoll %q", protokoll)));
}

// The change to the long form lies at 100, not at 128: 99 gives 00 63, 100 gives C0 64, 1000 gives
// C3 E8 and 9999 gives E7 0F. The high part is at most 0x27, so the two C0 bits stay free for the
// marker.
base::Result<AdressBytes> lokAdresse(int64_t adresse) {
  if (adresse < 1 || adresse > 9999)
    return base::fail(driver::BefehlUngueltig(
        base::sprintf("lenz: Lokadresse %d liegt außerhalb 1…9999", adresse)));
  if (adresse < 100) return AdressBytes{0x00, static_cast<uint8_t>(adresse)};
  return AdressBytes{static_cast<uint8_t>((adresse / 256) | 0xC0),
                     static_cast<uint8_t>(adresse % 256)};
}

base::Result<uint8_t> fahrModus(int64_t stufen) {
  if (stufen <= 0) stufen = 128;
  switch (stufen) {
    case 14:
      return 0x10;
    case 27:
      return 0x11;
    case 28:
      return 0x12;
    case 126:
    case 128:
      return 0x13;
    default:
      return base::fail(
          base::sprintf("lenz: %d Fahrstufen kennt XpressNet nicht (14, 27, 28 oder 128)", stufen));
  }
}

// Highest step for a count, not a check: an unknown count comes back unchanged, so fahrModus has
// to run first, as fahrWert does.
int64_t stufenMax(int64_t stufen) {
  if (stufen <= 0 || stufen == 128) return 126;
  return stufen;
}

base::Result<uint8_t> fahrWert(int64_t stufe, int64_t stufen, bool nothalt) {
  if (base::Result<uint8_t> m = fahrModus(stufen); !m) return m;
  // Emergency stop is decided before the range check, so a step out of range cannot block it. An
  // unknown step count still does.
  if (nothalt) return 0x01;
  const int64_t max = stufenMax(stufen);
  if (stufe < 0 || stufe > max)
    return base::fail(base::sprintf("lenz: Fahrstufe %d liegt außerhalb 0…%d", stufe, max));
  if (stufe == 0) return 0x00;
  // Value 1 means emergency stop, so steps move up by one: step 1 is sent as 2 and step 126 as
  // 127, which still leaves bit 7 for the direction.
  if (max == 14 || max == 126) return static_cast<uint8_t>(stufe + 1);
  // With 27 or 28 steps two neighbouring steps share the low four bits and bit 4 tells them apart.
  // Step 1 gives 0x02, step 2 gives 0x12, step 3 gives 0x03 and step 28 gives 0x1F; low bits 0 and
  // 1 remain for stop and emergency stop.
  uint8_t v = static_cast<uint8_t>((stufe + 3) / 2);
  if (stufe % 2 == 0) v |= 0x10;
  return v;
}

// Anything other than "reverse", an empty text included, means forward.
bool istVorwaerts(std::string_view richtung) { return klein(richtung) != "reverse"; }

base::Result<Telegramm> fahrBefehl(int64_t adresse, int64_t stufen, int64_t stufe, bool vorwaerts,
                                   bool nothalt) {
  base::Result<uint8_t> modus = fahrModus(stufen);
  if (!modus) return base::fail(modus.error());
  base::Result<AdressBytes> a = lokAdresse(adresse);
  if (!a) return base::fail(a.error());
  base::Result<uint8_t> wert = fahrWert(stufe, stufen, nothalt);
  if (!wert) return base::fail(wert.error());
  // The direction goes along with a stop and an emergency stop too. Locomotive 3 at step 10 of 128
  // forward gives E4 13 00 03 8B.
  const uint8_t w = static_cast<uint8_t>(*wert | (vorwaerts ? 0x80 : 0x00));
  return Telegramm{0xE4, {*modus, a->hoch, a->tief, w}, false};
}

base::Result<Telegramm> lokInfoBefehl(int64_t adresse) { return adressBefehl(0xE3, 0x00, adresse); }

base::Result<Telegramm> funktionsLeseBefehl(int64_t adresse) {
  return adressBefehl(0xE3, 0x09, adresse);
}

std::optional<Gruppe> gruppeFuer(int64_t funktion) {
  for (const Gruppe& g : kGruppen)
    if (funktion >= g.erste && funktion <= g.letzte) return g;
  return std::nullopt;
}

uint8_t gruppenWert(uint32_t maske, const Gruppe& g) {
  // F0 sits above F1–F4 here, so a plain shift would be wrong: F0 and F1 on (mask 0x3) give 0x11.
  if (g.byte == 0x20) return static_cast<uint8_t>(((maske & 0x1) << 4) | ((maske >> 1) & 0x0F));
  const int breite = g.letzte - g.erste + 1;
  // The lowest function of the group lands in bit 0: F6 (mask 0x40) gives 0x02 in the group F5–F8.
  return static_cast<uint8_t>((maske >> g.erste) & ((1u << breite) - 1));
}

base::Result<Telegramm> funktionsBefehl(int64_t adresse, uint32_t maske, const Gruppe& g) {
  base::Result<AdressBytes> a = lokAdresse(adresse);
  if (!a) return base::fail(a.error());
  return Telegramm{0xE4, {g.byte, a->hoch, a->tief, gruppenWert(maske, g)}, false};
}

// Length and range of the first byte are tested together with the header, which keeps other E3 to
// E6 telegrams from being read as a locomotive state. All accepted forms have the four bytes
// lokStandAus needs.
bool istLokInfo(const Telegramm& t) {
  if (t.Ungefragt || t.Daten.empty()) return false;
  const uint8_t e = t.Daten[0];
  return (t.Kopf == 0xE4 && t.Daten.size() == 4 && e <= 0x0F) ||
         (t.Kopf == 0xE5 && t.Daten.size() == 5 && e >= 0x10 && e <= 0x1F) ||
         (t.Kopf == 0xE6 && t.Daten.size() == 6 && e >= 0x60 && e <= 0x6F);
}

// The refusal 61 82 ends the wait as well. funktionenAusF13F28 turns it into 0, so a caller who
// must tell "refused" from "all off" has to look at the header.
bool istF13F28OderAbsage(const Telegramm& t) {
  if (t.Ungefragt) return false;
  return (t.Kopf == 0xE3 && t.Daten.size() == 3 && t.Daten[0] == 0x52) ||
         (t.Kopf == 0x61 && t.Daten.size() == 1 && t.Daten[0] == 0x82);
}

uint32_t funktionenAusLokInfo(const Telegramm& t) {
  if (t.Daten.size() < 4) return 0;
  const uint32_t a = t.Daten[2];
  const uint32_t b = t.Daten[3];
  // Data bytes 0x11 and 0x80 give 0x1003: F0, F1 and F12.
  return ((a >> 4) & 0x1) | ((a & 0x0F) << 1) | (b << 5);
}

uint32_t funktionenAusF13F28(const Telegramm& t) {
  if (t.Kopf != 0xE3 || t.Daten.size() < 3) return 0;
  return (uint32_t{t.Daten[1]} << 13) | (uint32_t{t.Daten[2]} << 21);
}

base::Result<LokStand> lokStandAus(const Telegramm& t) {
  if (t.Daten.size() < 4)
    return base::fail(base::sprintf("lenz: Lok-Info zu kurz: %s", t.String()));
  LokStand s;
  const uint8_t modus = t.Daten[0];
  // Bit 3 is masked out because it says who controls the locomotive, not how many steps it has.
  switch (modus & 0x07) {
    case 0:
      s.Stufen = 14;
      break;
    case 1:
      s.Stufen = 27;
      break;
    case 2:
      s.Stufen = 28;
      break;
    case 4:
      s.Stufen = 126;
      break;
    default:
      return base::fail(base::sprintf("lenz: unbekannte Fahrstufenzahl in der Lok-Info (0x%02X)",
                                      unsigned{modus}));
  }
  s.FremdGeregelt = (modus & 0x08) != 0;
  const uint8_t v = t.Daten[1];
  s.Vorwaerts = (v & 0x80) != 0;
  if (s.Stufen == 14 || s.Stufen == 126) {
    const int w = v & 0x7F;
    if (w == 1) s.Nothalt = true;
    // Undoes the shift of fahrWert: 0 and 1 both mean step 0, 127 means step 126. The clamp
    // matters for 14 steps, where seven bits can hold far more.
    s.Stufe = w <= 1 ? 0 : w - 1;
    if (s.Stufe > s.Stufen) s.Stufe = s.Stufen;
  } else {
    const int n = v & 0x0F;
    if (n == 1) s.Nothalt = true;
    // Inverse of the paired coding: 0x02 gives 2·2 + 0 − 3 = 1 and 0x1F gives 2·15 + 1 − 3 = 28,
    // which the clamp cuts to 27 in 27-step mode.
    s.Stufe = n <= 1 ? 0 : 2 * n + ((v >> 4) & 1) - 3;
    if (s.Stufe > s.Stufen) s.Stufe = s.Stufen;
  }
  s.Funktionen = funktionenAusLokInfo(t);
  return s;
}

}  // namespace talvor::sirdal::drivers::lenz
