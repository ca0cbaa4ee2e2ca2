// Turnout-sensor witnesses of a block entry, and turnouts lying against a hop.
//
// A train that moves from one block into the next over turnouts with their own sensors makes
// those sensors report on the way. A rising edge of the next block without any of them while
// the old block is still occupied (or was a moment ago) is far more likely a flickering sensor
// or a contact gap in the old block than a real move. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "follower/halten.h"
#include "follower/topo.h"

namespace talvor::follower {

// One turnout sensor; the interface may be empty.
struct melderRef {
  std::string itf;
  std::string addr;
  friend bool operator==(const melderRef&, const melderRef&) = default;
};

// The engine's block occupancy with the last time each block was seen occupied.
struct blockOccView {
  const BlockBelegung& occ;
  const BlockZeiten& zuletzt;
  // Occupied now, or last seen occupied at most 5 s before now.
  bool belegtSeit(const std::string& block, base::Time now) const;
};

// The position-equality test of the switching tables (turnout id, stored, wanted → equal).
using LageGleich = std::function<bool(const std::string& turnoutId, int64_t a, int64_t b)>;

// The distinct sensors along a hop: its turnouts' first, then its track pieces'. Addresses are
// trimmed; entries without address are left out.
std::vector<melderRef> hopMelders(const FollowerHop& hop);
// The last rising edge of a sensor: of that interface, or with no interface the latest of the
// address over all interfaces.
std::optional<base::Time> melderLastRise(const std::string& itf, const std::string& addr,
                                         const MelderZeiten& rise);
// Why the witnesses refuse the move from `altBlock` over the hop, or empty when they allow it.
std::string hopWitnessRefusal(const std::string& altBlock, base::Time anker,
                              const BlockBelegung& blockOcc, const BlockZeiten& blockLastOcc,
                              const MelderZeiten& rise, const FollowerHop& hop, base::Time now);
// The first turnout of the hop whose stored position lies against it, as a sentence, or empty.
// A turnout without stored position never contradicts; a spring turnout passed trailing neither.
std::string hopLageWiderspruchMit(const WeichenLagen& lagen, const LageGleich& gleich,
                                  const FollowerHop& hop);

}  // namespace talvor::follower
