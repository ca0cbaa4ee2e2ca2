// Stations as the train logic reads them: the typed record parsed from the project's free-form
// station objects, the block -> station map, dwell draws, stop percentages and the sentences
// of closed stations. Pure; the server keeps the cached map (bahnhoefe.h).
//
// Station objects come from users: a member of another JSON type counts as missing, objects
// without an id or without blocks disappear, and no value turns into a number without bounds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/rand.h"

namespace talvor::automatik {

struct followerStation {
  std::string ID;
  std::string Name;
  std::set<std::string> Blocks;
  std::set<std::string> Halt;
  std::set<std::string> Through;
  std::set<std::string> HaltNotfalls;
  double VMax = 0;
  double VEin = 0;
  double DwellS = 10;
  double DwellLoS = 10;
  bool Schatten = false;
  std::string Mode;
  bool VorgabeOhneHalt = false;
  bool SbhOn = false;
  int64_t SbhFrei = 1;
  double SbhGapS = 10;
  std::string SbhAbfahrt = "eintritt";
  std::string SbhOrder = "wartezeit";
  bool SbhPlatzMachen = false;
  std::set<std::string> GattSperr;
  std::map<std::string, double> GattDwellS;
  std::map<std::string, double> GattDwellLo;
  bool NoEntry = false;
  std::set<std::string> Wende;
  std::set<std::string> LaengePruefen;
  std::set<std::string> GattWende;
  std::map<std::string, double> GattWendeP;
  std::optional<std::map<std::string, int64_t>> GattHaltP;
};

// Block id -> the station that lists it (the later one of the list when two do). Never
// changed once built: shared by everyone who asks.
using stationMap = std::map<std::string, std::shared_ptr<const followerStation>>;

// The stations of the project list, in its order; a station without blocks only with
// `auchOhneGleise` (the track-plan checks look at its reversal list all the same).
std::vector<std::shared_ptr<const followerStation>> parseFollowerStations(
    const std::vector<json::Value>& objekte, bool auchOhneGleise = false);
// The lookup built from those stations.
stationMap stationMapAus(const std::vector<std::shared_ptr<const followerStation>>& stationen);

// A station's "haltP": class -> 10, 20 … 90 percent; none without a valid member.
std::optional<std::map<std::string, int64_t>> haltProzentLesen(const json::Value& v);

// Dwell in s of a train of class `gattung` at the station (0 without one), drawn uniformly from
// the class's or the station's range.
double stationDwellFor(const followerStation* st, const std::string& gattung, base::Rand& rand);

// Why the block is closed to the class; empty when it is open.
std::string stationClosedWhy(const followerStation& st, const std::string& block,
                             const std::string& gattung, const std::string& blockText);
// Every station block closed to the class.
std::set<std::string> stationClosedAus(const stationMap& m, const std::string& gattung);

}  // namespace talvor::automatik
