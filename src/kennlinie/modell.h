// The model speed a train's head is moved with: the driving-curve speed held below what the
// curve has ever measured, and during a measuring drive held above the announced speed, so the
// position model runs ahead rather than behind.
#pragma once

#include <cstdint>

#include "follower/lauf.h"
#include "project/vehicles.h"

namespace talvor::kennlinie {

// With a tracking state carrying an announced measuring speed: the larger of `cmS` and
// EffStep × MessAnnCmS ÷ MessStufe. Otherwise `cmS` limited to 1.3 × the fastest measured step
// that was not set by hand (no limit without one). `st` may be null (the distance counter).
double einmessModellCmS(const project::TrainLearnedCurve* curve,
                        const follower::followerTrainState* st, double cmS);
// The highest cm/s among the steps with samples that were not set by hand; 0 when none or
// without curve. Kept by the driving-curve cache while the curve's tables stay as they were.
double gemessenHoechsteCmS(const project::TrainLearnedCurve* curve);
// The same, computed from the tables.
double gemessenHoechsteCmSDirekt(const project::TrainLearnedCurve* curve);
// followerCmSForStep of the step and einmessModellCmS of that without a tracking state, with one
// look into the driving-curve cache.
struct modellTempo {
  double cmS = 0;
  double ohneMessung = 0;
};
modellTempo followerModellCmS(const project::TrainLearnedCurve* curve, int64_t step);

}  // namespace talvor::kennlinie
