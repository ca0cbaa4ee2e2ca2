/*
 * Turns a train's tables of measured speeds and sample counts by step into a driving curve, and
 * answers which speed a step gives and which step a speed needs. A computation gathers the
 * measured rows, fits a rising line of averages through them, and prefers a capped parabola when
 * that stays close enough to the averages. The results sit in a cache under one mutex, keyed by
 * the curve's identity and checked against its table stand numbers and scalar fields. Scopes
 * opened on a thread sit before that cache and answer repeated lookups without the lock. The folds
 * at the end write new measurements into the tables and then rescale the values of steps without
 * samples, asking the fit again on the way.
 */
#include "kennlinie/fahrkurve.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>

#include "base/json_record.h"
#include "base/vorladen.h"
#include "base/zahl.h"
#include "kennlinie/fahrkurve_kopie.h"
#include "project/normalize.h"

namespace talvor::kennlinie {

using json::kOmitEmpty;

TALVOR_JSON_FIELDS(curvePoint, TALVOR_FIELD(Step, "step"), TALVOR_FIELD(CmS, "cmS"));
TALVOR_JSON_FIELDS(curveParabel, TALVOR_FIELD(A, "a"), TALVOR_FIELD(B, "b"),
                   TALVOR_FIELD(DeckelAb, "deckelAb", kOmitEmpty),
                   TALVOR_FIELD(DeckelGemessen, "deckelGemessen", kOmitEmpty),
                   TALVOR_FIELD(VonStufe, "vonStufe"), TALVOR_FIELD(BisStufe, "bisStufe"),
                   TALVOR_FIELD(Punkte, "punkte"));

// The whole key has to be a number: "7" and "07" both give 7, while "7a", "+7", an empty key and a
// number too large for 64 bits give nothing. "-3" does parse, so callers that need a real step
// test for above 0 themselves.
std::optional<int64_t> stufeAusSchluessel(std::string_view key) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  if (ec != std::errc() || p != key.data() + key.size() || key.empty()) return std::nullopt;
  return n;
}

// Writes no leading zeros, so a table entry under "07" is not found through the key made here for
// step 7.
std::string stufenSchluessel(int64_t step) { return std::to_string(step); }

int64_t probenVon(const TrainLearnedCurve& c, const std::string& key) {
  auto it = c.Samples.find(key);
  return it == c.Samples.end() ? 0 : it->second;
}

// A missing mark and a mark stored as false count the same.
bool stufeMarkiert(const project::StufenTabelle<bool>& t, const std::string& key) {
  auto it = t.find(key);
  return it != t.end() && it->second;
}

namespace {

// Raw values (cmPerS above 0) of steps 1 and up, in rising step order.
std::vector<obenPunkt> rohWerte(const TrainLearnedCurve& c) {
  std::vector<obenPunkt> r;
  // Sample counts are not looked at here, so values that were only derived for unmeasured steps
  // take part as well.
  for (const auto& [k, v] : c.CmPerS) {
    std::optional<int64_t> s = stufeAusSchluessel(k);
    if (s && *s > 0 && v > 0) r.push_back({*s, v});
  }
  // The table is ordered by key text, where "10" comes before "2"; the readers of this list need
  // the order of the numbers.
  std::sort(r.begin(), r.end(), [](const obenPunkt& a, const obenPunkt& b) {
    return a.step < b.step;
  });
  return r;
}

// A 0 stands for a step without a point; callers then fall back to the raw speed. If a step occurs
// twice, its first point counts.
double fitWertBei(const KurvenPunkte& fit, int64_t step) {
  for (const curvePoint& p : fit)
    if (p.Step == step) return p.CmS;
  return 0;
}

int64_t halbAufrunden(double x) { return base::halbAufrundenBegrenzt(x); }

}  // namespace

// A tenth of the average rise per step that would bring the model to its scaled top speed at the
// last step. The monotone fit uses it as the least rise between steps, so a run of averaged steps
// still climbs slightly.
double curveMinSlopeOf(const TrainLearnedCurve* c) {
  if (c == nullptr) return 0;
  // Fields at 0 or below are replaced before they are used: 126 steps, 120 km/h and scale 87. Step
  // counts above 126 are held at 126, and no division by zero can arise from an unfilled curve.
  const double n = (c->Steps <= 0 || c->Steps >= 126) ? 126 : static_cast<double>(c->Steps);
  const double vmax = c->VmaxKmh <= 0 ? 120 : c->VmaxKmh;
  const double nenner = c->ScaleDen <= 0 ? 87 : c->ScaleDen;
  return 0.1 * (kCmSProKmh * vmax / nenner) / n;
}

