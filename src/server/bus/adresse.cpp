// The address of a new module: sent as a broadcast that only a module in programming mode
// takes, so exactly one (or none the list shows) may wait and the address must be free; then the
// module list is read until a module answers at the new address.
#include <memory>

#include "base/json_record.h"
#include "dravo/packet.h"
#include "server/antwort.h"
#include "server/bus/abruf.h"
#include "server/bus/wartung.h"

namespace talvor::server {

namespace db = sirdal::dravobus;
using namespace std::chrono_literals;

namespace {

constexpr base::Duration kNachpruefFrist = 8s;
constexpr base::Duration kNachpruefTakt = 1s;

struct adressAntwort {
  bool ok = true;
  bool bestaetigt = false;
  db::State state;
};
TALVOR_JSON_FIELDS(adressAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(bestaetigt, "bestaetigt"),
                   TALVOR_FIELD(state, "state"));

const db::Module* ersterAn(const std::vector<db::Module>& liste, int64_t adresse) {
  for (const db::Module& m : liste)
    if (m.Address == adresse) return &m;
  return nullptr;
}

// The interface may still be polled and no module update holds its bus.
bool nochFrei(Server& s, const std::string& id) {
  return s.bus().busTargetForPoll(id).has_value() && !busExklusivBelegt(s, id);
}

// Whether a module of the expected type (0: any) answers at the address within 8 s, and the
// state afterwards: a fresh inventory while the bus is free, else the stored one.
std::pair<bool, db::State> adresseNachpruefen(Server& s, const busZiel& z, int64_t adresse,
                                              int64_t typ) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  const std::string& id = z.itf.ID;
  const db::Endpoint ep = z.endpoint();
  const base::Time frist = s.clock().now().add(kNachpruefFrist);
  bool bestaetigt = false;
  while (!bestaetigt && s.clock().now().before(frist) && nochFrei(s, id)) {
    s.clock().sleep(kNachpruefTakt);
    base::Result<std::vector<db::Module>> liste = z.client->ModuleFlags(ep);
    if (!liste) continue;
    const db::Module* m = ersterAn(*liste, adresse);
    bestaetigt = m && !m->WaitingForAddress && !m->Bootloader && (typ == 0 || m->Type == typ);
  }
  Bus::StatePtr gespeichert;
  {
    base::MutexLock lock(s.mu);
    gespeichert = s.bus().busStateLocked(id);
  }
  db::State ergebnis = gespeichert ? *gespeichert : db::State{};
  if (!nochFrei(s, id)) return {bestaetigt, std::move(ergebnis)};
  base::Result<db::State> inv = z.client->LoadInventory(ep, id);
  if (!inv) return {bestaetigt, std::move(ergebnis)};
  carryBoosterConfigs(*inv, ergebnis);
  auto neu = std::make_shared<const db::State>(std::move(*inv));
  s.bus().storeDravoBusState(id, neu);
  return {bestaetigt, *neu};
}

void handleModuleAddress(Server& s, http::ResponseWriter& w, http::Request& r) {
  std::optional<wartungAnfrage> req = decodeWartungRequest(w, r);
  if (!req) return;
  const int64_t adresse = req->address;
  if (adresse < 1 || adresse > 63)
    return textAntwort(w, 400, "Die Bus-Adresse muss zwischen 1 und 63 liegen.");
  std::optional<busZiel> z = ostrelForBus(s, w, req->id);
  if (!z || !busFreiFuerWartung(s, w, req->id)) return;
  const std::string name = s.bus().interfaceName(req->id);
  base::Result<std::vector<db::Module>> liste = z->client->ModuleFlags(z->endpoint());
  if (!liste) {
    s.logf("Bus-Adresse %d an %s: Modulliste nicht lesbar, nichts gesendet: %v", adresse, name,
           liste.error());
    return textAntwort(w, 502,
                       "Die Modulliste des Ostrels ließ sich gerade nicht lesen — nichts "
                       "gesendet. Bitte noch einmal versuchen.");
  }
  int64_t typ = 0;
  int wartende = 0;
  for (const db::Module& m : *liste)
    if (m.WaitingForAddress) {
      ++wartende;
      typ = m.Type;
    }
  if (wartende > 1)
    return textAntwort(w, 409,
                       "Mehrere Module sind im Programmiermodus — sie bekämen alle dieselbe "
                       "Adresse. Bitte nur eines.");
  if (wartende == 0)
    s.logf("Bus-Adresse %d an %s: kein Modul meldet sich im Programmiermodus — Rundruf trotzdem.",
           adresse, name);
  if (const db::Module* da = ersterAn(*liste, adresse); da && !da->WaitingForAddress)
    return textAntwort(w, 409, "Die gewählte Adresse ist schon belegt.");
  if (base::Result<void> ok = z->client->AssignModuleAddress(z->endpoint(), adresse); !ok) {
    if (ok.error().is(dravo::kNACKAbgelehnt)) {
      s.logf("Bus-Adresse %d an %s abgelehnt: %v", adresse, name, ok.error());
      return textAntwort(w, 502, "Der Ostrel hat die Adressvergabe abgelehnt — nichts gesendet.");
    }
    // The broadcast may have arrived all the same.
    s.logf("Bus-Adresse %d an %s: keine Bestätigung vom Ostrel (%v) — Nachprüfung im Bestand.",
           adresse, name, ok.error());
  } else {
    s.logf("Bus-Adresse %d an %s gesendet (Rundruf) — Nachprüfung im Bestand.", adresse, name);
  }
  auto [bestaetigt, st] = adresseNachpruefen(s, *z, adresse, typ);
  if (bestaetigt)
    s.logf("Bus-Adresse %d an %s übernommen.", adresse, name);
  else
    s.logf(
        "Bus-Adresse %d an %s nicht bestätigt — das Modul taucht im Bestand nicht unter der "
        "neuen Adresse auf.",
        adresse, name);
  writeJSON(w, adressAntwort{.bestaetigt = bestaetigt, .state = std::move(st)});
}

}  // namespace

void adressRouteRegistrieren(Server& s, http::ServeMux& mux) {
  busRoute(s, mux, "/api/interfaces/dravobus/module/address", handleModuleAddress);
}

}  // namespace talvor::server
