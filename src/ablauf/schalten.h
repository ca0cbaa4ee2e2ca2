// Switching outputs addressed directly on a command station: the target a "schaltdecoder" block
// names, its identifier in a write wish and back, the on and off values, and the actor.
//
// Identifier: "schalt:" + station + "|" + protocol + "|" + address, for example
// "schalt:if_1|dcc|12"; the station id may itself hold "|", so a reader splits at the last two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ablauf/bild.h"
#include "ablauf/katalog.h"
#include "ablauf/plan.h"
#include "ablauf/stand.h"

namespace talvor::ablauf {

struct SchaltZiel {
  // Interface id of the command station.
  std::string Zentrale;
  // "dcc", "dccext", "motorola" or "pv" (a switching-controller node).
  std::string Proto;
  // Accessory address 1 … 2048, node 1 … 256; unchecked when read back from an identifier.
  int64_t Adresse = 0;

  std::string Bezeichner() const;
  friend bool operator==(const SchaltZiel&, const SchaltZiel&) = default;
};

// The block's target: object "zentrale:<id>", protocol and address in range; none otherwise.
std::optional<SchaltZiel> SchaltZielVon(const Baustein& b);
// A wish's identifier read back; none unless kind "schalt", a station, a known protocol and a
// decimal address.
std::optional<SchaltZiel> TeileSchaltBezeichner(std::string_view text);
// The values written for on and off: node states, aspects, or "gruen"/"rot" by "ausgang".
std::pair<std::string, std::string> SchaltEinAus(const SchaltZiel& z, const Baustein& b);

// The node states 0 … 15 as the catalogue offers them.
std::vector<ArtOption> schaltZustandsWahl();

// Zero or one wish; the off state is a value, never `An` false.
std::vector<Schreibwunsch> schaltdecoderWunsch(stand& st, bool an, const Baustein& b,
                                               const Bild& bild);

}  // namespace talvor::ablauf
