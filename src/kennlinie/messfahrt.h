// Pure parts of the measuring runs: the step ladder and its next rung, the rung logbook lines,
// the rest after failed measuring drives, the support steps and raster of a curve's measuring
// state, and the gate calibration's step plan, plausibility test, gap filling and curve merge.
//
// Nothing here touches the project or a lock; the functions read the curve they are given and
// change only the run state or list passed in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "follower/messfahrt.h"
#include "follower/topo.h"
#include "kennlinie/messung.h"
#include "project/vehicles.h"

namespace talvor::kennlinie {

using follower::einmessRuheStand;
using follower::messfahrtState;

// --- The step ladder ---
struct messfahrtLeiterStufen {
  std::vector<int64_t> leiter;
  int64_t auf = 0;  // the first `auf` rungs rise, the rest is the low tail
};
// The ladder for a locomotive with `stufen` speed steps at scale 1:`nenner` (87 when not above 0).
messfahrtLeiterStufen messfahrtLeiter(int64_t stufen, double nenner);
messfahrtState neuerMessfahrtState(int64_t stufen, base::Time jetzt, double nenner);

// Whether the rung is set in that direction: the newest agreeing pair of its block passes.
BelegPaar messfahrtGesetzt(const TrainLearnedCurve* curve, int64_t step, bool forward);
// Deletes the block passes of every ladder step, both directions.
void messfahrtBelegeRaeumen(TrainLearnedCurve* curve, const std::vector<int64_t>& leiter);

// The limits a run must keep, in cm/s (0 = none): the smallest of top speed, leash and layout
// speed; the leash (60 km/h in the scale, at least 40 cm/s); the layout speed.
struct messfahrtGrenzen {
  double cap = 0;
  double leine = 0;
  double anlage = 0;
};
// The next rung to measure in the direction, 0 when none is left. Strikes rungs tried too often
// ("versuche") and, from a rung over the limits, the rest of the rising part ("grenze").
int64_t naechsteStufe(messfahrtState& st, const TrainLearnedCurve* curve, bool forward,
                      int64_t stufen, const messfahrtGrenzen& g);
// Rungs struck or set in the direction.
int64_t erledigt(const messfahrtState& st, const TrainLearnedCurve* curve, bool forward);
// "4 → 7 → 10".
std::string leiterText(const messfahrtState& st);
// The logbook lines of rungs newly set or struck, each rung once; marks them reported.
std::vector<std::string> messfahrtRungZeilen(messfahrtState& st, const TrainLearnedCurve* curve,
                                             bool forward, double nenner);

// --- The rest after failed measuring drives, kept per block and step ---
using einmessRuhe = std::map<std::string, einmessRuheStand>;
// An aborted drive at the block and step: a failure more in a row of its category, resting
// 2 min doubled per further failure, at most 60 min.
void einmessRuheMerken(einmessRuhe& ruhe, const std::string& block, int64_t step,
                       const std::string& kategorie, base::Time jetzt);
// A pinned drive that ended normally.
void einmessRuheLoesen(einmessRuhe& ruhe, const std::string& block, int64_t step);
// Why the block is not tried at that step yet; empty when it may be.
std::string einmessRuheGrund(const einmessRuhe& ruhe, const std::string& block,
                             const std::string& label, int64_t step, base::Time jetzt);

// --- Support steps and raster of the measuring state ---
// The step count as the measuring state counts it: 0 … 126, 28 below 2.
int64_t einmessN(int64_t stufen);
struct einmessStuetz {
  int64_t tastpunkt = 0;
  int64_t mitte = 0;
  int64_t langsam = 0;
  int64_t schnell = 0;
};
einmessStuetz einmessStuetzstufen(int64_t stufen, double nenner);
std::vector<int64_t> einmessRaster(int64_t stufen);

// The six limits of a train's measuring, in cm/s where speeds: the upper limit (physical cap,
// the train's top speed and the layout speed), the physical cap (60 km/h in the scale, at least
// 40), creep, the low limit, the scale and the layout speed (0 = none).
struct einmessGrenzenWerte {
  double ober = 0;
  double physisch = 0;
  double kriech = 0;
  double unten = 0;
  double nenner = 87;
  double anlage = 0;
};
// `zugKmh` is the train's top speed (0 = none); `nenner` the scale, else the settings' own.
einmessGrenzenWerte einmessGrenzen(double zugKmh, const follower::FollowerSpeed* sp, double nenner);

// How far a curve is measured: support steps per direction (probe, middle, slow, fast; 0 =
// none), whether each is set and at what speed, the directions driven and usable, the raster's
// counts and open steps, and the phase: "leer", "stuetz", "mitmessen" or "fertig".
struct einmessStand {
  int64_t N = 0;
  int64_t Tastpunkt = 0;
  int64_t Mitte = 0;
  int64_t Langsam = 0;
  int64_t Schnell = 0;
  bool Gesetzt[2][4] = {};
  double CmS[2][4] = {};
  bool Brauchbar[2] = {};
  bool Befahren[2] = {};
  int64_t Gemessen = 0;
  int64_t Uebernommen = 0;
  int64_t Hand = 0;
  int64_t Ausgenommen = 0;
  int64_t Gesamt = 0;
  std::vector<int64_t> Offen;
  bool Fertig = false;
  std::string Phase;
  friend bool operator==(const einmessStand&, const einmessStand&) = default;
};
// The support steps cut so that none runs above the upper limit or, announced, above the layout
// speed; measured steps below the nominal middle are taken back where they were set.
einmessStuetz einmessStuetzKuerzen(const TrainLearnedCurve* curve, einmessStuetz s, int64_t stufen,
                                   const einmessGrenzenWerte& g);
einmessStand einmessStandVon(const TrainLearnedCurve* curve, int64_t stufen,
                             const einmessGrenzenWerte& g, double topCmS);
// The same, read through a view of the curve.
einmessStuetz einmessStuetzKuerzen(const stufenSicht& sicht, einmessStuetz s, int64_t stufen,
                                   const einmessGrenzenWerte& g);
einmessStand einmessStandVon(const stufenSicht& sicht, int64_t stufen, const einmessGrenzenWerte& g,
                             double topCmS);
// The same written over `st`, whose list of open steps keeps its storage.
void einmessStandIn(const stufenSicht& sicht, int64_t stufen, const einmessGrenzenWerte& g,
                    double topCmS, einmessStand& st);
// Support steps all set in the direction yet out of order: deletes that direction's block
// passes around the middle, slow and fast step so they are measured anew; whether any went.
// Only for a curve in the measuring plan.
bool einmessMonotonieVerwerfen(TrainLearnedCurve* curve, const einmessStand& st, bool forward);
// The report of such a discard, speeds in the unit of the moment.
std::string einmessMonotonieText(const einmessStand& st, bool forward, double nenner);
// The step above which no step is asked for, when the limits cut the support steps (0 = none),
// and its logbook text.
int64_t einmessKuerzungStufe(const einmessStand& st, double nenner);
std::string einmessKuerzungText(const TrainLearnedCurve* curve, int64_t stufe, double nenner);
// The highest step an order may command while its curve is measured (0 = no ladder).
int64_t einmessStufenLeiter(const TrainLearnedCurve* curve, const einmessStand& st, bool forward);

// --- Gate calibration: speed lists in tenths of km/h, entry k for step k + 1 ---
std::vector<int64_t> einmessPlanSteps(int64_t stufen, int64_t bis);
// Whether `wert` at `step` fits its neighbours; else the reason.
std::pair<bool, std::string> einmessPlausibel(const std::vector<int64_t>& gemessen,
                                              const std::vector<int64_t>& gespeichert, int64_t step,
                                              int64_t wert);
// Fills the gaps between two values linearly, halves away from zero.
void einmessInterpolate(std::vector<int64_t>& liste);
struct einmessMerge {
  bool perDirection = false;
  std::vector<int64_t> forward;
  std::vector<int64_t> reverse;
  std::string quelle;
};
// The lists the merge starts from (no source).
einmessMerge einmessMergeGrundlage(const project::LocoSpeedCurve& alt,
                                   const std::vector<int64_t>& vor,
                                   const std::vector<int64_t>& rueck);
einmessMerge einmessKurveMergen(const project::LocoSpeedCurve& alt, const std::vector<int64_t>& vor,
                                const std::vector<int64_t>& rueck);
std::string einmessQuelleNachMerge(const project::LocoSpeedCurve& alt,
                                   const std::vector<int64_t>& vor,
                                   const std::vector<int64_t>& rueck);

}  // namespace talvor::kennlinie
