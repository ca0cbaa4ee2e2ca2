/*
 * Turns a list of measured speeds into a curve that does not fall, then converts steps to speeds
 * and back. Reading has a fixed order: unmeasured entries are skipped, outliers go one per pass,
 * dips are settled, and the slope past the end is fitted to what is left. The outlier search
 * compares a point with lines through its neighbours, so it relies on step order. No state is kept
 * between calls; the lean passed in settles doubtful end points, ties between dips, and the slope.
 */
#include "traktion/kurve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvor::traktion {

namespace {

constexpr double kEps = 0.000000001;

// Positions of a subset: 0 is the origin, 1..n the points.
struct teilSicht {
  const std::vector<double>& x;
  const std::vector<double>& y;
  const std::vector<size_t>& teil;
  double stufe(size_t pos) const { return pos == 0 ? 0 : x[teil[pos - 1]]; }
  double kmh(size_t pos) const { return pos == 0 ? 0 : y[teil[pos - 1]]; }
  // The straight line through positions a and b, at the step of position c; never below 0.
  double vorhersage(size_t a, size_t b, size_t c) const {
    const double v =
        kmh(a) + (kmh(b) - kmh(a)) * (stufe(c) - stufe(a)) / (stufe(b) - stufe(a));
    return std::max(0.0, v);
  }
};

}  // namespace

// Interpolates between neighbouring points, beginning at the origin, and follows the slope after
// the last one. With points (10, 20) and (20, 50), step 5 gives 10 km/h and step 15 gives 35.
double traktionKurve::kmhBei(double s) const {
  if (s <= 0 || punktStufen.empty()) return 0;
  double x0 = 0;
  double y0 = 0;
  for (size_t i = 0; i < punktStufen.size(); ++i) {
    const auto x = static_cast<double>(punktStufen[i]);
    const double y = punktKmh[i];
    if (s <= x) return (y - y0) * (s - x0) / (x - x0) + y0;
    x0 = x;
    y0 = y;
  }
  return (s - x0) * steigung + y0;
}

// Relies on speeds that do not fall: once a step is too fast and no closer than the best so far,
// higher ones cannot win. At 2 km/h per step, 5 km/h is equally far from steps 2 and 3, so 2
// stays. With hoechste below 1 the answer is still 1.
int64_t traktionKurve::stufeFuer(int64_t hoechste, double kmh) const {
  int64_t ergebnis = 1;
  double beste = std::numeric_limits<double>::infinity();
  for (int64_t i = 1; i <= hoechste; ++i) {
    const double v = kmhBei(static_cast<double>(i));
    const double d = std::abs(v - kmh);
    if (d < beste - kEps) {
      ergebnis = i;
      beste = d;
    } else if (v > kmh) {
      break;
    }
  }
  return ergebnis;
}

// Without separate directions the forward list serves both. Otherwise the other direction stands
// in when it alone is usable; if neither is, the result fails brauchbar() and the caller has to
// check.
traktionKurve traktionKurveGelesen(const project::Loco* lok, bool vorwaerts, int64_t stufen,
                                   int neigung) {
  if (lok == nullptr) return {};
  traktionKurve vor = traktionKurveLesen(lok->SpeedCurve.Forward, stufen, neigung);
  if (!lok->SpeedCurve.PerDirection) return vor;
  traktionKurve rueck = traktionKurveLesen(lok->SpeedCurve.Reverse, stufen, neigung);
  traktionKurve& gefragt = vorwaerts ? vor : rueck;
  traktionKurve& andere = vorwaerts ? rueck : vor;
  if (gefragt.brauchbar() || !andere.brauchbar()) return gefragt;
  return andere;
}

