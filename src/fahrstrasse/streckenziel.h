// Open-line targets: whether a single-track block may be a target given the chain ahead of it.
// A blocked chain is still acceptable when the blocking trains run ahead the same way and can
// drain away through a one-way outflow at the chain's far end. Engine task only; pure reads.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/einspur.h"
#include "fahrstrasse/tor.h"
#include "fahrstrasse/welt.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

class dispatcher;

// A train entering the block at that end comes out again (the pocket map's answer).
using kommtRausFn = std::function<bool(const std::string& block, int64_t entryEnd)>;
// Block → the entry end of the chain's direction.
using kettenRichtungen = std::map<std::string, int64_t>;

// Whether the chain beyond `end` of the candidate target is blocked for the train.
std::pair<bool, torGrund> kettenZielHindernis(const dispatcher* d, const std::string& train,
                                              const std::string& block, int64_t end,
                                              const kommtRausFn& comesOut,
                                              const follower::FahrKarte& karte,
                                              const routeRequest& req, const dispatchWorld& w);
bool kettenAbfluss(const dispatcher* d, const std::string& train, const std::string& block,
                   int64_t end, const vorausListe& liste, const routeRequest& req,
                   const kommtRausFn& comesOut, const follower::FahrKarte& karte,
                   const dispatchWorld& w);
// The hop's turnouts cannot be brought into the positions it needs.
bool weichenBaulichZu(const dispatcher* d, const follower::FollowerHop& hop,
                      const dispatchWorld& w);
// The outflow leads back into the chain against it, or into blocks with train-type rules or
// without power supply.
bool kettenAbflussUntauglich(const follower::FahrKarte& karte, const kettenRichtungen& richtungen,
                             const follower::FollowerHop& hop);
std::pair<bool, torGrund> kettenBlockHinterVordermann(const dispatcher* d, const std::string& train,
                                                      const follower::FahrKarte& karte,
                                                      const follower::FollowerHop& hop,
                                                      const dispatchWorld& w);
// `wer` is ahead in the hop's block, runs the same way and cannot come back.
bool kettenVordermann(const dispatcher* d, const std::string& wer, const follower::FollowerHop& hop,
                      const dispatchWorld& w);

}  // namespace talvor::fahrstrasse
