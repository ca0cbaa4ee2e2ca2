/*
 * Binds the two LED records to their JSON field names, as the header declares.
 */
#include "sirdal/driver/pravik.h"

#include "base/json_record.h"

namespace talvor::sirdal::driver {

// No field here is omitted when empty, so a channel at 0 still appears in the document.
TALVOR_JSON_FIELDS(LEDStart, TALVOR_FIELD(Time, "time"), TALVOR_FIELD(R, "r"), TALVOR_FIELD(G, "g"),
                   TALVOR_FIELD(B, "b"), TALVOR_FIELD(W, "w"));

TALVOR_JSON_FIELDS(LEDEffects, TALVOR_FIELD(BlitzDauer, "blitzDauer"),
                   TALVOR_FIELD(BlitzInt, "blitzInt"), TALVOR_FIELD(BlitzWahrsch, "blitzWahrsch"),
                   TALVOR_FIELD(WolkeDauer, "wolkeDauer"), TALVOR_FIELD(WolkeInt, "wolkeInt"),
                   TALVOR_FIELD(FeuerDauer, "feuerDauer"), TALVOR_FIELD(FeuerInt, "feuerInt"));

}  // namespace talvor::sirdal::driver
