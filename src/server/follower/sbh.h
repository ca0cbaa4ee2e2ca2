// The shadow-station rotation of the engine's tick and its parts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automatik/bahnhof.h"
#include "base/rand.h"
#include "base/time.h"
#include "fahrstrasse/anfrage.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "server/server.h"

namespace talvor::server {

// A stored train that may leave: id, name, class key, and when it was stored (Unix ms).
struct sbhKand {
  std::string id;
  std::string name;
  std::string gattung;
  int64_t parkedAt = 0;
};

// The train standing on a storage track, and whether it is stored.
struct sbhGleisBild {
  std::string zug;
  bool schlaeft = false;
};

// The chosen train with its reason, and the names of those tried without a target.
struct sbhWahl {
  std::optional<sbhKand> kandidat;
  std::string grund;
  std::vector<std::string> versucht;
};

// The wanted number of free tracks of a station with that many usable tracks.
int64_t sbhSoll(int64_t sbhFrei, int64_t gleise);
// The tracks of the station that count as occupied.
int64_t sbhBelegt(const automatik::followerStation& st, const std::vector<std::string>& gleise,
                  const std::map<std::string, sbhGleisBild>& bilder,
                  const std::map<std::string, std::string>& ausfahrt,
                  const std::map<std::string, follower::goOrder>& orders,
                  const std::function<bool(const std::string&)>& reserviert);
std::pair<std::optional<sbhKand>, std::string> sbhNaechster(
    const automatik::followerStation& st, const std::vector<sbhKand>& kandidaten,
    const std::map<std::string, follower::goOrder>& orders,
    const std::map<std::string, int64_t>& gattRang, base::Rand& zufall);
sbhWahl sbhErsterMitZiel(const automatik::followerStation& st, std::vector<sbhKand> kandidaten,
                         const std::map<std::string, follower::goOrder>& orders,
                         const std::map<std::string, int64_t>& gattRang, base::Rand& zufall,
                         const std::function<bool(const std::string&)>& hatZiel);
// Whether the train has a reachable target from its block (from either end with a cab at both).
bool sbhHatZiel(Server& s, const std::string& train, follower::followerLauf& lauf,
                const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder);
// Sends one stored train out of the station.
void sbhWecken(Server& s, const std::string& station, const std::string& train,
               std::map<std::string, follower::autoState>& autoSt, follower::sbhGedaechtnis& g,
               base::Time now);
// A free storage track the train can reach, with the route's hop count.
struct sbhPlatz {
  std::string block;
  int64_t hops = 0;
};
// The first candidate block (in id order) that is free for the train and has a route to it on
// which the room check agrees. `nurVorwaerts`: the route may not begin with a reversal;
// `ignorieren`: a train taken off the picture for a hypothetical search.
std::optional<sbhPlatz> freierPlatz(Server& s, const std::string& train,
                                    std::vector<std::string> kandidaten,
                                    const follower::FahrKarte& karte,
                                    const follower::ZugStaende& trainSt,
                                    const follower::BlockBelegung& bloecke,
                                    const follower::MelderBelegung& melder, bool nurVorwaerts,
                                    bool platzPruefen, const std::string& ignorieren);
// Whether the train fits the block at the end of the route; a real search that finds it too
// short says so.
bool platzPasst(Server& s, bool platzPruefen, const std::string& ignorieren,
                const std::string& train, const std::string& block,
                const std::vector<follower::routeHop>& route, const fahrstrasse::routeRequest& req,
                const follower::FahrKarte& karte);
// A free reachable storage track of that station, with the room check.
std::optional<sbhPlatz> sbhReturnTarget(Server& s, const std::string& train,
                                        const std::string& station,
                                        const follower::FahrKarte& karte,
                                        const follower::ZugStaende& trainSt,
                                        const follower::BlockBelegung& bloecke,
                                        const follower::MelderBelegung& melder, bool nurVorwaerts);
// Where a train whose tour is done goes: its home track, or the nearest shadow station with a
// free track; (block, reason text).
std::optional<std::pair<std::string, std::string>> sbhDepotFor(
    Server& s, const std::string& train, const follower::FahrKarte& karte,
    const follower::ZugStaende& trainSt, const follower::BlockBelegung& bloecke,
    const follower::MelderBelegung& melder, bool nurVorwaerts);

void sbhTick(Server& s, follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
             const follower::MelderBelegung& melder, base::Time now);
// Whether a shadow station is at work, so that the tick needs the occupancies at all: no home
// run, no halt of everything, a station switched on. The tick above makes the same checks first.
bool sbhAmWerk(Server& s, const follower::followerLauf& lauf);

}  // namespace talvor::server
