/*
 * Decodes count-prefixed payloads from the feedback controller into two maps, channel state by
 * (module, channel) and module state by module, and builds events from them. Occupancy, currents,
 * track quality and RailCom addresses arrive through separate methods but meet in one chanState,
 * where timestamps decide when old addresses and quality expire; the now values must therefore
 * come from one millisecond clock. typen and hwVersionen are filled from outside and decide
 * channel count and current scaling. Raw values and address snapshots for a module without a typen
 * entry are dropped, so the type has to be known first. A returned pair can go straight to
 * eventFor.
 */
#include "sirdal/drivers/s88/dekoder.h"

#include <algorithm>
#include <array>

#include "base/format.h"

namespace talvor::sirdal::drivers::s88 {

namespace {

constexpr std::array<std::pair<int64_t, int64_t>, 5> kKurveV2{
    {{10, 0}, {75, 50}, {120, 750}, {163, 1500}, {255, 3000}}};

bool achtKanal(int64_t typ) { return typ == 0x31 || typ == 0x34; }

// Channel bytes 0..7 are channels 1..8; higher bytes are channel numbers as they stand.
int64_t kanalVonByte(uint8_t b) { return b <= 7 ? b + 1 : b; }

}  // namespace

// The two vectors run in parallel: the direction at an index belongs to the address at that index.
// A known address gets its direction replaced in place, not a second entry.
void chanState::addRail(int64_t adresse, int64_t richtung) {
  auto it = std::find(railcom.begin(), railcom.end(), adresse);
  if (it != railcom.end()) {
    railcomDirs[static_cast<size_t>(it - railcom.begin())] = richtung;
    return;
  }
  railcom.push_back(adresse);
  railcomDirs.push_back(richtung);
}

void chanState::removeRail(int64_t adresse) {
  auto it = std::find(railcom.begin(), railcom.end(), adresse);
  if (it == railcom.end()) return;
  // The direction goes first, because its index is computed from the iterator that the erase on
  // railcom invalidates.
  railcomDirs.erase(railcomDirs.begin() + (it - railcom.begin()));
  railcom.erase(it);
}

// Counts on the change to short; a repeated report of the same state leaves shorts alone.
void chanState::markShort(bool an) {
  if (an == kurz) return;
  if (an) ++shorts;
  kurz = an;
}

int64_t kanaeleVonTyp(int64_t typ) { return achtKanal(typ) ? 8 : 16; }

std::string moduleModel(int64_t typ) {
  switch (typ) {
    case 0:
      return "Unbekannt / Standard S88";
    case 0x31:
      return "Dravo-Kanto-8";
    case 0x32:
      return "Dravo-Rilva-16+";
    case 0x34:
      return "Dravo-Kanto-8P";
    default:
      return base::sprintf("Unbekannter Modultyp 0x%02X", typ);
  }
}

// Interpolates linearly between points sorted by raw value and rounds to nearest by adding half
// the divisor. On kKurveV2, r = 100 lies between (75, 50) and (120, 750): 50 + (25 * 700 + 22) /
// 45 = 439. The divisor cannot be 0, since r0 < r <= r1 holds where the loop stops.
int64_t currentCurveMA(int64_t r, std::span<const std::pair<int64_t, int64_t>> p) {
  if (p.empty() || r <= p.front().first) return 0;
  if (r > p.back().first) return p.back().second;
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i].first < r) continue;
    const auto [r0, m0] = p[i - 1];
    const auto [r1, m1] = p[i];
    return m0 + ((r - r0) * (m1 - m0) + (r1 - r0) / 2) / (r1 - r0);
  }
  return p.back().second;
}

