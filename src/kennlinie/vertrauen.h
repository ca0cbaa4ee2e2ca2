// How far a train's learned curve is trusted, and the reference speeds from a locomotive's
// gate curve: seeding an empty curve, filling its gaps, rescaling a curve without any
// measurement, anchors and maturity, the low end, the neighbour gate, ramp times per step and
// the learning switch.
//
// Functions here read or change only the project they are given; the server calls them under
// the central lock (its `...Locked` wrappers). No function reports an error: missing trains,
// locomotives, curves or values give 0, false or none.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "project/file.h"
#include "project/zug.h"

namespace talvor::kennlinie {

using project::File;
using project::Loco;
using project::Train;
using project::TrainLearnedCurve;

// The layout's scale denominator from the project's gauge table; 87 where it gives none.
double anlagenNenner(const File& file);
// A gate value (tenths of km/h) as model cm/s; 0 for values below 1.
double torWertCmS(int64_t zehntelKmh, double nenner);
// The top speed of a start curve: the train's top speed in cm/s, 40 when unset or not below 40.
double startSpitzeCmS(double speedKmh, double nenner);
// The start curve's points: steps 1, half and all of `stufen` on the line up to `spitze`.
void startPunkteSetzen(TrainLearnedCurve& curve, int64_t stufen, double spitze);
// A curve with empty (not absent) speed and sample tables.
TrainLearnedCurve leereKurve();

// The project locomotive of the train's first locomotive entry; null when there is none.
const Loco* leitLok(const File& file, const Train& train);

double projectLocoRefCmS(const File& file, const Train& train, int64_t step, bool forward);
int64_t fahrstufenMaxOder(const Loco* loco, int64_t vorgabe);
void kennlinienUmstandStempeln(TrainLearnedCurve* curve, const Train* train, const Loco* loco,
                               double nenner);
// The learned curve of the train's lead locomotive, created empty and stored when missing;
// null for a train without a lead locomotive id.
TrainLearnedCurve* zugKurveAnlegen(File& file, const Train& train);
// (count, "lok" | "boot" | "").
std::pair<int64_t, std::string> seedTrainCurve(File& file, const Train& train);
int64_t fillTrainCurveGapsFromLoco(File& file, const Train& train);
bool notKurveNachVmax(TrainLearnedCurve* curve, const Train* train, double nenner);

struct Anker {
  int64_t unten = 0;
  int64_t oben = 0;
  int64_t anzahl = 0;
};
Anker curveAnchors(const TrainLearnedCurve* curve, int64_t hoechste);
// Whether anchors found up to step `n` (at least 2) span enough of the range: curveMatureEnough.
bool ankerReichen(const Anker& a, int64_t n);
bool curveMatureEnough(const TrainLearnedCurve* curve, int64_t n);
double trustedTopCmSImBereich(const TrainLearnedCurve* curve, int64_t n);
bool curveOperativReif(const TrainLearnedCurve* curve, int64_t n, double cmS);
// Kept by the driving-curve cache while the curve's tables stay as they were; the Direkt form
// computes it from them.
bool curveUntenVersorgt(const TrainLearnedCurve* curve, int64_t n, double langsam);
bool curveUntenVersorgtDirekt(const TrainLearnedCurve* curve, int64_t n, double langsam);
int64_t lowProbeStep(const TrainLearnedCurve* curve, int64_t n, double langsam);

struct Nachbarn {
  bool plausibel = true;
  double unten = 0;
  double oben = 0;
};
Nachbarn learnNeighbourPlausible(const TrainLearnedCurve* curve, int64_t step, double cmS);

// Ramp times above this many ms per step are cut to it (the field limit of the loco dialog).
inline constexpr int64_t kRampeMsGrenze = 5000;
// Milliseconds per step of the lead locomotive's acceleration or deceleration ramp. `gewarnt`
// holds the keys ("<loco>/accel", "<loco>/decel") already reported as too long; `log` gets the
// one report per key until the time is back in range.
int64_t locoRampMs(const File& file, const Train* train, bool beschleunigen,
                   std::map<std::string, bool>& gewarnt,
                   const std::function<void(const std::string&)>& log);
// The same for a lead locomotive the caller has found (leitLok); 0 for none.
int64_t locoRampMs(const Loco* loco, bool beschleunigen, std::map<std::string, bool>& gewarnt,
                   const std::function<void(const std::string&)>& log);

// Whether learning is allowed for the train; `messfahrtAktiv` is whether a step-ladder run
// drives it.
bool zugDarfLernen(const File& file, const Train* train, bool messfahrtAktiv);
// The reason of a curve-log sample refused because learning is off.
inline constexpr std::string_view kEinlernenAus =
    "Einlernen ist aus — die Kennlinie des Zuges bleibt, wie sie ist";

}  // namespace talvor::kennlinie
