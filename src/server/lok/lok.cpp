// The locomotive part's set-up: its routes and its places in the live answer and the
// multiplexed stream.
#include "server/lok/lok.h"

#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

Lok::Lok(Server& s)
    : s_(s), aufgaben_(base::Context::background()), stroeme_(base::Context::background()) {}

// Runs before any member is destroyed, so the hub and the maps still exist while the streams wind
// down.
Lok::~Lok() { stop(); }

// The handlers keep a bare pointer to this object, so it must outlive the mux's last request.
void Lok::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/loco/speed",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoSpeed(w, r); });
  mux.handle("/api/loco/function",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoFunction(w, r); });
  mux.handle("/api/loco/aufrufen",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoAufrufen(w, r); });
}

void Lok::zustandErgaenzen(Zustand& zustand) {
  zustand.liveErgaenzer.push_back([this](LiveResponse& l) {
    // The stored callback takes no lock itself: whoever builds the live answer must already hold
    // the central one, which the merge requires.
    s_.mu.assertHeld();
    base::Result<std::string> k = locoLiveJSON(mergedLocoLiveLocked());
    // If encoding fails, the error is dropped and the field stays as it was.
    if (k) l.locoLive = json::Raw(std::move(*k));
  });
}

void Lok::stroemeErgaenzen(Stroeme& stroeme) {
  stroeme.feeds.subscribeLocoStream = [this](const std::string& id) {
    return hub.subscribeText(id);
  };
  // One interface can have several subscribers, so the channel picks out which one leaves.
  stroeme.feeds.unsubscribeLocoStream = [this](const std::string& id,
                                               const base::Chan<std::string>& c) {
    hub.unsubscribeText(id, c);
  };
}

}  // namespace talvor::server
