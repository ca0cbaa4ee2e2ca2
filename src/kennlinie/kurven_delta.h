// The curves package as the browsers poll it and the watch compares it: the check value over
// its three parts, and JSON merge patches between two packages computed on raw JSON, recursing
// only into objects.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace talvor::kennlinie {

// Part name ("curves", "reifegrad", "lokKurven") → its JSON text.
using kurvenTeile = std::map<std::string, std::string>;

// FNV-1a 64 over "curves", then "reifegrad", then "lokKurven", as one stream.
uint64_t kurvenPruefwert(std::string_view curves, std::string_view reifegrad,
                         std::string_view lokKurven);
// "\"curves-<hex>\"".
std::string kurvenETag(uint64_t pruefwert);
// The three parts under their names, an empty one as "{}"; none when one is not valid JSON.
std::optional<kurvenTeile> kurvenZerlegen(std::string_view curves, std::string_view reifegrad,
                                          std::string_view lokKurven);
// The merge patch from `alt` to `neu` and whether they differ.
std::pair<std::string, bool> kurvenPatch(std::string_view alt, std::string_view neu);
// The patches of the parts that changed.
std::map<std::string, std::string> kurvenDelta(const kurvenTeile& vorher,
                                               const kurvenTeile& nachher);

// A part with its top-level members parsed once (none when it is no object): a package kept
// for the next comparison then needs no second parse, and the parse is also its validation.
struct kurvenTeilGlieder {
  std::string text;
  std::optional<json::Map<std::string, json::Raw>> glieder;
};
using kurvenTeileGlieder = std::map<std::string, kurvenTeilGlieder>;
// kurvenZerlegen with each part's members; none exactly when kurvenZerlegen gives none.
std::optional<kurvenTeileGlieder> kurvenZerlegenGlieder(std::string_view curves,
                                                        std::string_view reifegrad,
                                                        std::string_view lokKurven);
// kurvenDelta of the parts' texts, from the members already parsed.
std::map<std::string, std::string> kurvenDelta(const kurvenTeileGlieder& vorher,
                                               const kurvenTeileGlieder& nachher);

}  // namespace talvor::kennlinie