traktionKurve traktionKurveLesen(const std::vector<int64_t>& zehntel, int64_t stufen,
                                 int neigung) {
  std::vector<double> x;
  std::vector<double> y;
  const int64_t bis = std::min<int64_t>(stufen, kKurvePunkteHoechstens);
  for (size_t i = 0; i < zehntel.size() && static_cast<int64_t>(i) < bis; ++i) {
    // A skipped entry leaves a gap without shifting the rest: 125 at index 4 is still step 5, at
    // 12.5 km/h.
    if (zehntel[i] < 1) continue;
    x.push_back(static_cast<double>(i + 1));
    y.push_back(static_cast<double>(zehntel[i]) / 10.0);
  }
  const std::vector<bool> raus = traktionAusreisser(x, y, neigung);
  std::vector<size_t> frei;
  for (size_t i = 0; i < x.size(); ++i)
    if (!raus[i]) frei.push_back(i);

  // Dips: a point below the last accepted speed either goes, or takes the accepted points above
  // it with it, whichever leaves fewer points out.
  std::vector<size_t> gut;
  for (size_t j = 0; j < frei.size(); ++j) {
    const double v = y[frei[j]];
    if (gut.empty() || v >= y[gut.back()]) {
      gut.push_back(frei[j]);
      continue;
    }
    // f counts the run from this point on that stays below the last accepted speed, g the accepted
    // points above this one. After 10 and 40, the values 20, 30, 50 give f = 2 and g = 1, so 40
    // goes and 10, 20, 30, 50 remain.
    const double e = y[gut.back()];
    size_t f = 0;
    for (size_t m = j; m < frei.size() && y[frei[m]] < e; ++m) ++f;
    size_t g = 0;
    for (size_t m = gut.size(); m > 0 && y[gut[m - 1]] > v; --m) ++g;
    // On a tie the low lean takes the new point and the others keep the accepted one: 10, 30, 20,
    // 40 becomes 10, 20, 40 or 10, 30, 40.
    if (f < g || (f == g && neigung != kNiedrig)) continue;
    gut.resize(gut.size() - g);
    gut.push_back(frei[j]);
  }

  traktionKurve k;
  std::vector<double> gx;
  std::vector<double> gy;
  for (size_t i : gut) {
    k.punktStufen.push_back(static_cast<int64_t>(x[i]));
    k.punktKmh.push_back(y[i]);
    gx.push_back(x[i]);
    gy.push_back(y[i]);
  }
  k.steigung = traktionHochrechnen(gx, gy, neigung);
  return k;
}

