// Normalisation of a project that enters the server, and the package tables it shares.
#pragma once

#include "base/json.h"

namespace talvor::project {

// Scale denominator of the track plan model's "settings"."gauge" ("Z" 220, "N" 160, "TT" 120,
// "H0" 87, "0" 45, "1" 32, "G" 22.5); 0 for a missing or unknown gauge.
double SpurNenner(const json::Value& model);

}  // namespace talvor::project
