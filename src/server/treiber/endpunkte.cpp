// The interface endpoints that edit the project's interfaces while the system runs: the search
// address of an offline device, the removal of an interface and the device order. Each answers
// with a copy of the whole project made under the central lock.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/net/addr.h"
#include "base/text_trim.h"
#include "project/container.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/hardware.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

// Sent on success only; refusals and failed saves are answered as text or as a JSON error.
struct projektAntwort {
  bool ok = true;
  project::File project;
};
TALVOR_JSON_DECLARE(projektAntwort);
TALVOR_JSON_FIELDS(projektAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(project, "project"));

struct hostAnfrage {
  std::string id;
  std::string host;
};
TALVOR_JSON_DECLARE(hostAnfrage);
TALVOR_JSON_FIELDS(hostAnfrage, TALVOR_FIELD(id, "id"), TALVOR_FIELD(host, "host"));

struct entfernenAnfrage {
  std::string id;
};
TALVOR_JSON_DECLARE(entfernenAnfrage);
TALVOR_JSON_FIELDS(entfernenAnfrage, TALVOR_FIELD(id, "id"));

struct reihenfolgeAnfrage {
  // Optional so that a missing list can be refused, while an empty one is let through.
  std::optional<json::List<std::string>> ids;
};
TALVOR_JSON_DECLARE(reihenfolgeAnfrage);
TALVOR_JSON_FIELDS(reihenfolgeAnfrage, TALVOR_FIELD(ids, "ids"));

namespace {

void projektSenden(http::ResponseWriter& w, project::File kopie) {
  writeJSON(w, projektAntwort{.project = std::move(kopie)});
}

bool istIPLiteral(std::string_view host) { return net::parseAddr(host, 0).has_value(); }

}  // namespace

// The input is checked before the central lock is taken. Search, checks, change, write job and
// answer copy then share one hold of it, so no other request can slip between a check and the
// change; the file is written after the lock is released.
void Hardware::handleInterfaceHost(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  hostAnfrage req;
  base::Result<std::string> body = r.body(kKoerperKlein);
  // Asked first, so that a body over the limit gets its own answer and not the one for unreadable
  // JSON.
  if (koerperZuGross(w, body)) return;
  if (!body || !json::unmarshal(*body, req))
    return textAntwort(w, 400, "erwarte {\"id\", \"host\"}");
  const std::string id(base::trimSpace(req.id));
  const std::string host(base::trimSpace(req.host));
  if (id.empty() || host.empty()) return textAntwort(w, 400, "id und host dürfen nicht leer sein");
  if (!istIPLiteral(host))
    return textAntwort(w, 400, base::sprintf("%q ist keine gültige IP-Adresse", host));

  std::string name, alt;
  project::File kopie;
  base::Result<project::Schreibauftrag> auftrag = base::fail("");
  {
    base::MutexLock lock(s_.mu);
    auto& itfs = s_.project.Interfaces;
    auto it = std::find_if(itfs.begin(), itfs.end(),
                           [&](const project::Interface& i) { return i.ID == id; });
    if (it == itfs.end()) return textAntwort(w, 404, "Interface nicht gefunden");
    const auto& statuses = s_.treiber().statusesLocked();
    auto st = statuses.find(id);
    // An interface without a status entry passes both this check and the next, as if offline.
    if (st != statuses.end() && st->second.Online)
      return textAntwort(
          w, 409,
          base::sprintf("%s ist online — die Such-Adresse lässt sich nur im Offline-Zustand ändern "
                        "(erst „Offline schalten“). Für ein ERREICHBARES Gerät die IP über "
                        "Netzwerk/IP → „IP anwenden“ umprogrammieren.",
                        it->Name));
    if (st != statuses.end() && st->second.Status == "connecting")
      return textAntwort(
          w, 409, "Das Gerät wird gerade verbunden — bitte warten oder erst offline schalten.");
    // The same address again is a success without a save or a log entry, though only after the
    // device has passed the offline checks.
    if (it->Host == host) return projektSenden(w, cloneProject(s_.project));
    // Host and port count together: one host with ports 5000 and 5001 is allowed, the same port
    // twice is not.
    for (const project::Interface& o : itfs)
      if (o.ID != id && o.Host == host && o.Port == it->Port)
        return textAntwort(w, 409,
                           base::sprintf("%s nutzt %s:%d bereits — zwei Geräte unter derselben "
                                         "Adresse gehen nicht",
                                         o.Name, host, it->Port));
    // Copied for the log lines below, where the iterator may no longer be used without the lock.
    name = it->Name;
    alt = it->Host;
    it->Host = host;
    // Derived from the host, so it would still belong to the old address if not worked out again.
    it->GeraeteSeite = dravo::GeraeteSeite(it->DeviceID, it->Firmware, host);
    auftrag = auftragLocked();
    kopie = cloneProject(s_.project);
  }
  // A failed save is an error to the operator: the new address would be gone after a restart.
  if (base::Result<void> g = s_.projektLauf().auftragSchreiben(auftrag); !g)
    return textAntwort(w, 500, g.error().message());
  s_.logf(
      "Interface %s: Such-Adresse geändert %s → %s (Bediener; Gerät war offline, wurde NICHT "
      "umprogrammiert).",
      name, alt, host);
  s_.logbuch().logbuchAppendServer(
      "system", name,
      base::sprintf("IP-Adresse im Sirdal geändert: %s → %s (Gerät offline; alle Verknüpfungen "
                    "bleiben). Beim nächsten „Online schalten“ wird unter der neuen Adresse "
                    "verbunden.",
                    alt, host),
      1);
  projektSenden(w, std::move(kopie));
}