// Outside the curve case the segments truncate: r = 100 gives 151 + 29 * 849 / 79 = 462 mA, and
// for type 0x34 the factor 10/3 makes that 1540 mA. A raw value over 255 counts as 255.
int64_t currentToMA(int64_t r, int64_t typ, int64_t hwVersion) {
  if (typ == 0x31 && hwVersion == 2) return currentCurveMA(r, kKurveV2);
  int64_t ma = 0;
  if (r <= 10)
    ma = 0;
  else if (r <= 30)
    ma = 1 + (r - 11) * 49 / 19;
  else if (r <= 70)
    ma = 51 + (r - 31) * 99 / 39;
  else if (r <= 150)
    ma = 151 + (r - 71) * 849 / 79;
  else if (r <= 200)
    ma = 1001 + (r - 151) * 999 / 49;
  else
    ma = 2001 + (std::min<int64_t>(r, 255) - 201) * 999 / 54;
  if (typ == 0x34) ma = ma * 10 / 3;
  return ma;
}

// A module without an entry reads as type 0, which kanaeleVonTyp treats as 16 channels.
int64_t feedbackState::typ(int64_t modul) const {
  auto it = typen.find(modul);
  return it == typen.end() ? 0 : it->second;
}

int64_t feedbackState::hw(int64_t modul) const {
  auto it = hwVersionen.find(modul);
  return it == hwVersionen.end() ? 0 : it->second;
}

// Bit c - 1 of the big-endian word is channel c, so 0x0005 means channels 1 and 3 are occupied.
// Counters and times stay untouched: a channel first seen occupied here has occSinceMs 0, and its
// first free event cannot count as a ghost.
Paare feedbackState::applyMelderSnapshot(std::span<const uint8_t> p) {
  Paare out;
  if (p.empty()) return out;
  const size_t n = p[0];
  for (size_t i = 0, at = 1; i < n && at + 3 <= p.size(); ++i, at += 3) {
    const int64_t m = p[at];
    const unsigned wert = p[at + 1] << 8 | p[at + 2];
    for (int64_t c = 1; c <= kanaeleVonTyp(typ(m)); ++c) {
      kanaele_[{m, c}].occupied = (wert >> (c - 1)) & 1;
      out.emplace_back(m, c);
    }
  }
  return out;
}

Paare feedbackState::applyMelderEvent(std::span<const uint8_t> p, int64_t now) {
  Paare out;
  if (p.empty()) return out;
  const size_t n = p[0];
  for (size_t i = 0, at = 1; i < n && at + 3 <= p.size(); ++i, at += 3) {
    const int64_t m = p[at], d = p[at + 1];
    const bool an = p[at + 2] != 0;
    // Eight-channel modules report a short of channels 1..8 under the numbers 9..16, so this test
    // has to come before the plain occupancy handling; 11 is a short on channel 3.
    if (achtKanal(typ(m)) && d >= 9 && d <= 16) {
      kanaele_[{m, d - 8}].markShort(an);
      out.emplace_back(m, d - 8);
      continue;
    }
    if (d < 1 || d > 16) continue;
    chanState& c = kanaele_[{m, d}];
    // Counters and times move on a change only, yet a repeated state is still returned as touched.
    if (c.occupied != an) {
      if (an) {
        ++c.triggered;
        c.occSinceMs = now;
        c.freeSinceMs = 0;
      } else {
        const int64_t dauer = now - c.occSinceMs;
        // An occupation of 1 to 179 ms counts as a ghost: occupied at 1000 and free at 1120
        // counts, free at 1180 does not. occSinceMs 0 means the start was not seen.
        if (c.occSinceMs > 0 && dauer >= 1 && dauer <= 179) ++c.ghosts;
        c.occSinceMs = 0;
        c.freeSinceMs = now;
      }
      c.occupied = an;
    }
    out.emplace_back(m, d);
  }
  return out;
}

