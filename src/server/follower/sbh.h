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
void sbhTick(Server& s, follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
             const follower::MelderBelegung& melder, base::Time now);

}  // namespace talvor::server
