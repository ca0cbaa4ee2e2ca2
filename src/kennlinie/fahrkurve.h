// The driving curve of a learned speed curve: the fits through the measured steps (a parabola
// through the origin, "parabel", or a monotone least-squares fit with a minimum slope,
// "ausgleich"), the seam to the raw values above the fitted range, the step <-> cm/s lookups
// over them, and the one cache of the program that computes a curve's fit once per change.
// Also the readers and learning folds the position model and the tracking use.
//
// Everything here is a pure function of the curve it is given, except the cache and the folds
// (which change the curve they are handed). Curves belong to the project: callers hold the
// central lock or pass a private copy. Keys of the per-step maps are speed steps as decimal
// text; a key that is not a whole number is ignored. A lookup of 0 means "no speed known".
//
// The cache keys an entry by the curve object's identity (project::KurvenIdentitaet), which no
// other object ever takes, and checks it against the stand numbers of the tables the fit depends
// on. Its mutex is innermost: taken under the central lock and any other lock, it takes none
// itself.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "project/vehicles.h"

namespace talvor::kennlinie {

using project::TrainLearnedCurve;

// Rank of the driving-curve cache's mutex: below every other lock of the program.
inline constexpr int kRangFahrKurvenSpeicher = 6000;
// The cache is emptied whole when it would hold more entries than this.
inline constexpr size_t kFahrKurvenSpeicherGrenze = 512;
// Steps 1 to this have their speeds kept beside a cache entry once asked.
inline constexpr int64_t kFahrKurvenTafelStufen = 32;

// cm/s in one km/h.
inline constexpr double kCmSProKmh = 100000.0 / 3600.0;

struct curvePoint {
  int64_t Step = 0;
  double CmS = 0;
  friend bool operator==(const curvePoint&, const curvePoint&) = default;
};
TALVOR_JSON_DECLARE(curvePoint);

using KurvenPunkte = std::vector<curvePoint>;

struct curveParabel {
  double A = 0;
  double B = 0;
  int64_t DeckelAb = 0;         // step from which the cap applies; 0 = none
  bool DeckelGemessen = false;  // the cap is a measured saturation, not the vertex
  int64_t VonStufe = 1;
  int64_t BisStufe = 0;
  json::List<curvePoint> Punkte;
};
TALVOR_JSON_DECLARE(curveParabel);

struct curveMessung {
  int64_t step = 0;
  double v = 0;
  double w = 0;
};

struct obenPunkt {
  int64_t step = 0;
  double cmS = 0;
};

// The step of a curve key; none for a key that is not a whole number.
std::optional<int64_t> stufeAusSchluessel(std::string_view key);
// The decimal key of a step.
std::string stufenSchluessel(int64_t step);
// The sample count under a key (0 when absent), and whether a mark table holds true there.
int64_t probenVon(const TrainLearnedCurve& curve, const std::string& key);
bool stufeMarkiert(const project::StufenTabelle<bool>& marks, const std::string& key);

// --- Fits ---
double curveMinSlopeOf(const TrainLearnedCurve* curve);
KurvenPunkte curveMonotoneFit(const TrainLearnedCurve* curve, double minSlope);
std::vector<curveMessung> curveEchteMessungen(const TrainLearnedCurve* curve);
struct Saettigung {
  int64_t step = 0;
  double cmS = 0;
  bool gefunden = false;
};
Saettigung curveSaettigung(const TrainLearnedCurve* curve);
std::optional<curveParabel> curveParabelFit(const TrainLearnedCurve* curve);
std::optional<curveParabel> parabelPunkte(int64_t deckelAb, int64_t bisStufe, double a, double b,
                                          double deckel);
bool parabelPasst(const TrainLearnedCurve* curve, const curveParabel* parabel);

struct FahrKurve {
  std::shared_ptr<const KurvenPunkte> punkte;  // never null
  std::string name;                            // "parabel" or "ausgleich"
};
FahrKurve fahrKurveRechnen(const TrainLearnedCurve* curve);
// The same fit computed the long way, every step of it looking the tables up by key: what debug
// builds and the tests hold fahrKurveRechnen to, bit for bit.
FahrKurve fahrKurveRechnenNachSchluessel(const TrainLearnedCurve* curve);

// --- Lookups ---
double fitCmSForStep(const KurvenPunkte& points, int64_t step);
int64_t fitStepForCmS(const KurvenPunkte& points, double cmS);
double fahrkurveCmS(const TrainLearnedCurve* curve, const KurvenPunkte& points, int64_t step);
std::vector<obenPunkt> obenPunkte(const TrainLearnedCurve* curve, int64_t lastStep,
                                  double lastCmS);
int64_t obenStufe(const std::vector<obenPunkt>& ext, double cmS);
int64_t fahrkurveObenStufe(const TrainLearnedCurve* curve, const KurvenPunkte& points, double cmS);
double rohCmSForStep(const TrainLearnedCurve* curve, int64_t step);
// The parabola of a curve that does not drive by it, as cm/s per step (index step - 1).
std::optional<std::vector<double>> lokParabelAnsicht(const TrainLearnedCurve* curve,
                                                     std::string_view fitName, int64_t stepCount);

// --- The cache ---
class fahrKurveSpeicherT {
 public:
  using Rechnen = FahrKurve (*)(const TrainLearnedCurve*);
  FahrKurve holen(const TrainLearnedCurve* curve, Rechnen compute) TALVOR_EXCLUDES(mu_);
  // fahrkurveCmS over the curve's driving curve, read in place instead of copied out.
  double cmSBei(const TrainLearnedCurve* curve, int64_t step, Rechnen compute) TALVOR_EXCLUDES(mu_);
  // What `rechnen` gives of a curve's speed, sample and hand tables, its step count, top speed
  // and scale (and of the call's further arguments), kept by the curve's identity while none of
  // them changed. `rechnen` runs outside the cache's lock: it may read the driving curve.
  using Hoechste = double (*)(const TrainLearnedCurve*);
  using Unten = bool (*)(const TrainLearnedCurve*, int64_t, double);
  double hoechsteBei(const TrainLearnedCurve& curve, Hoechste rechnen) TALVOR_EXCLUDES(mu_);
  bool untenBei(const TrainLearnedCurve& curve, int64_t n, double langsam, Unten rechnen)
      TALVOR_EXCLUDES(mu_);
  // The same two with what is not kept computed by `rechnen()`: for a caller holding a copy of
  // the tables, proven equal to the curve's, that is cheaper to walk than the curve's own.
  template <class F>
  double hoechsteMit(const TrainLearnedCurve& curve, F rechnen) TALVOR_EXCLUDES(mu_) {
    if (const std::optional<double> h = hoechsteGemerkt(curve)) return *h;
    const double h = rechnen();
    hoechsteMerken(curve, h);
    return h;
  }
  template <class F>
  bool untenMit(const TrainLearnedCurve& curve, int64_t n, double langsam, F rechnen)
      TALVOR_EXCLUDES(mu_) {
    if (const std::optional<bool> ja = untenGemerkt(curve, n, langsam)) return *ja;
    const bool ja = rechnen();
    untenMerken(curve, n, langsam, ja);
    return ja;
  }
  // followerCmSForStep and hoechsteBei of one curve, found with one search under one hold of
  // the lock: the position step asks both for every moving train.
  struct CmSUndHoechste {
    double cmS = 0;
    double hoechste = 0;
  };
  CmSUndHoechste cmSUndHoechsteBei(const TrainLearnedCurve& curve, int64_t step, Rechnen compute,
                                   Hoechste rechnen) TALVOR_EXCLUDES(mu_);
  // The speeds cmSBei gives of steps 1 to kFahrKurvenTafelStufen over one computed curve, each
  // kept once asked (bit i-1 of `gesetzt`: step i's). They depend on the points and the curve's
  // speed table only, which the entry's stands prove unchanged. Read from the node, a lookup
  // waits for no further line: neither for the points' shared count nor for their array.
  struct Tafel {
    uint32_t gesetzt = 0;
    std::array<double, kFahrKurvenTafelStufen> cmS{};
  };
  // Starts loading the entry of `curve`, where there is one, into the second-level cache: for a
  // caller that looks the curve up a little later, when the entry would be cold. Only a hint.
  void vorladen(const TrainLearnedCurve& curve) TALVOR_EXCLUDES(mu_);
  size_t groesse() TALVOR_EXCLUDES(mu_);
  // How often compute ran; for tests and the benchmark.
  uint64_t rechnungen() TALVOR_EXCLUDES(mu_);
  void leeren() TALVOR_EXCLUDES(mu_);

