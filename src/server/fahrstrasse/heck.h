// The server's side of the release behind the tail: the tick's steps (after booking, at
// arrival, at standstill), routes whose train has gone, the tail distances of a new map, and the
// spring-back of a pushed turnout. Engine task only.
#pragma once

#include "fahrstrasse/welt.h"
#include "follower/topo.h"
#include "gleisgeometrie/karte.h"
#include "server/follower/takt.h"

namespace talvor::server {

class Server;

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
void ankunftStrasseLocked(Server& s, const zugZug& z, const follower::followerLauf& lauf);
void strassenOhneZugMelden(Server& s);

}  // namespace talvor::server
