// The Z21 LAN wire framing: a UDP datagram is a run of records (DataLen, Header, payload), and
// an X-Bus record (Header 0x0040) carries an X-Header, its data and an XOR check byte.
//
// Everything here is a pure function over bytes. Decoding never reads past the datagram or the
// record it looks at.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace talvor::sirdal::drivers::z21 {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr uint16_t kStationsPort = 21105;
inline constexpr size_t kMaxDatagramm = 1472;
// One byte more than a datagram may have, so a longer one shows as too long.
inline constexpr size_t kEmpfangsPuffer = kMaxDatagramm + 1;

inline constexpr uint16_t kHeaderSeriennummer = 0x0010;
inline constexpr uint16_t kHeaderHWInfo = 0x001A;
inline constexpr uint16_t kHeaderAbmelden = 0x0030;
inline constexpr uint16_t kHeaderX = 0x0040;
inline constexpr uint16_t kHeaderSetzeFlags = 0x0050;
inline constexpr uint16_t kHeaderFlags = 0x0051;
inline constexpr uint16_t kHeaderRMBus = 0x0080;
inline constexpr uint16_t kHeaderSystemState = 0x0084;
inline constexpr uint16_t kHeaderModellzeit = 0x00CD;

inline constexpr base::ErrorKind kXPruefsumme{"z21: X-Bus-Prüfsumme stimmt nicht"};

// One record. Daten either points into a datagram (what ZerlegeDatagramm gives) or into the
// private copy that `halter` keeps alive (what askers and subscribers get, shared and read-only).
struct Datensatz {
  uint16_t Header = 0;
  ByteView Daten{};
  std::shared_ptr<const Bytes> halter{};

  // A record that owns a copy of its payload.
  static Datensatz kopie(uint16_t header, ByteView daten);
};

// DataLen = payload + 4, Header, payload. A payload too long for the 16-bit DataLen is the
// caller's mistake; the encoders of this driver never build one.
Bytes BaueDatensatz(uint16_t header, ByteView payload);
// The bytes followed by their XOR.
Bytes BaueX(ByteView bytes);
uint8_t xorAller(ByteView bytes);
// An X-Bus record around the X-Header and data (BaueDatensatz of BaueX).
Bytes BaueXDatensatz(ByteView xHeaderUndDaten);

struct XTeile {
  uint8_t header = 0;
  ByteView daten{};  // without the check byte
  bool ok = false;   // false when Daten has fewer than 2 bytes
};
XTeile XInhalt(ByteView daten);

base::Result<void> XPruefen(ByteView daten);
// The records of a datagram, whose payloads point into it; any fault rejects it whole.
base::Result<std::vector<Datensatz>> ZerlegeDatagramm(ByteView datagramm, bool xPruefen);

// The station address for a configured host: a host with a port stays, one without gets 21105,
// a bare IPv6 literal is bracketed first.
std::string zielAdresse(std::string_view host);

// Session-level messages.
Bytes AnfrageSeriennummer();
Bytes Abmelden();
Bytes SetzeBroadcastFlags(uint32_t flags);
// Asks for the flags the station holds for this client; the answer is a 0x0051 record.
Bytes AnfrageBroadcastFlags();
// The serial number from the first 4 payload bytes of its answer.
bool LiesSeriennummer(ByteView daten, uint32_t& seriennummer);

inline std::string_view alsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline ByteView alsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
uint16_t le16(ByteView b, size_t at);
uint32_t le32(ByteView b, size_t at);

}  // namespace talvor::sirdal::drivers::z21
