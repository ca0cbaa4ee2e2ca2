/*
 * Plays an S88 controller on top of a FakeDravo, which passes requests in through three callbacks.
 * One watches raw packets for subscriptions and address writes, one answers commands from the
 * state of the modules, and one takes firmware blocks for a module in its bootloader. Tests change
 * the same state through the public methods, and events go out to the stored subscribers. The
 * state is guarded by mu_, which callers release before they call ereignis, since that locks it
 * again.
 */
#include "fakes/fake_s88.h"

#include <algorithm>

#include "dravo/firmware.h"
#include "dravo/packet.h"
#include "fakes/fake_ostrel.h"

namespace talvor::fakes {

namespace {

constexpr uint8_t kREQ = 0x20, kEVT = 0x22;

// Sets how many names a 0xA5 answer carries. Only type 0 goes by the module's own kanaele.
int kanaeleVon(const S88Modul& m) {
  if (m.typ == 0x31 || m.typ == 0x34) return 8;
  return m.typ == 0 ? m.kanaele : 16;
}

void nameAnhaengen(std::vector<uint8_t>& out, const std::string& s) {
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

FakeS88::FakeS88(Optionen o) : o_(std::move(o)) {
  bus1_ = o_.bus1;
  bus2_ = o_.bus2;
  const auto b = [](size_t n) { return static_cast<uint8_t>(n); };
  // This is the byte order of the 0x35 answer, headed by the module counts of both buses. A 0x37
  // write arrives in a different order.
  konfig_ = {b(bus1_.size()), b(bus2_.size()), 1, 1, 2, 2, 3, 3, 1, 0, 1, 0, 0, 0, 0x25, 0xE4, 1};
  FakeDravo::Optionen d;
  d.net = o_.net;
  d.host = o_.host;
  d.port = o_.port;
  d.bootPort = o_.bootPort;
  d.udp = o_.udp;
  d.tcp = o_.tcp;
  d.type = 10;
  d.major = o_.major;
  d.minor = o_.minor;
  d.patch = o_.patch;
  d.beiEmpfang = [this](const DravoEmpfang& e, std::function<void(std::string)> zurueck) {
    empfang(e, std::move(zurueck));
  };
  d.antwort = [this](uint8_t cmd, std::string_view payload) { return antwort(cmd, payload); };
  d.laderAnfrage = [this](uint8_t cmd, std::string_view payload) {
    return fwAntwort(cmd, payload);
  };
  dravo_ = std::make_unique<FakeDravo>(std::move(d));
  // Without a module in programming mode nobody answers an address write.
  dravo_->skript(0xA1, DravoSkript{.still = true});
}

FakeS88::~FakeS88() = default;

void FakeS88::skript(uint8_t cmd, DravoSkript s) { dravo_->skript(cmd, std::move(s)); }

std::vector<S88Modul*> FakeS88::alle() {
  std::vector<S88Modul*> out;
  for (S88Modul& m : bus1_) out.push_back(&m);
  for (S88Modul& m : bus2_) out.push_back(&m);
  return out;
}

// The caller holds mu_, as the pointer leads into the bus lists. If an address occurs twice, the
// first match wins, bus 1 before bus 2.
S88Modul* FakeS88::finden(uint8_t adresse) {
  for (S88Modul* m : alle())
    if (m->adresse == adresse) return m;
  return nullptr;
}

// Builds two lists of equal length behind one length byte. A typed module takes two bytes in each,
// a type 0 module one, or two with 16 channels. Type 0 with 16 channels at address 5, then type
// 0x31 at address 3, gives 04, 00 00 83 31, 05 00 00 00.
std::vector<uint8_t> FakeS88::modulListe() {
  std::vector<uint8_t> deskriptor, adressen;
  for (S88Modul* m : alle()) {
    if (m->typ != 0) {
      deskriptor.push_back(static_cast<uint8_t>(m->adresse | 0x80));
      deskriptor.push_back(m->typ);
      adressen.push_back(0);
      adressen.push_back(0);
      continue;
    }
    deskriptor.push_back(0);
    adressen.push_back(m->adresse);
    if (m->kanaele == 16) {
      deskriptor.push_back(0);
      adressen.push_back(0);
    }
  }
  std::vector<uint8_t> out{static_cast<uint8_t>(deskriptor.size())};
  out.insert(out.end(), deskriptor.begin(), deskriptor.end());
  out.insert(out.end(), adressen.begin(), adressen.end());
  return out;
}

std::optional<std::vector<uint8_t>> FakeS88::antwort(uint8_t cmd, std::string_view payload) {
  const std::vector<uint8_t> p(payload.begin(), payload.end());
  std::lock_guard l(mu_);
  // Looked up for every command, even those whose first byte is no address, so each case that uses
  // m must cope with null.
  S88Modul* m = p.empty() ? nullptr : finden(p[0]);
  switch (cmd) {
    case 0xA0:
      return modulListe();
    case 0x30: {
      std::vector<uint8_t> out{0};
      for (S88Modul* x : alle()) {
        out.push_back(x->adresse);
        out.push_back(static_cast<uint8_t>(x->belegt >> 8));
        out.push_back(static_cast<uint8_t>(x->belegt & 0xFF));
        ++out[0];
      }
      return out;
    }
    case 0x35:
      return konfig_;
    case 0x37:
      // Reorders the write into the layout of 0x35: byte 6 moves to index 2, bytes 2 to 5 to
      // indexes 4 to 7. Index 3 is not part of the write and keeps its old value, or 0 if the
      // stored configuration is shorter than four bytes. A short write changes nothing but gets
      // the same empty answer.
      if (p.size() >= 17)
        konfig_ = {p[0],  p[1],  p[6],  konfig_.size() > 3 ? konfig_[3] : uint8_t{0},
                   p[2],  p[3],  p[4],  p[5],
                   p[7],  0,     p[9],  p[10],
                   p[11], p[12], p[13], p[14],
                   p[15]};
      return std::vector<uint8_t>{};
    case 0xA3: {
      std::vector<uint8_t> out;
      nameAnhaengen(out, m ? m->name : "");
      return out;
    }
    case 0xA2:
      if (m && p.size() >= 2 && p.size() >= 2u + p[1])
        m->name.assign(p.begin() + 2, p.begin() + 2 + p[1]);
      return std::vector<uint8_t>{};
    case 0xA5: {
      std::vector<uint8_t> out;
      if (!m) return out;
      for (int k = 0; k < kanaeleVon(*m); ++k)
        nameAnhaengen(out, k < static_cast<int>(m->kanalNamen.size()) ? m->kanalNamen[k] : "");
      return out;
    }
    case 0xA4:
      if (m && p.size() >= 3 && p.size() >= 3u + p[2]) {
        // The channel index counts from 0. Naming channel 5 first grows the list to six entries
        // and leaves the ones before it empty.
        if (m->kanalNamen.size() <= p[1]) m->kanalNamen.resize(p[1] + 1u);
        m->kanalNamen[p[1]].assign(p.begin() + 3, p.begin() + 3 + p[2]);
      }
      return std::vector<uint8_t>{};
    case 0xAB:
      if (m && m->imBootloader) return std::vector<uint8_t>{6, 1, 0, 0};
      return m ? m->identitaet : std::vector<uint8_t>{};
    case 0xAC:
      if (m) {
        // A module leaves the bootloader only once fwGeprueft is set, which a good 0xFD check
        // does. Until then a further 0xAC keeps it there, and neustarts counts only the way out.
        if (m->imBootloader && m->fwGeprueft) {
          m->imBootloader = false;
          ++m->neustarts;
        } else {
          m->imBootloader = true;
        }
      }
      return std::vector<uint8_t>{};
    case 0xA8: {
      std::vector<uint8_t> out{24};
      if (m)
        out.insert(out.end(), m->schwellen.begin(), m->schwellen.end());
      else
        out.resize(25, 0);
      return out;
    }
    case 0xA9:
      // Thresholds are taken only while the DCC signal is on, though the answer is the same either
      // way. The three values lie eight apart: index 2 writes cells 2, 10 and 18.
      if (m && dcc_ && p.size() >= 6 && p[2] < 8) {
        m->schwellen[p[2]] = p[3];
        m->schwellen[8 + p[2]] = p[4];
        m->schwellen[16 + p[2]] = p[5];
      }
      return std::vector<uint8_t>{};
    default:
      return std::nullopt;
  }
}

void FakeS88::empfang(const DravoEmpfang& e, std::function<void(std::string)> zurueck) {
  if (e.raw.size() < 3 || static_cast<uint8_t>(e.raw[0]) != kREQ) return;
  // The module in programming mode takes the address (the answer is the script's).
  if (kommando(e) == 0xA1 && e.raw.size() >= 4) {
    std::lock_guard l(mu_);
    for (S88Modul* x : alle())
      if (x->progModus) {
        // Taking the address ends programming mode, so a second write changes nothing until
        // progModus is called again.
        x->adresse = static_cast<uint8_t>(e.raw[3]);
        x->progModus = false;
      }
    return;
  }
  if (kommando(e) != 0x01 || nutzlast(e) != std::vector<uint8_t>{0x01}) return;
  std::lock_guard l(mu_);
  // A repeated subscription from the same transport, host and port replaces the sender, so a peer
  // gets each event once.
  auto it = std::find_if(abos_.begin(), abos_.end(), [&](const Abonnent& a) {
    return a.transport == e.transport && a.von == e.von && a.vonPort == e.vonPort;
  });
  if (it == abos_.end())
    it = abos_.insert(abos_.end(), Abonnent{e.transport, e.von, e.vonPort, {}});
  it->senden = std::move(zurueck);
}

size_t FakeS88::ereignis(uint8_t cmd, const std::vector<uint8_t>& payload) {
  std::vector<std::function<void(std::string)>> ziele;
  std::string paket;
  {
    std::lock_guard l(mu_);
    // Returning before the counter is raised means that muting leaves no gap in the packet
    // numbers.
    if (stumm_) return 0;
    paket = {static_cast<char>(kEVT), static_cast<char>(cmd), static_cast<char>(++evtPno_)};
    paket.append(payload.begin(), payload.end());
    for (const Abonnent& a : abos_) ziele.push_back(a.senden);
  }
  // The senders are copied under the lock and called without it, so one that calls back into this
  // object does not block on mu_.
  for (auto& z : ziele) z(paket);
  return ziele.size();
}

size_t FakeS88::kontakt(uint8_t adresse, int kanal, bool an) {
  {
    std::lock_guard l(mu_);
    if (S88Modul* m = finden(adresse)) {
      // Channels count from 1 to 16: channel 9 is bit 8, which the 0x30 answer carries in the high
      // byte. The event below goes out even for an unknown address or an unchanged contact.
      const uint16_t bit = static_cast<uint16_t>(1u << (kanal - 1));
      m->belegt = an ? (m->belegt | bit) : (m->belegt & ~bit);
    }
  }
  return ereignis(0x31, {1, adresse, static_cast<uint8_t>(kanal), static_cast<uint8_t>(an)});
}

// Uses up one packet number without sending, so subscribers see the next event skip one.
void FakeS88::luecke() {
  std::lock_guard l(mu_);
  ++evtPno_;
}

void FakeS88::stumm(bool an) {
  {
    std::lock_guard l(mu_);
    stumm_ = an;
  }
  for (uint8_t cmd : {uint8_t{0x0F}, uint8_t{0x9A}, uint8_t{0x30}})
    dravo_->skript(cmd, DravoSkript{.still = an});
}

void FakeS88::trennen() {
  {
    std::lock_guard l(mu_);
    // Only TCP subscriptions end with their connection; the others stay and go on receiving
    // events.
    std::erase_if(abos_, [](const Abonnent& a) { return a.transport == "tcp"; });
  }
  dravo_->trennen();
}

void FakeS88::dccSignal(bool an) {
  std::lock_guard l(mu_);
  dcc_ = an;
}

void FakeS88::progModus(uint8_t adresse, bool an) {
  {
    std::lock_guard l(mu_);
    if (S88Modul* m = finden(adresse)) m->progModus = an;
  }
  // The script holds for 0xA1 as a whole, not per module, so the last call decides whether address
  // writes are answered.
  dravo_->skript(0xA1, DravoSkript{.still = !an});
}

void FakeS88::konfiguration(std::vector<uint8_t> k) {
  std::lock_guard l(mu_);
  konfig_ = std::move(k);
}

std::vector<uint8_t> FakeS88::konfiguration() const {
  std::lock_guard l(mu_);
  return konfig_;
}

// Returns a copy, a snapshot that later requests do not change.
std::optional<S88Modul> FakeS88::modul(uint8_t adresse) const {
  std::lock_guard l(mu_);
  for (const auto* bus : {&bus1_, &bus2_})
    for (const S88Modul& m : *bus)
      if (m.adresse == adresse) return m;
  return std::nullopt;
}

size_t FakeS88::abonnenten() const {
  std::lock_guard l(mu_);
  return abos_.size();
}

void FakeS88::fwStoerung(S88FwStoerung s) {
  std::lock_guard l(mu_);
  stoerung_ = s;
}

std::optional<DravoSkript> FakeS88::fwAntwort(uint8_t cmd, std::string_view payload) {
  if (cmd != 0xFC && cmd != 0xFE && cmd != 0xFD) return std::nullopt;
  std::lock_guard l(mu_);
  DravoSkript s;
  s.altePnoZuerst = stoerung_.spaet;
  const auto g = dravo::kWriteGuard;
  // Without the cast, a byte from 0x80 up would be negative where char is signed and spoil the
  // comparisons and shifts.
  const auto b = [&](size_t i) { return static_cast<uint8_t>(payload[i]); };
  if (payload.size() < 5 || b(0) != g[0] || b(1) != g[1]) {
    s.nack = true;
    return s;
  }
  S88Modul* m = finden(b(2));
  if (!m || !m->imBootloader) {
    s.nack = true;
    return s;
  }
  if (cmd == 0xFD) {
    const uint16_t crc = dravo::crc16Xmodem(m->fwTrack);
    // Only the 0xFE image is checked. It must be exactly 0x1A00 bytes, 52 blocks of 128, and match
    // the CRC sent high byte first. A failed check also clears an earlier success.
    m->fwGeprueft = m->fwTrack.size() == 0x1A00 && (b(3) << 8 | b(4)) == crc;
    s.nack = !m->fwGeprueft;
    return s;
  }
  if (payload.size() != 135 || b(3) != 0x82) {
    s.nack = true;
    return s;
  }
  // With block 5 and still 2, the fifth block goes unanswered twice; stepping the counter back
  // makes each resend the fifth again, and the third sending is stored.
  if (++fwBloecke_ == stoerung_.block && stoerung_.still > 0) {
    --stoerung_.still;
    --fwBloecke_;  // the resend is the same block
    s.still = true;
    return s;
  }
  const size_t an = static_cast<size_t>(b(4)) << 16 | static_cast<size_t>(b(5)) << 8 | b(6);
  std::string& bild = cmd == 0xFC ? m->fwBus : m->fwTrack;
  // Blocks may come in any order, with gaps reading 0xFF: a first block at 0x100 makes the image
  // 0x180 bytes long. A resent block overwrites its place.
  if (bild.size() < an + 128) bild.resize(an + 128, '\xFF');
  bild.replace(an, 128, payload.substr(7));
  return s;
}

std::vector<DravoEmpfang> FakeS88::anfragen(uint8_t cmd) const {
  std::vector<DravoEmpfang> out;
  for (const DravoEmpfang& e : dravo_->empfangen())
    if (e.raw.size() >= 3 && static_cast<uint8_t>(e.raw[0]) == kREQ && kommando(e) == cmd)
      out.push_back(e);
  return out;
}

}  // namespace talvor::fakes

namespace talvor::fakes {

// Returns the number of subscribers reached. The address goes high byte first, cut to 15 bits:
// 1234 is sent as 04 D2.
size_t FakeS88::railcom(uint8_t modul, int kanal, int64_t adresse, bool liest) {
  // Channels 1 to 8 go as 0 to 7, as the controller numbers them.
  const uint8_t k = static_cast<uint8_t>(kanal <= 8 ? kanal - 1 : kanal);
  return ereignis(0x3C, {1, modul, k, static_cast<uint8_t>((adresse >> 8) & 0x7F),
                         static_cast<uint8_t>(adresse & 0xFF), static_cast<uint8_t>(liest ? 1 : 0)});
}

}  // namespace talvor::fakes
