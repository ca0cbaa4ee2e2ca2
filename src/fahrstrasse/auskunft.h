// The gates of sensor availability: a block or turnout without live sensor information refuses
// a hop, the train's own block refuses a departure, a main signal shows halt, and the operator's
// route search lets every gap pass.
//
// Pure reads of the map handed in; an absent map or block always passes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/welt.h"
#include "follower/auskunft.h"
#include "follower/grund.h"
#include "follower/strasse.h"

namespace talvor::fahrstrasse {

class dispatcher;

// The refusal of a block whose sensors have no information ("ohne-auskunft", "melder-anlauf");
// `b` is the block's entry in the world's map.
std::optional<follower::torGrund> auskunftTor(const std::string& block,
                                              const follower::FollowerBlock* b,
                                              const dispatchWorld& w);
// The same for a turnout passage with its own contact; `block` is the hop's target.
std::optional<follower::torGrund> auskunftWeicheTor(const std::string& block,
                                                    const follower::FollowerVia& via,
                                                    const dispatchWorld& w);
// The train's own block; no pass-through applies here.
std::optional<follower::torGrund> auskunftKopf(const follower::auskunftKarte* karte,
                                               const follower::FahrKarte& topo,
                                               const std::string& block);
// Why the main signal of a hop into `block` over `via` shows halt; empty when nothing says so.
std::string auskunftSignalHalt(const follower::auskunftKarte* karte,
                               const follower::FahrKarte& topo, const std::string& block,
                               const std::vector<follower::FollowerVia>& via,
                               const std::function<std::string(const std::string&)>& blockName);

// The route search once more with every gap passable: the hops and the world with the
// pass-through when a route is found, else no hops and the world unchanged.
std::pair<std::vector<follower::routeHop>, dispatchWorld> bedienerDurchlassSuche(
    const dispatcher& d, const follower::FahrKarte& topo, const dispatchWorld& w,
    const routeRequest& req);

}  // namespace talvor::fahrstrasse
