// Field tables of the driving map's records.
#include "gleisgeometrie/karte.h"

#include "base/json_record.h"

namespace talvor::gleisgeometrie {

using json::kOmitEmpty;

// Itf and Addr are written even when empty or 0. The member Rolle goes out under the key "role",
// so the two names must not be assumed equal.
TALVOR_JSON_FIELDS(MelderEintrag, TALVOR_FIELD(Itf, "itf"), TALVOR_FIELD(Addr, "addr"),
                   TALVOR_FIELD(LenCm, "lenCm", kOmitEmpty),
                   TALVOR_FIELD(Rolle, "role", kOmitEmpty));

// Both members are optional, so a stop position of 0 is written and differs from an unset one.
TALVOR_JSON_FIELDS(HaltPaar, TALVOR_FIELD(BrakeCm, "brakeCm", kOmitEmpty),
                   TALVOR_FIELD(BrakeCmRev, "brakeCmRev", kOmitEmpty));

// Addr starts at -1 and is always written, so an entry whose address was never set shows -1 rather
// than lacking the key. Pos is written even as 0, whereas a missing "nPos" stands for 0. Fest is
// optional, which lets state 0 be told from no fixed state at all.
TALVOR_JSON_FIELDS(
    ViaEintrag, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Itf, "itf"), TALVOR_FIELD(Addr, "addr"),
    TALVOR_FIELD(Proto, "proto"), TALVOR_FIELD(Pos, "pos"),
    TALVOR_FIELD(Invert, "invert", kOmitEmpty), TALVOR_FIELD(NPos, "nPos", kOmitEmpty),
    TALVOR_FIELD(Diverging, "diverging", kOmitEmpty), TALVOR_FIELD(SlowKmh, "slowKmh", kOmitEmpty),
    TALVOR_FIELD(MaxKmh, "maxKmh", kOmitEmpty),
    TALVOR_FIELD(LockOccupied, "lockOccupied", kOmitEmpty), TALVOR_FIELD(Name, "name", kOmitEmpty),
    TALVOR_FIELD(Hand, "hand", kOmitEmpty), TALVOR_FIELD(Spring, "spring", kOmitEmpty),
    TALVOR_FIELD(Fest, "fest", kOmitEmpty), TALVOR_FIELD(FbAddr, "fbAddr", kOmitEmpty),
    TALVOR_FIELD(FbItf, "fbItf", kOmitEmpty), TALVOR_FIELD(OhneBefehl, "ohneBefehl", kOmitEmpty),
    TALVOR_FIELD(AspektDoppelt, "aspektDoppelt", kOmitEmpty),
    TALVOR_FIELD(UmlaufS, "umlaufS", kOmitEmpty));

// LenCm is written even as 0, so every part carries a length. A missing "ausDerZeichnung" reads as
// false.
TALVOR_JSON_FIELDS(KartenTeil, TALVOR_FIELD(Art, "art"), TALVOR_FIELD(ID, "id"),
                   TALVOR_FIELD(LenCm, "lenCm"),
                   TALVOR_FIELD(AusDerZeichnung, "ausDerZeichnung", kOmitEmpty),
                   TALVOR_FIELD(Name, "name", kOmitEmpty),
                   TALVOR_FIELD(FbAddr, "fbAddr", kOmitEmpty),
                   TALVOR_FIELD(FbItf, "fbItf", kOmitEmpty));

// Unlike in KartenTeil, the length is optional here: a piece listed only for its feedback address
// has no "lenCm", while a length set to 0 is written.
TALVOR_JSON_FIELDS(KartenStueck, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(LenCm, "lenCm", kOmitEmpty),
                   TALVOR_FIELD(FbAddr, "fbAddr", kOmitEmpty),
                   TALVOR_FIELD(FbItf, "fbItf", kOmitEmpty));

// ToEnd is always written because 0 is a real end of the neighbour block. TALVOR_SKIP names the
// in-memory member explicitly and gives it no key.
TALVOR_JSON_FIELDS(KartenHop, TALVOR_FIELD(Block, "block"), TALVOR_FIELD(ToEnd, "toEnd"),
                   TALVOR_FIELD(ConnCm, "connCm"),
                   TALVOR_FIELD(ConnSource, "connSource", kOmitEmpty),
                   TALVOR_FIELD(Via, "via", kOmitEmpty), TALVOR_FIELD(Pieces, "pieces", kOmitEmpty),
                   TALVOR_FIELD(Teile, "teile", kOmitEmpty), TALVOR_SKIP(HeckAbstaende));

