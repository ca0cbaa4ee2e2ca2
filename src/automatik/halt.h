// Whether a train stops at a station block: the station's mode, the train's class with the
// station's class locks and class dwells, the train's home block and home run, and the stop
// draw that lets a share of a class pass; and the class's own stop point of a booked route.
//
// Pure functions over the block -> station lookup (null: no lookup) and the driving map. The
// draw handle locks for itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "automatik/bahnhof.h"
#include "follower/auskunft.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::automatik {

// A train's handle on its stop draws: true when the train passes the station this time.
// Empty: no draw applies.
using haltWurfZug = std::function<bool(const followerStation& st, const std::string& gattung)>;

// The stop percentage of a class at a station: 100 unless the station keeps one for the class
// (never in mode "stop" or at a shadow station).
double haltProzent(const followerStation* st, const std::string& gattung);

struct zugHalt {
  std::string gattung;
  std::string heimat;
  bool heimfahrt = false;
  haltWurfZug wurf;
};

using Station = const followerStation*;

Station stationHaltBlock(const stationMap* m, const std::string& block);
Station stationHaltErlaubt(const stationMap* m, const std::string& block);
Station stationHaltBlockFuer(const stationMap* m, const std::string& block,
                             const std::string& gattung);
Station stationHaltErlaubtFuer(const stationMap* m, const std::string& block,
                               const std::string& gattung);
Station zugHaltBlock(const stationMap* m, const std::string& block, const zugHalt& z);
Station zugHaltErlaubt(const stationMap* m, const std::string& block, const zugHalt& z);

std::string haltGattungFuer(const stationMap* m, const std::string& block, const zugHalt& z);
Station wurfLaesst(const zugHalt& z, Station st, const std::string& block,
                   const std::string& gattung);
// The station an arriving train stops in; the fall-back, when asked for, takes a station with
// a class dwell or a dwell of its own, whatever the class locks and the draw say.
Station ankunftBahnhof(const stationMap* m, const std::string& block, const zugHalt& z,
                       bool nurHalt, bool rueckfall);
bool roamHaeltHierZug(const stationMap* m, const std::string& block, const std::string& ziel,
                      const zugHalt& z);

struct halteplatz {
  Station station = nullptr;
  bool eigenesGleis = false;  // a stop track that is no through track
  bool abstellGleis = false;  // a storage track of a shadow station
};
halteplatz zielHalteplatzZug(const stationMap* m, const std::string& block, const zugHalt& z);

// A storage track: listed by a shadow station and none of its through tracks.
bool abstellgleis(const followerStation& st, const std::string& block);

// The class's stop point in the route's last block; only the class when it has none of its own.
follower::gattungHalt gattungHaltNeu(const follower::FahrKarte& karte,
                                     const std::vector<follower::routeHop>& hops,
                                     const std::string& gattung);

}  // namespace talvor::automatik