// The high nibble of the code selects the kind of value (1 module, 2 current, 3 track quality) and
// the low nibble is the channel less one, so 0x2F is the current of channel 16.
Paare feedbackState::applyRawEvent(std::span<const uint8_t> p, int64_t now) {
  Paare out;
  if (p.empty()) return out;
  const size_t n = p[0];
  for (size_t i = 0, at = 1; i < n && at + 3 <= p.size(); ++i, at += 3) {
    const int64_t m = p[at];
    const uint8_t code = p[at + 1];
    int64_t v = p[at + 2];
    if (!typen.contains(m)) continue;
    const int64_t t = typ(m);
    const int nibble = code >> 4;
    if (nibble == 1) {
      modState& s = module_[m];
      s.seen = true;
      if (code == 0x10) {
        s.progMode = v & 0x01;
        s.dccPower = v & 0x10;
        s.railComFound = v & 0x20;
      } else if (code == 0x11) {
        // On eight-channel modules a value up to 31 is read as having passed 255: 10 becomes 266
        // and gives 5320 mV, while 200 gives 4000 mV.
        if (achtKanal(t) && v <= 31) v += 256;
        s.busMv = 20 * v;
      }
      out.emplace_back(m, 0);
      continue;
    }
    const int64_t k = (code & 0x0F) + 1;
    if (k > kanaeleVonTyp(t)) continue;
    if (nibble == 2) {
      chanState& c = kanaele_[{m, k}];
      c.currentMA = currentToMA(v, t, hw(m));
      c.currentRaw = v;
      c.lastSeenMs = now;
      out.emplace_back(m, k);
    } else if (nibble == 3) {
      chanState& c = kanaele_[{m, k}];
      c.trackQuality = std::min<int64_t>(v, 100);
      c.lastSeenMs = now;
      out.emplace_back(m, k);
    }
  }
  return out;
}

// Rewrites a plain list of currents as raw records, so scaling and the check for known modules
// stay in applyRawEvent. For module 5, {2, 40, 90} becomes {2, 5, 0x20, 40, 5, 0x21, 90}. The cap
// at 16 channels keeps 0x20 + i within its nibble, and the module address has to fit one byte.
Paare feedbackState::applyCurrents(int64_t modul, std::span<const uint8_t> p, int64_t now) {
  if (p.empty()) return {};
  const size_t n =
      std::min<size_t>({p[0], p.size() - 1, static_cast<size_t>(kanaeleVonTyp(typ(modul)))});
  std::vector<uint8_t> roh{static_cast<uint8_t>(n)};
  for (size_t i = 0; i < n; ++i) {
    roh.push_back(static_cast<uint8_t>(modul));
    roh.push_back(static_cast<uint8_t>(0x20 + i));
    roh.push_back(p[i + 1]);
  }
  return applyRawEvent(roh, now);
}

Paare feedbackState::applyLokEvent(std::span<const uint8_t> p, int64_t now) {
  Paare out;
  if (p.empty()) return out;
  const size_t n = p[0];
  for (size_t i = 0, at = 1; i < n && at + 5 <= p.size(); ++i, at += 5) {
    const int64_t m = p[at];
    const int64_t k = kanalVonByte(p[at + 1]);
    // The top bit of the high byte is the direction, the other 15 bits are the address: 0x83 0xE8
    // is address 1000 with direction 1.
    const int64_t adresse = (p[at + 2] & 0x7F) << 8 | p[at + 3];
    const int64_t richtung = p[at + 2] >> 7;
    chanState& c = kanaele_[{m, k}];
    if (p[at + 4] == 1)
      c.addRail(adresse, richtung);
    else
      c.removeRail(adresse);
    c.lastSeenMs = c.railSeenMs = now;
    out.emplace_back(m, k);
  }
  return out;
}

