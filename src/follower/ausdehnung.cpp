/*
 * Works out how much of a train the occupancy sensors cannot see, and from that where a standing
 * train's head is. The vehicle order is resolved member by member into lengths and blind ends; a
 * walk from each end up to the first reporting member gives the two blind lengths, and the rest of
 * the train's length is the axle length. The head search takes axle length and front blind length
 * as plain numbers and fits them to the occupied sections of one block. Whether a train is pushed
 * follows from the same order and direction.
 */
#include "follower/ausdehnung.h"

#include <algorithm>
#include <cassert>
#include <span>

#include "base/format.h"
#include "base/json_record.h"

namespace talvor::follower {

TALVOR_JSON_FIELDS(VorlaufInfo, TALVOR_FIELD(BlindVornCm, "blindVornCm"),
                   TALVOR_FIELD(AchsLenCm, "achsLenCm"),
                   TALVOR_FIELD(BlindHintenCm, "blindHintenCm"), TALVOR_FIELD(Push, "push"));

namespace {

// A negative length counts as nothing, so it cannot shorten a blind end.
double nichtNegativ(double v) { return v < 0 ? 0 : v; }

// Walks from the front of `teile` (or from the rear): blind members add their length until the
// first reporting one, which adds its blind end. None without a reporting member.
template <class It>
std::optional<double> blindBis(It von, It bis, bool vorn) {
  double summe = 0;
  for (It it = von; it != bis; ++it) {
    // `vorn` names the end of the member that the walk meets first. A blind wagon of 12 cm ahead
    // of a locomotive with a front offset of 2 gives 14.
    if (it->Meldet) return summe + nichtNegativ(vorn ? it->Vorn : it->Hinten);
    summe += nichtNegativ(it->LenCm);
  }
  return std::nullopt;
}

// Whether the section's sensor is occupied at its interface, or without interface at any.
bool abschnittBelegt(const FollowerMelder& m, const MelderBelegung& occ) {
  // A sensor missing from the table counts as free.
  auto belegtIn = [&m](const std::map<std::string, bool>& melder) {
    auto it = melder.find(m.Addr);
    return it != melder.end() && it->second;
  };
  if (!m.Itf.empty()) {
    auto it = occ.find(m.Itf);
    return it != occ.end() && belegtIn(it->second);
  }
  return std::any_of(occ.begin(), occ.end(), [&](const auto& e) { return belegtIn(e.second); });
}

}  // namespace

// A given order is taken as it stands, without adding vehicles it leaves out. zugAusdehnungFuer
// walks the same order without building this list, so the two must change together.
std::vector<std::string> zugReihung(const project::Train& train) {
  if (!train.Reihung.empty()) return train.Reihung;
  std::vector<std::string> r;
  r.reserve(train.Locos.size() + train.Wagons.size());
  for (const project::TrainVehicle& v : train.Locos) r.push_back(v.ID);
  for (const project::TrainVehicle& v : train.Wagons) r.push_back(v.ID);
  return r;
}

namespace {

// verbandTeilVon; `gefunden`, when given, is the locomotive `loks` finds for `id`, looked up by
// the caller already.
std::optional<verbandTeil> teilVon(const project::Train& train,
                                   const std::vector<project::Loco>& locos,
                                   const std::vector<project::Wagon>& wagons, std::string_view id,
                                   const project::LokIndex* loks, const project::Loco* gefunden) {
  if (id == kZugteil) {
    // A body without a length is no member at all; one that reports does so over its whole length,
    // with no blind ends.
    if (train.BodyLenCm <= 0) return std::nullopt;
    return verbandTeil{train.BodyLenCm, train.BodyMeldet, 0, 0};
  }
  bool gedreht = false;
  for (const project::TrainVehicle& v : train.Locos)
    if (v.ID == id) gedreht = v.Rev;
  for (const project::TrainVehicle& v : train.Wagons)
    if (v.ID == id) gedreht = v.Rev;
  auto teil = [gedreht](double len, bool meldet, double vorn, double hinten) {
    // In a turned vehicle the front offset lies towards the train's rear: 3 and 5 become 5 and 3.
    if (gedreht) std::swap(vorn, hinten);
    return verbandTeil{len, meldet, vorn, hinten};
  };
  if (loks) {
    // With an index the `locos` list is not read, so the index has to cover it. A wrong `gefunden`
    // would silently give another vehicle's lengths where asserts are off.
    assert(!gefunden || gefunden == loks->mit(id));
    if (const project::Loco* l = gefunden ? gefunden : loks->mit(id))
      return teil(l->LengthCm, true, l->FrontOffset, l->RearOffset);
  } else {
    for (const project::Loco& l : locos)
      if (l.ID == id) return teil(l.LengthCm, true, l.FrontOffset, l.RearOffset);
  }
  for (const project::Wagon& w : wagons)
    if (w.ID == id) return teil(w.LengthCm, w.MeldetBelegt, w.FrontOffset, w.RearOffset);
  return std::nullopt;
}

}  // namespace

std::optional<verbandTeil> verbandTeilVon(const project::Train& train,
                                          const std::vector<project::Loco>& locos,
                                          const std::vector<project::Wagon>& wagons,
                                          std::string_view id, const project::LokIndex* loks) {
  return teilVon(train, locos, wagons, id, loks, nullptr);
}

namespace {

// Backwards the order turns round and each member's front becomes its rear: the walk from the
// front reads the rear ends from the back, and the other way round.
zugAusdehnung ausdehnungVon(std::span<const verbandTeil> teile, bool rueckwaerts, double zugLenCm) {
  if (teile.empty() || zugLenCm <= 0) return {};
  auto vonVorn = [&] { return blindBis(teile.begin(), teile.end(), true); };
  auto vonHinten = [&] { return blindBis(teile.rbegin(), teile.rend(), false); };
  std::optional<double> vorn = rueckwaerts ? vonHinten() : vonVorn();
  if (!vorn) return {};
  // Has a value whenever `vorn` has: both walks meet a reporting member if there is one.
  std::optional<double> hinten = rueckwaerts ? vonVorn() : vonHinten();
  // Taken from the train's length, not the members' sum, so any difference between them lands in
  // the axle length. 100 cm with blind ends of 14 and 6 leaves 80; nothing left means the lengths
  // contradict each other, and the extent is unknown.
  const double achs = zugLenCm - *vorn - *hinten;
  if (achs <= 0) return {};
  return zugAusdehnung{true, *vorn, achs, *hinten};
}

}  // namespace

zugAusdehnung verbandAusdehnung(const std::vector<verbandTeil>& teile, bool rueckwaerts,
                                double zugLenCm) {
  return ausdehnungVon(teile, rueckwaerts, zugLenCm);
}

zugAusdehnung zugAusdehnungFuer(const project::Train* train,
                                const std::vector<project::Loco>& locos,
                                const std::vector<project::Wagon>& wagons, bool rueckwaerts,
                                const project::LokIndex* loks, const project::Loco* leit) {
  if (!train) return {};
  // Asked for every placed train in every tick: the members go into storage the thread keeps,
  // which neither allocates nor has to be cleared for a usual order. Nothing called below
  // comes back here.
  thread_local std::vector<verbandTeil> teile;
  teile.clear();
  auto dazu = [&](const std::string& id, const project::Loco* gefunden = nullptr) {
    // An id that resolves to no member is skipped, and the extent comes from the others.
    if (std::optional<verbandTeil> t = teilVon(*train, locos, wagons, id, loks, gefunden))
      teile.push_back(*t);
  };
  // The order of zugReihung.
  if (!train->Reihung.empty()) {
    // `leit` is not used here, since a given order need not begin with the first locomotive entry.
    for (const std::string& id : train->Reihung) dazu(id);
  } else {
    // Compared by address, not id: `leit` belongs to the first entry alone.
    for (const project::TrainVehicle& v : train->Locos)
      dazu(v.ID, &v == &train->Locos.front() ? leit : nullptr);
    for (const project::TrainVehicle& v : train->Wagons) dazu(v.ID);
  }
  return ausdehnungVon(teile, rueckwaerts, train->LenCm);
}

bool verbandSchiebt(const project::Train& train, bool rueckwaerts) {
  const std::vector<std::string> reihung = zugReihung(train);
  if (reihung.empty()) return false;
  // With a locomotive followed by wagons W1 and W2, the locomotive leads forwards and W2
  // backwards, so only the backward run is pushed.
  const std::string& fuehrt = rueckwaerts ? reihung.back() : reihung.front();
  if (fuehrt == kZugteil) return true;
  return std::any_of(train.Wagons.begin(), train.Wagons.end(),
                     [&](const project::TrainVehicle& w) { return w.ID == fuehrt; });
}

// False also stands for an unknown direction: Orient 1 with forward end 0 is rear first, but
// without Orient or with a forward end of -1 the answer is false.
bool reihungRueckwaerts(const project::TrainPlacement& p, int64_t forwardEnd) {
  return p.Orient && (forwardEnd == 0 || forwardEnd == 1) && forwardEnd != *p.Orient;
}

bool placementPushFuer(const project::Train* train, const project::TrainPlacement* p) {
  if (!train || !p) return false;
  // The stored flag counts only while the direction is unknown. reihungRueckwaerts cannot be used
  // for this test, as its false does not tell unknown from forwards.
  if (!p->Orient || !p->ForwardEnd || (*p->ForwardEnd != 0 && *p->ForwardEnd != 1)) return p->Push;
  return verbandSchiebt(*train, *p->ForwardEnd != *p->Orient);
}

kopfErgebnis kopfAusBelegung(const FollowerBlock* block, const MelderBelegung& occ,
                             int64_t forwardEnd, double achsLenCm, double blindVornCm) {
  // Missing input, or no occupied section, returns an empty text; a text with `gefunden` false
  // means the occupancy contradicts the lengths.
  if (!block || achsLenCm <= 0 || (forwardEnd != 0 && forwardEnd != 1)) return {};
  std::optional<std::vector<MelderSpan>> spans = MelderSpans(block);
  if (!spans || spans->empty()) return {};
  std::vector<bool> belegt;
  belegt.reserve(spans->size());
  for (const MelderSpan& s : *spans) belegt.push_back(abschnittBelegt(s.Melder, occ));
  auto erster = std::find(belegt.begin(), belegt.end(), true);
  if (erster == belegt.end()) return {};
  const size_t first = static_cast<size_t>(erster - belegt.begin());
  // The reverse search counts from the back: for free, occupied, occupied, free it finds offset 1,
  // so last is 4 - 1 - 1 = 2.
  const size_t last = belegt.size() - 1 -
                      static_cast<size_t>(std::find(belegt.rbegin(), belegt.rend(), true) - belegt.rbegin());
  for (size_t i = first; i <= last; ++i)
    if (!belegt[i]) return {"belegte Abschnitte hängen nicht zusammen", false, 0};
  const double b = achsLenCm;
  const std::vector<MelderSpan>& sp = *spans;
  double hi = sp[first].ToCm;
  double lo = sp[first].FromCm - b;
  // The axles cover s to s + b, and lo and hi bound s. Each occupied section must be touched, so s
  // is at most its end and s + b at least its start. With b = 40 and sections 50–120 and 120–200
  // occupied, s lies between 80 and 120.
  for (size_t i = first; i <= last; ++i) {
    hi = std::min(hi, sp[i].ToCm);
    lo = std::max(lo, sp[i].FromCm - b);
  }
  // A free neighbour keeps the axles from reaching beyond the occupied stretch. With b = 40 and
  // only 50–120 occupied between free sections, s lies between 50 and 80; with b = 90 the bounds
  // would be 50 and 30, which the check below reports.
  if (first > 0) lo = std::max(lo, sp[first].FromCm);
  if (last + 1 < sp.size()) hi = std::min(hi, sp[last].ToCm - b);
  const double von = sp[first].FromCm;
  const double bis = sp[last].ToCm;
  if (lo > hi)
    return {base::sprintf("Achs-Ausdehnung %.1f cm passt nicht zu den belegten Abschnitten "
                          "%.1f–%.1f cm",
                          b, von, bis),
            false, 0};
  const double raum = block->CmLen - b;
  // At the block's ends no free section sets a bound, so the block's own length does.
  lo = std::max(lo, 0.0);
  hi = std::min(hi, raum);
  if (raum < 0 || lo > hi)
    return {base::sprintf("Achs-Ausdehnung %.1f cm passt nicht in Block (%.1f cm) zur Belegung "
                          "%.1f–%.1f cm — der Zug müsste in den Verbindungsweg ragen, und dort "
                          "meldet nichts",
                          b, block->CmLen, von, bis),
            false, 0};
  // Occupancy gives a range, not a point; the middle is off by at most half of it. For 50 to 80 s
  // is 65, and with b = 40 and 5 cm blind ahead the head is at 110 towards end 1, or at 60 towards
  // end 0.
  const double s = (lo + hi) / 2;
  const double kopf = forwardEnd == 1 ? s + b + blindVornCm : s - blindVornCm;
  return {base::sprintf("aus Belegung %.1f–%.1f cm und Achs-Ausdehnung %.1f cm", von, bis, b), true,
          kopf};
}

}  // namespace talvor::follower
