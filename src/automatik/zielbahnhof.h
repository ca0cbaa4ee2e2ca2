// Destination stations: a train sent to a station as a whole gets the track picked for it —
// which tracks come into question and in which order, whether it may stop there at all,
// whether it fits, and whether it must wait before the station for a track to become free.
// Pure; the caller hands in the route search and its no-route explanation.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "automatik/bahnhof.h"
#include "fahrstrasse/anfrage.h"
#include "follower/halten.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::automatik {

struct zielbahnhofPlan {
  std::string station;
  std::string name;
  std::string gleis;
  std::vector<follower::routeHop> hops;
  fahrstrasse::routeRequest req;
  // No track is free now: planned as if the station's tracks were, the train stops before it.
  bool warten = false;
  std::set<std::string> bloecke;
};

using routeSuche = std::function<std::vector<follower::routeHop>(const fahrstrasse::routeRequest&)>;
using keinWegGrund = std::function<std::string(const fahrstrasse::routeRequest&)>;

// The station with that ID among the stations by block; null for none.
const followerStation* stationMitID(const stationMap& stationen, const std::string& id);

// Stop tracks, then shadow tracks, then emergency tracks, each by block ID; none when the
// class may not stop in the station. `ohne`: blocks to leave out.
std::vector<std::string> zielbahnhofGleise(const followerStation* st, const std::string& gattung,
                                           const std::map<std::string, bool>& ohne);
// Those tracks without the ones in a single-track chain (a track missing from the map stays).
std::vector<std::string> zielbahnhofKandidaten(const follower::FahrKarte& karte,
                                               const followerStation* st,
                                               const std::string& gattung,
                                               const std::map<std::string, bool>& ohne);

// The first candidate (not the train's own block) with a route on which the train fits.
std::optional<std::pair<std::string, std::vector<follower::routeHop>>> zielbahnhofSuchen(
    const follower::FahrKarte& karte, const followerStation* st, const stationMap& stationen,
    const std::vector<std::string>& kandidaten, const routeSuche& suche,
    const fahrstrasse::routeRequest& req);

// The trip to the station, or nothing and the German reason.
std::pair<std::optional<zielbahnhofPlan>, std::string> zielbahnhofPlanenMit(
    const std::string& stationID, const follower::FahrKarte& karte, const stationMap& stationen,
    const routeSuche& suche, const keinWegGrund& keinWeg, const fahrstrasse::routeRequest& req);

}  // namespace talvor::automatik
