/*
 * Translates between the driver's values and the bytes of Z21 records, in both directions. The
 * request builders check numbers with shared helpers such as LokAdresse, cvDraht and FahrModus,
 * pass on the first error and otherwise return finished bytes; sending them is left to the caller.
 * The decoders take a record's payload and give nullopt when it is too short or of the wrong kind.
 * zentraleFalter builds on DeuteX and LiesSystemState and keeps state from call to call: it holds
 * the station status and decides when a new one is worth reporting.
 */
#include "sirdal/drivers/z21/nachrichten.h"

#include <cstdlib>
#include <initializer_list>

#include "base/format.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

Bytes xSatz(std::initializer_list<uint8_t> bytes) {
  return BaueXDatensatz(ByteView(bytes.begin(), bytes.size()));
}

// hoch and tief silently drop the bits above their byte, so callers check the range first.
uint8_t hoch(int64_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }
uint8_t tief(int64_t v) { return static_cast<uint8_t>(v & 0xFF); }

// The detour through int16_t restores the sign: bytes FF FF give -1, not 65535.
int64_t s16(ByteView b, size_t at) { return static_cast<int16_t>(le16(b, at)); }

struct XRegel {
  XArt art;
  uint8_t header;
  int erstes;       // the first X data byte asked for, -1 for none
  size_t mindest;   // at least this many X data bytes
  bool genau;       // exactly `mindest`
};

// Each pair of header and first byte occurs once, so the order of the rows does not matter; a new
// row should keep it that way. The exact length of TurnoutInfo separates the report from the
// request under the same header 0x43.
constexpr XRegel kXRegeln[] = {
    {XArt::TrackPowerOff, 0x61, 0x00, 1, false},  {XArt::TrackPowerOn, 0x61, 0x01, 1, false},
    {XArt::ProgrammingMode, 0x61, 0x02, 1, false}, {XArt::ShortCircuit, 0x61, 0x08, 1, false},
    {XArt::CVNackSC, 0x61, 0x12, 1, false},        {XArt::CVNack, 0x61, 0x13, 1, false},
    {XArt::UnknownCommand, 0x61, 0x82, 1, false},  {XArt::BcStopped, 0x81, 0x00, 1, false},
    {XArt::StatusChanged, 0x62, 0x22, 2, false},   {XArt::Version, 0x63, 0x21, 1, false},
    {XArt::FirmwareVersion, 0xF3, 0x0A, 3, false}, {XArt::LocoInfo, 0xEF, -1, 4, false},
    {XArt::TurnoutInfo, 0x43, -1, 3, true},        {XArt::CVResult, 0x64, 0x14, 4, true},
};

}  // namespace

std::string_view XArtName(XArt art) {
  switch (art) {
    case XArt::TrackPowerOff: return "TrackPowerOff";
    case XArt::TrackPowerOn: return "TrackPowerOn";
    case XArt::ProgrammingMode: return "ProgrammingMode";
    case XArt::ShortCircuit: return "ShortCircuit";
    case XArt::CVNackSC: return "CVNackSC";
    case XArt::CVNack: return "CVNack";
    case XArt::UnknownCommand: return "UnknownCommand";
    case XArt::BcStopped: return "BcStopped";
    case XArt::StatusChanged: return "StatusChanged";
    case XArt::Version: return "Version";
    case XArt::FirmwareVersion: return "FirmwareVersion";
    case XArt::LocoInfo: return "LocoInfo";
    case XArt::TurnoutInfo: return "TurnoutInfo";
    case XArt::CVResult: return "CVResult";
    case XArt::Keine: break;
  }
  return {};
}

XArt DeuteX(uint8_t xHeader, ByteView d) {
  for (const XRegel& r : kXRegeln) {
    if (r.header != xHeader) continue;
    if (r.genau ? d.size() != r.mindest : d.size() < r.mindest) continue;
    if (r.erstes >= 0 && (d.empty() || d[0] != r.erstes)) continue;
    return r.art;
  }
  return XArt::Keine;
}

// Serves both the X-Bus status and the system state, which share this bit layout. The values are
// given by position, so they must follow the field order of Zustand.
Zustand LiesZustandsByte(uint8_t b) {
  return Zustand{(b & 0x01) != 0, (b & 0x02) != 0, (b & 0x04) != 0, (b & 0x20) != 0};
}

