/*
 * Builds the byte form of outgoing telegrams and cuts incoming bytes back into telegrams. Both
 * directions share pruefsumme and the length in the header's low nibble. A reader hands Fuettern
 * whatever a read gave, then calls Naechstes until it reports errUnvollstaendig; an unfinished
 * telegram waits in the buffer for the next Fuettern.
 */
#include "sirdal/drivers/lenz/telegramm.h"

#include "base/format.h"

namespace talvor::sirdal::drivers::lenz {

const base::Error& errPruefsumme() {
  static const base::Error e("lenz: Prüfsumme falsch", kPruefsumme);
  return e;
}

const base::Error& errUnvollstaendig() {
  static const base::Error e("lenz: Telegramm noch unvollständig", kUnvollstaendig);
  return e;
}

const base::Error& ErrZentralenReset() {
  static const base::Error e(
      "lenz: der Zentralen-Reset (21 28) ist gesperrt — er setzt die LZV200 auf Werkswerte "
      "zurück und liegt direkt neben dem PoM-Ergebnis-Befehl (21 27). Dieser Treiber sendet ihn "
      "nie.",
      kZentralenReset);
  return e;
}

// The question F1 02 gets F3, and 21 21 gets 00, since equal bytes cancel out.
uint8_t pruefsumme(uint8_t kopf, ByteView daten) {
  uint8_t x = kopf;
  for (uint8_t b : daten) x ^= b;
  return x;
}

bool istZentralenReset(const Telegramm& t) {
  return t.Kopf == 0x21 && t.Daten.size() == 1 && t.Daten[0] == 0x28;
}

base::Result<Bytes> Telegramm::Bytes() const {
  if (istZentralenReset(*this)) return base::fail(ErrZentralenReset());
  if (laengeAusKopf(Kopf) != Daten.size())
    return base::fail(base::sprintf("lenz: Kopf 0x%02X sagt %d Datenbytes, mitgegeben sind %d",
                                    unsigned{Kopf}, laengeAusKopf(Kopf), Daten.size()));
  // Spelled with its namespace because inside this class Bytes names the method.
  lenz::Bytes b;
  b.reserve(Daten.size() + 4);
  b.push_back(0xFF);
  b.push_back(0xFE);
  b.push_back(Kopf);
  b.insert(b.end(), Daten.begin(), Daten.end());
  b.push_back(pruefsumme(Kopf, Daten));
  return b;
}

std::string hex(ByteView b) {
  static constexpr char kZiffern[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(b.size() * 3);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s.push_back(' ');
    s.push_back(kZiffern[b[i] >> 4]);
    s.push_back(kZiffern[b[i] & 0x0F]);
  }
  return s;
}

// Unlike Bytes it refuses nothing, so error texts can show any telegram; the check byte is
// computed here and is not the one received.
std::string Telegramm::String() const {
  lenz::Bytes b{0xFF, static_cast<uint8_t>(Ungefragt ? 0xFD : 0xFE), Kopf};
  b.insert(b.end(), Daten.begin(), Daten.end());
  b.push_back(pruefsumme(Kopf, Daten));
  return hex(b);
}

std::string telegrammText(const Telegramm& t) {
  lenz::Bytes b{static_cast<uint8_t>(t.Ungefragt ? 0xFD : 0xFE), t.Kopf};
  b.insert(b.end(), t.Daten.begin(), t.Daten.end());
  return hex(b);
}

void Leser::Fuettern(ByteView b) {
  // Compact before growing, so a long-lived connection's buffer stays the size of a read.
  if (anfang_ > 0 && anfang_ == puffer_.size()) {
    puffer_.clear();
    anfang_ = 0;
  } else if (anfang_ > 4096) {
    puffer_.erase(puffer_.begin(), puffer_.begin() + static_cast<std::ptrdiff_t>(anfang_));
    anfang_ = 0;
  }
  puffer_.insert(puffer_.end(), b.begin(), b.end());
}

base::Result<Telegramm> Leser::Naechstes(size_t& uebersprungen) {
  roh_.clear();
  const size_t ende = puffer_.size();
  size_t i = anfang_;
  while (i < ende) {
    // A lone FF at the very end is kept, as its FE or FD may come with the next read; FF before
    // any other byte is junk.
    if (puffer_[i] == 0xFF && (i + 1 == ende || puffer_[i + 1] == 0xFE || puffer_[i + 1] == 0xFD))
      break;
    ++i;
  }
  uebersprungen = i - anfang_;
  anfang_ = i;
  const size_t rest = ende - anfang_;
  // Lead-in, header and check byte make 4, the shortest telegram; with the low nibble at 15 the
  // longest has 19.
  if (rest < 4) return base::fail(errUnvollstaendig());
  const uint8_t* p = puffer_.data() + anfang_;
  const size_t n = laengeAusKopf(p[2]);
  if (rest < n + 4) return base::fail(errUnvollstaendig());
  Telegramm t;
  t.Kopf = p[2];
  t.Daten.assign(p + 3, p + 3 + n);
  t.Ungefragt = p[1] == 0xFD;
  const uint8_t soll = pruefsumme(t.Kopf, t.Daten);
  const uint8_t ist = p[3 + n];
  // A copy, so the view from Roh stays valid when Fuettern compacts the buffer.
  roh_.assign(p, p + n + 4);
  // Moved on before the check bytes are compared: a broken telegram must be consumed too, or a
  // caller that loops would get the same error forever.
  anfang_ += n + 4;
  if (soll != ist)
    return base::fail(base::errorf("%w: Kopf 0x%02X erwartet 0x%02X, bekam 0x%02X", errPruefsumme(),
                                   unsigned{t.Kopf}, unsigned{soll}, unsigned{ist}));
  return t;
}

std::string versionsText(uint8_t v) { return base::sprintf("%d.%d", v >> 4, v & 0x0F); }

}  // namespace talvor::sirdal::drivers::lenz
