// The cheapest route for one train from its block to a target block over the driving map.
//
// Nodes are block ends; every step is a hop from a block end into a neighbour block and must
// pass the hop gate for that train. The open list is taken lowest cost first and, among equal
// costs, in the order the nodes were pushed; every taken node counts against the limit, also
// one that is then skipped as already closed. Shunting moves may reverse inside blocks long
// enough for the train plus a head buffer.
//
// The dispatcher's world is seen only through the gate (`suchTor`), so the search itself is a
// pure function of the map and the request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fahrstrasse/anfrage.h"
#include "follower/halten.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

using follower::FahrKarte;
using follower::FollowerBlock;
using follower::FollowerHop;
using follower::heldRoute;
using follower::routeHop;

inline constexpr int64_t kMaxExpansionen = 8000;
inline constexpr int64_t kMaxWenden = 4;
inline constexpr int64_t kKostenEinbahn = 1;
inline constexpr int64_t kKostenSchritt = 2;
inline constexpr int64_t kKostenGegenVorzug = 15;
inline constexpr int64_t kKostenFremdPlan = 40;
inline constexpr int64_t kKostenFolge = 3;
inline constexpr int64_t kKostenWende = 3;
inline constexpr int64_t kKostenWendeEinbahn = 7;
inline constexpr size_t kFremdPlanHops = 3;

// The set of blocks other trains have planned next (absent when empty).
using planBloecke = std::optional<std::set<std::string>>;

// What the search asks of the dispatcher for one request.
struct suchTor {
  // The hop gate for entering `block` over `hop` after `cm` driven on the candidate route.
  std::function<bool(const FollowerBlock& block, const FollowerHop& hop, double cm)> passierbar;
  // The follow-up cost of that hop; none: 0.
  std::function<int64_t(const FollowerBlock& block, const FollowerHop& hop, double cm)> folge;
  // The manual signal lock at that block end: absent, or whether it holds only train moves
  // (`NurZug`).
  std::function<std::optional<bool>(const std::string& block, int64_t end)> signalSperre;
  const planBloecke* fremdPlan = nullptr;
};

// How much one search took: taken nodes and, of them, the ones skipped as closed.
struct suchZaehler {
  int64_t expansionen = 0;
  int64_t uebersprungen = 0;
};

// The cost of entering the block through `entryEnd`.
int64_t routeStepCost(const FollowerBlock& b, int64_t entryEnd, const planBloecke* fremd,
                      const routeRequest& req);

// Up to three hops after the booked window of every other train's route.
planBloecke fremdPlanBloecke(const std::map<std::string, std::shared_ptr<heldRoute>>& held,
                             const std::string& train);

// A driving-map hop made of a route hop's block, entry end and turnouts only.
FollowerHop kartenHopAus(const routeHop& h);


// The cheapest route; empty when there is none (also beyond the expansion limit).
std::vector<routeHop> sucheRoute(const FahrKarte& topo, const routeRequest& req,
                                 const suchTor& tor, suchZaehler* zaehler = nullptr);

// The start window cut before traffic: with `folge`, or when a window hop enters a
// single-track block that is not a chain block, the window ends before its first hop that is
// not free on the route (`frei` is asked with the hop, the cm before it and a copy of the
// request with `folge` cleared and `ohneKettenFolge` set).
int64_t fensterBisVerkehr(
    const std::vector<routeHop>& hops, const FahrKarte& topo, int64_t fenster,
    const routeRequest& req,
    const std::function<bool(const FollowerHop&, double, const routeRequest&)>& frei);

}  // namespace talvor::fahrstrasse
