// The analog part's links into the locomotive, drive-order, automation and bus parts.
#include "server/analog/analog.h"

#include "server/ablauf/ablauf.h"
#include "server/bus/bus.h"
#include "server/fahren/auftrag.h"
#include "server/follower/takt.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

base::Result<void> alsErgebnis(const std::optional<drv::AnalogAbsage>& a) {
  if (a) return base::fail(a->Error());
  return {};
}

}  // namespace

Analog::Analog(Server& s) : s_(s), aufgaben_(base::Context::background()) {}

Analog::~Analog() { stop(); }

void Analog::stop() { aufgaben_.stop(); }

void Analog::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/loco/analog",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoAnalog(w, r); });
}

void Analog::anschliessen() {
  LokNachbarn& lok = s_.lok().nachbarn;
  lok.analogVorFahrt = [this](const driveCmd& c) { return analogVorFahrt(c.trainID, c.locoID); };
  lok.analogReglerSperre = [this](const std::string& itf, const std::string& proto, int64_t adresse,
                                  bool halt) {
    return analogReglerSperre(itf, proto, adresse, halt);
  };
  lok.analogReglerFaehrt = [this](const std::string& itf, const std::string& proto, int64_t adresse,
                                  bool faehrt) { analogReglerFaehrt(itf, proto, adresse, faehrt); };
  lok.analogFunktionSperre = [](const std::string& proto, int64_t adresse) {
    return alsErgebnis(analogFunktionSperre(proto, adresse));
  };
  lok.analogLokPruefen = [this](const std::string& itf, const std::string& proto, int64_t adresse,
                                bool halt) {
    return alsErgebnis(analogLokPruefen(itf, proto, adresse, halt));
  };
  lok.analogDrahtSicht = [this](const base::Context& ctx, const std::string& id,
                                const std::string& itf) { return analogDrahtSicht(ctx, id, itf); };
  // Every new departure: a drive order, automatic operation, all-go, home run, the standing
  // block's drive-lock check and the calibration run's departure.
  s_.fahrauftraege().nachbarn.analogStoppLoesen = [this](const std::string& zug) {
    analogStoppLoesen(zug);
  };
  s_.ablauf().nachbarn.analogAblaufSperre = [this](const std::string& zug, const std::string& id,
                                                   const std::string& anlass) {
    return analogAblaufSperre(id, zug, anlass);
  };
  s_.bus().nachbarn.analogFirmwareMitnehmen = [](sirdal::dravobus::State& neu,
                                                 const sirdal::dravobus::State& alt) {
    analogFirmwareMitnehmen(neu, alt);
  };
}

}  // namespace talvor::server
