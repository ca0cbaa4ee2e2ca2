#include "server/fahren/tempo.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "base/text_trim.h"
#include "base/vorladen.h"
#include "base/zahl.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/modell.h"
#include "project/normalize.h"

namespace talvor::server {

namespace {

constexpr double kCmSProKmh = 27.77777777777778;

double sekunden(base::Duration d) { return std::chrono::duration<double>(d).count(); }

base::Duration alsDauer(double s) {
  return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s));
}

// The raw table's step for a speed (the last fallback; at least 1).
int64_t rohStufe(const TrainLearnedCurve& curve, double v) {
  struct eintrag {
    int64_t step;
    double cmS;
  };
  std::optional<eintrag> unten, oben;
  for (const auto& [k, c] : curve.CmPerS) {
    std::optional<int64_t> s = kennlinie::stufeAusSchluessel(k);
    if (!s || *s <= 0 || !(c > 0)) continue;
    // Among equal speeds the lowest step counts on both sides (the map walks keys as text, so
    // compare steps, not the walk order).
    if (c <= v && (!unten || c > unten->cmS || (c == unten->cmS && *s < unten->step)))
      unten = eintrag{*s, c};
    if (c >= v && (!oben || c < oben->cmS || (c == oben->cmS && *s < oben->step)))
      oben = eintrag{*s, c};
  }
  int64_t r = 0;
  if (!unten) {
    if (oben)
      r = base::halbAufrundenBegrenzt(static_cast<double>(oben->step) * v / oben->cmS);
  } else if (oben && oben->cmS != unten->cmS) {
    r = base::halbAufrundenBegrenzt(static_cast<double>(unten->step) +
                                    (v - unten->cmS) *
                                        static_cast<double>(oben->step - unten->step) /
                                        (oben->cmS - unten->cmS));
  } else {
    r = base::halbAufrundenBegrenzt(static_cast<double>(unten->step) * v / unten->cmS);
  }
  return std::max<int64_t>(r, 1);
}

}  // namespace

// --- Scale ---

double nennerOder87(double d) { return d > 0 && std::isfinite(d) ? d : 87; }

double nennerVon(const FollowerSpeed* speed) {
  return nennerOder87(speed != nullptr ? speed->Nenner : 0);
}

double nennerDerSpur(const json::Value& model) { return nennerOder87(project::SpurNenner(model)); }

double kmhZuCmS(double kmh, double d) {
  if (!(kmh > 0)) return 0;
  return kmh * kCmSProKmh / nennerOder87(d);
}

double cmSZuKmh(double cmS, double d) {
  if (!(cmS > 0)) return 0;
  return cmS * nennerOder87(d) * 3600 / 100000;
}

double kmhGanz(double cmS, double d) {
  return static_cast<double>(base::rundenBegrenzt(cmSZuKmh(cmS, d)));
}

double followerLeineCmS(double d) { return std::max(1666.6666666666667 / nennerOder87(d), 40.0); }

int64_t automatikMaxKmh(const json::Value& model) {
  const double d = nennerDerSpur(model);
  const double v = followerLeineCmS(d);
  // The small epsilon keeps a product that should be whole (125.28 → 125, 60.0 → 60) from
  // falling one below through rounding.
  return base::ganzBegrenzt(std::floor(v * d * 3600 / 100000 + 1e-9));
}

// --- Steps ---