// Ends is written even without neighbours, as [[],[]], so the position in the outer list always
// tells which end is meant. Elec is an optional bool with three states: unset is left out, false
// is written. For plain flags such as Locked, a missing key means false. The key "railcomAus"
// differs from its member RailComAus in case.
TALVOR_JSON_FIELDS(
    KartenBlock, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(CmLen, "cmLen"),
    TALVOR_FIELD(Melders, "melders"), TALVOR_FIELD(Ends, "ends"),
    TALVOR_FIELD(LenSource, "lenSource", kOmitEmpty), TALVOR_FIELD(Name, "name", kOmitEmpty),
    TALVOR_FIELD(BrakeCm, "brakeCm", kOmitEmpty),
    TALVOR_FIELD(BrakeCmRev, "brakeCmRev", kOmitEmpty),
    TALVOR_FIELD(BrakeGatt, "brakeGatt", kOmitEmpty), TALVOR_FIELD(MaxKmh, "maxKmh", kOmitEmpty),
    TALVOR_FIELD(Locked, "locked", kOmitEmpty), TALVOR_FIELD(Oneway, "oneway", kOmitEmpty),
    TALVOR_FIELD(NoMeasure, "noMeasure", kOmitEmpty), TALVOR_FIELD(RcDir, "rcDir", kOmitEmpty),
    TALVOR_FIELD(RailComAus, "railcomAus", kOmitEmpty),
    TALVOR_FIELD(PrefDir, "prefDir", kOmitEmpty), TALVOR_FIELD(Gatt, "gatt", kOmitEmpty),
    TALVOR_FIELD(Elec, "elec", kOmitEmpty), TALVOR_FIELD(MustChain, "mustChain", kOmitEmpty),
    TALVOR_FIELD(ZielModus, "zielModus", kOmitEmpty),
    TALVOR_FIELD(Bahnsteig, "bahnsteig", kOmitEmpty));

// No key is mandatory, which matters because SignalKarte writes this table both into its own
// object and as a nested one.
TALVOR_JSON_FIELDS(SignalBindung, TALVOR_FIELD(Itf, "itf", kOmitEmpty),
                   TALVOR_FIELD(Proto, "proto", kOmitEmpty), TALVOR_FIELD(Addr, "addr", kOmitEmpty),
                   TALVOR_FIELD(Modus, "modus", kOmitEmpty),
                   TALVOR_FIELD(Basic, "basic", kOmitEmpty),
                   TALVOR_FIELD(Aspekte, "aspekte", kOmitEmpty));

// TALVOR_EMBED puts the keys of the main binding beside the signal's own, so a key added to either
// table must not occur in the other. Vor uses the same table but sits in its own object under
// "vor", where its "addr" cannot clash with that of the main binding.
TALVOR_JSON_FIELDS(SignalKarte, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Block, "block"),
                   TALVOR_FIELD(EndIdx, "endIdx"), TALVOR_FIELD(Art, "art"),
                   TALVOR_FIELD(Name, "name", kOmitEmpty),
                   TALVOR_FIELD(VorAbstandCm, "vorAbstandCm", kOmitEmpty),
                   TALVOR_FIELD(HauptAbstandCm, "hauptAbstandCm", kOmitEmpty),
                   TALVOR_FIELD(AbfahrS, "abfahrS", kOmitEmpty),
                   TALVOR_FIELD(Sys, "sys", kOmitEmpty), TALVOR_FIELD(Stufen, "stufen", kOmitEmpty),
                   TALVOR_EMBED(Bindung), TALVOR_FIELD(Vor, "vor", kOmitEmpty));

// W is written even as 0, since 0 is an output value like any other. "x" appears only for extended
// commands and tells the reader how to take W.
TALVOR_JSON_FIELDS(Schaltbefehl, TALVOR_FIELD(A, "a"), TALVOR_FIELD(W, "w"),
                   TALVOR_FIELD(X, "x", kOmitEmpty));

// Both lists go by position, one entry per state, so their order must survive writing. Each is
// left out on its own when empty.
TALVOR_JSON_FIELDS(KartenWeiche, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Lagen, "lagen", kOmitEmpty),
                   TALVOR_FIELD(Pv, "pv", kOmitEmpty), TALVOR_FIELD(Warten, "warten", kOmitEmpty));

// A drive without contacts still writes an empty object. It keeps its place in Antriebe, which the
// inner lists of Soll follow by position.
TALVOR_JSON_FIELDS(EndlagenKontakt, TALVOR_FIELD(Gn, "gn", kOmitEmpty),
                   TALVOR_FIELD(Rt, "rt", kOmitEmpty));

// Antriebe and Soll belong together and are written even when empty.
TALVOR_JSON_FIELDS(KartenEndlagen, TALVOR_FIELD(Name, "name", kOmitEmpty),
                   TALVOR_FIELD(Itf, "itf", kOmitEmpty), TALVOR_FIELD(Antriebe, "antriebe"),
                   TALVOR_FIELD(Soll, "soll"));