std::string HWInfo::Name() const {
  switch (Typ) {
    case 0x0200: return "Roco Z21 (schwarz, Bauserie 2012)";
    case 0x0201: return "Roco Z21 (schwarz, ab 2013)";
    case 0x0202: return "Roco SmartRail";
    case 0x0203: return "Roco z21 (weiß)";
    case 0x0204: return "Roco z21 start";
    case 0x0211: return "Roco Z21 XL";
    default: return base::sprintf("Z21-kompatible Zentrale (Typ 0x%04X)", Typ);
  }
}

// A type not listed here counts as having no programming track, so new hardware needs an entry
// here as well as in HWInfo::Name.
bool HatProgrammiergleis(uint32_t typ) { return typ == 0x0200 || typ == 0x0201 || typ == 0x0211; }

std::string_view BusName(int64_t bus) {
  switch (bus) {
    case 1: return "R-Bus";
    case 2: return "LocoNet";
    case 3: return "CAN";
    default: return {};
  }
}

// --- Argument rules ---

base::Result<std::array<uint8_t, 2>> LokAdresse(int64_t a) {
  if (a < 1 || a > kLokAdresseMax)
    return base::fail(base::errorf("z21: Lokadresse %d außerhalb 1…%d", a, kLokAdresseMax));
  uint8_t msb = hoch(a);
  // Addresses from 128 on carry the two top bits: 1000 is 0x03E8 and becomes C3 E8, while 3 stays
  // 00 03. LokAdresseAus masks the bits off again.
  if (a >= 128) msb = static_cast<uint8_t>(msb + 0xC0);
  return std::array<uint8_t, 2>{msb, tief(a)};
}

base::Result<uint8_t> FahrModus(int64_t n) {
  switch (n) {
    case 14: return uint8_t{0};
    case 28: return uint8_t{2};
    // 126 and 128 mean the same mode: of 128 codes, stop and emergency stop take one each, which
    // leaves 126 steps.
    case 126:
    case 128: return uint8_t{3};
    default:
      return base::fail(
          base::errorf("z21: %d Fahrstufen kennt die Z21 nicht (14, 28 oder 128)", n));
  }
}

int64_t StufenMax(int64_t n) {
  switch (n) {
    case 14: return 14;
    case 28: return 28;
    case 126:
    case 128: return 126;
    default: return 0;
  }
}

// Code 0 is stop and code 1 emergency stop, so moving steps start at code 2. With e set the step
// is not checked, so a bad step cannot block an emergency stop; an unknown n still fails.
base::Result<uint8_t> KodiereFahrstufe(int64_t s, int64_t n, bool e) {
  const int64_t m = StufenMax(n);
  if (m == 0) return base::fail(FahrModus(n).error());
  if (e) return uint8_t{1};
  if (s < 0 || s > m) return base::fail(base::errorf("z21: Fahrstufe %d außerhalb 0…%d", s, m));
  if (s == 0) return uint8_t{0};
  // Two steps share each value of the low four bits, and bit 0x10 picks the upper one: step 1
  // gives 0x02, step 2 gives 0x12, step 3 gives 0x03 and step 28 gives 0x1F.
  if (n == 28) return static_cast<uint8_t>((s + 3) / 2 + (s % 2 == 0 ? 0x10 : 0));
  return static_cast<uint8_t>(s + 1);
}

base::Result<std::array<uint8_t, 2>> cvDraht(int64_t cv) {
  if (cv < 1 || cv > kCVMax)
    return base::fail(base::errorf("z21: CV %d außerhalb 1…%d", cv, kCVMax));
  // CVs travel counted from 0, high byte first: CV 29 is 00 1C and CV 257 is 01 00.
  return std::array<uint8_t, 2>{hoch(cv - 1), tief(cv - 1)};
}

base::Result<int64_t> WeicheDraht(int64_t a, int versatz) {
  // Must come before the range check, which would let these addresses pass.
  if (a > kWeicheNutzbar && a <= kWeicheMax)
    return base::fail(base::errorf(
        "z21: Weiche %d träfe mit RCN-213 in der Z21 den DCC-Rundruf an alle Zubehördecoder — "
        "nutzbar sind 1…%d",
        a, kWeicheNutzbar));
  if (a < 1 || a > kWeicheMax)
    return base::fail(base::errorf("z21: Weichenadresse %d außerhalb 1…%d", a, kWeicheMax));
  // Counts from 0. versatz can push the result out of range, which Weiche checks again.
  return a - 1 + versatz;
}

