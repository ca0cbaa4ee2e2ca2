// The small rules that automatic dispatch and the target search share: the refused targets of
// one search, the trains that clear their place soon and those whose patience is over, the
// reasons of stub and plain-track fall-backs, and the choice log line. Pure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "automatik/bahnhof.h"
#include "base/time.h"
#include "fahrstrasse/ursache.h"
#include "follower/lauf.h"
#include "follower/topo.h"

namespace talvor::automatik {

using fahrstrasse::zielVerworfen;

// The two wait texts of a train that found no target.
inline constexpr std::string_view kKeinZielVorwaerts =
    "kein erreichbares Ziel — vorwärts ist kein freies Bahnhofsgleis zu haben";
inline constexpr std::string_view kKeinZielPfeil =
    "in Pfeilrichtung gerade kein Ziel — wartet, bis dort etwas frei wird";

// The refusals of one search: each block once, the first reason wins.
class zielAbsage {
 public:
  void notieren(zielVerworfen z);
  void anhaengen(const std::vector<zielVerworfen>& liste);
  // A target that does not suit: does not fit, or fits but cannot get out again.
  void untauglichMerken(const std::string& block, int64_t tiefe, bool fremderBahnhof,
                        bool bahnhofHalt, bool passt, bool passtUndRaus,
                        const std::function<bool()>& ausfahrt, double platzCm, double langCm);
  // A dead end where stub targets are not allowed, when the block must be chained or is
  // another station's.
  void sackgasseMerken(const std::string& block, int64_t tiefe, bool sackgasseOhneStumpf,
                       const stationMap& stationen, const std::string& aktuellerBahnhof,
                       bool mussKette);
  const std::vector<zielVerworfen>& liste() const { return liste_; }

 private:
  std::vector<zielVerworfen> liste_;
  std::set<std::string> bloecke_;
};

// The first refusal of a search that clears by itself (traffic that moves on, feedback that
// is still starting), or null when every refusal is final.
const zielVerworfen* voruebergehendeAbsage(const zielAbsage& absage);

// A target the search refused because trains only pass through it: recorded once per block
// (nothing without a list); false, recording nothing, for any other block.
bool durchfahrblockMerken(zielAbsage* absage, const follower::FahrKarte& karte,
                          const std::string& block, int64_t tiefe);

// The trains that will clear their place soon.
std::set<std::string> raeumtBaldKarte(const std::map<std::string, follower::autoState>& autoSt,
                                      const std::map<std::string, follower::goOrder>& orders,
                                      const std::set<std::string>& geparkt);
// The trains waiting for a target for longer than their patience.
std::set<std::string> geduldAusKarte(const std::map<std::string, follower::autoState>& autoSt,
                                     const follower::FollowerSafety* safety, base::Time now);
// The patience: `RoamWarteS` when above 0, at least 1 s; 30 s without it.
base::Duration geduld(const follower::FollowerSafety* safety);

// The reason of a stub target, in the station or behind the train.
std::string stumpfGrund(bool hinten, const followerStation* st);

// The plain-track fall-back: (block, reason) or nothing.
std::optional<std::pair<std::string, std::string>> zielStreckenblock(
    const std::string& strecke, int64_t streckeTiefe, const std::string& knapp, int64_t knappTiefe,
    bool gleisWirdFrei, bool geduldVorbei);

// The choice log line; empty when there is nothing to tell.
std::string zielwahlMitschrieb(const std::string& train, const std::string& block,
                               const std::vector<std::string>& wurf,
                               const std::map<std::string, std::string>& verworfen);

}  // namespace talvor::automatik
