#include "follower/lauf.h"

#include "base/json_record.h"

namespace talvor::follower {

TALVOR_JSON_FIELDS(TempoGrenze, TALVOR_FIELD(TempoArt, "tempoArt", json::kOmitEmpty),
                   TALVOR_FIELD(TempoKmh, "tempoKmh", json::kOmitEmpty),
                   TALVOR_FIELD(TempoOrt, "tempoOrt", json::kOmitEmpty), TALVOR_SKIP(stufe));
TALVOR_JSON_FIELDS(warteOrt, TALVOR_FIELD(Ziel, "ziel"), TALVOR_FIELD(Satz, "satz"));

// The sensor information, the shadow-station memory and the watches join here with their
// areas; every map starts empty.
followerLauf neuerFollowerLauf() { return followerLauf{}; }

void goOrder::markCommanded(int64_t step, base::Time now) {
  if (step > Commanded) LastUpAt = now;
  if (step < Commanded) LastDownAt = now;
  Commanded = step;
  Acked = false;
  AckBy = now.add(std::chrono::seconds(4));
}

}  // namespace talvor::follower
