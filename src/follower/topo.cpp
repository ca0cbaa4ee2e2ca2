// Field tables of the driving map, the sensor spans and the facing stamp.
#include "follower/topo.h"

#include <cmath>
#include <set>
#include <utility>

#include "base/json_record.h"

namespace talvor::follower {

using json::kOmitEmpty;

namespace {

// The object form of a sensor section; FollowerMelder reads a bare text too.
struct melderObjekt {
  std::string Itf;
  std::string Addr;
  double LenCm = 0;
  std::string Role;
};

}  // namespace

TALVOR_JSON_DECLARE(melderObjekt);
// Also serves as the member list for reading, so both directions share the same JSON names.
TALVOR_JSON_FIELDS(melderObjekt, TALVOR_FIELD(Itf, "itf"), TALVOR_FIELD(Addr, "addr"),
                   TALVOR_FIELD(LenCm, "lenCm", kOmitEmpty),
                   TALVOR_FIELD(Role, "role", kOmitEmpty));

// The object form is written even for a sensor that was read as a bare text, so "12" comes back as
// an object whose addr is "12".
void encodeValue(json::Encoder& e, const FollowerMelder& v) {
  encodeValue(e, melderObjekt{v.Itf, v.Addr, v.LenCm, v.Role});
}

// Accepts two forms. A bare text sets only the address and clears the interface; LenCm and Role
// are not touched. Without a positive length the block gets no spans from MelderSpans.
void decodeValue(json::Decoder& d, const json::Node& n, FollowerMelder& v) {
  if (n.isString()) {
    v.Itf.clear();
    v.Addr = std::string(n.text());
    return;
  }
  // The helper starts with the current values, so the table decodes on top of what `v` already
  // holds, and the result is moved back as a whole.
  melderObjekt o{v.Itf, v.Addr, v.LenCm, v.Role};
  decodeValue(d, n, o);
  v = FollowerMelder{std::move(o.Itf), std::move(o.Addr), o.LenCm, std::move(o.Role)};
}

TALVOR_JSON_FIELDS(FollowerHalt, TALVOR_FIELD(BrakeCm, "brakeCm", kOmitEmpty),
                   TALVOR_FIELD(BrakeCmRev, "brakeCmRev", kOmitEmpty));

// HeckAbstandCm is marked as skipped and has no JSON name. Facing does have one, but stampFacing
// overwrites it for every via that carries an ID.
TALVOR_JSON_FIELDS(
    FollowerVia, TALVOR_FIELD(ID, "id", kOmitEmpty), TALVOR_FIELD(Itf, "itf"),
    TALVOR_FIELD(Addr, "addr"), TALVOR_FIELD(Proto, "proto"), TALVOR_FIELD(Pos, "pos"),
    TALVOR_FIELD(Invert, "invert", kOmitEmpty), TALVOR_FIELD(NPos, "nPos", kOmitEmpty),
    TALVOR_FIELD(Diverging, "diverging", kOmitEmpty), TALVOR_FIELD(SlowKmh, "slowKmh", kOmitEmpty),
    TALVOR_FIELD(MaxKmh, "maxKmh", kOmitEmpty),
    TALVOR_FIELD(LockOccupied, "lockOccupied", kOmitEmpty), TALVOR_FIELD(Hand, "hand", kOmitEmpty),
    TALVOR_FIELD(Spring, "spring", kOmitEmpty), TALVOR_FIELD(OhneBefehl, "ohneBefehl", kOmitEmpty),
    TALVOR_FIELD(AspektDoppelt, "aspektDoppelt", kOmitEmpty),
    TALVOR_FIELD(Fest, "fest", kOmitEmpty), TALVOR_FIELD(Facing, "facing", kOmitEmpty),
    TALVOR_FIELD(Name, "name", kOmitEmpty), TALVOR_FIELD(FbItf, "fbItf", kOmitEmpty),
    TALVOR_FIELD(FbAddr, "fbAddr", kOmitEmpty), TALVOR_FIELD(UmlaufS, "umlaufS", kOmitEmpty),
    TALVOR_SKIP(HeckAbstandCm));

TALVOR_JSON_FIELDS(FollowerPiece, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(LenCm, "lenCm", kOmitEmpty),
                   TALVOR_FIELD(FbItf, "fbItf", kOmitEmpty),
                   TALVOR_FIELD(FbAddr, "fbAddr", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerTeil, TALVOR_FIELD(Art, "art"), TALVOR_FIELD(ID, "id"),
                   TALVOR_FIELD(LenCm, "lenCm"),
                   TALVOR_FIELD(AusDerZeichnung, "ausDerZeichnung", kOmitEmpty),
                   TALVOR_FIELD(Name, "name", kOmitEmpty),
                   TALVOR_FIELD(FbAddr, "fbAddr", kOmitEmpty),
                   TALVOR_FIELD(FbItf, "fbItf", kOmitEmpty));

// Kreuzungen has no JSON name, so a hop's crossings have to be filled in by code, not by this
// table.
TALVOR_JSON_FIELDS(FollowerHop, TALVOR_FIELD(Block, "block"), TALVOR_FIELD(ToEnd, "toEnd"),
                   TALVOR_FIELD(ConnCm, "connCm"),
                   TALVOR_FIELD(ConnSource, "connSource", kOmitEmpty),
                   TALVOR_FIELD(Via, "via", kOmitEmpty), TALVOR_FIELD(Pieces, "pieces", kOmitEmpty),
                   TALVOR_FIELD(Teile, "teile", kOmitEmpty), TALVOR_SKIP(Kreuzungen));

// The members under TALVOR_SKIP have no JSON name and are not part of the stored block. BrakeGatt
// holds the stop points per train category that haltFuer lays over the block's own BrakeCm and
// BrakeCmRev.
TALVOR_JSON_FIELDS(
    FollowerBlock, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name", kOmitEmpty),
    TALVOR_FIELD(CmLen, "cmLen"), TALVOR_FIELD(Melders, "melders"), TALVOR_FIELD(Ends, "ends"),
    TALVOR_FIELD(LenSource, "lenSource", kOmitEmpty),
    TALVOR_FIELD(BrakeGatt, "brakeGatt", kOmitEmpty), TALVOR_FIELD(BrakeCm, "brakeCm", kOmitEmpty),
    TALVOR_FIELD(BrakeCmRev, "brakeCmRev", kOmitEmpty), TALVOR_FIELD(MaxKmh, "maxKmh", kOmitEmpty),
    TALVOR_FIELD(Locked, "locked", kOmitEmpty), TALVOR_FIELD(Oneway, "oneway", kOmitEmpty),
    TALVOR_FIELD(NoMeasure, "noMeasure", kOmitEmpty), TALVOR_FIELD(RcDir, "rcDir", kOmitEmpty),
    TALVOR_FIELD(RailComAus, "railcomAus", kOmitEmpty),
    TALVOR_FIELD(PrefDir, "prefDir", kOmitEmpty), TALVOR_FIELD(Gatt, "gatt", kOmitEmpty),
    TALVOR_FIELD(Elec, "elec", kOmitEmpty), TALVOR_FIELD(MustChain, "mustChain", kOmitEmpty),
    TALVOR_FIELD(ZielModus, "zielModus", kOmitEmpty),
    TALVOR_FIELD(Bahnsteig, "bahnsteig", kOmitEmpty), TALVOR_SKIP(Einspur), TALVOR_SKIP(Ausweich),
    TALVOR_SKIP(StrangCm), TALVOR_SKIP(StrangAussen), TALVOR_SKIP(ZielFrei));

// The JSON names are single letters here. They are the stored format: a member can be renamed
// freely, its quoted key cannot without breaking existing data.
TALVOR_JSON_FIELDS(FollowerSignalPuls, TALVOR_FIELD(Addr, "a"), TALVOR_FIELD(Pos, "p"));

TALVOR_JSON_FIELDS(FollowerSignalTeil, TALVOR_FIELD(Itf, "itf", kOmitEmpty),
                   TALVOR_FIELD(Proto, "proto", kOmitEmpty), TALVOR_FIELD(Addr, "addr", kOmitEmpty),
                   TALVOR_FIELD(Modus, "modus", kOmitEmpty),
                   TALVOR_FIELD(Aspekte, "aspekte", kOmitEmpty),
                   TALVOR_FIELD(Basic, "basic", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerSignal, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Block, "block"),
                   TALVOR_FIELD(EndIdx, "endIdx"), TALVOR_FIELD(Art, "art"),
                   TALVOR_FIELD(Name, "name", kOmitEmpty),
                   TALVOR_FIELD(HauptAbstandCm, "hauptAbstandCm", kOmitEmpty),
                   TALVOR_FIELD(VorAbstandCm, "vorAbstandCm", kOmitEmpty),
                   TALVOR_FIELD(AbfahrS, "abfahrS", kOmitEmpty),
                   TALVOR_FIELD(Sys, "sys", kOmitEmpty), TALVOR_FIELD(Itf, "itf", kOmitEmpty),
                   TALVOR_FIELD(Proto, "proto", kOmitEmpty), TALVOR_FIELD(Addr, "addr", kOmitEmpty),
                   TALVOR_FIELD(Modus, "modus", kOmitEmpty),
                   TALVOR_FIELD(Stufen, "stufen", kOmitEmpty),
                   TALVOR_FIELD(Aspekte, "aspekte", kOmitEmpty),
                   TALVOR_FIELD(Basic, "basic", kOmitEmpty), TALVOR_FIELD(Vor, "vor", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerWeichenBefehl, TALVOR_FIELD(Addr, "a"), TALVOR_FIELD(Wert, "w"),
                   TALVOR_FIELD(Ext, "x", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerWeiche, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Lagen, "lagen", kOmitEmpty),
                   TALVOR_FIELD(Pv, "pv", kOmitEmpty), TALVOR_FIELD(Warten, "warten", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerEndlagenAntrieb, TALVOR_FIELD(Gn, "gn", kOmitEmpty),
                   TALVOR_FIELD(Rt, "rt", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerEndlagen, TALVOR_FIELD(Name, "name", kOmitEmpty),
                   TALVOR_FIELD(Itf, "itf", kOmitEmpty), TALVOR_FIELD(Antriebe, "antriebe"),
                   TALVOR_FIELD(Soll, "soll"));

TALVOR_JSON_FIELDS(FollowerSafety, TALVOR_FIELD(DistCm, "distCm"), TALVOR_FIELD(TimeS, "timeS"),
                   TALVOR_FIELD(RoamWarteS, "roamWarteS", kOmitEmpty),
                   TALVOR_FIELD(StreckeZiel, "streckeZiel", kOmitEmpty),
                   TALVOR_FIELD(AbfahrNachSignalS, "abfahrNachSignalS", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerSpeed, TALVOR_FIELD(Layout, "layout"), TALVOR_FIELD(Turnout, "turnout"),
                   TALVOR_FIELD(Station, "station"), TALVOR_FIELD(Creep, "creep", kOmitEmpty),
                   TALVOR_FIELD(Rangier, "rangier", kOmitEmpty),
                   TALVOR_FIELD(HaltBandM, "haltBandM", kOmitEmpty),
                   TALVOR_FIELD(Nenner, "nenner", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerBoosterFeed, TALVOR_FIELD(Itf, "itf"), TALVOR_FIELD(Addr, "addr"),
                   TALVOR_FIELD(Channel, "channel"));

TALVOR_JSON_FIELDS(FollowerDrehscheibeAbgang, TALVOR_FIELD(Block, "block"),
                   TALVOR_FIELD(ToEnd, "toEnd"), TALVOR_FIELD(ConnCm, "connCm", kOmitEmpty),
                   TALVOR_FIELD(Via, "via", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerDrehscheibe, TALVOR_FIELD(ID, "id"),
                   TALVOR_FIELD(Name, "name", kOmitEmpty), TALVOR_FIELD(Art, "art", kOmitEmpty),
                   TALVOR_FIELD(Raster, "raster"), TALVOR_FIELD(DrehzeitS, "drehzeitS", kOmitEmpty),
                   TALVOR_FIELD(Lage, "lage", kOmitEmpty),
                   TALVOR_FIELD(Buehne, "buehne", kOmitEmpty),
                   TALVOR_FIELD(LaengePx, "laengePx", kOmitEmpty),
                   TALVOR_FIELD(Abgaenge, "abgaenge", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerBueKreuz, TALVOR_FIELD(Block, "block"), TALVOR_FIELD(Cm, "cm"),
                   TALVOR_FIELD(Von, "von"), TALVOR_FIELD(Bis, "bis"));

TALVOR_JSON_FIELDS(FollowerSchranke, TALVOR_FIELD(Itf, "itf", kOmitEmpty),
                   TALVOR_FIELD(Proto, "proto", kOmitEmpty), TALVOR_FIELD(Addr, "addr", kOmitEmpty),
                   TALVOR_FIELD(Invert, "invert", kOmitEmpty),
                   TALVOR_FIELD(AspZu, "aspZu", kOmitEmpty),
                   TALVOR_FIELD(AspAuf, "aspAuf", kOmitEmpty));

TALVOR_JSON_FIELDS(FollowerBue, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name", kOmitEmpty),
                   TALVOR_FIELD(Kreuzt, "kreuzt", kOmitEmpty),
                   TALVOR_FIELD(Links, "links", kOmitEmpty),
                   TALVOR_FIELD(Rechts, "rechts", kOmitEmpty),
                   TALVOR_FIELD(RechtsNachS, "rechtsNachS", kOmitEmpty),
                   TALVOR_FIELD(NachlaufS, "nachlaufS", kOmitEmpty),
                   TALVOR_FIELD(OhneBlock, "ohneBlock", kOmitEmpty));

TALVOR_JSON_FIELDS(
    FollowerTopo, TALVOR_FIELD(Blocks, "blocks"), TALVOR_FIELD(Signals, "signals", kOmitEmpty),
    TALVOR_FIELD(Weichen, "weichen", kOmitEmpty), TALVOR_FIELD(Endlagen, "endlagen", kOmitEmpty),
    TALVOR_FIELD(Safety, "safety", kOmitEmpty), TALVOR_FIELD(Speed, "speed", kOmitEmpty),
    TALVOR_FIELD(BoosterFeeds, "boosterFeeds", kOmitEmpty),
    TALVOR_FIELD(Drehscheiben, "drehscheiben", kOmitEmpty), TALVOR_FIELD(Bues, "bues", kOmitEmpty));

// Lays the sensor sections end to end from 0 and gives each its range in the block. The result is
// all or nothing: no block, no sensors, no positive block length, one section without a length, or
// a sum that misses the block length gives nullopt, so callers never get a partial layout.
std::optional<std::vector<MelderSpan>> MelderSpans(const FollowerBlock* block) {
  if (block == nullptr || block->Melders.empty() || !(block->CmLen > 0)) return std::nullopt;
  double summe = 0;
  for (const FollowerMelder& m : block->Melders) {
    // Written as a negated comparison so that NaN is refused along with zero and negative lengths.
    if (!(m.LenCm > 0)) return std::nullopt;
    summe += m.LenCm;
  }
  // Half a centimetre of difference is tolerated. Sections of 40 and 60.3 in a block of 100 sum to
  // 100.3 and pass; 40 and 61 are refused.
  if (std::abs(summe - block->CmLen) > 0.5) return std::nullopt;
  std::vector<MelderSpan> spans;
  spans.reserve(block->Melders.size());
  // Each span starts exactly where the one before ended, so there are no gaps or overlaps. The
  // last span ends at the sum, not at CmLen: 40 and 60.3 give 0 to 40 and 40 to 100.3.
  double ab = 0;
  for (const FollowerMelder& m : block->Melders) {
    spans.push_back({m, ab, ab + m.LenCm});
    ab += m.LenCm;
  }
  return spans;
}

// A turnout counts as facing from a block when routes through it lead from there to more than one
// neighbour. If W leads from A to B and to C, it is facing for A; if B reaches only A through W,
// it is not facing for B. Both ends of a block share one entry, and the same neighbour reached by
// two hops counts once.
void stampFacing(BlockKarte& topo) {
  // (turnout id, block id) -> the neighbour blocks reached through it.
  std::map<std::pair<std::string, std::string>, std::set<std::string>> ziele;
  // The neighbours have to be complete before anything is stamped: a via seen early would
  // otherwise be judged before its second neighbour was collected.
  for (const auto& [id, b] : topo)
    for (const auto& ende : b.Ends)
      for (const FollowerHop& h : ende)
        for (const FollowerVia& v : h.Via)
          if (!v.ID.empty()) ziele[{v.ID, id}].insert(h.Block);
  // Sets false as well as true, so a stamp left from an earlier map does not survive. Vias without
  // an ID cannot be grouped and keep the value they have.
  for (auto& [id, b] : topo)
    for (auto& ende : b.Ends)
      for (FollowerHop& h : ende)
        for (FollowerVia& v : h.Via)
          if (!v.ID.empty()) v.Facing = ziele[{v.ID, id}].size() > 1;
}

// Gives the stop point as a position measured from end 0, whichever way the train runs. BrakeCm is
// already such a position, while BrakeCmRev counts from end 1 and is turned round. With CmLen 200,
// BrakeCm 170 and BrakeCmRev 160, leaving by end 1 gives 170 and leaving by end 0 gives 40.
// Without a value the stop point is the exit edge itself, 200 or 0.
double brakeTargetCm(const BlockHalt& block, int64_t exitEnd) {
  if (exitEnd == 1) return block.BrakeCm.value_or(block.CmLen);
  return block.BrakeCmRev ? block.CmLen - *block.BrakeCmRev : 0;
}

// Distance from the entry edge to the stop point of a train passing towards the other end. With
// the same figures, entry at end 0 gives |170 - 0| = 170 and entry at end 1 gives |40 - 200| =
// 160. `entryEnd` must be 0 or 1, since the exit is computed as 1 - entryEnd. Without stop values
// the result is the full block length.
double approachInBlockCm(const BlockHalt& block, int64_t entryEnd) {
  const double kante = entryEnd == 1 ? block.CmLen : 0;
  return std::abs(brakeTargetCm(block, 1 - entryEnd) - kante);
}

// Uses the block's own stop points and ignores BrakeGatt. For a train category, pass the result of
// haltFuer to the BlockHalt form, or a block from blkFuer.
double brakeTargetCm(const FollowerBlock& block, int64_t exitEnd) {
  return brakeTargetCm(BlockHalt{block.CmLen, block.BrakeCm, block.BrakeCmRev}, exitEnd);
}

double approachInBlockCm(const FollowerBlock& block, int64_t entryEnd) {
  return approachInBlockCm(BlockHalt{block.CmLen, block.BrakeCm, block.BrakeCmRev}, entryEnd);
}

// The category's values replace the block's one direction at a time. If the block has 170 and 160
// and the category sets only BrakeCm to 150, the result is 150 and 160. An empty or unlisted
// category gets the block's own values.
BlockHalt haltFuer(const FollowerBlock& block, std::string_view gattung) {
  BlockHalt h{block.CmLen, block.BrakeCm, block.BrakeCmRev};
  if (gattung.empty()) return h;
  auto it = block.BrakeGatt.find(std::string(gattung));
  if (it == block.BrakeGatt.end()) return h;
  if (it->second.BrakeCm) h.BrakeCm = it->second.BrakeCm;
  if (it->second.BrakeCmRev) h.BrakeCmRev = it->second.BrakeCmRev;
  return h;
}

// Copies the whole block, with its sensors, ends and hops, for callers that need a FollowerBlock.
// Where only the stop points matter, haltFuer gives them without that copy.
FollowerBlock blkFuer(const FollowerBlock& block, std::string_view gattung) {
  FollowerBlock b = block;
  const BlockHalt h = haltFuer(block, gattung);
  b.BrakeCm = h.BrakeCm;
  b.BrakeCmRev = h.BrakeCmRev;
  return b;
}

}  // namespace talvor::follower
