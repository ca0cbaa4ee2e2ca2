// The module-bus routes under /api/interfaces/dravobus/ (bus state, inventory, booster values,
// a booster's outputs) with the steps every module-bus route shares, and the channel switching
// around a booster command: the announcement ahead of it and the re-read after it.
//
// Bus requests run without the central lock; a stored state is never changed, every result is
// built on a copy and replaces the entry under the lock. Errors are answered as plain text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http/handler.h"
#include "base/json.h"
#include "project/file.h"
#include "server/server.h"
#include "sirdal/dravobus/client.h"

namespace talvor::server {

// The track protocols a Prograv is asked to generate.
struct dravoBusProtRequest {
  bool dcc = false;
  bool mm = false;
  bool mfx = false;
  bool railcomPlus = false;
  bool dccA = false;
  bool mfxScan = false;
};
TALVOR_JSON_DECLARE(dravoBusProtRequest);

// The body of the module-bus routes; absent members keep their zero value.
struct dravoBusRequest {
  std::string id;
  int64_t address = 0;
  int64_t channelA = 0;
  int64_t channelB = 0;
  std::optional<int64_t> profile;
  std::optional<dravoBusProtRequest> protocols;
};
TALVOR_JSON_DECLARE(dravoBusRequest);

// The station behind a module-bus route, found and checked.
struct busZiel {
  std::shared_ptr<const sirdal::dravobus::Client> client;
  project::Interface itf;
  sirdal::dravobus::Endpoint endpoint() const;
};

void busEndpunkteRegistrieren(Server& s, http::ServeMux& mux);
// Registers a module-bus route whose handler takes the server.
using busHandler = void (*)(Server&, http::ResponseWriter&, http::Request&);
void busRoute(Server& s, http::ServeMux& mux, const char* pfad, busHandler h);

// Decodes the body; 400 for a body that does not decode or a blank "id" (handed on as sent).
std::optional<dravoBusRequest> decodeDravoBusRequest(http::ResponseWriter& w, http::Request& r);
// 404 without the interface, 400 when its driver has no module bus, 503 when it is not online.
std::optional<busZiel> ostrelForBus(Server& s, http::ResponseWriter& w, const std::string& id);

// Ahead of a booster command: when the main track will be dead, the power-off generation rises
// and the announcement is noted; when no output will be on, track power is set off at once.
// True exactly then.
bool kanalAusVorab(Server& s, const std::string& itf, int64_t addr, int64_t a, int64_t b);
// After a booster command: the booster values read again, stored, recorded and turned into
// the interface's track power.
void boosterStandNachziehen(Server& s, const sirdal::dravobus::Client& client,
                            const project::Interface& itf);
// Whether the interface's bus state can be read: its driver has a module bus.
bool busZustandLesbar(Server& s, const project::Interface& itf);
// The enabled interfaces with a readable bus, in project order.
std::vector<std::string> busCapableInterfaceIDs(Server& s);

// Some booster module of the state has an output on.
bool boosterKanalEin(const sirdal::dravobus::State& st);

}  // namespace talvor::server
