// The return through a reversing loop as the last choice of automatic operation: when no target
// is free, a train may run out through a loop and back into the block it stands in, facing the
// other way, once per block. Engine task only.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/slot.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/welt.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

class dispatcher;

// What the automatic dispatch hands in besides the train.
struct autoKontext {
  follower::autoState* st = nullptr;
  // The train is being sent to its depot in a shadow station.
  bool depot = false;
  const follower::FahrKarte* karte = nullptr;
  const dispatchWorld* w = nullptr;
  routeRequest req;
  // A dead-end target (target, reason, found); empty: none.
  base::Slot<std::tuple<std::string, std::string, bool>(const std::string& target,
                                                        const std::string& reason, bool found)>
      autoStumpfZiel{"autoStumpfZiel"};
  // The train is wanted for a calibration tour; empty: never.
  base::Slot<bool(const std::string& train)> eichTourWants{"eichTourWants"};
  base::Slot<void(const std::string& zeile)> log{"log"};
  // A train and a block as the log line names them; empty: their ids.
  base::Slot<std::string(const std::string& train)> zugImLog{"zugImLog"};
  base::Slot<std::string(const std::string& block)> blockImLog{"blockImLog"};
  // The chosen target's reason in the logbook; empty: no line.
  base::Slot<void(const std::string& train, const std::string& block, const std::string& grund)>
      zielInsLogbuch{"zielInsLogbuch"};
};

struct letzteWahl {
  std::string target;
  std::string reason;
  bool found = false;
  bool schleife = false;
};

letzteWahl autoLetzteWahl(const dispatcher* d, const std::string& target, const std::string& reason,
                          bool found, const std::string& train,
                          const follower::followerTrainState* st, autoKontext& k);
bool schleifeZurueckErlaubt(const dispatcher* d, const std::string& train,
                            const follower::followerTrainState* st, const follower::autoState* a,
                            bool depot, const autoKontext* k = nullptr);
bool schleifeZurueckWeg(const dispatcher* d, const std::string& train,
                        const follower::followerTrainState* st, const follower::FahrKarte& karte,
                        const dispatchWorld& w, const routeRequest& req);
// The route runs only through chain hops and comes back into `block` through `end`.
bool kehrschleifeZurueck(const follower::FahrKarte& karte,
                         const std::vector<follower::routeHop>& hops, const std::string& block,
                         int64_t end);
void schleifeZurueckMelden(const std::string& train, follower::autoState& a,
                           const std::string& block, autoKontext& k);

}  // namespace talvor::fahrstrasse