namespace {

// stepForCmS; `fit` gets the fit's own step when the fit gave the answer, else 0.
int64_t stufeFuer(const TrainLearnedCurve* curve, int64_t maxStep, double cmS, int64_t& fit) {
  fit = 0;
  if (curve == nullptr || curve->CmPerS.isNull() || !(cmS > 0)) return 0;
  const auto deckel = [maxStep](int64_t s) { return maxStep >= 1 ? std::min(s, maxStep) : s; };
  const std::shared_ptr<const kennlinie::KurvenPunkte> pts = kennlinie::fahrKurve(curve);
  if (int64_t s = kennlinie::fitStepForCmS(*pts, cmS); s > 0) {
    fit = s;
    return deckel(s);
  }
  if (pts->size() >= 2 && pts->front().CmS > 0 && cmS < pts->front().CmS) {
    const int64_t s = std::max<int64_t>(
        1, base::halbAufrundenBegrenzt(static_cast<double>(pts->front().Step) * cmS /
                                       pts->front().CmS));
    return deckel(s);
  }
  if (int64_t s = kennlinie::fahrkurveObenStufe(curve, *pts, cmS); s > 0) return deckel(s);
  return deckel(rohStufe(*curve, cmS));
}

// A fit's step for one speed of one curve, with what the driving-curve cache checks before it
// hands out the curve it keeps: the curve's identity, step count, top speed, scale and the stand
// numbers of its speed and sample tables. While they are all the same the cache hands out the
// same points, and the fit over them gives the same step.
struct fitGemerkt {
  uint64_t kennung = 0;
  uint64_t cmPerS = 0;
  uint64_t samples = 0;
  int64_t steps = 0;
  double vmaxKmh = 0;
  double scaleDen = 0;
  double cmS = 0;
  int64_t stufe = 0;

  bool gilt(const TrainLearnedCurve& c, double v) const {
    return kennung == c.Kennung.wert() && cmS == v && cmPerS == c.CmPerS.stand() &&
           samples == c.Samples.stand() && steps == c.Steps && vmaxKmh == c.VmaxKmh &&
           scaleDen == c.ScaleDen;
  }
};

// Two places per curve, by its identity (a rare clash only costs the fit): a decision mostly asks
// for the speed of the last tick again, and the points lie cold since then, behind the cache's
// lock, its index and the count of a shared pointer. Identities are drawn in steps (a copied
// project draws one for each of its curves): the identity times the golden ratio, whose top bits
// spread such a row evenly, picks the pair, where a plain remainder puts a row of step 4 on a
// quarter of the places and their trains' curves push each other out every tick.
constexpr int kFitPaarBits = 7;
struct fitPaar {
  std::array<fitGemerkt, 2> platz;
  // The place asked last, which a new curve does not take.
  uint8_t zuletzt = 0;
};
thread_local std::array<fitPaar, size_t{1} << kFitPaarBits> tFits;

thread_local uint64_t tFitRechnungen = 0;

fitPaar& fitPaarVon(uint64_t kennung) {
  return tFits[static_cast<size_t>((kennung * 0x9E3779B97F4A7C15ULL) >> (64 - kFitPaarBits))];
}

}  // namespace

int64_t stepForCmS(const TrainLearnedCurve* curve, int64_t maxStep, double cmS) {
  int64_t fit = 0;
  return stufeFuer(curve, maxStep, cmS, fit);
}

int64_t stepForCmSGemerkt(const TrainLearnedCurve* curve, int64_t maxStep, double cmS) {
  if (curve == nullptr || curve->CmPerS.isNull() || !(cmS > 0)) return 0;
  const uint64_t kennung = curve->Kennung.wert();
  fitPaar& paar = fitPaarVon(kennung);
  // The curve's own place, else the one not asked last.
  const uint8_t i = paar.platz[0].kennung == kennung   ? 0
                    : paar.platz[1].kennung == kennung ? 1
                                                       : static_cast<uint8_t>(1 - paar.zuletzt);
  paar.zuletzt = i;
  fitGemerkt& f = paar.platz[i];
  if (!f.gilt(*curve, cmS)) {
    ++tFitRechnungen;
    int64_t fit = 0;
    const int64_t s = stufeFuer(curve, maxStep, cmS, fit);
    // Only a step of the fit itself is kept: the other answers read more of the curve.
    if (fit > 0)
      f = {kennung, curve->CmPerS.stand(), curve->Samples.stand(), curve->Steps, curve->VmaxKmh,
           curve->ScaleDen, cmS, fit};
    return s;
  }
  const int64_t s = maxStep >= 1 ? std::min(f.stufe, maxStep) : f.stufe;
  assert(s == stepForCmS(curve, maxStep, cmS));
  return s;
}

