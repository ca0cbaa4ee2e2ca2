// The command target of one locomotive and the key of its wire: the locomotive as the command
// station sees it (interface, protocol, address). Two targets with the same key are the same
// locomotive on the wire, whatever the project calls them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "project/vehicles.h"

namespace talvor::traktion {

// The protocol as the wire key holds it: trimmed, lower case, "dcc" when blank.
std::string traktionProto(std::string_view protokoll);
// Interface (the standard one when blank), "|", protocol key, "|", address.
std::string traktionSchluessel(std::string_view itf, std::string_view protokoll, int64_t adresse,
                               std::string_view standard);
std::string traktionLokName(const project::Loco& lok);
// How the project enters a locomotive: the interface as given (no standard one for a blank),
// the protocol key and the address, joined by "|".
std::string traktionEintragung(std::string_view itf, std::string_view protokoll, int64_t adresse);

struct traktionZiel {
  std::string locoID{};
  std::string name{};
  std::string itf{};
  std::string proto{};
  int64_t addr = 0;
  int64_t format = 0;
  std::string key{};
};
traktionZiel traktionZielVon(const project::Loco& lok, std::string_view standard);

// The interface part of a wire key: the text before the first "|".
std::string_view traktionZentraleVon(std::string_view key);

}  // namespace talvor::traktion
