// The server's side of the dispatch world: the snapshots it reads (placed trains, turnout
// tables, positions and wire partners, safety distance) and the gate rules that the turnout
// switching brings (wire contradictions and wire partners). Engine task only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "fahrstrasse/regeln.h"
#include "fahrstrasse/weltbau.h"
#include "gleisgeometrie/karte.h"
#include "server/weichen/draht.h"

namespace talvor::server {

class Server;

// The turnout tables of the current driving map in both forms: the switching area's, which its
// wire checks read, and the world's. Made when the engine takes a map; empty after a reset.
struct dispatchTabellen {
  std::shared_ptr<const WeichenTopo> weichenTopo;
  std::shared_ptr<const WeichenPvTopo> weichenPv;
  std::shared_ptr<const DrahtPartnerKarte> partner;
  std::shared_ptr<const fahrstrasse::WeichenTabellen> weichenTab;
  std::shared_ptr<const fahrstrasse::PvTabellen> weichenPvTab;
  std::shared_ptr<const fahrstrasse::DrahtPartnerKarte> drahtPartner;
};

// A turnout passage of the engine's map in the track geometry's form.
gleisgeometrie::ViaEintrag viaEintragAus(const follower::FollowerVia& v);
follower::FollowerVia followerViaAus(const gleisgeometrie::ViaEintrag& v);

// The tables of a map just taken on; the switching area has taken its tables before.
std::shared_ptr<const dispatchTabellen> dispatchTabellenAus(Server& s,
                                                            const gleisgeometrie::FahrKarte& karte);

// What one world reads of the other areas, taken now; the second form refills sources kept
// from an earlier moment in place (without the locomotives' facts when `q.nurWelten`).
fahrstrasse::weltQuellen weltQuellenJetzt(Server& s, const follower::KartenKontakte* kontakte);
void weltQuellenIn(Server& s, const follower::KartenKontakte* kontakte,
                   fahrstrasse::weltQuellen& q);

// Binds `welten` to this moment of the engine's views; the sources are read at its first use.
// `blockStand`, `nurWelten`, `nurLesend` and `blockKarte` as for weltFuerAlle::neu.
void weltenJetzt(Server& s, fahrstrasse::weltFuerAlle& welten, const follower::FahrKarte& karte,
                 const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
                 const follower::MelderBelegung& melderOcc,
                 const follower::KartenKontakte* kontakte, uint64_t blockStand = 0,
                 bool nurWelten = false, bool nurLesend = false,
                 const base::StandKarte<follower::BlockBelegung>* blockKarte = nullptr);

// The dispatch world and route request of the train; "train-not-placed" when it has no block.
// `kontakte`: the map's contact list, when the caller has it.
fahrstrasse::weltErgebnis followerWorldFor(
    Server& s, const std::string& trainID, const follower::FahrKarte& karte,
    const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
    const follower::MelderBelegung& melderOcc,
    std::shared_ptr<const std::map<std::string, bool>> raeumtBald,
    std::map<std::string, bool> geduldAus, const follower::KartenKontakte* kontakte = nullptr);

// Fills the gate's wire rules with the switching area's checks on the tables above, and the
// tail-only turnout hold with the dispatcher's own answer.
void dispatchRegelnSetzen(Server& s, fahrstrasse::regelSlots& r);

}  // namespace talvor::server
