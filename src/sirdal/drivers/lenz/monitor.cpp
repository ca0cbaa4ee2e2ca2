/*
 * Turns a raw frame into its header, a readable name and a short detail text. RahmenDeuten checks
 * lead-in and length and builds a Telegramm from the bytes; telegrammName then runs through an
 * ordered chain of tests, falls back to the table behind zentraleName and at last to hexadecimal.
 * No state is kept, and a malformed frame yields a "?" entry instead of an error.
 */
#include "sirdal/drivers/lenz/monitor.h"

#include <array>

#include "base/format.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

struct ZentraleZeile {
  uint8_t kopf;
  uint8_t erstes;
  std::string_view name;
};

// Header and first data byte are needed together: 21 81 is ResumeOperations, while 61 81 is
// CentralBusy.
constexpr std::array<ZentraleZeile, 16> kZentrale{{
    {0x21, 0x21, "VersionRequest"},
    {0x21, 0x24, "StatusRequest"},
    {0x21, 0x80, "TrackPowerOff"},
    {0x21, 0x81, "ResumeOperations"},
    {0x21, 0x10, "ProgResultRequest"},
    {0x21, 0x27, "PomResultRequest"},
    {0x61, 0x00, "TrackPowerOff"},
    {0x61, 0x01, "NormalOperation"},
    {0x61, 0x02, "ProgMode"},
    {0x61, 0x11, "ProgReady"},
    {0x61, 0x12, "ProgShortCircuit"},
    {0x61, 0x13, "ProgNoDecoder"},
    {0x61, 0x1F, "ProgBusy"},
    {0x61, 0x80, "TransferError"},
    {0x61, 0x81, "CentralBusy"},
    {0x61, 0x82, "UnknownCommand"},
}};

bool zwischen(int v, int von, int bis) { return v >= von && v <= bis; }

}  // namespace

std::string_view zentraleName(uint8_t kopf, int erstes) {
  // `erstes` stays an int, so the -1 of a telegram without data matches no row.
  for (const ZentraleZeile& z : kZentrale)
    if (z.kopf == kopf && z.erstes == erstes) return z.name;
  return {};
}

// The first match wins, so narrow tests must stay above the broad ones: 01 04 with one data byte
// is "OK", and any other telegram with header 01 falls through to "IfMessage".
std::string telegrammName(const Telegramm& t) {
  const uint8_t k = t.Kopf;
  const int e = t.an(0);  // -1 without data: every test of it fails
  const size_t n = t.Daten.size();
  const uint8_t hoch = k >> 4;
  if (k == 0xE3 && n == 3 && e == 0x40) return "LocoTakenOver";
  if (k == 0x01 && n == 1 && e == 0x04) return "OK";
  if (k == 0x01) return "IfMessage";
  if (k == 0xF1 && e == 0x01) return "IfStatusRequest";
  if (k == 0xF2 && e == 0x01) return "IfStatus";
  if (k == 0xF1 && e == 0x02) return "IfVersionRequest";
  if (k == 0xF2 && e == 0x02) return "IfVersion";
  if (k == 0x21 && n == 1 && e == 0x28) return "CentralReset";
  if (k == 0x22 && zwischen(e, 0x18, 0x1B)) return "ProgRead";
  if (k == 0x23 && zwischen(e, 0x1C, 0x1F)) return "ProgWrite";
  if (k == 0x63 && zwischen(e, 0x14, 0x17)) return "ProgResult";
  if (k == 0x64 && e == 0x24) return "PomResult";
  if (k == 0x81 && e == 0x00) return "EmergencyStop";
  if (k == 0x62 && e == 0x22) return "Status";
  if (k == 0x63 && e == 0x21) return "Version";
  if (k == 0xE1 && zwischen(e, 0x80, 0x8F)) return "Error";
  if (k == 0x80) return "EmergencyStopAll";
  if (hoch == 0x9) return "LocoStop";
  if (hoch == 0x5) return "AccessoryOp";
  // Both kinds share the header range; only the lead-in, kept in Ungefragt, tells a broadcast from
  // an answer.
  if (hoch == 0x4) return t.Ungefragt ? "Feedback" : "AccessoryInfo";
  if (k == 0xE6 && zwischen(e, 0x30, 0x3F)) return "POM";
  // Length and header separate answers from requests with the same first byte: E4 07 with four
  // data bytes is "LocoInfo", E3 07 ends as "FunctionRequest" further down.
  if (!t.Ungefragt && ((k == 0xE4 && n == 4 && zwischen(e, 0x00, 0x0F)) ||
                       (k == 0xE5 && n == 5 && zwischen(e, 0x10, 0x1F)) ||
                       (k == 0xE6 && n == 6 && zwischen(e, 0x60, 0x6F))))
    return "LocoInfo";
  if (k == 0xE3 && e == 0x52) return "FunctionState";
  if (k == 0xE4 && e == 0x51) return "FunctionModes";
  if (std::string_view z = zentraleName(k, e); !z.empty()) return std::string(z);
  if (hoch == 0xE) {
    if (e == 0x00) return "LocoInfoRequest";
    if (zwischen(e, 0x07, 0x09)) return "FunctionRequest";
    if (zwischen(e, 0x10, 0x13)) return "LocoDrive";
    if (zwischen(e, 0x20, 0x23) || e == 0x28) return "LocoFunction";
  }
  // Without data `e` is -1 and would print as a huge unsigned number, so only the header is shown.
  if (n == 0) return base::sprintf("0x%02X", unsigned{k});
  return base::sprintf("0x%02X 0x%02X", unsigned{k}, unsigned(e));
}

RahmenDeutung RahmenDeuten(ByteView r) {
  // Four bytes are the least a frame can have: two of lead-in, the header and the checksum.
  if (r.size() < 4 || r[0] != 0xFF || (r[1] != 0xFE && r[1] != 0xFD))
    return {-1, "?", base::sprintf("%d bytes", r.size())};
  const uint8_t kopf = r[2];
  const size_t n = laengeAusKopf(kopf);
  // The n data bytes come on top of those four. This check also keeps the copy below and the read
  // of r[3 + n] inside the view; bytes after the checksum are ignored.
  if (r.size() < n + 4) return {kopf, "?", base::sprintf("%d bytes", r.size())};
  Telegramm t{kopf, Bytes(r.begin() + 3, r.begin() + 3 + static_cast<std::ptrdiff_t>(n)),
              r[1] == 0xFD};
  std::string detail = t.Ungefragt ? "FF FD broadcast" : "FF FE";
  // A wrong checksum is only noted in the detail; the frame still gets its name.
  if (pruefsumme(kopf, t.Daten) != r[3 + n]) detail += " · checksum bad";
  return {kopf, telegrammName(t), std::move(detail)};
}

}  // namespace talvor::sirdal::drivers::lenz
