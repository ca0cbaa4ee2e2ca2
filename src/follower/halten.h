// Held occupancy and train bodies.
//
// Sensors flicker and go dark under trains whose axles or current draw do not reach them, so
// train decisions use held occupancy: a sensor or block counts as occupied while it is, or was
// last occupied no longer than a hold span ago. The track behind a train's head that its length
// still covers counts as occupied too: the body walk reaches the hops directly behind the rear
// end of the train's block whose turnouts lie for it, never a second block behind.
//
// Everything here is a pure function of its arguments; the only maps written are the ones the
// caller hands in to be filled.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "follower/lauf.h"
#include "follower/topo.h"

namespace talvor::follower {

// Interface id → sensor address → occupied, and → a time (last occupied, last rising edge).
using MelderBelegung = std::map<std::string, std::map<std::string, bool>>;
using MelderZeiten = std::map<std::string, std::map<std::string, base::Time>>;
using BlockBelegung = std::map<std::string, bool>;
using BlockZeiten = std::map<std::string, base::Time>;
using FahrKarte = BlockKarte;
using ZugStaende = std::map<std::string, followerTrainState>;
// Stored turnout positions: turnout id → position number.
using WeichenLagen = std::map<std::string, int64_t>;
// Train id → length in cm.
using ZugLaengen = std::map<std::string, double>;
// The same as a list sorted by id, each id once: for a caller that has the lengths in a list
// just read, whose entries are in the cache where a kept map's nodes are not.
using ZugLaengenFolge = std::vector<std::pair<std::string_view, double>>;
// Adds a train's length to such a list while it is filled in id order: of equal ids the last
// one with a length gives it, as in a map entered one by one. No length, no entry.
inline void laengeAnhaengen(ZugLaengenFolge& laengen, std::string_view id, double lenCm) {
  if (!(lenCm > 0)) return;
  if (!laengen.empty() && laengen.back().first == id)
    laengen.back().second = lenCm;
  else
    laengen.emplace_back(id, lenCm);
}
// Whether the list holds the map's entries.
inline bool gleicheLaengen(const ZugLaengenFolge& folge, const ZugLaengen& karte) {
  return std::equal(folge.begin(), folge.end(), karte.begin(), karte.end(),
                    [](const auto& a, const auto& b) {
                      return a.first == b.first && a.second == b.second;
                    });
}
// Train id, or "*" where the bodies of several trains reach.
using KoerperMarken = std::map<std::string, std::string>;

// The hold spans the engine decides with.
inline constexpr base::Duration kMelderHalt = std::chrono::seconds(2);
inline constexpr base::Duration kBlockHalt = std::chrono::seconds(5);

// Interface, "|", address; an empty interface leaves the "|" first.
std::string melderSchluessel(std::string_view itf, std::string_view addr);
// Interface, "|", address in decimal, "|", protocol.
std::string turnoutKey(const FollowerVia& v);

// A copy of the occupancy (dark entries kept) with every sensor set whose last-occupied time
// lies 0 to `halt` before now. A time in the future does not hold.
MelderBelegung melderOccGehalten(const MelderBelegung& occ, const MelderZeiten& zuletzt,
                                 base::Duration halt, base::Time now);
// Only the occupied blocks, plus every block last occupied 0 to `halt` before now.
BlockBelegung blockOccGehalten(const BlockBelegung& occ, const BlockZeiten& zuletzt,
                               base::Duration halt, base::Time now);

// The first turnout of the hop whose stored position is missing or differs from the one the hop
// needs; turnouts without id and spring turnouts passed trailing are not asked. Null when all
// lie right. Only equal position numbers count.
const FollowerVia* hopErsteFalscheWeiche(const FollowerHop& hop, const WeichenLagen& lagen);
inline bool hopLiegtSchon(const FollowerHop& hop, const WeichenLagen& lagen) {
  return hopErsteFalscheWeiche(hop, lagen) == nullptr;
}

// The turnout keys of the hop that a body reaching `reichweiteCm` into it has passed, plus the
// next one ahead; none at all (every turnout counts) for a hop without parts or turnouts.
std::optional<std::set<std::string>> zugkoerperWeichenErreicht(double reichweiteCm,
                                                               const FollowerHop& hop);

// Called with train id, the body's rest in cm beyond its block, and each hop it reaches.
using KoerperBesuch =
    std::function<void(const std::string& train, double restCm, const FollowerHop& hop)>;
void zugkoerperHops(const FahrKarte& topo, const ZugStaende& trainSt, const ZugLaengen& laengen,
                    const WeichenLagen& lagen, const KoerperBesuch& besuch);

// The marks of the bodies: each turnout with its own contact a body reaches, by turnout key, and
// each block it reaches, with the train. A train's own block is never among them.
using KoerperMarke = std::function<void(std::string key, const std::string& train)>;
using KoerperBlockMarke = std::function<void(const std::string& block, const std::string& train)>;
void zugkoerperMarken(const FahrKarte& topo, const ZugStaende& trainSt, const ZugLaengen& laengen,
                      const WeichenLagen& lagen, const KoerperMarke& weiche,
                      const KoerperBlockMarke& block);
void zugkoerperMarken(const FahrKarte& topo, const ZugStaende& trainSt,
                      const ZugLaengenFolge& laengen, const WeichenLagen& lagen,
                      const KoerperMarke& weiche, const KoerperBlockMarke& block);

// A body's block marks as (block, train) pairs, folded to one per block: the train whose body
// reaches it, or "*" where bodies of different trains do. That does not depend on the order of
// a block's marks, so the pairs come sorted by block.
using KoerperBlockPaar = std::pair<const std::string*, const std::string*>;
void blockMarkenFalten(std::vector<KoerperBlockPaar>& marken);

// Marks the blocks and the turnouts with their own contact that bodies reach as occupied, and
// names the train (or "*") in the body maps when they are given. A train's own block is never
// marked here.
void zugkoerperHalten(const FahrKarte& topo, const ZugStaende& trainSt, const ZugLaengen& laengen,
                      const WeichenLagen& lagen, BlockBelegung& blockOcc,
                      std::map<std::string, bool>& turnoutOcc, KoerperMarken* blockKoerper,
                      KoerperMarken* turnoutKoerper);

// The trains whose bodies stand on the turnout with this key, with or without its own sensor
// (only with one when `nurMitMelder`).
std::set<std::string> fremdUnterZuegen(const FahrKarte& topo, const ZugStaende& trainSt,
                                       const ZugLaengen& laengen, const WeichenLagen& lagen,
                                       const std::string& key, bool nurMitMelder = false);

// Train id → the sensor keys under its body; only trains with at least one sensor.
std::map<std::string, std::set<std::string>> zugkoerperMelder(const FahrKarte& topo,
                                                              const ZugStaende& trainSt,
                                                              const ZugLaengen& laengen,
                                                              const WeichenLagen& lagen);

// The bridge across stream rebuilds: while a station's stream is rebuilt, the sensors its last
// picture showed occupied are stamped as freshly occupied, so trains on them stay visible.
// Availability states of a station, and station id → state as the caller knows them.
inline constexpr int64_t kZentraleOhne = 0;
inline constexpr int64_t kZentraleAnlauf = 1;
inline constexpr int64_t kZentraleAktiv = 2;
inline constexpr int64_t kZentraleBruecke = 3;
using ZentralenZustaende = std::map<std::string, int64_t>;
// Stamps older than this are dropped.
inline constexpr base::Duration kBrueckeStempelAlter = std::chrono::seconds(60);

// Stamps the sensor and every block that lists it.
void brueckeStempeln(followerLauf& lauf, const std::string& station, const std::string& addr,
                     base::Time now);
// A station announced fresh data during its rebuild: its occupied sensors join its held set
// (the earlier ones stay), and the whole set is stamped.
void brueckeBildHalten(followerLauf& lauf, const std::string& station, base::Time now);
// Per tick: re-stamps the held sets of stations still bridging (a station without an entry is
// not), drops the others, and ages the stamps.
void brueckeHaltTakt(followerLauf& lauf, const ZentralenZustaende& zustaende, base::Time now);

// The occupancy every train decision of the engine uses, with the bridge's stamps folded in.
MelderBelegung melderEntscheidung(const followerLauf& lauf, base::Duration halt, base::Time now);
// The same occupancy without a copy where it can be had: the run state's own map when every
// sensor it would hold is occupied there already, else `puffer` brought up to it (its nodes
// reused while it has the run state's sensors). Valid until the run state or `puffer` changes.
const MelderBelegung& melderEntscheidungIn(MelderBelegung& puffer, const followerLauf& lauf,
                                           base::Duration halt, base::Time now);
BlockBelegung bloeckeEntscheidung(const followerLauf& lauf, base::Time now);
// The same in `puffer`, left as it is when the held blocks are the ones it has.
const BlockBelegung& bloeckeEntscheidungIn(BlockBelegung& puffer, const followerLauf& lauf,
                                           base::Time now);
// Last-occupied times of the sensors with the bridge's stamps (the later time wins); without
// any stamp the run state's own map itself, which callers only read.
std::shared_ptr<const MelderZeiten> melderZuletztWache(const followerLauf& lauf);

}  // namespace talvor::follower
