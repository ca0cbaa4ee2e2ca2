/*
 * Ties the records for vehicles, trains and train types to their JSON keys and draws the numbers
 * behind KurvenIdentitaet. Each table lists the members of one record with their keys, and
 * kOmitEmpty decides which of them vanish from the file when empty. A key that is renamed here no
 * longer matches files already written, whose value is then treated as absent.
 */
#include "project/vehicles.h"

#include <atomic>

#include "base/json_record.h"

namespace talvor::project {

using json::kOmitEmpty;

// One counter serves all curve objects of the program. It starts at 0 and the result is one
// higher, so the first number is 1. Relaxed order is enough: the atomic addition alone keeps two
// threads from drawing the same number, and no other data is published through it.
uint64_t KurvenIdentitaet::naechste() {
  static std::atomic<uint64_t> zaehler{0};
  return zaehler.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A percentage or offset of 0 is left out and comes back as 0 from the member's default, so
// nothing is lost. PerDirection is written even when false.
TALVOR_JSON_FIELDS(LocoBrake, TALVOR_FIELD(PerDirection, "perDirection"),
                   TALVOR_FIELD(ForwardPct, "forwardPct", kOmitEmpty),
                   TALVOR_FIELD(ReversePct, "reversePct", kOmitEmpty),
                   TALVOR_FIELD(OffsetFwdCm, "offsetFwdCm", kOmitEmpty),
                   TALVOR_FIELD(OffsetRevCm, "offsetRevCm", kOmitEmpty),
                   TALVOR_FIELD(VorhaltS, "vorhaltS", kOmitEmpty));

// An empty list is left out, so after saving and loading it comes back null instead of empty.
TALVOR_JSON_FIELDS(LocoSpeedCurve, TALVOR_FIELD(PerDirection, "perDirection"),
                   TALVOR_FIELD(Forward, "forward", kOmitEmpty),
                   TALVOR_FIELD(Reverse, "reverse", kOmitEmpty),
                   TALVOR_FIELD(Quelle, "quelle", kOmitEmpty));

// F has no kOmitEmpty, so an entry with the value 0 still shows it in the file.
TALVOR_JSON_FIELDS(LocoFunction, TALVOR_FIELD(F, "f"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Mode, "mode"), TALVOR_FIELD(Icon, "icon", kOmitEmpty));

// Value is written even when 0, while an Index of 0 is left out: CV 3, Index 0, Value 0 and ReadAt
// 0 give "cv":3 and "value":0 only.
TALVOR_JSON_FIELDS(LocoCV, TALVOR_FIELD(CV, "cv"), TALVOR_FIELD(Index, "index", kOmitEmpty),
                   TALVOR_FIELD(Value, "value"), TALVOR_FIELD(ReadAt, "readAt", kOmitEmpty));

// Unlike LocoCV, the index is written here even when it is 0.
TALVOR_JSON_FIELDS(MfxCell, TALVOR_FIELD(CV, "cv"), TALVOR_FIELD(Index, "index"),
                   TALVOR_FIELD(Value, "value"));

// Cells is written in any case: a null list as null, an empty one as an empty list.
TALVOR_JSON_FIELDS(MfxConfigSnapshot, TALVOR_FIELD(ReadAt, "readAt"), TALVOR_FIELD(Cells, "cells"),
                   TALVOR_FIELD(DecoderUID, "decoderUid", kOmitEmpty));

// Key spelling is mixed, "lengthCm" beside "front_offset" and "wartung_tage", and must stay as it
// is for existing files. The member Interface is stored as "interfaceId". AccelMs and DecelMs drop
// out of the file once they are 0. Functions, CVs and Options have no kOmitEmpty, so a null there
// is written as null.
TALVOR_JSON_FIELDS(
    Loco, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
    TALVOR_FIELD(Class, "class", kOmitEmpty), TALVOR_FIELD(Number, "number", kOmitEmpty),
    TALVOR_FIELD(Type, "type", kOmitEmpty), TALVOR_FIELD(Image, "image", kOmitEmpty),
    TALVOR_FIELD(ImageID, "imageId", kOmitEmpty),
    TALVOR_FIELD(ImageOwner, "imageOwner", kOmitEmpty),
    TALVOR_FIELD(ImageLocked, "imageLocked", kOmitEmpty),
    TALVOR_FIELD(LengthCm, "lengthCm", kOmitEmpty),
    TALVOR_FIELD(FrontOffset, "front_offset", kOmitEmpty),
    TALVOR_FIELD(RearOffset, "rear_offset", kOmitEmpty), TALVOR_FIELD(Address, "address"),
    TALVOR_FIELD(Protocol, "protocol"), TALVOR_FIELD(SpeedSteps, "speedSteps"),
    TALVOR_FIELD(Interface, "interfaceId"), TALVOR_FIELD(DecoderUID, "decoderUid", kOmitEmpty),
    TALVOR_FIELD(Decoder, "decoder", kOmitEmpty),
    TALVOR_FIELD(Description, "description", kOmitEmpty), TALVOR_FIELD(LokID, "lokId", kOmitEmpty),
    TALVOR_FIELD(RailCom, "railcom", kOmitEmpty),
    TALVOR_FIELD(RailComAddress, "railcomAddress", kOmitEmpty),
    TALVOR_FIELD(DbAus, "dbAus", kOmitEmpty), TALVOR_FIELD(AccelS, "accelS", kOmitEmpty),
    TALVOR_FIELD(DecelS, "decelS", kOmitEmpty),
    TALVOR_FIELD(WartungTage, "wartung_tage", kOmitEmpty),
    TALVOR_FIELD(WartungMeter, "wartung_meter", kOmitEmpty),
    TALVOR_FIELD(WartungSekunden, "wartung_sekunden", kOmitEmpty),
    TALVOR_FIELD(AccelMs, "accelMs", kOmitEmpty), TALVOR_FIELD(DecelMs, "decelMs", kOmitEmpty),
    TALVOR_FIELD(Brake, "brake"), TALVOR_FIELD(SpeedCurve, "speedCurve"),
    TALVOR_FIELD(Functions, "functions"), TALVOR_FIELD(CVs, "cvs"),
    TALVOR_FIELD(Options, "options"), TALVOR_FIELD(MfxConfig, "mfxConfig", kOmitEmpty));

// Shares most keys with Loco but not all omission rules: a SpeedSteps of 0 vanishes here, while
// Loco writes it. Address and Protocol are written even when they are 0 or empty.
TALVOR_JSON_FIELDS(
    Wagon, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
    TALVOR_FIELD(Class, "class", kOmitEmpty), TALVOR_FIELD(Number, "number", kOmitEmpty),
    TALVOR_FIELD(Description, "description", kOmitEmpty), TALVOR_FIELD(Type, "type", kOmitEmpty),
    TALVOR_FIELD(Image, "image", kOmitEmpty), TALVOR_FIELD(ImageID, "imageId", kOmitEmpty),
    TALVOR_FIELD(ImageOwner, "imageOwner", kOmitEmpty),
    TALVOR_FIELD(ImageLocked, "imageLocked", kOmitEmpty), TALVOR_FIELD(LokID, "lokId", kOmitEmpty),
    TALVOR_FIELD(Address, "address"), TALVOR_FIELD(Protocol, "protocol"),
    TALVOR_FIELD(SpeedSteps, "speedSteps", kOmitEmpty),
    TALVOR_FIELD(FixedStep, "fixedStep", kOmitEmpty), TALVOR_FIELD(Interface, "interfaceId"),
    TALVOR_FIELD(LengthCm, "lengthCm", kOmitEmpty),
    TALVOR_FIELD(MeldetBelegt, "meldetBelegt", kOmitEmpty),
    TALVOR_FIELD(FrontOffset, "front_offset", kOmitEmpty),
    TALVOR_FIELD(RearOffset, "rear_offset", kOmitEmpty), TALVOR_FIELD(Functions, "functions"),
    TALVOR_FIELD(CVs, "cvs"), TALVOR_FIELD(DbAus, "dbAus", kOmitEmpty),
    TALVOR_FIELD(Options, "options"));

// A vehicle that is not reversed is stored with its id alone.
TALVOR_JSON_FIELDS(TrainVehicle, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Rev, "rev", kOmitEmpty));

// For the optional members only an unset value is left out: HeadW holding 0 is written as
// "headW":0, and Melded holding false is written too. Dir and ParkedAt are plain numbers, so their
// 0 vanishes and reads back as 0. Push is written in either state.
TALVOR_JSON_FIELDS(TrainPlacement, TALVOR_FIELD(BlockID, "blockId", kOmitEmpty),
                   TALVOR_FIELD(HeadW, "headW", kOmitEmpty), TALVOR_FIELD(Dir, "dir", kOmitEmpty),
                   TALVOR_FIELD(Push, "push"), TALVOR_FIELD(Orient, "orient", kOmitEmpty),
                   TALVOR_FIELD(FromBlock, "fromBlock", kOmitEmpty),
                   TALVOR_FIELD(PosCm, "posCm", kOmitEmpty),
                   TALVOR_FIELD(ForwardEnd, "forwardEnd", kOmitEmpty),
                   TALVOR_FIELD(ParkedAt, "parkedAt", kOmitEmpty),
                   TALVOR_FIELD(HomeBlockID, "homeBlockId", kOmitEmpty),
                   TALVOR_FIELD(Melded, "melded", kOmitEmpty));

// With both lists empty the record becomes an empty object.
TALVOR_JSON_FIELDS(BlockBeleg, TALVOR_FIELD(Vor, "vor", kOmitEmpty),
                   TALVOR_FIELD(Rueck, "rueck", kOmitEmpty));

// Kennung is skipped because its number means something only within one run of the program; a
// decoded curve has the number drawn when its object was made. Einlernen is optional, so an
// explicit false is written and stays distinct from unset.
TALVOR_JSON_FIELDS(
    TrainLearnedCurve, TALVOR_FIELD(CmPerS, "cmPerS", kOmitEmpty),
    TALVOR_FIELD(Samples, "samples", kOmitEmpty), TALVOR_FIELD(Hops, "hops", kOmitEmpty),
    TALVOR_FIELD(HopSamples, "hopSamples", kOmitEmpty), TALVOR_FIELD(Steps, "steps", kOmitEmpty),
    TALVOR_FIELD(VmaxKmh, "vmaxKmh", kOmitEmpty), TALVOR_FIELD(ScaleDen, "scaleDen", kOmitEmpty),
    TALVOR_FIELD(Uebernommen, "uebernommen", kOmitEmpty),
    TALVOR_FIELD(UebernommenVon, "uebernommenVon", kOmitEmpty),
    TALVOR_FIELD(MessRichtung, "messRichtung", kOmitEmpty),
    TALVOR_FIELD(BlockBelege, "blockBelege", kOmitEmpty), TALVOR_FIELD(Hand, "hand", kOmitEmpty),
    TALVOR_FIELD(EinmessPlan, "einmessPlan", kOmitEmpty),
    TALVOR_FIELD(Einlernen, "einlernen", kOmitEmpty), TALVOR_SKIP(Kennung));

// AltEinlernen and AltKurve keep the keys "einlernen" and "learnedCurve", so files that hold them
// per train can still be read; once reset they vanish on the next save. This "einlernen" belongs
// to the train and is separate from the key of the same name inside TrainLearnedCurve. Locos and
// Wagons are written even when empty, Reihung is not.
TALVOR_JSON_FIELDS(
    Train, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
    TALVOR_FIELD(Gattung, "gattung", kOmitEmpty), TALVOR_FIELD(Kind, "kind", kOmitEmpty),
    TALVOR_FIELD(Color, "color", kOmitEmpty), TALVOR_FIELD(BodyLenCm, "bodyLenCm", kOmitEmpty),
    TALVOR_FIELD(BodyMeldet, "bodyMeldet", kOmitEmpty), TALVOR_FIELD(LenCm, "lenCm", kOmitEmpty),
    TALVOR_FIELD(Zuglast, "zuglast", kOmitEmpty), TALVOR_FIELD(WeightT, "weightT", kOmitEmpty),
    TALVOR_FIELD(SpeedKmh, "speedKmh", kOmitEmpty), TALVOR_FIELD(Wendezug, "wendezug", kOmitEmpty),
    TALVOR_FIELD(IsCleaner, "isCleaner", kOmitEmpty),
    TALVOR_FIELD(CleanerYield, "cleanerYield", kOmitEmpty),
    TALVOR_FIELD(AltEinlernen, "einlernen", kOmitEmpty), TALVOR_FIELD(Locos, "locos"),
    TALVOR_FIELD(Wagons, "wagons"), TALVOR_FIELD(Reihung, "reihung", kOmitEmpty),
    TALVOR_FIELD(Placement, "placement", kOmitEmpty),
    TALVOR_FIELD(AltKurve, "learnedCurve", kOmitEmpty), TALVOR_FIELD(Options, "options"));

// A Lookahead of 0 is left out, so the file does not tell it from one that was never set.
TALVOR_JSON_FIELDS(Gattung, TALVOR_FIELD(Key, "key"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Color, "color", kOmitEmpty),
                   TALVOR_FIELD(Lookahead, "lookahead", kOmitEmpty),
                   TALVOR_FIELD(Bahnsteig, "bahnsteig", kOmitEmpty));

}  // namespace talvor::project
