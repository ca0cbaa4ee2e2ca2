// Why a booking found no route, in one German sentence, and the waiting cause of a refused
// booking of automatic operation; the station rules and sensor sentences they name.
//
// Locking: every function here takes the central lock per name it looks up, so none may be
// called with it held. They run in the caller's task, mostly the engine task.
#pragma once

#include <map>
#include <string>

#include "automatik/bahnhof.h"
#include "base/thread_annotations.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/welt.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "follower/warte.h"
#include "server/server.h"

namespace talvor::server {

// The station of the block keeps this class out: why; empty when it does not.
std::string stationClosedWhyFor(Server& s, const std::string& block, const std::string& gattung,
                                const std::string& blockText) TALVOR_EXCLUDES(s.mu);
// As above, with the stations by block already read (null: none), for a caller that asks for
// many blocks.
std::string stationClosedWhyIn(const automatik::stationMap* stationen, const std::string& block,
                               const std::string& gattung, const std::string& blockText);

// Every block leading into the target belongs to a station closed to the class: the first such
// text; empty when one is open or nothing leads there.
std::string stationRingClosedWhy(Server& s, const follower::FahrKarte& karte,
                                 const std::function<std::string(const std::string&)>& name,
                                 const fahrstrasse::routeRequest& req) TALVOR_EXCLUDES(s.mu);

// The train's name, or "Der Zug".
std::string trainOrTrain(Server& s, const std::string& train) TALVOR_EXCLUDES(s.mu);

// The sentence of a target whose sensors give no information.
std::string auskunftZielText(Server& s, const std::string& blockText, const follower::torGrund& g)
    TALVOR_EXCLUDES(s.mu);

// Why no route leads from the request's block to its target.
std::string routeFailReason(Server& s, const fahrstrasse::dispatcher& d,
                            const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& w,
                            const fahrstrasse::routeRequest& req) TALVOR_EXCLUDES(s.mu);

// The waiting cause of a refused booking of automatic operation.
follower::warteUrsache buchUrsache(Server& s,
                                   const std::map<std::string, follower::goOrder>& orders,
                                   const follower::followerBookResult& r,
                                   const fahrstrasse::dispatchWorld& w) TALVOR_EXCLUDES(s.mu);

}  // namespace talvor::server
