/*
 * Ties the members of FollowerEvent to their JSON keys through the shared record macros.
 */
#include "follower/ereignis.h"

#include "base/json_record.h"

namespace talvor::follower {

using json::kOmitEmpty;

// The strings are the names in the frames, so changing one changes the format, while a member can
// be renamed if its entry follows. ForwardEnd is an optional because 0 is a real end and must
// differ from no value.
TALVOR_JSON_FIELDS(
    FollowerEvent, TALVOR_FIELD(Train, "train"), TALVOR_FIELD(Block, "block"),
    TALVOR_FIELD(FromBlock, "fromBlock", kOmitEmpty), TALVOR_FIELD(EntryEnd, "entryEnd"),
    TALVOR_FIELD(Ts, "ts"), TALVOR_FIELD(Step, "step"), TALVOR_FIELD(Dir, "dir"),
    TALVOR_FIELD(Orient, "orient", kOmitEmpty), TALVOR_FIELD(ForwardEnd, "forwardEnd", kOmitEmpty),
    TALVOR_FIELD(LearnedCurve, "learnedCurve", kOmitEmpty),
    TALVOR_FIELD(BlindVornCm, "blindVornCm", kOmitEmpty),
    TALVOR_FIELD(BlindHintenCm, "blindHintenCm", kOmitEmpty), TALVOR_FIELD(Cm, "cm", kOmitEmpty),
    TALVOR_FIELD(CmLen, "cmLen", kOmitEmpty), TALVOR_FIELD(TailBlock, "tailBlock", kOmitEmpty),
    TALVOR_FIELD(TailCm, "tailCm", kOmitEmpty),
    TALVOR_FIELD(TailCarryCm, "tailCarryCm", kOmitEmpty),
    TALVOR_FIELD(CarryCm, "carryCm", kOmitEmpty), TALVOR_FIELD(CarryCap, "carryCap", kOmitEmpty),
    TALVOR_FIELD(ConnCm, "connCm", kOmitEmpty), TALVOR_FIELD(CmS, "cmS", kOmitEmpty));

}  // namespace talvor::follower
