// "/api/loco/stream": one interface's live locomotive state as server-sent events.
#include "base/format.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

namespace {

// Feeds one interface's live locomotive state to a browser. A request is checked, subscribed, sent
// the stored state if there is one, and handed with its queue to the shared stream loop, which
// uses the same event writer for later states. The central lock covers only the look-ups, not the
// writing. A state that fails to turn into JSON is skipped.
void writeLocoEvent(http::ResponseWriter& w, const LocoLiveState& st) {
  base::Result<std::string> k = locoLiveJSON(st);
  if (!k) return;
  (void)w.write(base::sprintf("event: loco\ndata: {\"loco\":%s}\n\n", *k));
  w.flush();
}

}  // namespace

void Lok::registerDeviceRoutes(http::ServeMux& mux) {
  mux.handle("/api/loco/stream",
             [this](http::ResponseWriter& w, http::Request& r) { handleLocoStream(w, r); });
  mux.handle("/api/ostrel/config",
             [this](http::ResponseWriter& w, http::Request& r) { handleOstrelConfig(w, r); });
  mux.handle("/api/ostrel/apply",
             [this](http::ResponseWriter& w, http::Request& r) { handleOstrelApply(w, r); });
}

void Lok::handleLocoStream(http::ResponseWriter& w, http::Request& r) {
  const std::string id(base::trimSpace(r.query().get("id")));
  if (id.empty()) return textAntwort(w, 400, "Interface-ID fehlt");
  std::optional<project::Interface> itf;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == id) {
        // The copy lets the checks below run after the lock is released.
        itf = i;
        break;
      }
  }
  if (!itf) return textAntwort(w, 404, "Interface nicht gefunden");
  if (!locoEventSourceFor(deviceFromInterface(*itf)))
    return textAntwort(w, 400, "Dieses Interface liefert keine Lok-Events");
  // From here on the reply is a stream, so the plain-text refusals have to come before.
  themaKopf(w, r);
  base::Chan<LocoStatePtr> q = subscribeLocoStream(id);
  Abmeldung ab([this, id, q] { unsubscribeLocoStream(id, q); });
  LocoStatePtr gespeichert;
  {
    // Read only after subscribing: the other way round, a state published in between would reach
    // neither the queue nor this snapshot. The same state may therefore be sent twice.
    base::MutexLock lock(s_.mu);
    if (auto it = locoLive.find(id); it != locoLive.end()) gespeichert = it->second;
  }
  if (gespeichert) writeLocoEvent(w, *gespeichert);
  s_.stroeme().themaBedienen<LocoStatePtr>(
      w, r, kLokStreamPing, q,
      [](http::ResponseWriter& w, const LocoStatePtr& st) {
        if (st) writeLocoEvent(w, *st);
      },
      std::move(ab));
}

}  // namespace talvor::server
