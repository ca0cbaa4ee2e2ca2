// TEMPORARY: the lead deletes this file when the branches are merged.
#include "server/lokdb/sync.h"

namespace talvor::server {

std::vector<lokHinaufZeile> LokSync::lokHinaufOhneAbgeglichenes(std::vector<lokHinaufZeile> zeilen,
                                                                const std::vector<lokdbFahrzeug>&) {
  return zeilen;
}

}  // namespace talvor::server
