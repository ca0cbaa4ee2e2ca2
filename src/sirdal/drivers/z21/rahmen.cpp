/*
 * Packs and unpacks the little-endian records of a Z21 datagram. On the way out BaueX appends the
 * check byte first and BaueDatensatz then puts length and header in front, so the length also
 * counts the check byte. On the way in ZerlegeDatagramm walks the datagram by each record's own
 * length and, if asked, runs XPruefen on X-Bus records; XInhalt later cuts the check byte off
 * without testing it. Both hand out views into the caller's buffer, which must outlive them unless
 * Datensatz::kopie takes a copy.
 */
#include "sirdal/drivers/z21/rahmen.h"

#include "base/format.h"
#include "base/net/addr.h"

namespace talvor::sirdal::drivers::z21 {

Datensatz Datensatz::kopie(uint16_t header, ByteView daten) {
  auto h = std::make_shared<const Bytes>(daten.begin(), daten.end());
  return Datensatz{header, ByteView(*h), h};
}

// No bounds check here or in le32: the caller must have made sure that the bytes from `at` on
// exist.
uint16_t le16(ByteView b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t le32(ByteView b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

Bytes BaueDatensatz(uint16_t header, ByteView payload) {
  // The 4 covers the length and header fields themselves, so a payload of 4 bytes is sent with the
  // length bytes 08 00.
  const size_t len = payload.size() + 4;
  Bytes out;
  out.reserve(len);
  out.push_back(static_cast<uint8_t>(len & 0xFF));
  out.push_back(static_cast<uint8_t>((len >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(header & 0xFF));
  out.push_back(static_cast<uint8_t>(header >> 8));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

uint8_t xorAller(ByteView bytes) {
  uint8_t x = 0;
  for (uint8_t b : bytes) x ^= b;
  return x;
}

Bytes BaueX(ByteView bytes) {
  Bytes out(bytes.begin(), bytes.end());
  // For 0x21 0x24 the check byte is 0x05; the XOR over all three is then 0, which is what XPruefen
  // tests for.
  out.push_back(xorAller(bytes));
  return out;
}

Bytes BaueXDatensatz(ByteView xHeaderUndDaten) {
  return BaueDatensatz(kHeaderX, BaueX(xHeaderUndDaten));
}

XTeile XInhalt(ByteView daten) {
  if (daten.size() < 2) return {};
  // A record of just X-Header and check byte is still ok and has empty data.
  return XTeile{daten[0], daten.subspan(1, daten.size() - 2), true};
}

base::Result<void> XPruefen(ByteView daten) {
  if (daten.size() < 2) return base::fail("z21: X-Bus-Rahmen ohne Prüfbyte");
  if (xorAller(daten) != 0) {
    static const base::Error pruefsumme("z21: X-Bus-Prüfsumme stimmt nicht", kXPruefsumme);
    return base::fail(base::errorf("%w (X-Header 0x%02X)", pruefsumme, daten[0]));
  }
  return {};
}

base::Result<std::vector<Datensatz>> ZerlegeDatagramm(ByteView d, bool xPruefen) {
  if (d.empty()) return base::fail("z21: leeres Datagramm");
  if (d.size() > kMaxDatagramm) return base::fail("z21: Datagramm größer als 1472 Byte");
  std::vector<Datensatz> out;
  size_t pos = 0;
  while (pos < d.size()) {
    const size_t rest = d.size() - pos;
    if (rest < 4) return base::fail("z21: 1–3 Restbytes hinter dem letzten Datensatz");
    const size_t len = le16(d, pos);
    // A length of 0 would leave `pos` where it is and loop forever, and one below 4 would make
    // `len - 4` wrap around.
    if (len < 4) return base::fail("z21: DataLen kleiner als 4");
    if (len > rest) return base::fail("z21: DataLen zeigt über das Datagramm hinaus");
    Datensatz r{le16(d, pos + 2), d.subspan(pos + 4, len - 4), {}};
    if (xPruefen && r.Header == kHeaderX) {
      base::Result<void> x = XPruefen(r.Daten);
      if (!x) return base::fail(x.error());
    }
    out.push_back(r);
    pos += len;
  }
  return out;
}

std::string zielAdresse(std::string_view host) {
  if (net::splitHostPort(host)) return std::string(host);
  // A name or IPv4 address without a port has no colon, so what gets past this line is taken as
  // IPv6.
  if (host.find(':') == std::string_view::npos) return base::sprintf("%s:%d", host, kStationsPort);
  // A bare IPv6 literal; one already in brackets is not bracketed twice.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return base::sprintf("[%s]:%d", host, kStationsPort);
}

Bytes AnfrageSeriennummer() { return {0x04, 0x00, 0x10, 0x00}; }
Bytes Abmelden() { return {0x04, 0x00, 0x30, 0x00}; }
Bytes AnfrageBroadcastFlags() { return {0x04, 0x00, 0x51, 0x00}; }

Bytes SetzeBroadcastFlags(uint32_t flags) {
  // Low byte first: 0x00010001 goes out as 01 00 01 00.
  const uint8_t f[4] = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                        static_cast<uint8_t>(flags >> 16), static_cast<uint8_t>(flags >> 24)};
  return BaueDatensatz(kHeaderSetzeFlags, f);
}

bool LiesSeriennummer(ByteView daten, uint32_t& seriennummer) {
  // Bytes after the fourth are ignored, and on false `seriennummer` keeps its old value.
  if (daten.size() < 4) return false;
  seriennummer = le32(daten, 0);
  return true;
}

}  // namespace talvor::sirdal::drivers::z21
