// Speed arithmetic of the driven trains: scale km/h <-> model cm/s with the layout's scale,
// the step for a wanted speed, the caps of the layout and the route ahead with their limit
// records, braking curves and halt points, the start ramp and the no-progress watchdog.
//
// Pure functions: they read the driving map, the held route, the tracking state, the project
// train and the learned curve and return values. The few that keep progress do so only in the
// drive order's or tracking state's own fields, and take the time they are called at. Called by
// the engine task under the central lock (the curves belong to the project).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "automatik/bahnhof.h"
#include "base/json.h"
#include "base/time.h"
#include "fahrstrasse/distanz.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "project/vehicles.h"

namespace talvor::server {

using automatik::followerStation;
using automatik::stationMap;

using follower::FollowerBlock;
using follower::FollowerSpeed;
using follower::TempoGrenze;
using follower::followerTrainState;
using follower::goOrder;
using follower::heldRoute;
using follower::routeHop;
using project::Train;
using project::TrainLearnedCurve;

using blockKarte = follower::BlockKarte;

// --- Scale ---

// D itself when positive, else 87.
double nennerOder87(double d);
// The driving map's `Nenner` when positive, else 87 (also without settings).
double nennerVon(const FollowerSpeed* speed);
// D of the track plan model's "settings"/"gauge" by the one gauge table, 87 when unknown.
double nennerDerSpur(const json::Value& model);
// km/h × 27.78 / D; 0 for a km/h that is not positive.
double kmhZuCmS(double kmh, double d);
// cm/s × D × 3600 / 100000; 0 for a cm/s that is not positive.
double cmSZuKmh(double cmS, double d);
// The km/h of a limit record: to the nearest whole km/h, halves away from zero.
double kmhGanz(double cmS, double d);
// The top speed offered for automatic operation (km/h, rounded down).
int64_t automatikMaxKmh(const json::Value& model);

// --- Steps ---

int64_t stepForCmS(const TrainLearnedCurve* curve, int64_t maxStep, double cmS);
// The same, the fit's answer kept per curve by the engine's thread while the curve's driving
// curve stays what the cache hands out: for a decision that asks every tick.
int64_t stepForCmSGemerkt(const TrainLearnedCurve* curve, int64_t maxStep, double cmS);
// How often stepForCmSGemerkt worked the step out on this thread; for tests.
uint64_t stepForCmSGemerktRechnungen();
// Starts loading what stepForCmSGemerkt keeps for the curve on this thread, cold since the
// last tick. Only a hint.
void stepForCmSVorladen(const TrainLearnedCurve* curve);
int64_t driveStep(const TrainLearnedCurve* curve, int64_t maxStep, int64_t commanded,
                  const std::string& allHalt, int64_t rampAllowance, double allowedCmS);
// driveStep with the step for `allowedCmS` (stepForCmS) already at hand.
int64_t driveStepBei(int64_t rohStep, int64_t commanded, const std::string& allHalt,
                     int64_t rampAllowance, double allowedCmS);

// --- Limit records ---

TempoGrenze grenzeBei(const std::string& art, const std::string& ort, double cmS, double d);
// The same written over `g`, whose texts keep their room.
void grenzeIn(TempoGrenze& g, std::string_view art, std::string_view ort, double cmS, double d);
// TempoGrenze{} written over `g`.
void grenzeLeeren(TempoGrenze& g);
TempoGrenze auftragsGrenze(const goOrder& order, const Train* train, double d);
// The same written over `g` (which may be the order's own record).
void auftragsGrenzeIn(TempoGrenze& g, const goOrder& order, const Train* train, double d);
std::pair<TempoGrenze, bool> stufenGrenze(const goOrder& order, const TrainLearnedCurve* curve,
                                          int64_t step, double capCmS, double d);
TempoGrenze stufeAlsGrenze(const std::string& art, const TrainLearnedCurve* curve, int64_t step,
                           double d, const TempoGrenze& fallback);
double hopWeichenLimitCmS(const FollowerSpeed* speed, const routeHop& hop);
double stationLimitCmS(const stationMap* stations, const std::string& block,
                       const FollowerSpeed* speed);
// The block's display name: its trimmed name, else "Block " and its id.
std::string blockAnzeige(const blockKarte& blocks, const std::string& id);

// The cap of the layout and the route ahead at the train's position (0: none), why, the plan
// speed above which speeding up does not pay (0: none) and why, and the governing record.
struct tempoDeckel {
  double capCmS = 0;
  std::string label;
  double planCmS = 0;
  std::string planText;
  TempoGrenze grenze;
};
// The same with its texts and record not made yet: the decision reads the cap and plan speeds
// every tick but their texts only now and then. What the walk found is kept and made into text
// on demand from the same inputs, which must outlive it unchanged.
class tempoDeckelWahl {
 public:
  double capCmS = 0;
  double planCmS = 0;

