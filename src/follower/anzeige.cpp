/*
 * Prepares what the driving displays are sent and decides when a change is worth sending.
 * Indications and route paths are two maps keyed by locomotive address; one merging walk joins
 * them into a row of distances per address, and building the stand, refilling an old one and
 * comparing without building all go through it, so they agree on rounding and on missing sides.
 * The encoders at the end write paths and distances as separate objects. The row reused between
 * pushes belongs to the calling thread.
 */
#include "follower/anzeige.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/json_record.h"
#include "base/knoten.h"

namespace talvor::follower {

using json::kOmitEmpty;

TALVOR_JSON_FIELDS(AbfahrtUhr, TALVOR_FIELD(AbfahrtMs, "abfahrtMs", kOmitEmpty),
                   TALVOR_FIELD(AbfahrtS, "abfahrtS", kOmitEmpty));
// HaltCm and SignalCm stay out of the JSON, yet the record's == still compares them, so two
// records with the same text can be unequal.
TALVOR_JSON_FIELDS(FahrreglerBegriff, TALVOR_FIELD(Train, "train"), TALVOR_FIELD(Block, "block"),
                   TALVOR_FIELD(End, "end"), TALVOR_FIELD(Haupt, "haupt"),
                   TALVOR_FIELD(Vor, "vor", kOmitEmpty), TALVOR_FIELD(Grund, "grund", kOmitEmpty),
                   TALVOR_FIELD(SignalID, "signalId", kOmitEmpty),
                   TALVOR_FIELD(SignalName, "signalName", kOmitEmpty),
                   TALVOR_FIELD(Kmh, "kmh", kOmitEmpty),
                   TALVOR_FIELD(StreckeKmh, "streckeKmh", kOmitEmpty), TALVOR_SKIP(HaltCm),
                   TALVOR_SKIP(SignalCm), TALVOR_FIELD(DwellMs, "dwellMs", kOmitEmpty),
                   TALVOR_FIELD(DwellTotalS, "dwellTotalS", kOmitEmpty),
                   TALVOR_FIELD(Bahnhof, "bahnhof", kOmitEmpty), TALVOR_EMBED(Grenze),
                   TALVOR_EMBED(Uhr));

namespace {

constexpr double kSpuerbarCm = 1;

// The limit itself counts: 12 against 13 is far, 12 against 12.9 is not. With a NaN on either side
// the answer is false.
bool weit(double a, double b) { return std::abs(a - b) >= kSpuerbarCm; }

}  // namespace

// 12.34 becomes 12.3. Anything nearer to zero than 0.05 becomes 0, which cmWert then leaves out.
double aufZehntel(double cm) { return std::round(cm * 10) / 10; }

bool fahrwegFaellig(const FahrwegInfo& gesendet, const FahrwegInfo& neu, bool zeitUm) {
  if (gesendet.Ziel != neu.Ziel || gesendet.Warten != neu.Warten || gesendet.Train != neu.Train)
    return true;
  // These are the unrounded distances, unlike those in a CmStand.
  return zeitUm && (weit(gesendet.ZielCm, neu.ZielCm) || weit(gesendet.FreiCm, neu.FreiCm));
}

namespace {

// Calls `f(adr, cm)` for every address of the indications or the paths, ascending: stop point
// and signal from the indication, target and free end from the path, 0 where either is missing.
template <class F>
void cmEintraege(const std::map<int64_t, FahrreglerBegriff>& begriffe, const Fahrwege& wege, F f) {
  auto b = begriffe.begin();
  auto w = wege.begin();
  while (b != begriffe.end() || w != wege.end()) {
    // Both flags are set when the addresses are equal, and at least one is set in each round, so
    // the walk moves on. Indications at 3 and 5 with paths at 5 and 7 give one call each for 3, 5
    // and 7.
    const bool mitB = b != begriffe.end() && (w == wege.end() || b->first <= w->first);
    const bool mitW = w != wege.end() && (b == begriffe.end() || w->first <= b->first);
    FollowerCm c;
    if (mitB) {
      c.Halt = aufZehntel(b->second.HaltCm);
      c.Signal = aufZehntel(b->second.SignalCm);
    }
    if (mitW) {
      c.Ziel = aufZehntel(w->second.ZielCm);
      c.Frei = aufZehntel(w->second.FreiCm);
    }
    f(mitB ? b->first : w->first, c);
    if (mitB) ++b;
    if (mitW) ++w;
  }
}

bool cmWeit(const FollowerCm& a, const FollowerCm& c) {
  return weit(a.Halt, c.Halt) || weit(a.Signal, c.Signal) || weit(a.Ziel, c.Ziel) ||
         weit(a.Frei, c.Frei);
}

}  // namespace

CmStand cmStand(const std::map<int64_t, FahrreglerBegriff>& begriffe, const Fahrwege& wege) {
  CmStand aus;
  // Addresses arrive ascending, so the end is the right hint for each insertion.
  cmEintraege(begriffe, wege,
              [&aus](int64_t adr, const FollowerCm& c) { aus.emplace_hint(aus.end(), adr, c); });
  return aus;
}

void cmStandIn(CmStand& aus, const std::map<int64_t, FahrreglerBegriff>& begriffe,
               const Fahrwege& wege) {
  // The engine's thread writes these every push: its row keeps its room.
  thread_local std::vector<std::pair<int64_t, FollowerCm>> reihe;
  reihe.clear();
  cmEintraege(begriffe, wege, [](int64_t adr, const FollowerCm& c) { reihe.emplace_back(adr, c); });
  base::angleichen(aus, reihe);
}

// `gesendet` has to be the stand last pushed, not that of the previous tick: measured from 100,
// steps of 0.5 cm are noticed at 101, but from tick to tick they would never be. With equal sizes,
// finding each new address also proves that none has gone.
bool cmSpuerbar(const CmStand& gesendet, const CmStand& neu) {
  if (gesendet.size() != neu.size()) return true;
  for (const auto& [adr, c] : neu) {
    auto it = gesendet.find(adr);
    if (it == gesendet.end() || cmWeit(it->second, c)) return true;
  }
  return false;
}

bool cmSpuerbar(const CmStand& gesendet, const std::map<int64_t, FahrreglerBegriff>& begriffe,
                const Fahrwege& wege) {
  bool spuerbar = false;
  size_t n = 0;
  // Both are sorted by address: the pushed entries are walked alongside.
  auto g = gesendet.begin();
  cmEintraege(begriffe, wege, [&](int64_t adr, const FollowerCm& c) {
    ++n;
    // The walk cannot be stopped early, so the remaining entries just pass through.
    if (spuerbar) return;
    while (g != gesendet.end() && g->first < adr) ++g;
    if (g == gesendet.end() || g->first != adr || cmWeit(g->second, c)) spuerbar = true;
  });
  // The count finds addresses that have gone: pushed 3 and 5, now only 3, matches at 3 but gives 1
  // against 2.
  return spuerbar || n != gesendet.size();
}

namespace {

// The names go out in byte order, as in cmWert; a new member belongs at its sorted place.
void fahrwegWert(json::Encoder& enc, const FahrwegInfo& w) {
  enc.beginObject();
  enc.keyLiteral("\"train\":");
  enc.string(w.Train);
  if (!w.Warten.empty()) {
    enc.keyLiteral("\"warten\":");
    enc.string(w.Warten);
  }
  enc.keyLiteral("\"ziel\":");
  enc.string(w.Ziel);
  enc.endObject();
}

// A NaN is unequal to 0, so it is not dropped like a zero but reaches the encoder, which fails on
// it.
void cmWert(json::Encoder& enc, const FollowerCm& c) {
  enc.beginObject();
  // In byte order of the names.
  for (const auto& [name, v] :
       {std::pair{"\"frei\":", c.Frei}, std::pair{"\"halt\":", c.Halt},
        std::pair{"\"signal\":", c.Signal}, std::pair{"\"ziel\":", c.Ziel}})
    if (v != 0) {
      enc.keyLiteral(name);
      enc.number(v);
    }
  enc.endObject();
}

}  // namespace

// Byte order of the keys is not numeric order: addresses 3, 12 and 100 go out as 100, 12, 3.
void fahrwegeIn(json::Encoder& enc, const Fahrwege& wege) { nachAdresseIn(enc, wege, fahrwegWert); }

void cmIn(json::Encoder& enc, const CmStand& cm) { nachAdresseIn(enc, cm, cmWert); }

base::Result<std::string> fahrwegeText(const Fahrwege& wege) {
  json::Encoder enc;
  fahrwegeIn(enc, wege);
  return std::move(enc).finish();
}

base::Result<std::string> cmText(const CmStand& cm) {
  json::Encoder enc;
  cmIn(enc, cm);
  return std::move(enc).finish();
}

}  // namespace talvor::follower
