// Train length, train load class and the display order of the configured devices.
//
// A train's length is derived, never entered: the sum of its vehicles' lengths and its fixed
// part, to a tenth of a centimetre. The load class tells the train driving how briskly a train
// starts; "normal" is stored as the empty text. The device order is a list of interface ids the
// user arranged; interfaces it does not name follow in stored order. No lock is taken: callers
// hold the central lock on the open project or own the project they pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/file.h"

namespace talvor::project {

// Length in cm of a train (0 for none): each listed vehicle counts every time it is listed,
// negative lengths and unknown ids count 0.
double ZugLaengeCm(const Train* train, const std::vector<Loco>& locos,
                   const std::vector<Wagon>& wagons);
// Sets every train's LenCm to its derived length.
void ZugLaengenAbleiten(File* file);

// The extent of a train for one direction of travel: blind length ahead of its first axle,
// the length from first to last axle and the blind length behind the last, in cm.
struct ZugAusdehnung {
  bool bekannt = false;
  double blindVornCm = 0;
  double achsLenCm = 0;
  double blindHintenCm = 0;
};
// One member of a train's vehicle order.
struct VerbandTeil {
  double LenCm = 0;
  bool Meldet = false;  // reports occupancy
  double Vorn = 0;      // blind length at its front end
  double Hinten = 0;    // blind length at its rear end
};
// The extent of members in running order (backwards and turned when reversed); unknown for no
// member, no length, no reporting member or no axle length left.
ZugAusdehnung verbandAusdehnung(std::vector<VerbandTeil> teile, bool rueckwaerts, double lenCm);
// The extent of a train from its vehicle order ("Reihung", else locomotives then wagons; the
// entry "@zugteil" is its body); unknown without train.
ZugAusdehnung zugAusdehnungFuer(const Train* train, const std::vector<Loco>& locos,
                                const std::vector<Wagon>& wagons, bool rueckwaerts);

// The label of a load class as messages show it ("Normal" for the empty class).
std::string ZuglastLabel(std::string_view zuglast);
// Normalisation step: cleans every train's load class, derives one from an old weight in
// tonnes (with a note) and clears the weight.
void migriereZuglast(File& file);

// The interfaces (copies) or their ids in display order.
std::vector<Interface> GeraeteInReihenfolge(const std::vector<Interface>& interfaces,
                                            const std::vector<std::string>& order);
std::vector<std::string> GeraeteReihenfolgeIDs(const std::vector<Interface>& interfaces,
                                               const std::vector<std::string>& order);

}  // namespace talvor::project