uint64_t stepForCmSGemerktRechnungen() { return tFitRechnungen; }

void stepForCmSVorladen(const TrainLearnedCurve* curve) {
  if (curve == nullptr) return;
  const fitPaar& paar = fitPaarVon(curve->Kennung.wert());
  base::bereichVorladen(&paar, sizeof paar);
}

int64_t driveStep(const TrainLearnedCurve* curve, int64_t maxStep, int64_t commanded,
                  const std::string& allHalt, int64_t rampAllowance, double allowedCmS) {
  const std::string_view modus = allHalt;
  if (modus == "fast" || modus == "nothalt" || !(allowedCmS > 0)) return 0;
  return driveStepBei(stepForCmS(curve, maxStep, allowedCmS), commanded, allHalt, rampAllowance,
                      allowedCmS);
}

int64_t driveStepBei(int64_t rohStep, int64_t commanded, const std::string& allHalt,
                     int64_t rampAllowance, double allowedCmS) {
  // Views: the words are told apart by their length first, without a comparison call each
  // (this runs for every driving train in every tick).
  const std::string_view modus = allHalt;
  if (modus == "fast" || modus == "nothalt" || !(allowedCmS > 0)) return 0;
  int64_t d = rohStep;
  if (modus == "soft" && commanded >= 0 && commanded < d) d = commanded;
  const int64_t rampe = std::max<int64_t>(commanded, 0) + std::clamp<int64_t>(rampAllowance, 0, 1);
  return std::min(rampe, d);
}

// --- Limit records ---

TempoGrenze grenzeBei(const std::string& art, const std::string& ort, double cmS, double d) {
  return TempoGrenze{.TempoArt = art, .TempoKmh = kmhGanz(cmS, d), .TempoOrt = ort, .stufe = ""};
}

void grenzeIn(TempoGrenze& g, std::string_view art, std::string_view ort, double cmS, double d) {
  g.TempoArt.assign(art);
  g.TempoKmh = kmhGanz(cmS, d);
  g.TempoOrt.assign(ort);
  g.stufe.clear();
}

void grenzeLeeren(TempoGrenze& g) {
  g.TempoArt.clear();
  g.TempoKmh = 0;
  g.TempoOrt.clear();
  g.stufe.clear();
}

TempoGrenze auftragsGrenze(const goOrder& o, const Train* train, double d) {
  TempoGrenze g;
  auftragsGrenzeIn(g, o, train, d);
  return g;
}

void auftragsGrenzeIn(TempoGrenze& g, const goOrder& o, const Train* train, double d) {
  const double leine = o.LimitCmS > 0 ? o.LimitCmS : 40;
  std::string_view art;
  double wunsch = 0;
  if (!o.WishTracked) {
    art = "auftrag";
    wunsch = o.AuftragCmS;
  } else if (train != nullptr) {
    wunsch = kmhZuCmS(train->SpeedKmh, d);
    art = wunsch > 0 ? "vmax" : "vorgabe";
    if (!(wunsch > 0)) wunsch = 25;
  } else {
    art = "vorgabe";
    wunsch = 25;
  }
  if (wunsch > leine + 0.01 && o.MaxCmS >= leine - 0.01) art = "leine";
  grenzeIn(g, art, "", o.MaxCmS, d);
}

std::pair<TempoGrenze, bool> stufenGrenze(const goOrder& o, const TrainLearnedCurve* curve,
                                          int64_t step, double capCmS, double d) {
  if (o.MaxStep <= 0 || step < o.MaxStep) return {TempoGrenze{}, false};
  const double v = kennlinie::followerCmSForStep(curve, o.MaxStep);
  if (!(v > 0) || v >= capCmS - 0.01) return {TempoGrenze{}, false};
  return {grenzeBei(o.TraktionDeckel ? "traktion" : "anschlag", "", v, d), true};
}

