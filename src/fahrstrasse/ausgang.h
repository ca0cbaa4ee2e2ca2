// The end by which a held route leaves a block whose next hop is already known: what
// routeExitEnd answers once it has found that hop, for callers that walk the route themselves.
#pragma once

#include <cstdint>
#include <string>

#include "fahrstrasse/distanz.h"

namespace talvor::fahrstrasse {

endeWahl routeExitEndNach(const FahrKarte& bloecke, const heldRoute& route,
                          const std::string& block, int64_t next);

}  // namespace talvor::fahrstrasse
