/*
 * Turns a tapped frame into the readable form shown to the operator. decodeProtocolFrame starts
 * with rahmenGrund, which fills the fields common to every protocol and settles the protocol word.
 * That word picks the path: "dravo" frames are split by byte position here, others go to
 * decodeFremd, which looks up a describer from the drivers. The functions share no changing state,
 * only constant tables, so several tasks can decode at once.
 */
#include "server/diagnose/rahmen.h"

#include <algorithm>

#include "base/format.h"
#include "base/json_record.h"
#include "base/time.h"
#include "sirdal/drivers/cs3/rahmen.h"
#include "sirdal/drivers/ecos/protokoll.h"
#include "sirdal/drivers/lenz/monitor.h"
#include "sirdal/drivers/z21/monitor.h"

namespace talvor::server {

// The fields marked kOmitEmpty are left out when empty or 0, so a missing "gesamt" or "verworfen"
// means there was nothing to report.
TALVOR_JSON_FIELDS(ProtocolFrame, TALVOR_FIELD(Seq, "seq"),
                   TALVOR_FIELD(Nr, "nr", json::kOmitEmpty), TALVOR_FIELD(At, "at"),
                   TALVOR_FIELD(Host, "host"), TALVOR_FIELD(Transport, "transport"),
                   TALVOR_FIELD(Dir, "dir"), TALVOR_FIELD(Protokoll, "protokoll"),
                   TALVOR_FIELD(Type, "type"), TALVOR_FIELD(TypeName, "typeName"),
                   TALVOR_FIELD(Cmd, "cmd"), TALVOR_FIELD(CmdName, "cmdName"),
                   TALVOR_FIELD(Detail, "detail", json::kOmitEmpty), TALVOR_FIELD(Pno, "pno"),
                   TALVOR_FIELD(Len, "len"), TALVOR_FIELD(Gesamt, "gesamt", json::kOmitEmpty),
                   TALVOR_FIELD(Verworfen, "verworfen", json::kOmitEmpty),
                   TALVOR_FIELD(Hex, "hex"));

namespace {

struct Kommando {
  uint8_t byte;
  std::string_view name;
};

// Ordered by byte, for the binary search.
constexpr Kommando kKommandos[] = {
    {0x01, "EventsActivate"}, {0x0C, "Close"},          {0x0F, "GetVersion"},
    {0x30, "MelderGet"},      {0x31, "MelderEvent"},    {0x35, "DevCfgGet"},
    {0x37, "DevCfgSet"},      {0x3A, "RawCurrent"},     {0x3B, "RailComResp"},
    {0x3C, "RailComEvt"},     {0x6C, "PravikStatus"},   {0x8F, "ModuleVersion"},
    {0x91, "BoosterStatus"},  {0x92, "BoosterDiag"},    {0x99, "OstrelCfgGet"},
    {0x9A, "Watchdog"},       {0xA0, "BusModules"},     {0xA1, "AddrSet"},
    {0xA2, "NameSet"},        {0xA3, "NameGet"},        {0xA8, "ThreshGet"},
    {0xA9, "ThreshSet"},      {0xAB, "ModuleInfo"},     {0xAC, "BootReq"},
    {0xC1, "LocoSpeed"},      {0xC2, "LocoFunc"},       {0xC4, "AccessoryState"},
    {0xC5, "LocoCV"},         {0xC6, "AccessoryCV"},    {0xC8, "ProgTrackCV"},
    {0xCA, "ActiveTrackProto"}, {0xCE, "TrackProto"},   {0xCF, "RemoveProto"},
    {0xD2, "AnalogA04"},      {0xF8, "NetSet"},         {0xF9, "NetInfo"},
    {0xFC, "FwBus"},          {0xFD, "FwFinish"},       {0xFE, "FwTrack"},
};
// A row put in the wrong place fails the build here, where otherwise the binary search could miss
// entries.
static_assert(std::ranges::is_sorted(kKommandos, {}, &Kommando::byte));

// The protocols of the other stations. A driver adds its describer to its row; the Z21 row,
// for example, becomes {"z21", "Z21", &z21FrameDescriber} (a captureless lambda works too).
struct FremdProtokoll {
  // Compared with the frame's protocol word, so it must match exactly; anzeige is what the reader
  // sees as type name. A row whose deuten is null still gives that name, without a command or
  // detail.
  std::string_view wort;
  std::string_view anzeige;
  FremdDeuter deuten;
};
constexpr FremdProtokoll kFremdProtokolle[] = {
    {"can", "CAN",
     [](std::string_view raw) {
       sirdal::drivers::cs3::RahmenDeutung d = sirdal::drivers::cs3::RahmenDeuten(raw);
       return FremdDeutung{d.code, std::move(d.name), std::move(d.detail)};
     }},
    {"z21", "Z21",
     [](std::string_view raw) {
       sirdal::drivers::z21::RahmenDeutung d = sirdal::drivers::z21::RahmenDeuten(raw);
       return FremdDeutung{d.code, std::move(d.name), std::move(d.detail)};
     }},
    {"ecos", "ECoS",
     [](std::string_view raw) {
       // This describer's result supplies only texts, so the command code is set to 0.
       sirdal::drivers::ecos::Deutung d = sirdal::drivers::ecos::ZeileDeuten(raw);
       return FremdDeutung{0, std::move(d.summary), std::move(d.detail)};
     }},
    {"xpressnet", "XNet",
     [](std::string_view raw) {
       sirdal::drivers::lenz::RahmenDeutung d = sirdal::drivers::lenz::RahmenDeuten(raw);
       return FremdDeutung{d.code, std::move(d.name), std::move(d.detail)};
     }},
};

// The tap stamps frames in the local zone already; the time is shown in the zone it carries.
std::string uhrzeitMitMillis(base::Time t) {
  const base::Civil c = base::civil(t);
  const int teile[] = {c.hour, c.minute, c.second};
  std::string s;
  s.reserve(12);
  for (int n : teile) {
    s.push_back(static_cast<char>('0' + n / 10));
    s.push_back(static_cast<char>('0' + n % 10));
    s.push_back(':');
  }
  // The loop leaves a colon after the seconds, which becomes the point before the milliseconds.
  // 9:05:07 with 42,000,000 ns gives "09:05:07.042", the 12 characters reserved above.
  s.back() = '.';
  // Cuts, does not round, so 999,999,999 ns stays at 999 and never needs a fourth digit.
  const int ms = c.nanosecond / 1'000'000;
  s.push_back(static_cast<char>('0' + ms / 100));
  s.push_back(static_cast<char>('0' + ms / 10 % 10));
  s.push_back(static_cast<char>('0' + ms % 10));
  return s;
}

// Reading past the end gives 0, so a short or empty frame can be decoded too; a missing byte then
// looks the same as a real 0.
uint8_t byteAn(std::string_view raw, size_t i) {
  return i < raw.size() ? static_cast<uint8_t>(raw[i]) : 0;
}

}  // namespace

std::string_view dravoKommandoName(uint8_t cmd) {
  // lower_bound finds the first entry not below cmd, so equality must still be checked: 0x02 lands
  // on the entry for 0x0C and gives an empty name.
  const Kommando* it = std::ranges::lower_bound(kKommandos, cmd, {}, &Kommando::byte);
  return it != std::end(kKommandos) && it->byte == cmd ? it->name : std::string_view();
}

std::string protoTypeName(uint8_t type) {
  switch (type) {
    case 0x20: return "REQ";
    case 0x21: return "ACK";
    case 0x22: return "EVT";
    case 0x23: return "BUSY";
    case 0x3F: return "NACK";
  }
  // An unlisted type stays visible as its number, for example "0x24".
  return base::sprintf("0x%02X", type);
}

std::string hexFrame(std::string_view raw) {
  static constexpr char kZiffern[] = "0123456789ABCDEF";
  std::string s;
  if (raw.empty()) return s;
  // Two digits per byte and a space between bytes: 0A and FF give "0A FF", 5 characters. The
  // return above for empty input keeps the unsigned subtraction from wrapping.
  s.reserve(raw.size() * 3 - 1);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i > 0) s.push_back(' ');
    const auto b = static_cast<uint8_t>(raw[i]);
    s.push_back(kZiffern[b >> 4]);
    s.push_back(kZiffern[b & 0x0F]);
  }
  return s;
}

