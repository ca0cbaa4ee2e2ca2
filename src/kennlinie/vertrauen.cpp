/*
 * Fills learned curves from a locomotive's gate speeds or a straight start line, and judges how
 * far a curve's entries can be relied on. Seeding and gap filling give a taken-over step one
 * sample and an Uebernommen mark: the sample makes it count as an anchor from step 2 on, the mark
 * lets a later gap filling replace it. Start line points get no sample, so the anchors pass them
 * by and notKurveNachVmax may still rescale them. The maturity, low-end and probe answers are all
 * built on the anchors.
 */
#include "kennlinie/vertrauen.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/format.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/tafelantworten.h"
#include "project/fahrzeug.h"
#include "project/kurven.h"
#include "project/normalize.h"

namespace talvor::kennlinie {

namespace {

std::string leitLokId(const Train& train) {
  return train.Locos.empty() ? std::string() : train.Locos.front().ID;
}

// The reference speed for seeding and gap filling: the larger of both directions.
double torRefCmS(const Loco& loco, int64_t step, double nenner) {
  if (step <= 0) return 0;
  const project::LocoSpeedCurve& sc = loco.SpeedCurve;
  auto wert = [&](const json::List<int64_t>& liste) {
    return step <= static_cast<int64_t>(liste.size())
               ? torWertCmS(liste[static_cast<size_t>(step - 1)], nenner)
               : 0.0;
  };
  // Reverse counts only with PerDirection set. A step past the end of one list gives 0 there, so
  // the longer list still answers.
  return std::max(wert(sc.Forward), wert(sc.PerDirection ? sc.Reverse : sc.Forward));
}

bool vonHand(const TrainLearnedCurve& c, const std::string& k) {
  return !c.Hand.empty() && stufeMarkiert(c.Hand, k);
}

std::string herkunft(const Loco& loco) {
  const std::string& q = loco.SpeedCurve.Quelle;
  return q == "tachrin" || q == "messfahrt" ? q : "unbekannt";
}

}  // namespace

double startSpitzeCmS(double speedKmh, double nenner) {
  const double v = speedKmh * kCmSProKmh / (nenner <= 0 ? 87 : nenner);
  return v > 0 && v < 40 ? v : 40;
}

// For 28 steps and a top of 42 cm/s the points are 1.5 at step 1, 21 at step 14 and 42 at step 28.
// With a single step the integer half is 0 and is skipped.
void startPunkteSetzen(TrainLearnedCurve& c, int64_t stufen, double spitze) {
  for (int64_t s : {int64_t{1}, stufen / 2, stufen})
    if (s > 0)
      c.CmPerS[stufenSchluessel(s)] = static_cast<double>(s) * spitze / static_cast<double>(stufen);
}

TrainLearnedCurve leereKurve() {
  TrainLearnedCurve c;
  // untenVersorgt tells a null speed table from an empty one, so a new curve starts with its
  // tables present.
  c.CmPerS.setNotNull();
  c.Samples.setNotNull();
  return c;
}

double anlagenNenner(const File& file) {
  const double n = project::SpurNenner(file.TrackPlan.Model);
  return n > 0 ? n : 87;
}

// 870 tenths at a denominator of 87 give exactly kCmSProKmh. A denominator of 0 or less counts as
// 87.
double torWertCmS(int64_t zehntel, double nenner) {
  if (zehntel < 1) return 0;
  return static_cast<double>(zehntel) / 10 * kCmSProKmh / (nenner <= 0 ? 87 : nenner);
}

const Loco* leitLok(const File& file, const Train& train) {
  if (train.Locos.empty()) return nullptr;
  const std::string& id = train.Locos.front().ID;
  // Without this, a train entry lacking an id would match a locomotive that lacks one too.
  if (id.empty()) return nullptr;
  for (const Loco& l : file.Locos)
    if (l.ID == id) return &l;
  return nullptr;
}

// Takes the list of the asked direction, where torRefCmS takes the larger of both. A curve whose
// Quelle is "messfahrt" gives no reference, and neither does a step outside the list.
double projectLocoRefCmS(const File& file, const Train& train, int64_t step, bool forward) {
  const Loco* loco = leitLok(file, train);
  if (loco == nullptr || loco->SpeedCurve.Quelle == "messfahrt" || step <= 0) return 0;
  const project::LocoSpeedCurve& sc = loco->SpeedCurve;
  const json::List<int64_t>& liste = sc.PerDirection && !forward ? sc.Reverse : sc.Forward;
  if (step > static_cast<int64_t>(liste.size())) return 0;
  return torWertCmS(liste[static_cast<size_t>(step - 1)], anlagenNenner(file));
}

// The given default applies only without a locomotive; one without SpeedSteps takes its protocol's
// default instead. The result stays within 0 to 126, so 128 becomes 126.
int64_t fahrstufenMaxOder(const Loco* loco, int64_t vorgabe) {
  if (loco == nullptr) return vorgabe;
  int64_t n = loco->SpeedSteps > 0 ? loco->SpeedSteps : project::FahrstufenVorgabe(loco->Protocol);
  return std::clamp<int64_t>(n, 0, 126);
}

// Fills only values that are still unset, so a curve keeps the step count, top speed and scale it
// was first stamped with.
void kennlinienUmstandStempeln(TrainLearnedCurve* c, const Train* train, const Loco* loco,
                               double nenner) {
  if (c == nullptr) return;
  if (c->Steps <= 0) c->Steps = fahrstufenMaxOder(loco, 0);
  if (c->VmaxKmh <= 0 && train != nullptr) c->VmaxKmh = train->SpeedKmh;
  if (c->ScaleDen <= 0) c->ScaleDen = nenner;
}

TrainLearnedCurve* zugKurveAnlegen(File& file, const Train& train) {
  const std::string id = leitLokId(train);
  if (id.empty()) return nullptr;
  // The caller writes through the pointer.
  project::KurvenGeaendert(file);
  if (TrainLearnedCurve* c = project::LokKurve(&file, id)) return c;
  project::LokKurveSetzen(&file, id, leereKurve());
  return project::LokKurve(&file, id);
}

// Leaves a curve with even one speed untouched. Otherwise it builds a new one, from the gate
// values ("lok") or, when none is usable, from the start line ("boot"). Of the old curve only the
// Einlernen switch is carried over.
std::pair<int64_t, std::string> seedTrainCurve(File& file, const Train& train) {
  const TrainLearnedCurve* alt = project::ZugKurve(&file, train);
  if (alt != nullptr && !alt->CmPerS.empty()) return {0, ""};
  TrainLearnedCurve neu = leereKurve();
  if (alt != nullptr) neu.Einlernen = alt->Einlernen;
  const Loco* loco = leitLok(file, train);
  const double nenner = anlagenNenner(file);
  kennlinienUmstandStempeln(&neu, &train, loco, nenner);
  if (loco != nullptr) {
    const int64_t n = fahrstufenMaxOder(loco, 28);
    int64_t gesetzt = 0;
    for (int64_t i = 1; i <= n; ++i) {
      const double r = torRefCmS(*loco, i, nenner);
      if (r <= 0) continue;
      const std::string k = stufenSchluessel(i);
      neu.CmPerS[k] = r;
      neu.Samples[k] = 1;
      neu.Uebernommen[k] = true;
      ++gesetzt;
    }
    if (gesetzt > 0) {
      neu.UebernommenVon = herkunft(*loco);
      project::ZugKurveSetzen(&file, train, std::move(neu));
      return {gesetzt, "lok"};
    }
  }
  const int64_t c = fahrstufenMaxOder(loco, 28);
  const double spitze = startSpitzeCmS(train.SpeedKmh, nenner);
  startPunkteSetzen(neu, c, spitze);
  if (leitLokId(train).empty()) return {0, ""};
  // Counted before the move below hands the tables over.
  const auto anzahl = static_cast<int64_t>(neu.CmPerS.size());
  project::ZugKurveSetzen(&file, train, std::move(neu));
  return {anzahl, "boot"};
}

// Writes the gate value into steps without samples and into taken-over steps; steps with samples
// of their own stay as they are. The count covers only steps actually written, so a second run
// with the same gate values returns 0.
int64_t fillTrainCurveGapsFromLoco(File& file, const Train& train) {
  const Loco* loco = leitLok(file, train);
  if (loco == nullptr) return 0;
  const int64_t n = fahrstufenMaxOder(loco, 28);
  const double nenner = anlagenNenner(file);
  TrainLearnedCurve* c = zugKurveAnlegen(file, train);
  if (c == nullptr) return 0;
  kennlinienUmstandStempeln(c, &train, loco, nenner);
  c->CmPerS.setNotNull();
  c->Samples.setNotNull();
  std::set<std::string> gedeckt;
  int64_t gezaehlt = 0;
  for (int64_t i = 1; i <= n; ++i) {
    const std::string k = stufenSchluessel(i);
    const bool uebernommen = stufeMarkiert(c->Uebernommen, k);
    const int64_t proben = probenVon(*c, k);
    if (proben > 0 && !uebernommen) continue;
    const double r = torRefCmS(*loco, i, nenner);
    if (r <= 0) continue;
    // Noted before the check for an unchanged value, so that a step which needs no writing still
    // counts as backed by this locomotive.
    gedeckt.insert(k);
    auto alt = c->CmPerS.find(k);
    if (uebernommen && proben > 0 && alt != c->CmPerS.end() && std::abs(alt->second - r) <= 1e-9)
      continue;
    c->CmPerS[k] = r;
    c->Samples[k] = 1;
    c->Uebernommen[k] = true;
    ++gezaehlt;
  }
  if (c->Uebernommen.empty()) return gezaehlt;
  c->UebernommenVon = herkunft(*loco);
  // One marked step without a gate value here makes the source of the whole curve unknown: a step
  // 20 taken over earlier, say, when the list now ends at 14.
  for (const auto& [k, ja] : c->Uebernommen)
    if (ja && !gedeckt.contains(k)) c->UebernommenVon = "unbekannt";
  return gezaehlt;
}

bool notKurveNachVmax(TrainLearnedCurve* c, const Train* train, double nenner) {
  if (c == nullptr || train == nullptr || c->CmPerS.empty()) return false;
  int64_t summe = 0;
  for (const auto& [k, n] : c->Samples) summe += n;
  // A single sample blocks the rescaling, and with it curves seeded from gate values.
  if (summe > 0) return false;
  c->VmaxKmh = train->SpeedKmh;
  if (c->ScaleDen <= 0) c->ScaleDen = nenner;
  const int64_t n = c->Steps <= 0 ? 28 : std::min<int64_t>(c->Steps, 126);
  const double spitze = train->SpeedKmh > 0 ? startSpitzeCmS(train->SpeedKmh, nenner) : 40;
  bool geaendert = false;
  for (auto& [k, v] : c->CmPerS) {
    std::optional<int64_t> s = stufeAusSchluessel(k);
    if (!s || *s <= 0) continue;
    // Puts each point back on the line: at 28 steps and a top of 40, step 14 becomes 20. VmaxKmh
    // is updated even when no speed moves and the answer is false.
    const double neu = static_cast<double>(*s) * spitze / static_cast<double>(n);
    if (std::abs(neu - v) > 1e-9) geaendert = true;
    v = neu;
  }
  return geaendert;
}

// An anchor is a step from 2 to h with samples and no hand mark; the Uebernommen mark is not
// asked.
Anker curveAnchors(const TrainLearnedCurve* c, int64_t h) {
  if (c == nullptr) return {};
  return tafel::anker(c->Samples, c->Hand, h);
}

bool curveMatureEnough(const TrainLearnedCurve* c, int64_t n) {
  // Also keeps ankerReichen from dividing by n - 1 = 0.
  if (n < 2) n = 28;
  return ankerReichen(curveAnchors(c, n), n);
}

// Both the height and the span must reach 70 percent. For 28 steps the top anchor must be at least
// 20 and the span at least 19: anchors 2 and 20 fail with 18 of 27, 2 and 21 pass.
bool ankerReichen(const Anker& a, int64_t n) {
  const double nn = static_cast<double>(n);
  return a.anzahl >= 2 && a.oben != 0 && static_cast<double>(a.oben) >= 0.7 * nn &&
         static_cast<double>(a.oben - a.unten) / (nn - 1) >= 0.7;
}

// Admits the same steps as curveAnchors, but returns the highest speed among them, which need not
// belong to the highest step.
double trustedTopCmSImBereich(const TrainLearnedCurve* c, int64_t n) {
  if (c == nullptr) return 0;
  if (n < 2) n = 28;
  double top = 0;
  for (const auto& [k, proben] : c->Samples) {
    std::optional<int64_t> s = tafel::stufeVon(k);
    if (!s || *s < 2 || *s > n || proben <= 0 || vonHand(*c, k)) continue;
    auto it = c->CmPerS.find(k);
    if (it != c->CmPerS.end()) top = std::max(top, it->second);
  }
  return top;
}

// An immature curve still serves for speeds it has reached: with a trusted top of 20, 15 passes
// and 25 does not.
bool curveOperativReif(const TrainLearnedCurve* c, int64_t n, double v) {
  return curveMatureEnough(c, n) || (v > 0 && v <= trustedTopCmSImBereich(c, n));
}

bool curveUntenVersorgt(const TrainLearnedCurve* c, int64_t n, double langsam) {
  if (c == nullptr) return false;
  return fahrKurveSpeicher().untenBei(*c, n, langsam, &curveUntenVersorgtDirekt);
}

// True when the lowest anchor is step 2, or when its speed, or the driving curve's one step below,
// is slow enough. The bound is 1.5 times langsam but at least 4: langsam 4 gives 6, so an anchor
// at step 5 with 5.5 cm/s suffices.
bool curveUntenVersorgtDirekt(const TrainLearnedCurve* c, int64_t n, double langsam) {
  if (c == nullptr) return false;
  return tafel::untenVersorgt(c, c->CmPerS.isNull(), c->CmPerS, c->Samples, c->Hand, n, langsam);
}

// Works downwards one step at a time: with the lowest anchor at 8 it names step 7. 0 means nothing
// to probe, either because the low end is served or because there is no anchor to start from.
int64_t lowProbeStep(const TrainLearnedCurve* c, int64_t n, double langsam) {
  if (n < 2) n = 28;
  if (curveUntenVersorgt(c, n, langsam)) return 0;
  const Anker a = curveAnchors(c, n);
  return a.anzahl > 0 && a.unten > 2 ? a.unten - 1 : 0;
}

// Accepts a speed from a third of the slower neighbour to three times the faster: neighbours of 6
// and 12 allow 2 to 36. Without neighbours, a curve or a positive speed, the default answer is
// plausible with both bounds 0.
Nachbarn learnNeighbourPlausible(const TrainLearnedCurve* c, int64_t step, double v) {
  if (c == nullptr || v <= 0) return {};
  std::optional<std::pair<int64_t, double>> unten, oben;
  // The keys are ordered as text, "10" before "2", so the nearest steps are found by comparing
  // numbers over the whole table.
  for (const auto& [k, wert] : c->CmPerS) {
    std::optional<int64_t> s = stufeAusSchluessel(k);
    if (!s || *s == step || wert <= 0 || probenVon(*c, k) <= 0) continue;
    if (*s < step && (!unten || *s > unten->first)) unten = {{*s, wert}};
    if (*s > step && (!oben || *s < oben->first)) oben = {{*s, wert}};
  }
  if (!unten && !oben) return {};
  // A lone neighbour stands for both sides: one of 9 allows 3 to 27.
  if (!unten) unten = oben;
  if (!oben) oben = unten;
  const double lo = std::min(unten->second, oben->second);
  const double hi = std::max(unten->second, oben->second);
  return {lo / 3 <= v && v <= 3 * hi, lo, hi};
}

int64_t locoRampMs(const File& file, const Train* train, bool beschleunigen,
                   std::map<std::string, bool>& gewarnt,
                   const std::function<void(const std::string&)>& log) {
  if (train == nullptr) return 0;
  return locoRampMs(leitLok(file, *train), beschleunigen, gewarnt, log);
}

int64_t locoRampMs(const Loco* loco, bool beschleunigen, std::map<std::string, bool>& gewarnt,
                   const std::function<void(const std::string&)>& log) {
  if (loco == nullptr) return 0;
  const double sek = beschleunigen ? loco->AccelS : loco->DecelS;
  const int64_t ms = project::sekundenNachMsProStufe(loco->SpeedSteps, loco->Protocol, sek);
  if (ms <= 0) return 0;
  // The key is made only when there is a warning to keep or forget: this runs per train and
  // tick.
  const auto key = [&] { return loco->ID + (beschleunigen ? "/accel" : "/decel"); };
  if (ms <= kRampeMsGrenze) {
    // Forgetting the key lets a later overlong time be reported again.
    if (!gewarnt.empty()) gewarnt.erase(key());
    return ms;
  }
  // The lookup creates a missing key as false, so the first overrun passes and later ones stay
  // silent. Acceleration and deceleration have separate keys and are reported separately.
  if (bool& schon = gewarnt[key()]; !schon) {
    schon = true;
    const int64_t stufen =
        loco->SpeedSteps > 0 ? loco->SpeedSteps : project::FahrstufenVorgabe(loco->Protocol);
    if (log)
      log(base::sprintf("%s: %s hat %.1f s eingetragen — bei %d Fahrstufen sind das %d ms je "
                        "Stufe und %.0f s allein für Stufe 64. Gerechnet wird mit dem Maximum %d "
                        "ms je Stufe (Feld-Grenze im Lok-Dialog).",
                        beschleunigen ? "BESCHLEUNIGUNG" : "BREMSVERZÖGERUNG", loco->Name, sek,
                        stufen, ms, static_cast<double>(ms) * 64 / 1000, kRampeMsGrenze));
  }
  return kRampeMsGrenze;
}

// Einlernen has three states: unset allows learning just as true does, and so does a missing
// curve. Only a stored false forbids it, and a running measuring drive overrides even that.
bool zugDarfLernen(const File& file, const Train* train, bool messfahrtAktiv) {
  if (train == nullptr) return false;
  const TrainLearnedCurve* c = project::LokKurve(&file, leitLokId(*train));
  if (c == nullptr || !c->Einlernen || *c->Einlernen) return true;
  return messfahrtAktiv;
}

}  // namespace talvor::kennlinie