// Works in two holds of the central lock, because disconnecting lies between them and runs without
// it. The first hold only copies what is needed; the second looks the interface up again and
// removes it.
void Hardware::handleInterfaceRemove(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  entfernenAnfrage req;
  if (!koerperLesen(w, r, req, kKoerperKlein)) return;
  const std::string id(base::trimSpace(req.id));
  if (id.empty()) return textAntwort(w, 400, "Interface-ID fehlt");
  project::Interface itf;
  bool warOnline = false;
  {
    base::MutexLock lock(s_.mu);
    auto& itfs = s_.project.Interfaces;
    auto it = std::find_if(itfs.begin(), itfs.end(),
                           [&](const project::Interface& i) { return i.ID == id; });
    if (it == itfs.end()) return textAntwort(w, 404, "Interface nicht gefunden");
    itf = *it;
    const auto& statuses = s_.treiber().statusesLocked();
    auto st = statuses.find(id);
    warOnline = st != statuses.end() && st->second.Online;
  }
  if (warOnline) {
    // Asked before anything is changed: a non-empty sentence means the device must not be
    // disconnected now, and the request ends with it.
    if (const trennHalt halt = vorDemTrennen({id}); !halt.satz.empty()) {
      s_.logf("Interface nicht entfernt: %s", halt.satz);
      return textAntwort(w, 409, halt.satz);
    }
  }
  // Each way out from here on calls ende() itself; a new return has to do so too.
  auto ende = s_.sirdal().trackSirdalActivity("Entfernt " + itf.Name + " aus dem Projekt");
  if (warOnline) trennen(itf);
  project::File kopie;
  base::Result<project::Schreibauftrag> auftrag = base::fail("");
  {
    base::MutexLock lock(s_.mu);
    auto& itfs = s_.project.Interfaces;
    auto it = std::find_if(itfs.begin(), itfs.end(),
                           [&](const project::Interface& i) { return i.ID == id; });
    // Another request may have removed it while the lock was free, so the result of the first
    // search cannot be relied on.
    if (it == itfs.end()) {
      ende();
      return textAntwort(w, 409, "Interface wurde bereits entfernt");
    }
    itfs.erase(it);
    // In a dry run the devices are the simulation's own, so the stored order is left alone.
    if (!s_.simOn) std::erase(s_.project.GeraeteReihenfolge, id);
    s_.treiber().statusesLocked().erase(id);
    if (nachbarn.busStandVergessenLocked) nachbarn.busStandVergessenLocked(id);
    // Also true for an empty list: removing the last interface, or the last enabled one, clears
    // the flag.
    if (std::none_of(itfs.begin(), itfs.end(), [](const project::Interface& i) { return i.Enabled; }))
      s_.hardwareOnline = false;
    auftrag = auftragLocked();
    kopie = cloneProject(s_.project);
    tun(nachbarn.karteZentralenPruefenLocked);
  }
  // The result is kept and judged after reconcile(), which has to run either way: the interface is
  // already gone from the project in memory.
  base::Result<void> g = s_.projektLauf().auftragSchreiben(auftrag);
  reconcile();
  if (!g) {
    ende();
    return textAntwort(w, 500, g.error().message());
  }
  s_.logf("Interface entfernt: %s (%s)", itf.Name, id);
  ende();
  projektSenden(w, std::move(kopie));
}

