// Turnout commands for routes: one turnout of a hop brought into its wanted position, as a
// single pulse, the ordered commands of its switching table, or a node aspect.
//
// Runs in the caller's task (the route's request, the switching queue's sender), never in the
// follower engine's: it sleeps for the pulse. The central lock is taken only for lookups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fahrstrasse/namen.h"
#include "follower/topo.h"
#include "gleisgeometrie/karte.h"
#include "server/server.h"

namespace talvor::server {

// The pulse of a single-address turnout set for a route.
inline constexpr base::Duration kRoutenPuls = std::chrono::milliseconds(250);

// "Weiche" and the display address when the turnout has no name; node addresses count from 0,
// so they are shown one higher.
using fahrstrasse::turnoutDisplayAddr;
using fahrstrasse::turnoutLabel;
std::string weichenName(const follower::FollowerVia& via);

// The commands of one position of a turnout's switching table.
struct befehlsListe {
  std::vector<gleisgeometrie::Schaltbefehl> befehle;
  bool gefunden = false;
};
befehlsListe weichenBefehle(Server& s, const std::string& turnoutId, int64_t pos)
    TALVOR_EXCLUDES(s.mu);

// Sets one turnout of a hop. A turnout that can be switched but has no interface or address is
// refused outside a dry run: nobody would move it.
base::Result<void> switchTurnoutVia(Server& s, const base::Context& ctx,
                                    const follower::FollowerVia& via) TALVOR_EXCLUDES(s.mu);

}  // namespace talvor::server
