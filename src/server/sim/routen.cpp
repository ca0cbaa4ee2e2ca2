// The dry-run routes: its state.
#include "base/json_codec.h"
#include "base/json_record.h"
#include "server/antwort.h"
#include "server/sim/sim.h"
#include "server/simwelt/simwelt.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

namespace {

SimZustand zustandLocked(Server& s) TALVOR_REQUIRES(s.mu) {
  SimZustand z;
  z.active = s.simOn;
  z.planGeteilt = s.simPlanGeteilt;
  if (s.simOn) {
    z.path = s.projectPath;
    z.realPath = s.simRealPath;
  }
  return z;
}

void handleSimState(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  SimZustand z;
  std::shared_ptr<simWorld> welt;
  {
    base::MutexLock lock(s.mu);
    z = zustandLocked(s);
    welt = s.simWorld;
  }
  json::Value v;
  if (base::Result<std::string> t = json::marshal(z); !t || !json::unmarshal(*t, v))
    return textAntwort(w, 500, "Simulationsstand nicht lesbar");
  if (welt) {
    json::Value::Object zuege;
    for (auto& [zug, block] : welt->TrainBlocks()) zuege[zug] = json::Value(block);
    v["trains"] = json::Value(std::move(zuege));
    json::Value stand = welt->Stand();
    if (stand.isArray() && !stand.asArray().empty()) v["vehicles"] = std::move(stand);
  }
  writeJSON(w, v);
}

}  // namespace

void registerSimRoutes(Server& s, http::ServeMux& mux) {
  mux.handle("/api/sim/state",
             [&s](http::ResponseWriter& w, http::Request& r) { handleSimState(s, w, r); });
}

}  // namespace talvor::server
