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

// Where a block lies on its run (a … b px of the run's length) and its length L in cm.
struct BlockMass {
  double a = 0;
  double b = 0;
  double L = 0;
};
BlockMass blockMass(graph& g, const std::vector<Laufstueck>& lauf, const Block& block);

// The position of p on the block in cm from its end 0, and cm per px of the run there; none on
// an empty run.
struct Stelle {
  double cm = 0;
  double cmProPx = 0;
};
std::optional<Stelle> blockCmAmPunkt(const std::vector<Laufstueck>& lauf, const BlockMass& m,
                                     const Punkt& p);

// The crossings of the graph's plan in plan order.
json::List<KartenBue> BueListe(graph& g);

}  // namespace talvor::gleisgeometrie
