// The route table and the chain of layers every request passes.
#include <chrono>
#include <memory>

#include "server/ablauf/ablauf.h"
#include "server/analog/analog.h"
#include "server/decoder/decoder.h"
#include "server/buehne/buehne.h"
#include "server/betrieb/halt.h"
#include "server/betrieb/optionen.h"
#include "server/bus/bus.h"
#include "server/diagnose/diagnose.h"
#include "server/follower/bahnhof_http.h"
#include "server/einmessen/einmessen.h"
#include "server/follower/follower.h"
#include "server/follower/vorruecken.h"
#include "server/gleisplan/plan.h"
#include "server/kurven/bearbeiten.h"
#include "server/logbuch/logbuch.h"
#include "server/licht/licht.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/messfahrt/messfahrt.h"
#include "server/netz/zugang.h"
#include "server/planpruefung/pruefung.h"
#include "server/pravik/pravik.h"
#include "server/projekt/api.h"
#include "server/projekt/lauf.h"
#include "server/firmware/firmware.h"
#include "server/lokdb/lokdb.h"
#include "server/lokwartung/lokwartung.h"
#include "server/portal/lokbilder.h"
#include "server/portal/portal.h"
#include "server/sicherung/sicherung.h"
#include "server/modellzeit/modellzeit.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/server.h"
#include "server/update/update.h"
#include "server/zubehoer/zubehoer.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/signale/signale.h"
#include "server/sim/sim.h"
#include "server/sirdal/betrieb.h"
#include "server/staende/api.h"
#include "server/treiber/hardware.h"
#include "server/weichen/weichen.h"
#include "server/zugriff/zugriff.h"
#include "server/zustand/oberflaeche.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"
#include "webui/web_handler.h"

