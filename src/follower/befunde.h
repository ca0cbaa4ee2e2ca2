// What the driving map says about itself: guessed, missing or contradictory lengths and sensor
// lists, checked after every new map so the operator learns which blocks to measure or fix.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "follower/topo.h"

namespace talvor::follower {

// How a sensor address is shown for its interface.
using melderZeige = std::function<std::string(const std::string& itf, const std::string& addr)>;

// The block as findings name it: "name (id)", or the id alone when the name is blank.
std::string befundBlockName(const FollowerBlock& b);

// The findings of the map in byte order; a block length near the standard length counts as
// guessed only when that length is above 0. No map: none.
std::vector<std::string> topoBefunde(const FollowerTopo* karte, const melderZeige& zeige,
                                     double standardCm);

// The log lines for a new set of findings: the heading, the first ten, and how many more;
// nothing for no findings.
std::vector<std::string> topoBefundZeilen(const std::vector<std::string>& befunde);

}  // namespace talvor::follower
