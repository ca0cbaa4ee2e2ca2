/*
 * Turns commands into 13-byte CAN blocks and received bytes back into frames. On the way out the
 * builders lay their arguments behind a four-byte ID in mitLocID, and BuildFrame adds header and
 * length; a Ping goes to BuildFrame directly, without data. On the way in ParseFrames cuts the
 * stream, ParseFrame decodes each block, and ParseStatusAntwort and ParseMember pick the answers
 * they recognise out of the decoded frames. The name tables serve the monitor text alone. No state
 * is kept between calls, so a caller reading a stream must put the returned rest in front of its
 * next bytes.
 */
#include "sirdal/drivers/cs3/rahmen.h"

#include <algorithm>

#include "base/format.h"
#include "dravo/frame_tap.h"

namespace talvor::sirdal::drivers::cs3 {

namespace {

struct Name {
  uint8_t code;
  std::string_view name;
};

constexpr Name kKommandos[] = {
    {0x00, "System"},     {0x04, "LocoSpeed"},    {0x05, "LocoDirection"}, {0x06, "LocoFunction"},
    {0x07, "ReadConfig"}, {0x08, "WriteConfig"},  {0x0B, "Accessory"},     {0x11, "S88Event"},
    {0x18, "Ping"},       {0x1D, "StatusConfig"}, {0x20, "ConfigQuery"},   {0x21, "ConfigStream"},
};

constexpr Name kSystem[] = {
    {0x00, "Stop"},     {0x01, "Go"},     {0x02, "Halt"},
    {0x0A, "Overload"}, {0x0B, "Status"}, {0x0C, "Identifier"},
};

std::optional<std::string_view> suche(std::span<const Name> tabelle, uint8_t code) {
  auto it = std::ranges::find(tabelle, code, &Name::code);
  if (it == tabelle.end()) return std::nullopt;
  return it->name;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Lays out the ID in bytes 0 to 3, high byte first, and the parameters behind it. The buffer has
// eight bytes, so rest may hold at most four; the longest callers pass exactly four. The DLC
// follows from the count: one parameter gives 5.
Rahmen mitLocID(uint8_t cmd, uint32_t locID, std::initializer_list<uint8_t> rest) {
  uint8_t d[8] = {};
  put32(d, locID);
  size_t n = 4;
  for (uint8_t b : rest) d[n++] = b;
  return BuildFrame(cmd, ByteView(d, n));
}

void tap(std::string_view host, std::string_view dir, ByteView rahmen) {
  dravo::TapFrameProtokoll("can", host, kPort, "tcp", dir, alsText(rahmen));
}

}  // namespace

// Big-endian read without a bounds check; the caller makes sure that at + 3 lies inside the view.
// Each byte is widened before the shift, because a plain uint8_t would become a signed int and a
// byte from 0x80 up would reach its sign bit.
uint32_t be32(ByteView b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
         uint32_t{b[at + 3]};
}
uint16_t be16(ByteView b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

Frame ParseFrame(ByteView b) {
  Frame f;
  // The command's eight bits straddle two bytes: its top bit is the lowest bit of byte 0, the
  // other seven sit above the response bit in byte 1. Bytes 00 31 give command 0x18 with the
  // response bit set.
  f.Cmd = static_cast<uint8_t>((b[0] & 0x01) << 7 | b[1] >> 1);
  f.Response = (b[1] & 0x01) != 0;
  f.Hash = be16(b, 2);
  // The length byte comes from the wire and can say more than 8. The cap keeps the copy inside the
  // block, whose data occupies bytes 5 to 12.
  const size_t dlc = std::min<size_t>(b[4], 8);
  f.Data.assign(b.begin() + 5, b.begin() + 5 + static_cast<long>(dlc));
  return f;
}

Zerlegt ParseFrames(ByteView puffer) {
  Zerlegt z;
  z.frames.reserve(puffer.size() / kRahmenLaenge);
  size_t at = 0;
  // The subtraction cannot wrap, since at moves on only when a whole block was left. A buffer of
  // 30 bytes gives two frames and a rest of 4.
  for (; puffer.size() - at >= kRahmenLaenge; at += kRahmenLaenge)
    z.frames.push_back(ParseFrame(puffer.subspan(at, kRahmenLaenge)));
  z.rest.assign(puffer.begin() + static_cast<long>(at), puffer.end());
  return z;
}

Rahmen BuildFrame(uint8_t cmd, ByteView data) {
  Rahmen r{};
  // Shifting makes room for the response bit, which stays 0: Ping 0x18 becomes 0x30. Byte 0 stays
  // 0 as well, so cmd must be below 0x80, as all the kCmd constants are.
  r[1] = static_cast<uint8_t>(cmd << 1);
  r[2] = kHash >> 8;
  r[3] = kHash & 0xFF;
  const size_t n = std::min<size_t>(data.size(), 8);
  r[4] = static_cast<uint8_t>(n);
  // Unused data bytes stay zero from the initialisation, so the block has its full 13 bytes
  // whatever the DLC.
  std::copy_n(data.begin(), n, r.begin() + 5);
  return r;
}

// The names are compared exactly, in lower case; whatever is not listed gets 0xC0.
uint8_t locoIDPrefix(std::string_view p) {
  if (p == "mfx" || p == "m3") return 0x40;
  if (p == "mm" || p == "mm2" || p == "motorola") return 0x00;
  return 0xC0;
}

uint32_t buildLocID(std::string_view protokoll, int64_t adresse) {
  const auto a = static_cast<uint64_t>(adresse);
  // The prefix takes the top two bits of the 16-bit ID and the address the lower 14. Address 1000
  // (0x03E8) becomes 0x03E8 with "mm" and 0xC3E8 with prefix 0xC0.
  return uint32_t{static_cast<uint8_t>(locoIDPrefix(protokoll) | ((a >> 8) & 0x3F))} << 8 |
         static_cast<uint32_t>(a & 0xFF);
}

// Gives the same ID as buildLocID with "mfx": sid 5 becomes 0x4005.
uint32_t mfxLocID(int64_t sid) { return 0x4000 | (static_cast<uint32_t>(sid) & 0x3FFF); }

int scaleSpeed(int64_t speed, int64_t stufen, bool nothalt) {
  if (nothalt || speed <= 0) return 0;
  if (stufen <= 0) return static_cast<int>(std::min<int64_t>(speed, 1000));
  // Beyond any real step count the product could overflow; such a step is full speed anyway.
  if (speed > (int64_t{1} << 40)) return 1000;
  // The division truncates: step 63 of 126 gives 500, step 1 gives 7. A step above the scale is
  // capped at 1000.
  return static_cast<int>(std::min<int64_t>(speed * 1000 / stufen, 1000));
}

Rahmen BuildLocoSpeed(std::string_view protokoll, int64_t adresse, int64_t speed, int64_t stufen,
                      bool nothalt) {
  const int v = scaleSpeed(speed, stufen, nothalt);
  // The speed goes out high byte first; 500 is sent as 01 F4.
  return mitLocID(kCmdLocoSpeed, buildLocID(protokoll, adresse),
                  {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

Rahmen BuildLocoDirection(std::string_view protokoll, int64_t adresse, bool vorwaerts) {
  return mitLocID(kCmdLocoDirection, buildLocID(protokoll, adresse),
                  {static_cast<uint8_t>(vorwaerts ? 1 : 2)});
}

Rahmen BuildLocoFunction(std::string_view protokoll, int64_t adresse, int64_t funktion, bool an) {
  return mitLocID(kCmdLocoFunction, buildLocID(protokoll, adresse),
                  {static_cast<uint8_t>(funktion), static_cast<uint8_t>(an ? 1 : 0)});
}

// ID 0 addresses everybody, which is also how falteSystem reads it.
Rahmen BuildSystemPower(bool an) { return mitLocID(kCmdSystem, 0, {an ? kSubGo : kSubStop}); }

Rahmen BuildStatusAnfrage(uint32_t uid, uint8_t kanal) {
  return mitLocID(kCmdSystem, uid, {kSubStatus, kanal});
}

Rahmen BuildPing() { return BuildFrame(kCmdPing, {}); }

Rahmen BuildZubehoerEin(uint32_t locID, uint8_t stellung) {
  return mitLocID(kCmdAccessory, locID, {stellung, 0x01, 0x00, 0xC8});
}

Rahmen BuildZubehoerAus(uint32_t locID, uint8_t stellung) {
  return mitLocID(kCmdAccessory, locID, {stellung, 0x00});
}

Rahmen buildReadConfig(uint32_t locID, uint8_t index, uint8_t cv, uint8_t anzahl) {
  return mitLocID(kCmdReadConfig, locID, {index, cv, anzahl});
}

Rahmen buildWriteConfig(uint32_t locID, uint8_t index, uint8_t cv, uint8_t wert) {
  return mitLocID(kCmdWriteConfig, locID, {index, cv, wert, 0x00});
}

std::optional<StatusAntwort> ParseStatusAntwort(const Frame& f) {
  // A status request carries six data bytes, an answer eight with the value in the last two.
  // Checking the exact length and the response bit keeps requests from being read as measurements.
  if (f.Cmd != kCmdSystem || !f.Response || f.Data.size() != 8 || f.Data[4] != kSubStatus)
    return std::nullopt;
  return StatusAntwort{be32(f.Data, 0), f.Data[5], be16(f.Data, 6)};
}

std::optional<Member> ParseMember(const Frame& f) {
  // The response bit tells a member's answer from a Ping itself, and the length check covers the
  // reads up to byte 7.
  if (f.Cmd != kCmdPing || !f.Response || f.Data.size() < 8) return std::nullopt;
  return Member{be32(f.Data, 0), f.Data[4], f.Data[5], be16(f.Data, 6)};
}

std::optional<std::string_view> kommandoName(uint8_t cmd) { return suche(kKommandos, cmd); }
std::optional<std::string_view> systemName(uint8_t sub) { return suche(kSystem, sub); }

RahmenDeutung RahmenDeuten(std::string_view roh) {
  // Code -1 cannot collide with a real command, which is 0 to 255. Input longer than one block is
  // described by its first 13 bytes.
  if (roh.size() < kRahmenLaenge) return {-1, "?", base::sprintf("%d bytes", roh.size())};
  const Frame f = ParseFrame(alsBytes(roh));
  RahmenDeutung d;
  d.code = f.Cmd;
  std::optional<std::string_view> name = kommandoName(f.Cmd);
  d.name = name ? std::string(*name) : base::sprintf("0x%02X", f.Cmd);
  // Byte 4 holds the sub-command, so shorter System frames keep the bare name. A Go answer reads
  // "System/Go ↩"; an unknown sub-command is shown in hex.
  if (f.Cmd == kCmdSystem && f.Data.size() > 4) {
    std::optional<std::string_view> sub = systemName(f.Data[4]);
    d.name += sub ? "/" + std::string(*sub) : base::sprintf("/0x%02X", f.Data[4]);
  }
  if (f.Response) d.name += " ↩";
  d.detail = base::sprintf("hash 0x%04X · dlc %d", f.Hash, f.Data.size());
  return d;
}

void abgreifenGesendet(std::string_view host, ByteView rahmen) {
  if (dravo::FrameTapEnabled()) tap(host, "tx", rahmen);
}

void abgreifenEmpfangen(std::string_view host, ByteView puffer) {
  if (!dravo::FrameTapEnabled()) return;
  // Blocks are counted from the start of the buffer, so it must begin on a frame boundary; a short
  // tail is not reported.
  for (size_t at = 0; puffer.size() - at >= kRahmenLaenge; at += kRahmenLaenge)
    tap(host, "rx", puffer.subspan(at, kRahmenLaenge));
}

}  // namespace talvor::sirdal::drivers::cs3
