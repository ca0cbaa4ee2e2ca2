// Turning floating-point values into whole numbers without undefined behaviour: values come
// from users (curves, plans, station objects), so a NaN or 1e300 must give a defined answer.
#pragma once

#include <cmath>
#include <cstdint>

namespace talvor::base {

// Far inside int64_t and exactly representable as a double.
inline constexpr double kGanzGrenze = 9.0e15;

// x cut towards zero, limited to ±kGanzGrenze; NaN gives 0.
inline int64_t ganzBegrenzt(double x) {
  if (std::isnan(x)) return 0;
  if (x > kGanzGrenze) x = kGanzGrenze;
  if (x < -kGanzGrenze) x = -kGanzGrenze;
  return static_cast<int64_t>(x);
}

// x + 0.5 cut towards zero (the rounding of positive step values), limited as above.
inline int64_t halbAufrundenBegrenzt(double x) { return ganzBegrenzt(std::trunc(x + 0.5)); }

// Nearest whole number, halves away from zero, limited as above.
inline int64_t rundenBegrenzt(double x) { return ganzBegrenzt(std::round(x)); }

}  // namespace talvor::base
