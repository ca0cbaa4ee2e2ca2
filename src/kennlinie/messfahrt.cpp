/*
 * Plans the measuring of a train's speed curve and judges how far it has come. The ladder
 * functions work on a messfahrtState: naechsteStufe picks the next rung and strikes hopeless ones,
 * messfahrtRungZeilen reports the result of each rung once. The support-step functions derive a
 * plan from the step count, shorten it to the speed limits, and einmessStandIn sets it against the
 * recorded passes to give a phase and the open steps. The last group checks single measured values
 * and merges them into a locomotive's stored curve.
 */
#include "kennlinie/messfahrt.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>

#include "base/format.h"
#include "einheit/einheit.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/fenster.h"
#include "kennlinie/vertrauen.h"

namespace talvor::kennlinie {

namespace {

// 60 km/h in the scale: above 27.78 the leash is slower than 60 cm/s, and slow steps get a
// probe rung of their own.
bool leineLangsam(double nenner) { return 1666.6666666666667 / nenner < 60; }

// A missing or invalid scale denominator counts as 87 throughout.
double nennerOder87(double nenner) { return nenner > 0 ? nenner : 87; }

double kmh(double cmS, double nenner) { return cmS > 0 ? cmS * 0.036 * nennerOder87(nenner) : 0; }

bool enthaelt(const std::vector<int64_t>& l, int64_t v) {
  return std::find(l.begin(), l.end(), v) != l.end();
}

std::string ruheSchluessel(const std::string& block, int64_t step) {
  // Setting, releasing and asking a rest must build the same key, such as "B1#14".
  return block + "#" + std::to_string(step);
}

}  // namespace

messfahrtLeiterStufen messfahrtLeiter(int64_t stufen, double nenner) {
  const int64_t d = stufen < 2 ? 28 : std::min<int64_t>(stufen, 126);
  nenner = nennerOder87(nenner);
  messfahrtLeiterStufen r;
  // The probe rung comes first and may fall together with a rung of the low tail, which `sprosse`
  // then leaves out.
  if (leineLangsam(nenner)) r.leiter.push_back(std::max<int64_t>(2, (d + 3) / 7));
  auto sprosse = [&](int64_t p) {
    // The rungs are set for 28 steps and scaled to the real count. With 28 steps and denominator
    // 87 the ladder is 4, 7, 10, 14, 18, 21, 25, 28, then 6 and 2; with 126 steps, 7 becomes 31.5
    // and rounds to 32.
    const auto v = static_cast<int64_t>(std::round(static_cast<double>(p * d) / 28.0));
    const int64_t s = std::clamp<int64_t>(v, 2, d);
    if (!enthaelt(r.leiter, s)) r.leiter.push_back(s);
  };
  for (int64_t p : {7, 10, 14, 18, 21, 25, 28}) sprosse(p);
  // Auf marks where the rising part ends; the limit check in naechsteStufe applies only to rungs
  // before it.
  r.auf = static_cast<int64_t>(r.leiter.size());
  for (int64_t p : {6, 4, 2}) sprosse(p);
  return r;
}

messfahrtState neuerMessfahrtState(int64_t stufen, base::Time jetzt, double nenner) {
  messfahrtState st;
  messfahrtLeiterStufen l = messfahrtLeiter(stufen, nenner);
  st.Seit = jetzt;
  st.Leiter = std::move(l.leiter);
  st.Auf = l.auf;
  return st;
}

BelegPaar messfahrtGesetzt(const TrainLearnedCurve* curve, int64_t step, bool forward) {
  if (curve == nullptr || step < 2) return {};
  return juengstesBelegPaar(stufenSicht::direkt(curve).belege(step, forward));
}

void messfahrtBelegeRaeumen(TrainLearnedCurve* curve, const std::vector<int64_t>& leiter) {
  if (curve == nullptr) return;
  // The entry of a step holds the passes of both directions, so both are lost. Neighbouring steps
  // off the ladder keep theirs.
  for (int64_t s : leiter) curve->BlockBelege.erase(stufenSchluessel(s));
}

// Returns the first rung in ladder order that is neither set nor struck, or 0 when none is left.
// It changes `st`: rungs that failed too often or lie over a limit are struck with their reason on
// the way. The attempts are only read here.
int64_t naechsteStufe(messfahrtState& st, const TrainLearnedCurve* curve, bool forward,
                      int64_t stufen, const messfahrtGrenzen& g) {
  const auto n = static_cast<int64_t>(st.Leiter.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t r = st.Leiter[static_cast<size_t>(i)];
    if (st.Gestrichen[r] || messfahrtGesetzt(curve, r, forward).gefunden) continue;
    if (st.Versuche[r] >= 4) {
      st.Gestrichen[r] = true;
      st.Grund[r] = "versuche";
      continue;
    }
    // The low tail is driven without a limit check, and without a curve there is no speed to
    // check.
    if (i >= st.Auf || curve == nullptr) return r;
    const double f = einmessAnnCmS(curve, r, forward, stufen, g.leine);
    const double v = followerCmSForStep(curve, r);
    // The tiny factors absorb rounding, so a speed equal to its limit passes. The announced speed
    // is held against the layout limit only while it stays below the leash. With a cap of 30 cm/s,
    // a rung at 31 is over.
    const bool drueber = (g.cap > 0 && v > g.cap * 1.000000001) ||
                         (g.anlage > 0 && g.leine > 0 && f > 0 && f < g.leine * 0.999999999 &&
                          f > g.anlage * 1.000000001);
    if (!drueber) return r;
    // Every higher rung of the rising part runs faster still; the low tail stays.
    for (int64_t j = i; j < st.Auf && j < n; ++j) {
      const int64_t s = st.Leiter[static_cast<size_t>(j)];
      if (st.Gestrichen[s]) continue;
      st.Gestrichen[s] = true;
      st.Grund[s] = "grenze";
    }
  }
  return 0;
}

int64_t erledigt(const messfahrtState& st, const TrainLearnedCurve* curve, bool forward) {
  int64_t n = 0;
  for (int64_t r : st.Leiter) {
    // Looked up with find because the state is const here; a rung without an entry is simply not
    // struck.
    auto g = st.Gestrichen.find(r);
    if ((g != st.Gestrichen.end() && g->second) || messfahrtGesetzt(curve, r, forward).gefunden)
      ++n;
  }
  return n;
}

std::string leiterText(const messfahrtState& st) {
  std::string t;
  for (int64_t r : st.Leiter) {
    if (!t.empty()) t += " → ";
    t += std::to_string(r);
  }
  return t;
}

std::vector<std::string> messfahrtRungZeilen(messfahrtState& st, const TrainLearnedCurve* curve,
                                             bool forward, double nenner) {
  std::vector<std::string> zeilen;
  const auto n = static_cast<int64_t>(st.Leiter.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t r = st.Leiter[static_cast<size_t>(i)];
    if (st.Gemeldet[r]) continue;
    // A rung that is set is reported as set even if it had been struck before.
    if (const BelegPaar p = messfahrtGesetzt(curve, r, forward); p.gefunden) {
      st.Gemeldet[r] = true;
      zeilen.push_back(einheit::Satz(base::sprintf(
          "Messfahrt: FS %d %s gesetzt — %.0f km/h (Leiter %d von %d)", r,
          forward ? "vorwärts" : "rückwärts", einheit::Wert(kmh(p.cmS, nenner)), i + 1, n)));
    } else if (st.Gestrichen[r]) {
      st.Gemeldet[r] = true;
      zeilen.push_back(base::sprintf(
          "Messfahrt: FS %d gestrichen — %s", r,
          st.Grund[r] == "versuche"
              ? base::sprintf("nach %d Anläufen kein sauberes Paar — übersprungen", 4)
              : std::string("über der Obergrenze (Anlagen-Tempo, Vmax oder Leine) — wird nicht "
                            "gefahren")));
    }
  }
  return zeilen;
}

void einmessRuheMerken(einmessRuhe& ruhe, const std::string& block, int64_t step,
                       const std::string& kategorie, base::Time jetzt) {
  if (block.empty() || step <= 0) return;
  einmessRuheStand& r = ruhe[ruheSchluessel(block, step)];
  // Repeated failures of the same kind lengthen the rest, while a different kind starts again at
  // one.
  r.Versuche = r.Kategorie == kategorie ? r.Versuche + 1 : 1;
  r.Kategorie = kategorie;
  int64_t minuten = 2;
  // The rest doubles with each failure and is capped at an hour: 2, 4, 8, 16, 32, then 60 minutes.
  for (int64_t i = 1; i < r.Versuche && minuten < 60; ++i) minuten *= 2;
  r.Bis = jetzt.add(std::chrono::minutes(std::min<int64_t>(minuten, 60)));
}

void einmessRuheLoesen(einmessRuhe& ruhe, const std::string& block, int64_t step) {
  ruhe.erase(ruheSchluessel(block, step));
}

std::string einmessRuheGrund(const einmessRuhe& ruhe, const std::string& block,
                             const std::string& label, int64_t step, base::Time jetzt) {
  auto it = ruhe.find(ruheSchluessel(block, step));
  // An empty text means the step may be tried. The rest is over exactly at Bis.
  if (it == ruhe.end() || !jetzt.before(it->second.Bis)) return {};
  // Rounded to whole minutes but never shown as 0: 20 s left still reads as 1 min, 90 s as 2.
  const double rest = std::max(
      1.0, std::round(std::chrono::duration<double>(it->second.Bis.sub(jetzt)).count() / 60));
  return base::sprintf("Stufe %d in %s: %d vergeblich, Ruhe noch %.0f min", step, label,
                       it->second.Versuche, rest);
}

int64_t einmessN(int64_t stufen) {
  // Counts below 2 fall back to 28 steps, counts above 126 are cut to 126.
  const int64_t n = std::clamp<int64_t>(stufen, 0, 126);
  return n < 2 ? 28 : n;
}

einmessStuetz einmessStuetzstufen(int64_t stufen, double nenner) {
  const int64_t n = einmessN(stufen);
  einmessStuetz s;
  // For 28 steps this gives middle 14, slow 7, fast 21 and, with denominator 87, probe 4; for 126
  // steps 63, 32, 95 and 18. With a middle of 2 or less there is no room for the outer steps and
  // they stay 0.
  s.mitte = (n + 1) / 2;
  if (s.mitte > 2) {
    const int64_t e = (s.mitte + 1) / 2;
    s.langsam = e;
    s.schnell = std::min(n, s.mitte + e);
  }
  const int64_t t = std::max<int64_t>(2, (n + 3) / 7);
  if (leineLangsam(nennerOder87(nenner)) && t < s.mitte) s.tastpunkt = t;
  return s;
}

namespace {

// The raster steps of `n` steps as counted by einmessN, rising, each handed to `f`.
template <class F>
void rasterSchritte(int64_t n, F f) {
  // Up to 28 steps, every step from 2 on is a raster step. Above that it is every fifth from 6,
  // with the last step added if the stride misses it: 100 steps end in 96, 100, while 126 is hit
  // exactly.
  if (n <= 28) {
    for (int64_t s = 2; s <= n; ++s) f(s);
    return;
  }
  int64_t letzter = 0;
  for (int64_t s = 6; s <= n; s += 5) f(letzter = s);
  if (letzter != n) f(n);
}

}  // namespace

std::vector<int64_t> einmessRaster(int64_t stufen) {
  std::vector<int64_t> r;
  rasterSchritte(einmessN(stufen), [&r](int64_t s) { r.push_back(s); });
  return r;
}

einmessGrenzenWerte einmessGrenzen(double zugKmh, const follower::FollowerSpeed* sp,
                                   double nenner) {
  einmessGrenzenWerte g;
  // The caller's denominator wins over the one in the speed settings.
  g.nenner = nenner > 0 ? nenner : sp && sp->Nenner > 0 ? sp->Nenner : 87;
  const double eigener = sp && sp->Nenner > 0 ? sp->Nenner : 87;
  auto cmS = [](double kmh, double n) { return kmh * 100000 / 3600 / n; };
  // 60 km/h in the scale, but at least 40 cm/s: with denominator 87 the 19.2 cm/s are raised to
  // 40. Train and layout speed can only lower the upper limit from there.
  g.physisch = std::max(1666.6666666666667 / g.nenner, 40.0);
  g.ober = g.physisch;
  if (zugKmh > 0) g.ober = std::min(g.ober, cmS(zugKmh, g.nenner));
  g.anlage = sp && sp->Layout > 0 ? cmS(sp->Layout, g.nenner) : 0;
  if (g.anlage > 0) g.ober = std::min(g.ober, g.anlage);
  // The creep speed is converted with the denominator of its own settings, even when the caller
  // passed another.
  g.kriech = sp && sp->Creep > 0 ? cmS(sp->Creep, eigener) : 6;
  // The lower limit keeps a margin above creeping: a creep speed of 6 cm/s gives 9, one of 2 gives
  // 4.
  g.unten = std::max(4.0, 1.5 * g.kriech);
  return g;
}

einmessStuetz einmessStuetzKuerzen(const TrainLearnedCurve* c, einmessStuetz s, int64_t stufen,
                                   const einmessGrenzenWerte& g) {
  // Asked before the view is built, so that without an upper limit no work is done for the
  // unchanged plan.
  if (!(g.ober > 0)) return s;
  return einmessStuetzKuerzen(stufenSicht(c), s, stufen, g);
}

// Moves the support steps down to where the train stays within the limits. The middle is settled
// first, because the slow and fast steps follow from it. A higher middle that passes already
// support is kept, so that finished measurements are not given up for a lower plan.
einmessStuetz einmessStuetzKuerzen(const stufenSicht& v, einmessStuetz s, int64_t stufen,
                                   const einmessGrenzenWerte& g) {
  if (!(g.ober > 0)) return s;
  const TrainLearnedCurve* c = v.kurve();
  const int64_t n = einmessN(stufen);
  const int64_t fenster = std::max<int64_t>(1, n / 28);
  bool ohneAnsage = false;  // the announced speeds count as passed
  auto angesagtOk = [&](int64_t step, bool fwd) {
    return ohneAnsage ||
           anlagenTestBestanden([&] { return einmessAnnCmS(v, step, fwd, n, g.physisch); },
                                g.anlage, g.physisch);
  };
  auto tempoOk = [&](int64_t step) { return followerCmSForStep(c, step) <= 1.000000001 * g.ober; };
  auto passt = [&](int64_t step) {
    return tempoOk(step) && angesagtOk(step, true) && angesagtOk(step, false);
  };
  auto hoechste = [](int64_t ab, const auto& ok) -> int64_t {
    for (int64_t j = ab; j >= 1; --j)
      if (ok(j)) return j;
    return 0;
  };
  const int64_t nominal = s.mitte;
  // If no step from 2 up passes in both directions, the announced speeds are ignored for the rest
  // of this call and only the curve's speed decides. The middle never falls below 2.
  int64_t j = hoechste(nominal, passt);
  if (j < 2) {
    j = hoechste(nominal, tempoOk);
    ohneAnsage = true;
  }
  const int64_t m0 = std::max<int64_t>(2, j);
  int64_t m = m0;
  bool gefunden = false;
  // First looks for passes exactly at a step, then within the window around it, from the nominal
  // middle downwards.
  for (int64_t k : {int64_t{0}, fenster}) {
    for (int64_t st = nominal; st > m0 && !gefunden; --st) {
      const bool vor = stuetzGesetztAb(v, st, true, k, m0 + 1).gefunden;
      const bool rueck = stuetzGesetztAb(v, st, false, k, m0 + 1).gefunden;
      // At least one direction must be measured; the other must be measured too or stay within the
      // announced limit.
      if ((vor || (rueck && angesagtOk(st, true))) && (rueck || angesagtOk(st, false))) {
        m = st;
        gefunden = true;
      }
    }
    if (gefunden) break;
  }
  einmessStuetz r;
  r.mitte = m;
  if (m > 2) {
    // The outer steps are derived anew from the shortened middle: 10 gives slow 5 and fast 15.
    r.langsam = (m + 1) / 2;
    r.schnell = std::min(n, m + (m + 1) / 2);
  }
  if (s.tastpunkt > 0 && s.tastpunkt < m) r.tastpunkt = s.tastpunkt;
  if (r.langsam > 0) {
    r.langsam = hoechste(r.langsam, passt);
    // Without a slow step the fast one is dropped too, and the middle alone then decides about
    // usability.
    if (r.langsam < 2) r.langsam = r.schnell = 0;
  }
  if (r.schnell > 0) {
    const int64_t f = hoechste(r.schnell, passt);
    // The fast step must lie beyond both windows, or one pass could support middle and fast at
    // once. With 126 steps the window is 4, so for middle 20 the fast step must be above 28.
    r.schnell = f > m + 2 * fenster ? f : 0;
  }
  return r;
}

namespace {

void rasterZaehlen(const stufenSicht& v, int64_t n, einmessStand& st,
                   const einmessGrenzenWerte& g) {
  const TrainLearnedCurve* c = v.kurve();
  auto gemessen = [&](int64_t s) { return v.gemessen(s, true) || v.gemessen(s, false); };
  // Lowest and highest measured step, 0 when nothing is measured.
  int64_t f = 0, h = 0;
  for (int64_t s = 2; s <= n; ++s)
    if (gemessen(s)) {
      if (f == 0) f = s;
      h = s;
    }
  // The driving curve's speed below the first measured step looked up once.
  auto darunterLangsam = [&] {
    const double u = followerCmSForStep(c, f - 1);
    return u > 0 && u < g.unten;
  };
  // Raster steps below the lowest measured one are excused when that step, or the curve just
  // beneath it, is already at the lower limit. The same holds upwards once the highest measured
  // step reaches the upper limit.
  const bool zuLangsam =
      f > 0 && c != nullptr && ((v.cmS(f) > 0 && v.cmS(f) <= g.unten) || darunterLangsam());
  const bool zuSchnell = h > 0 && c != nullptr && g.ober > 0 && v.cmS(h) >= g.ober;
  // With raster steps five apart, two on each side cover the gaps without overlap: 6 stands for 4
  // to 8, 11 for 9 to 13.
  const int64_t w = n > 28 ? 2 : 0;
  // The raster walked where it is made, the open steps written into the list's storage.
  int64_t gesamt = 0;
  rasterSchritte(n, [&gesamt](int64_t) { ++gesamt; });
  st.Offen.reserve(static_cast<size_t>(gesamt));
  rasterSchritte(n, [&](int64_t r) {
    const int64_t von = std::max<int64_t>(2, r - w), bis = std::min(n, r + w);
    bool zweimal = false, uebernommen = false, hand = false;
    for (int64_t j = von; j <= bis; ++j) {
      zweimal = zweimal || v.zweimalGemessen(j, true) || v.zweimalGemessen(j, false);
      if (c == nullptr) continue;
      uebernommen = uebernommen || (v.proben(j) > 0 && v.uebernommen(j));
      hand = hand || v.hand(j);
    }
    // Each raster step ends up as measured, excused or open. The counts of adopted and hand-set
    // steps are taken among the open ones only, so they must not be added to the total.
    if (zweimal) {
      ++st.Gemessen;
    } else if ((zuLangsam && r < f) || (zuSchnell && r > h)) {
      ++st.Ausgenommen;
    } else {
      if (uebernommen) ++st.Uebernommen;
      if (hand) ++st.Hand;
      st.Offen.push_back(r);
    }
  });
  st.Gesamt = gesamt;
  assert(st.Gesamt == static_cast<int64_t>(einmessRaster(n).size()));
}

// curveOperativReif, read from the layout where it holds every key of the sample table: the
// anchors and the fastest trusted step are then laid-out steps with samples, not keys to parse.
bool operativReif(const stufenSicht& v, int64_t n, double topCmS) {
  const TrainLearnedCurve* c = v.kurve();
  // The shortcut holds only if the layout covers every sampled step; otherwise the curve itself is
  // asked.
  if (c == nullptr || !v.ausgelegt() || !v.probenAusgelegt())
    return curveOperativReif(c, n, topCmS);
  if (n < 2) n = 28;
  Anker a;
  double top = 0;
  // No step past the layout has samples.
  const int64_t bis = std::min<int64_t>(n, stufenSicht::kStufen - 1);
  for (int64_t s = 2; s <= bis; ++s) {
    if (v.proben(s) <= 0 || v.hand(s)) continue;
    // The steps rise, so the first hit is the lowest anchor and the last one the highest.
    if (a.anzahl++ == 0) a.unten = s;
    a.oben = s;
    top = std::max(top, v.cmS(s));
  }
  // Either the anchors suffice or a trusted step already reaches the wanted top speed: 32 cm/s
  // measured for a `topCmS` of 30. A `topCmS` of 0 leaves it to the anchors.
  const bool reif = ankerReichen(a, n) || (topCmS > 0 && topCmS <= top);
  assert(reif == curveOperativReif(c, n, topCmS));
  return reif;
}

}  // namespace

einmessStand einmessStandVon(const TrainLearnedCurve* c, int64_t stufen,
                             const einmessGrenzenWerte& g, double topCmS) {
  return einmessStandVon(stufenSicht(c), stufen, g, topCmS);
}

einmessStand einmessStandVon(const stufenSicht& v, int64_t stufen, const einmessGrenzenWerte& g,
                             double topCmS) {
  einmessStand st;
  einmessStandIn(v, stufen, g, topCmS, st);
  return st;
}

void einmessStandIn(const stufenSicht& v, int64_t stufen, const einmessGrenzenWerte& g,
                    double topCmS, einmessStand& st) {
  const TrainLearnedCurve* c = v.kurve();
  // The list is taken out before the reset and put back empty, so a caller that reuses `st` keeps
  // its storage. All other fields start fresh.
  std::vector<int64_t> offen = std::move(st.Offen);
  offen.clear();
  st = einmessStand{};
  st.Offen = std::move(offen);
  st.N = einmessN(stufen);
  const int64_t fenster = std::max<int64_t>(1, st.N / 28);
  const einmessStuetz s = einmessStuetzKuerzen(v, einmessStuetzstufen(st.N, g.nenner), st.N, g);
  st.Tastpunkt = s.tastpunkt;
  st.Mitte = s.mitte;
  st.Langsam = s.langsam;
  st.Schnell = s.schnell;
  // This order fixes the second index of Gesetzt and CmS: 0 probe, 1 middle, 2 slow, 3 fast. The
  // first index is 0 for forward and 1 for reverse.
  const int64_t stufe[4] = {s.tastpunkt, s.mitte, s.langsam, s.schnell};
  const bool imPlan = c != nullptr && c->EinmessPlan == 1;
  bool startwerte = false;
  if (c != nullptr)
    for (const auto& [k, w] : c->Uebernommen) startwerte = startwerte || w;
  // The same for both directions: asked once, when one needs it.
  std::optional<bool> reif;
  for (int d = 0; d < 2; ++d) {
    const bool fwd = d == 0;
    st.Befahren[d] = richtungBefahren(v, fwd);
    for (int i = 0; i < 4; ++i) {
      if (stufe[i] <= 0) continue;
      const BelegPaar p = stuetzGesetztAb(v, stufe[i], fwd, fenster, 1);
      st.Gesetzt[d][i] = p.gefunden;
      st.CmS[d][i] = p.gefunden ? p.cmS : 0;
    }
    const bool* ja = st.Gesetzt[d];
    const double* w = st.CmS[d];
    // A direction is usable when all planned supports are set and strictly rising, such as 12, 20
    // and 31 cm/s. A support missing from the plan does not count against it, and the probe step
    // plays no part.
    st.Brauchbar[d] = ja[1] && (s.langsam == 0 || (ja[2] && w[2] < w[1])) &&
                      (s.schnell == 0 || (ja[3] && w[1] < w[3]));
    // A curve under the plan can otherwise be usable only through adopted start values from one of
    // these two sources; a curve outside it is judged by its anchors and top speed.
    if (!st.Brauchbar[d] && c != nullptr && imPlan) {
      st.Brauchbar[d] =
          (c->UebernommenVon == "tachrin" || c->UebernommenVon == "messfahrt") && startwerte;
    } else if (!st.Brauchbar[d] && c != nullptr) {
      if (!reif) reif = operativReif(v, st.N, topCmS);
      st.Brauchbar[d] = *reif;
    }
  }
  // Has to run before Fertig is set, since it fills the list of open steps.
  rasterZaehlen(v, st.N, st, g);
  const bool befahren = st.Befahren[0] || st.Befahren[1];
  // A direction never driven does not hold up completion, but at least one must have been driven.
  st.Fertig = st.Offen.empty() && befahren && (!st.Befahren[0] || st.Brauchbar[0]) &&
              (!st.Befahren[1] || st.Brauchbar[1]);
  if (c == nullptr || c->CmPerS.empty()) {
    st.Phase = "leer";
  } else if (st.Fertig) {
    st.Phase = "fertig";
  } else {
    bool offen = false;
    for (int d = 0; d < 2; ++d)
      if ((st.Befahren[d] || !befahren) && !st.Brauchbar[d]) offen = true;
    st.Phase = offen ? "stuetz" : "mitmessen";
  }
  // The layout answers what the curve's tables answer when asked by key.
  assert(!v.ausgelegt() || st == einmessStandVon(stufenSicht::direkt(c), stufen, g, topCmS));
}

// Clears the passes behind support steps that contradict each other, so that they are measured
// again. `st` itself stays as it was; it still holds the speeds for einmessMonotonieText, but a
// new state has to be computed afterwards.
bool einmessMonotonieVerwerfen(TrainLearnedCurve* c, const einmessStand& st, bool forward) {
  const int d = forward ? 0 : 1;
  if (c == nullptr || c->EinmessPlan != 1 || st.Brauchbar[d]) return false;
  const int64_t stufe[3] = {st.Mitte, st.Langsam, st.Schnell};
  // If every planned support is set and the direction is still not usable, only the order of the
  // speeds can be the cause. Index 0 belongs to the probe step, hence i + 1.
  for (int i = 0; i < 3; ++i)
    if (stufe[i] > 0 && !st.Gesetzt[d][i + 1]) return false;
  const int64_t fenster = std::max<int64_t>(1, st.N / 28);
  bool weg = false;
  for (int64_t s : stufe) {
    if (s <= 0) continue;
    // Clears the same window in which supports are looked for; a pass left at a neighbouring step
    // could set the support again. The other direction keeps its passes.
    for (int64_t j = s - fenster; j <= s + fenster; ++j) {
      // Looked at through const: only a pass that is cleared touches the table for writing.
      const std::string key = stufenSchluessel(j);
      const auto& belege = std::as_const(c->BlockBelege);
      auto it = belege.find(key);
      if (it == belege.end() || !it->second) continue;
      if ((forward ? it->second->Vor : it->second->Rueck).empty()) continue;
      std::optional<project::BlockBeleg>& b = c->BlockBelege.find(key)->second;
      (forward ? b->Vor : b->Rueck).clear();
      weg = true;
    }
  }
  return weg;
}

std::string einmessMonotonieText(const einmessStand& st, bool forward, double nenner) {
  const int d = forward ? 0 : 1;
  auto v = [&](int i) { return einheit::Wert(kmh(st.CmS[d][i], nenner)); };
  return einheit::Satz(base::sprintf(
      "Stützpunkte %s nicht monoton (Mitte FS %d %.0f · Langsam FS %d %.0f · Schnell FS %d %.0f "
      "km/h) — Belege verworfen, wird neu gemessen",
      forward ? "vorwärts" : "rückwärts", st.Mitte, v(1), st.Langsam, v(2), st.Schnell, v(3)));
}

int64_t einmessKuerzungStufe(const einmessStand& st, double nenner) {
  const einmessStuetz nominal = einmessStuetzstufen(st.N, nenner);
  // Returns the highest support step left after shortening, or 0 if nothing was cut. Against the
  // nominal 14 and 21 of 28 steps, a middle of 10 gives 10, a fast step of 18 gives 18, and a
  // dropped fast step gives 14.
  if (st.Mitte < nominal.mitte) return st.Mitte;
  if (st.Schnell == 0 && nominal.schnell > 0) return st.Mitte;
  return st.Schnell < nominal.schnell ? st.Schnell : 0;
}

std::string einmessKuerzungText(const TrainLearnedCurve* c, int64_t stufe, double nenner) {
  return einheit::Satz(base::sprintf(
      "FS %d fährt schon %.0f km/h — über der Grenze, Stufen darüber werden nicht angefordert",
      stufe + 1, einheit::Wert(kmh(followerCmSForStep(c, stufe + 1), nenner))));
}

int64_t einmessStufenLeiter(const TrainLearnedCurve* c, const einmessStand& st, bool forward) {
  if (c == nullptr || c->EinmessPlan != 1 || st.Fertig) return 0;
  const int64_t n = st.N;
  // Allows one stride above the highest step the curve can carry: with 126 steps, 40 leads to 45
  // and 124 to 126. The result is 0 for a curve outside the plan, a finished one, or one with no
  // such step.
  for (int64_t s = n; s >= 2; --s)
    if (stufeTragfaehig(c, s, forward, n)) return std::min(n, s + (n <= 28 ? 1 : 5));
  return 0;
}

std::vector<int64_t> einmessPlanSteps(int64_t stufen, int64_t bis) {
  const int64_t top = stufen > 0 ? std::min<int64_t>(stufen, 126) : 28;
  const int64_t ende = bis > 0 && bis < top ? bis : top;
  const int64_t schritt = stufen > 28 ? 5 : 1;
  std::vector<int64_t> r;
  for (int64_t s = 1; s <= ende; s += schritt) r.push_back(s);
  // The end is included even when the stride misses it: 126 steps with `bis` 20 give 1, 6, 11, 16,
  // 20.
  if (r.empty() || r.back() != ende) r.push_back(ende);
  return r;
}

// Checks a new value against its nearest known neighbours. Values are tenths of km/h and step 1
// sits at index 0. A freshly measured neighbour is preferred to a stored one, and 0 means unknown.
std::pair<bool, std::string> einmessPlausibel(const std::vector<int64_t>& gemessen,
                                              const std::vector<int64_t>& gespeichert, int64_t step,
                                              int64_t wert) {
  auto von = [](const std::vector<int64_t>& l, int64_t s) -> int64_t {
    return s >= 1 && s <= static_cast<int64_t>(l.size()) ? l[static_cast<size_t>(s - 1)] : 0;
  };
  auto wertVon = [&](int64_t s) -> int64_t {
    if (const int64_t v = von(gemessen, s); v > 0) return v;
    if (const int64_t v = von(gespeichert, s); v > 0) return v;
    return 0;
  };
  auto text = [](const char* muster, int64_t s, int64_t zehntel) {
    return einheit::Satz(
        base::sprintf(muster, s, einheit::Wert(static_cast<double>(zehntel) / 10)));
  };
  int64_t sL = 0, L = 0, sU = 0, U = 0;
  for (int64_t s = step - 1; s >= 1 && sL == 0; --s)
    if (const int64_t v = wertVon(s); v > 0) sL = s, L = v;
  const auto bis = static_cast<int64_t>(std::max(gemessen.size(), gespeichert.size()));
  for (int64_t s = step + 1; s <= bis && sU == 0; ++s)
    if (const int64_t v = wertVon(s); v > 0) sU = s, U = v;
  // A faster step may come out somewhat slower than its lower neighbour: with 40.0 km/h there,
  // 30.5 still passes and 30.4 does not. Upwards, 51.5 is the highest value allowed below a
  // neighbour of 40.0.
  if (sL > 0 && wert < (4 * L) / 5 - 15)
    return {false, text("langsamer als FS %d (%.1f km/h)", sL, L)};
  if (sU > 0 && wert > (5 * U) / 4 + 15)
    return {false, text("schneller als FS %d (%.1f km/h)", sU, U)};
  if (sL > 0 && sU > 0 && sL < sU) {
    const int64_t erwartet = L + (step - sL) * (U - L) / (sU - sL);
    const int64_t abw = std::llabs(wert - erwartet);
    // Both bounds must be exceeded, so small speeds are not refused over a few tenths. Between
    // 20.0 at step 5 and 40.0 at step 9, step 7 is expected at 30.0: 38.0 is refused, 37.0 passes.
    if (4 * abw > erwartet && abw > 30)
      return {false,
              einheit::Satz(base::sprintf("weit ab vom Trend (erwartet ~%.1f km/h)",
                                          einheit::Wert(static_cast<double>(erwartet) / 10)))};
  }
  return {true, {}};
}

void einmessInterpolate(std::vector<int64_t>& l) {
  int64_t i = -1;
  for (int64_t j = 0; j < static_cast<int64_t>(l.size()); ++j) {
    const int64_t vj = l[static_cast<size_t>(j)];
    if (vj <= 0) continue;
    // Only gaps between two known values are filled, and zeros before the first or after the last
    // stay: 100, 0, 0, 160 becomes 100, 120, 140, 160.
    if (i >= 0 && j > i + 1) {
      const auto vi = static_cast<double>(l[static_cast<size_t>(i)]);
      for (int64_t k = i + 1; k < j; ++k)
        l[static_cast<size_t>(k)] = static_cast<int64_t>(
            std::round(vi + (static_cast<double>(vj) - vi) * static_cast<double>(k - i) /
                                static_cast<double>(j - i)));
    }
    i = j;
  }
}

namespace {

bool hatWert(const std::vector<int64_t>& l) {
  return std::any_of(l.begin(), l.end(), [](int64_t v) { return v > 0; });
}

void einschreiben(std::vector<int64_t>& ziel, const std::vector<int64_t>& neu) {
  for (size_t i = 0; i < neu.size(); ++i) {
    // Values of 0 or less mean "not measured" and must not wipe out a stored one. The target grows
    // with zeros as needed.
    if (neu[i] <= 0) continue;
    if (ziel.size() <= i) ziel.resize(i + 1, 0);
    ziel[i] = neu[i];
  }
}

bool gedeckt(const std::vector<int64_t>& basis, const std::vector<int64_t>& a,
             const std::vector<int64_t>* b) {
  for (size_t i = 0; i < basis.size(); ++i) {
    // Only positive base values need a counterpart, so an empty base is covered.
    if (basis[i] <= 0) continue;
    const bool inA = i < a.size() && a[i] > 0;
    const bool inB = b != nullptr && i < b->size() && (*b)[i] > 0;
    if (!inA && !inB) return false;
  }
  return true;
}

}  // namespace

einmessMerge einmessMergeGrundlage(const project::LocoSpeedCurve& alt,
                                   const std::vector<int64_t>& vor,
                                   const std::vector<int64_t>& rueck) {
  einmessMerge m;
  // The curve is split by direction once both directions bring values, and a curve already split
  // stays so.
  m.perDirection = alt.PerDirection || (hatWert(vor) && hatWert(rueck));
  m.forward.assign(alt.Forward.begin(), alt.Forward.end());
  if (m.perDirection) {
    m.reverse.assign(alt.Reverse.begin(), alt.Reverse.end());
    // A single curve becomes the start of both directions.
    if (!alt.PerDirection && m.reverse.empty()) m.reverse = m.forward;
  }
  return m;
}

einmessMerge einmessKurveMergen(const project::LocoSpeedCurve& alt, const std::vector<int64_t>& vor,
                                const std::vector<int64_t>& rueck) {
  einmessMerge m = einmessMergeGrundlage(alt, vor, rueck);
  m.quelle = einmessQuelleNachMerge(alt, vor, rueck);
  einschreiben(m.forward, vor);
  if (m.perDirection) {
    einschreiben(m.reverse, rueck);
    // Interpolation comes after the writing, so that new values also serve as ends of a gap; run
    // earlier, it would fill gaps from the old values alone.
    einmessInterpolate(m.reverse);
  } else {
    einschreiben(m.forward, rueck);  // at the same step the reverse value wins
  }
  einmessInterpolate(m.forward);
  return m;
}

std::string einmessQuelleNachMerge(const project::LocoSpeedCurve& alt,
                                   const std::vector<int64_t>& vor,
                                   const std::vector<int64_t>& rueck) {
  if (alt.Quelle == "tachrin") return alt.Quelle;
  const einmessMerge b = einmessMergeGrundlage(alt, vor, rueck);
  // The source changes only when no old value remains in the result. If the base has steps 1, 6
  // and 11 and only 1 and 6 were measured, the old source stays. In a single curve a value from
  // either direction covers a step.
  const bool alles = gedeckt(b.forward, vor, b.perDirection ? nullptr : &rueck) &&
                     gedeckt(b.reverse, rueck, nullptr);
  return alles ? "tachrin" : alt.Quelle;
}

}  // namespace talvor::kennlinie
