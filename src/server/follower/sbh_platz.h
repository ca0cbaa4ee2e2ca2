// Room making of a working shadow station that has its wanted free tracks: when an automatic
// train waits in front of it because no station track is free for it, one stored train whose
// track the waiting train could then reach is sent out; when nobody can make room, or an empty
// track stays booked for a train that does not come, the log and the logbook say so.
//
// Engine task only, inside the rotation's step.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automatik/bahnhof.h"
#include "base/time.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "server/follower/sbh.h"
#include "server/server.h"

namespace talvor::server {

// An automatic train waiting for a station track: since when, and whether it may only leave in
// its arrow's direction.
struct sbhWartender {
  std::string id;
  std::string name;
  base::Time seit;
  bool nurVorwaerts = false;
};

// The rotation's picture of one station in this tick.
struct sbhPlatzLage {
  const automatik::followerStation* station = nullptr;
  // Usable storage tracks of every active station (sorted), and who stands on which.
  const std::map<std::string, std::vector<std::string>>* gleise = nullptr;
  const std::map<std::string, std::map<std::string, sbhGleisBild>>* bilder = nullptr;
  std::vector<sbhKand> kandidaten;
  // Trains standing on a storage track of an active station.
  const std::map<std::string, std::string>* zugBahnhof = nullptr;
  const std::map<std::string, int64_t>* gattRang = nullptr;
  // The train a block is reserved for in the dispatcher; empty for none.
  std::function<std::string(const std::string&)> besitzer;
  base::Time now;

  const std::vector<std::string>& gleiseVon(const std::string& station) const;
  const sbhGleisBild* bildAuf(const std::string& station, const std::string& gleis) const;
  // An empty track of the station is reserved: a train is coming in.
  bool gebuchtLeer(const std::string& station) const;
  // A stored train was already sent out for the waiting train and has not gone yet, or its
  // station still has a track booked; a finished entry is forgotten.
  bool schonBedient(const std::string& wartend, follower::sbhGedaechtnis& g) const;
};

// The choice of a train to make room: the train (none: nobody), its reason, whether it came
// from its own home track, and the names of those tried without a target.
struct sbhPlatzWahlErgebnis {
  std::optional<sbhKand> zug;
  std::string grund;
  bool vonHeimat = false;
  std::vector<std::string> namen;
};

void sbhPlatzMachen(Server& s, follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
                    const follower::MelderBelegung& melder, const sbhPlatzLage& lage);
// The automatic trains waiting in front of the station for at least `geduld` (30 s when not
// above 0), longest first, ties by id.
std::vector<sbhWartender> sbhWartende(Server& s, const std::string& station,
                                      const std::map<std::string, follower::autoState>& autoSt,
                                      const std::map<std::string, follower::goOrder>& orders,
                                      const std::map<std::string, std::string>& zugBahnhof,
                                      base::Duration geduld, base::Time now);
// (stored trains that could make room, already served by a free track).
std::pair<std::vector<sbhKand>, bool> sbhPlatzSchlaefer(Server& s, const sbhWartender& w,
                                                        const sbhPlatzLage& lage,
                                                        const follower::followerLauf& lauf,
                                                        const follower::BlockBelegung& bloecke,
                                                        const follower::MelderBelegung& melder);
// Whether the waiting train could reach the track if the stored train on it were gone.
bool sbhGleisFuer(Server& s, const sbhWartender& w, const std::string& gleis,
                  const std::string& schlaefer, const follower::followerLauf& lauf,
                  const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder);
sbhPlatzWahlErgebnis sbhPlatzWahl(Server& s, const std::vector<sbhKand>& schlaefer,
                                  const sbhPlatzLage& lage, follower::followerLauf& lauf,
                                  const follower::BlockBelegung& bloecke,
                                  const follower::MelderBelegung& melder);
void sbhPlatzKlemmt(Server& s, const automatik::followerStation& st, const std::string& wartend,
                    const std::string& namen, follower::sbhGedaechtnis& g, base::Time now);
// The first track of the station that has hung for 90 s: empty, unoccupied and booked for a
// train without drive order; (track, reserving train).
std::optional<std::pair<std::string, std::string>> haengendeBuchung(
    follower::sbhGedaechtnis& g, const std::map<std::string, follower::goOrder>& orders,
    const follower::BlockBelegung& bloecke, base::Time now, const sbhPlatzLage& lage);
void sbhPlatzHaengtMelden(Server& s, const std::string& gleis, const std::string& besitzer,
                          follower::followerLauf& lauf, const sbhPlatzLage& lage,
                          const follower::BlockBelegung& bloecke,
                          const follower::MelderBelegung& melder);

}  // namespace talvor::server
