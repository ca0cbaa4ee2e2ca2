/*
 * Gives each test record its field table, which ties members to JSON names and flags for encoding
 * and decoding. Members are written in the order listed here, so reordering an entry breaks the
 * exact texts that the tests compare. Each table goes with a declaration in records.h.
 */
#include "records.h"

#include "base/json_record.h"

namespace talvor::jsontest {

using json::kOmitEmpty;

TALVOR_JSON_FIELDS(Pos, TALVOR_FIELD(X, "x"), TALVOR_FIELD(Y, "y"));

TALVOR_JSON_FIELDS(Sparse, TALVOR_FIELD(B, "b", kOmitEmpty), TALVOR_FIELD(I, "i", kOmitEmpty),
                   TALVOR_FIELD(D, "d", kOmitEmpty), TALVOR_FIELD(S, "s", kOmitEmpty),
                   TALVOR_FIELD(O, "o", kOmitEmpty), TALVOR_FIELD(L, "l", kOmitEmpty),
                   TALVOR_FIELD(M, "m", kOmitEmpty), TALVOR_FIELD(By, "by", kOmitEmpty),
                   TALVOR_FIELD(R, "r", kOmitEmpty), TALVOR_FIELD(V, "v", kOmitEmpty),
                   TALVOR_FIELD(T, "t", kOmitEmpty), TALVOR_FIELD(P, "p", kOmitEmpty));

// F must not come last: a test searches for its value together with the comma that follows.
TALVOR_JSON_FIELDS(Dense, TALVOR_FIELD(L, "l"), TALVOR_FIELD(M, "m"), TALVOR_FIELD(Keys, "keys"),
                   TALVOR_FIELD(By, "by"), TALVOR_FIELD(R, "r"), TALVOR_FIELD(V, "v"),
                   TALVOR_FIELD(O, "o"), TALVOR_FIELD(F, "f"), TALVOR_FIELD(T, "t"));

// The cache member is listed as skipped, so it has no JSON name.
TALVOR_JSON_FIELDS(Loco, TALVOR_FIELD(Name, "name"), TALVOR_FIELD(NameCase, "Name"),
                   TALVOR_FIELD(Count, "count"), TALVOR_FIELD(Port, "port"), TALVOR_FIELD(On, "on"),
                   TALVOR_FIELD(Speed, "speed"), TALVOR_FIELD(Route, "route"),
                   TALVOR_FIELD(Quoted, "quoted", json::kString), TALVOR_SKIP(cache));

TALVOR_JSON_FIELDS(Base, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Label, "label"),
                   TALVOR_FIELD(Tag, "tag"));
TALVOR_JSON_FIELDS(Other, TALVOR_FIELD(Tag, "tag"), TALVOR_FIELD(Level, "level"));
// Embedded members are written where the embedding stands, so "id" and "level" come between "kind"
// and "label".
TALVOR_JSON_FIELDS(Outer, TALVOR_FIELD(Kind, "kind"), TALVOR_EMBED(B), TALVOR_EMBED(O),
                   TALVOR_FIELD(Label, "label"));

// The third name is not ASCII, so matching GRÖßE needs Unicode folding.
TALVOR_JSON_FIELDS(Folded, TALVOR_FIELD(K, "k"), TALVOR_FIELD(S, "s"),
                   TALVOR_FIELD(Groesse, "größe"));

TALVOR_JSON_FIELDS(Quoted, TALVOR_FIELD(I, "i", json::kString), TALVOR_FIELD(B, "b", json::kString),
                   TALVOR_FIELD(F, "f", json::kString), TALVOR_FIELD(S, "s", json::kString),
                   TALVOR_FIELD(After, "after"));

}  // namespace talvor::jsontest
