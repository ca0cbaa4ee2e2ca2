/*
 * Fills the plan-wide dimension set from the constants of konstanten.h, without any input or
 * computation.
 */
#include "gleisgeometrie/parameter.h"

#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

Parameter StandardParameter() {
  // Designated initialisers must keep the member order of Parameter; a member left out would
  // silently stay 0.
  return Parameter{
      .Gauge = konst::kGauge,
      .SleeperLen = konst::kSleeperLen,
      .SleeperSpacing = konst::kSleeperSpacing,
      .SleeperWidth = konst::kSleeperWidth,
      .StraightLen = konst::kStraightLen,
      .CurveR = konst::kCurveR,
      .CurveR2 = konst::kCurveR2,
      .CurveDeg = konst::kCurveDeg,
      .TurnoutR = konst::kTurnoutR,
      .TurnoutDeg = konst::kTurnoutDeg,
      .BogenMainR = konst::kBogenMainR,
      .BogenBranchR = konst::kBogenBranchR,
      .BogenDeg = konst::kBogenDeg,
      .CrossDeg = konst::kCrossDeg,
      .BufferLen = konst::kBufferLen,
      .Pad = konst::kPad,
  };
}

}  // namespace talvor::gleisgeometrie