namespace talvor::server {

namespace {

// The limit is exclusive: an answer that takes exactly one second is not reported.
constexpr base::Duration kLangsam = std::chrono::seconds(1);

// These two paths get no request line, but logRequests still times them, so a slow one appears as
// LANGSAM.
bool stilleRoute(std::string_view pfad) {
  return pfad == "/api/sirdal/heartbeat" || pfad == "/api/sirdal/disconnect";
}

}  // namespace

// Builds the list without registering anything; Routes runs the functions in list order. The
// lambdas hold the server's pointer, so the server must outlive the handlers registered through
// them.
std::vector<httpFeature> Server::routeFeatures() {
  // The groups in their fixed order: "access", "trackplan", "devices", "operations",
  // "follower", "project", "sim", "system", "portal", "support", "sicherung", "lokbilder",
  // "lokdb", "lokwartung", "taster", "modellzeit", "ablauf". A group takes its place in this
  // list when its area brings its routes.
  return {
      {"access",
       [this](http::ServeMux& mux) {
         sirdal_->registerRoutes(mux);
         zugriff().registerAccessRoutes(mux);
         // The member is read through the server at each request, not copied at registration.
         mux.handle("/api/access/network", [this](http::ResponseWriter& w, http::Request& r) {
           netzZugang_->handleNetworkAccess(w, r);
         });
       }},
      {"trackplan",
       [this](http::ServeMux& mux) {
         gleisplan().registerTrackPlanRoutes(mux);
         // One object can serve several groups: ablauf_ adds this route here and the rest under
         // "ablauf", and lok_ and gleisplan() are likewise split between two groups. A new route
         // goes into the registration function of the group it belongs to.
         ablauf_->registerFahrplanRoute(mux);
       }},
      {"devices",
       [this](http::ServeMux& mux) {
         hardware_->registerRoutes(mux);
         melder_->registerRoutes(mux);
         lok_->registerDeviceRoutes(mux);
         bus_->registerRoutes(mux);
         pravik_->registerRoutes(mux);
         firmware_->registerRoutes(mux);
       }},
      {"operations",
       [this](http::ServeMux& mux) {
         // Runs first in this group and brings the routes collected in the function below, before
         // the areas that register their own.
         registerOperationRoutes(mux);
         gleisplan().registerPinRoutes(mux);
         logbuch_->registerRoutes(mux);
         registerBetriebRoutes(*this, mux);
         betriebshalt_->registerRoutes(mux);
         signale_->registerRoutes(mux);
         analog_->registerRoutes(mux);
         planpruefung_->registerRoutes(mux);
         buehne_->registerRoutes(mux);
         licht_->registerRoutes(mux);
         update_->registerRoutes(mux);
       }},
      {"follower", [this](http::ServeMux& mux) { follower_->registerFollowerRoutes(mux); }},
      {"project",
       [this](http::ServeMux& mux) {
         projektApi_->registerRoutes(mux);
         staendeApi_->registerRoutes(mux);
       }},
      {"sim", [this](http::ServeMux& mux) { registerSimRoutes(*this, mux); }},
      {"system",
       [this](http::ServeMux& mux) {
         registerSystemRoutes(mux);
         diagnose_->registerRoutes(mux);
       }},
      {"portal", [this](http::ServeMux& mux) { portal_->registerRoutes(mux); }},
      {"support", [this](http::ServeMux& mux) { portal_->support().registerSupportRoutes(mux); }},
      {"sicherung", [this](http::ServeMux& mux) { sicherung_->registerRoutes(mux); }},
      {"lokbilder", [this](http::ServeMux& mux) { lokbilder_->registerLokbildRoutes(mux); }},
      {"lokdb", [this](http::ServeMux& mux) { lokdb_->registerLokDbRoutes(mux); }},
      {"lokwartung", [this](http::ServeMux& mux) { lokWartung_->registerLokWartungRoutes(mux); }},
      {"taster",
       [this](http::ServeMux& mux) {
         // Served by licht_, whose other routes are registered under "operations"; this path has a
         // group to itself.
         mux.handle("/api/taster", [this](http::ResponseWriter& w, http::Request& r) {
           licht_->handleTaster(w, r);
         });
       }},
      {"modellzeit", [this](http::ServeMux& mux) { modellzeit_->registerRoutes(mux); }},
      {"ablauf", [this](http::ServeMux& mux) { ablauf_->registerAblaufRoutes(mux); }},
  };
}

// Part of the "operations" group. Some paths are bound here directly to a handler, some areas
// register their own, and the handlers that are free functions receive the server as their first
// argument.
void Server::registerOperationRoutes(http::ServeMux& mux) {
  mux.handle("/api/raumlicht", [this](http::ResponseWriter& w, http::Request& r) {
    pravik_->handleRaumlicht(w, r);
  });
  mux.handle("/api/stream", [this](http::ResponseWriter& w, http::Request& r) {
    stroeme_->handleStreamMux(w, r);
  });
  // A path of its own beside "/api/ui/sprache", with a different handler: this one delivers the
  // script.
  mux.handle("/api/ui/sprache.js", [this](http::ResponseWriter& w, http::Request& r) {
    oberflaeche_->handleUiSpracheSkript(w, r);
  });
  mux.handle("/api/ui/sprache", [this](http::ResponseWriter& w, http::Request& r) {
    oberflaeche_->handleUiSprache(w, r);
  });
  mux.handle("/api/ui/zeige", [this](http::ResponseWriter& w, http::Request& r) {
    oberflaeche_->handleUiZeige(w, r);
  });
  weichen_->registerRoutes(mux);
  lok_->registerRoutes(mux);
  // The calibration routes are reached through messfahrten_, which hands out the object that
  // registers them.
  messfahrten_->einmessen().registerRoutes(mux);
  decoder_->registerRoutes(mux);
  mfxKonfig_->registerRoutes(mux);
  zubehoer_->registerRoutes(mux);
  fahrzeugimport_->registerRoutes(mux);
  registerBahnhofRoutes(*this, mux);
  mux.handle("/api/follower/vorruecken", [this](http::ResponseWriter& w, http::Request& r) {
    handleFollowerVorruecken(*this, w, r);
  });
  mux.handle("/api/loco/kennlinie/stufe", [this](http::ResponseWriter& w, http::Request& r) {
    handleLocoKennlinieStufe(*this, w, r);
  });
  mux.handle("/api/loco/kennlinie/loeschen", [this](http::ResponseWriter& w, http::Request& r) {
    handleLocoKennlinieLoeschen(*this, w, r);
  });
  mux.handle("/api/loco/kmhskala", [this](http::ResponseWriter& w, http::Request& r) {
    handleLocoKmhSkala(*this, w, r);
  });
  mux.handle("/api/loco/haltkorrektur", [this](http::ResponseWriter& w, http::Request& r) {
    handleLocoHaltKorrektur(*this, w, r);
  });
}

void Server::registerSystemRoutes(http::ServeMux& mux) {
  // The handler is passed through stateAbrufZaehler and the wrapped result is registered; binding
  // handleState directly would bypass that wrapper.
  mux.handle("/api/state",
             zustand_->stateAbrufZaehler([this](http::ResponseWriter& w, http::Request& r) {
               zustand_->handleState(w, r);
             }));
  mux.handle("/api/live",
             [this](http::ResponseWriter& w, http::Request& r) { zustand_->handleLive(w, r); });
  mux.handle("/api/diagnostics/state-abrufe", [this](http::ResponseWriter& w, http::Request& r) {
    zustand_->handleStateAbrufe(w, r);
  });
  mux.handle("/api/shutdown",
             [this](http::ResponseWriter& w, http::Request& r) { zustand_->handleShutdown(w, r); });
  // Answered by the server itself, unlike the routes above, which go to zustand_.
  mux.handle("/api/diagnostics/log",
             [this](http::ResponseWriter& w, http::Request& r) { handleDiagnosticsLog(w, r); });
}

// Wraps a handler in two log steps: a line before the call, and a second one afterwards if the
// answer was slow. The returned handler owns the next one and uses the server's clock and process
// log.
http::Handler Server::logRequests(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // A reference into the request, so the LANGSAM line shows the path as it stands after the
    // inner layers have run.
    const std::string& pfad = r.url.path;
    // Paths outside "/api/", such as the application's pages, get no request line; the slow check
    // below covers them all the same.
    if (pfad.starts_with("/api/") && !stilleRoute(pfad)) {
      // "%s %s" of method and path, in a buffer the thread keeps.
      thread_local std::string zeile;
      // The shape matters: istZugriffszeile recognises capitals, one space and a path below
      // "/api/", and stderrLog uses that to keep such lines off a terminal. Extra text after the
      // path would send them back to standard error.
      zeile.assign(r.method).append(" ").append(pfad);
      // Written before the handler runs, so a request that hangs or fails has already left its
      // line.
      prozessLog(zeile);
    }
    // Time spent in the guards counts too, because this layer lies outside them. If the inner
    // handler throws, the slow check is skipped.
    base::Time beginn = clock_.now();
    next(w, r);
    base::Duration dauer = clock_.now().sub(beginn);
    // Event streams stay open for as long as the browser listens, so their duration says nothing
    // about speed. The type is known only after the handler has set it, and the prefix test also
    // accepts a value with a charset behind it.
    if (dauer > kLangsam && !w.header().get("Content-Type").starts_with("text/event-stream")) {
      // For example "LANGSAM GET /api/state 2.3s". The first word is in capitals, but "/api/" does
      // not follow it directly, so istZugriffszeile says no and the line stays on standard error
      // as a warning.
      prozessLog(base::sprintf("LANGSAM %s %s %.1fs", r.method, pfad,
                               std::chrono::duration<double>(dauer).count()));
    }
  };
}

