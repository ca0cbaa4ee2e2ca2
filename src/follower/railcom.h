// RailCom readings against the driving map: the sensor keys and their blind form, whether a
// train can physically be on a sensor, which readings a block with RailCom switched off
// discards, which turnouts a train's own readings claim, and a train's sensors with a margin.
//
// Sensor key: interface id, "|", sensor address. Its blind key is the part from the first "|"
// on, so a map sensor entered without interface matches a reading of that address anywhere.
// Everything here is a pure function of its arguments.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "follower/halten.h"
#include "follower/kontakte.h"
#include "follower/lauf.h"
#include "follower/topo.h"

namespace talvor::follower {

std::string rcBlindKey(const std::string& key);
std::string rcSchluessel(const std::string& itf, const std::string& addr);
// The set holds the key or its blind key.
bool rcHat(const std::set<std::string>& menge, const std::string& key);

// Whether the train (its tracking state; only BlockID is read) can stand on the sensor `key`:
// a breadth-first walk from its block through occupied or unknown blocks and connections, no
// further than twice its length. True when nothing is known to say otherwise.
bool rcErreichbar(const FahrKarte& topo, const followerTrainState* state,
                  const MelderBelegung& melderOcc, const std::string& key, double lenCm);

// The sensor keys of blocks with RailCom off and of all other blocks.
struct rcAusAn {
  std::set<std::string> aus;
  std::set<std::string> an;
};
rcAusAn rcAusAnMengen(const FahrKarte& topo);
// A reading on this sensor is dropped: it belongs only to blocks with RailCom off.
bool rcNurAus(const rcAusAn& m, const std::string& key);

// Turnout key → train, for the turnouts whose feedback sensor the self map gives to one train;
// nothing when empty. `kontakte` (may be null) is the map's contact list.
std::optional<std::map<std::string, std::string>> turnoutRcSelfFromTopo(
    const FahrKarte& topo, const std::map<std::string, std::string>* self,
    const KartenKontakte* kontakte = nullptr);

// The sensors under each train's body lengthened by the margin, plus those within the margin
// ahead of its head (the first turnout sensor of every hop when the margin leaves the block).
std::map<std::string, std::set<std::string>> zugkoerperMelderRand(const FahrKarte& topo,
                                                                  const ZugStaende& trainSt,
                                                                  const ZugLaengen& laengen,
                                                                  const WeichenLagen& lagen,
                                                                  double marginCm);

}  // namespace talvor::follower