base::Result<int64_t> Leitung(int64_t a) { return WeicheDraht(a, 0); }

// --- Messages ---

Bytes AnfrageStatus() { return xSatz({0x21, 0x24}); }
Bytes AnfrageFirmware() { return xSatz({0xF1, 0x0A}); }
Bytes AnfrageHWInfo() { return BaueDatensatz(kHeaderHWInfo, {}); }
Bytes AnfrageSystemState() { return BaueDatensatz(0x0085, {}); }
Bytes Gleisspannung(bool an) { return xSatz({0x21, static_cast<uint8_t>(an ? 0x81 : 0x80)}); }

base::Result<Bytes> Fahre(int64_t adresse, int64_t stufen, int64_t stufe, bool vorwaerts,
                          bool nothalt) {
  auto a = LokAdresse(adresse);
  if (!a) return base::fail(a.error());
  auto s = FahrModus(stufen);
  if (!s) return base::fail(s.error());
  auto v = KodiereFahrstufe(stufe, stufen, nothalt);
  if (!v) return base::fail(v.error());
  // Address 3 with 128 steps at step 50 forwards gives E4 13 00 03 B3, where B3 is code 0x33 plus
  // the direction bit 0x80. Direction is sent with a stop as well.
  return xSatz({0xE4, static_cast<uint8_t>(0x10 + *s), (*a)[0], (*a)[1],
                static_cast<uint8_t>(*v + (vorwaerts ? 0x80 : 0))});
}

base::Result<Bytes> Funktion(int64_t adresse, int64_t f, uint8_t schaltcode) {
  auto a = LokAdresse(adresse);
  if (!a) return base::fail(a.error());
  if (f < 0 || f > kFunktionMax)
    return base::fail(base::errorf("z21: Funktion F%d außerhalb F0…F%d", f, kFunktionMax));
  // The mask keeps stray low bits of schaltcode from changing the function number; 0x40 with F5
  // gives 0x45.
  return xSatz({0xE4, 0xF8, (*a)[0], (*a)[1],
                static_cast<uint8_t>((schaltcode & 0xC0) + static_cast<uint8_t>(f))});
}

base::Result<Bytes> AnfrageLokInfo(int64_t adresse) {
  auto a = LokAdresse(adresse);
  if (!a) return base::fail(a.error());
  return xSatz({0xE3, 0xF0, (*a)[0], (*a)[1]});
}

base::Result<Bytes> Weiche(int64_t draht, int64_t ausgang, bool aktivieren, bool warteschlange) {
  if (draht < 0 || draht > kWeichenDrahtMax)
    return base::fail(base::errorf("z21: Weichennummer %d passt nicht auf die Leitung", draht));
  if (ausgang < 0 || ausgang > 1)
    return base::fail(base::errorf("z21: Weichenausgang %d — es gibt nur 0 und 1", ausgang));
  // Switching on output 1 through the queue gives 0x80 + 0x08 + 0x20 + 1 = 0xA9.
  const uint8_t db2 = static_cast<uint8_t>(0x80 + (aktivieren ? 0x08 : 0) +
                                           (warteschlange ? 0x20 : 0) + ausgang);
  return xSatz({0x53, hoch(draht), tief(draht), db2});
}

base::Result<Bytes> AnfrageRMBus(int64_t gruppe) {
  if (gruppe < 0 || gruppe > 1)
    return base::fail(base::errorf("z21: R-Bus-Gruppe %d — es gibt nur 0 und 1", gruppe));
  const uint8_t g[1] = {static_cast<uint8_t>(gruppe)};
  return BaueDatensatz(0x0081, g);
}

base::Result<Bytes> AnfrageLocoNetReport(int64_t adresse) {
  if (adresse < 1 || adresse > kReportMax)
    return base::fail(base::errorf("z21: Reportadresse %d außerhalb 1…%d", adresse, kReportMax));
  // Low byte first, unlike the X-Bus messages, and counted from 0: address 300 is sent as 299 or
  // 0x012B, so the bytes are 81 2B 01.
  const uint8_t d[3] = {0x81, tief(adresse - 1), hoch(adresse - 1)};
  return BaueDatensatz(0x00A4, d);
}

