// The route table and the chain of layers every request passes.
#include <chrono>

#include "server/antwort.h"
#include "server/server.h"

namespace talvor::server {

namespace {

constexpr base::Duration kLangsam = std::chrono::seconds(1);

bool stilleRoute(std::string_view pfad) {
  return pfad == "/api/sirdal/heartbeat" || pfad == "/api/sirdal/disconnect";
}

// "/" until the web application's handler is in the chain: every path no route names.
void nichtGefunden(http::ResponseWriter& w, http::Request&) {
  textAntwort(w, 404, "404 page not found");
}

}  // namespace

std::vector<httpFeature> Server::routeFeatures() {
  // The groups in their fixed order: "access", "trackplan", "devices", "operations",
  // "follower", "project", "sim", "system", "portal", "support", "sicherung", "lokbilder",
  // "lokdb", "lokwartung", "taster", "modellzeit", "ablauf". A group takes its place in this
  // list when its area brings its routes.
  return {
      {"system", [this](http::ServeMux& mux) { registerSystemRoutes(mux); }},
  };
}

void Server::registerSystemRoutes(http::ServeMux& mux) {
  mux.handle("/api/diagnostics/log",
             [this](http::ResponseWriter& w, http::Request& r) { handleDiagnosticsLog(w, r); });
}

http::Handler Server::logRequests(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const std::string& pfad = r.url.path;
    if (pfad.starts_with("/api/") && !stilleRoute(pfad))
      prozessLog(base::sprintf("%s %s", r.method, pfad));
    base::Time beginn = clock_.now();
    next(w, r);
    base::Duration dauer = clock_.now().sub(beginn);
    if (dauer > kLangsam && !w.header().get("Content-Type").starts_with("text/event-stream")) {
      prozessLog(base::sprintf("LANGSAM %s %s %.1fs", r.method, pfad,
                               std::chrono::duration<double>(dauer).count()));
    }
  };
}

http::Handler Server::Routes() {
  http::ServeMux mux;
  for (httpFeature& f : routeFeatures()) f.registerRoutes(mux);
  mux.handle("/", nichtGefunden);
  // The run-time profiler's endpoints (index and named profiles, cmdline, profile, symbol,
  // trace below "/api/debug/pprof/") belong here when pprofErlaubt(bau.kanal, DRAVO_PPROF)
  // allows them. This build has no run-time profiler, so those paths stay with "/".
  // Layers around the multiplexer, innermost first: the session guard, the LAN guard and the
  // project gate join here in that order as their areas arrive; the request log is outermost.
  http::Handler kette = mux.handler();
  return logRequests(std::move(kette));
}

}  // namespace talvor::server