TempoGrenze stufeAlsGrenze(const std::string& art, const TrainLearnedCurve* curve, int64_t step,
                           double d, const TempoGrenze& fallback) {
  if (step > 0) {
    const double v = kennlinie::followerCmSForStep(curve, step);
    if (v > 0) return grenzeBei(art, "", v, d);
  }
  return fallback;
}

double hopWeichenLimitCmS(const FollowerSpeed* speed, const routeHop& hop) {
  const double d = nennerVon(speed);
  double r = 0;
  const auto nimm = [&](double kmh) {
    const double v = kmhZuCmS(kmh, d);
    if (v > 0 && (r == 0 || v < r)) r = v;
  };
  for (const follower::FollowerVia& via : hop.Via) {
    if (via.MaxKmh && *via.MaxKmh > 0) nimm(*via.MaxKmh);
    if (via.Diverging) {
      if (via.SlowKmh && *via.SlowKmh > 0) nimm(*via.SlowKmh);
      if (speed != nullptr && speed->Turnout > 0) nimm(speed->Turnout);
    }
  }
  return r;
}

double stationLimitCmS(const stationMap* stations, const std::string& block,
                       const FollowerSpeed* speed) {
  if (stations == nullptr || block.empty()) return 0;
  auto it = stations->find(block);
  if (it == stations->end()) return 0;
  const followerStation& st = *it->second;
  double v = st.VEin;
  if (st.Through.contains(block) || std::string_view(st.Mode) == "durchfahrt") v = st.VMax;
  if (!(v > 0) && speed != nullptr) v = speed->Station;
  if (!(v > 0)) return 0;
  return kmhZuCmS(v, nennerVon(speed));
}

std::string blockAnzeige(const blockKarte& blocks, const std::string& id) {
  auto it = blocks.find(id);
  if (it != blocks.end()) {
    const std::string_view name = base::trimSpace(it->second.Name);
    if (!name.empty()) return std::string(name);
  }
  return "Block " + id;
}

// --- Load classes and braking ---

namespace {

double startFaktor(const Train* train) {
  if (train == nullptr) return 1;
  const std::string_view k = train->Zuglast;
  if (k == "sehrleicht") return 0.5;
  if (k == "leicht") return 0.7;
  if (k == "schwer") return 1.5;
  if (k == "sehrschwer") return 2.25;
  return 1;
}

double bremsA(double last) { return 18 / (1 + std::max(last, 0.0) / 300); }

// The braking deceleration stretched over the soft distance (never above a, never below a/16).
double gestrecktA(double last, double weichCm, double v) {
  const double a = bremsA(last);
  if (weichCm > 0 && v > 0) return std::clamp(v * v / (2 * weichCm), a / 16, a);
  return a;
}

}  // namespace

double zugBremsLast(const Train* train) {
  if (train == nullptr) return 0;
  // A view, as above: asked several times per decision.
  const std::string_view k = train->Zuglast;
  if (k == "schwer") return 150;
  if (k == "sehrschwer") return 375;
  return 0;
}

double zugBremsA(const Train* train) { return bremsA(zugBremsLast(train)); }

double haltWeichA(const Train* train) { return zugBremsA(train) / 3; }

double zugAnfahrCmS2(const Train* train, const FollowerSpeed* speed) {
  return (110 / nennerVon(speed)) / startFaktor(train);
}

double remainingToHalt(const follower::BlockHalt& b, int64_t exitEnd, double x) {
  const double p = follower::brakeTargetCm(b, exitEnd);
  return exitEnd == 1 ? std::max(0.0, p - x) : std::max(0.0, x - p);
}

double remainingToHalt(const FollowerBlock& b, int64_t exitEnd, double x) {
  return remainingToHalt(follower::BlockHalt{b.CmLen, b.BrakeCm, b.BrakeCmRev}, exitEnd, x);
}