namespace {

// The value at `k` of a table walked beside another in their shared key order: `it` only moves
// forward, so a walk over all keys of the other table passes this one once.
template <class It>
auto wertBeiSchluessel(It& it, It ende, const std::string& k) -> decltype(&it->second) {
  while (it != ende && it->first < k) ++it;
  // The iterator stays on a match instead of moving past it, so asking the same key again still
  // finds it. Keys have to be asked in rising order: one smaller than where the iterator stands is
  // reported as absent.
  return it != ende && it->first == k ? &it->second : nullptr;
}

// The measured steps of a curve, rising by step. Samples is walked beside CmPerS: both tables
// order their keys alike, so each key's count is found without a lookup.
void echteMessungenIn(const TrainLearnedCurve& c, std::vector<curveMessung>& m) {
  m.clear();
  // A row needs an entry in both tables, so the smaller table bounds the number of rows.
  m.reserve(std::min(c.CmPerS.size(), c.Samples.size()));
  auto p = c.Samples.begin();
  for (const auto& [k, v] : c.CmPerS) {
    const int64_t* n = wertBeiSchluessel(p, c.Samples.end(), k);
    // A row counts as measured only with a speed above 0 and at least one sample. This also
    // guarantees the positive weights by which the fits later divide.
    if (v <= 0 || n == nullptr || *n <= 0) continue;
    if (std::optional<int64_t> s = stufeAusSchluessel(k))
      m.push_back({*s, v, static_cast<double>(*n)});
  }
  // The rows enter the sort in key order, which decides the order of a step written twice ("7",
  // "07") and so what the fits make of it.
  std::sort(m.begin(), m.end(),
            [](const curveMessung& a, const curveMessung& b) { return a.step < b.step; });
}

// Whether a mark table walked beside another table in key order holds true at `k`.
bool markiertBei(project::StufenTabelle<bool>::const_iterator& it,
                 project::StufenTabelle<bool>::const_iterator ende, const std::string& k) {
  // Callers may skip keys between two calls, since the walk catches up by itself, but they may not
  // go back.
  const bool* m = wertBeiSchluessel(it, ende, k);
  return m != nullptr && *m;
}

// fitWertBei over points rising by step, by halving.
double sortiertWertBei(const KurvenPunkte& fit, int64_t step) {
  // Halving lands on the first point of a step written twice, the same one that the search from
  // the front finds.
  auto it = std::lower_bound(fit.begin(), fit.end(), step,
                             [](const curvePoint& p, int64_t s) { return p.Step < s; });
  return it != fit.end() && it->Step == step ? it->CmS : 0;
}

// fitCmSForStep over points rising by step: the first point from the second on that is not
// below the step, found by halving, and the same interpolation.
double sortiertCmSBei(const KurvenPunkte& pts, int64_t step) {
  // 0 means outside the points, not a standstill; the range is closed, so the first and last step
  // still get an answer.
  if (pts.size() < 2 || step < pts.front().Step || step > pts.back().Step) return 0;
  // Starting at the second point guarantees that a point before the found one exists for the
  // interpolation.
  auto it = std::lower_bound(pts.begin() + 1, pts.end(), step,
                             [](const curvePoint& p, int64_t s) { return p.Step < s; });
  if (it == pts.end()) return 0;
  const curvePoint& b = *it;
  const curvePoint& a = *(it - 1);
  // The second test keeps the division below from meeting a width of 0 when two points share a
  // step.
  if (b.Step == step || b.Step == a.Step) return b.CmS;
  const double t = static_cast<double>(step - a.Step) / static_cast<double>(b.Step - a.Step);
  return a.CmS + (b.CmS - a.CmS) * t;
}

// The monotone fit of the measured steps `m`, with a slope already in range.
KurvenPunkte monotoneAus(const std::vector<curveMessung>& m, double x) {
  // Fits by pooling neighbours. The least rise is taken off each speed, rows whose remainder falls
  // are merged into runs with a common weighted mean, and the rise is added back. With x at 0,
  // equal weights and speeds 10, 14, 12 the result is 10, 13, 13. Fewer than two rows give no
  // points at all.
  if (m.size() < 2) return {};
  struct block {
    // A run keeps its weighted sum and its weight apart, so merging two runs is an exact addition
    // and the mean is formed only when compared. `von` is the first row of the run.
    double sum, w;
    size_t von;
  };
  std::vector<double> v(m.size());
  for (size_t i = 0; i < m.size(); ++i) v[i] = m[i].v - static_cast<double>(m[i].step) * x;
  std::vector<block> runs;
  runs.reserve(m.size());
  for (size_t i = 0; i < m.size(); ++i) {
    block cur{v[i] * m[i].w, m[i].w, i};
    // Merging lowers the mean of the current run, which can put it below the run before it as
    // well; hence a loop and not a single test. Afterwards the means on the stack do not fall.
    while (!runs.empty() && runs.back().sum / runs.back().w > cur.sum / cur.w) {
      cur.sum += runs.back().sum;
      cur.w += runs.back().w;
      cur.von = runs.back().von;
      runs.pop_back();
    }
    runs.push_back(cur);
  }
  // One point per row of `m`, at the same index. parabelAus relies on this when it reads the fit
  // by row number instead of searching for the step.
  KurvenPunkte out(m.size());
  for (size_t r = 0; r < runs.size(); ++r) {
    // A run stores only its beginning; it ends where the next one begins, or at the last row.
    const size_t bis = r + 1 < runs.size() ? runs[r + 1].von : m.size();
    const double mittel = runs[r].sum / runs[r].w;
    for (size_t i = runs[r].von; i < bis; ++i)
      out[i] = {m[i].step, static_cast<double>(m[i].step) * x + mittel};
  }
  return out;
}

// A slope outside 0 to 10 is dropped to 0 rather than clamped to the nearer bound, which leaves a
// fit that merely does not fall.
double steigungImBereich(double x) { return x < 0 || x > 10 ? 0 : x; }

// Looks for a plateau at the upper end: at least three rows spanning at least 10 steps, all within
// 5 percent of their weighted mean. Steps 20, 40, 60, 70, 80 with speeds 20, 40, 50, 51, 50 and
// equal weights saturate from step 60 at about 50.33. The earliest start that fits wins, so the
// plateau is as long as possible.
Saettigung saettigungAus(const std::vector<curveMessung>& m) {
  // Two rows below the plateau plus three on it make five; this also keeps the unsigned
  // subtraction in the loop condition from wrapping.
  if (m.size() < 5) return {};
  for (size_t i = 2; m.size() - i >= 3; ++i) {
    // Rows rise by step, so any later start spans even fewer steps and the search can end here
    // instead of going on.
    if (m.back().step - m[i].step < 10) return {};
    double sw = 0, svw = 0;
    for (size_t j = i; j < m.size(); ++j) {
      sw += m[j].w;
      svw += m[j].v * m[j].w;
    }
    if (sw <= 0) continue;
    const double mittel = svw / sw;
    bool flach = true;
    // Each tail is held against its own mean, so the band moves with every start; a slow climb
    // within the band passes as flat.
    for (size_t j = i; j < m.size() && flach; ++j)
      flach = m[j].v >= 0.95 * mittel && m[j].v <= 1.05 * mittel;
    if (flach) return {m[i].step, mittel, true};
  }
  return {};
}

// The parabola from the weighted sums over the fitted steps (`g` the first of them, `hoechste`
// the highest measured), capped by its vertex or the saturation.
std::optional<curveParabel> parabelAusSummen(double s2, double s3, double s4, double t1, double t2,
                                             int64_t g, int64_t hoechste, const Saettigung& sat) {
  // Weighted least squares for v = a*s + b*s*s, solved by Cramer's rule. There is no constant
  // term, so the curve passes through speed 0 at step 0. Steps 10 and 20 with speeds 9 and 16 give
  // a = 1 and b = -0.01. If all the weight lies on one step, the determinant vanishes and the
  // straight line takes over.
  const double det = s2 * s4 - s3 * s3;
  const double gg = static_cast<double>(g);
  bool gerade = std::abs(det) < 1e-9;
  double a = 0, b = 0;
  if (!gerade) {
    a = (s4 * t1 - s3 * t2) / det;
    b = (s2 * t2 - s3 * t1) / det;
    // The parabola is given up when, at the first fitted step, its value or its slope is not above
    // 0 or its vertex has already been reached: it would then fall over the very range it is
    // fitted to.
    gerade = a * gg + b * gg * gg <= 0 || a + 2 * b * gg <= 0 || (b < 0 && -a / (2 * b) <= gg);
  }
  if (gerade) {
    if (s2 <= 0) return std::nullopt;
    // The least squares line through the origin, from the same sums.
    const double e = t1 / s2;
    if (sat.gefunden) {
      // The line runs up to the saturation step and holds the measured plateau speed from there
      // on.
      std::optional<curveParabel> p = parabelPunkte(sat.step, hoechste, e, 0, sat.cmS);
      if (p) p->DeckelGemessen = true;
      return p;
    }
    return parabelPunkte(0, hoechste, e, 0, 0);
  }
  int64_t deckelAb = 0;
  double deckel = 0;
  bool gemessen = false;
  if (b < 0) {
    // With b below 0 the parabola turns down after its vertex. For a = 1 and b = -0.01 that is
    // step 50 at speed 25; if the highest measured step is 60, steps 50 to 60 are held at 25. A
    // vertex at or beyond the highest measured step needs no cap.
    const double mm = -a / (2 * b);
    if (mm < static_cast<double>(hoechste)) {
      deckelAb = static_cast<int64_t>(std::ceil(mm));
      deckel = -a * a / (4 * b);
    }
  }
  // A measured plateau replaces the computed vertex only when it begins earlier, or when there is
  // no vertex cap. `gemessen` records which of the two set the cap.
  if (sat.gefunden && (deckelAb == 0 || sat.step < deckelAb)) {
    deckelAb = sat.step;
    deckel = sat.cmS;
    gemessen = true;
  }
  std::optional<curveParabel> p = parabelPunkte(deckelAb, hoechste, a, b, deckel);
  if (p) p->DeckelGemessen = gemessen;
  return p;
}

// The parabola through the measured steps `m` of a curve with speeds, given their monotone fit
// (which has a point for each row of `m`, or none) and saturation.
std::optional<curveParabel> parabelAus(const std::vector<curveMessung>& m,
                                       const KurvenPunkte& mono, const Saettigung& sat) {
  double s2 = 0, s3 = 0, s4 = 0, t1 = 0, t2 = 0;
  size_t punkte = 0;
  int64_t hoechste = 0;
  int64_t g = 0;
  size_t lauf = 0;  // the first row of the step's rows: its point is the one a search finds
  for (size_t i = 0; i < m.size(); ++i) {
    // Rows of the same step are neighbours after the sort, so comparing with the row before is
    // enough to find the first of them.
    if (i == 0 || m[i].step != m[i - 1].step) lauf = i;
    if (m[i].step <= 0) continue;
    // The fit is empty when there were fewer than two rows; otherwise index `lauf` is valid
    // because the fit has a point per row. A fit value not above 0 gives way to the raw speed.
    const double mv = mono.empty() ? 0 : mono[lauf].CmS;
    const double v = mv > 0 ? mv : m[i].v;
    // Saturated rows count here although they stay out of the sums, so the finished curve reaches
    // across the plateau to the highest measured step.
    hoechste = std::max(hoechste, m[i].step);
    // Plateau rows would bend the parabola downwards, so only the rows below the saturation enter
    // the fit.
    if (!sat.gefunden || m[i].step < sat.step) {
      if (punkte++ == 0) g = m[i].step;
      const double s = static_cast<double>(m[i].step);
      const double w = m[i].w;
      const double q = s * s;
      // The products are grouped exactly as in nachSchluessel::parabelFit. The debug build
      // compares both results bit for bit, so a rearrangement that is equal on paper can still
      // trip the assert in fahrKurveRechnen.
      s2 += w * q;
      s3 += w * q * s;
      s4 += w * q * q;
      t1 += w * s * v;
      t2 += w * q * v;
    }
  }
  if (punkte < 2) return std::nullopt;
  return parabelAusSummen(s2, s3, s4, t1, t2, g, hoechste, sat);
}

// parabelPasst against the curve's monotone fit `mono`. The mark and speed tables are walked
// beside Samples.
bool passtAus(const TrainLearnedCurve& c, const curveParabel* p, const KurvenPunkte& mono) {
  // A parabola that starts out falling is refused before any step is compared.
  if (p == nullptr || p->Punkte.size() < 2 || p->A < 0) return false;
  // Parabola points rise by step (parabelPunkte); any others are searched point by point.
  const bool steigend = std::is_sorted(p->Punkte.begin(), p->Punkte.end(),
                                       [](const curvePoint& a, const curvePoint& b) {
                                         return a.Step < b.Step;
                                       });
  // Each of the three iterators only moves forward in step with the keys of Samples. A key skipped
  // by an earlier test does no harm, because the next call catches up.
  auto ue = c.Uebernommen.begin();
  auto ha = c.Hand.begin();
  auto wi = c.CmPerS.begin();
  for (const auto& [k, n] : c.Samples) {
    // Only steps with three or more samples and without either mark may reject the parabola; one
    // stray reading does not decide.
    if (n < 3 || markiertBei(ue, c.Uebernommen.end(), k) || markiertBei(ha, c.Hand.end(), k))
      continue;
    std::optional<int64_t> s = stufeAusSchluessel(k);
    if (!s || *s <= 0) continue;
    double ref = sortiertWertBei(mono, *s);
    if (ref <= 0) {
      const double* w = wertBeiSchluessel(wi, c.CmPerS.end(), k);
      ref = w == nullptr ? 0 : *w;
    }
    const double f = steigend ? sortiertCmSBei(p->Punkte, *s) : fitCmSForStep(p->Punkte, *s);
    // A deviation of up to 15 percent of the reference is accepted, so a reference of 40 allows 34
    // to 46. One step outside rejects the whole parabola, and a step without any reference is not
    // judged.
    if (ref > 0 && std::abs(f - ref) > 0.15 * ref) return false;
  }
  return true;
}

// `punkte` is set on every path, with an empty list for a null curve or too few rows, so callers
// may dereference it without a test.
FahrKurve rechnenAus(const TrainLearnedCurve* c) {
  std::vector<curveMessung> m;
  if (c != nullptr) echteMessungenIn(*c, m);
  KurvenPunkte mono =
      c == nullptr ? KurvenPunkte{} : monotoneAus(m, steigungImBereich(curveMinSlopeOf(c)));
  if (c != nullptr && !c->CmPerS.empty()) {
    if (std::optional<curveParabel> p = parabelAus(m, mono, saettigungAus(m));
        p && p->Punkte.size() >= 2 && passtAus(*c, &*p, mono))
      return {std::make_shared<const KurvenPunkte>(p->Punkte.begin(), p->Punkte.end()),
              "parabel"};
  }
  // The monotone fit is moved out only here, after the parabola's tests have read it for the last
  // time.
  return {std::make_shared<const KurvenPunkte>(std::move(mono)), "ausgleich"};
}

// Bit for bit, NaN included (for the debug build's check).
[[maybe_unused]] bool gleichePunkte(const KurvenPunkte& a, const KurvenPunkte& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const curvePoint& x, const curvePoint& y) {
           return x.Step == y.Step &&
                  std::bit_cast<uint64_t>(x.CmS) == std::bit_cast<uint64_t>(y.CmS);
         });
}

}  // namespace

