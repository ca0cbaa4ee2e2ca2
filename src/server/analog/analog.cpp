// The analog part's links into the locomotive, drive-order, automation and bus parts.
#include "server/analog/analog.h"

#include "server/ablauf/ablauf.h"
#include "server/betrieb/halt.h"
#include "server/bus/bus.h"
#include "server/fahren/auftrag.h"
#include "server/follower/takt.h"
#include "server/treiber/hardware.h"
#include "server/treiber/wacht.h"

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
  mux.handle("/api/ostrel/analog/freigabe", [this](http::ResponseWriter& w, http::Request& r) {
    handleOstrelAnalogFreigabe(w, r);
  });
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
  // The run time.
  s_.bus().nachbarn.analogAbruf = [this](const std::string& itf) { return analogAbruf(itf); };
  s_.betriebshalt().analogAlleHaltStarten = [this](bool) { return analogAlleHaltStarten(); };
  GeraeteWachtNachbarn& wacht = s_.hardware().wachtNachbarn;
  // The three run on the engine task one right after the other, in this order: the targets are
  // looked up once per pass, and the key, which needs the fields the browsers' JSON leaves out,
  // is built from the typed states of the same pass.
  wacht.analogUnterbrechungPruefen = [this](geraeteWacht& w) {
    analogUnterbrechungenPruefen(w.analogUnterbrechung, wachtZieleAuffrischen());
  };
  wacht.analogStaende = [this] {
    wachtStaende_ = analogStaende(wachtZiele_);
    std::map<std::string, json::Raw> roh;
    for (const auto& [id, st] : wachtStaende_)
      if (base::Result<std::string> j = json::marshal(st))
        roh.emplace(id, json::Raw(std::move(*j)));
    return roh;
  };
  wacht.analogKennung = [this](const std::map<std::string, json::Raw>&) {
    return analogKennung(wachtStaende_);
  };
  auftragNachbarn& auftrag = s_.fahrauftraege().nachbarn;
  auftrag.zugMitAnalog = [this](const std::string& zug) { return zugMitAnalog(zug); };
  auftrag.analogAuftragBeenden = [this](follower::followerLauf& lauf, const std::string& zug,
                                        bool nothalt) { analogAuftragBeenden(lauf, zug, nothalt); };
  // Called by the locomotive part with the central lock held.
  lok.analogAbfahrtLocked =
      [this](const project::Train& zug, const traktion::traktionMitglied& f)
          TALVOR_NO_THREAD_SAFETY_ANALYSIS { return analogAbfahrtLocked(zug, f); };
  lok.analogNieGesendet = [](const base::Error& e) { return analogNieGesendet(e); };
  lok.analogAusSatz = [this](const base::Error& e, const std::string& name,
                             const std::string& zentrale) {
    return analogAusSatz(e, name, zentrale);
  };
}

}  // namespace talvor::server
