// The measuring windows on a train's tracking state: disturbing them (the first reason since
// the anchor stays), the checks of a whole-block measurement, the settle time, and the small
// curve helpers the block learning of the tracking uses.
//
// Everything here runs in the follower engine task and touches only what it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "follower/lauf.h"
#include "project/vehicles.h"

namespace talvor::kennlinie {

using follower::followerTrainState;
using project::TrainLearnedCurve;

// Settle times with and without an acceleration ramp on the lead locomotive.
inline constexpr double kEinschwingenMitRampeS = 1.5;
inline constexpr double kEinschwingenOhneRampeS = 3;
// A block measurement must take longer than this and less than the upper bound.
inline constexpr double kBlockMesszeitMinS = 0.05;
inline constexpr double kBlockMesszeitMaxS = 3600;
inline constexpr double kGrobMinCmS = 0.2;
inline constexpr int64_t kGrobMaxCmS = 600;

// Seconds from the step change to the anchor; 0 when either is unset or the anchor is not later.
double sinceStepS(base::Time anchor, base::Time stepTs);

void messFensterStoeren(followerTrainState* st, std::string_view grund, base::Time now);
// An own drive command of the follower at `step`.
void messFensterNachBefehl(followerTrainState* st, int64_t step, base::Time now);
// After a drive decision whose command (its step; none = no command) was queued.
void messFensterNachEntscheidung(followerTrainState* st, base::Time now,
                                 std::optional<int64_t> befehlStufe, bool endetAuftrag,
                                 std::string_view grund);
bool messEingeschwungen(base::Time anchor, base::Time stepTs, bool rampe);
std::string armWindowReject(const followerTrainState& st, int64_t step, int64_t dir,
                            bool eichAktiv, double dtS);
std::string messGueltig(const followerTrainState& st, int64_t step, int64_t dir, bool eichAktiv,
                        bool rampe, double dtS, double distCm);

double vKurveFuerStufe(const TrainLearnedCurve* curve, int64_t step);
bool stufeTragfaehig(const TrainLearnedCurve* curve, int64_t step, bool forward, int64_t stepCount);

}  // namespace talvor::kennlinie
