// The station list over HTTP: GET and the one-time full import at /api/stations, single
// changes at /api/stations/op, the "stations" event with the change counter; and the station
// start at /api/operate/bahnhof-start with the engine's answer to it.
//
// The list, its counter and the lookup cache are read and written only under the central lock;
// the save, the event, the map recomputation and the log line come after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "automatik/bahnhof.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "follower/eingang.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr size_t kBahnhofListeHoechstens = 1024 * 1024;
inline constexpr size_t kBahnhofStartHoechstens = 64 * 1024;

void handleStations(Server& s, http::ResponseWriter& w, http::Request& r);
void handleStationOp(Server& s, http::ResponseWriter& w, http::Request& r);
// {"stations": {"seq": n}} to every stream, kept for new connections; nothing for 0 or before
// the multiplexer runs.
void broadcastStationsSeq(Server& s, int64_t seq);

// Why a start in this station is refused as a whole; empty when it may start. Central lock held.
std::string bahnhofStartGesperrtLocked(Server& s, const automatik::followerStation& station);
// The engine's answer to a station start; always answers on the reply.
void followerAnswerBahnhofStart(Server& s, follower::followerLauf& lauf,
                                follower::followerBahnhofStartMsg& m,
                                const follower::BlockBelegung& bloecke,
                                const follower::MelderBelegung& melder);
void handleBahnhofStart(Server& s, http::ResponseWriter& w, http::Request& r);

void registerBahnhofRoutes(Server& s, http::ServeMux& mux);

}  // namespace talvor::server
