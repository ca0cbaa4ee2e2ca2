// Learned curves for the speed arithmetic's tests.
#pragma once

#include <initializer_list>

#include "kennlinie/fahrkurve.h"
#include "project/vehicles.h"

namespace talvor::server::testing {

// Turns steps and speeds into a learned curve, whose two maps are set non-null first and share the
// key from stufenSchluessel, so that a speed finds its sample count.
struct Wert {
  int64_t step;
  double cmS;
  int64_t samples = 1;
};

inline project::TrainLearnedCurve kurve(std::initializer_list<Wert> werte) {
  project::TrainLearnedCurve c;
  c.CmPerS.setNotNull();
  c.Samples.setNotNull();
  for (const Wert& w : werte) {
    c.CmPerS[kennlinie::stufenSchluessel(w.step)] = w.cmS;
    // A count of 0 or less leaves the speed without a samples entry, so {5, 7.0, 0} fills CmPerS
    // alone.
    if (w.samples > 0) c.Samples[kennlinie::stufenSchluessel(w.step)] = w.samples;
  }
  return c;
}

// Steps 1 … n at 1 cm/s per step, each measured once.
inline project::TrainLearnedCurve gerade(int64_t n) {
  project::TrainLearnedCurve c;
  c.CmPerS.setNotNull();
  c.Samples.setNotNull();
  for (int64_t s = 1; s <= n; ++s) {
    c.CmPerS[kennlinie::stufenSchluessel(s)] = static_cast<double>(s);
    c.Samples[kennlinie::stufenSchluessel(s)] = 1;
  }
  return c;
}

}  // namespace talvor::server::testing
