// The curve log's records and what its reply is made of: one sample per considered speed
// measurement, the summary, the per-route findings and the reply body. The ring that keeps the
// samples belongs to the server; everything here is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "follower/lauf.h"
#include "follower/topo.h"
#include "project/vehicles.h"

namespace talvor::kennlinie {

// Samples the ring keeps.
inline constexpr size_t kKurvenLogPlatz = 1000;

struct curveSample {
  int64_t Ts = 0;  // ms since 1970 UTC
  std::string Train;
  std::string Name;
  int64_t Step = 0;
  double CmS = 0;
  double Dist = 0;
  double Dt = 0;
  double BlockCm = 0;
  double ConnCm = 0;
  double SpanCm = 0;
  std::string Melder;
  double SinceStep = 0;
  std::string Source;
  std::string Where;
  int64_t Vias = 0;
  std::string ViaIDs;
  bool Taken = false;
  std::string Reject;
  double Prev = 0;
};
TALVOR_JSON_DECLARE(curveSample);

struct streckenBefund {
  int64_t step = 0;
  std::string where;
  int64_t n = 0;
  double cmS = 0;
  double distCm = 0;
  double sollCm = 0;
  int64_t vias = 0;
  std::string quelle;
  double prozent = 0;
};
TALVOR_JSON_DECLARE(streckenBefund);

// The number of the hop's turnouts and their labels (trimmed name, else id) joined by ", ".
std::pair<int64_t, std::string> viaInfo(const follower::FollowerHop* hop);

// The sample of a block passage that was not measured (source "block"); `blockLeft` may be
// null, `hop` too.
curveSample keinMessSample(const std::string& train, const follower::followerTrainState& st,
                           const follower::FollowerBlock* blockLeft, const std::string& nextBlock,
                           const std::string& reason, double seconds,
                           const follower::FollowerHop* hop);

json::Value::Object curveLogBilanz(const std::vector<curveSample>& samples);
std::vector<streckenBefund> streckenBefunde(const std::vector<curveSample>& samples);

// The reply of the curve log: samples newest first (names already filled), and, for one train
// with a learned curve, a copy of that curve.
base::Result<std::string> curveLogAntwort(const std::vector<curveSample>& samples,
                                          const std::optional<project::TrainLearnedCurve>& curve);

// The reply's entity tag: "curvelog-<FNV-1a 64 of the body in hex>" in double quotes.
std::string curveLogETag(std::string_view body);

}  // namespace talvor::kennlinie
