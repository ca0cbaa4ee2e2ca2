// Level crossings: the road drawn across the tracks, the blocks it crosses with the stretch it
// covers (cm from each block's end 0), the crossed pieces that lie in no block, and the two
// barriers' switching settings, as the driving map lists them.
//
// Nothing fails: entries that are no crossing are skipped, numbers of the wrong kind count as
// 0, a barrier with neither interface nor valid address is absent, an out-of-range address or
// aspect is left out. Block runs come from the graph's memo, so no run is built twice.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/karte.h"

namespace talvor::gleisgeometrie {

// The ends of the road's centre line.
std::pair<Punkt, Punkt> BueSpann(const Bue& b);

// One barrier from the value under "links" or "rechts"; none when it has no interface and no
// valid address.
std::optional<KartenSchranke> schrankeAusPlan(const json::Value* v);

// The crossings of the graph's plan in plan order.
json::List<KartenBue> BueListe(graph& g);

}  // namespace talvor::gleisgeometrie