namespace {
base::Result<uint8_t> cvWert(int64_t wert) {
  if (wert < 0 || wert > 255)
    return base::fail(base::errorf("z21: CV-Wert %d außerhalb 0…255", wert));
  return static_cast<uint8_t>(wert);
}
}  // namespace

base::Result<Bytes> CVLesen(int64_t cv) {
  auto c = cvDraht(cv);
  if (!c) return base::fail(c.error());
  return xSatz({0x23, 0x11, (*c)[0], (*c)[1]});
}

base::Result<Bytes> CVSchreiben(int64_t cv, int64_t wert) {
  auto c = cvDraht(cv);
  if (!c) return base::fail(c.error());
  auto w = cvWert(wert);
  if (!w) return base::fail(w.error());
  return xSatz({0x24, 0x12, (*c)[0], (*c)[1], *w});
}

base::Result<Bytes> POMSchreibeByte(int64_t adresse, int64_t cv, int64_t wert) {
  auto a = LokAdresse(adresse);
  if (!a) return base::fail(a.error());
  auto c = cvDraht(cv);
  if (!c) return base::fail(c.error());
  auto w = cvWert(wert);
  if (!w) return base::fail(w.error());
  // The top bits of the CV number go into the low end of the option byte: CV 257 travels as 256,
  // so ED 00 precedes the value. The sum equals the OR used for accessories as long as the high
  // byte is at most 3.
  return xSatz({0xE6, 0x30, (*a)[0], (*a)[1], static_cast<uint8_t>(0xEC + (*c)[0]), (*c)[1], *w});
}

base::Result<Bytes> POMLiesByte(int64_t adresse, int64_t cv) {
  auto a = LokAdresse(adresse);
  if (!a) return base::fail(a.error());
  auto c = cvDraht(cv);
  if (!c) return base::fail(c.error());
  // A read has no value to send; the zero keeps the record as long as a write.
  return xSatz({0xE6, 0x30, (*a)[0], (*a)[1], static_cast<uint8_t>(0xE4 | (*c)[0]), (*c)[1], 0x00});
}

base::Result<std::array<uint8_t, 2>> zubehoerPOMAdresse(int64_t w) {
  if (w < 0 || w > kZubehoerPOMMax)
    return base::fail(base::errorf("z21: Zubehör-Leitung %d liegt im Rundruf-Bereich (höchstens %d)",
                                   w, kZubehoerPOMMax));
  // Bits 6 and up of the number go into the first byte, bits 2 to 5 into the upper half of the
  // second, and the lowest two are doubled to sit above its last bit. For w = 102 that is 1 and 9
  // × 16 + 8 + 4 = 156, so 01 9C.
  return std::array<uint8_t, 2>{static_cast<uint8_t>((w / 64) & 0x1F),
                                static_cast<uint8_t>(((w / 4) & 0x0F) * 16 + 0x08 + (w & 3) * 2)};
}

base::Result<Bytes> POMZubehoerLiesByte(int64_t w, int64_t cv) {
  auto a = zubehoerPOMAdresse(w);
  if (!a) return base::fail(a.error());
  auto c = cvDraht(cv);
  if (!c) return base::fail(c.error());
  return xSatz({0xE6, 0x31, (*a)[0], (*a)[1], static_cast<uint8_t>(0xE4 | (*c)[0]), (*c)[1], 0x00});
}

base::Result<Bytes> POMZubehoerSchreibeByte(int64_t w, int64_t cv, int64_t wert) {
  auto a = zubehoerPOMAdresse(w);
  if (!a) return base::fail(a.error());
  auto c = cvDraht(cv);
  if (!c) return base::fail(c.error());
  auto v = cvWert(wert);
  if (!v) return base::fail(v.error());
  return xSatz({0xE6, 0x31, (*a)[0], (*a)[1], static_cast<uint8_t>(0xEC | (*c)[0]), (*c)[1], *v});
}

// --- Decoders ---

std::string bcdVersion(uint8_t h, uint8_t t) { return base::sprintf("%x.%02x", h, t); }

std::optional<HWInfo> LiesHWInfo(ByteView d) {
  if (d.size() < 8) return std::nullopt;
  // The version stands low byte first here, the reverse of LiesFirmware: d[4] = 0x20 and d[5] =
  // 0x01 give "1.20".
  return HWInfo{le32(d, 0), bcdVersion(d[5], d[4])};
}

