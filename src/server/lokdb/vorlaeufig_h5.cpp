// TEMPORARY: the lead deletes this file when the branches are merged.
#include "server/lokdb/lokdb.h"

namespace talvor::server {

// Every call ends in the error below: no parameter is read and no request goes out, so a caller
// has to handle a failed creation.
base::Result<LokDb::lokAngelegt> LokDb::lokDbEinesAnlegen(const base::Context&, const portalClient&,
                                                          const std::string&, int64_t,
                                                          const lokdbFahrzeug&,
                                                          const std::vector<int64_t>&) {
  return base::fail("Anlegen in der Lokdatenbank ist in dieser Fassung nicht verfügbar.");
}

// Reports no attachable tags, which a caller cannot tell apart from a database that offers none.
std::vector<int64_t> LokDb::lokAnhaengbareTags(const base::Context&, const portalClient&,
                                               const std::string&) {
  return {};
}

// Returns at once with nothing sent and no error, so the given keys go no further.
void LokDb::lokTastenNachtragen(const base::Context&, const portalClient&, const std::string&,
                                const std::map<int64_t, std::vector<json::Raw>>&) {}

}  // namespace talvor::server
