// What a train's measured passages teach: the transit measurement of a whole block at block
// entry (emergency brake of a measuring run, trust cap, learned step and hop values, each behind
// a length guard and a neighbour gate) and the gates of segment learning between two section
// anchors. Every measurement considered leaves one curve-log record saying why it was taken or
// not. The numbers are pure; the two runs work on the project they are handed, with the calls
// into other areas as hooks (an empty hook gives its area's neutral answer).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/time.h"
#include "follower/lauf.h"
#include "follower/topo.h"
#include "kennlinie/kurvenlog.h"
#include "project/file.h"

namespace talvor::verfolgung {

// The expected time W over a distance at a curve speed and its tolerance X (15 % of W, at least
// 0.5 s).
struct transitZeit {
  double W = 0;
  double X = 0;
};
std::optional<transitZeit> transitErwartung(double distCm, double vCmS);

enum class transitUrteil { keins, schnell, passt, langsam };
// Fast below W − X, fitting within W ± X (both included); none when a value is 0 or below.
transitUrteil transitBeurteilen(double dtS, double distCm, double vCmS);
// The measurement passes against the locomotive's own speed at the step: 0.7 to 1.3 times it,
// both included; always without a reference.
bool laengenWaechterPasst(double gemessenCmS, double referenzCmS);

// The calls of the measurements into the server and other areas.
struct messUmgebung {
  std::function<void(const std::string& zeile)> log;
  std::function<void(const std::string& kind, const std::string& name, const std::string& text,
                     int64_t severity)>
      logbuch;
  std::function<void(kennlinie::curveSample sample)> curveLogAdd;
  // Calibration and measuring runs (none while empty).
  std::function<bool(const std::string& train)> eichActiveFor;
  std::function<bool(const std::string& train)> messfahrtAktivFor;
  // Whether the address was driven from outside with a foreign step scale lately; no watch when
  // empty.
  std::function<bool(int64_t adresse)> kuerzlichFremd;
  // The measuring run's emergency brake text for the entered block; none while empty.
  std::function<std::string(follower::followerTrainState& st, const std::string& entered,
                            const std::string& label, double distCm, double dtS)>
      einmessNotbremse;
  // Learning from the rest of the block instead; (success, reason). Empty: no success, no reason.
  std::function<std::pair<bool, std::string>(const std::string& train,
                                             follower::followerTrainState& st,
                                             const follower::FollowerBlock& left, int64_t fromEnd,
                                             const std::string& entered,
                                             const follower::FollowerHop* hop, int64_t step,
                                             int64_t dir, bool emergency, base::Time now)>
      learnRestWindow;
  std::function<std::string(const std::string& block)> blockLabel;
  // Records one measurement of a step (the server skips it in a plain dry run).
  std::function<void(project::TrainLearnedCurve* curve, int64_t step, bool forward,
                     const std::string& source, double cmS)>
      lerneStufe;
  // Whether learning is switched on for the train (on while empty).
  std::function<bool(const project::Train& train)> darfLernen;
  // The lead locomotive's acceleration and deceleration ramps and its step count.
  std::function<int64_t(const project::Train& train)> accelMs;
  std::function<int64_t(const project::Train& train)> leadStufen;
  std::function<void()> scheduleFollowerSave;
};

// One block passage, as the block entry hands it over before moving the state.
struct transitEingabe {
  const project::Train* train = nullptr;
  follower::followerTrainState* st = nullptr;
  const follower::FollowerBlock* left = nullptr;
  const follower::FollowerHop* hop = nullptr;
  int64_t fromEnd = 0;
  std::string entered;
  follower::followerLoco lok;
  base::Time now;
  bool nachpruefung = false;
};
// The transit measurement; the project is the one under the central lock.
void transitMessung(project::File& file, const transitEingabe& e, const messUmgebung& u);

// One segment between two anchors in the same block.
struct segmentEingabe {
  const project::Train* train = nullptr;  // looked up under the lock; may be null
  std::string trainID;
  follower::followerTrainState* st = nullptr;
  const follower::FollowerBlock* block = nullptr;
  base::Time now;
  double neuCm = 0;
  int64_t step = 0;
  int64_t dir = 0;
  bool emergency = false;
  int64_t leadAddr = 0;
  bool leadRampe = false;
};
// What the gates before the lock decide: on to learning with this record, or end (the record
// already in the log when one was due).
struct segmentTor {
  bool weiter = false;
  kennlinie::curveSample sample;
  double d = 0;
  double t = 0;
  double s = 0;
};
segmentTor segmentTore(const segmentEingabe& e, const messUmgebung& u);
// The learning after the gates; the project is the one under the central lock.
void segmentLernen(project::File& file, const segmentEingabe& e, segmentTor tor,
                   const messUmgebung& u);

}  // namespace talvor::verfolgung
