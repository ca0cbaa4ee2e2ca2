// The learned speed curves in the running server: the curve log (a ring of the last 1000
// samples, its route, the curve copy it shows), the learning switch and the reset of a train's
// measuring state through the follower engine, and the curve operations the engine's areas
// call under the central lock.
//
// Locking: the ring has a mutex of its own, a leaf; curveLogAdd may be called with the central
// lock held. curveOf, leadAccelGesetzt and einlernSetzen take the central lock themselves;
// handleCurveLog and einmessEngineMelden never hold it (the latter waits on channels). Every
// `...Locked` function expects the central lock and takes no other lock but the ring's and the
// driving-curve cache's, both innermost.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "kennlinie/kurvenlog.h"
#include "server/server.h"
#include "server/sperren.h"

namespace talvor::server {

// How long a notification of the engine waits to be posted and then for its acknowledgement.
inline constexpr base::Duration kEinmessPostenFrist = std::chrono::seconds(2);
inline constexpr base::Duration kEinmessAntwortFrist = std::chrono::seconds(2);

class Kurven {
 public:
  explicit Kurven(Server& s);

  // Slots of areas that come later. Empty: no measuring run is active; the start ramp lets the
  // step rise.
  base::Slot<bool(const std::string& train)> messfahrtAktivFor{"messfahrtAktivFor"};
  // `kurve` is the curve of the train's lead locomotive (project::ZugKurve).
  base::Slot<bool(const project::Train& train, const project::TrainLearnedCurve* kurve,
                  follower::goOrder& order, base::Time now, const follower::FollowerSpeed* speed)>
      anfahrRampe{"anfahrRampe"};

  // --- Curve log ---
  void curveLogAdd(kennlinie::curveSample sample) TALVOR_EXCLUDES(logMu_);
  // The same with the sample written by `schreiben` in place over the ring's oldest, which it is
  // handed as a new sample but with the texts' storage kept: a text written over one at least as
  // long makes and frees none. The sample is stamped with the time of the call; `schreiben`
  // runs under the ring's lock and takes no other.
  template <class F>
  void curveLogSchreiben(F schreiben) TALVOR_EXCLUDES(logMu_) {
    const int64_t jetzt = s_.clock().now().unixMilli();
    base::MutexLock lock(logMu_);
    kennlinie::curveSample& c = naechsterPlatzLocked();
    schreiben(c);
    c.Ts = jetzt;
  }
  // The newest samples first, of one train when `train` is not empty; a limit outside 1 to
  // 1000 gives 1000.
  std::vector<kennlinie::curveSample> curveLogList(std::string_view train, int64_t limit)
      TALVOR_EXCLUDES(logMu_);
  void curveLogNoMeasure(const std::string& train, const follower::followerTrainState& st,
                         const follower::FollowerBlock* blockLeft, const std::string& nextBlock,
                         const std::string& reason, double seconds,
                         const follower::FollowerHop* hop) TALVOR_EXCLUDES(logMu_);
  // A copy of the speeds, counts and circumstances of the train's lead locomotive's curve.
  std::optional<project::TrainLearnedCurve> curveOf(const std::string& train)
      TALVOR_EXCLUDES(s_.mu);
  void handleCurveLog(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- Through the engine ---
  // Offers a `reset` or `remeasure` message to the engine (2 s) and waits for its
  // acknowledgement (2 s more); true only when acknowledged.
  bool einmessEngineMelden(follower::followerInput m) TALVOR_EXCLUDES(s_.mu);
  // The engine's `einlern`: sets the learning switch of a known train's curve, logs it and asks
  // for the delayed save; false for an unknown train or one without locomotive.
  bool einlernSetzen(const std::string& train, bool on) TALVOR_EXCLUDES(s_.mu);

  // --- Under the central lock ---
  project::TrainLearnedCurve* zugKurveAnlegenLocked(const project::Train* train)
      TALVOR_REQUIRES(s_.mu);
  std::pair<int64_t, std::string> seedTrainCurveLocked(const project::Train* train)
      TALVOR_REQUIRES(s_.mu);
  int64_t fillTrainCurveGapsFromLocoLocked(const project::Train* train) TALVOR_REQUIRES(s_.mu);
  std::pair<int64_t, std::string> einmessSeedLocked(const project::Train* train)
      TALVOR_REQUIRES(s_.mu);
  std::pair<int64_t, std::string> notKurveSeedLocked(const project::Train* train)
      TALVOR_REQUIRES(s_.mu);
  void kurveLoeschenLocked(const project::Train* train) TALVOR_REQUIRES(s_.mu);
  void kurveNeuEinmessenLocked(const project::Train* train) TALVOR_REQUIRES(s_.mu);
  // Records a measurement, except in a dry run without exact simulation.
  void lerneStufeLocked(project::TrainLearnedCurve* curve, int64_t step, bool forward,
                        std::string_view source, double cmS) TALVOR_REQUIRES(s_.mu);
  int64_t locoRampMsLocked(const project::Train* train, bool beschleunigen)
      TALVOR_REQUIRES(s_.mu);
  // The same for the lead locomotive the caller has found (kennlinie::leitLok of the train).
  int64_t leitRampMsLocked(const project::Loco* leit, bool beschleunigen) TALVOR_REQUIRES(s_.mu);
  int64_t leadStufenLocked(const project::Train* train) TALVOR_REQUIRES(s_.mu);
  // `kurve` is the train's curve as project::ZugKurve gives it; the caller has looked it up.
  bool stepRampUpLocked(const project::Train* train, const project::TrainLearnedCurve* kurve,
                        follower::goOrder* order, base::Time now,
                        const follower::FollowerSpeed* speed) TALVOR_REQUIRES(s_.mu);
  bool zugDarfLernenLocked(const project::Train* train) TALVOR_REQUIRES(s_.mu);
  // With learning off: the sample gets the refusal, goes into the log, and the answer is true.
  bool einlernAusAbgelehntLocked(const project::Train* train, kennlinie::curveSample& sample)
      TALVOR_REQUIRES(s_.mu);

  // For callers of the `...Locked` functions from other parts: tells the lock analysis that the
  // central lock they hold is this part's (checked at run time).
  void zentralGehalten() const TALVOR_ASSERT_CAPABILITY(s_.mu) { s_.mu.assertHeld(); }

  // Takes the central lock.
  bool leadAccelGesetzt(const std::string& train) TALVOR_EXCLUDES(s_.mu);

 private:
  Server& s_;
  base::Mutex logMu_{"curveLog.mu", kRangKurvenLog};
  std::unique_ptr<std::array<kennlinie::curveSample, kennlinie::kKurvenLogPlatz>> ring_
      TALVOR_GUARDED_BY(logMu_);
  size_t naechster_ TALVOR_GUARDED_BY(logMu_) = 0;
  size_t anzahl_ TALVOR_GUARDED_BY(logMu_) = 0;
  // The ring's next place, counted as written and made a new sample with its texts' storage kept.
  kennlinie::curveSample& naechsterPlatzLocked() TALVOR_REQUIRES(logMu_);
  // Ramp times reported as too long, until they are back in range.
  std::map<std::string, bool> decelWarned_ TALVOR_GUARDED_BY(s_.mu);
};

}  // namespace talvor::server
