// TEMPORARY: the lead deletes this file when the branches are merged.
// Neutral stand-ins for the group sync, so the pass links before that area arrives: no group
// tasks are planned, nothing is fetched or applied.
#include "server/lokdb/gruppen.h"
#include "server/lokdb/sync.h"

namespace talvor::server {

std::vector<lokSyncGruppenTat> lokSyncGruppenPlanen(const std::vector<lokdbFahrzeug>&, bool,
                                                    const lokDbEintraege&, lokSyncAnlage&, int64_t,
                                                    const lokSyncDrueben&) {
  return {};
}

std::pair<lokSyncGruppenAenderung, bool> lokSyncGruppenRechnen(const lokSyncGruppenDrueben&,
                                                               const lokSyncGruppenTat&,
                                                               const lokdbFahrzeug&,
                                                               const lokDbEintrag&) {
  return {{}, false};
}

lokSyncGruppenDrueben LokSync::lokSyncGruppenHolen(const base::Context&, const portalClient&,
                                                   const std::string&,
                                                   const std::vector<lokSyncGruppenTat>&) {
  return {};
}

lokSyncGruppenErgebnis LokSync::lokSyncGruppenAnwendenLocked(
    lokSyncAnlage&, const std::vector<lokSyncGruppenAenderung>&, const std::set<std::string>&,
    const std::map<std::string, std::map<std::string, std::string>>&, base::Time) {
  return {};
}

}  // namespace talvor::server