// The fits as they were first written, each function looking up the tables by key on its own:
// the reference the fits above are checked against.
namespace nachSchluessel {
namespace {

// Rows are pushed in the same key order as in echteMessungenIn and sorted with the same
// comparison, so steps written twice come out alike in both versions.
std::vector<curveMessung> echteMessungen(const TrainLearnedCurve* c) {
  std::vector<curveMessung> m;
  if (c == nullptr) return m;
  for (const auto& [k, v] : c->CmPerS) {
    std::optional<int64_t> s = stufeAusSchluessel(k);
    const int64_t n = probenVon(*c, k);
    if (s && v > 0 && n > 0) m.push_back({*s, v, static_cast<double>(n)});
  }
  std::sort(m.begin(), m.end(),
            [](const curveMessung& a, const curveMessung& b) { return a.step < b.step; });
  return m;
}

KurvenPunkte monotoneFit(const TrainLearnedCurve* c, double x) {
  if (c == nullptr) return {};
  return monotoneAus(echteMessungen(c), steigungImBereich(x));
}

Saettigung saettigung(const TrainLearnedCurve* c) { return saettigungAus(echteMessungen(c)); }

std::optional<curveParabel> parabelFit(const TrainLearnedCurve* c) {
  if (c == nullptr || c->CmPerS.empty()) return std::nullopt;
  // Each part gathers the measured rows anew. That is slow but keeps this path independent of the
  // shared rows and parallel walks it is meant to check.
  const Saettigung sat = saettigung(c);
  const KurvenPunkte mono = monotoneFit(c, curveMinSlopeOf(c));
  struct punkt {
    double s, v, w;
  };
  std::vector<punkt> fit;
  int64_t hoechste = 0;
  int64_t g = 0;
  for (const curveMessung& m : echteMessungen(c)) {
    if (m.step <= 0) continue;
    const double mv = fitWertBei(mono, m.step);
    const double v = mv > 0 ? mv : m.v;
    hoechste = std::max(hoechste, m.step);
    if (!sat.gefunden || m.step < sat.step) {
      if (fit.empty()) g = m.step;
      fit.push_back({static_cast<double>(m.step), v, m.w});
    }
  }
  if (fit.size() < 2) return std::nullopt;
  double s2 = 0, s3 = 0, s4 = 0, t1 = 0, t2 = 0;
  for (const punkt& p : fit) {
    const double q = p.s * p.s;
    s2 += p.w * q;
    s3 += p.w * q * p.s;
    s4 += p.w * q * q;
    t1 += p.w * p.s * p.v;
    t2 += p.w * q * p.v;
  }
  return parabelAusSummen(s2, s3, s4, t1, t2, g, hoechste, sat);
}

bool passt(const TrainLearnedCurve* c, const curveParabel* p) {
  if (c == nullptr || p == nullptr || p->Punkte.size() < 2 || p->A < 0) return false;
  const KurvenPunkte mono = monotoneFit(c, curveMinSlopeOf(c));
  for (const auto& [k, n] : c->Samples) {
    if (n < 3 || stufeMarkiert(c->Uebernommen, k) || stufeMarkiert(c->Hand, k)) continue;
    std::optional<int64_t> s = stufeAusSchluessel(k);
    if (!s || *s <= 0) continue;
    double ref = fitWertBei(mono, *s);
    if (ref <= 0) {
      auto it = c->CmPerS.find(k);
      ref = it == c->CmPerS.end() ? 0 : it->second;
    }
    if (ref > 0 && std::abs(fitCmSForStep(p->Punkte, *s) - ref) > 0.15 * ref) return false;
  }
  return true;
}

// For a null curve parabelFit gives nothing and the monotone fit is empty, which matches what
// rechnenAus returns.
FahrKurve rechnen(const TrainLearnedCurve* c) {
  if (std::optional<curveParabel> p = parabelFit(c);
      p && p->Punkte.size() >= 2 && passt(c, &*p))
    return {std::make_shared<const KurvenPunkte>(p->Punkte.begin(), p->Punkte.end()), "parabel"};
  return {std::make_shared<const KurvenPunkte>(monotoneFit(c, curveMinSlopeOf(c))),
          "ausgleich"};
}


}  // namespace
}  // namespace nachSchluessel

