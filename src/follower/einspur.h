// Single-track blocks and passing loops of a driving map.
//
// A run is a chain of plain blocks joined one to one; two runs that start at one shared
// neighbour end and finish at another are the two tracks of a passing loop. Every candidate
// block (plain, not one-way, in no station) of such a run is a passing-loop track with the
// run's length and the run's outer ends; every other candidate is a single-track block. Pure:
// reads the map and the stations, changes nothing.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "follower/topo.h"

namespace talvor::follower {

struct ausweichGleis {
  double cm = 0;
  std::array<bool, 2> aussen{};
};

using ausweichKarte = std::map<std::string, ausweichGleis>;
// Block id to the station it belongs to.
using stationenNachBlock = std::map<std::string, std::string>;

struct einspurErgebnis {
  std::optional<std::set<std::string>> einspur;
  std::optional<ausweichKarte> ausweich;
};

std::optional<ausweichKarte> ausweichGleise(const FollowerTopo* karte,
                                            const stationenNachBlock& stationen);
einspurErgebnis einspurUndAusweich(const FollowerTopo* karte, const stationenNachBlock& stationen);
// The ids sorted in byte order, joined by ",".
std::string einspurStand(const std::set<std::string>& ids);
std::string einspurStand(const std::optional<ausweichKarte>& karte);

}  // namespace talvor::follower