// Least-squares slope. A flat or falling fit gives 0, so the extension past the last point never
// drops.
double traktionAusgleich(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = x.size();
  if (n <= 1) return 0;
  double mx = 0;
  double my = 0;
  for (size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxy = 0;
  double sxx = 0;
  for (size_t i = 0; i < n; ++i) {
    sxy += (y[i] - my) * (x[i] - mx);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  return sxx > 0 && sxy > 0 ? sxy / sxx : 0;
}

// Weighs the slope over all points against that of the upper half, which must hold three points,
// so five in all. Speeds 10, 20, 30, 35, 40 at steps 1 to 5 give 7.5 and 5: the low lean takes 5,
// the others 7.5.
double traktionHochrechnen(const std::vector<double>& x, const std::vector<double>& y,
                           int neigung) {
  const double a = traktionAusgleich(x, y);
  if (neigung == kNeutral) return a;
  const size_t n = x.size();
  const size_t h = n / 2;
  if (n - h < 3) return a;
  const double b = traktionAusgleich(std::vector<double>(x.begin() + static_cast<ptrdiff_t>(h), x.end()),
                                     std::vector<double>(y.begin() + static_cast<ptrdiff_t>(h), y.end()));
  return neigung == kNiedrig ? std::min(a, b) : std::max(a, b);
}

// Makes up to three predictions: between the neighbours, onward from the two before, back from the
// two after. The median counts, or of two the one nearer the point, which limits the pull of one
// bad neighbour. The result is positive for a point that is too fast, and 1 means 30 % of the
// prediction but at least 3 km/h. Speeds 10, 50, 30, 40 at steps 10, 20, 30, 40 predict 20 for the
// second point: 30 / 6 = 5.
double traktionAbweichung(const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<size_t>& teil, size_t k) {
  const teilSicht t{x, y, teil};
  const size_t n = teil.size();
  const size_t c = k + 1;
  std::vector<double> p;
  if (c + 1 <= n) p.push_back(t.vorhersage(c - 1, c + 1, c));
  if (c >= 2) p.push_back(t.vorhersage(c - 2, c - 1, c));
  if (c + 2 <= n) p.push_back(t.vorhersage(c + 1, c + 2, c));
  if (p.empty()) return 0;
  std::sort(p.begin(), p.end());
  const double eigen = t.kmh(c);
  double r = p[p.size() / 2];
  if (p.size() == 2) r = std::abs(p[0] - eigen) < std::abs(p[1] - eigen) ? p[0] : p[1];
  return (eigen - r) / std::max(0.3 * r, 3.0);
}

double traktionUnruhe(const std::vector<double>& x, const std::vector<double>& y,
                      const std::vector<size_t>& teil) {
  double summe = 0;
  for (size_t k = 0; k < teil.size(); ++k)
    summe += std::max(0.0, std::abs(traktionAbweichung(x, y, teil, k)) - 1);
  return summe;
}

std::vector<size_t> traktionMitPunkt(const std::vector<size_t>& liste, size_t i) {
  std::vector<size_t> aus = liste;
  aus.insert(std::lower_bound(aus.begin(), aus.end(), i), i);
  return aus;
}

std::optional<size_t> traktionSchlimmster(const std::vector<double>& x,
                                          const std::vector<double>& y,
                                          const std::vector<size_t>& rest,
                                          const std::vector<size_t>& kandidaten,
                                          const std::vector<size_t>& sauber) {
  auto stelle = [](const std::vector<size_t>& liste, size_t i) {
    return static_cast<size_t>(std::lower_bound(liste.begin(), liste.end(), i) - liste.begin());
  };
  std::optional<size_t> wahl;
  if (kandidaten.empty()) return wahl;
  // With two or more clean points, a candidate is measured against those alone, so other suspects
  // cannot distort its score. If none exceeds 1 there, nothing is chosen.
  if (sauber.size() >= 2) {
    double beste = 1;
    for (size_t c : kandidaten) {
      const std::vector<size_t> mit = traktionMitPunkt(sauber, c);
      const double d = std::abs(traktionAbweichung(x, y, mit, stelle(mit, c)));
      if (d > beste) {
        beste = d;
        wahl = c;
      }
    }
    return wahl;
  }
  // With fewer clean points, each candidate is left out in turn; the one whose absence leaves the
  // least unrest wins, and near ties go to the larger deviation.
  double besteUnruhe = 0;
  double besteEigen = 0;
  for (size_t c : kandidaten) {
    std::vector<size_t> ohne;
    for (size_t i : rest)
      if (i != c) ohne.push_back(i);
    const double u = traktionUnruhe(x, y, ohne);
    const double eigen = std::abs(traktionAbweichung(x, y, rest, stelle(rest, c)));
    if (!wahl || u < besteUnruhe - kEps || (u <= besteUnruhe + kEps && eigen > besteEigen)) {
      wahl = c;
      besteUnruhe = u;
      besteEigen = eigen;
    }
  }
  return wahl;
}

std::vector<bool> traktionAusreisser(const std::vector<double>& x, const std::vector<double>& y,
                                     int neigung) {
  const size_t n = x.size();
  std::vector<bool> raus(n, false);
  // 0 clean, 1 candidate, 2 kept; never reset between passes.
  std::vector<int> marke(n, 0);
  // One point goes per pass, because its removal changes what the neighbours predict. At most a
  // third can go: 7 points allow two passes, fewer than 3 allow none.
  for (size_t pass = 0; pass < n / 3; ++pass) {
    std::vector<size_t> rest;
    for (size_t i = 0; i < n; ++i)
      if (!raus[i]) rest.push_back(i);
    for (size_t k = 0; k < rest.size(); ++k) {
      const double d = traktionAbweichung(x, y, rest, k);
      if (!(std::abs(d) > 1 || std::isnan(d)) || marke[rest[k]] != 0) continue;
      // A last point that is too low is never an outlier for the low reading, one that is too
      // high never for the high reading.
      const bool letzter = k + 1 == rest.size();
      const bool behalten =
          letzter && ((neigung == kNiedrig && d <= 0) || (neigung == kHoch && d >= 0));
      // A kept point enters neither list below, so it cannot be removed and does not count as
      // clean.
      marke[rest[k]] = behalten ? 2 : 1;
    }
    std::vector<size_t> sauber;
    std::vector<size_t> kandidaten;
    for (size_t i : rest) {
      if (marke[i] == 0) sauber.push_back(i);
      if (marke[i] == 1) kandidaten.push_back(i);
    }
    std::optional<size_t> w = traktionSchlimmster(x, y, rest, kandidaten, sauber);
    if (!w) break;
    raus[*w] = true;
  }
  return raus;
}

}  // namespace talvor::traktion
