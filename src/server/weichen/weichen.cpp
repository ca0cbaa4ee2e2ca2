// The turnout part's set-up: its neighbour slots' neutral answers, its routes and its places in
// the live answer and the multiplexed stream.
#include "server/weichen/weichen.h"

#include "base/format.h"
#include "base/json_record.h"
#include "server/weichen/stelllauf.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

Weichen::Weichen(Server& s) : s_(s) { eigeneNachbarn(); }

Weichen::~Weichen() { stop(); }

void Weichen::stop() {
  {
    // Events after the stop are dropped: the worker is joined below.
    base::MutexLock lock(fremdZub.mu);
    fremdZub.aus = true;
  }
  aufgaben_.stop();
}

// The seams this part fills itself: the switching-time book, the end-position book and the
// switching display.
void Weichen::eigeneNachbarn() {
  WeichenNachbarn& n = nachbarn;
  n.stellzeitZentraleFolge = [this](const std::string& id, int64_t pos, lageVorher vorher,
                                    base::Time folgeStart, base::Time jetzt) {
    stellzeitZentraleFolge(id, pos, vorher, folgeStart, jetzt);
  };
  n.stellzeitEintragLoeschen = [this](const std::string& id, base::Time beginn) {
    stellzeitEintragLoeschen(id, beginn);
  };
  n.umlaufAnstossen = [this] { umlaufAnstossen(); };
  // Every further command of a sequence must be out within its pauses plus 10 s; the caller's
  // end no longer stops the sequence, its values (the job) still travel.
  n.folgeKontext = [this](const base::Context& ctx, base::Duration pausen) {
    return base::withTimeout(base::detached(ctx), std::chrono::seconds(10) + pausen, s_.clock());
  };
  n.endlagenStellen = [this](const std::string& id, base::Time t) { stellzeit.endlagen.stellen(id, t); };
  n.sollSetzen = [this](const std::string& id, int64_t pos) {
    if (stellzeit.endlagen.sollSetzen(id, pos)) followerBroadcastEndlagen();
  };
  n.zentraleWeichenAn = [this](const std::string& itf, const std::string& proto, int64_t adresse) {
    return zentraleWeichenAn(itf, proto, adresse);
  };
  n.fremdeLageUebernehmen = [this](const WeichenNachbarn::fremdeLage& m) {
    return fremdeLageUebernehmen(m);
  };
  n.umlaufStandLocked = [this](base::Time jetzt) {
    s_.mu.assertHeld();
    json::Map<std::string, UmlaufStand> stand = json::Map<std::string, UmlaufStand>::makeEmpty();
    for (auto& [id, u] : umlaufStandLocked(jetzt)) stand[id] = u;
    base::Result<std::string> k = json::marshal(stand);
    return k ? json::Raw(std::move(*k)) : json::Raw("{}");
  };
}

void Weichen::zustandErgaenzen(Zustand& zustand) {
  zustand.liveErgaenzer.push_back([this](LiveResponse& l) {
    s_.mu.assertHeld();
    base::Result<std::string> k = json::marshal(accessorySnapshotLocked());
    if (k) l.accessoryLive = json::Raw(std::move(*k));
  });
}

void Weichen::stroemeErgaenzen(Stroeme& stroeme) {
  stroeme.quellen.accessorySnapshotLocked = [this]() -> json::Raw {
    s_.mu.assertHeld();
    base::Result<std::string> k = json::marshal(accessorySnapshotLocked());
    return k ? json::Raw(std::move(*k)) : json::Raw();
  };
  stroeme.quellen.accessoryAbo = [this] { return hub_.subscribeText(); };
}

void Weichen::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/turnout/switch",
             [this](http::ResponseWriter& w, http::Request& r) { handleTurnoutSwitch(w, r); });
  mux.handle("/api/turnout/report",
             [this](http::ResponseWriter& w, http::Request& r) { handleTurnoutReport(w, r); });
  mux.handle("/api/stellzeit",
             [this](http::ResponseWriter& w, http::Request& r) { handleStellzeit(w, r); });
  mux.handle("/api/turnout/positions",
             [this](http::ResponseWriter& w, http::Request& r) { handleTurnoutPositions(w, r); });
  mux.handle("/api/weichen/grundstellung", [this](http::ResponseWriter& w, http::Request& r) {
    handleWeichenGrundstellung(s_, w, r);
  });
  mux.handle("/api/accessory/stream",
             [this](http::ResponseWriter& w, http::Request& r) { handleAccessoryStream(w, r); });
}

}  // namespace talvor::server
