// The position event of one train, as the "pos" and "anchor" frames carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "project/vehicles.h"

namespace talvor::follower {

struct FollowerEvent {
  std::string Train{};
  std::string Block{};
  std::string FromBlock{};
  int64_t EntryEnd = 0;
  int64_t Ts = 0;  // ms since 1970-01-01 UTC
  int64_t Step = 0;
  int64_t Dir = 0;
  std::optional<int64_t> Orient{};
  std::optional<int64_t> ForwardEnd{};
  // The lead locomotive's learned curve (speeds, samples, hop speeds); anchor events only.
  std::optional<project::TrainLearnedCurve> LearnedCurve{};
  std::optional<double> BlindVornCm{};
  std::optional<double> BlindHintenCm{};
  std::optional<double> Cm{};
  double CmLen = 0;
  std::string TailBlock{};
  std::optional<double> TailCm{};
  double TailCarryCm = 0;
  double CarryCm = 0;
  double CarryCap = 0;
  double ConnCm = 0;
  std::optional<double> CmS{};
};

TALVOR_JSON_DECLARE(FollowerEvent);

}  // namespace talvor::follower
