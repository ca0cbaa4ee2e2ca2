/*
 * Computes the measures of the three bridge kinds and builds their shapes. Each def… function
 * first calls its …Mass function, which replaces unusable options with defaults and widens radius
 * or spacing until neighbouring exits have room. It then adds one stub track and one port per
 * exit, plus extra points that stretch the bounding box over the pit. Exit numbers tie measures
 * and shape together: the number sets both the port name and the place of the exit. The bridge
 * track itself is not among the paths.
 */
#include "gleisgeometrie/buehne.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

std::string gName(int i) {
  std::string name = std::to_string(i);
  name.insert(name.begin(), 'G');
  return name;
}

// A straight exit stub and its port.
void abgang(Bauform& b, int i, double x0, double y0, double w, double len, double px, double py) {
  // The stub starts at the pit edge and runs outward. The caller passes the port position
  // separately, and it must match the stub's far end: the start moved by len along w.
  b.Pfade.push_back({SamplePath({gerade(len)}, x0, y0, w), ""});
  b.Ports.push_back(Port{gName(i), px, py, Norm360(w)});
}

Bauform buehnenForm(const char* name, const char* art) {
  Bauform b;
  b.Name = name;
  b.SchwellenModus = "none";
  b.Zierrat = Zierrat{art, 0};
  return b;
}

std::vector<int> bis(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Smallest radius at which exits eng degrees apart leave room for one track each.
double radiusFuer(const Parameter& p, double eng) {
  // Ports eng degrees apart on radius r are 2·r·sin(eng/2) from each other; this solves for r with
  // that distance set to gauge plus clearance. At 60° the sine is 0.5, so r equals gauge plus
  // clearance. An eng of 0 would divide by zero, so callers rule it out.
  return (p.Gauge + konst::kAbgangLuftPx) / (2 * std::sin(eng / 2 * kRad));
}

}  // namespace

bool IstBuehne(std::string_view kind) {
  return kind == "turntable" || kind == "segmentscheibe" || kind == "schiebebuehne";
}

double buehneLaenge(const Optionen& o) {
  double l = o.Laenge > 0 ? o.Laenge : konst::kBuehneLaengeStandard;
  return std::min(konst::kBuehneLaengeMax, std::max(konst::kBuehneLaengeMin, l));
}

int buehnePositionen(const Optionen& o, int standard) {
  double n = naechste(o.Positionen);
  // Written as a negation so that NaN takes the default too, along with counts below 2. The upper
  // limit is applied before the cast to int.
  if (!(n >= 2)) return standard;
  if (n > konst::kBuehnePositionenMax) return konst::kBuehnePositionenMax;
  return static_cast<int>(n);
}

// Drops numbers outside 0 … max - 1, then sorts and removes duplicates; the gap calculations of
// the callers rely on ascending, distinct numbers. If nothing valid is left, the standard list is
// used.
std::vector<int> buehneAbgaenge(int max, const std::vector<int>& standard, const Optionen& o) {
  std::vector<int> r;
  for (int64_t i : o.Abgaenge)
    if (i >= 0 && i < max) r.push_back(static_cast<int>(i));
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  return r.empty() ? standard : r;
}

// One arc moves the track sideways by R·(1 - cos), and two of them double that. A radius of 100 at
// 60° gives 2 · 100 · 0.5 = 100.
double Gleisabstand(const Parameter& p) {
  return 2 * p.TurnoutR * (1 - std::cos(p.TurnoutDeg * kRad));
}

DrehscheibenMasse DrehscheibeMass(const Parameter& p, const Optionen& o) {
  DrehscheibenMasse m;
  const auto& raster = konst::kDrehscheibenRaster;
  m.N = std::find(raster.begin(), raster.end(), o.Raster) != raster.end()
            ? static_cast<int>(o.Raster)
            : konst::kDrehscheibenRasterStandard;
  m.Abgaenge = buehneAbgaenge(m.N, {0, m.N / 2}, o);
  double eng = 360;
  for (size_t k = 0; k < m.Abgaenge.size(); ++k) {
    int a = m.Abgaenge[k], b = m.Abgaenge[(k + 1) % m.Abgaenge.size()];
    // The modulo closes the circle from the last exit back to the first. With N = 24 and exits 0
    // and 22, the step from 22 to 0 is (0 - 22 + 24) % 24 = 2, or 30°. A lone exit meets itself,
    // which gives 0 and is read as a full turn.
    double gap = static_cast<double>((b - a + m.N) % m.N) * 360.0 / m.N;
    if (gap == 0) gap = 360;
    eng = std::min(eng, gap);
  }
  // A single exit has no neighbour to keep clear of; the full-circle gap would otherwise put
  // the ring at sin(180°) ≈ 1e-16 and the radius near infinity.
  m.R = eng < 360 ? std::max(konst::kDrehscheibeMinRadius, radiusFuer(p, eng))
                  : konst::kDrehscheibeMinRadius;
  m.RG = m.R - konst::kAbgangStummelPx;
  return m;
}

