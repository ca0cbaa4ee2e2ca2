#include "follower/melder_sicht.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <tuple>

#include "base/standkarte.h"

namespace talvor::follower {

namespace {

// 0 ≤ now − t ≤ halt, as the plain decision holds.
bool haeltNoch(base::Time t, base::Duration halt, base::Time now) {
  const base::Duration alter = now.sub(t);
  return alter >= base::Duration::zero() && alter <= halt;
}

const void* adresse(const auto& g) { return &*g.eintrag; }

constexpr size_t kJungHoechstens = 1 << 16;

}  // namespace

MelderSicht::gehalten* MelderSicht::gehaltenBei(const Teil::value_type* e) {
  auto it = std::lower_bound(
      alt_.begin(), alt_.end(), static_cast<const void*>(e),
      [](const gehalten& g, const void* p) { return std::less<const void*>()(adresse(g), p); });
  return it != alt_.end() && adresse(*it) == e ? &*it : nullptr;
}

void MelderSicht::wert(const std::string& itf, const std::string& addr, bool belegt) {
  if (!gueltig_) return;
  auto s = karte_.find(itf);
  auto e = s == karte_.end() ? Teil::iterator() : s->second.find(addr);
  if (s == karte_.end() || e == s->second.end()) {
    gueltig_ = false;
    return;
  }
  // A held entry is set again by the next call, or given the run state's value when its hold
  // ends.
  e->second = belegt;
  // Times given while occupied were not told: freed, the entry's time is looked up next call.
  if (belegt || !jungGilt_) return;
  if (frei_.size() >= kJungHoechstens) {
    jungGilt_ = false;
    return;
  }
  frei_.push_back({&s->first, &e->first});
}

void MelderSicht::zuletzt(const std::string& itf, const Zeit& eintrag) {
  if (!jungGilt_) return;
  // Bounded: past it the next call walks all times.
  if (jung_.size() >= kJungHoechstens) {
    jungGilt_ = false;
    return;
  }
  jung_.push_back({&itf, &eintrag});
}

bool MelderSicht::halten(const followerLauf& lauf, stempel* s, const std::string& itf,
                         const std::string& addr) {
  MelderBelegung::iterator station;
  Teil::iterator e;
  bool eingefuegt = false;
  if (s && s->gefunden) {
    station = s->station;
    e = s->ziel;
  } else {
    station = karte_.try_emplace(itf).first;
    std::tie(e, eingefuegt) = station->second.try_emplace(addr, true);
    if (s) *s = {s->itf, s->eintrag, station, e, true};
  }
  if (!eingefuegt) {
    if (gehalten* g = gehaltenBei(&*e)) {
      g->wieder = true;
      e->second = true;
      return true;
    }
    // Outside the records the copy has the run state's values: occupied there already, or set
    // by a hold just before.
    if (e->second) return false;
    e->second = true;
  }
  auto eigenTeil = lauf.melderOcc.find(itf);
  const bool* eigen = nullptr;
  if (eigenTeil != lauf.melderOcc.end() && !eingefuegt)
    if (auto o = eigenTeil->second.find(addr); o != eigenTeil->second.end()) eigen = &o->second;
  neu_.push_back({station, e, eigen, eigenTeil == lauf.melderOcc.end(), false});
  return true;
}

void MelderSicht::haltenAlle(const followerLauf& lauf, const MelderZeiten& zuletzt,
                             base::Duration halt, base::Time now) {
  for (const auto& [itf, melder] : zuletzt)
    for (const auto& [addr, t] : melder)
      if (haeltNoch(t, halt, now)) halten(lauf, nullptr, itf, addr);
}

const MelderBelegung& MelderSicht::entscheidung(const followerLauf& lauf, base::Duration halt,
                                                base::Time now) {
  if (!gueltig_ || lauf_ != &lauf) {
    // Copy-assigned, so the nodes of the last copy are reused.
    karte_ = lauf.melderOcc;
    alt_.clear();
    frei_.clear();
    lauf_ = &lauf;
    gueltig_ = true;
    jungGilt_ = false;
  }
  neu_.clear();
  for (gehalten& g : alt_) g.wieder = false;
  // A time older than the span stays so at any later moment until it is given anew.
  if (!jungGilt_ || halt != jungHalt_ || now.before(jungJetzt_)) {
    jung_.clear();
    for (const auto& [itf, melder] : lauf.melderLastOcc)
      for (const auto& e : melder) jung_.push_back({&itf, &e});
  } else {
    for (const auto& [itf, addr] : frei_) {
      auto station = lauf.melderLastOcc.find(*itf);
      if (station == lauf.melderLastOcc.end()) continue;
      if (auto e = station->second.find(*addr); e != station->second.end())
        jung_.push_back({&station->first, &*e});
    }
  }
  frei_.clear();
  // The same time given twice keeps the entry already looked up.
  std::sort(jung_.begin(), jung_.end(), [](const stempel& a, const stempel& b) {
    if (a.eintrag != b.eintrag) return std::less<const void*>()(a.eintrag, b.eintrag);
    return a.gefunden > b.gefunden;
  });
  jung_.erase(
      std::unique(jung_.begin(), jung_.end(),
                  [](const stempel& a, const stempel& b) { return a.eintrag == b.eintrag; }),
      jung_.end());
  std::erase_if(jung_, [&](const stempel& s) { return now.sub(s.eintrag->second) > halt; });
  jungGilt_ = true;
  jungJetzt_ = now;
  jungHalt_ = halt;
  // A time of an entry occupied by itself holds nothing: it leaves the list until `wert` frees
  // the entry.
  std::erase_if(jung_, [&](stempel& s) {
    return haeltNoch(s.eintrag->second, halt, now) && !halten(lauf, &s, *s.itf, s.eintrag->first);
  });
  haltenAlle(lauf, lauf.brueckeMelderZuletzt, halt, now);
  // What no longer holds gets the run state's value back, or goes with the station it brought.
  for (gehalten& g : alt_) {
    if (g.wieder) {
      neu_.push_back(g);
    } else if (g.eigen) {
      g.eintrag->second = *g.eigen;
    } else {
      g.station->second.erase(g.eintrag);
      if (g.stationNeu && g.station->second.empty()) karte_.erase(g.station);
      for (stempel& s : jung_) s.gefunden = false;
    }
  }
  std::sort(neu_.begin(), neu_.end(), [](const gehalten& a, const gehalten& b) {
    return std::less<const void*>()(adresse(a), adresse(b));
  });
  alt_.swap(neu_);
  return karte_;
}

void BloeckeSicht::wert(const std::pair<const std::string, bool>& eintrag) {
  if (!gueltig_) return;
  // Bounded: past it the next call walks every block.
  if (geaendert_.size() >= kJungHoechstens) {
    gueltig_ = false;
    return;
  }
  geaendert_.push_back(&eintrag);
}

thread_local const BloeckeSicht* BloeckeSicht::letzte_ = nullptr;

bool BloeckeSicht::geaendertSeit(uint64_t seit, size_t zeichen) const {
  if (seit == stand_) return false;
  // The stands before the changes rise along the record.
  for (size_t i = buch_.size(); i-- > 0;) {
    if (buch_[i].zeichen == zeichen) return true;
    if (buch_[i].vor == seit) return false;
    if (buch_[i].vor < seit) return true;
  }
  return true;
}

void BloeckeSicht::setzen(const std::string& id, bool drin) {
  const bool anders = drin ? karte_.try_emplace(id, true).second : karte_.erase(id) > 0;
  if (!anders) return;
  if (buch_.size() == kBuch) buch_.erase(buch_.begin(), buch_.begin() + kBuch / 2);
  if (buch_.capacity() < kBuch) buch_.reserve(kBuch);
  buch_.push_back({stand_, zeichen(id)});
  stand_ = base::neuerStand();
}

void BloeckeSicht::eintragen(const followerLauf& lauf,
                             const std::pair<const std::string, bool>& eintrag, base::Time now) {
  const std::string& id = eintrag.first;
  // The entry was told, so no search for it; no block came or went since (the sizes match).
  assert(lauf.blockOcc.find(id) != lauf.blockOcc.end() && &*lauf.blockOcc.find(id) == &eintrag);
  const bool* belegt = &eintrag.second;
  if (*belegt) {
    // An occupied block is in, whatever its time; it changes only by a value told again.
    setzen(id, true);
    return;
  }
  auto z = lauf.blockLastOcc.find(id);
  const bool drin = z != lauf.blockLastOcc.end() && haeltNoch(z->second, kBlockHalt, now);
  setzen(id, drin);
  // A time past the hold stays past it.
  if (z != lauf.blockLastOcc.end() && now.sub(z->second) <= kBlockHalt)
    offen_.push_back({&z->first, belegt, &z->second, drin});
}

void BloeckeSicht::neuBauen(const followerLauf& lauf, base::Time now) {
  karte_ = bloeckeEntscheidung(lauf, now);
  stand_ = base::neuerStand();
  buch_.clear();
  geaendert_.clear();
  offen_.clear();
  lauf_ = &lauf;
  jetzt_ = now;
  bloecke_ = lauf.blockOcc.size();
  zeiten_ = lauf.blockLastOcc.size();
  // The bridge's stamps come and go untold: while there are any, every tick decides afresh.
  gueltig_ = lauf.brueckeBlockZuletzt.empty();
  if (!gueltig_) return;
  // Both maps are sorted by block id: one merging walk.
  auto o = lauf.blockOcc.begin();
  for (const auto& z : lauf.blockLastOcc) {
    while (o != lauf.blockOcc.end() && o->first < z.first) ++o;
    const bool* belegt = o != lauf.blockOcc.end() && o->first == z.first ? &o->second : nullptr;
    if ((belegt && *belegt) || now.sub(z.second) > kBlockHalt) continue;
    offen_.push_back({&z.first, belegt, &z.second, haeltNoch(z.second, kBlockHalt, now)});
  }
}

const BlockBelegung& BloeckeSicht::entscheidung(const followerLauf& lauf, base::Time now) {
  letzte_ = this;
  // A time given to a free block would have come with a value told; an earlier moment may
  // see old times hold again.
  if (!gueltig_ || lauf_ != &lauf || !lauf.brueckeBlockZuletzt.empty() || now.before(jetzt_) ||
      lauf.blockOcc.size() != bloecke_ || lauf.blockLastOcc.size() < zeiten_) {
    neuBauen(lauf, now);
    return karte_;
  }
  for (const auto* eintrag : geaendert_) eintragen(lauf, *eintrag, now);
  geaendert_.clear();
  // The same block told twice keeps one record.
  std::sort(offen_.begin(), offen_.end(), [](const offen& a, const offen& b) {
    return std::less<const void*>()(a.zuletzt, b.zuletzt);
  });
  offen_.erase(std::unique(offen_.begin(), offen_.end(),
                           [](const offen& a, const offen& b) { return a.zuletzt == b.zuletzt; }),
               offen_.end());
  std::erase_if(offen_, [&](offen& o) {
    const bool besetzt = o.belegt && *o.belegt;
    const bool drin = besetzt || haeltNoch(*o.zuletzt, kBlockHalt, now);
    if (drin != o.drin) setzen(*o.id, drin);
    o.drin = drin;
    return besetzt || now.sub(*o.zuletzt) > kBlockHalt;
  });
  jetzt_ = now;
  zeiten_ = lauf.blockLastOcc.size();
  return karte_;
}

}  // namespace talvor::follower
