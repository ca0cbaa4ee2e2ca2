/*
 * Converts between bridge positions and exits for three kinds of moving bridge, told apart by Art,
 * where an empty Art is the turntable. One pair of functions maps position to exit and exit to
 * position; the step count and the choice of the nearest position build on them. The hop search
 * combines that geometry with the connections stored at each exit. Everything is computed from the
 * record and the position passed in, so the caller must supply the current position.
 */
#include "follower/drehscheibe.h"

#include <algorithm>
#include <cstdlib>

#include "base/text_trim.h"

namespace talvor::follower {

namespace {

bool istSchiebe(const FollowerDrehscheibe& d) { return d.Art == kArtSchiebe; }
bool istSegment(const FollowerDrehscheibe& d) { return d.Art == kArtSegment; }

// The % operator keeps the sign of the dividend, so −1 % 48 is −1 and becomes 47 here. Needs r
// above 0, which the callers check first.
int64_t modulo(int64_t a, int64_t r) {
  const int64_t m = a % r;
  return m < 0 ? m + r : m;
}

int64_t klemmen(int64_t p, int64_t r) { return std::clamp<int64_t>(p, 0, r - 1); }

}  // namespace

int64_t abgangAmEnde(const FollowerDrehscheibe& d, int64_t lage, int64_t ende) {
  const int64_t r = d.Raster;
  if (r < 1) return -1;
  if (istSchiebe(d)) {
    const int64_t p = klemmen(lage, r);
    // With Raster 5 and position 2, end 0 meets exit 2 and end 1 meets exit 7.
    return ende == 0 ? p : r + p;
  }
  if (istSegment(d)) {
    const int64_t p = klemmen(lage, r);
    return ende == 0 ? r : p;
  }
  // A turntable, and any other kind with its position clamped.
  const int64_t p = d.Art.empty() ? modulo(lage, r) : klemmen(lage, r);
  // End 0 lies half a turn from end 1: with Raster 48 and position 10, end 1 meets exit 10 and end
  // 0 exit 34.
  return ende == 1 ? p : modulo(p + r / 2, r);
}

int64_t lageFuerEnde(const FollowerDrehscheibe& d, int64_t ende, int64_t abgang, int64_t aktuell) {
  const int64_t r = d.Raster;
  if (r < 1) return -1;
  if (istSchiebe(d)) {
    if (ende == 0 && abgang >= 0 && abgang < r) return abgang;
    if (ende == 1 && abgang >= r && abgang < 2 * r) return abgang - r;
    return -1;
  }
  if (istSegment(d)) {
    // The pivot side meets exit R in every position, so the bridge may stay where it is and the
    // current position is the answer.
    if (ende == 0 && abgang == r) return klemmen(aktuell, r);
    if (ende == 1 && abgang >= 0 && abgang < r) return abgang;
    return -1;
  }
  const int64_t n = modulo(abgang, r);
  return ende == 1 ? n : modulo(n + r / 2, r);
}

int64_t drehschritte(const FollowerDrehscheibe& d, int64_t von, int64_t nach) {
  const int64_t r = d.Raster;
  if (r < 1) return 0;
  if (d.Art.empty()) {
    // From 46 to 2 with Raster 48, diff is 4 and the other way round is 44, so the result is 4.
    // Kinds with a non-empty Art cannot pass the zero point and would count 44.
    const int64_t diff = modulo(nach - von, r);
    return std::min(diff, r - diff);
  }
  return std::abs(klemmen(nach, r) - klemmen(von, r));
}

naechsteLage naechsteLageFuer(const FollowerDrehscheibe& d, int64_t abgang, int64_t aktuell) {
  naechsteLage best;
  for (int64_t ende : {1, 0}) {
    const int64_t p = lageFuerEnde(d, ende, abgang, aktuell);
    if (p < 0) continue;
    // End 1 is tried first and only a strictly shorter way replaces it. With Raster 48, position 4
    // and exit 30, end 1 needs position 30 (22 steps) and end 0 position 6 (2 steps), so end 0
    // wins.
    if (!best.gefunden ||
        drehschritte(d, aktuell, p) < drehschritte(d, aktuell, best.lage))
      best = {p, ende, true};
  }
  return best;
}

int64_t endeAmAbgang(const FollowerDrehscheibe& d, int64_t lage, int64_t abgang) {
  if (abgangAmEnde(d, lage, 1) == abgang) return 1;
  if (abgangAmEnde(d, lage, 0) == abgang) return 0;
  return -1;
}

std::vector<int64_t> drehscheibeAbgangNummern(const FollowerDrehscheibe& d) {
  std::vector<int64_t> aus;
  for (const auto& [k, _] : d.Abgaenge)
    if (std::optional<int64_t> n = base::parseDecimal(k)) aus.push_back(*n);
  std::sort(aus.begin(), aus.end());
  aus.erase(std::unique(aus.begin(), aus.end()), aus.end());
  return aus;
}

abgangTreffer abgangVon(const FollowerDrehscheibe& d, std::string_view block, int64_t ende) {
  // Ascending exit numbers, so the answer does not depend on how the keys are spelt.
  std::vector<std::pair<int64_t, const json::List<FollowerDrehscheibeAbgang>*>> abgaenge;
  for (const auto& [k, liste] : d.Abgaenge)
    if (std::optional<int64_t> n = base::parseDecimal(k)) abgaenge.emplace_back(*n, &liste);
  std::stable_sort(abgaenge.begin(), abgaenge.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  abgangTreffer gemerkt;
  for (const auto& [n, liste] : abgaenge)
    for (const FollowerDrehscheibeAbgang& v : *liste) {
      if (v.Block != block) continue;
      if (ende < 0 || v.ToEnd == ende) return {n, v};
      // Keeps the first connection of the block at a different end as a fallback while the search
      // goes on for the asked end. Callers that need the exact end must compare ToEnd themselves.
      if (!gemerkt.verbindung) gemerkt = {n, v};
    }
  return gemerkt;
}

std::optional<drehscheibenHop> drehscheibeHopFuer(const FollowerDrehscheibe* d, int64_t lage,
                                                  std::string_view von, int64_t vonEnde,
                                                  std::string_view nach) {
  if (d == nullptr || d->Raster < 1 || d->Buehne.empty()) return std::nullopt;
  auto hopAus = [](const FollowerDrehscheibeAbgang& v, const std::string& block, int64_t toEnd) {
    FollowerHop h;
    h.Block = block;
    h.ToEnd = toEnd;
    h.ConnCm = v.ConnCm;
    h.Via = v.Via;
    return h;
  };
  if (von == d->Buehne) {
    std::vector<int64_t> enden;
    if (vonEnde == 0 || vonEnde == 1) {
      enden = {vonEnde};
    } else if (d->Art.empty() || nach.empty()) {
      // Without a known bridge end a turntable gives no hop, and neither do the other kinds unless
      // a target is named to pick the end by.
      return std::nullopt;
    } else {
      enden = {1, 0};
    }
    for (int64_t ende : enden) {
      auto it = d->Abgaenge.find(std::to_string(abgangAmEnde(*d, lage, ende)));
      if (it == d->Abgaenge.end()) continue;
      for (const FollowerDrehscheibeAbgang& v : it->second)
        if (nach.empty() || v.Block == nach) return drehscheibenHop{hopAus(v, v.Block, v.ToEnd), ende};
    }
    return std::nullopt;
  }
  if (!nach.empty() && nach != d->Buehne) return std::nullopt;
  const abgangTreffer t = abgangVon(*d, von, vonEnde);
  // abgangVon may answer with a connection at another end of the block, which is no way out for a
  // train leaving through vonEnde.
  if (!t.verbindung || (vonEnde >= 0 && vonEnde != t.verbindung->ToEnd)) return std::nullopt;
  // The bridge must already lie at this exit; otherwise there is no hop, and nothing is turned
  // here.
  const int64_t e = endeAmAbgang(*d, lage, t.abgang);
  if (e < 0) return std::nullopt;
  // The stored connection is read in reverse: the hop arrives at the bridge end e and leaves the
  // exit's block through the connection's ToEnd.
  return drehscheibenHop{hopAus(*t.verbindung, d->Buehne, e), t.verbindung->ToEnd};
}

std::string drehscheibeLabel(const FollowerDrehscheibe* d) {
  if (d != nullptr && !base::trimSpace(d->Name).empty()) return d->Name;
  if (d != nullptr && istSegment(*d)) return "Segmentdrehscheibe";
  if (d != nullptr && istSchiebe(*d)) return "Schiebebühne";
  return "Drehscheibe";
}

std::vector<FollowerDrehscheibe> drehscheibenBrauchbar(const std::vector<FollowerDrehscheibe>& alle) {
  std::vector<FollowerDrehscheibe> aus;
  for (const FollowerDrehscheibe& d : alle)
    if (!base::trimSpace(d.ID).empty() && d.Raster >= 1) aus.push_back(d);
  return aus;
}

}  // namespace talvor::follower
