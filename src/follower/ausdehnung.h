// Vehicle extent of a train and its head from occupancy.
//
// Occupancy sensors see only vehicles that draw current, so a train's head reaches a section
// before the section reports and its tail leaves one after it goes free. From the vehicle order
// come the blind length ahead of the first reporting axle, the axle length and the blind length
// behind the last one, for either direction of travel; whether the train is pushed; and a
// standing train's head from its occupied sections. Pure functions of the project records given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "follower/halten.h"
#include "follower/topo.h"
#include "project/lokindex.h"
#include "project/vehicles.h"

namespace talvor::follower {

// The entry of a vehicle order that stands for the train body.
inline constexpr std::string_view kZugteil = "@zugteil";

// One member of the vehicle order: its length, whether it reports, its blind lengths at the
// front and rear ends.
struct verbandTeil {
  double LenCm = 0;
  bool Meldet = false;
  double Vorn = 0;
  double Hinten = 0;
};

// For one direction of travel; all lengths 0 when not known.
struct zugAusdehnung {
  bool bekannt = false;
  double blindVornCm = 0;
  double achsLenCm = 0;
  double blindHintenCm = 0;
};

// What the browsers get per placed train.
struct VorlaufInfo {
  double BlindVornCm = 0;
  double AchsLenCm = 0;
  double BlindHintenCm = 0;
  bool Push = false;
};
TALVOR_JSON_DECLARE(VorlaufInfo);

// The vehicle ids in order, front first: the "reihung", else the locomotives then the wagons.
std::vector<std::string> zugReihung(const project::Train& train);
// `loks`, when given, indexes `locos` for the lookup.
std::optional<verbandTeil> verbandTeilVon(const project::Train& train,
                                          const std::vector<project::Loco>& locos,
                                          const std::vector<project::Wagon>& wagons,
                                          std::string_view id,
                                          const project::LokIndex* loks = nullptr);
zugAusdehnung verbandAusdehnung(const std::vector<verbandTeil>& teile, bool rueckwaerts,
                                double zugLenCm);
// `leit`, when given with `loks`, is what `loks` finds for the first locomotive entry.
zugAusdehnung zugAusdehnungFuer(const project::Train* train,
                                const std::vector<project::Loco>& locos,
                                const std::vector<project::Wagon>& wagons, bool rueckwaerts,
                                const project::LokIndex* loks = nullptr,
                                const project::Loco* leit = nullptr);
// A wagon or the train body leads.
bool verbandSchiebt(const project::Train& train, bool rueckwaerts);
// A placed train runs rear first: its placement has an orientation and the forward end (0 or
// 1) differs from it.
bool reihungRueckwaerts(const project::TrainPlacement& p, int64_t forwardEnd);
// The push flag to publish for a placed train.
bool placementPushFuer(const project::Train* train, const project::TrainPlacement* p);

struct kopfErgebnis {
  std::string text;
  bool gefunden = false;
  double kopfCm = 0;
};
// The head of a standing train from its block's occupied sections, its axle length and the
// blind length ahead; not limited to the block.
kopfErgebnis kopfAusBelegung(const FollowerBlock* block, const MelderBelegung& occ,
                             int64_t forwardEnd, double achsLenCm, double blindVornCm);

}  // namespace talvor::follower