std::vector<curveMessung> curveEchteMessungen(const TrainLearnedCurve* c) {
  std::vector<curveMessung> m;
  if (c != nullptr) echteMessungenIn(*c, m);
  return m;
}

KurvenPunkte curveMonotoneFit(const TrainLearnedCurve* c, double x) {
  if (c == nullptr) return {};
  std::vector<curveMessung> m;
  echteMessungenIn(*c, m);
  return monotoneAus(m, steigungImBereich(x));
}

Saettigung curveSaettigung(const TrainLearnedCurve* c) {
  return saettigungAus(curveEchteMessungen(c));
}

// Lays out one point for every step from 1 to `n`, without gaps. `h` is the step from which the
// cap `d` holds; 0 means uncapped, and `d` is then ignored.
std::optional<curveParabel> parabelPunkte(int64_t h, int64_t n, double a, double b, double d) {
  if (n < 1) return std::nullopt;
  curveParabel p;
  p.A = a;
  p.B = b;
  p.DeckelAb = h;
  p.VonStufe = 1;
  p.BisStufe = n;
  p.Punkte = json::List<curvePoint>::makeEmpty();
  for (int64_t i = 1; i <= n; ++i) {
    const double s = static_cast<double>(i);
    double v = a * s + b * s * s;
    // The cap also applies below `h` wherever the formula already exceeds it, so the curve cannot
    // overshoot and then drop to the cap. With a = 1, b = -0.01, h = 50 and d = 25, step 40 gives
    // 24 and steps from 50 on give 25.
    if (h > 0 && (i >= h || v > d)) v = d;
    if (v < 0) v = 0;
    p.Punkte.push_back({i, v});
  }
  return p;
}


std::optional<curveParabel> curveParabelFit(const TrainLearnedCurve* c) {
  if (c == nullptr || c->CmPerS.empty()) return std::nullopt;
  std::vector<curveMessung> m;
  echteMessungenIn(*c, m);
  return parabelAus(m, monotoneAus(m, steigungImBereich(curveMinSlopeOf(c))), saettigungAus(m));
}

bool parabelPasst(const TrainLearnedCurve* c, const curveParabel* p) {
  if (c == nullptr) return false;
  // A null parabola is turned away by passtAus itself.
  return passtAus(*c, p, curveMonotoneFit(c, curveMinSlopeOf(c)));
}

FahrKurve fahrKurveRechnen(const TrainLearnedCurve* c) {
  FahrKurve k = rechnenAus(c);
#ifndef NDEBUG
  // Debug builds compute each curve a second time by key lookup. A change to the fit has to be
  // made in both versions unless it sits in the helpers they share.
  const FahrKurve bezug = fahrKurveRechnenNachSchluessel(c);
  assert(k.name == bezug.name && gleichePunkte(*k.punkte, *bezug.punkte));
#endif
  return k;
}

FahrKurve fahrKurveRechnenNachSchluessel(const TrainLearnedCurve* c) {
  return nachSchluessel::rechnen(c);
}

// Searches from the front, so the points need not be sorted between the ends. Between points 10
// with 20 and 20 with 30, step 15 gives 25; a step outside the first and last point gives 0, which
// callers read as no answer.
double fitCmSForStep(const KurvenPunkte& pts, int64_t step) {
  if (pts.size() < 2 || step < pts.front().Step || step > pts.back().Step) return 0;
  for (size_t i = 1; i < pts.size(); ++i) {
    if (pts[i].Step < step) continue;
    if (pts[i].Step == step || pts[i].Step == pts[i - 1].Step) return pts[i].CmS;
    const double t = static_cast<double>(step - pts[i - 1].Step) /
                     static_cast<double>(pts[i].Step - pts[i - 1].Step);
    return pts[i - 1].CmS + (pts[i].CmS - pts[i - 1].CmS) * t;
  }
  return 0;
}

// The reverse lookup; 0 means that the speed lies outside the fit. Between points 10 with 20 and
// 20 with 30, a speed of 24 gives step 14.
int64_t fitStepForCmS(const KurvenPunkte& pts, double v) {
  if (pts.size() < 2 || v <= 0 || v < pts.front().CmS || v > pts.back().CmS) return 0;
  for (size_t i = 1; i < pts.size(); ++i) {
    if (pts[i].CmS < v) continue;
    // Reached when the speed equals that of the first point and the curve begins flat: the lower
    // step is the answer, and the division below would otherwise be by 0 or less.
    if (pts[i].CmS <= pts[i - 1].CmS) return pts[i - 1].Step;
    const double s = static_cast<double>(pts[i - 1].Step) +
                     static_cast<double>(pts[i].Step - pts[i - 1].Step) *
                         (v - pts[i - 1].CmS) / (pts[i].CmS - pts[i - 1].CmS);
    return halbAufrunden(s);
  }
  return 0;
}

// Continues the curve past its last point with the raw values above it. The maximum keeps it from
// falling: from step 80 at 50, raw values 48 at 90 and 55 at 100 become 50 and 55. The list is
// never empty, since the given last point heads it.
std::vector<obenPunkt> obenPunkte(const TrainLearnedCurve* c, int64_t lastStep, double lastCmS) {
  std::vector<obenPunkt> ext{{lastStep, lastCmS}};
  if (c == nullptr) return ext;
  for (const obenPunkt& r : rohWerte(*c))
    if (r.step > lastStep) ext.push_back({r.step, std::max(r.cmS, ext.back().cmS)});
  return ext;
}

