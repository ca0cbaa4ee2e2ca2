// Reading a locomotive's measured speed curve (km/h per speed step) into a usable curve: the
// trustworthy points in rising order plus a slope beyond the last one. Measured curves have gaps
// and single wrong readings, so reading removes outliers and repairs dips first. Where the data
// leave a choice, a reading can lean low or high: the consist cap takes the lead's top speed
// high and the followers' low, so no follower is driven beyond what it can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "project/vehicles.h"

namespace talvor::traktion {

// Bias of a reading.
inline constexpr int kNeutral = 0;
inline constexpr int kNiedrig = 1;
inline constexpr int kHoch = 2;

// At most this many points: no locomotive counts more speed steps.
inline constexpr int64_t kKurvePunkteHoechstens = 126;

// A usable curve has at least two points; the origin (step 0, 0 km/h) is implicit.
struct traktionKurve {
  std::vector<int64_t> punktStufen;  // strictly ascending, each 1 or more
  std::vector<double> punktKmh;      // not decreasing
  double steigung = 0;               // km/h per step beyond the last point

  bool brauchbar() const { return punktStufen.size() >= 2; }
  double kmhBei(double stufe) const;
  // The step from 1 to `hoechste` whose speed lies closest to `kmh`; a tie keeps the lower one.
  int64_t stufeFuer(int64_t hoechste, double kmh) const;
};

// The curve of a locomotive for one direction; empty without a record.
traktionKurve traktionKurveGelesen(const project::Loco* lok, bool vorwaerts, int64_t stufen,
                                   int neigung);
// One list of tenths of km/h (entry i for step i + 1; below 1 is not measured).
traktionKurve traktionKurveLesen(const std::vector<int64_t>& zehntel, int64_t stufen, int neigung);

// Points are given as steps `x` and speeds `y` of equal length, in step order.
double traktionAusgleich(const std::vector<double>& x, const std::vector<double>& y);
double traktionHochrechnen(const std::vector<double>& x, const std::vector<double>& y,
                           int neigung);
std::vector<bool> traktionAusreisser(const std::vector<double>& x, const std::vector<double>& y,
                                     int neigung);
// The relative deviation of the point at position `k` of the subset `teil` (indexes in step
// order) from what its neighbours in that subset predict.
double traktionAbweichung(const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<size_t>& teil, size_t k);
double traktionUnruhe(const std::vector<double>& x, const std::vector<double>& y,
                      const std::vector<size_t>& teil);
std::optional<size_t> traktionSchlimmster(const std::vector<double>& x,
                                          const std::vector<double>& y,
                                          const std::vector<size_t>& rest,
                                          const std::vector<size_t>& kandidaten,
                                          const std::vector<size_t>& sauber);
std::vector<size_t> traktionMitPunkt(const std::vector<size_t>& liste, size_t i);

}  // namespace talvor::traktion
