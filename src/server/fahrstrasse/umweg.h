// A held route's new continuation while the train is on it: the tail splice, the detours of a
// waiting route, the look-ahead priority, the destination station's track choice under way and
// the roaming extension of automatic operation.
//
// Engine task only. The `…Locked` steps run inside the tick with the central lock held;
// `zielbahnhofPlanen` runs in the booking answer without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automatik/zielbahnhof.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "project/vehicles.h"
#include "server/fahrstrasse/fenster.h"
#include "server/follower/takt.h"

namespace talvor::server {

class Server;

// A detour spliced in holds the next detour search back this long.
inline constexpr base::Duration kUmwegSperre = std::chrono::seconds(10);
// Detour searches of one route at most this often, and a standing train this long waiting.
inline constexpr base::Duration kUmwegTakt = std::chrono::seconds(3);
inline constexpr base::Duration kUmwegStehend = std::chrono::seconds(10);
// The destination station's track choice under way at most this often.
inline constexpr base::Duration kZielbahnhofTakt = std::chrono::seconds(1);

// Keeps the route up to hop e (none when e < 0), frees what only the dropped part held, appends
// the new hops and starts a new plan generation, so switching results of the old one are
// dropped. The order (may be null) starts its no-progress watch over.
void spliceHeldTail(fahrstrasse::dispatcher& d, const fensterNachbarn& n,
                    const std::string& trainName, const std::string& gattung,
                    follower::heldRoute& route, follower::goOrder* order, int64_t e,
                    std::vector<follower::routeHop> neu, const follower::FahrKarte& karte,
                    const std::string& grund, base::Time now);
// The same for a detour: the next search waits 10 s.
void umwegSplice(fahrstrasse::dispatcher& d, const fensterNachbarn& n, const std::string& trainName,
                 const std::string& gattung, follower::heldRoute& route, follower::goOrder* order,
                 int64_t e, std::vector<follower::routeHop> neu, const follower::FahrKarte& karte,
                 const std::string& grund, base::Time now);

// The train's electric flag over its locomotives (caller holds the central lock).
bool zugHatElokLocked(Server& s, const project::Train& train) TALVOR_REQUIRES(s.mu);
// A request of the train as the steps under way search with it: ID, class, electric flag,
// length, the station blocks closed for its class and its vehicle rules.
fahrstrasse::routeRequest zugAnfrageLocked(Server& s, const project::Train& train)
    TALVOR_REQUIRES(s.mu);

// The train's vehicle rules forbid the hop. The core gate asks none, so the detours' recovery
// check asks here: a hop withdrawn for a changed rule is not taken back as free.
bool fzgSperrtHopLocked(Server& s, const std::string& train, const follower::routeHop& hop,
                        bool rangier) TALVOR_REQUIRES(s.mu);

// The detours of a waiting route (automatic state may be null).
void maybeRerouteLocked(Server& s, const zugZug& z, follower::autoState* a,
                        follower::heldRoute& route, follower::goOrder& order,
                        const follower::followerLauf& lauf, const fahrstrasse::dispatchWorld& w)
    TALVOR_REQUIRES(s.mu);

// Gives look-ahead bookings back that a standing train waits for. Runs in the tick with the
// central lock held (the neighbours read train names and the stations through it).
void vorrangNachgebenLocked(fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                            const fensterZug& train, const follower::followerTrainState& st,
                            follower::heldRoute& route, const follower::FahrKarte& karte,
                            const follower::FollowerSafety* safety,
                            const std::map<std::string, follower::followerTrainState>& trainSt,
                            bool messfahrt, double vCmS, base::Time now);

// The trip to a destination station, planned for the booking answer (takes the central lock
// for the station list).
std::pair<std::optional<automatik::zielbahnhofPlan>, std::string> zielbahnhofPlanen(
    Server& s, const fahrstrasse::dispatcher& d, const std::string& station,
    const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& w,
    const fahrstrasse::routeRequest& req) TALVOR_EXCLUDES(s.mu);
// Switches an incomplete destination trip to another track of its station when the planned
// one is blocked and another can be reached.
void zielbahnhofTickLocked(Server& s, const fensterNachbarn& n, const project::Train& train,
                           const follower::followerTrainState& st, follower::heldRoute& route,
                           follower::goOrder& order, const follower::FahrKarte& karte,
                           base::Time now, const fahrstrasse::dispatchWorld& w)
    TALVOR_REQUIRES(s.mu);

// Appends the next roaming leg while the train is one hop before its route's end, or deepens
// the route to the front of a multi-block platform where it is to halt.
void maybeExtendRoamLocked(Server& s, const zugZug& z, follower::autoState& a,
                           follower::heldRoute& route, const follower::FahrKarte& karte,
                           const follower::BlockBelegung& occ, const fahrstrasse::dispatchWorld& w)
    TALVOR_REQUIRES(s.mu);

// Links the detours, the priority, the destination-station step and the roaming extension into
// automatic operation, the target search and the tick.
void umwegAnschliessen(Server& s);

}  // namespace talvor::server