 private:
  // The kept results of hoechsteBei and untenBei of one curve.
  struct Werte {
    uint64_t cmPerS = 0;
    uint64_t samples = 0;
    uint64_t hand = 0;
    int64_t steps = 0;
    double vmaxKmh = 0;
    double scaleDen = 0;
    std::optional<double> hoechste;
    struct unten {
      int64_t n = 0;
      double langsam = 0;
      bool ja = false;
    };
    std::optional<unten> untenWert;
    bool gilt(const TrainLearnedCurve& c) const;
  };
  // All that is kept of one curve, in one node. The stand numbers of the tables the fit reads
  // prove them unchanged; the other fields are compared by value. Without a computed curve yet
  // (`kurve.punkte` null: the node was made for its values) the curve is not valid.
  struct Eintrag {
    uint64_t cmPerS = 0;
    uint64_t samples = 0;
    int64_t steps = 0;
    double vmaxKmh = 0;
    double scaleDen = 0;
    FahrKurve kurve;
    bool steigend = false;  // the curve's points rise by step: its lookups halve to the step
    Werte werte;
    Tafel tafel;  // emptied with every new curve
    bool gilt(const TrainLearnedCurve& c) const;
  };
  // The speed of `step` over the node's valid curve `k` for `c`, through the node's table where
  // the step has a place there; what is read is kept for the thread's open scopes.
  double cmSMerkenLocked(Eintrag& e, const FahrKurve& k, const TrainLearnedCurve& c, int64_t step)
      TALVOR_REQUIRES(mu_);
  // The node of `c`, made (and the table emptied when full) when there is none.
  Eintrag& eintragLocked(const TrainLearnedCurve& c) TALVOR_REQUIRES(mu_);
  // The node's valid results of `c`, made anew when none are.
  Werte& werteLocked(Eintrag& e, const TrainLearnedCurve& c) TALVOR_REQUIRES(mu_);
  // What hoechsteMit and untenMit find kept, and keep.
  std::optional<double> hoechsteGemerkt(const TrainLearnedCurve& c) TALVOR_EXCLUDES(mu_);
  void hoechsteMerken(const TrainLearnedCurve& c, double h) TALVOR_EXCLUDES(mu_);
  std::optional<bool> untenGemerkt(const TrainLearnedCurve& c, int64_t n, double langsam)
      TALVOR_EXCLUDES(mu_);
  void untenMerken(const TrainLearnedCurve& c, int64_t n, double langsam, bool ja)
      TALVOR_EXCLUDES(mu_);
  // The node's curve for `c`, computed when it is not valid.
  const FahrKurve& kurveLocked(Eintrag& e, const TrainLearnedCurve& c, Rechnen compute)
      TALVOR_REQUIRES(mu_);
  base::Mutex mu_{"fahrKurveSpeicher", kRangFahrKurvenSpeicher};
  std::optional<std::map<uint64_t, Eintrag>> eintraege_ TALVOR_GUARDED_BY(mu_);
  // The nodes of `eintraege_` by identity, sorted, for the lookup: every train's turn asks its
  // curve, and a tree walk costs a cache miss per level where this row stays warm.
  std::vector<std::pair<uint64_t, Eintrag*>> index_ TALVOR_GUARDED_BY(mu_);
  uint64_t rechnungen_ TALVOR_GUARDED_BY(mu_) = 0;
};
// The program's one cache.
fahrKurveSpeicherT& fahrKurveSpeicher();

// While one lives on a thread, the curve the cache last handed out there is handed out again
// without its tables compared: for a stretch that reads one curve many times and changes none
// (a train's driving decision under the central lock). Scopes nest; the outermost forgets.
class fahrKurveRunde {
 public:
  fahrKurveRunde();
  ~fahrKurveRunde();
  fahrKurveRunde(const fahrKurveRunde&) = delete;
  fahrKurveRunde& operator=(const fahrKurveRunde&) = delete;
};

FahrKurve fahrKurveVoll(const TrainLearnedCurve* curve);
std::shared_ptr<const KurvenPunkte> fahrKurve(const TrainLearnedCurve* curve);
std::string fahrKurveName(const TrainLearnedCurve* curve);

// --- Readers of the position model ---
// 0 without curve, without a cmPerS map or for a step of 0 or less; else the driving-curve
// speed of the step.
double followerCmSForStep(const TrainLearnedCurve* curve, int64_t step);
// The curve's own value on a hop (hop key "<block left>><block entered>"), 0 when none.
double followerHopCmSForStep(const TrainLearnedCurve* curve, std::string_view hopKey,
                             int64_t step);

// --- Learning folds ---
// The rule above the highest measured step when unmeasured steps are re-tuned.
struct retuneOben {
  int64_t hi = 0;
  double fitHi = 0;
  double steig = 0;
  double wert(int64_t step) const;
};
std::optional<retuneOben> retuneObenRegel(const TrainLearnedCurve* curve);
// The capped running mean of a step (weight at least 1/8), then the re-tuning. `curve` must
// not be null.
void applyCappedMean(TrainLearnedCurve* curve, int64_t step, double cmS);
// Re-estimates every unmeasured step from the best-supported measured step.
void retuneBootstrapCmS(TrainLearnedCurve* curve);
// The capped running mean of a hop value (weight at least 1/40); no re-tuning.
void applyCappedMeanHop(TrainLearnedCurve* curve, std::string_view hopKey, int64_t step,
                        double cmS);

}  // namespace talvor::kennlinie
