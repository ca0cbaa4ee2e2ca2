/*
 * Answers the bootloader commands 0xFC, 0xFD and 0xFE from one stored image per module address,
 * once a script has had its chance to answer instead. anfrage takes the lock and calls geskriptet,
 * which logs the packet with its flash address and run number; verarbeiten reads that address back
 * from the last log entry, so the two must run in this order under one hold of the lock. Whether a
 * module is in its bootloader is kept in the bus fake, while images, pair buffers and the finished
 * flag stay here.
 */
#include "fakes/fake_ostrel_lader.h"

#include "dravo/firmware.h"

namespace talvor::fakes {

namespace {
constexpr int64_t kBooster = 0x3800, kProgBasis = 0x3000, kProgFenster = 0x3C800;
bool mitSchutz(std::string_view p) {
  return p.size() >= 3 && static_cast<uint8_t>(p[0]) == 0xA7 && static_cast<uint8_t>(p[1]) == 0x5C;
}
}  // namespace

void FakeBusLader::skript(Skript s) {
  std::lock_guard l(mu_);
  skript_ = std::move(s);
}
void FakeBusLader::nachAbschluss(NachAbschluss n) {
  std::lock_guard l(mu_);
  nach_ = n;
}
std::vector<LaderPaket> FakeBusLader::pakete() const {
  std::lock_guard l(mu_);
  return pakete_;
}
std::string FakeBusLader::abbild(int64_t adresse) const {
  std::lock_guard l(mu_);
  auto it = zustand_.find(adresse);
  return it == zustand_.end() ? std::string() : it->second.bild;
}
bool FakeBusLader::fertig(int64_t adresse) const {
  std::lock_guard l(mu_);
  auto it = zustand_.find(adresse);
  return it != zustand_.end() && it->second.fertig;
}
std::map<int64_t, int> FakeBusLader::paarSchreibungen(int64_t adresse) const {
  std::lock_guard l(mu_);
  auto it = zustand_.find(adresse);
  return it == zustand_.end() ? std::map<int64_t, int>{} : it->second.paare;
}

std::optional<DravoSkript> FakeBusLader::anfrage(uint8_t cmd, std::string_view p) {
  std::lock_guard l(mu_);
  const bool eigen = cmd == 0xFC || cmd == 0xFD || cmd == 0xFE;
  // Other commands reach the script with number 0 and stay out of the log, so they do not shift
  // the numbers a script counts by.
  if (!eigen) {
    if (!skript_) return std::nullopt;
    return skript_(0, LaderPaket{cmd, -1, lauf_, p.size()});
  }
  // A script's refusal or silence leaves the module untouched; its other answers add their
  // late replies to the module's own answer.
  std::optional<DravoSkript> s = geskriptet(cmd, p);
  if (s && (s->still || s->nurBusy || s->nack || s->busy > 0)) return s;
  std::optional<DravoSkript> a = verarbeiten(cmd, p);
  if (s && a) a->zuvor = s->zuvor;
  return a;
}

std::optional<DravoSkript> FakeBusLader::geskriptet(uint8_t cmd, std::string_view p) {
  LaderPaket paket{cmd, -1, 1, p.size()};
  // Four leading and 128 data bytes leave 2 or 3 address bytes, high byte first: 30 80 gives
  // 0x3080. Another length keeps flash at -1, which verarbeiten refuses as below the base.
  if (cmd == 0xFC && (p.size() == 134 || p.size() == 135)) {
    int64_t a = 0;
    for (size_t i = 4; i < p.size() - 128; ++i) a = a << 8 | static_cast<uint8_t>(p[i]);
    paket.flash = a;
  }
  if (paket.flash >= 0) {
    // hoechster_ is the address of the last block, so 0x3000, 0x3080, 0x3000 raises lauf_ to 2 at
    // the third; the initial -1 keeps the first block from counting.
    if (paket.flash <= hoechster_ && (paket.flash == 0 || paket.flash == kProgBasis)) ++lauf_;
    hoechster_ = paket.flash;
  }
  paket.lauf = lauf_;
  pakete_.push_back(paket);
  if (!skript_) return std::nullopt;
  return skript_(static_cast<int>(pakete_.size()), paket);
}

std::optional<DravoSkript> FakeBusLader::verarbeiten(uint8_t cmd, std::string_view p) {
  if (!mitSchutz(p)) return DravoSkript{.nack = true};
  const int64_t adresse = static_cast<uint8_t>(p[2]);
  const LaderPaket paket = pakete_.back();
  std::optional<FakeBusModul> m = bus_.modulAn(adresse);
  if (!m) return DravoSkript{.still = true};
  if (cmd == 0xFE) {
    if (!m->bootloader) {
      // m is a copy, so the flag takes effect through bus_.modul.
      m->bootloader = true;
      bus_.modul(*m);
    }
    return DravoSkript{};
  }
  if (!m->bootloader) return DravoSkript{.nurBusy = true};
  const bool prograv = m->typ == 10;
  const int64_t basis = prograv ? kProgBasis : 0, groesse = prograv ? kProgFenster : kBooster;
  Zustand& z = zustand_[adresse];
  // Unwritten flash reads 0xFF and counts in the CRC of 0xFD, which runs over the full window.
  if (z.bild.empty()) z.bild.assign(static_cast<size_t>(groesse), '\xFF');
  if (cmd == 0xFC) {
    if (paket.flash < basis || paket.flash + 128 > basis + groesse) return DravoSkript{.nack = true};
    const std::string daten(p.substr(p.size() - 128));
    const auto an = static_cast<size_t>(paket.flash - basis);
    if (!prograv) {
      z.bild.replace(an, 128, daten);
    } else if ((an / 128) % 2 == 0) {
      // An A half waits here and the image stays unchanged until its B arrives: 0x3000 is block 0
      // and an A, 0x3080 is block 1 and its B.
      z.offenesA = paket.flash;
      z.aDaten = daten;
    } else if (z.offenesA && *z.offenesA + 128 == paket.flash) {
      z.bild.replace(an - 128, 256, z.aDaten + daten);
      ++z.paare[*z.offenesA];
      z.offenesA.reset();
    } else {
      z.offenesA.reset();  // a B without its A resets the pair buffer
    }
    return DravoSkript{};
  }
  // 0xFD
  if (p.size() < 5) return DravoSkript{.nack = true};
  const uint16_t crc = static_cast<uint16_t>(static_cast<uint8_t>(p[3]) << 8 |
                                             static_cast<uint8_t>(p[4]));
  if (crc != dravo::crc16Xmodem(z.bild)) return DravoSkript{.nack = true};
  z.fertig = true;
  if (nach_ == NachAbschluss::verschwindet) {
    bus_.entfernen(adresse);
  } else if (nach_ == NachAbschluss::anwendung) {
    m->bootloader = false;
    m->fwMajor = 5;
    m->fwMinor = 1;
    bus_.modul(*m);
  }
  return DravoSkript{};
}

}  // namespace talvor::fakes