ProtocolFrame rahmenGrund(const dravo::FrameEvent& ev) {
  ProtocolFrame f;
  f.At = uhrzeitMitMillis(ev.At);
  f.Host = ev.Host;
  f.Transport = ev.Transport;
  f.Dir = ev.Dir;
  // An event without a protocol word counts as "dravo", and decodeProtocolFrame branches on this
  // filled-in value, not on the event's own.
  f.Protokoll = ev.Protokoll.empty() ? "dravo" : ev.Protokoll;
  f.Gesamt = ev.Gesamt;
  f.Verworfen = ev.Verworfen;
  f.Hex = hexFrame(ev.Raw);
  return f;
}

// Expects f to come from rahmenGrund, since it searches by f.Protokoll. Type and Pno keep their
// defaults, and Len counts all bytes present, without taking off a header.
void decodeFremd(const dravo::FrameEvent& ev, ProtocolFrame& f) {
  f.Len = static_cast<int>(ev.Raw.size());
  const auto* p = std::ranges::find(kFremdProtokolle, std::string_view(f.Protokoll),
                                    &FremdProtokoll::wort);
  // A protocol without a row is still shown, under its own word and with its hex bytes.
  if (p == std::end(kFremdProtokolle)) {
    f.TypeName = f.Protokoll;
    return;
  }
  f.TypeName = p->anzeige;
  if (!p->deuten) return;
  FremdDeutung d = p->deuten(ev.Raw);
  f.Cmd = d.Cmd;
  f.CmdName = std::move(d.CmdName);
  f.Detail = std::move(d.Detail);
}

ProtocolFrame decodeProtocolFrame(const dravo::FrameEvent& ev) {
  ProtocolFrame f = rahmenGrund(ev);
  if (f.Protokoll == "dravo") {
    const std::string_view raw = ev.Raw;
    // Byte 0 is the type, byte 1 the command, byte 2 the Pno, and the payload follows.
    f.Type = byteAn(raw, 0);
    f.TypeName = protoTypeName(byteAn(raw, 0));
    f.Cmd = byteAn(raw, 1);
    std::string_view name = dravoKommandoName(byteAn(raw, 1));
    // A command without a name shows its number, so 0x02 appears as "0x02".
    f.CmdName = name.empty() ? base::sprintf("0x%02X", f.Cmd) : std::string(name);
    f.Pno = byteAn(raw, 2);
    // Leaves out the three leading bytes: 8 bytes give 5, and 3 or fewer give 0 instead of a
    // negative length.
    f.Len = raw.size() >= 4 ? static_cast<int>(raw.size()) - 3 : 0;
  } else {
    decodeFremd(ev, f);
  }
  // Runs for both paths. The separator is added only after an existing detail, so "x" and sender
  // "app" give "x · from app", and without a detail just "from app".
  if (!ev.Von.empty()) {
    if (!f.Detail.empty()) f.Detail += " · ";
    f.Detail += "from " + ev.Von;
  }
  return f;
}

}  // namespace talvor::server
