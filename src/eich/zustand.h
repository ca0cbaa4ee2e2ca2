// The calibration run with a reference locomotive, as plain data and pure steps: its state,
// the measuring step over one feedback message, the tour's bookkeeping and balance, the rules
// for writing a measured length into the plan, and the choice of candidate and step. Nothing
// here locks, logs or talks to the server: the steps return their lines and logbook entries and
// the server part writes them once its own lock is released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "follower/lauf.h"
#include "follower/topo.h"
#include "project/vehicles.h"

namespace talvor::eich {

// Samples and calibration factors keep their newest 25.
inline constexpr size_t kEichBehalten = 25;
// A block's length counts as measured from this many samples on.
inline constexpr size_t kTourMessungen = 3;

struct eichSegment {
  std::vector<double> Samples;
  void add(double cm);
  // Arithmetic mean rounded to one decimal, halves away from zero; 0 when empty.
  double mean() const;
};

// One decimal, halves away from zero.
double runde1(double v);

// Both block ids in ascending byte order joined by "|".
std::string connKey(const std::string& a, const std::string& b);

struct eichState {
  bool Active = false;
  std::string TrainID, Name;
  int64_t LeadAddr = 0;
  int64_t LeadRc = 0;
  double TrainLen = 0;
  project::TrainLearnedCurve Curve;  // only CmPerS filled
  bool Tour = false;
  bool TourStubs = false;
  int64_t FixedStep = 0;
  double FixedCmS = 0;
  std::map<int64_t, double> refFwd, refRev;
  std::string MassSrc;
  std::set<std::string> RcDone;
  std::set<std::string> laengeGeschrieben, laengeNachgezogen;
  std::map<std::string, base::Time> pxGemeldet;
  std::set<std::string> visited;
  std::set<std::string> tourSkip;
  base::Time lastStrandLog;
  std::vector<double> calibK;
  std::string lastRise;
  base::Time lastRiseAt;
  int64_t markStep = 0;
  int64_t markDir = 0;
  base::Time groupAt;
  std::string groupOf;
  std::map<std::string, eichSegment> Blocks;
  std::map<std::string, eichSegment> Conns;
  bool dirty = false;

  // Mean of the calibration factors, not rounded; 1 without any.
  double K() const;
  // The reference speed of (step, dir): the gate curve of that direction, else the learned
  // curve; 0 when neither knows it.
  double refCmS(int64_t step, int64_t dir) const;
  void timingLeeren();
};

struct logbuchNotiz {
  std::string kind, name, text;
  int severity = 1;
};

// What one measuring step leaves for its caller.
struct messErgebnis {
  std::vector<std::string> bloecke;  // one id per block sample taken, in order
  std::vector<std::string> log;
  std::vector<logbuchNotiz> logbuch;
};

// The blocks of the driving map by id.
using Bloecke = follower::BlockKarte;

// One feedback or locomotive message as the measuring step sees it.
struct messEingang {
  std::vector<std::string> neuBelegt;
  std::string itf;
  std::vector<std::string> rises;
  const std::map<int64_t, follower::followerLoco>* locos = nullptr;
  base::Time now;
  const Bloecke* bloecke = nullptr;
  // A sensor's display text; the key itself when empty.
  std::function<std::string(const std::string& itf, const std::string& key)> zeige;
};

// A hop leaving either end of the block passes a turnout or piece with this contact (an empty
// interface on either side matches).
bool eichMelderTouches(const Bloecke* bloecke, const std::string& block, const std::string& itf,
                       const std::string& key);

// The measuring step on a state (nothing without an active run).
messErgebnis eichfahrtObserveGemessen(eichState& st, const messEingang& e);

// --- Tour ---
bool eichNeedsBlock(const eichState* st, const std::string& block);
bool eichNeedsStubRc(const eichState* st, const std::string& block);
// The balance over the map's blocks with a sensor; the open ids sorted as text.
struct tourBilanz {
  int64_t gemessen = 0;
  int64_t rc = 0;
  std::vector<std::string> offen;
};
tourBilanz tourBilanzVon(const eichState& st, const Bloecke& bloecke);
std::string tourBilanzText(const tourBilanz& b);

// --- Length write ---
bool eichLaengeSpreizungOk(const eichSegment& seg);
// The note of a write ("Erst-Messung", "reifer Schnitt aus N Messungen"), empty for none.
std::string eichLaengeEntscheid(bool geschrieben, bool nachgezogen, bool planUnset, size_t n,
                                bool spreizungOk, double mean, double planSum);
// New section lengths carrying `laenge`, each rounded to one decimal, the remainder on the last.
std::vector<double> eichVerteilen(const std::vector<double>& alt, double laenge);

// --- Candidate and step choice ---
inline constexpr double kEichZielCmS = 25;
inline constexpr double kEichLimitCmS = 40;
struct eichStufe {
  int64_t step = 0;
  double cmS = 0;
};
// The automatic choice among `cand`: nearest to the target within the limit, else the slowest.
eichStufe eichStufeAuto(const std::map<int64_t, double>& cand, double ziel);
// A wished step: taken, or the note of its refusal (the automatic choice follows).
std::optional<eichStufe> eichWunschStufe(const std::map<int64_t, double>& cand, int64_t wunsch,
                                         std::string* hinweis);

}  // namespace talvor::eich
