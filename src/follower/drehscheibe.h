// The geometry of turntables, segment turntables and transfer tables on their record of the
// driving map: which exit a bridge end meets in a position, which position brings an end to an
// exit, the steps between positions, the exit of a block and the single hop across a bridge.
// Pure functions: the engine, the booking and the dry-run world all use them on copies.
//
// Positions are 0 … Raster − 1; end 1 is the end with the bridge house. Exits: a turntable has
// 0 … R − 1 round the pit; a segment turntable 0 … R − 1 for its swinging end and R for the
// pivot side; a transfer table 0 … R − 1 on one side and R … 2R − 1 on the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "follower/topo.h"

namespace talvor::follower {

inline constexpr std::string_view kArtSegment = "segment";
inline constexpr std::string_view kArtSchiebe = "schiebe";

// The exit that `ende` meets in position `lage`; −1 for a record without positions.
int64_t abgangAmEnde(const FollowerDrehscheibe& d, int64_t lage, int64_t ende);
// The position that brings `ende` to exit `abgang`; −1 when none does.
int64_t lageFuerEnde(const FollowerDrehscheibe& d, int64_t ende, int64_t abgang, int64_t aktuell);
// Steps between two positions (a turntable turns the shorter way round).
int64_t drehschritte(const FollowerDrehscheibe& d, int64_t von, int64_t nach);

struct naechsteLage {
  int64_t lage = -1;
  int64_t ende = 0;
  bool gefunden = false;
};
// The position with the fewest steps that brings either end to the exit; end 1 on a tie.
naechsteLage naechsteLageFuer(const FollowerDrehscheibe& d, int64_t abgang, int64_t aktuell);
// 1 or 0 for the end that meets the exit in the position, −1 for neither.
int64_t endeAmAbgang(const FollowerDrehscheibe& d, int64_t lage, int64_t abgang);

// The exit numbers of the record that read as integers, ascending.
std::vector<int64_t> drehscheibeAbgangNummern(const FollowerDrehscheibe& d);

struct abgangTreffer {
  int64_t abgang = -1;
  std::optional<FollowerDrehscheibeAbgang> verbindung;
};
// The exit whose connections hold the block; `ende` < 0 means any end. A connection of the
// block at another end answers only when none at the asked end exists.
abgangTreffer abgangVon(const FollowerDrehscheibe& d, std::string_view block, int64_t ende);

struct drehscheibenHop {
  FollowerHop hop;
  int64_t ende = 0;
};
// The hop across the bridge in position `lage` from a block (the bridge block or an exit's
// block) at `vonEnde` to `nach` (empty: whichever the bridge leads to).
std::optional<drehscheibenHop> drehscheibeHopFuer(const FollowerDrehscheibe* d, int64_t lage,
                                                  std::string_view von, int64_t vonEnde,
                                                  std::string_view nach);

// The display name, else the kind's word.
std::string drehscheibeLabel(const FollowerDrehscheibe* d);

// The records of a driving map that the server keeps: a non-blank id and at least one position.
std::vector<FollowerDrehscheibe> drehscheibenBrauchbar(const std::vector<FollowerDrehscheibe>& alle);

}  // namespace talvor::follower