SegmentMasse SegmentMass(const Parameter& p, const Optionen& o) {
  SegmentMasse m;
  const auto& schritte = konst::kSegmentSchritte;
  m.Schritt = std::find(schritte.begin(), schritte.end(), o.Schritt) != schritte.end()
                  ? o.Schritt
                  : konst::kSegmentSchrittStandard;
  // Counts the positions that fit in a half circle, both ends included: a step of 15° gives 12 + 1
  // = 13. The small addend stops a quotient just under a whole number from losing a position.
  int facher = static_cast<int>(std::floor(180 / m.Schritt + 1e-9)) + 1;
  m.N = std::min(facher, buehnePositionen(o, konst::kSegmentPositionenStandard));
  m.Abgaenge = buehneAbgaenge(m.N, bis(m.N), o);
  // The fan is open, so only gaps between successive exits count, with no wrap-around. With a
  // single exit eng stays 0 and sets no minimum radius.
  double eng = 0;
  for (size_t k = 1; k < m.Abgaenge.size(); ++k) {
    double d = (m.Abgaenge[k] - m.Abgaenge[k - 1]) * m.Schritt;
    if (k == 1 || d < eng) eng = d;
  }
  double rMin = eng > 0 ? radiusFuer(p, eng) : 0;
  // The bridge grows beyond the requested length if the exits need it, so that the port radius R =
  // L + stub is at least rMin.
  m.L = std::max(buehneLaenge(o), rMin - konst::kAbgangStummelPx);
  m.R = m.L + konst::kAbgangStummelPx;
  // Centres the fan on the +x axis: 5 positions of 10° start at -20° and end at 20°.
  m.W0 = -(m.N - 1) / 2.0 * m.Schritt;
  return m;
}

SchiebeMasse SchiebeMass(const Parameter& p, const Optionen& o) {
  SchiebeMasse m;
  m.N = buehnePositionen(o, konst::kSchiebePositionenStandard);
  m.L = buehneLaenge(o);
  m.Abstand = o.Abstand > 0 ? o.Abstand : Gleisabstand(p);
  m.Abstand = std::max(m.Abstand, p.Gauge + konst::kAbgangLuftPx);
  // Exits 0 … N - 1 are on the left and N … 2N - 1 on the right. The default is the first track on
  // the left and every track on the right, so N = 3 gives 0, 3, 4, 5.
  std::vector<int> standard{0};
  for (int i = m.N; i < 2 * m.N; ++i) standard.push_back(i);
  m.Abgaenge = buehneAbgaenge(2 * m.N, standard, o);
  m.R = m.L / 2 + konst::kAbgangStummelPx;
  m.Y0 = -(m.N - 1) / 2.0 * m.Abstand;
  return m;
}

Bauform defDrehscheibe(const Parameter& p, const Optionen& o) {
  DrehscheibenMasse m = DrehscheibeMass(p, o);
  Bauform b = buehnenForm("Drehscheibe", "turntable");
  double e = m.RG + konst::kBuehneExtraPx;
  b.BboxExtra = {Punkt{-e, -e, 0, 0}, Punkt{e, e, 0, 0}};
  for (int i : m.Abgaenge) {
    double w = 360.0 / m.N * i;
    double c = std::cos(w * kRad), s = std::sin(w * kRad);
    abgang(b, i, m.RG * c, m.RG * s, w, m.R - m.RG, m.R * c, m.R * s);
  }
  return b;
}

Bauform defSegmentscheibe(const Parameter& p, const Optionen& o) {
  SegmentMasse m = SegmentMass(p, o);
  Bauform b = buehnenForm("Segmentdrehscheibe", "segmentscheibe");
  for (int i : m.Abgaenge) {
    double w = m.W0 + i * m.Schritt;
    double c = std::cos(w * kRad), s = std::sin(w * kRad);
    abgang(b, i, m.L * c, m.L * s, w, konst::kAbgangStummelPx, m.R * c, m.R * s);
  }
  // The exit behind the pivot takes number N, the first one the fan (0 … N - 1) leaves free, so
  // its port name cannot clash.
  abgang(b, m.N, -konst::kSegmentDrehpunktPx, 0, 180, konst::kAbgangStummelPx,
         -konst::kSegmentDrehpunktPx - konst::kAbgangStummelPx, 0);
  double h = konst::kSegmentExtraHintenPx;
  b.BboxExtra = {Punkt{-h, -h, 0, 0}, Punkt{-h, h, 0, 0}};
  double r = m.L + konst::kBuehneExtraPx;
  // Nine points along the outer arc, from half a step before the first position to half a step
  // after the last, so the bounding box follows the curve and not just its ends.
  for (int k = 0; k <= 8; ++k) {
    double w = m.W0 - m.Schritt / 2 + k * m.N * m.Schritt / 8;
    b.BboxExtra.push_back(Punkt{r * std::cos(w * kRad), r * std::sin(w * kRad), 0, 0});
  }
  return b;
}

Bauform defSchiebebuehne(const Parameter& p, const Optionen& o) {
  SchiebeMasse m = SchiebeMass(p, o);
  Bauform b = buehnenForm("Schiebebühne", "schiebebuehne");
  for (int i : m.Abgaenge) {
    // The remainder gives the track and the comparison below the side: with N = 3, exit 4 is track
    // 1 on the right.
    double y = m.Y0 + (i % m.N) * m.Abstand;
    if (i < m.N) {
      abgang(b, i, -m.L / 2, y, 180, konst::kAbgangStummelPx, -m.R, y);
    } else {
      abgang(b, i, m.L / 2, y, 0, konst::kAbgangStummelPx, m.R, y);
    }
  }
  double e = konst::kBuehneExtraPx;
  // The tracks lie symmetrically about y = 0, so the opposite edge is simply -yo.
  double yo = m.Y0 - m.Abstand / 2 - e;
  b.BboxExtra = {Punkt{-m.L / 2 - e, yo, 0, 0}, Punkt{m.L / 2 + e, -yo, 0, 0}};
  return b;
}

}  // namespace talvor::gleisgeometrie
