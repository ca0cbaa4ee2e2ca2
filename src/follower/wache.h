// The window-edge guard's decisions: whether an occupancy just beyond a train's confirmed
// window is its own head arriving, provably something else, or an overrun.
//
// The position model brakes a train before its window ends, but the model can be wrong; these
// checks look at the route, the tracking state and the sensors instead. Everything here is a
// pure function of its arguments; the only record changed is the route whose window
// `fensterNachbestaetigen` raises.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/time.h"
#include "follower/halten.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::follower {

// Train id → its booked route, as the dispatcher holds them.
using gehalteneStrassen = std::map<std::string, std::shared_ptr<heldRoute>>;

// How close to the window-end block's exit the head must be to count as at the boundary.
inline constexpr double kGrenzNaeheCm = 40;
// A sensor occupied this recently is not provably free.
inline constexpr base::Duration kMelderFreiNach = std::chrono::seconds(60);

// Both flags false: the head is provably not at the boundary, for the reason given.
struct kopfAnGrenze {
  bool amGrenze = false;
  bool unbekannt = false;
  std::string grund;
};

// The first hop whose turnouts are not confirmed; -1 when the route has none.
int64_t grenzHopIndex(const heldRoute& route);
// The block of hop `confirmedTo`, or the start block while nothing is confirmed.
std::string fensterEndBlock(const heldRoute& route);

// On a route that passes the same block twice: the reason why the head is still at the
// earlier occurrence of the boundary block; nothing when it is not.
std::optional<std::string> kopfBeimFrueherenVorkommen(const heldRoute& route,
                                                      const followerTrainState& st,
                                                      const std::string& grenzBlock,
                                                      const std::string& fensterEnde);

kopfAnGrenze reissleineHeadAtBoundary(const std::string& train, const heldRoute& route,
                                      const ZugStaende& trainSt, const FahrKarte& topo);

// Whether a stored position and a wanted one put the same thing on the wire.
using LageGleich = std::function<bool(const std::string& turnout, int64_t ist, int64_t soll)>;

// Whether the occupancy beyond the window is the train's own booked move; otherwise why not.
// Without an equality test only equal positions count.
std::pair<bool, std::string> reissleineOwnProgressExplain(
    const std::string& train, const heldRoute& route, const ZugStaende& trainSt,
    const FahrKarte& topo, const WeichenLagen& lagen, const LageGleich& gleich);

// Confirms the boundary hop, and the booked hops right after it that have nothing to switch.
void fensterNachbestaetigen(heldRoute& route);

// Whether another train's booking explains the block's occupancy: its start block, or a hop
// inside its confirmed window.
bool reissleineExplainedByForeign(const gehalteneStrassen& strassen, const std::string& block,
                                  const std::string& train);

// Whether the turnout's sensor is provably free: some interface knows it, none shows it
// occupied or occupied less than 60 s ago.
bool melderNachweislichFrei(const MelderBelegung& occ, const MelderZeiten& zuletzt, base::Time now,
                            const FollowerVia& via);
// The first of the hop's turnouts before index `bis` whose sensor is provably free; null when
// none is.
const FollowerVia* reissleineVorgaengerFrei(const routeHop& hop, size_t bis,
                                            const MelderBelegung& occ, const MelderZeiten& zuletzt,
                                            base::Time now);

}  // namespace talvor::follower
