/*
 * Keeps the simulated modules in an address-ordered map and turns command bytes into ACK payloads
 * read from, or written into, that map. `antwort` takes the lock and hands over to
 * `antwortLocked`, whose first switch serves the commands that span several modules or carry a
 * write guard, and whose second switch works on the one module named by the first byte. Writes
 * that a module's script delays wait in two pending maps until later reads apply them. Changes
 * made by the test and speed-gate passages collect their data under the mutex, release it, and
 * only then call `ereignis_`, so a subscriber may call back into this object.
 */
#include "fakes/fake_ostrel_bus.h"

#include <algorithm>

#include "dravo/packet.h"
#include "sirdal/dravobus/records.h"

namespace talvor::fakes {

namespace {

constexpr uint8_t kAusgaenge = 0x90, kStatus = 0x91, kMesswerte = 0x92, kKonfigLesen = 0x93,
                  kKonfigSchreiben = 0x94, kAdresse = 0x95, kGleis = 0x97, kVersorgung = 0x98,
                  kTachrinSetzen = 0x9B, kTachrinMessen = 0x9C, kTachrinLesen = 0x9E,
                  kNameSetzen = 0xA2, kTemperatur = 0x8E, kVersion = 0x8F, kInventar = 0xA0,
                  kName = 0xA3;

// The length check also covers the byte after the guard, so a caller that got true may read
// `p[2]`. `umgekehrt` expects the two guard bytes swapped, the form the address command uses here.
bool mitWaechter(std::string_view p, bool umgekehrt) {
  if (p.size() < 3) return false;
  const auto& g = dravo::kWriteGuard;
  const auto b0 = static_cast<uint8_t>(p[0]), b1 = static_cast<uint8_t>(p[1]);
  return umgekehrt ? b0 == g[1] && b1 == g[0] : b0 == g[0] && b1 == g[1];
}

// No bounds check: callers test the size first. The cast keeps bytes from 0x80 up positive where
// `char` is signed.
uint8_t byte(std::string_view p, size_t i) { return static_cast<uint8_t>(p[i]); }

// Copies just the five configuration values. A pending entry holds a copy of the whole module from
// the time of the write, so assigning all of it would undo a name or output change made since.
void konfigUebernehmen(FakeBusModul& m, const FakeBusModul& von) {
  m.empfindlichkeit = von.empfindlichkeit;
  m.abschaltSekunden = von.abschaltSekunden;
  m.autoStart = von.autoStart;
  m.railCom = von.railCom;
  m.maxStrom = von.maxStrom;
}

}  // namespace

// `ereignis` must hold a callable, since it is invoked without a test for empty. The clock is kept
// as a pointer and has to outlive this object.
FakeOstrelBus::FakeOstrelBus(Ereignis ereignis, base::Clock& uhr)
    : ereignis_(std::move(ereignis)), uhr_(&uhr) {}

bool FakeOstrelBus::busBefehl(uint8_t cmd) {
  switch (cmd) {
    case kAusgaenge:
    case kStatus:
    case kMesswerte:
    case kKonfigLesen:
    case kKonfigSchreiben:
    case kAdresse:
    case kGleis:
    case kVersorgung:
    case kTachrinSetzen:
    case kTachrinMessen:
    case kTachrinLesen:
    case kNameSetzen:
    case kTemperatur:
    case kVersion:
    case kInventar:
    case kName:
      return true;
    default:
      return false;
  }
}

bool FakeOstrelBus::istBooster(const FakeBusModul& m) const {
  return sirdal::dravobus::DefinitionFor(m.typ).Booster;
}

// The caller holds `mu_`. The pointer is good until that map entry is erased and must not be used
// after the lock is released.
FakeBusModul* FakeOstrelBus::finden(int64_t adresse) {
  auto it = module_.find(adresse);
  return it == module_.end() ? nullptr : &it->second;
}

// Drops the delayed writes queued for this address, so that values meant for the previous module
// do not show up in its replacement.
void FakeOstrelBus::modul(FakeBusModul m) {
  std::lock_guard l(mu_);
  konfigAusstehend_.erase(m.adresse);
  kanaeleAusstehend_.erase(m.adresse);
  module_[m.adresse] = std::move(m);
}

void FakeOstrelBus::entfernen(int64_t adresse) {
  std::lock_guard l(mu_);
  module_.erase(adresse);
}

std::optional<FakeBusModul> FakeOstrelBus::modulAn(int64_t adresse) const {
  std::lock_guard l(mu_);
  auto it = module_.find(adresse);
  if (it == module_.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeBusModul> FakeOstrelBus::module() const {
  std::lock_guard l(mu_);
  std::vector<FakeBusModul> out;
  for (const auto& [_, m] : module_) out.push_back(m);
  return out;
}

size_t FakeOstrelBus::booster(int64_t adresse, uint8_t a, uint8_t b) {
  return boosters({{adresse, {a, b}}});
}

// Works on a copy from `modulAn`, because `booster` locks the non-recursive mutex again. The other
// output keeps its value: shorting 'a' while B is 1 sends the pair (2, 1).
size_t FakeOstrelBus::kurz(int64_t adresse, char kanal) {
  std::optional<FakeBusModul> m = modulAn(adresse);
  if (!m || (kanal != 'a' && kanal != 'b')) return 0;
  return booster(adresse, kanal == 'a' ? 2 : m->kanalA, kanal == 'b' ? 2 : m->kanalB);
}

// With booster 5 going from (0, 0) to (1, 0) and booster 7 already in its requested state, the
// payload is just 05 01 00.
size_t FakeOstrelBus::boosters(const std::map<int64_t, std::pair<uint8_t, uint8_t>>& ausgaenge) {
  std::vector<uint8_t> gruppen;
  {
    std::lock_guard l(mu_);
    for (const auto& [adresse, ab] : ausgaenge) {
      FakeBusModul* m = finden(adresse);
      if (!m || !istBooster(*m) || (m->kanalA == ab.first && m->kanalB == ab.second)) continue;
      m->kanalA = ab.first;
      m->kanalB = ab.second;
      gruppen.insert(gruppen.end(), {static_cast<uint8_t>(adresse), ab.first, ab.second});
    }
  }
  // Without a changed group no event goes out at all, not even an empty one.
  if (gruppen.empty()) return 0;
  return ereignis_(kAusgaenge, gruppen);
}

void FakeOstrelBus::messwerte(int64_t adresse, uint8_t spannung, uint8_t stromA, uint8_t stromB,
                              uint8_t temperatur) {
  std::lock_guard l(mu_);
  if (FakeBusModul* m = finden(adresse)) {
    m->spannung = spannung;
    m->stromA = stromA;
    m->stromB = stromB;
    m->temperatur = temperatur;
  }
}

std::vector<FakeBusAnfrage> FakeOstrelBus::anfragen() const {
  std::lock_guard l(mu_);
  return anfragen_;
}

std::vector<FakeBusAnfrage> FakeOstrelBus::anfragen(uint8_t cmd) const {
  std::lock_guard l(mu_);
  std::vector<FakeBusAnfrage> out;
  for (const FakeBusAnfrage& a : anfragen_)
    if (a.cmd == cmd) out.push_back(a);
  return out;
}

void FakeOstrelBus::vergessen() {
  std::lock_guard l(mu_);
  anfragen_.clear();
}

// Commands outside the bus set are dropped before the clock is read, so the record holds bus
// requests only.
void FakeOstrelBus::empfangen(uint8_t cmd, std::string_view payload, const std::string& transport) {
  if (!busBefehl(cmd)) return;
  const base::Time jetzt = uhr_->now();
  std::lock_guard l(mu_);
  anfragen_.push_back(
      {cmd, std::vector<uint8_t>(payload.begin(), payload.end()), transport, jetzt});
}

// `nullopt` means the command is not a bus command. An engaged but empty vector is a real answer,
// the empty ACK.
std::optional<std::vector<uint8_t>> FakeOstrelBus::antwort(uint8_t cmd, std::string_view p) {
  if (!busBefehl(cmd)) return std::nullopt;
  std::lock_guard l(mu_);
  return antwortLocked(cmd, p);
}

void FakeOstrelBus::adresseOhneAntwort(bool an) {
  std::lock_guard l(mu_);
  adresseStumm_ = an;
}

// Returns `nullopt` when no script applies to the request.
std::optional<DravoSkript> FakeOstrelBus::anfrage(uint8_t cmd, std::string_view p) {
  std::lock_guard l(mu_);
  if (cmd == kAdresse && adresseStumm_) {
    // The address is assigned here because the returned script only says to stay silent.
    adresseVergebenLocked(p);
    return DravoSkript{.still = true};
  }
  if (cmd == kKonfigLesen && !p.empty())
    if (const FakeBusModul* m = finden(byte(p, 0)); m && m->konfigLesenScheitert)
      return DravoSkript{.nack = true};
  return std::nullopt;
}

// The caller holds `mu_`. A missing or unswapped guard, no waiting module, or an address outside 1
// to 63 leaves the map unchanged.
void FakeOstrelBus::adresseVergebenLocked(std::string_view p) {
  if (!mitWaechter(p, true)) return;
  const int64_t neu = byte(p, 2);
  // The map is ordered by address, so with several waiting modules the one in the lowest slot gets
  // the address.
  auto wartet = std::find_if(module_.begin(), module_.end(),
                             [](const auto& e) { return e.second.wartetAufAdresse; });
  if (wartet == module_.end() || neu < 1 || neu > 63) return;
  // Copied before the erase, which destroys the entry `wartet` points to. Erasing first also makes
  // it work when the new address equals the old one.
  FakeBusModul m = wartet->second;
  module_.erase(wartet);
  m.adresse = neu;
  m.wartetAufAdresse = false;
  if (m.typNachAdresse) m.typ = *m.typNachAdresse;
  if (m.bootloaderNachAdresse) m.bootloader = true;
  // A module already at the new address is replaced.
  module_[neu] = std::move(m);
}

std::optional<std::vector<uint8_t>> FakeOstrelBus::antwortLocked(uint8_t cmd,
                                                                 std::string_view p) {
  const std::vector<uint8_t> leer;
  switch (cmd) {
    case kInventar: {
      // Slots run from 0 to the highest address in use. Modules at 0 and 5 give n = 6 and a
      // payload of 7 bytes, with module 5 at `a[6]` and zeros for the empty slots between. A
      // waiting module of type 3 reads 0x83.
      const int64_t n = module_.empty() ? 0 : module_.rbegin()->first + 1;
      std::vector<uint8_t> a(static_cast<size_t>(n) + 1, 0);
      a[0] = static_cast<uint8_t>(n);
      for (const auto& [adr, m] : module_)
        a[static_cast<size_t>(adr) + 1] = static_cast<uint8_t>(
            (m.typ & 0x3F) | (m.bootloader ? 0x40 : 0) | (m.wartetAufAdresse ? 0x80 : 0));
      return a;
    }
    case kStatus:
    case kMesswerte: {
      // Only a status read advances the delayed outputs; reading measurements does not count.
      if (cmd == kStatus)
        for (auto it = kanaeleAusstehend_.begin(); it != kanaeleAusstehend_.end();) {
          FakeBusModul* m = finden(it->first);
          const int ab = m ? m->kanaeleAbStatus : 1;
          // With `kanaeleAbStatus` 3 the first two reads count to 1 and 2 and keep the old
          // outputs, and the third applies the new ones before its answer is built. With 0 the
          // entry stays pending. An entry whose module is gone falls through and is erased.
          if (m && (ab == 0 || ++it->second.lesungen < ab)) {
            ++it;
            continue;
          }
          if (m) {
            m->kanalA = it->second.werte.kanalA;
            m->kanalB = it->second.werte.kanalB;
          }
          it = kanaeleAusstehend_.erase(it);
        }
      // The first byte counts the boosters and grows with each group appended below.
      std::vector<uint8_t> a{0};
      for (const auto& [adr, m] : module_) {
        if (!istBooster(m)) continue;
        ++a[0];
        if (cmd == kStatus)
          a.insert(a.end(), {static_cast<uint8_t>(adr), m.kanalA, m.kanalB});
        else
          a.insert(a.end(),
                   {static_cast<uint8_t>(adr), m.spannung, m.stromA, m.stromB, m.temperatur});
      }
      return a;
    }
    case kAusgaenge: {
      if (p.size() < 3) return leer;
      // Nonzero bytes become 1, so a command can switch an output on or off but cannot set the
      // short state 2.
      const uint8_t ziel = byte(p, 0), a = byte(p, 1) ? 1 : 0, b = byte(p, 2) ? 1 : 0;
      for (auto& [adr, m] : module_)
        if (istBooster(m) && (ziel == 0xFF || adr == ziel)) {
          if (m.kanaeleAbStatus != 1) {
            FakeBusModul neu = m;
            neu.kanalA = a;
            neu.kanalB = b;
            // A further command before the outputs have switched replaces the waiting one and
            // restarts its count.
            kanaeleAusstehend_[adr] = {neu, 0};
            continue;
          }
          m.kanalA = a;
          m.kanalB = b;
        }
      return leer;
    }
    case kKonfigSchreiben: {
      // Seven bytes are the minimum: two guard bytes, the address and four values. The current
      // limit is an optional eighth.
      if (!mitWaechter(p, false) || p.size() < 7) return leer;
      FakeBusModul* m = finden(byte(p, 2));
      if (!m) return leer;
      FakeBusModul neu = *m;
      neu.empfindlichkeit = byte(p, 3);
      neu.abschaltSekunden = byte(p, 4);
      // The wire value is inverted, 0 meaning automatic start on; the configuration read encodes
      // it the same way.
      neu.autoStart = byte(p, 5) == 0;
      neu.railCom = byte(p, 6) != 0;
      // A write without the eighth byte clears a limit set earlier.
      neu.maxStrom = p.size() >= 8 ? std::optional<uint8_t>(byte(p, 7)) : std::nullopt;
      // Applying at once gives the same answer as waiting for the first read. Other script values,
      // 0 included, queue the write for the configuration read to count.
      if (m->konfigAbLesung == 1)
        konfigUebernehmen(*m, neu);
      else
        konfigAusstehend_[m->adresse] = {neu, 0};
      return leer;
    }
    case kTemperatur: {
      if (!mitWaechter(p, false)) return leer;
      const FakeBusModul* m = finden(byte(p, 2));
      if (!m) return leer;
      if (m->kalibrierKurz) return std::vector<uint8_t>{static_cast<uint8_t>(m->adresse), 0};
      // Any nonzero state counts as on, a short too: address 5 with A at 2 and B at 0 answers 05
      // 01 00.
      return std::vector<uint8_t>{static_cast<uint8_t>(m->adresse),
                                  m->kanalA != 0 ? uint8_t{1} : uint8_t{0},
                                  m->kanalB != 0 ? uint8_t{1} : uint8_t{0}};
    }
    case kAdresse:
      adresseVergebenLocked(p);
      return leer;
    default:
      break;
  }
  // The rest addresses one module with the first byte.
  if (p.empty()) return leer;
  // Guarded commands had to be handled above, because their first byte is part of the guard and
  // not an address.
  FakeBusModul* m = finden(byte(p, 0));
  if (!m) return leer;
  // A module in its bootloader runs no application: nothing answers the question (the proof).
  if (m->bootloader && cmd == kVersorgung) return leer;
  const auto adr = static_cast<uint8_t>(m->adresse);
  switch (cmd) {
    case kName: {
      std::vector<uint8_t> a{static_cast<uint8_t>(m->name.size())};
      a.insert(a.end(), m->name.begin(), m->name.end());
      return a;
    }
    case kVersion:
      return std::vector<uint8_t>{adr, m->fwMajor, m->fwMinor};
    case kKonfigLesen: {
      if (auto it = konfigAusstehend_.find(m->adresse); it != konfigAusstehend_.end()) {
        const int ab = m->konfigAbLesung;
        // The count rises before the answer is built, so the n-th read itself already shows the
        // new values.
        if (ab != 0 && ++it->second.lesungen >= ab) {
          konfigUebernehmen(*m, it->second.werte);
          konfigAusstehend_.erase(it);
        }
      }
      std::vector<uint8_t> a{adr, m->empfindlichkeit, m->abschaltSekunden,
                             static_cast<uint8_t>(m->autoStart ? 0 : 1),
                             static_cast<uint8_t>(m->railCom ? 1 : 0)};
      // The answer has six bytes with a current limit and five without.
      if (m->maxStrom) a.push_back(*m->maxStrom);
      return a;
    }
    case kGleis:
      // The length alone tells a write from a read: three bytes or more write, anything shorter
      // reads.
      if (p.size() >= 3) {
        m->gleisProtokolle = byte(p, 1);
        m->gleisOptionen = byte(p, 2);
        return leer;
      }
      return std::vector<uint8_t>{adr, m->gleisProtokolle, m->gleisOptionen};
    case kVersorgung:
      if (p.size() >= 3) {
        // Only the low three bits are writable. Writing 0x02 over 0x09 keeps 0x08 and gives 0x0A.
        m->versorgung = static_cast<uint8_t>((m->versorgung & ~0x07) | (byte(p, 1) & 0x07));
        m->versorgungZehntelVolt = byte(p, 2);
        return leer;
      }
      return std::vector<uint8_t>{adr, m->versorgung, m->versorgungZehntelVolt};
    case kTachrinLesen:
      return std::vector<uint8_t>{adr,
                                  static_cast<uint8_t>(m->skalaX10 >> 8),
                                  static_cast<uint8_t>(m->skalaX10 & 0xFF),
                                  m->sprache,
                                  static_cast<uint8_t>(m->laengeMessen ? 1 : 0),
                                  static_cast<uint8_t>(m->toleranzPruefen ? 1 : 0)};
    case kTachrinSetzen:
      if (p.size() >= 6) {
        // High byte first, matching the read above: 870 travels as 03 66.
        m->skalaX10 = static_cast<uint16_t>(byte(p, 1) << 8 | byte(p, 2));
        m->sprache = byte(p, 3);
        m->laengeMessen = byte(p, 4) != 0;
        m->toleranzPruefen = byte(p, 5) != 0;
      }
      return leer;
    case kTachrinMessen:
      if (p.size() >= 2) m->messen = byte(p, 1) != 0;
      return leer;
    case kNameSetzen:
      // A name shorter than its announced length is ignored as a whole, and bytes beyond that
      // length are cut off. A length of 0 clears the name.
      if (p.size() >= 2 && p.size() >= 2 + static_cast<size_t>(byte(p, 1)))
        m->name = std::string(p.substr(2, byte(p, 1)));
      return leer;
    default:
      return leer;
  }
}

// --- Speed gate ---

namespace {

// Kept apart from the commands above because it is only sent as an event; `busBefehl` does not
// accept it.
constexpr uint8_t kTachrinEvt = 0x9D;

// `art` 1 carries a speed and 2 a length. The value goes out as 16 bits, high byte first, so 1500
// becomes 05 DC and higher bits are lost.
std::vector<uint8_t> tachrinEvt(int64_t tor, uint8_t art, int64_t wert, bool misst, bool gueltig,
                                bool links, bool rechts) {
  return {static_cast<uint8_t>(tor),
          art,
          static_cast<uint8_t>((wert >> 8) & 0xFF),
          static_cast<uint8_t>(wert & 0xFF),
          static_cast<uint8_t>(misst ? 1 : 0),
          static_cast<uint8_t>(gueltig ? 1 : 0),
          static_cast<uint8_t>(links ? 1 : 0),
          static_cast<uint8_t>(rechts ? 1 : 0)};
}

}  // namespace

// Returns 0 without an event when the address has no module, the module is not of type 5, or its
// measuring is off.
size_t FakeOstrelBus::tachrinDurchfahrt(int64_t tor, int64_t mms, bool gueltig, int64_t laengeMm) {
  TachrinStoerung st;
  {
    std::lock_guard l(mu_);
    auto it = module_.find(tor);
    if (it == module_.end() || it->second.typ != 5 || !it->second.messen) return 0;
    st = stoerung_;
    // The gate measures a length only while its length measurement is on.
    if (!it->second.laengeMessen) laengeMm = 0;
  }
  if (st == TachrinStoerung::stumm) return 0;
  if (st == TachrinStoerung::nurVorlaeufig) gueltig = false;
  std::vector<std::vector<uint8_t>> folge;
  folge.push_back(tachrinEvt(tor, 1, 0, true, false, false, false));
  folge.push_back(tachrinEvt(tor, 1, 0, true, false, true, false));
  // Only the two opening events go out, so the last one seen still says that a measurement is in
  // progress.
  if (st == TachrinStoerung::klemmt) {
    size_t n = 0;
    for (const auto& e : folge) n += ereignis_(kTachrinEvt, e) > 0 ? 1 : 0;
    return n;
  }
  folge.push_back(tachrinEvt(tor, 1, mms, true, gueltig, true, false));
  // A passage has six events with a length and five without.
  if (laengeMm > 0) folge.push_back(tachrinEvt(tor, 2, laengeMm, true, gueltig, true, true));
  folge.push_back(tachrinEvt(tor, 1, mms, true, gueltig, false, true));
  folge.push_back(tachrinEvt(tor, 1, mms, false, gueltig, false, false));
  size_t n = 0;
  // Adds 1 per event that reached at least one subscriber, not the number of subscribers.
  for (const auto& e : folge) n += ereignis_(kTachrinEvt, e) > 0 ? 1 : 0;
  return n;
}

// `nullopt` switches the automatic mode off. A passage already handed out by `gefahren` holds its
// own copies and is not affected.
void FakeOstrelBus::tachrinAutomatik(std::optional<FakeTachrinAuto> a) {
  std::lock_guard l(mu_);
  automatik_ = std::move(a);
}

void FakeOstrelBus::tachrinStoerung(TachrinStoerung s) {
  std::lock_guard l(mu_);
  stoerung_ = s;
}

// Only builds the passage and leaves the waiting and the call to the caller. The function must not
// run under `mu_`, which `tachrinDurchfahrt` locks itself.
std::optional<std::pair<base::Duration, std::function<void()>>> FakeOstrelBus::gefahren(
    int64_t adresse, int64_t speed) {
  std::lock_guard l(mu_);
  if (!automatik_ || automatik_->lok != adresse || speed <= 0 || automatik_->mmsJeStufe.empty())
    return std::nullopt;
  const FakeTachrinAuto& a = *automatik_;
  // Starts from the lowest entry, then the ascending loop keeps the last one that fits. With 10 →
  // 100 and 50 → 600, speed 30 gives 100, speed 80 gives 600 and speed 5 still gives 100.
  int64_t mms = a.mmsJeStufe.begin()->second;
  for (const auto& [stufe, wert] : a.mmsJeStufe)
    if (stufe <= speed) mms = wert;
  const int64_t tor = a.tor, laenge = a.laengeMm;
  // The function captures `this`, so the object must outlive it. Whether the gate is measuring is
  // checked when it runs, so a gate switched off during the delay reports nothing.
  return std::make_pair(a.verzoegerung, std::function<void()>([this, tor, mms, laenge] {
                          (void)tachrinDurchfahrt(tor, mms, true, laenge);
                        }));
}

}  // namespace talvor::fakes
