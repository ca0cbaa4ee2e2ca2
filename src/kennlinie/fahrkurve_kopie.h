// A scope for a private copy of a learned curve: the driving curve taken from the original
// while the two were equal is handed out for the copy, neither computed again nor cached for a
// copy that lives only as long as one answer.
#pragma once

#include "kennlinie/fahrkurve.h"

namespace talvor::kennlinie {

class fahrKurveKopieRunde {
 public:
  // `kopie` is read many times and changed by none while this lives.
  fahrKurveKopieRunde(const TrainLearnedCurve& kopie, FahrKurve kurve);

 private:
  fahrKurveRunde runde_;
};

}  // namespace talvor::kennlinie
