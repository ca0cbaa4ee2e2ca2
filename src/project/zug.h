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
// The train of that id; null when there is none.
Train* zugMit(File& f, std::string_view id);
const Train* zugMit(const File& f, std::string_view id);
// Sets every train's LenCm to its derived length.
void ZugLaengenAbleiten(File* file);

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
