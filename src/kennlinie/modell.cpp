#include "kennlinie/modell.h"

#include <algorithm>

namespace talvor::kennlinie {

double einmessModellCmS(const project::TrainLearnedCurve* curve,
                        const follower::followerTrainState* st, double cmS) {
  if (st && st->MessAnnCmS > 0 && st->MessStufe > 0)
    return std::max(cmS, st->EffStep * st->MessAnnCmS / static_cast<double>(st->MessStufe));
  const double hoechste = gemessenHoechsteCmS(curve);
  return hoechste > 0 ? std::min(cmS, 1.3 * hoechste) : cmS;
}

double gemessenHoechsteCmS(const project::TrainLearnedCurve* curve) {
  double hoechste = 0;
  if (curve == nullptr) return hoechste;
  // The three tables share their key order: one walk through them side by side.
  auto n = curve->Samples.begin();
  auto h = curve->Hand.begin();
  for (const auto& [key, wert] : curve->CmPerS) {
    while (n != curve->Samples.end() && n->first < key) ++n;
    if (n == curve->Samples.end() || n->first != key || n->second <= 0) continue;
    while (h != curve->Hand.end() && h->first < key) ++h;
    if (h != curve->Hand.end() && h->first == key && h->second) continue;
    hoechste = std::max(hoechste, wert);
  }
  return hoechste;
}

}  // namespace talvor::kennlinie
