// Sensor-section anchors: a rising section sensor ahead of (or under) the one moving train in a
// block puts the modelled head back on the section's edge, moved by the length the train runs
// ahead of its first reporting axle. Edges that cannot come from that train's nose are refused
// with the reason the curve log shows. Pure functions; the engine runs them for every rise.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/topo.h"
#include "kennlinie/kurvenlog.h"

namespace talvor::verfolgung {

struct melderSpanTreffer {
  const follower::FollowerBlock* block = nullptr;
  int64_t index = -1;
  std::vector<follower::MelderSpan> spans;
};
// The first block whose sections hold the sensor (interfaces match when either is empty or both
// are equal).
melderSpanTreffer findMelderSpan(const follower::FahrKarte& topo, const std::string& itf,
                                 const std::string& addr);
// The first block whose sensor list holds it, whether its sections add up or not.
const follower::FollowerBlock* blockOfMelder(const follower::FahrKarte& topo,
                                             const std::string& itf, const std::string& addr);
// Seconds since the sensor last fell, and whether that was at most 5 s ago.
std::pair<double, bool> aussetzerSeit(const follower::MelderZeiten& fall, const std::string& itf,
                                      const std::string& addr, base::Time now);

// A placed train as the anchor counts it.
struct ankerZug {
  std::string trainID;
  std::string block;
};

struct ankerEingabe {
  const follower::FahrKarte* topo = nullptr;
  std::string itf;
  std::string addr;
  const std::vector<ankerZug>* placed = nullptr;
  follower::ZugStaende* trainSt = nullptr;
  // The engine's state of the train's first locomotive.
  std::function<follower::followerLoco(const std::string& train)> lokVon;
  const follower::MelderZeiten* fall = nullptr;
  base::Time now;
};

struct ankerEntscheid {
  // The edge anchors this train's state; otherwise refused (a record when `protokoll`).
  bool anker = false;
  std::string train;
  follower::followerTrainState* st = nullptr;
  const follower::FollowerBlock* block = nullptr;
  follower::MelderSpan span;
  follower::followerLoco lok;
  bool protokoll = false;
  kennlinie::curveSample sample;
};
ankerEntscheid ankerPruefen(const ankerEingabe& e);

// The head at the rising section's edge, moved by the blind length toward the forward end.
double ankerKopfCm(const follower::MelderSpan& span, int64_t forwardEnd, double offsetCm,
                   double blockCm);

// The deviation text of an anchor that moved the model by 3 cm or more; empty below. The block
// is named by `blockName` (asked only for a text; empty: its id).
std::string modellAbgleichText(
    const follower::followerTrainState& alt, double kopfCm, double blockCm,
    const std::string& melderText, int64_t step,
    const std::function<std::string(const std::string& block)>& blockName = {});

}  // namespace talvor::verfolgung

namespace talvor::verfolgung {

// A standing train's head from its block's occupied sections: one occupied section gives its
// middle, two neighbouring ones their common edge; anything else gives nothing. A section
// without interface counts as occupied when its address is occupied on any interface.
struct melderPlatz {
  std::string wie;
  bool gefunden = false;
  double cm = 0;
};
bool melderOccupied(const std::map<std::string, std::map<std::string, bool>>& occ,
                    const follower::FollowerMelder& m);
melderPlatz placeCmFromMelders(
    const follower::FollowerBlock* block,
    const std::map<std::string, std::map<std::string, bool>>& occ,
    const std::function<std::string(const std::string& itf, const std::string& addr)>& zeige);

}  // namespace talvor::verfolgung
