// The answers of the driving decision about a curve's measured steps (curveAnchors,
// curveUntenVersorgtDirekt, gemessenHoechsteCmSDirekt), written once over any form of the
// speed, sample and hand tables that holds their entries in the tables' key order: the tables
// themselves, or the flat copies of the measuring picture. After a learnt pass the curve's tree
// nodes are cold, while the picture has just brought its copies up to date in the same turn.
//
// The tables are walked side by side (their keys are unique and in the same order), so each
// answer is the same whichever form it is given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kennlinie/fahrkurve.h"
#include "kennlinie/vertrauen.h"
#include "project/stufentabelle.h"

namespace talvor::kennlinie::tafel {

// stufeAusSchluessel with the common keys of one to three digits read in place: the trust
// checks walk a curve's tables per train and tick.
inline std::optional<int64_t> stufeVon(const std::string& k) {
  if (k.empty() || k.size() > 3) return stufeAusSchluessel(k);
  int64_t n = 0;
  for (const char z : k) {
    if (z < '0' || z > '9') return stufeAusSchluessel(k);
    n = n * 10 + (z - '0');
  }
  return n;
}

// The value at `k` of a table walked beside another in their shared key order: `it` only moves
// forward, so a walk over all keys of the other table passes this one once.
template <class It>
auto beiSchluessel(It& it, It ende, const std::string& k) -> decltype(&it->second) {
  for (; it != ende; ++it)
    if (const int c = it->first.compare(k); c >= 0) return c == 0 ? &it->second : nullptr;
  return nullptr;
}

// The entry under `k`: looked up in a table, halved to in a flat copy.
template <class V>
const V* eintragBei(const project::StufenTabelle<V>& t, const std::string& k) {
  auto it = t.find(k);
  return it == t.end() ? nullptr : &it->second;
}
template <class V>
const V* eintragBei(const std::vector<std::pair<std::string, V>>& t, const std::string& k) {
  auto it = std::lower_bound(
      t.begin(), t.end(), k,
      [](const std::pair<std::string, V>& e, const std::string& key) { return e.first < key; });
  return it != t.end() && it->first == k ? &it->second : nullptr;
}

// curveAnchors over the sample and hand tables.
template <class Proben, class Hand>
Anker anker(const Proben& samples, const Hand& hand, int64_t h) {
  Anker a;
  auto m = hand.begin();
  for (const auto& [k, n] : samples) {
    std::optional<int64_t> s = stufeVon(k);
    if (!s || *s < 2 || *s > h || n <= 0) continue;
    if (const bool* von = beiSchluessel(m, hand.end(), k); von != nullptr && *von) continue;
    a.unten = a.anzahl == 0 ? *s : std::min(a.unten, *s);
    a.oben = std::max(a.oben, *s);
    ++a.anzahl;
  }
  return a;
}

// curveUntenVersorgtDirekt of curve `c` over the tables (`werteNull`: whether its speed table
// is null). The speed below the lowest anchor is the driving curve's, asked of `c`.
template <class Werte, class Proben, class Hand>
bool untenVersorgt(const TrainLearnedCurve* c, bool werteNull, const Werte& cmPerS,
                   const Proben& samples, const Hand& hand, int64_t n, double langsam) {
  if (n < 2) n = 28;
  const Anker a = anker(samples, hand, n);
  if (a.anzahl == 0) return false;
  if (a.unten == 2) return true;
  if (werteNull) return false;
  const double t = std::max(1.5 * langsam, 4.0);
  if (const double* v = eintragBei(cmPerS, stufenSchluessel(a.unten)); v != nullptr && *v > 0 &&
                                                                        *v <= t)
    return true;
  const double darunter = followerCmSForStep(c, a.unten - 1);
  return darunter > 0 && darunter < t;
}

// gemessenHoechsteCmSDirekt over the tables: one walk through them side by side.
template <class Werte, class Proben, class Hand>
double gemessenHoechste(const Werte& cmPerS, const Proben& samples, const Hand& hand) {
  double hoechste = 0;
  auto n = samples.begin();
  auto m = hand.begin();
  for (const auto& [key, wert] : cmPerS) {
    if (const int64_t* p = beiSchluessel(n, samples.end(), key); p == nullptr || *p <= 0) continue;
    if (const bool* von = beiSchluessel(m, hand.end(), key); von != nullptr && *von) continue;
    hoechste = std::max(hoechste, wert);
  }
  return hoechste;
}

}  // namespace talvor::kennlinie::tafel
