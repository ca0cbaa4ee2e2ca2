// The driving map as the train logic reads it: blocks with their lengths, sensor sections and
// hops, signals, turnout switching tables, end-position contacts, safety and speed settings,
// booster feeds, turntables and level crossings.
//
// The JSON is the map export of the track geometry; a reader ignores members these records do
// not have ("planRev" among them). Members marked "in memory" are derived when a map is
// computed or loaded and are never read or written. A sensor section reads from an object or
// from a bare address text. Lengths are cm, times s, speeds km/h; positions along a block
// count from its end 0.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/suchkarte.h"

namespace talvor::follower {

struct FollowerHalt {
  std::optional<double> BrakeCm;
  std::optional<double> BrakeCmRev;
};

// One sensor section; written as an object, read from an object or an address text.
struct FollowerMelder {
  std::string Itf;
  std::string Addr;
  double LenCm = 0;
  std::string Role{};
};

struct FollowerVia {
  std::string ID{};
  std::string Itf{};
  int64_t Addr = 0;
  std::string Proto{};
  int64_t Pos = 0;
  bool Invert = false;
  int64_t NPos = 0;
  bool Diverging = false;
  std::optional<double> SlowKmh{};
  std::optional<double> MaxKmh{};
  bool LockOccupied = false;
  bool Hand = false;
  bool Spring = false;
  bool OhneBefehl = false;
  bool AspektDoppelt = false;
  std::optional<int64_t> Fest{};
  // Whatever the JSON says, stampFacing decides when the engine loads the map.
  bool Facing = false;
  std::string Name{};
  std::string FbItf{};
  std::string FbAddr{};
  double UmlaufS = 0;
  double HeckAbstandCm = 0;  // in memory
};

struct FollowerPiece {
  std::string ID;
  std::optional<double> LenCm{};
  std::string FbItf{};
  std::string FbAddr{};
};

struct FollowerTeil {
  std::string Art;
  std::string ID;
  double LenCm = 0;
  bool AusDerZeichnung = false;
  std::string Name{};
  std::string FbAddr{};
  std::string FbItf{};
};

struct FollowerHop {
  std::string Block;
  int64_t ToEnd = 0;
  double ConnCm = 0;
  std::string ConnSource{};
  json::List<FollowerVia> Via{};
  json::List<FollowerPiece> Pieces{};
  json::List<FollowerTeil> Teile{};
  std::vector<std::string> Kreuzungen{};  // in memory
};

struct FollowerBlock {
  std::string ID;
  std::string Name;
  double CmLen = 0;
  json::List<FollowerMelder> Melders{};
  // Entry e: the hops that leave through end e.
  json::List<json::List<FollowerHop>> Ends{};
  std::string LenSource{};
  json::Map<std::string, FollowerHalt> BrakeGatt{};
  std::optional<double> BrakeCm{};
  std::optional<double> BrakeCmRev{};
  std::optional<double> MaxKmh{};
  bool Locked = false;
  std::string Oneway{};
  bool NoMeasure = false;
  std::string RcDir{};
  bool RailComAus = false;
  std::string PrefDir{};
  json::Map<std::string, std::string> Gatt{};
  std::optional<bool> Elec{};
  bool MustChain = false;
  std::string ZielModus{};
  std::optional<json::List<double>> Bahnsteig{};
  // In memory, from the single-track analysis and the destination rule.
  bool Einspur = false;
  bool Ausweich = false;
  double StrangCm = 0;
  std::array<bool, 2> StrangAussen{};
  bool ZielFrei = false;
};

// The map's blocks by ID.
using BlockKarte = base::SuchKarte<FollowerBlock>;

struct FollowerSignalPuls {
  int64_t Addr = 0;
  int64_t Pos = 0;
};

struct FollowerSignalTeil {
  std::string Itf;
  std::string Proto;
  std::optional<int64_t> Addr;
  std::string Modus;
  json::Map<std::string, int64_t> Aspekte;
  json::Map<std::string, json::List<FollowerSignalPuls>> Basic;
};

struct FollowerSignal {
  std::string ID;
  std::string Block;
  int64_t EndIdx = 0;
  std::string Art;
  std::string Name;
  double HauptAbstandCm = 0;
  double VorAbstandCm = 0;
  std::optional<double> AbfahrS;
  std::string Sys;
  std::string Itf;
  std::string Proto;
  std::optional<int64_t> Addr;
  std::string Modus;
  json::List<double> Stufen;
  json::Map<std::string, int64_t> Aspekte;
  json::Map<std::string, json::List<FollowerSignalPuls>> Basic;
  std::optional<FollowerSignalTeil> Vor;
};

struct FollowerWeichenBefehl {
  int64_t Addr = 0;
  int64_t Wert = 0;
  bool Ext = false;
};

struct FollowerWeiche {
  std::string ID;
  json::List<json::List<FollowerWeichenBefehl>> Lagen;
  json::List<int64_t> Pv;
  bool Warten = false;
};

struct FollowerEndlagenAntrieb {
  std::string Gn;
  std::string Rt;
};

struct FollowerEndlagen {
  std::string Name;
  std::string Itf;
  json::List<FollowerEndlagenAntrieb> Antriebe;
  json::List<json::List<int64_t>> Soll;
};

struct FollowerSafety {
  double DistCm = 0;
  double TimeS = 0;
  double RoamWarteS = 0;
  bool StreckeZiel = false;
  std::optional<double> AbfahrNachSignalS{};
};

struct FollowerSpeed {
  double Layout = 0;
  double Turnout = 0;
  double Station = 0;
  double Creep = 0;
  double Rangier = 0;
  double HaltBandM = 0;
  double Nenner = 0;
};

struct FollowerBoosterFeed {
  std::string Itf;
  int64_t Addr = 0;
  std::string Channel;
};

struct FollowerDrehscheibeAbgang {
  std::string Block;
  int64_t ToEnd = 0;
  double ConnCm = 0;
  json::List<FollowerVia> Via{};
};

struct FollowerDrehscheibe {
  std::string ID;
  std::string Name;
  std::string Art;
  int64_t Raster = 0;
  double DrehzeitS = 0;
  int64_t Lage = 0;
  std::string Buehne;
  double LaengePx = 0;
  json::Map<std::string, json::List<FollowerDrehscheibeAbgang>> Abgaenge;
};

struct FollowerBueKreuz {
  std::string Block;
  double Cm = 0;
  double Von = 0;
  double Bis = 0;
};

struct FollowerSchranke {
  std::string Itf;
  std::string Proto;
  std::optional<int64_t> Addr;
  bool Invert = false;
  std::optional<int64_t> AspZu;
  std::optional<int64_t> AspAuf;
};

struct FollowerBue {
  std::string ID;
  std::string Name;
  json::List<FollowerBueKreuz> Kreuzt;
  std::optional<FollowerSchranke> Links;
  std::optional<FollowerSchranke> Rechts;
  double RechtsNachS = 0;
  std::optional<double> NachlaufS;
  json::List<std::string> OhneBlock;
};

struct FollowerTopo {
  json::List<FollowerBlock> Blocks;
  json::List<FollowerSignal> Signals;
  json::List<FollowerWeiche> Weichen;
  json::Map<std::string, FollowerEndlagen> Endlagen;
  std::optional<FollowerSafety> Safety;
  std::optional<FollowerSpeed> Speed;
  json::Map<std::string, FollowerBoosterFeed> BoosterFeeds;
  json::List<FollowerDrehscheibe> Drehscheiben;
  json::List<FollowerBue> Bues;
};

// A sensor section with its extent along the block.
struct MelderSpan {
  FollowerMelder Melder;
  double FromCm = 0;
  double ToCm = 0;
};

// The sections laid end to end from end 0; nothing when the block is absent, has no sections,
// no length, a section without length, or sections that miss its length by more than 0.5 cm.
std::optional<std::vector<MelderSpan>> MelderSpans(const FollowerBlock* block);

// Marks every turnout of every hop facing when, leaving that block, it decides between at
// least two different neighbour blocks. Turnouts without id keep their flag.
void stampFacing(BlockKarte& topo);

TALVOR_JSON_DECLARE(FollowerHalt);
void encodeValue(json::Encoder& e, const FollowerMelder& v);
void decodeValue(json::Decoder& d, const json::Node& n, FollowerMelder& v);
TALVOR_JSON_DECLARE(FollowerVia);
TALVOR_JSON_DECLARE(FollowerPiece);
TALVOR_JSON_DECLARE(FollowerTeil);
TALVOR_JSON_DECLARE(FollowerHop);
TALVOR_JSON_DECLARE(FollowerBlock);
TALVOR_JSON_DECLARE(FollowerSignalPuls);
TALVOR_JSON_DECLARE(FollowerSignalTeil);
TALVOR_JSON_DECLARE(FollowerSignal);
TALVOR_JSON_DECLARE(FollowerWeichenBefehl);
TALVOR_JSON_DECLARE(FollowerWeiche);
TALVOR_JSON_DECLARE(FollowerEndlagenAntrieb);
TALVOR_JSON_DECLARE(FollowerEndlagen);
TALVOR_JSON_DECLARE(FollowerSafety);
TALVOR_JSON_DECLARE(FollowerSpeed);
TALVOR_JSON_DECLARE(FollowerBoosterFeed);
TALVOR_JSON_DECLARE(FollowerDrehscheibeAbgang);
TALVOR_JSON_DECLARE(FollowerDrehscheibe);
TALVOR_JSON_DECLARE(FollowerBueKreuz);
TALVOR_JSON_DECLARE(FollowerSchranke);
TALVOR_JSON_DECLARE(FollowerBue);
TALVOR_JSON_DECLARE(FollowerTopo);

// The stop point toward the exit end: BrakeCm counted from end 0, BrakeCmRev from end 1.
double brakeTargetCm(const FollowerBlock& block, int64_t exitEnd);
// From the entry edge to the stop point of a block entered at `entryEnd`.
double approachInBlockCm(const FollowerBlock& block, int64_t entryEnd);
// The block with the train category's own brake points where it defines them.
FollowerBlock blkFuer(const FollowerBlock& block, std::string_view gattung);

// What the stop point reads of a block: its length and brake points, without a copy of the
// block for the distance sums of every tick.
struct BlockHalt {
  double CmLen = 0;
  std::optional<double> BrakeCm;
  std::optional<double> BrakeCmRev;
};
// The same as blkFuer for these three.
BlockHalt haltFuer(const FollowerBlock& block, std::string_view gattung);
double brakeTargetCm(const BlockHalt& halt, int64_t exitEnd);
double approachInBlockCm(const BlockHalt& halt, int64_t entryEnd);

}  // namespace talvor::follower
