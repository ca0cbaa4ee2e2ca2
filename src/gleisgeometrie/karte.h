// The driving map: the one document through which the track geometry hands the layout to the
// train logic (blocks with their lengths in cm, sensors and hops, signals, turnout switching
// tables, end-position contacts, booster feeds, turntables, level crossings and the layout's
// safety and speed settings).
//
// Every record is written in member order. Members of three kinds: always written (lists as []
// when empty, never null: such lists start as List::makeEmpty()), left out when empty (zero,
// "", false, empty list or table), and optional members that are written whenever set, also
// as 0 or false. Tables keyed by ids are written with keys in byte order. Lengths and positions
// are cm, times s, speeds km/h; positions along a block count from its end 0. Values must be
// finite, or the whole document cannot be written. KartenHop::HeckAbstaende lives in memory
// only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "gleisgeometrie/laengen.h"

namespace talvor::gleisgeometrie {

// Stop positions of one train category.
struct HaltPaar {
  std::optional<double> BrakeCm;
  std::optional<double> BrakeCmRev;
};

// One turnout passed by a hop or a turntable exit, with the state it must lie in.
struct ViaEintrag {
  std::string ID;
  std::string Itf;
  int64_t Addr = -1;
  std::string Proto;
  int64_t Pos = 0;
  bool Invert = false;
  int64_t NPos = 0;
  bool Diverging = false;
  std::optional<double> SlowKmh;
  std::optional<double> MaxKmh;
  bool LockOccupied = false;
  std::string Name;
  bool Hand = false;
  bool Spring = false;
  std::optional<int64_t> Fest;
  std::string FbAddr;
  std::string FbItf;
  bool OhneBefehl = false;
  bool AspektDoppelt = false;
  double UmlaufS = 0;
};

// One part of a connection in travel order.
struct KartenTeil {
  std::string Art;
  std::string ID;
  double LenCm = 0;
  bool AusDerZeichnung = false;
  std::string Name;
  std::string FbAddr;
  std::string FbItf;
};

// A piece of a connection with a measured length or a feedback address of its own.
struct KartenStueck {
  std::string ID;
  std::optional<double> LenCm;
  std::string FbAddr;
  std::string FbItf;
};

// From one block end to one neighbour block.
struct KartenHop {
  std::string Block;
  int64_t ToEnd = 0;
  double ConnCm = 0;
  std::string ConnSource;
  json::List<ViaEintrag> Via;
  json::List<KartenStueck> Pieces;
  json::List<KartenTeil> Teile;
  // Per turnout passed (piece id text): measured cm between it and the entry into the
  // neighbour. Never written.
  std::map<std::string, double> HeckAbstaende;
};

struct KartenBlock {
  std::string ID;
  double CmLen = 0;
  json::List<MelderEintrag> Melders = json::List<MelderEintrag>::makeEmpty();
  // Exactly two: the hops leaving end 0 and end 1.
  json::List<json::List<KartenHop>> Ends = {json::List<KartenHop>::makeEmpty(),
                                            json::List<KartenHop>::makeEmpty()};
  std::string LenSource;
  std::string Name;
  std::optional<double> BrakeCm;
  std::optional<double> BrakeCmRev;
  json::Map<std::string, HaltPaar> BrakeGatt;
  std::optional<double> MaxKmh;
  bool Locked = false;
  std::string Oneway;
  bool NoMeasure = false;
  std::string RcDir;
  bool RailComAus = false;
  std::string PrefDir;
  json::Map<std::string, std::string> Gatt;
  std::optional<bool> Elec;
  bool MustChain = false;
  std::string ZielModus;
  std::optional<json::List<double>> Bahnsteig;
};

// A signal's decoder binding.
struct SignalBindung {
  std::string Itf;
  std::string Proto;
  std::optional<double> Addr;
  std::string Modus;
  json::Value Basic;
  json::Map<std::string, json::Value> Aspekte;
};

struct SignalKarte {
  std::string ID;
  std::string Block;
  int64_t EndIdx = 0;
  std::string Art;
  std::string Name;
  std::optional<double> VorAbstandCm;
  std::optional<double> HauptAbstandCm;
  std::optional<double> AbfahrS;
  std::string Sys;
  json::List<double> Stufen;
  // The main binding; its members are written in the signal's own object.
  SignalBindung Bindung;
  std::optional<SignalBindung> Vor;
};

// One accessory command: output value W, or the aspect number of an extended command.
struct Schaltbefehl {
  double A = 0;
  int64_t W = 0;
  bool X = false;
};

// Switching table of one turnout: per state (shape order) the commands and the node aspect.
struct KartenWeiche {
  std::string ID;
  json::List<json::List<Schaltbefehl>> Lagen;
  json::List<int64_t> Pv;
  bool Warten = false;
};

// The two contacts of one drive.
struct EndlagenKontakt {
  std::string Gn;
  std::string Rt;
};

struct KartenEndlagen {
  std::string Name;
  std::string Itf;
  json::List<EndlagenKontakt> Antriebe = json::List<EndlagenKontakt>::makeEmpty();
  // Per state, one value per drive: 0 the green contact reports, 1 the red one.
  json::List<json::List<int64_t>> Soll = json::List<json::List<int64_t>>::makeEmpty();
};

struct KartenSafety {
  double DistCm = 0;
  double TimeS = 0;
  double RoamWarteS = 0;
  bool StreckeZiel = false;
  std::optional<double> AbfahrNachSignalS;
};

struct KartenSpeed {
  double Layout = 0;
  double Turnout = 0;
  double Station = 0;
  double Creep = 0;
  double Rangier = 0;
  double HaltBandM = 0;
};

// The booster channel that feeds a feedback module.
struct KartenSpeisung {
  std::string Itf;
  int64_t Addr = 0;
  std::string Channel;
};

struct KartenAbgangBlock {
  std::string Block;
  int64_t ToEnd = 0;
  double ConnCm = 0;
  json::List<ViaEintrag> Via;
};

struct KartenDrehscheibe {
  std::string ID;
  std::string Name;
  std::string Art;
  int64_t Raster = 0;
  double DrehzeitS = 0;
  std::string Buehne;
  double LaengePx = 0;
  json::Map<int64_t, json::List<KartenAbgangBlock>> Abgaenge =
      json::Map<int64_t, json::List<KartenAbgangBlock>>::makeEmpty();
};

struct KartenBueKreuz {
  std::string Block;
  double Cm = 0;
  double Von = 0;
  double Bis = 0;
};

struct KartenSchranke {
  std::string Itf;
  std::string Proto;
  std::optional<int64_t> Addr;
  bool Invert = false;
  std::optional<int64_t> AspZu;
  std::optional<int64_t> AspAuf;
};

struct KartenBue {
  std::string ID;
  std::string Name;
  json::List<KartenBueKreuz> Kreuzt;
  std::optional<KartenSchranke> Links;
  std::optional<KartenSchranke> Rechts;
  double RechtsNachS = 0;
  std::optional<double> NachlaufS;
  json::List<std::string> OhneBlock;
};

struct FahrKarte {
  int64_t PlanRev = 0;
  json::List<KartenBlock> Blocks = json::List<KartenBlock>::makeEmpty();
  json::List<SignalKarte> Signals = json::List<SignalKarte>::makeEmpty();
  json::List<KartenWeiche> Weichen;
  json::Map<std::string, KartenEndlagen> Endlagen;
  std::optional<KartenSafety> Safety;
  std::optional<KartenSpeed> Speed;
  json::Map<std::string, KartenSpeisung> BoosterFeeds;
  json::List<KartenDrehscheibe> Drehscheiben;
  json::List<KartenBue> Bues;
};

TALVOR_JSON_DECLARE(HaltPaar);
TALVOR_JSON_DECLARE(ViaEintrag);
TALVOR_JSON_DECLARE(KartenTeil);
TALVOR_JSON_DECLARE(KartenStueck);
TALVOR_JSON_DECLARE(KartenHop);
TALVOR_JSON_DECLARE(KartenBlock);
TALVOR_JSON_DECLARE(SignalBindung);
TALVOR_JSON_DECLARE(SignalKarte);
TALVOR_JSON_DECLARE(Schaltbefehl);
TALVOR_JSON_DECLARE(KartenWeiche);
TALVOR_JSON_DECLARE(EndlagenKontakt);
TALVOR_JSON_DECLARE(KartenEndlagen);
TALVOR_JSON_DECLARE(KartenSafety);
TALVOR_JSON_DECLARE(KartenSpeed);
TALVOR_JSON_DECLARE(KartenSpeisung);
TALVOR_JSON_DECLARE(KartenAbgangBlock);
TALVOR_JSON_DECLARE(KartenDrehscheibe);
TALVOR_JSON_DECLARE(KartenBueKreuz);
TALVOR_JSON_DECLARE(KartenSchranke);
TALVOR_JSON_DECLARE(KartenBue);
TALVOR_JSON_DECLARE(FahrKarte);

}  // namespace talvor::gleisgeometrie
