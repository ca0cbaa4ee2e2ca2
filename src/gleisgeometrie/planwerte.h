// The bounds of a drawn plan's numbers: what a model railway can have.
//
// The editor stores lengths, radii, angles, positions and turntable rasters as free JSON
// numbers. The geometry reads any number, but one far outside what can be built (a straight of
// 1e300 px, a raster of two billion, a negative length) makes no sense on a layout and costs the
// computations that walk the drawing time in proportion to it. Such a plan is refused where it is
// stored; a plan that is already stored still loads.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace talvor::gleisgeometrie {

// The first number of the model outside its bound, as a German sentence naming the piece, the
// key, the value and the bound; none when every number fits.
std::optional<std::string> PlanWerteFehler(const json::Value& model);

}  // namespace talvor::gleisgeometrie
