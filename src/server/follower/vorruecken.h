// POST /api/follower/vorruecken: a placed train moves up into the next block at its nose end,
// as the turnouts lie, at creep speed; nothing moves when its own block already reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr double kVorrueckenCmS = 8;
inline constexpr size_t kVorrueckenKoerper = 4096;

// The blocks reached from that end of the block in the driving map, in stored order.
std::vector<std::string> vorrueckenNachbarn(Server& s, const std::string& block, int64_t ende);
// The booked neighbour, or none with the reason.
std::pair<std::string, std::string> vorrueckenZiel(Server& s, const std::string& train,
                                                   const std::string& block, int64_t ende);
// The reason a drive order did not start, and whether it did; a refused start gives the
// booking back.
std::pair<std::string, bool> vorrueckenFahren(Server& s, const std::string& train);

void handleFollowerVorruecken(Server& s, http::ResponseWriter& w, http::Request& r);

}  // namespace talvor::server