Paare feedbackState::applyAddressSnapshot(int64_t modul, std::span<const uint8_t> p, int64_t now) {
  Paare out;
  if (p.empty() || !typen.contains(modul)) return out;
  std::map<int64_t, std::pair<std::vector<int64_t>, std::vector<int64_t>>> je;
  const size_t n = p[0];
  for (size_t i = 0, at = 1; i < n && at + 3 <= p.size(); ++i, at += 3) {
    const int64_t adresse = (p[at + 1] & 0x7F) << 8 | p[at + 2];
    // Address 0 is skipped, so a channel that lists nothing else is treated below as missing from
    // the snapshot.
    if (adresse == 0) continue;
    auto& [adr, dirs] = je[kanalVonByte(p[at])];
    adr.push_back(adresse);
    dirs.push_back(p[at + 1] >> 7);
  }
  for (int64_t k = 1; k <= kanaeleVonTyp(typ(modul)); ++k) {
    auto it = je.find(k);
    if (it != je.end()) {
      chanState& c = kanaele_[{modul, k}];
      // The time is refreshed even for an unchanged list, because it starts the 1500 ms for which
      // a channel missing from later snapshots keeps its addresses.
      c.railSeenMs = now;
      if (it->second.first == c.railcom) continue;
      c.railcom = it->second.first;
      c.railcomDirs = it->second.second;
      out.emplace_back(modul, k);
      continue;
    }
    // A lookup with find avoids creating state for a channel that has reported nothing.
    auto c = kanaele_.find({modul, k});
    if (c == kanaele_.end() || c->second.railcom.empty() || now - c->second.railSeenMs <= 1500)
      continue;
    c->second.railcom.clear();
    c->second.railcomDirs.clear();
    c->second.trackQuality = 0;
    out.emplace_back(modul, k);
  }
  return out;
}

Paare feedbackState::decayStale(int64_t now) {
  Paare out;
  for (auto& [paar, c] : kanaele_) {
    bool beruehrt = false;
    // Addresses outlive the occupancy by 2000 ms. freeSinceMs is set by a free event in
    // applyMelderEvent, so a channel whose change to free was not seen there is left alone.
    if (!c.railcom.empty() && !c.occupied && c.freeSinceMs > 0 && now - c.freeSinceMs > 2000) {
      c.railcom.clear();
      c.railcomDirs.clear();
      c.trackQuality = 0;
      beruehrt = true;
    }
    if (c.trackQuality > 0 && c.railcom.empty() && now - c.lastSeenMs > 1500) {
      c.trackQuality = 0;
      beruehrt = true;
    }
    if (beruehrt) out.push_back(paar);
  }
  return out;
}

driver::FeedbackEvent feedbackState::kanalEvent(int64_t modul, int64_t kanal, const chanState& c,
                                                base::Time at) const {
  driver::FeedbackEvent e;
  e.SourceID = quelle_;
  e.ModuleID = std::to_string(modul);
  e.Channel = kanal;
  e.Occupied = c.occupied;
  e.Short = c.kurz;
  e.CurrentMA = c.currentMA;
  e.CurrentRaw = c.currentRaw;
  e.TrackQuality = c.trackQuality;
  if (!c.railcom.empty()) {
    e.RailCom.assign(c.railcom.begin(), c.railcom.end());
    e.RailComDirs.assign(c.railcomDirs.begin(), c.railcomDirs.end());
  }
  e.Triggered = c.triggered;
  e.Shorts = c.shorts;
  e.Ghosts = c.ghosts;
  e.At = at;
  return e;
}

// Looking up with [] creates default state for an unknown channel or module, which is why this
// method is not const; a channel created here also shows up in allEvents.
driver::FeedbackEvent feedbackState::eventFor(int64_t modul, int64_t kanal, base::Time at) {
  if (kanal >= 1) return kanalEvent(modul, kanal, kanaele_[{modul, kanal}], at);
  const modState& s = module_[modul];
  driver::FeedbackEvent e;
  e.SourceID = quelle_;
  e.ModuleID = std::to_string(modul);
  e.DccPower = s.dccPower;
  e.RailComFound = s.railComFound;
  e.ProgMode = s.progMode;
  e.BusMv = s.busMv;
  e.At = at;
  return e;
}

std::vector<driver::FeedbackEvent> feedbackState::allEvents(base::Time at) const {
  std::vector<driver::FeedbackEvent> out;
  out.reserve(kanaele_.size());
  for (const auto& [paar, c] : kanaele_) out.push_back(kanalEvent(paar.first, paar.second, c, at));
  return out;
}

}  // namespace talvor::sirdal::drivers::s88
