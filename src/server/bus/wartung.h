// The maintenance routes of the module bus: a module's name, a booster's basic configuration
// with its read-back, the booster's temperature calibration with the switch-off before it, the
// Prograv's supply profile and track protocols, and the address of a new module.
//
// Every route finds its station with `ostrelForBus`; all but the address route also find the
// module in the stored inventory. No bus request or wait runs under the central lock; a state
// written back replaces the stored entry (copy on write) without a broadcast. While a module
// update holds the bus (or its polling is paused) every route that would talk to the bus
// refuses before the first request. Errors are answered as plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "server/bus/bus.h"
#include "server/bus/endpunkte.h"
#include "server/server.h"
#include "sirdal/dravobus/client.h"

namespace talvor::server {

// A configurable module of the last inventory, with its station and a copy of the stored state.
struct modulZiel {
  busZiel ziel;
  Bus::StatePtr state;
  sirdal::dravobus::Module modul;
};

void wartungRoutenRegistrieren(Server& s, http::ServeMux& mux);

// `ostrelForBus`, then 409 without a stored module list, 404 for a module that is missing, waits
// for an address or runs its bootloader.
std::optional<modulZiel> dravoBusModuleForConfig(Server& s, http::ResponseWriter& w,
                                                 const std::string& id, int64_t address);

struct wartungAnfrage {
  std::string id;  // trimmed
  int64_t address = 0;
  bool ausschalten = false;
};
// 405 for a method but POST, 400 for a body that does not decode or a blank "id".
std::optional<wartungAnfrage> decodeWartungRequest(http::ResponseWriter& w, http::Request& r);

// The interface's bus polling is paused, or the running firmware job holds this interface.
bool busExklusivBelegt(Server& s, const std::string& id) TALVOR_EXCLUDES(s.mu);

// Answers 409 and returns false while `busExklusivBelegt` holds.
bool busFreiFuerWartung(Server& s, http::ResponseWriter& w, const std::string& id);

// The answer's configuration built from the requested values (the current time as "updated").
sirdal::dravobus::BoosterConfig boosterConfigFromRequest(const sirdal::dravobus::BoosterConfig& c,
                                                         base::Clock& uhr);

struct ruecklesen {
  std::optional<sirdal::dravobus::BoosterConfig> config;
  std::optional<base::Error> fehler;
  bool bestaetigt = false;
};
inline constexpr int kRuecklesenVersuche = 12;
// 250 ms, then up to 12 reads 400 ms apart until one shows the written values.
ruecklesen boosterConfigRuecklesen(const sirdal::dravobus::Client& client,
                                   const sirdal::dravobus::Endpoint& ep,
                                   const sirdal::dravobus::BoosterConfigCommand& cmd,
                                   base::Clock& uhr);

}  // namespace talvor::server
