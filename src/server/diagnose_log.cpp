// GET /api/diagnostics/log: the log ring and the program's diagnostic facts.
#include "base/json_record.h"
#include "server/antwort.h"
#include "server/diagnose/diagnose.h"
#include "server/log_ring.h"
#include "server/server.h"

namespace talvor::server {

// The answer of GET /api/diagnostics/log.
struct DiagnoseLog {
  json::Value facts;
  json::List<std::string> log;
};
TALVOR_JSON_DECLARE(DiagnoseLog);
TALVOR_JSON_FIELDS(DiagnoseLog, TALVOR_FIELD(facts, "facts"), TALVOR_FIELD(log, "log"));

void Server::handleDiagnosticsLog(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  DiagnoseLog antwort;
  antwort.log = json::List<std::string>(logRing_->zeilen());
  antwort.facts = diagnose_->diagnoseFakten();
  writeJSON(w, antwort);
}

}  // namespace talvor::server