std::optional<SystemState> LiesSystemState(ByteView d) {
  if (d.size() < 13) return std::nullopt;
  SystemState s;
  s.Zustand = LiesZustandsByte(d[12]);
  // Byte 12 already holds the state, so a record of 13 to 15 bytes still yields it, only without
  // measurements.
  if (d.size() < 16) return s;
  s.MitMesswerten = true;
  s.HauptstromMA = s16(d, 0);
  s.ProgstromMA = s16(d, 2);
  s.GefiltertMA = s16(d, 4);
  s.TemperaturC = s16(d, 6);
  s.VersorgungMV = le16(d, 8);
  s.GleisMV = le16(d, 10);
  s.ZustandEx = d[13];
  s.Faehigkeiten = d[15];
  return s;
}

std::optional<RMBusDaten> LiesRMBus(ByteView d) {
  // The exact length keeps d[1 + i] inside the record. Group 1 starts at module 11.
  if (d.size() != 11 || d[0] > 1) return std::nullopt;
  RMBusDaten r;
  r.Gruppe = d[0];
  r.ErstesModul = r.Gruppe * 10 + 1;
  for (size_t i = 0; i < r.Zustaende.size(); ++i) r.Zustaende[i] = d[1 + i];
  return r;
}

std::optional<CANMelder> LiesCANMelder(ByteView d) {
  if (d.size() < 10) return std::nullopt;
  return CANMelder{le16(d, 0), le16(d, 2), d[4], d[5], le16(d, 6), le16(d, 8)};
}

std::optional<std::string> LiesFirmware(ByteView d) {
  if (d.size() < 3 || d[0] != 0x0A) return std::nullopt;
  return bcdVersion(d[1], d[2]);
}

int64_t LokAdresseAus(uint8_t h, uint8_t t) { return int64_t{h & 0x3F} * 256 + t; }

int64_t StufenAusInfo(uint8_t db2) {
  switch (db2 & 0x07) {
    case 0: return 14;
    case 2: return 28;
    case 3:
    case 4: return 128;
    default: return 0;
  }
}

std::optional<LokInfo> LiesLokInfo(ByteView d) {
  if (d.size() < 4) return std::nullopt;
  LokInfo l;
  l.Adresse = LokAdresseAus(d[0], d[1]);
  l.Stufen = StufenAusInfo(d[2]);
  l.Besetzt = (d[2] & 0x08) != 0;
  l.Vorwaerts = (d[3] & 0x80) != 0;
  if (l.Stufen == 0 || l.Adresse == 0) return std::nullopt;
  // With 28 steps, bit 0x10 belongs to the step, so it is left out of the test for emergency stop,
  // code 1. The formula reverses KodiereFahrstufe: 0x1F gives 15 × 2 + 1 - 3 = 28.
  const int v = l.Stufen == 28 ? (d[3] & 0x0F) : (d[3] & 0x7F);
  if (v == 1) l.Nothalt = true;
  if (v > 1) l.Stufe = l.Stufen == 28 ? (v * 2 + ((d[3] & 0x10) ? 1 : 0)) - 3 : v - 1;
  if (d.size() < 5) return l;
  // F0 sits above F1 to F4 in this byte and is moved down to bit 0: 0x11 means F0 and F1 and gives
  // 0x3.
  l.Funktionen = ((d[4] & 0x10) ? 1u : 0u) | (static_cast<uint32_t>(d[4] & 0x0F) << 1);
  l.FunktionenBis = 4;
  // The next three bytes hold F5 to F12, F13 to F20 and F21 to F28, and a short record ends
  // earlier. FunktionenBis tells how far the bits are known, so an absent function need not be
  // taken for one that is off.
  for (size_t i = 5; i <= 7 && i < d.size(); ++i) {
    l.Funktionen |= static_cast<uint32_t>(d[i]) << (5 + (i - 5) * 8);
    l.FunktionenBis = 12 + static_cast<int64_t>(i - 5) * 8;
  }
  if (d.size() >= 9) {
    l.Funktionen |= static_cast<uint32_t>(d[8] & 0x07) << 29;
    l.FunktionenBis = 31;
  }
  return l;
}

std::optional<Zustand> LiesStatus(ByteView d) {
  if (d.size() < 2 || d[0] != 0x22) return std::nullopt;
  return LiesZustandsByte(d[1]);
}

