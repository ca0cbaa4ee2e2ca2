/*
 * Turns path descriptions into sampled centre lines and derives rails, crossing points, frogs and
 * world ports from them. SamplePath walks the parts with a running position and heading;
 * SchienenPunkte shifts its samples sideways through Offset, and Herzstueck intersects the
 * resulting rails through SchienenSchnitt and SegSchnitt. Ports take a separate path: Drehen turns
 * them about the piece's origin, then PortNachWelt shifts them into place. No state is kept
 * between calls, so the only order that matters is that of the samples within a line.
 */
#include "gleisgeometrie/grundlagen.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "gleisgeometrie/bauformen.h"
#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {
constexpr double kRad = std::numbers::pi / 180.0;
}

Pfadteil gerade(double len) { return Pfadteil{.Bogen = false, .Len = len}; }

Pfadteil bogen(double r, double deg, double dir) {
  return Pfadteil{.Bogen = true, .R = r, .Deg = deg, .Dir = dir};
}

double abstand(double x1, double y1, double x2, double y2) { return std::hypot(x1 - x2, y1 - y2); }

double naechste(double v) { return std::round(v); }

int teileZahl(double v, int min) {
  // The negated comparison also catches NaN, which fails every ordering test. Both limits are
  // checked before the cast because converting an out-of-range double to int is undefined.
  if (!(v >= min)) return min;
  if (v > konst::kMaxTeile) return konst::kMaxTeile;
  return static_cast<int>(v);
}

std::string zahlText(double x) {
  if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x > 0 ? "+Inf" : "-Inf");
  // Fixed notation can need over 300 characters: the largest doubles have 309 digits, and the
  // tiniest have over 300 zeros after the point.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

double Norm360(double a) {
  // fmod keeps the sign of a, so -30 stays -30 here and becomes 330 below.
  double r = std::fmod(a, 360.0);
  if (r < 0) r += 360.0;
  // A tiny negative remainder plus 360 can round up to 360 itself.
  if (r >= 360.0) r = 0;
  return r;
}

std::vector<Punkt> SamplePath(const std::vector<Pfadteil>& parts, double x0, double y0, double a0,
                              double step) {
  if (step <= 0) step = konst::kSchrittPx;
  std::vector<Punkt> out;
  out.push_back(Punkt{x0, y0, a0, 0});
  double x = x0, y = y0, a = a0;
  for (const Pfadteil& p : parts) {
    if (!p.Bogen) {
      // The step is only a target: length 5 at step 2 gives 2.5, rounded to 3 equal pieces, so the
      // last sample lands on the part's end.
      int n = teileZahl(naechste(p.Len / step), 1);
      double c = std::cos(a * kRad), s = std::sin(a * kRad);
      for (int i = 1; i <= n; ++i) {
        double d = p.Len * i / n;
        out.push_back(Punkt{x + c * d, y + s * d, a, 0});
      }
      x += c * p.Len;
      y += s * p.Len;
      continue;
    }
    double dir = p.Dir == 0 ? 1.0 : p.Dir;
    // At least two pieces, so even a very short arc gets a sample between its ends.
    int n = teileZahl(naechste(p.R * p.Deg * kRad / step), 2);
    double a0r = a * kRad;
    // Signed radius: a negative direction mirrors the arc to the left with the same formulas. From
    // (0, 0) at heading 0, R 100, 90 degrees and direction +1 end at (100, 100) with heading 90.
    double k = p.R / dir;
    for (int i = 1; i <= n; ++i) {
      double phi = p.Deg * i / n;
      double th = a0r + dir * phi * kRad;
      out.push_back(Punkt{x + k * (std::sin(th) - std::sin(a0r)),
                          y + k * (std::cos(a0r) - std::cos(th)), a + dir * phi, 0});
    }
    // The end is computed from the part's start, not from the last sample, and becomes the start
    // of the next part. Position and heading must advance together, or the next part would begin
    // with a gap or kink.
    double th = a0r + dir * p.Deg * kRad;
    x += k * (std::sin(th) - std::sin(a0r));
    y += k * (std::cos(a0r) - std::cos(th));
    a += dir * p.Deg;
  }
  return out;
}