// Assembles the handler for all requests: the groups fill the multiplexer, the browser application
// takes the remaining paths, and the layers are then wrapped around it. A route registered on the
// multiplexer therefore stands behind every guard without doing anything itself.
http::Handler Server::Routes() {
  // The chain owns the multiplexer; it never changes after this.
  auto mux = std::make_shared<http::ServeMux>();
  // The list is a temporary that lives until the loop ends. The handlers bound in this file
  // capture the server and not their list entry, so they stay valid afterwards.
  for (httpFeature& f : routeFeatures()) f.registerRoutes(*mux);
  // The browser application; also every path that no route names, "/api/..." included.
  mux->handle("/", webui::webHandler());
  // The run-time profiler's endpoints (index and named profiles, cmdline, profile, symbol,
  // trace below "/api/debug/pprof/") belong here when pprofErlaubt(bau.kanal, DRAVO_PPROF)
  // allows them. This build has no run-time profiler, so those paths stay with "/".
  // Layers around the multiplexer, innermost first: the session guard, the LAN guard, the
  // project gate and outermost the request log.
  http::Handler kette = [mux](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); };
  // Each step moves the chain so far into a new outer layer, so the last one added sees a request
  // first: log, project gate, LAN guard, session guard, multiplexer. Swapping two lines changes
  // which guard answers when both would refuse.
  kette = zugriff().sessionGuard(std::move(kette));
  kette = netzZugang_->networkAccessGuard(std::move(kette));
  kette = projektLauf_->projektTorWaechter(std::move(kette));
  // Outermost, so a request that a guard answers itself is logged and timed like any other.
  return logRequests(std::move(kette));
}

}  // namespace talvor::server
