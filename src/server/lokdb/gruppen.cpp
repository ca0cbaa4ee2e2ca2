#include "server/lokdb/gruppen.h"

#include "base/json_record.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(lokDbCv, TALVOR_FIELD(CV, "cv"), TALVOR_FIELD(Value, "value"),
                   TALVOR_FIELD(Protocol, "protocol"));
TALVOR_JSON_FIELDS(lokDbSpeed, TALVOR_FIELD(Step, "step"), TALVOR_FIELD(Speed, "speed"),
                   TALVOR_FIELD(Direction, "direction"));

}  // namespace talvor::server