namespace {

// fahrkurveCmS with the lookup inside the fit given.
template <class Innen>
double fahrkurveCmSMit(const TrainLearnedCurve* c, const KurvenPunkte& pts, int64_t step,
                       Innen innen) {
  // Tries the fit first, then a line to 0 below it, then the raw values above it, and only without
  // a usable fit the raw values alone. A fit value of 0 counts as no answer and falls through.
  if (double f = innen(pts, step); f > 0) return f;
  if (pts.size() >= 2) {
    const curvePoint& erst = pts.front();
    const curvePoint& letzt = pts.back();
    // Below the first point the speed shrinks in proportion: from step 10 at 20, step 5 gives 10.
    if (step < erst.Step && erst.CmS > 0)
      return static_cast<double>(step) * erst.CmS / static_cast<double>(erst.Step);
    if (step > letzt.Step && letzt.CmS > 0) {
      const std::vector<obenPunkt> ext = obenPunkte(c, letzt.Step, letzt.CmS);
      for (size_t i = 1; i < ext.size(); ++i) {
        // The point before the one found lies strictly below `step`, so the division has a
        // positive width even if a raw step occurs twice.
        if (ext[i].step < step) continue;
        const double t = static_cast<double>(step - ext[i - 1].step) /
                         static_cast<double>(ext[i].step - ext[i - 1].step);
        return ext[i - 1].cmS + (ext[i].cmS - ext[i - 1].cmS) * t;
      }
      // Above the last known step the speed grows along the line from 0 through that point: 55 at
      // step 100 gives 60.5 at step 110.
      return static_cast<double>(step) * ext.back().cmS / static_cast<double>(ext.back().step);
    }
  }
  return rohCmSForStep(c, step);
}

// fahrkurveCmS over points that rise by step (as the fits make them), halving to the step.
double steigendCmS(const TrainLearnedCurve* c, const KurvenPunkte& pts, int64_t step) {
  const double r = fahrkurveCmSMit(c, pts, step, &sortiertCmSBei);
#ifndef NDEBUG
  const double frisch = fahrkurveCmS(c, pts, step);
  assert(std::bit_cast<uint64_t>(r) == std::bit_cast<uint64_t>(frisch) ||
         (std::isnan(r) && std::isnan(frisch)));
#endif
  return r;
}

// Equal neighbours pass too. That is enough, because halving and the search from the front then
// stop at the same point.
bool steigtJeStufe(const KurvenPunkte& pts) {
  return std::is_sorted(pts.begin(), pts.end(),
                        [](const curvePoint& a, const curvePoint& b) { return a.Step < b.Step; });
}

}  // namespace

double fahrkurveCmS(const TrainLearnedCurve* c, const KurvenPunkte& pts, int64_t step) {
  return fahrkurveCmSMit(c, pts, step, &fitCmSForStep);
}

int64_t obenStufe(const std::vector<obenPunkt>& ext, double v) {
  if (ext.empty()) return 0;
  for (size_t i = 1; i < ext.size(); ++i) {
    // Flat stretches are passed over, because no single step belongs to their speed. With 80 at
    // 50, 90 at 50 and 100 at 55, a speed of 52 lands in the last stretch and gives step 94.
    if (v > ext[i].cmS || ext[i].cmS <= ext[i - 1].cmS) continue;
    const double s = static_cast<double>(ext[i - 1].step) +
                     static_cast<double>(ext[i].step - ext[i - 1].step) *
                         (v - ext[i - 1].cmS) / (ext[i].cmS - ext[i - 1].cmS);
    return halbAufrunden(s);
  }
  if (ext.back().cmS <= 0) return 0;
  // A speed above all points is extended in proportion to the last one: 60 against 55 at step 100
  // gives step 109. The result is not limited to the steps the train has.
  return halbAufrunden(v * static_cast<double>(ext.back().step) / ext.back().cmS);
}

int64_t fahrkurveObenStufe(const TrainLearnedCurve* c, const KurvenPunkte& pts, double v) {
  // Speeds up to the end of the fit give 0 here; they belong to fitStepForCmS.
  if (pts.size() < 2 || pts.back().CmS <= 0 || v <= pts.back().CmS) return 0;
  return obenStufe(obenPunkte(c, pts.back().Step, pts.back().CmS), v);
}

double rohCmSForStep(const TrainLearnedCurve* c, int64_t step) {
  if (c == nullptr || step <= 0) return 0;
  std::optional<obenPunkt> unten, oben;
  for (const obenPunkt& r : rohWerte(*c)) {
    if (r.step == step) return r.cmS;
    // Because the raw values rise by step, `unten` ends as the nearest one below, while `oben` is
    // kept from the first one above.
    if (r.step < step) unten = r;
    if (r.step > step && !oben) oben = r;
  }
  const double s = static_cast<double>(step);
  if (unten && oben)
    return unten->cmS + (oben->cmS - unten->cmS) * (s - static_cast<double>(unten->step)) /
                            static_cast<double>(oben->step - unten->step);
  // With a neighbour on one side only, the speed is scaled in proportion to the step. Raw steps
  // are above 0, so the division is defined.
  if (unten) return s * unten->cmS / static_cast<double>(unten->step);
  if (oben) return s * oben->cmS / static_cast<double>(oben->step);
  return 0;
}

std::optional<std::vector<double>> lokParabelAnsicht(const TrainLearnedCurve* c,
                                                     std::string_view fitName, int64_t n) {
  // A curve already driven by its parabola needs no separate view. Otherwise the parabola is shown
  // although it was not chosen, so parabelPasst is not asked.
  if (c == nullptr || fitName == "parabel" || n <= 0) return std::nullopt;
  std::optional<curveParabel> p = curveParabelFit(c);
  if (!p) return std::nullopt;
  std::vector<double> ansicht(static_cast<size_t>(n), 0.0);
  bool gesetzt = false;
  for (const curvePoint& pt : p->Punkte) {
    if (pt.Step < 1 || pt.Step > n) continue;
    // Step 1 sits at index 0, and speeds are rounded to two decimals. Steps beyond the parabola's
    // last point keep 0.
    ansicht[static_cast<size_t>(pt.Step - 1)] = std::round(pt.CmS * 100) / 100;
    gesetzt = true;
  }
  if (!gesetzt) return std::nullopt;
  return ansicht;
}

// --- The cache ---

