// Exit ends and the texts that name a block end for people; the direction lines of the logbook.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <string>

#include "base/time.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/halten.h"
#include "follower/topo.h"

namespace talvor::server {

class Server;

// The exit end the block's rules force for the request's train: 1 for "ab", 0 for "ba", -1 when
// nothing is forced. The per-vehicle rule beats the class rule, which beats the one-way setting.
int64_t aufsetzEnde(const follower::FollowerBlock* block, const fahrstrasse::routeRequest& req);

// "Richtung A, B, C" by the neighbours an end leads to (at most three, then "…"), "zum
// Gleisende" for an end without hops, "unbekannt" for an unknown block or end.
std::string endeText(const follower::FahrKarte& blocks, const std::string& block, int64_t ende,
                     const std::function<std::string(const std::string&)>& label);

// Whether the line is due for the key: not when the same line was written less than 30 s ago.
bool mitschriebFaellig(fahrstrasse::dispatcher& d, const std::string& key, const std::string& zeile,
                       base::Time now);

// On the adopted driving map (copied under the central lock, decoded after it).
// The stored driving map's blocks, copied under the central lock and parsed after it (the
// first block of an id wins). The caller must not hold the lock.
follower::FahrKarte karteKopie(Server& s);
int64_t aufsetzEndeFuer(Server& s, const std::string& train, const std::string& block);
std::string endeTextAusKarte(Server& s, const std::string& block, int64_t ende);
// One "RICHTUNG (kind): text" line in the logbook; takes the central lock itself.
void richtungSonde(Server& s, const std::string& train, const std::string& art,
                   const std::string& text);
// The exit end of a place message; a direction line when it changed.
int64_t richtungAufstellen(Server& s, const std::string& train, const std::string& block,
                           int64_t ende, int64_t alt);
// The flipped exit end of a loco that changed direction, with its direction line.
int64_t richtungKippenMitZeile(Server& s, const std::string& train, int64_t altDir, int64_t neuDir,
                               int64_t ende);

// The exit end and hint for a train set down from a RailCom reading without a direction: the
// end the block's rules force, else the standard nose by the loco's last direction. Always 0 or 1.
std::pair<int64_t, std::string> rcAufsetzEnde(Server& s, const std::string& train,
                                              const follower::FollowerBlock* block,
                                              int64_t lokAdresse);
// What a RailCom placement carries besides its train, number, block and ends.
struct rcAufsetzKontext {
  std::string hinweis;  // why the end is what it is; empty when the reading gave it
  std::string altBlock;
  const follower::FahrKarte& topo;
  follower::ZugStaende& trainSt;
  const follower::MelderBelegung& melderOcc;
  base::Time now;
};
// Applies a RailCom placement and writes its direction line when block or end changed. Engine
// task, without the central lock.
void rcAufsetzen(Server& s, const std::string& train, int64_t lokAdresse, int64_t nummer,
                 const std::string& block, int64_t ende, int64_t altEnde,
                 const rcAufsetzKontext& k);

}  // namespace talvor::server
