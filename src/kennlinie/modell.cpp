#include "kennlinie/modell.h"

#include <algorithm>

namespace talvor::kennlinie {

double einmessModellCmS(const project::TrainLearnedCurve* curve,
                        const follower::followerTrainState* st, double cmS) {
  if (st && st->MessAnnCmS > 0 && st->MessStufe > 0)
    return std::max(cmS, st->EffStep * st->MessAnnCmS / static_cast<double>(st->MessStufe));
  double hoechste = 0;
  if (curve) {
    for (const auto& [key, wert] : curve->CmPerS) {
      auto n = curve->Samples.find(key);
      if (n == curve->Samples.end() || n->second <= 0) continue;
      if (auto h = curve->Hand.find(key); h != curve->Hand.end() && h->second) continue;
      hoechste = std::max(hoechste, wert);
    }
  }
  return hoechste > 0 ? std::min(cmS, 1.3 * hoechste) : cmS;
}

}  // namespace talvor::kennlinie