namespace {

// The open scopes of this thread and the curve last handed out in them (identity 0: none),
// and the speed table last read in them, of its own curve: a lookup through the table keeps
// the table alone, as a copy of the curve's pointer costs two atomic counts on a cold line.
struct rundeStand {
  // Scopes may nest; only the count going back to 0 ends what is remembered.
  int tiefe = 0;
  uint64_t kennung = 0;
  FahrKurve kurve;
  bool steigend = false;  // the curve's points rise by step
  // Kept apart from `kennung`, since the table and the remembered curve may belong to two
  // different curves.
  uint64_t tafelKennung = 0;
  fahrKurveSpeicherT::Tafel tafel;
#ifndef NDEBUG
  // The curve the table was read over, to check the table's answers against.
  FahrKurve tafelKurve;
  bool tafelSteigend = false;
#endif
};
// One per thread, so it is read and written without a lock.
thread_local rundeStand tRunde;

// The place of a step in a speed table; none outside it.
std::optional<size_t> tafelPlatz(int64_t step) {
  if (step < 1 || step > kFahrKurvenTafelStufen) return std::nullopt;
  return static_cast<size_t>(step - 1);
}

[[maybe_unused]] bool bitGleich(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// Whether followerCmSForStep reads the driving curve: else it is 0.
bool hatFahrTempo(const TrainLearnedCurve* c, int64_t step) {
  return c != nullptr && !c->CmPerS.isNull() && step > 0;
}

void merken(uint64_t id, const FahrKurve& k, bool steigend) {
  // Outside a scope nothing may be remembered, as no destructor would come to clear it.
  if (tRunde.tiefe > 0) {
    tRunde.kennung = id;
    tRunde.kurve = k;
    tRunde.steigend = steigend;
  }
}

double cmSIn(const TrainLearnedCurve* c, const FahrKurve& k, bool steigend, int64_t step) {
  return steigend ? steigendCmS(c, *k.punkte, step) : fahrkurveCmS(c, *k.punkte, step);
}

// The speed of `step` kept in the scopes' table of curve `id`; null when it holds none.
const double* rundeTafelBei(uint64_t id, int64_t step) {
  if (tRunde.tiefe <= 0 || tRunde.tafelKennung != id) return nullptr;
  const std::optional<size_t> i = tafelPlatz(step);
  // Bit i stands for step i + 1, so step 5 is tested with mask 16. The mask has 32 bits, which
  // limits how many steps the table may cover.
  if (!i || (tRunde.tafel.gesetzt & (1u << *i)) == 0) return nullptr;
  return &tRunde.tafel.cmS[*i];
}

}  // namespace

fahrKurveRunde::fahrKurveRunde() { ++tRunde.tiefe; }

fahrKurveKopieRunde::fahrKurveKopieRunde(const TrainLearnedCurve& kopie, FahrKurve kurve) {
  tRunde.kennung = kopie.Kennung.wert();
  // Has to come before the move in the next statement, which empties `kurve`.
  tRunde.steigend = kurve.punkte && steigtJeStufe(*kurve.punkte);
  tRunde.kurve = std::move(kurve);
}

fahrKurveRunde::~fahrKurveRunde() {
  // An inner scope leaves everything in place for the outer one. At the end of the outermost,
  // clearing the identities and bits is enough; the old speeds in the table are then unreachable.
  if (--tRunde.tiefe > 0) return;
  tRunde.kennung = 0;
  tRunde.kurve = {};
  tRunde.steigend = false;
  tRunde.tafelKennung = 0;
  tRunde.tafel.gesetzt = 0;
#ifndef NDEBUG
  tRunde.tafelKurve = {};
#endif
}

bool fahrKurveSpeicherT::Eintrag::gilt(const TrainLearnedCurve& c) const {
  // An entry that was never filled has no points and so fails here, even if its zeroes happen to
  // equal the curve's fields.
  return kurve.punkte && steps == c.Steps && vmaxKmh == c.VmaxKmh && scaleDen == c.ScaleDen &&
         cmPerS == c.CmPerS.stand() && samples == c.Samples.stand();
}

fahrKurveSpeicherT::Eintrag& fahrKurveSpeicherT::eintragLocked(const TrainLearnedCurve& c) {
  const uint64_t id = c.Kennung.wert();
  const auto vor = [](const std::pair<uint64_t, Eintrag*>& p, uint64_t k) { return p.first < k; };
  // The index is a sorted list of identities with pointers to the entries, so a lookup touches few
  // cache lines. Both containers have to hold the same identities at all times.
  auto i = std::lower_bound(index_.begin(), index_.end(), id, vor);
  assert(index_.size() == (eintraege_ ? eintraege_->size() : 0));
  if (i != index_.end() && i->first == id) {
    assert(eintraege_ && &eintraege_->at(id) == i->second);
    return *i->second;
  }
  assert(!eintraege_ || !eintraege_->contains(id));
  // At the limit the whole cache is dropped instead of choosing a victim. That destroys every
  // entry, so the index is emptied with it and the insert position is set anew. References to
  // entries from earlier calls end here too.
  if (!eintraege_ || eintraege_->size() >= kFahrKurvenSpeicherGrenze) {
    eintraege_.emplace();
    index_.clear();
    i = index_.end();
  }
  Eintrag& e = (*eintraege_)[id];
  // The index keeps plain pointers, so the container behind it must not move its entries when it
  // grows.
  index_.insert(i, {id, &e});
  return e;
}

const FahrKurve& fahrKurveSpeicherT::kurveLocked(Eintrag& e, const TrainLearnedCurve& c,
                                                 Rechnen compute) {
  if (e.gilt(c)) return e.kurve;
  ++rechnungen_;
  // Runs while the mutex is held, so `compute` must not ask this cache again. The entry's numbers
  // are written only afterwards: should it throw, the entry does not pass for the new curve.
  FahrKurve k = compute(&c);
  e.cmPerS = c.CmPerS.stand();
  e.samples = c.Samples.stand();
  e.steps = c.Steps;
  e.vmaxKmh = c.VmaxKmh;
  e.scaleDen = c.ScaleDen;
  e.steigend = k.punkte && steigtJeStufe(*k.punkte);
  e.kurve = std::move(k);
  // The speeds by step belong to the old points and would otherwise be served for the new ones.
  e.tafel.gesetzt = 0;
  return e.kurve;
}

double fahrKurveSpeicherT::cmSMerkenLocked(Eintrag& e, const FahrKurve& k,
                                           const TrainLearnedCurve& c, int64_t step) {
  assert(&k == &e.kurve && e.gilt(c));
  const std::optional<size_t> i = tafelPlatz(step);
  if (!i) {
    // A step that the table has no place for is computed each time; the scope then keeps the whole
    // curve, so the next such step needs no lock.
    merken(c.Kennung.wert(), k, e.steigend);
    return cmSIn(&c, k, e.steigend, step);
  }
  const uint32_t bit = 1u << *i;
  if ((e.tafel.gesetzt & bit) == 0) {
    e.tafel.cmS[*i] = cmSIn(&c, k, e.steigend, step);
    e.tafel.gesetzt |= bit;
  }
  assert(bitGleich(e.tafel.cmS[*i], cmSIn(&c, k, e.steigend, step)));
  if (tRunde.tiefe > 0) {
    tRunde.tafelKennung = c.Kennung.wert();
    // The whole table is copied, so the scope also gains the speeds that other callers filled in
    // earlier.
    tRunde.tafel = e.tafel;
#ifndef NDEBUG
    tRunde.tafelKurve = k;
    tRunde.tafelSteigend = e.steigend;
#endif
  }
  return e.tafel.cmS[*i];
}

FahrKurve fahrKurveSpeicherT::holen(const TrainLearnedCurve* c, Rechnen compute) {
  // A null curve has no identity to store under and is computed on every call.
  if (c == nullptr) return compute(nullptr);
  const uint64_t id = c->Kennung.wert();
  // Within a scope the curve is handed out without comparing stand numbers. A scope may therefore
  // only span code that leaves the curve alone; a fold run inside it would still see the fit from
  // before its own writes.
  if (tRunde.tiefe > 0 && tRunde.kennung == id) return tRunde.kurve;
  base::MutexLock lock(mu_);
  Eintrag& e = eintragLocked(*c);
  // A reference into the entry, valid only under the lock; the returned copy is made before the
  // lock is released.
  const FahrKurve& k = kurveLocked(e, *c, compute);
  merken(id, k, e.steigend);
  return k;
}

double fahrKurveSpeicherT::cmSBei(const TrainLearnedCurve* c, int64_t step, Rechnen compute) {
  if (c == nullptr) return fahrkurveCmS(nullptr, *compute(nullptr).punkte, step);
  const uint64_t id = c->Kennung.wert();
  // Cheapest source first: the scope's table, then the scope's curve, and the locked cache last.
  if (const double* v = rundeTafelBei(id, step)) {
    assert(bitGleich(*v, cmSIn(c, tRunde.tafelKurve, tRunde.tafelSteigend, step)));
    return *v;
  }
  if (tRunde.tiefe > 0 && tRunde.kennung == id)
    return cmSIn(c, tRunde.kurve, tRunde.steigend, step);
  base::MutexLock lock(mu_);
  Eintrag& e = eintragLocked(*c);
  const FahrKurve& k = kurveLocked(e, *c, compute);
  // Pure over the curve and the points: nothing here takes a lock.
  return cmSMerkenLocked(e, k, *c, step);
}

bool fahrKurveSpeicherT::Werte::gilt(const TrainLearnedCurve& c) const {
  // The answers kept here also depend on the Hand table, which the check of the curve entry does
  // not compare.
  return steps == c.Steps && vmaxKmh == c.VmaxKmh && scaleDen == c.ScaleDen &&
         cmPerS == c.CmPerS.stand() && samples == c.Samples.stand() && hand == c.Hand.stand();
}

fahrKurveSpeicherT::Werte& fahrKurveSpeicherT::werteLocked(Eintrag& e, const TrainLearnedCurve& c) {
  Werte& w = e.werte;
  if (w.gilt(c)) return w;
  // Both kept answers are dropped together when any number differs, since they share one set of
  // numbers.
  w = Werte{};
  w.cmPerS = c.CmPerS.stand();
  w.samples = c.Samples.stand();
  w.hand = c.Hand.stand();
  w.steps = c.Steps;
  w.vmaxKmh = c.VmaxKmh;
  w.scaleDen = c.ScaleDen;
  return w;
}

double fahrKurveSpeicherT::hoechsteBei(const TrainLearnedCurve& c, Hoechste rechnen) {
  return hoechsteMit(c, [&] { return rechnen(&c); });
}

std::optional<double> fahrKurveSpeicherT::hoechsteGemerkt(const TrainLearnedCurve& c) {
  base::MutexLock lock(mu_);
  return werteLocked(eintragLocked(c), c).hoechste;
}

void fahrKurveSpeicherT::hoechsteMerken(const TrainLearnedCurve& c, double h) {
  base::MutexLock lock(mu_);
  werteLocked(eintragLocked(c), c).hoechste = h;
}

fahrKurveSpeicherT::CmSUndHoechste fahrKurveSpeicherT::cmSUndHoechsteBei(const TrainLearnedCurve& c,
                                                                         int64_t step,
                                                                         Rechnen compute,
                                                                         Hoechste rechnen) {
  const uint64_t id = c.Kennung.wert();
  const bool faehrt = hatFahrTempo(&c, step);
  // The scope's curve is handed out unchecked: as the two lookups one by one do.
  if (faehrt && ((tRunde.tiefe > 0 && tRunde.kennung == id) || rundeTafelBei(id, step)))
    return {cmSBei(&c, step, compute), hoechsteBei(c, rechnen)};
  CmSUndHoechste r;
  {
    // One lock and one entry lookup serve both answers. If the top speed is already kept, the call
    // ends inside this block.
    base::MutexLock lock(mu_);
    Eintrag& e = eintragLocked(c);
    if (faehrt) r.cmS = cmSMerkenLocked(e, kurveLocked(e, c, compute), c, step);
    if (const Werte& w = werteLocked(e, c); w.hoechste) {
      r.hoechste = *w.hoechste;
      return r;
    }
  }
  // The block above has released the mutex by now; hoechsteGemerkt and hoechsteMerken each take it
  // themselves.
  r.hoechste = hoechsteBei(c, rechnen);
  return r;
}

bool fahrKurveSpeicherT::untenBei(const TrainLearnedCurve& c, int64_t n, double langsam,
                                  Unten rechnen) {
  return untenMit(c, n, langsam, [&] { return rechnen(&c, n, langsam); });
}

std::optional<bool> fahrKurveSpeicherT::untenGemerkt(const TrainLearnedCurve& c, int64_t n,
                                                     double langsam) {
  base::MutexLock lock(mu_);
  const Werte& w = werteLocked(eintragLocked(c), c);
  // Only the last pair is kept, and it has to match exactly: another `n` or a slightly different
  // speed counts as not known.
  if (w.untenWert && w.untenWert->n == n && w.untenWert->langsam == langsam)
    return w.untenWert->ja;
  return std::nullopt;
}

void fahrKurveSpeicherT::untenMerken(const TrainLearnedCurve& c, int64_t n, double langsam,
                                     bool ja) {
  base::MutexLock lock(mu_);
  werteLocked(eintragLocked(c), c).untenWert = Werte::unten{n, langsam, ja};
}

void fahrKurveSpeicherT::vorladen(const TrainLearnedCurve& c) {
  const uint64_t id = c.Kennung.wert();
  const auto vor = [](const std::pair<uint64_t, Eintrag*>& p, uint64_t k) { return p.first < k; };
  base::MutexLock lock(mu_);
  auto i = std::lower_bound(index_.begin(), index_.end(), id, vor);
  // A curve the cache does not know is left alone; no entry is created merely for loading ahead.
  if (i != index_.end() && i->first == id) base::bereichInL2Vorladen(i->second, sizeof(Eintrag));
}

size_t fahrKurveSpeicherT::groesse() {
  base::MutexLock lock(mu_);
  return eintraege_ ? eintraege_->size() : 0;
}

uint64_t fahrKurveSpeicherT::rechnungen() {
  base::MutexLock lock(mu_);
  return rechnungen_;
}

void fahrKurveSpeicherT::leeren() {
  base::MutexLock lock(mu_);
  // Entries and index go together, as the index points into the entries. The count of computations
  // is kept.
  eintraege_.reset();
  index_.clear();
}

fahrKurveSpeicherT& fahrKurveSpeicher() {
  // Created on first use and never destroyed, so it can still be asked while other static objects
  // are being torn down.
  static fahrKurveSpeicherT* s = new fahrKurveSpeicherT();
  return *s;
}

FahrKurve fahrKurveVoll(const TrainLearnedCurve* c) {
  return fahrKurveSpeicher().holen(c, &fahrKurveRechnen);
}

std::shared_ptr<const KurvenPunkte> fahrKurve(const TrainLearnedCurve* c) {
  return fahrKurveVoll(c).punkte;
}

std::string fahrKurveName(const TrainLearnedCurve* c) { return fahrKurveVoll(c).name; }

// --- Readers ---

double followerCmSForStep(const TrainLearnedCurve* c, int64_t step) {
  // Step 0 and below, a null curve and a null speed table answer 0 without touching the cache.
  if (!hatFahrTempo(c, step)) return 0;
  return fahrKurveSpeicher().cmSBei(c, step, &fahrKurveRechnen);
}

double followerHopCmSForStep(const TrainLearnedCurve* c, std::string_view hopKey, int64_t step) {
  if (c == nullptr || hopKey.empty()) return 0;
  auto hop = c->Hops.find(std::string(hopKey));
  if (hop == c->Hops.end()) return 0;
  auto it = hop->second.find(stufenSchluessel(step));
  // An unknown hop, an unknown step and a stored speed not above 0 all give 0.
  return it != hop->second.end() && it->second > 0 ? it->second : 0;
}

// --- Folds ---

double retuneOben::wert(int64_t step) const {
  // The larger of two lines: the one from 0 through the highest measured step, and the one leaving
  // that step with slope `steig`. With hi = 100 and fitHi = 50, step 110 gives 55 for a slope of
  // 0.3 and 56 for 0.6.
  const double s = static_cast<double>(step);
  return std::max(fitHi / static_cast<double>(hi) * s,
                  fitHi + static_cast<double>(step - hi) * steig);
}

std::optional<retuneOben> retuneObenRegel(const TrainLearnedCurve* c) {
  if (c == nullptr) return std::nullopt;
  // The highest measured step, without laying the measured steps out.
  int64_t hi = 0;
  auto p = c->Samples.begin();
  for (const auto& [k, v] : c->CmPerS) {
    const int64_t* n = wertBeiSchluessel(p, c->Samples.end(), k);
    if (v <= 0 || n == nullptr || *n <= 0) continue;
    if (std::optional<int64_t> s = stufeAusSchluessel(k)) hi = std::max(hi, *s);
  }
  if (hi <= 0) return std::nullopt;
  const std::shared_ptr<const KurvenPunkte> fit = fahrKurve(c);
  const double fitHi = fitCmSForStep(*fit, hi);
  // The fit needs two measured rows, so a curve with a single one ends here without a rule.
  if (fitHi <= 0) return std::nullopt;
  const int64_t n = c->Steps < 2 ? 28 : std::min<int64_t>(c->Steps, 126);
  // The slope is taken over a seventh of the steps, but at least 2: 18 steps for 126, 4 for 28,
  // and 2 for 10.
  const int64_t d = std::max<int64_t>(2, n / 7);
  const double e = fitCmSForStep(*fit, hi - d);
  // The slope starts as that of the line through 0 and stays so when no usable second point is
  // found.
  retuneOben r{hi, fitHi, fitHi / static_cast<double>(hi)};
  // The lower point has to lie on the fit and not above the upper one. Speeds of 50 at step 100
  // and 45.5 at step 82 give (50 - 45.5) / 18 = 0.25.
  if (hi - d > 0 && e > 0 && fitHi >= e) r.steig = (fitHi - e) / static_cast<double>(d);
  return r;
}

void applyCappedMean(TrainLearnedCurve* c, int64_t step, double x) {
  const std::string key = stufenSchluessel(step);
  // Entries that are there are written through `setzen`, the lookups write nothing: a reader
  // of the curve then looks at the entries written alone.
  c->CmPerS.nichtNull();
  c->Samples.nichtNull();
  const project::StufenTabelle<double>& werte = c->CmPerS;
  const project::StufenTabelle<int64_t>& proben = c->Samples;
  const auto p = proben.find(key);
  // The count includes the sample now being added, and it is stored without a limit; only the
  // weight below is capped.
  const int64_t n = (p == proben.end() ? 0 : p->second) + 1;
  const auto alt = werte.find(key);
  // A first sample replaces whatever stood there, including a value merely derived for the step.
  // After that a running mean is kept whose newest sample never weighs less than an eighth: 24
  // onto 20 gives 22 as the second sample and 20.5 from the eighth on.
  double neu = x;
  if (alt != werte.end() && n > 1)
    neu = alt->second + (x - alt->second) / static_cast<double>(std::min<int64_t>(n, 8));
  if (alt != werte.end())
    c->CmPerS.setzen(alt, neu);
  else
    c->CmPerS[key] = neu;
  if (p != proben.end())
    c->Samples.setzen(p, n);
  else
    c->Samples[key] = n;
  // Comes after both writes, because the new speed and count may change which step serves as
  // reference.
  retuneBootstrapCmS(c);
}

void retuneBootstrapCmS(TrainLearnedCurve* c) {
  if (c == nullptr || c->CmPerS.empty() || c->Samples.empty()) return;
  project::GeisterAnkerRaeumen(*c);
  int64_t refStep = 0, refN = 0;
  double refV = 0;
  // The sample counts are read beside the speeds, in the key order both tables share.
  const project::StufenTabelle<int64_t>& proben = c->Samples;
  const project::StufenTabelle<double>& werte = c->CmPerS;
  auto p = proben.begin();
  for (const auto& [k, v] : werte) {
    const int64_t* pn = wertBeiSchluessel(p, proben.end(), k);
    const int64_t n = pn == nullptr ? 0 : *pn;
    if (n <= 0 || v <= 0) continue;
    std::optional<int64_t> s = stufeAusSchluessel(k);
    if (!s || *s <= 0) continue;
    // The reference is the step with the most samples; on a tie the higher step wins.
    if (n > refN || (n == refN && *s > refStep)) {
      refStep = *s;
      refN = n;
      refV = v;
    }
  }
  if (refStep == 0) return;
  const double ratio = refV / static_cast<double>(refStep);
  // Only steps without samples are rewritten below, and the fit is built from steps with samples,
  // so asking once before the loop is enough.
  const std::optional<retuneOben> oben = retuneObenRegel(c);
  // The first walk has moved the iterator to the back, and it cannot go backwards, so it starts
  // over.
  p = proben.begin();
  for (auto it = werte.begin(); it != werte.end(); ++it) {
    if (const int64_t* pn = wertBeiSchluessel(p, proben.end(), it->first);
        pn != nullptr && *pn >= 1)
      continue;
    std::optional<int64_t> s = stufeAusSchluessel(it->first);
    if (!s || *s <= 0) continue;
    // Unmeasured steps up to the highest measured one follow the line through 0 and the reference:
    // 20 at step 40 puts step 30 at 15. Steps above it follow the rule for the upper end, if there
    // is one.
    const double v = oben && *s > oben->hi ? oben->wert(*s) : static_cast<double>(*s) * ratio;
    // A value that stays bit for bit is not written, so the table's readers need not look.
    if (std::bit_cast<uint64_t>(v) != std::bit_cast<uint64_t>(it->second))
      c->CmPerS.setzen(it, v);
  }
}

void applyCappedMeanHop(TrainLearnedCurve* c, std::string_view hopKey, int64_t step, double x) {
  if (c == nullptr || hopKey.empty()) return;
  const std::string hop(hopKey);
  const std::string key = stufenSchluessel(step);
  c->Hops.setNotNull();
  c->HopSamples.setNotNull();
  // Creates the hop's tables on its first sample.
  project::StufenTabelle<double>& werte = c->Hops[hop];
  project::StufenTabelle<int64_t>& proben = c->HopSamples[hop];
  werte.setNotNull();
  proben.setNotNull();
  auto pn = proben.find(key);
  const int64_t n = (pn == proben.end() ? 0 : pn->second) + 1;
  auto alt = werte.find(key);
  // The same running mean as in applyCappedMean, but the newest sample's weight falls as low as a
  // fortieth, so a long series settles more firmly. No other step is derived from the result.
  double neu = x;
  if (alt != werte.end() && n > 1)
    neu = alt->second + (x - alt->second) / static_cast<double>(std::min<int64_t>(n, 40));
  werte[key] = neu;
  proben[key] = n;
}

}  // namespace talvor::kennlinie