// RoamWarteS of 0 cannot be told from a value never set, as both leave the key out.
// AbfahrNachSignalS is optional and keeps that difference.
TALVOR_JSON_FIELDS(KartenSafety, TALVOR_FIELD(DistCm, "distCm"), TALVOR_FIELD(TimeS, "timeS"),
                   TALVOR_FIELD(RoamWarteS, "roamWarteS", kOmitEmpty),
                   TALVOR_FIELD(StreckeZiel, "streckeZiel", kOmitEmpty),
                   TALVOR_FIELD(AbfahrNachSignalS, "abfahrNachSignalS", kOmitEmpty));

// Every speed is written, including 0. To leave speeds out, FahrKarte leaves the whole record
// unset.
TALVOR_JSON_FIELDS(KartenSpeed, TALVOR_FIELD(Layout, "layout"), TALVOR_FIELD(Turnout, "turnout"),
                   TALVOR_FIELD(Station, "station"), TALVOR_FIELD(Creep, "creep"),
                   TALVOR_FIELD(Rangier, "rangier"), TALVOR_FIELD(HaltBandM, "haltBandM"));

TALVOR_JSON_FIELDS(KartenSpeisung, TALVOR_FIELD(Itf, "itf"), TALVOR_FIELD(Addr, "addr"),
                   TALVOR_FIELD(Channel, "channel"));

// Uses the same keys as KartenHop for block, end, length and turnouts, but carries no pieces,
// parts or length source.
TALVOR_JSON_FIELDS(KartenAbgangBlock, TALVOR_FIELD(Block, "block"), TALVOR_FIELD(ToEnd, "toEnd"),
                   TALVOR_FIELD(ConnCm, "connCm"), TALVOR_FIELD(Via, "via", kOmitEmpty));

// Abgaenge is always written, so a turntable without exits shows an empty table.
TALVOR_JSON_FIELDS(KartenDrehscheibe, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Art, "art", kOmitEmpty), TALVOR_FIELD(Raster, "raster"),
                   TALVOR_FIELD(DrehzeitS, "drehzeitS"), TALVOR_FIELD(Buehne, "buehne"),
                   TALVOR_FIELD(LaengePx, "laengePx"), TALVOR_FIELD(Abgaenge, "abgaenge"));

// The three positions are written even as 0, because 0 is the block's end 0 and a valid place.
TALVOR_JSON_FIELDS(KartenBueKreuz, TALVOR_FIELD(Block, "block"), TALVOR_FIELD(Cm, "cm"),
                   TALVOR_FIELD(Von, "von"), TALVOR_FIELD(Bis, "bis"));

// Address and aspects are optional, so address 0 and aspect 0 are written and stay distinct from
// unset ones.
TALVOR_JSON_FIELDS(KartenSchranke, TALVOR_FIELD(Itf, "itf", kOmitEmpty),
                   TALVOR_FIELD(Proto, "proto"), TALVOR_FIELD(Addr, "addr", kOmitEmpty),
                   TALVOR_FIELD(Invert, "invert", kOmitEmpty),
                   TALVOR_FIELD(AspZu, "aspZu", kOmitEmpty),
                   TALVOR_FIELD(AspAuf, "aspAuf", kOmitEmpty));

// Links and Rechts are optional records, so a crossing can carry either side alone. NachlaufS set
// to 0 is written, while RechtsNachS of 0 is left out.
TALVOR_JSON_FIELDS(KartenBue, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name", kOmitEmpty),
                   TALVOR_FIELD(Kreuzt, "kreuzt", kOmitEmpty),
                   TALVOR_FIELD(Links, "links", kOmitEmpty),
                   TALVOR_FIELD(Rechts, "rechts", kOmitEmpty),
                   TALVOR_FIELD(RechtsNachS, "rechtsNachS", kOmitEmpty),
                   TALVOR_FIELD(NachlaufS, "nachlaufS", kOmitEmpty),
                   TALVOR_FIELD(OhneBlock, "ohneBlock", kOmitEmpty));

// Only blocks and signals are sure to be present, as [] in an empty plan; a reader must accept
// every other key as missing, including "planRev" when it is 0.
TALVOR_JSON_FIELDS(FahrKarte, TALVOR_FIELD(PlanRev, "planRev", kOmitEmpty),
                   TALVOR_FIELD(Blocks, "blocks"), TALVOR_FIELD(Signals, "signals"),
                   TALVOR_FIELD(Weichen, "weichen", kOmitEmpty),
                   TALVOR_FIELD(Endlagen, "endlagen", kOmitEmpty),
                   TALVOR_FIELD(Safety, "safety", kOmitEmpty),
                   TALVOR_FIELD(Speed, "speed", kOmitEmpty),
                   TALVOR_FIELD(BoosterFeeds, "boosterFeeds", kOmitEmpty),
                   TALVOR_FIELD(Drehscheiben, "drehscheiben", kOmitEmpty),
                   TALVOR_FIELD(Bues, "bues", kOmitEmpty));

}  // namespace talvor::gleisgeometrie
