/*
 * Puts drive commands into a bounded channel and sends them one at a time from a single loop. The
 * enqueue side stamps each command with the train's traction generation; the loop passes it to the
 * send slot, and failures branch by whether the command is a stop. A separate calculation
 * estimates the distance rolled during a decoder's run-down.
 */
#include "server/fahren/fahrsender.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/select.h"
#include "kennlinie/fahrkurve.h"

namespace talvor::server {

driveSender::driveSender(base::Clock& clock)
    : clock_(clock), ch_(base::Chan<driveCmd>::make(kDriveQueuePlatz)) {}

void driveSender::log(const std::string& zeile) const {
  if (n.log) n.log(zeile);
}

std::string driveSender::zug(const std::string& train) const {
  return n.zugName ? n.zugName(train) : train;
}

// The raise must precede the stamp, so that the emergency stop itself carries the new generation.
// A step 0 without `emergency` leaves commands queued earlier valid.
bool driveSender::enqueueDriveCmd(driveCmd& cmd) {
  if (cmd.step == 0 && cmd.emergency && n.traktionGenHoch) n.traktionGenHoch(cmd.trainID);
  cmd.gen = n.traktionGen ? n.traktionGen(cmd.trainID) : 0;
  return ch_.offer(cmd, base::Offer::reportFull);
}

// The min keeps the unsigned difference from wrapping below zero.
size_t driveSender::frei() const { return ch_.cap() - std::min(ch_.cap(), ch_.len()); }

void driveSender::laufen(const base::Context& ctx) {
  bool weiter = true;
  while (weiter) {
    base::select(base::recvCase(ch_,
                                [&](std::optional<driveCmd> c) {
                                  if (!c) {
                                    weiter = false;
                                    return;
                                  }
                                  // Runs inside the loop, so a stop's retries delay all commands
                                  // behind it; this keeps the order.
                                  senden(ctx, *c);
                                }),
                 base::recvCase(ctx.done(), [&] { weiter = false; }));
  }
}

void driveSender::senden(const base::Context& ctx, const driveCmd& cmd) {
  auto einmal = [&]() -> base::Result<void> {
    if (!n.traktionSenden) return base::fail("kein Fahr-Sender");
    return n.traktionSenden(ctx, cmd);
  };
  auto protokollAus = [&](const base::Result<void>& r) {
    return !r && n.protokollAusSteht && n.protokollAusSteht(r.error());
  };
  base::Result<void> r = einmal();
  // A protocol that is switched off is not retried, and skips the halt escalation for the report
  // below.
  if (cmd.step == 0 && !r && !protokollAus(r)) {
    for (int versuch = 1; versuch < kHaltVersuche && !r; ++versuch) {
      if (!clock_.sleepCtx(ctx, kHaltNeuVersuch)) break;
      r = einmal();
    }
    if (!r && !protokollAus(r)) {
      if (n.traktionHaltGescheitert) {
        n.traktionHaltGescheitert(r.error(), cmd);
      } else {
        log(base::sprintf("🛑 Fahren V2 ALARM: HALT für %s dreimal fehlgeschlagen (%s)",
                          zug(cmd.trainID), r.error().message()));
      }
      return;
    }
  }
  if (!r) {
    if (protokollAus(r) && n.protokollAusMelden) return n.protokollAusMelden(cmd, r.error());
    log(base::sprintf("Fahren V2: Befehl für %s fehlgeschlagen (Stufe %d): %s", zug(cmd.trainID),
                      cmd.step, r.error().message()));
    return;
  }
  if (!cmd.reason.empty()) log(base::sprintf("Fahren V2: %s — %s", zug(cmd.trainID), cmd.reason));
}

double followerRollOutCm(const project::TrainLearnedCurve* curve, int64_t rampMs, double effStep) {
  const double r = static_cast<double>(std::min<int64_t>(rampMs, 5000));
  // Below 0.5 the step would round to 0.
  if (r < 1 || effStep < 0.5) return 0;
  const double v =
      kennlinie::followerCmSForStep(curve, static_cast<int64_t>(std::floor(effStep + 0.5)));
  if (v <= 0) return 0;
  // The time uses the unrounded step: 100 ms per step from step 20 takes 2 s, so at 30 cm/s the
  // train rolls 30 cm.
  return v * 0.5 * (r * effStep / 1000);
}

}  // namespace talvor::server
