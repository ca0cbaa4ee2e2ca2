// The vehicle import of the server: the upload route for vehicle files with the preview marks
// and the apply of a selection (matching by name and address, creating new vehicles, filling
// the gaps of existing ones), and the deletion of locomotives with their tombstones.
//
// Locking: reading the upload and the file happens before the central lock; under it only the
// matching, the apply loop with the train-length update, and the deletion's list change, rule
// clean-up and tombstones. The immediate save, the batch notice, the revision announcement and
// the log line follow after the release. Methods ending in `Locked` expect the lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json_codec.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/vehicles.h"
#include "server/fahrzeugimport/itrain.h"
#include "sirdal/drivers/cs3/lokliste.h"
#include "sirdal/drivers/ecos/lok.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr size_t kImportKoerper = 134217728;  // 128 MiB
inline constexpr size_t kLoeschKoerper = 65536;
// The answer (409) to an upload while another one is read or imported.
inline constexpr std::string_view kImportLaeuftText =
    "Es läuft bereits ein Fahrzeug-Import — bitte warten, bis er fertig ist.";

// A new vehicle id: the prefix and 16 URL-safe characters of 12 random bytes (or, when the
// random source fails, the UTC time to the nanosecond).
std::string lokSyncNeueID(std::string_view prefix);

// The JSON keys of a record type's field table.
std::set<std::string> jsonFeldnamen(const project::Loco*);
std::set<std::string> jsonFeldnamen(const project::Wagon*);

// The field call-out of one vehicle: {"ui": {"kind": "lokFelder"/"wagenFelder", "id", "felder":
// each key of `felder` that is a field of the record, with its current JSON value or null}}.
std::string lokSyncZuruf(const std::string& id, const project::Loco* lok,
                         const project::Wagon* wagen, const std::set<std::string>& felder);

// The member "ui" of a call-out built by lokSyncZuruf.
std::string lokSyncZurufUi(const std::string& zuruf);

// The text naming removed locomotives in the deletion's log line.
std::string locoLoeschText(const std::vector<std::string>& namen);

// One filled vehicle of an apply, as the protections need it.
struct importNachtrag {
  std::string id;
  std::optional<project::Loco> lokVorher, lokNachher;
  std::optional<project::Wagon> wagenVorher, wagenNachher;
  std::set<std::string> felder;
};

// An apply's counters and call-outs.
struct importBilanz {
  int64_t loks = 0, wagen = 0, nachgetragen = 0, unveraendert = 0, felder = 0, abweichend = 0;
  bool laengen = false;
  std::vector<std::string> zurufe;  // JSON objects
  std::map<std::string, base::Time> neu;
  std::vector<importNachtrag> gefuellt;
};

// The name keys and addresses of the project's vehicles of one kind, kept while an apply
// creates vehicles, so matching never walks the whole list again.
class importIndex {
 public:
  void hinzu(std::string_view name, int64_t adresse);
  // (index of the vehicle with the same name key and a fitting address, or -1; when that is -1,
  // the first vehicle with the address, or -1).
  std::pair<int64_t, int64_t> suchen(std::string_view name, int64_t adresse) const;

 private:
  int64_t n_ = 0;
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> namen_;  // (index, address)
  std::map<int64_t, int64_t> adressen_;                                    // first index
};

// One entry of the user's selection: "lok" or "wagen", the candidate's index, and what the
// browser expects ("nachtragen" for a vehicle marked as there already, else "neu").
struct importWahl {
  std::string Art;
  int64_t I = 0;
  std::string Aktion;
};
TALVOR_JSON_DECLARE(importWahl);

// The apply loop on a project (the caller holds the central lock for the server's): each
// selected candidate fills the gaps of the vehicle it matches or becomes a new one; a candidate
// named twice counts once. Vehicles created by earlier entries take part in later matches.
importBilanz importAnwenden(project::File& p, const itrainKandidaten& k,
                           const std::vector<importWahl>& wahl, base::Time jetzt);

// Creates the vehicle (index -1) or fills the gaps of the project vehicle at the index, and
// updates the tally. Requires: the central lock held for the server's project, which is loaded.
void importLokBeiLocked(project::File& p, int64_t index, const std::string& aktion,
                        importBilanz& bilanz, base::Time jetzt, project::Loco k);
void importWagenBeiLocked(project::File& p, int64_t index, const std::string& aktion,
                          importBilanz& bilanz, base::Time jetzt, project::Wagon k);

// The apply's answer: {"ok": true, the tally's counters, "zurufe": its call-outs or null}.
std::string importAntwortJSON(const importBilanz& b);

class Fahrzeugimport {
 public:
  explicit Fahrzeugimport(Server& s);
  Fahrzeugimport(const Fahrzeugimport&) = delete;
  Fahrzeugimport& operator=(const Fahrzeugimport&) = delete;

  void registerRoutes(http::ServeMux& mux);
  void handleLocoImport(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoDelete(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleCS3ImportLocos(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoMfxRefresh(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleECoSImportLocos(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // How the station imports reach the stations: the lists (8 s each) and the ECoS pictures.
  // Tests script them; the constructor sets the drivers' own.
  std::function<base::Result<std::vector<sirdal::drivers::cs3::Lok>>(const std::string& host)>
      cs3ListeHolen;
  std::function<base::Result<std::vector<sirdal::drivers::ecos::Lok>>(const std::string& host)>
      ecosListeHolen;
  std::function<std::map<std::string, std::string>(
      const std::string& host, const std::vector<sirdal::drivers::ecos::Lok>& liste)>
      ecosBilderHolen;

  // Whether an upload holds the route now (a test waits for its first upload to hold it).
  bool importLaeuft() const { return importLaeuft_.load(); }

  // Sends one transient "ui" event with the call-outs; none when the list is empty.
  void fahrzeugeSammelRufen(const std::vector<std::string>& zurufe);

  // The Z21-app import: true when it took the file and answered. `auswahl` is the form's
  // selection, empty for the preview.
  base::Slot<bool(http::ResponseWriter& w, const std::string& auswahl, const std::string& daten,
                  const std::string& dateiname)>
      z21AppVersuchen{"z21AppVersuchen"};
  // Records the new-vehicle deadlines and the field protections of an apply while the
  // vehicle-database link runs; empty while there is none, so nothing is recorded.
  base::Slot<void(const importBilanz& bilanz, base::Time zeit)> importVermerkenLocked{
      "importVermerkenLocked"};

 private:
  void ecosVorschau(http::ResponseWriter& w, const std::string& itf,
                    const std::vector<sirdal::drivers::ecos::Lok>& liste) TALVOR_EXCLUDES(s_.mu);
  // `wahl`: (object id, "lok" or "wagen" or anything else) in the request's order.
  void ecosUebernehmen(http::ResponseWriter& w, const std::string& itf,
                       const std::vector<sirdal::drivers::ecos::Lok>& liste,
                       const std::map<std::string, std::string>& bilder,
                       const std::vector<std::pair<int64_t, std::string>>& wahl)
      TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  // An upload is being read or imported: at most one at a time, each held in memory once.
  std::atomic<bool> importLaeuft_{false};
};

}  // namespace talvor::server