// --- Status folder ---

std::pair<bool, driver::ZentraleStatus> zentraleFalter::falte(uint16_t header, ByteView daten) {
  const driver::ZentraleStatus vorher = stand;
  driver::ZentraleStatus& s = stand;
  if (header == kHeaderX) {
    const XTeile x = XInhalt(daten);
    if (!x.ok) return {false, vorher};
    switch (DeuteX(x.header, x.daten)) {
      // Clears FahrstromAn alone, so a short circuit or emergency stop reported before stays
      // visible until power returns or a full status replaces it.
      case XArt::TrackPowerOff: s.FahrstromAn = false; break;
      case XArt::TrackPowerOn:
        s.FahrstromAn = true;
        s.Kurzschluss = s.Nothalt = s.Programmiermodus = false;
        break;
      case XArt::ProgrammingMode:
        s.FahrstromAn = false;
        s.Programmiermodus = true;
        break;
      case XArt::ShortCircuit:
        s.FahrstromAn = false;
        s.Kurzschluss = true;
        break;
      case XArt::BcStopped:
        s.FahrstromAn = false;
        s.Nothalt = true;
        break;
      case XArt::StatusChanged: {
        // DeuteX accepts StatusChanged only with at least two data bytes, so index 1 exists.
        const uint8_t b = x.daten[1];
        s.FahrstromAn = (b & (0x01 | 0x02 | 0x20)) == 0;
        s.Kurzschluss = (b & 0x04) != 0;
        s.Nothalt = (b & 0x01) != 0;
        s.Programmiermodus = (b & 0x20) != 0;
        break;
      }
      default: return {false, vorher};
    }
  } else if (header == kHeaderSystemState) {
    const std::optional<SystemState> st = LiesSystemState(daten);
    if (!st) return {false, vorher};
    const Zustand& z = st->Zustand;
    s.FahrstromAn = !(z.Nothalt || z.SpannungAus || z.Programmiermodus);
    s.Kurzschluss = z.Kurzschluss;
    s.Nothalt = z.Nothalt;
    s.Programmiermodus = z.Programmiermodus;
    // A record whose two voltages and temperature are all 0 counts as one without measurements,
    // and the former values remain.
    if (st->MitMesswerten && (st->VersorgungMV != 0 || st->GleisMV != 0 || st->TemperaturC != 0)) {
      s.MitMesswerten = true;
      s.GleisMV = st->GleisMV;
      s.VersorgungMV = st->VersorgungMV;
      s.HauptstromMA = st->HauptstromMA;
      s.ProgstromMA = st->ProgstromMA;
      s.TemperaturC = st->TemperaturC;
    }
  } else {
    return {false, vorher};
  }
  // While gemeldet is false, the first usable record is reported even if it changes nothing.
  const bool geaendert = !gemeldet || s.FahrstromAn != vorher.FahrstromAn ||
                         s.Kurzschluss != vorher.Kurzschluss || s.Nothalt != vorher.Nothalt ||
                         s.Programmiermodus != vorher.Programmiermodus ||
                         s.MitMesswerten != vorher.MitMesswerten;
  const bool bewegt =
      s.MitMesswerten && (std::llabs(s.HauptstromMA - vorher.HauptstromMA) >= 50 ||
                          std::llabs(s.ProgstromMA - vorher.ProgstromMA) >= 50 ||
                          std::llabs(s.GleisMV - vorher.GleisMV) >= 300 ||
                          std::llabs(s.VersorgungMV - vorher.VersorgungMV) >= 300 ||
                          std::llabs(s.TemperaturC - vorher.TemperaturC) >= 2);
  if (geaendert || bewegt) {
    gemeldet = true;
    return {true, s};
  }
  // Puts the old measurements back so that the next comparison is again with the last reported
  // ones. Otherwise a slow drift would go unnoticed: after 400 mA, 440 is held back, but 455 then
  // differs from 400 by 55 and is reported.
  s.GleisMV = vorher.GleisMV;
  s.VersorgungMV = vorher.VersorgungMV;
  s.HauptstromMA = vorher.HauptstromMA;
  s.ProgstromMA = vorher.ProgstromMA;
  s.TemperaturC = vorher.TemperaturC;
  return {false, vorher};
}

}  // namespace talvor::sirdal::drivers::z21