double brakeAuthSpeed(double s, double v, double last, double weichCm, double m, double t) {
  if (!(t > 0)) t = 1.5;
  if (s <= t) return 0;
  const double a = gestrecktA(last, weichCm, v);
  const double r = std::min(v, std::sqrt(2 * a * s));
  if (!(m > 0)) m = 6;
  // The creep speed lifts a slow braking curve, never above the train's own top speed: a bound
  // below the creep speed holds.
  return v > 0 ? std::min(v, std::max(r, m)) : std::max(r, m);
}

double zielAuslaufCmS(double s, double v, double last, double weichCm, double t) {
  if (!(t > 0)) t = 1.5;
  const double rest = s - t;
  if (rest <= 0) return 0;
  return std::sqrt(2 * gestrecktA(last, weichCm, v) * rest);
}

bremsHalt bremsHaeltStufe(goOrder& o, const TrainLearnedCurve* curve, int64_t k, int64_t s,
                          bool g, double p, double m) {
  if (!g || k <= 0)
    o.ZielAbwaerts = false;
  else if (s < k)
    o.ZielAbwaerts = true;
  if (g && o.ZielAbwaerts && o.Weich.Gestreckt) {
    if (s > k)
      return {true, "Zielbremsung: es wird nur noch langsamer (weich angefahren, dasselbe Ende)"};
    return {};
  }
  if (k > 0 && s > k && p < m - 0.01) {
    if (g && o.ZielAbwaerts) return {true, "Zielbremsung: es wird nur noch langsamer"};
    const double n = kennlinie::followerCmSForStep(curve, k + 1);
    if (!(n > 0) || n > 0.88 * p)
      return {true, base::sprintf("Bremskurve führt: Stufe %d erst, wenn sie sicher unter dem "
                                  "erlaubten Tempo liegt",
                                  k + 1)};
  }
  return {};
}

double weichAnfahrtCm(const goOrder& o, const Train* train, double f, double m) {
  const double a = o.Weich.Sicher ? o.Weich.AbCm : 0;
  const double w = haltWeichA(train);
  if (f <= 0 || m <= 0 || w <= 0 || f >= a) return f;
  return std::max(f, std::min(a, m * m / (2 * w)));
}

std::string haltWeichGrund(const std::string& label, bool aufsZiel, const std::string& code,
                           double w, double f) {
  if (w <= f) return label;
  std::string r = base::sprintf(
      "Bremskurve %s, weich vor der Anfahrt begonnen (%.0f cm statt %.0f)",
      aufsZiel ? "aufs Ziel" : "aufs Fenster-Ende (dahinter ist nichts gebucht)", w, f);
  if (!code.empty()) r += " — Verlängerung wartet: " + code;
  return r;
}

std::pair<bool, double> fensterKippDeckel(const TrainLearnedCurve* curve, int64_t k, double p) {
  const double v = k > 0 ? kennlinie::followerCmSForStep(curve, k) : 0;
  if ((k > 0 && v <= 0) || p <= v) return {false, 0};
  return {true, v};
}

int64_t anfahrRampe(goOrder* o, const TrainLearnedCurve* curve, base::Time now, double g) {
  if (o == nullptr) return 1;
  const double u = kennlinie::followerCmSForStep(curve, o->Commanded);
  const double n = kennlinie::followerCmSForStep(curve, o->Commanded + 1);
  if (!(g > 0) || !(n > 0)) {
    o->HochSollAt = base::Time{};
    return 1;
  }
  double dt = o->HochSollAt.isZero() ? 0 : sekunden(now.sub(o->HochSollAt));
  if (o->HochSollAt.isZero() || dt < 0 || dt > 1) {
    o->HochSollCmS = u;
    dt = 0;
  }
  o->HochSollAt = now;
  o->HochSollCmS = std::min(std::max(u, o->HochSollCmS + g * dt), n + 0.1 * g);
  return o->HochSollCmS >= n ? 1 : 0;
}

// --- Watchdog ---

double wachhundTempo(const TrainLearnedCurve* curve, int64_t k, double c) {
  if (k <= 0) return 0;
  return wachhundTempo(curve, k, c, kennlinie::gemessenHoechsteCmS(curve));
}

