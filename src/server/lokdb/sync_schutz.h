// The protection of freshly synced and imported fields against an older browser copy, and the
// wiring of the group sync into the server: the group half of the "changed here" test and the
// vehicle import's hand-over of what it created and filled.
#pragma once

#include <map>
#include <string>

#include "base/time.h"
#include "server/lokdb/ansicht.h"
#include "server/server.h"

namespace talvor::server {

struct importBilanz;

// The comparison texts of an imported vehicle: the group hashes "functions" and "cvs", and
// "lengthCm", "front_offset", "rear_offset", "decoder" as the sync reads them.
std::map<std::string, std::string> importSchutzWerte(const lokdbFahrzeug& f);

// Files the new-vehicle deadlines of an import and a 30-minute protection of every filled
// field whose comparison text the fill changed. Requires: mu held.
void importVermerkenLocked(Server& s, const importBilanz& bilanz, base::Time zeit);

// Fills the slots the group sync owns; called once by the server's constructor.
void lokSyncGruppenAnschliessen(Server& s);

}  // namespace talvor::server