// All ids are checked before the first change, so a refused request leaves the order as it was. A
// device left out of the list is no error. If the save fails, the old order is put back.
void Hardware::handleGeraeteReihenfolge(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  reihenfolgeAnfrage req;
  base::Result<std::string> body = r.body(kReihenfolgeKoerper);
  if (koerperZuGross(w, body)) return;
  if (!body || !json::unmarshal(*body, req) || !req.ids)
    return writeJSONError(
        w, 400, "reihenfolge_unlesbar",
        "Reihenfolge nicht lesbar — erwartet wird die Liste der Geräte-Kennungen.");
  const std::vector<std::string>& ids = *req.ids;
  // Bounds the work done under the lock, where each id is searched for among the interfaces.
  if (ids.size() > kReihenfolgeMax)
    return writeJSONError(w, 400, "reihenfolge_zu_lang", "Zu viele Einträge in der Reihenfolge.");
  std::string anzeige;
  project::File kopie;
  std::vector<std::string> neu;
  json::List<std::string> vorher;
  base::Result<project::Schreibauftrag> auftrag = base::fail("");
  {
    base::MutexLock lock(s_.mu);
    if (s_.simOn)
      return writeJSONError(w, 409, "sim_aktiv",
                            "Im Trockenbetrieb arbeitet die Simulation mit eigenen Geräten — die "
                            "Reihenfolge bitte nach dem Verlassen der Simulation ändern.");
    const auto& itfs = s_.project.Interfaces;
    std::set<std::string> gesehen;
    for (const std::string& id : ids) {
      // insert reports false for an id already seen: with a, b, a the third one ends the request.
      if (!gesehen.insert(id).second)
        return writeJSONError(w, 400, "reihenfolge_doppelt",
                              "Ein Gerät steht doppelt in der Reihenfolge.");
      if (std::none_of(itfs.begin(), itfs.end(),
                       [&](const project::Interface& i) { return i.ID == id; }))
        return writeJSONError(w, 400, "reihenfolge_unbekannt",
                              "Ein Gerät der Reihenfolge ist nicht (mehr) eingerichtet — bitte "
                              "die Seite neu laden.");
    }
    // Request and stored list go through the same function, so the comparison is between orders of
    // the same form. Equal orders are answered without a save.
    neu = project::GeraeteReihenfolgeIDs(itfs, ids);
    std::vector<std::string> alt = project::GeraeteReihenfolgeIDs(itfs, s_.project.GeraeteReihenfolge);
    if (neu == alt) return projektSenden(w, cloneProject(s_.project));
    // The stored list itself and not alt, so that putting it back restores exactly what was there.
    vorher = s_.project.GeraeteReihenfolge;
    s_.project.GeraeteReihenfolge = json::List<std::string>(neu);
    auftrag = auftragLocked();
    for (const std::string& id : neu) {
      auto it = std::find_if(itfs.begin(), itfs.end(),
                             [&](const project::Interface& i) { return i.ID == id; });
      // Each id in neu must belong to an existing interface, since the search result is used
      // directly. A blank name shows the id: "Halle" followed by a nameless device with id "g2"
      // gives "Halle · g2".
      std::string_view n = base::trimSpace(it->Name);
      if (!anzeige.empty()) anzeige += " · ";
      anzeige += n.empty() ? it->ID : std::string(n);
    }
    kopie = cloneProject(s_.project);
  }
  if (base::Result<void> g = s_.projektLauf().auftragSchreiben(auftrag); !g) {
    {
      base::MutexLock lock(s_.mu);
      // Unless another request changed the order meanwhile.
      if (s_.project.GeraeteReihenfolge == neu) s_.project.GeraeteReihenfolge = std::move(vorher);
    }
    return writeJSONError(w, 500, "speichern", g.error().message());
  }
  s_.logf("Geräte-Reihenfolge geändert: %s", anzeige);
  s_.logbuch().logbuchAppendServer(
      "system", "Geräte", base::sprintf("Reihenfolge der Geräte geändert: %s", anzeige), 1);
  projektSenden(w, std::move(kopie));
}

}  // namespace talvor::server