double wachhundTempo(const TrainLearnedCurve* curve, int64_t k, double c, double top) {
  if (k <= 0) return 0;
  double v = kennlinie::followerCmSForStep(curve, k);
  if (top > 0) v = std::min(v, 1.3 * top);
  return std::max(c, v);
}

double wachhundVerbinderCm(const heldRoute* route, const std::string& block) {
  if (route == nullptr || route->hops.empty()) return 0;
  const int64_t letzt = static_cast<int64_t>(route->hops.size()) - 1;
  int64_t i = -2;
  const int64_t h = route->headHop;
  if (h >= -1 && h <= letzt && (h == -1 || route->hops[static_cast<size_t>(h)].Block == block)) {
    i = h;
  } else {
    i = follower::hopIndex(route, block);
    if (i == -2 && block == route->from) i = -1;
  }
  if (i < -1 || i + 1 > letzt) return 0;
  const double c = route->hops[static_cast<size_t>(i + 1)].ConnCm;
  return c > 0 ? c : 0;
}

base::Duration wachhundFrist(double l, double c, double v, double s, double r, double z,
                             double a) {
  double h = v > 0 ? 3 * (l + c) / v + 8 + std::max(s, 0.0) : 8;
  h = std::clamp(std::isnan(h) ? 8.0 : h, 8.0, 180.0);
  if (a > 0) h = std::min(h, std::max((r - z - 40) / a, 8.0));
  return alsDauer(h);
}

double wachhundLangsamCmS(const TrainLearnedCurve* curve, int64_t k, double top) {
  if (k <= 0) return 0;
  if (top > 0) {
    const double v = std::min(kennlinie::followerCmSForStep(curve, k), 1.3 * top);
    if (v > 0) return v / 1.3;
  }
  return kWachhundLangsamCmS;
}

base::Duration wachhundKontaktFrist(double l, double c, double v, double s) {
  if (!(l > 0) || !(v > 0)) return base::Duration::zero();
  double h = (l + std::max(c, 0.0)) / v + 8 + std::max(s, 0.0);
  const double hoechstens = std::chrono::duration<double>(kWachhundKontaktHoechstens).count();
  h = std::isnan(h) ? hoechstens : std::min(h, hoechstens);
  return alsDauer(h);
}

namespace {

// The index of the hop the head is in as wachhundVerbinderCm finds it; -2 for none.
int64_t wachhundHopIndex(const heldRoute* route, const std::string& block) {
  const int64_t letzt = static_cast<int64_t>(route->hops.size()) - 1;
  const int64_t h = route->headHop;
  if (h >= -1 && h <= letzt && (h == -1 || route->hops[static_cast<size_t>(h)].Block == block))
    return h;
  int64_t i = follower::hopIndex(route, block);
  if (i == -2 && block == route->from) i = -1;
  return i;
}

}  // namespace

std::string wachhundBlockName(const blockKarte& blocks, const std::string& id) {
  auto it = blocks.find(id);
  if (it != blocks.end()) {
    const std::string_view name = base::trimSpace(it->second.Name);
    if (!name.empty()) return std::string(name);
  }
  return id;
}

std::string wachhundNaechsterMelder(const heldRoute* route, const blockKarte& blocks,
                                    const std::string& block) {
  if (route == nullptr || route->hops.empty()) return "";
  const int64_t i = wachhundHopIndex(route, block);
  if (i < -1 || i + 1 >= static_cast<int64_t>(route->hops.size())) return "";
  const std::string& naechster = route->hops[static_cast<size_t>(i + 1)].Block;
  auto it = blocks.find(naechster);
  if (it == blocks.end()) return "";
  std::string adressen;
  for (const follower::FollowerMelder& m : it->second.Melders) {
    if (m.Addr.empty()) continue;
    adressen += (adressen.empty() ? "" : "/") + m.Addr;
  }
  if (adressen.empty()) return "";
  return "Melder " + adressen + " von " + wachhundBlockName(blocks, naechster);
}

}  // namespace talvor::server
