// The drive-command queue and its one sender task: every speed or stop command of the train
// logic goes through here, so the engine's tick never waits on a command station.
//
// The queue holds 16 commands and is offered without waiting; a full queue is the caller's
// failure to handle. An emergency stop raises the train's traction generation before it is
// stamped, so drive commands queued before it carry the older generation and the consist send
// drops them. The sender sends strictly in queue order; a failed stop is tried twice more,
// 300 ms apart, and then handed to the halt-failure escalation. Each driver call runs under the
// wire's 2.5 s deadline, so a hanging station holds the queue for at most that long per try.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/slot.h"
#include "project/file.h"
#include "server/follower/takt.h"

namespace talvor::server {

inline constexpr size_t kDriveQueuePlatz = 16;
inline constexpr base::Duration kHaltNeuVersuch = std::chrono::milliseconds(300);
inline constexpr int kHaltVersuche = 3;

// The calls of the sender into the consist logic and the analog mode. An empty slot: no
// generation (0) and nothing raised, a send that fails ("kein Fahr-Sender"), a failed halt only
// logged, a protocol that is never off.
struct fahrSenderNachbarn {
  base::Slot<uint64_t(const std::string& train)> traktionGen{"traktionGen"};
  base::Slot<void(const std::string& train)> traktionGenHoch{"traktionGenHoch"};
  // Sends one command to the train's consist; drops a drive command older than the train's
  // generation (no error).
  base::Slot<base::Result<void>(const base::Context& ctx, const driveCmd& cmd)> traktionSenden{
      "traktionSenden"};
  // The third failure of a halt.
  base::Slot<void(const base::Error& err, const driveCmd& cmd)> traktionHaltGescheitert{
      "traktionHaltGescheitert"};
  // Whether a failure is entirely a track protocol switched off at the station, and its report.
  base::Slot<bool(const base::Error& err)> protokollAusSteht{"protokollAusSteht"};
  base::Slot<void(const driveCmd& cmd, const base::Error& err)> protokollAusMelden{
      "protokollAusMelden"};
  base::Slot<void(const std::string& zeile)> log{"log"};
  // The train as the log names it; empty slot: its id.
  base::Slot<std::string(const std::string& train)> zugName{"zugName"};
};

class driveSender {
 public:
  explicit driveSender(base::Clock& clock);

  // Queues without waiting; false when the queue is full. `cmd.gen` is stamped.
  bool enqueueDriveCmd(driveCmd& cmd);
  // Room left in the queue.
  size_t frei() const;
  // The sender task: sends every queued command until the context ends.
  void laufen(const base::Context& ctx);
  // One command with the retries of a failed halt.
  void senden(const base::Context& ctx, const driveCmd& cmd);

  fahrSenderNachbarn n;

 private:
  void log(const std::string& zeile) const;
  std::string zug(const std::string& train) const;
  base::Clock& clock_;
  const base::Chan<driveCmd> ch_;
};

// How far a train still rolls while its decoder runs down its braking ramp (ms per step, at
// most 5000) from the effective step: the mean speed of a linear run-down times its length.
double followerRollOutCm(const project::TrainLearnedCurve* curve, int64_t rampMs, double effStep);

}  // namespace talvor::server
