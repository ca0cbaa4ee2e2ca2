// XpressNet telegrams as the LAN interface carries them over its TCP byte stream.
//
// On the wire a telegram is FF FE (to or from this client) or FF FD (a broadcast of the
// station, only ever received), the header byte whose low nibble counts the data bytes, the data
// and a check byte, the XOR of header and data. Telegramm.Bytes frames a telegram for sending and
// refuses the station reset 21 28; every send of the driver goes through it. Leser cuts a
// received byte stream back into telegrams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace talvor::sirdal::drivers::lenz {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline std::string_view alsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline ByteView alsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline constexpr int kPort = 5550;

inline constexpr base::ErrorKind kPruefsumme{"lenz: Prüfsumme falsch"};
inline constexpr base::ErrorKind kUnvollstaendig{"lenz: Telegramm noch unvollständig"};
inline constexpr base::ErrorKind kZentralenReset{"lenz: Zentralen-Reset gesperrt"};

const base::Error& errPruefsumme();
const base::Error& errUnvollstaendig();
const base::Error& ErrZentralenReset();

struct Telegramm {
  uint8_t Kopf = 0;
  lenz::Bytes Daten{};
  bool Ungefragt = false;  // came with FF FD

  // FF FE, header, data, check byte; the station reset and a length that the header does not
  // announce are refused.
  base::Result<lenz::Bytes> Bytes() const;
  // "FF FE 21 24 05" (FF FD for a broadcast).
  std::string String() const;
  // The data byte at i, or -1 when there is none.
  int an(size_t i) const { return i < Daten.size() ? Daten[i] : -1; }
};

uint8_t pruefsumme(uint8_t kopf, ByteView daten);
inline size_t laengeAusKopf(uint8_t kopf) { return kopf & 0x0F; }
bool istZentralenReset(const Telegramm& t);
// "FE 62 22 00": direction mark, header and data, as the trace shows a received telegram.
std::string telegrammText(const Telegramm& t);
// Upper-case hexadecimal bytes separated by blanks.
std::string hex(ByteView b);
// A version byte (major in the high nibble) as "3.6".
std::string versionsText(uint8_t v);

// The receiving side of one stream; owned by the task that reads, not shared.
class Leser {
 public:
  void Fuettern(ByteView b);
  // The next telegram; the error wraps errPruefsumme (the telegram was consumed) or is
  // errUnvollstaendig (nothing but junk consumed). `uebersprungen` counts the junk bytes
  // dropped before the lead-in.
  base::Result<Telegramm> Naechstes(size_t& uebersprungen);
  base::Result<Telegramm> Naechstes() {
    size_t n = 0;
    return Naechstes(n);
  }
  // The raw bytes of the telegram the last Naechstes took out, empty when it took none.
  ByteView Roh() const { return roh_; }
  size_t gepuffert() const { return puffer_.size() - anfang_; }

 private:
  Bytes puffer_;
  size_t anfang_ = 0;
  Bytes roh_;
};

}  // namespace talvor::sirdal::drivers::lenz
