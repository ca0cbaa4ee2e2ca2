/*
 * Connects the accessory part to the rest of the server: it fills the slots through which the
 * decoder and turnout parts call back into it, and it binds the HTTP paths to handlers. Most paths
 * lead to this class, while the mfx paths go straight to the buehne part. The constructor only
 * stores the server and decodes the catalogue; slots and routes are separate steps that need the
 * other parts to be reachable. The slots and routes capture this object, so it must outlive their
 * use.
 */
#include "server/zubehoer/zubehoer.h"

#include "base/http/handler.h"
#include "server/antwort.h"
#include "server/buehne/buehne.h"
#include "server/bus/bus.h"
#include "server/decoder/decoder.h"
#include "server/projekt/lauf.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

Zubehoer::Zubehoer(Server& s) : s_(s) {
  // Decoded before the first request, so the routes read the catalogue without a lock.
  (void)zubehoerDecoderTypen();
}

Zubehoer::~Zubehoer() = default;

void Zubehoer::anschliessen() {
  s_.decoder().zubehoerCVAktiv = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    // The thread analysis is switched off for this lambda, so the lock the caller must hold is
    // asserted at run time instead.
    s_.mu.assertHeld();
    return zubehoerCVDravoBusNamenLocked();
  };
  WeichenNachbarn& n = s_.weichen().nachbarn;
  n.rohImpulsZuordnen = [this](http::ResponseWriter& w, const std::string& itf,
                               const std::string& proto, int64_t adresse, int64_t wert,
                               std::optional<WeichenNachbarn::artikel>& gefunden) {
    // True tells the caller that the refusal has been written and nothing more may be sent. False
    // lets it go on, with gefunden set only if the pulse belongs to a turnout; the value there is
    // the one from the check, not the one requested.
    rohImpulsAntwort a = rohImpulsZuordnen(itf, proto, adresse, wert);
    if (!a.ablehnung.empty()) {
      writeJSONError(w, 409, "turnout_article", a.ablehnung);
      return true;
    }
    if (!a.turnoutId.empty()) gefunden = WeichenNachbarn::artikel{a.turnoutId, a.wert, a.name};
    return false;
  };
  // The slot passes more than is needed here; the unnamed parameters are ignored.
  n.zubehoerAdresseAusDraht = [this](std::string_view proto, int64_t, int64_t draht, int64_t,
                                     bool erweitert, bool, const sirdal::driver::Device& dev) {
    return zubehoerAdresseAusDraht(proto, draht, erweitert, dev);
  };
}

void Zubehoer::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/zubehoer/decoder/katalog", [this](http::ResponseWriter& w, http::Request& r) {
    handleZubehoerDecoderKatalog(w, r);
  });
  mux.handle("/api/zubehoer/decoder/zuordnen", [this](http::ResponseWriter& w, http::Request& r) {
    handleZubehoerDecoderZuordnen(w, r);
  });
  mux.handle("/api/zubehoer/decoder/ort",
             [this](http::ResponseWriter& w, http::Request& r) { handleZubehoerDecoderOrt(w, r); });
  mux.handle("/api/zubehoer/zaehlung",
             [this](http::ResponseWriter& w, http::Request& r) { handleZubehoerZaehlung(w, r); });
  mux.handle("/api/zubehoer",
             [this](http::ResponseWriter& w, http::Request& r) { handleZubehoerListe(w, r); });
  mux.handle("/api/zubehoer/mfx/geraet", [this](http::ResponseWriter& w, http::Request& r) {
    s_.buehne().handleMfxGeraet(w, r);
  });
  mux.handle("/api/zubehoer/mfx/geraet/loeschen", [this](http::ResponseWriter& w, http::Request& r) {
    s_.buehne().handleMfxGeraetLoeschen(w, r);
  });
  mux.handle("/api/zubehoer/mfx/taste", [this](http::ResponseWriter& w, http::Request& r) {
    s_.buehne().handleMfxTaste(w, r);
  });
  mux.handle("/api/zubehoer/decoder/cv/read",
             [this](http::ResponseWriter& w, http::Request& r) { handleZubehoerCVRead(w, r); });
  mux.handle("/api/zubehoer/decoder/cv/write",
             [this](http::ResponseWriter& w, http::Request& r) { handleZubehoerCVWrite(w, r); });
}

// The pointer goes into the project's interface list, so it holds only while the lock is held and
// the list is not changed. Null for an unknown id.
const project::Interface* Zubehoer::interfaceLocked(std::string_view id) {
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.ID == id) return &i;
  return nullptr;
}

// For callers without the lock; code that already holds it must ask the bus part directly, as the
// counting switch does.
std::string Zubehoer::interfaceName(const std::string& itf) {
  base::MutexLock lock(s_.mu);
  return s_.bus().interfaceNameLocked(itf);
}

void Zubehoer::speichernAnfordern() { s_.projektLauf().followerSaveAnfordern(); }

}  // namespace talvor::server