Punkt Offset(const Punkt& p, double d) {
  return Punkt{p.X - std::sin(p.A * kRad) * d, p.Y + std::cos(p.A * kRad) * d, 0, 0};
}

std::pair<std::vector<Punkt>, std::vector<Punkt>> SchienenPunkte(const std::vector<Punkt>& samples,
                                                                 double gauge) {
  std::pair<std::vector<Punkt>, std::vector<Punkt>> r;
  r.first.reserve(samples.size());
  r.second.reserve(samples.size());
  for (const Punkt& p : samples) {
    r.first.push_back(Offset(p, -gauge / 2));
    r.second.push_back(Offset(p, gauge / 2));
  }
  return r;
}

std::optional<Punkt> SegSchnitt(const Punkt& p1, const Punkt& p2, const Punkt& p3,
                                const Punkt& p4) {
  // Cross product of the two directions; near zero they are parallel, and overlapping collinear
  // segments also count as no hit. For (0,0)–(4,4) and (0,4)–(4,0) it is -32, t and u are both
  // 0.5, and the hit is (2, 2).
  double den = (p2.X - p1.X) * (p4.Y - p3.Y) - (p2.Y - p1.Y) * (p4.X - p3.X);
  if (std::abs(den) < konst::kParallelEps) return std::nullopt;
  double t = ((p3.X - p1.X) * (p4.Y - p3.Y) - (p3.Y - p1.Y) * (p4.X - p3.X)) / den;
  if (t < 0 || t > 1) return std::nullopt;
  double u = ((p3.X - p1.X) * (p2.Y - p1.Y) - (p3.Y - p1.Y) * (p2.X - p1.X)) / den;
  if (u < 0 || u > 1) return std::nullopt;
  return Punkt{p1.X + t * (p2.X - p1.X), p1.Y + t * (p2.Y - p1.Y), 0, 0};
}

namespace {

// The bounding box of a segment, widened a little so that rounding never hides a touch.
struct Kasten {
  double x0, y0, x1, y1;
};

Kasten kasten(const Punkt& p, const Punkt& q) {
  constexpr double kRand = 1e-6;
  return {std::min(p.X, q.X) - kRand, std::min(p.Y, q.Y) - kRand, std::max(p.X, q.X) + kRand,
          std::max(p.Y, q.Y) + kRand};
}

bool getrennt(const Kasten& a, const Kasten& b) {
  // Strict comparisons keep boxes that merely touch in the running.
  return a.x1 < b.x0 || b.x1 < a.x0 || a.y1 < b.y0 || b.y1 < a.y0;
}

}  // namespace

std::optional<Punkt> SchienenSchnitt(const std::vector<Punkt>& a, const std::vector<Punkt>& b) {
  // Segments whose boxes are apart cannot meet; testing boxes of eight segments of b first
  // keeps the frog search of a turnout cheap without changing which hit wins.
  constexpr size_t kGruppe = 8;
  // Guards the unsigned subtraction: an empty b would otherwise wrap to a huge count. With no
  // segments there are no groups either, and the result is empty.
  size_t nb = b.size() > 1 ? b.size() - 1 : 0;
  std::vector<Kasten> kb(nb), gruppen((nb + kGruppe - 1) / kGruppe);
  for (size_t j = 0; j < nb; ++j) {
    kb[j] = kasten(b[j], b[j + 1]);
    Kasten& g = gruppen[j / kGruppe];
    g = j % kGruppe == 0 ? kb[j]
                         : Kasten{std::min(g.x0, kb[j].x0), std::min(g.y0, kb[j].y0),
                                  std::max(g.x1, kb[j].x1), std::max(g.y1, kb[j].y1)};
  }
  std::optional<Punkt> best;
  for (size_t i = 1; i < a.size(); ++i) {
    Kasten ka = kasten(a[i - 1], a[i]);
    for (size_t g = 0; g < gruppen.size(); ++g) {
      if (getrennt(ka, gruppen[g])) continue;
      for (size_t j = g * kGruppe; j < std::min(nb, (g + 1) * kGruppe); ++j) {
        if (getrennt(ka, kb[j])) continue;
        if (auto q = SegSchnitt(a[i - 1], a[i], b[j], b[j + 1]); q && (!best || q->X < best->X))
          best = q;
      }
    }
  }
  return best;
}

