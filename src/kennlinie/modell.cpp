/*
 * Bounds a driving-curve speed by what the curve has measured, or lifts it during a measuring
 * drive. The cache gets the direct computation as a callback, so kept and fresh answers come from
 * the same rule.
 */
#include "kennlinie/modell.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "kennlinie/fahrkurve.h"
#include "kennlinie/tafelantworten.h"

namespace talvor::kennlinie {

double einmessModellCmS(const project::TrainLearnedCurve* curve,
                        const follower::followerTrainState* st, double cmS) {
  // A floor, not a cap: with MessAnnCmS 20 at MessStufe 60, an EffStep of 30 gives at least 10
  // cm/s.
  if (st && st->MessAnnCmS > 0 && st->MessStufe > 0)
    return std::max(cmS, st->EffStep * st->MessAnnCmS / static_cast<double>(st->MessStufe));
  const double hoechste = gemessenHoechsteCmS(curve);
  return hoechste > 0 ? std::min(cmS, 1.3 * hoechste) : cmS;
}

double gemessenHoechsteCmS(const project::TrainLearnedCurve* curve) {
  if (curve == nullptr) return 0;
  return fahrKurveSpeicher().hoechsteBei(*curve, &gemessenHoechsteCmSDirekt);
}

modellTempo followerModellCmS(const project::TrainLearnedCurve* curve, int64_t step) {
  if (curve == nullptr) return {};
  const fahrKurveSpeicherT::CmSUndHoechste k = fahrKurveSpeicher().cmSUndHoechsteBei(
      *curve, step, &fahrKurveRechnen, &gemessenHoechsteCmSDirekt);
  // Repeats the limit of einmessModellCmS, so both must change together: with a fastest step of
  // 20, a speed of 30 becomes 26.
  const modellTempo r{k.cmS, k.hoechste > 0 ? std::min(k.cmS, 1.3 * k.hoechste) : k.cmS};
  // Debug builds: the two lookups one by one.
  assert(r.cmS == followerCmSForStep(curve, step));
  assert(r.ohneMessung == einmessModellCmS(curve, nullptr, r.cmS));
  return r;
}

double gemessenHoechsteCmSDirekt(const project::TrainLearnedCurve* curve) {
  if (curve == nullptr) return 0;
  return tafel::gemessenHoechste(curve->CmPerS, curve->Samples, curve->Hand);
}

}  // namespace talvor::kennlinie