  std::string label() const;
  std::string planText() const;
  // The governing record written over `g`.
  void grenzeIn(TempoGrenze& g) const;
  tempoDeckel deckel() const;

  // What a cap or plan was made of. `v` is the limit its record names (the cap itself, or the
  // limit ahead it brakes for), `k` the hop ahead, `g` which of that hop's limits, `dist` the
  // distance to it.
  enum class art : uint8_t { keine, anlage, rangier, block, bahnhof, voraus, weiche, zugende, hand };
  struct quelle {
    art a = art::keine;
    uint8_t g = 0;
    size_t k = 0;
    double v = 0;
    double dist = 0;
  };
  quelle cap;
  quelle plan;
  // The inputs of the walk.
  const blockKarte* blocks = nullptr;
  const heldRoute* route = nullptr;
  const followerTrainState* st = nullptr;
  double nenner = 87;
  // The block the tail is still in (zugende) and its limit's class.
  const std::string* vorher = nullptr;
  const char* klasse = "";
  // A cap or plan set from outside the walk (art::hand), its texts made already.
  std::string handLabel;
  TempoGrenze handGrenze;
  std::string handPlan;
};
tempoDeckelWahl followerSpeedCapWahl(const blockKarte& blocks, const heldRoute* route,
                                     const followerTrainState* st, const Train* train,
                                     const FollowerSpeed* speed, const stationMap* stations,
                                     const fahrstrasse::hopBloecke* hopB = nullptr);
// `hopB`, when given, holds the blocks of `route` looked up in `blocks`.
tempoDeckel followerSpeedCapGrenze(const blockKarte& blocks, const heldRoute* route,
                                   const followerTrainState* st, const Train* train,
                                   const FollowerSpeed* speed, const stationMap* stations,
                                   const fahrstrasse::hopBloecke* hopB = nullptr);
double followerSpeedCapGrund(const blockKarte& blocks, const heldRoute* route,
                             const followerTrainState* st, const Train* train,
                             const FollowerSpeed* speed, const stationMap* stations);

// --- Load classes and braking ---

// Braking load L of a class: 150 "schwer", 375 "sehrschwer", else 0 (also without a train).
double zugBremsLast(const Train* train);
// a = 18 / (1 + L / 300).
double zugBremsA(const Train* train);
double haltWeichA(const Train* train);
double zugAnfahrCmS2(const Train* train, const FollowerSpeed* speed);

// cm from the head to the block's halt point for the exit end (follower::brakeTargetCm; the
// class marks through follower::blkFuer), at least 0.
double remainingToHalt(const FollowerBlock& block, int64_t exitEnd, double headCm);
double remainingToHalt(const follower::BlockHalt& halt, int64_t exitEnd, double headCm);

double brakeAuthSpeed(double restCm, double cmS, double last, double weichCm, double minCmS,
                      double toleranzCm);
double zielAuslaufCmS(double restCm, double cmS, double last, double weichCm, double toleranzCm);

// The route's last block: the block of the last hop, `from` without hops.
const std::string& zielBlock(const heldRoute& r);
// Still in the lead-in taken over from the previous booking.
bool imVorlauf(const heldRoute& r, const std::string& block);
// The train stands at the route's end: in its last block and past the lead-in.
bool amStrassenEnde(const heldRoute& r, const std::string& block);
// The leash of a drive order: 60 km/h in the model (1666.67 / D cm/s), at least 40 cm/s.
double followerLeineCmS(double d);

// A distance, or none when route or map cannot tell.
using restCm = fahrstrasse::strecke;

// The rest to the stop point in the route's last block for a head at `posCm` running towards
// end `ende`: the reversal-stage rest where the route sets one, else the halt point's.
double restImZielblock(const heldRoute& route, const FollowerBlock& block, int64_t ende,
                       double posCm);

// The target braking: the allowed speed and whether a target braking is under way. Keeps its
// progress in the order's Ziel… and Weich fields.
std::pair<double, bool> zielBremsung(goOrder& order, const heldRoute* route,
                                     const followerTrainState* st, const Train* train,
                                     const TrainLearnedCurve* curve, double restB, double topM,
                                     double finalF, double creepCmS, double toleranzCm);
// The same on the route cut after hop `bis` (no hops for a negative `bis`), without a copy.
std::pair<double, bool> zielBremsungBis(goOrder& order, const heldRoute* route, int64_t bis,
                                        const followerTrainState* st, const Train* train,
                                        const TrainLearnedCurve* curve, double restB, double topM,
                                        double finalF, double creepCmS, double toleranzCm);

// The stop correction to apply now while the glide moves `x` into the modelled position (moves
// st.PosCm; keeps its progress in the order's Korr… fields).
double haltKorrekturGleiten(goOrder* order, const heldRoute* route, followerTrainState* st,
                            const blockKarte& blocks, double x);

// The end of the secured part (S: last hop with confirmed turnouts, -1: the start block only).
restCm startblockRestCm(const blockKarte& blocks, const heldRoute* route,
                        const followerTrainState& st, bool mitHalt);
restCm gefahrenGrenzeCm(const blockKarte& blocks, const heldRoute* route, int64_t s,
                        const followerTrainState& st);
double gefahrenHalt(const blockKarte& blocks, const heldRoute* route, int64_t s,
                    const followerTrainState& st, double bremsCm, double marginCm);
double fensterPlusDeckelCm(const blockKarte& blocks, const heldRoute* route, int64_t s,
                           const followerTrainState& st, double bremsCm, double korrCm,
                           double marginCm);

struct bremsHalt {
  bool halten = false;
  std::string grund;
};
bremsHalt bremsHaeltStufe(goOrder& order, const TrainLearnedCurve* curve, int64_t commanded,
                          int64_t neu, bool zielBremst, double erlaubtCmS, double topCmS);

double weichAnfahrtCm(const goOrder& order, const Train* train, double finalCm, double topCmS);
std::string haltWeichGrund(const std::string& label, bool aufsZiel, const std::string& warteCode,
                           double weichCm, double finalCm);

// Not faster than now: whether to cap, and the cap.
std::pair<bool, double> fensterKippDeckel(const TrainLearnedCurve* curve, int64_t commanded,
                                          double erlaubtCmS);

// 1 when the commanded step may rise by one now, else 0.
int64_t anfahrRampe(goOrder* order, const TrainLearnedCurve* curve, base::Time now,
                    double anfahrCmS2);

// --- Watchdog ---

double wachhundTempo(const TrainLearnedCurve* curve, int64_t step, double creepCmS);
// The same with the curve's fastest measured speed (kennlinie::gemessenHoechsteCmS) at hand.
double wachhundTempo(const TrainLearnedCurve* curve, int64_t step, double creepCmS, double top);
double wachhundVerbinderCm(const heldRoute* route, const std::string& block);
base::Duration wachhundFrist(double blockCm, double connCm, double v, double anlaufS,
                             double bestRemaining, double bremsCm, double anfahrtCmS);

// The patience for the next contact. A train is not stopped while that contact can still come
// at the slowest speed it plausibly has, counted from the time its position was last confirmed
// (block entry, placing) or it last stood:
// - `wachhundLangsamCmS`: with a learned curve that has measurements (`top` above 0) the curve's
//   speed at the step, limited to 1.3 × `top` as `wachhundTempo` does, and that divided by 1.3
//   (the train may run this much slower than measured); without measurements, or where the
//   curve gives nothing, kWachhundLangsamCmS, a bound that a slow locomotive meets. 0 for a
//   step of 0 or below.
// - `wachhundKontaktFrist`: the block and the connection ahead at that speed, plus 8 s and the
//   start-up time; at most kWachhundKontaktHoechstens. 0 (no patience of its own) without a
//   block length or speed.
inline constexpr double kWachhundLangsamCmS = 2.0;
inline constexpr base::Duration kWachhundKontaktHoechstens = std::chrono::minutes(5);
double wachhundLangsamCmS(const TrainLearnedCurve* curve, int64_t step, double top);
base::Duration wachhundKontaktFrist(double blockCm, double connCm, double langsamCmS,
                                    double anlaufS);
// The contact the train waits for: "Melder <address> von <block>" of the block the route enters
// after `block` (its sensors joined with "/"); empty in the route's last block or where that
// block has no sensor.
std::string wachhundNaechsterMelder(const heldRoute* route, const blockKarte& blocks,
                                    const std::string& block);
// A block as the user knows it: its name, else its id.
std::string wachhundBlockName(const blockKarte& blocks, const std::string& id);

}  // namespace talvor::server
