// One train's measuring picture: the measuring state of its curve, the top step a measuring
// curve allows per direction and the per-step speeds a measuring tick asks of it, computed again
// only when the curve or the limits differ from those of the last call.
//
// A copy of the parts of the curve these read decides that, so no writer of the curve has to
// report a change, and an equal copy gives exactly what the functions of kennlinie/messfahrt.h
// would. The copy's tables are walked only when the curve's tables show other stand numbers
// than at the last look. The lookups by step are for the curve of the last `stand` while it has
// not changed since (the same stretch under the central lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kennlinie/messfahrt.h"
#include "project/vehicles.h"

namespace talvor::kennlinie {

class einmessBild {
 public:
  // einmessStandVon of the arguments.
  const einmessStand& stand(const TrainLearnedCurve* curve, int64_t stufen,
                            const einmessGrenzenWerte& g, double topCmS);
  // einmessStufenLeiter of the last state.
  int64_t stufenLeiter(const TrainLearnedCurve* curve, bool forward);
  // einmessAnnCmS at the last state's step count under the limits' physical cap.
  double annCmS(const TrainLearnedCurve* curve, int64_t step, bool forward);
  // followerCmSForStep and einmessErwCmS.
  double cmS(const TrainLearnedCurve* curve, int64_t step);
  double erwCmS(const TrainLearnedCurve* curve, int64_t step);
  // curveUntenVersorgt and gemessenHoechsteCmS, kept while the curve shows the stand numbers of
  // the last state (the driving decision of the same turn asks); asked of the program's cache
  // otherwise. While it does, what the cache does not hold is computed over the picture's copies
  // of the tables (warm, where the curve's nodes are cold after a learnt pass) and left there.
  bool untenVersorgt(const TrainLearnedCurve* curve, int64_t n, double langsam);
  double hoechste(const TrainLearnedCurve* curve);
  // What `rechnen` gives of the curve alone for an order's top step and speed; kept for the
  // last pair.
  template <class F>
  int64_t bezugsStufe(int64_t maxStep, double maxCmS, F rechnen) {
    if (!bezug_ || bezug_->maxStep != maxStep || !(bezug_->maxCmS == maxCmS))
      bezug_ = bezug{maxStep, maxCmS, rechnen()};
    return bezug_->stufe;
  }
  // What `rechnen` gives for the raster step to measure in a direction under an order's
  // commanded step, step ladder and reference top step, all else being of the last state; kept
  // for the last four.
  template <class F>
  int64_t rasterZiel(bool forward, int64_t commanded, int64_t leiter, int64_t top, F rechnen) {
    if (!raster_ || raster_->forward != forward || raster_->commanded != commanded ||
        raster_->leiter != leiter || raster_->top != top)
      raster_ = raster{forward, commanded, leiter, top, rechnen()};
    return raster_->stufe;
  }
  // Starts loading into the second-level cache what a state computed anew reads of the picture
  // besides the curve: for the picture of a train whose turn comes a little later, when its curve
  // may have changed as well. Only a hint.
  void vorladen() const;
  // How often the state was computed; for tests and the benchmark.
  uint64_t rechnungen() const { return rechnungen_; }

 private:
  // A table of the curve copied flat: walked beside the curve's own when its stand number
  // differs, it costs half the node hops.
  template <class V>
  struct flach {
    bool null = true;
    std::vector<std::pair<std::string, V>> eintraege;
    // The table's entries written since the copy was made equal, when it knows them.
    std::vector<typename project::StufenTabelle<V>::const_iterator> gesetzt;
  };
  // The parts of a curve the state and the lookups read.
  struct inhalt {
    // First what every tick compares, on as few lines as it takes.
    bool da = false;
    int64_t steps = 0;
    double vmaxKmh = 0;
    double scaleDen = 0;
    int64_t einmessPlan = 0;
    // The stand numbers of the six tables when they were last seen equal to the copies: while
    // a curve shows the same numbers, its tables are not walked.
    uint64_t staende[6] = {};
    std::string uebernommenVon;
    flach<double> cmPerS;
    flach<int64_t> samples;
    flach<bool> uebernommen;
    flach<int64_t> messRichtung;
    flach<std::optional<project::BlockBeleg>> blockBelege;
    flach<bool> hand;
    bool gleicheStaende(const TrainLearnedCurve* c) const;
    // Makes the copy equal to the curve; whether it was equal already.
    bool angleichen(const TrainLearnedCurve* c);
  };
  bool gilt(const TrainLearnedCurve* c, int64_t stufen, const einmessGrenzenWerte& g,
            double topCmS);

  // By step, the four speeds of a step side by side: a tick asks for several of the same step,
  // which then costs one cache line. Empty until asked; an entry holds speeds only while its
  // number is that of the state now, so a new state needs no walk over the table to empty it.
  struct stufenWerte {
    std::optional<double> ann[2];
    std::optional<double> cmS;
    std::optional<double> erw;
    uint64_t runde = 0;
  };
  // The speeds of `werte_` at step `stufe` as asked before. A train's ticks mostly ask for the
  // step of its drive again, and the table's entry then need not be reached at all.
  struct zuletzt {
    int64_t stufe = -1;
    stufenWerte w;
  };
  template <class Feld, class F>
  double wert(int64_t step, Feld feld, F rechnen);

  bool berechnet_ = false;
  // Beside the flag every call reads.
  zuletzt zuletzt_;
  inhalt kurve_;
  int64_t stufen_ = 0;
  einmessGrenzenWerte grenzen_;
  double topCmS_ = 0;
  einmessStand stand_;
  // The curve laid out by step for the state and the announced speeds; taken anew when it no
  // longer shows the curve asked about.
  stufenSicht sicht_;
  std::optional<int64_t> leiter_[2];
  std::vector<stufenWerte> werte_;
  // The number of the state now, counted up with each state computed.
  uint64_t werteRunde_ = 0;
  struct bezug {
    int64_t maxStep = 0;
    double maxCmS = 0;
    int64_t stufe = 0;
  };
  std::optional<bezug> bezug_;
  struct raster {
    bool forward = true;
    int64_t commanded = 0;
    int64_t leiter = 0;
    int64_t top = 0;
    int64_t stufe = 0;
  };
  std::optional<raster> raster_;
  // The two answers above, of a curve equal to `kurve_`.
  struct unten {
    int64_t n = 0;
    double langsam = 0;
    bool ja = false;
  };
  std::optional<unten> unten_;
  std::optional<double> hoechste_;
  uint64_t rechnungen_ = 0;
};

}  // namespace talvor::kennlinie
