// The server's side of the release behind the tail: the tick's steps (after booking, at
// arrival, at standstill), routes whose train has gone, the tail distances of a new map, and the
// spring-back of a pushed turnout; the route-check world the tick's snapshot is taken from.
// Engine task only.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/knoten.h"
#include "base/vorladen.h"
#include "fahrstrasse/welt.h"
#include "follower/topo.h"
#include "gleisgeometrie/karte.h"
#include "server/follower/takt.h"

namespace talvor::server {

class Server;

// What a pass's route-check world is made of, as the tick holds it under the central lock.
struct pruefWeltQuellen {
  const std::vector<project::Train>* zuege = nullptr;
  const follower::WeichenLagen* lagen = nullptr;
  const follower::BlockBelegung* bloecke = nullptr;
  const follower::followerLauf* lauf = nullptr;
  // The stand number of `lagen` (base::StandKarte), 0 when it has none: at the stand of the last
  // pass the world's positions are those already.
  uint64_t lagenStand = 0;
};

// The route-check world kept from pass to pass: each pass refills it from its sources, and the
// map nodes of the last pass hold this pass's entries, the train bodies' marks too, so an
// unchanged layout allocates only for marks beyond the most a pass had.
class pruefWeltVorrat {
 public:
  // The whole world.
  pruefWelt& fuellen(const pruefWeltQuellen& q);
  // All but the block part: the block occupancy and the blocks' marks hold what they held until
  // `bloeckeFuellen`, as most passes read only the turnouts. The sources must stay in place
  // until then.
  pruefWelt& weichenFuellen(const pruefWeltQuellen& q);
  // Adds the block part to the world of the last `weichenFuellen`; once per pass.
  pruefWelt& bloeckeFuellen();

 private:
  // The blocks the bodies reached, with their train, in the order they were reached; refilled
  // in place.
  struct blockMarken {
    std::vector<std::pair<std::string, std::string>> marken;
    size_t zahl = 0;
    void leeren() { zahl = 0; }
    void anhaengen(const std::string& block, const std::string& train) {
      if (zahl == marken.size()) marken.emplace_back();
      marken[zahl].first = block;
      marken[zahl].second = train;
      ++zahl;
    }
  };

  pruefWelt w_;
  pruefWeltQuellen q_;
  // The stand of the positions the world's were last refilled from (0: none).
  uint64_t lagenStand_ = 0;
  bool bloeckeDa_ = false;
  blockMarken blockMarken_;
  std::vector<const project::Train*> zuege_;
  // The list the order was taken over.
  const project::Train* zuegeVon_ = nullptr;
  // The trains' lengths in the order of `zuege_`, each id once. The ids are views into the
  // trains, valid only while the pass that made them runs.
  follower::ZugLaengenFolge laengen_;
  base::Knotenlager<follower::KoerperMarken> koerperLager_;
  base::Knotenlager<std::map<std::string, bool>> belegtLager_;
  // The nodes of the maps a pass walks, its sources' too: the first ones for the turnouts.
  static constexpr size_t kVorlaufWeichen = 4;
  std::array<base::Knotenvorlauf, kVorlaufWeichen + 2> vorlauf_;
};

// Fills the tick's and the engine's slots of the tail release.
void heckSlotsSetzen(Server& s);

// Copies the exported map's tail distances into the turnouts of the map read back from it.
void weichenAbstaendeEintragen(follower::FollowerTopo& karte, const gleisgeometrie::FahrKarte& ex);
// Runs right after the exported map was read back into the engine's form.
void karteNachDemLesen(follower::FollowerTopo& karte, const gleisgeometrie::FahrKarte& ex);

// A sprung turnout the train pushed open is back at rest: stored position, save, broadcast.
void federSpringBack(Server& s, const follower::FollowerVia& via);

bool kopfImPlanLocked(Server& s, const std::string& train, follower::heldRoute& route);
void heckFreigabeImStandLocked(Server& s, const zugZug& z, follower::heldRoute& route,
                               const heckTakt& h, const fahrstrasse::dispatchWorld* snap);
// Hand-driven routes (a held route without drive order), in the tick under the central lock:
// the turn of a standing train whose route leaves over its tail, the arrival and release, and
// the expiry of a "stellwerk" route not started within 120 s. True when they acted. A moving
// train's tick moves the head pointer, grows the window and releases behind the tail.
void handRouteTick(Server& s, const zugZug& z, follower::heldRoute& route, const heckTakt& h,
                   const fahrstrasse::dispatchWorld& w);
bool handRouteAlign(Server& s, const zugZug& z, follower::heldRoute& route, const heckTakt& h);
bool handRouteDone(Server& s, const zugZug& z, follower::heldRoute& route, const heckTakt& h,
                   const fahrstrasse::dispatchWorld* snap);
bool handRouteExpire(Server& s, const zugZug& z, follower::heldRoute& route, const heckTakt& h);
void ankunftStrasseLocked(Server& s, const zugZug& z, const follower::followerLauf& lauf);
void strassenOhneZugMelden(Server& s);

}  // namespace talvor::server