std::optional<double> winkelBeiX(const std::vector<Punkt>& s, double x) {
  for (size_t k = 1; k < s.size(); ++k) {
    double x0 = s[k - 1].X, x1 = s[k].X;
    if (x >= std::min(x0, x1) && x <= std::max(x0, x1)) {
      // On a vertical segment x equals x0, so the divisor 1 only avoids 0/0 and the heading of the
      // first sample is returned.
      double div = x1 == x0 ? 1.0 : x1 - x0;
      return s[k - 1].A + (x - x0) / div * (s[k].A - s[k - 1].A);
    }
  }
  return std::nullopt;
}

Punkt Herzstueck(const std::vector<Punkt>& stock, const std::vector<Punkt>& branch, double gauge) {
  auto [sL, sR] = SchienenPunkte(stock, gauge);
  auto [bL, bR] = SchienenPunkte(branch, gauge);
  const Punkt& s = stock.front();
  const std::pair<const std::vector<Punkt>*, const std::vector<Punkt>*> paare[] = {
      {&sL, &bL}, {&sL, &bR}, {&sR, &bL}, {&sR, &bR}};
  std::optional<Punkt> best;
  double bestD = 0;
  for (auto [ra, rb] : paare) {
    auto q = SchienenSchnitt(*ra, *rb);
    if (!q) continue;
    double d = abstand(*q, s);
    // Both paths start at the same point, so their rails can meet right there; hits this close to
    // the start are not the frog. Among the remaining pairs the hit nearest the start wins.
    if (d <= konst::kHerzAbstandGauge * gauge) continue;
    if (!best || d < bestD) {
      best = q;
      bestD = d;
    }
  }
  if (best) return Punkt{best->X, best->Y, winkelBeiX(branch, best->X).value_or(0), 0};
  // Without a usable rail crossing, the frog is placed on the branch at the first sample index
  // where the paths are at least half a gauge apart, or at the last common index if they never
  // are. An empty path would make m - 1 wrap.
  size_t m = std::min(stock.size(), branch.size());
  size_t idx = m - 1;
  for (size_t i = 1; i < m; ++i) {
    if (abstand(stock[i], branch[i]) >= gauge / 2) {
      idx = i;
      break;
    }
  }
  const Punkt& f = branch[idx];
  return Punkt{f.X, f.Y, f.A, 0};
}

std::vector<Punkt> Bezier(const Punkt& p0, const Punkt& c1, const Punkt& c2, const Punkt& p3,
                          int n) {
  if (n < 1) n = konst::kBezierTeile;
  std::vector<Punkt> out;
  out.reserve(n + 1);
  for (int j = 0; j <= n; ++j) {
    // At j = 0 and j = n the weights are exactly 0 and 1, so the curve starts on p0 and ends on p3
    // without rounding.
    double t = static_cast<double>(j) / n, u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.push_back(Punkt{a * p0.X + b * c1.X + c * c2.X + d * p3.X,
                        a * p0.Y + b * c1.Y + c * c2.Y + d * p3.Y, 0, 0});
  }
  return out;
}

std::pair<double, double> Drehen(double x, double y, double deg) {
  // With y downward a positive angle turns clockwise on screen: (1, 0) by 90 degrees becomes (0,
  // 1), up to rounding.
  double c = std::cos(deg * kRad), s = std::sin(deg * kRad);
  return {x * c - y * s, x * s + y * c};
}

Port PortNachWelt(const Port& port, double px, double py, double rot) {
  // Rotation comes before the shift, since port coordinates are relative to the piece's origin.
  // The heading turns along and is wrapped: 270 plus 180 gives 90.
  auto [rx, ry] = Drehen(port.X, port.Y, rot);
  return Port{port.ID, px + rx, py + ry, Norm360(port.Winkel + rot)};
}

std::vector<Port> WeltPorts(double px, double py, double rot, const Bauform& shape) {
  std::vector<Port> out;
  out.reserve(shape.Ports.size());
  for (const Port& p : shape.Ports) out.push_back(PortNachWelt(p, px, py, rot));
  return out;
}

}  // namespace talvor::gleisgeometrie
