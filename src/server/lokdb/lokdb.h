// The vehicle-database part of the server: the tag selection (project section "lokdb/v1" and
// the machine-wide default "lokdb.json"), the paged fetch of the database list, the parallel
// fetch of the linked entries' function keys, and the routes under "/api/lokdb/" that show
// the comparison, the link suggestions and the new entries.
//
// Locking: the account and the selection are read first, the portal is called with no lock
// held, and the vehicle lists are copied under the central lock only for the copy. The views
// are pure functions of those copies. The key fetches run in this part's task group and are
// joined before the request returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/http/handler.h"
#include "base/json.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "project/vehicles.h"
#include "server/lokdb/ansicht.h"
#include "server/lokdb/zeilen.h"
#include "server/portal/client.h"
#include "server/server.h"

namespace talvor::server {

class LokSync;

struct lokDbAuswahl {
  bool alle = false;
  json::List<int64_t> tags;
};
TALVOR_JSON_DECLARE(lokDbAuswahl);

struct lokDbStand {
  int64_t version = 1;
  bool alle = false;
  json::List<int64_t> tags;
  std::string seit;
};
TALVOR_JSON_DECLARE(lokDbStand);

inline constexpr int kLokDbSeiten = 50;
inline constexpr int kLokDbSeite = 100;
inline constexpr int kFkeyGleichzeitig = 6;

// "<config>/lokdb.json"; "" without a configuration folder.
std::string lokDbStandPfad(const std::string& konfigOrdner);
lokDbStand lokDbStandLesen(const std::string& konfigOrdner);
base::Result<void> lokDbStandSchreiben(const std::string& konfigOrdner, lokDbStand st);
// Creates a folder of the configuration (mode 0755) unless it exists.
base::Result<void> konfigUnterordnerAnlegen(const std::string& ordner);
std::vector<int64_t> saubereTagIDs(const std::vector<int64_t>& ids);
lokDbStand lokDbAuswahlWirksam(const lokDbStand& standard, bool eigene, bool alle,
                               const std::vector<int64_t>& tags);
std::string auswahlText(const lokDbStand& st);

base::Result<std::vector<lokDbEintrag>> lokDbAlleLoks(const base::Context& ctx, const portalClient& c,
                                                      const PortalAbfrage& abfrage, const std::string& token);

// Whether the request has that method; else answers 405 "Methode nicht erlaubt".
bool nurMethode(http::ResponseWriter& w, const http::Request& r, std::string_view methode);

// Whether the view shows wagons: the query parameter `art` is exactly "wagen".
bool lokDbArtAus(const http::Request& r);

// What every view starts with.
struct lokDbDaten {
  std::vector<lokDbEintrag> eintraege;
  std::vector<project::Loco> loks;
  std::vector<project::Wagon> wagen;
  lokFkeyKarte fkeys;
  lokDbStand auswahl;
  int64_t userId = 0;
  // Set on failure: writes the error reply.
  std::function<void(http::ResponseWriter&)> fehler;
};

// The side of the views a request names, made from a fetch.
struct lokDbSeite {
  std::vector<lokdbFahrzeug> fahrzeuge;
  std::vector<lokDbEintrag> eintraege;
};
lokDbSeite lokDbFahrzeugeUndEintraege(bool wagen, const lokDbDaten& d);

class LokDb {
 public:
  explicit LokDb(Server& s);
  ~LokDb();
  LokDb(const LokDb&) = delete;
  LokDb& operator=(const LokDb&) = delete;

  void registerLokDbRoutes(http::ServeMux& mux);
  // Starts the sync task in this part's task group; stop() cancels and joins it.
  void syncStarten();
  void stop();

  // The vehicle synchronisation: its run-time record, made once with this part.
  LokSync& sync() { return *sync_; }

  lokDbStand lokDbAuswahlLesen() TALVOR_EXCLUDES(s_.mu);
  std::vector<int64_t> lokDbEigeneTags() TALVOR_EXCLUDES(s_.mu);
  // Stores the project's selection and saves at once; the effective selection after it.
  base::Result<lokDbStand> lokDbAuswahlSchreiben(bool alle, const std::vector<int64_t>& tags)
      TALVOR_EXCLUDES(s_.mu);
  lokDbDaten lokDbHolen(const http::Request& r) TALVOR_EXCLUDES(s_.mu);
  lokFkeyKarte lokFkeysHolen(const base::Context& ctx, const std::string& token,
                             const std::vector<int64_t>& ids) TALVOR_EXCLUDES(s_.mu);

  // Creating database entries for local vehicles. One entry for the view, hung on `tags`
  // (those that took it come back); writes one process-log line.
  struct lokAngelegt {
    int64_t id = 0;
    std::vector<int64_t> tags;
  };
  base::Result<lokAngelegt> lokDbEinesAnlegen(const base::Context& ctx, const portalClient& c,
                                              const std::string& token, int64_t kategorie,
                                              const lokdbFahrzeug& f,
                                              const std::vector<int64_t>& tags)
      TALVOR_EXCLUDES(s_.mu);
  // The project's selected tags the account may write; none for "all" or no selection.
  std::vector<int64_t> lokAnhaengbareTags(const base::Context& ctx, const portalClient& c,
                                          const std::string& token) TALVOR_EXCLUDES(s_.mu);
  // Sends the function-key records of new entries (by entry id) in one sync up; only logged.
  void lokTastenNachtragen(const base::Context& ctx, const portalClient& c,
                           const std::string& token,
                           const std::map<int64_t, std::vector<json::Raw>>& tasten)
      TALVOR_EXCLUDES(s_.mu);

  void handleLokDbTags(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLokDbAuswahl(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLokDbAbgleich(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLokDbVorschlag(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLokDbNeu(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // The upload rows still open after the sync protections; empty: 0.
  base::Slot<int(const std::vector<lokdbFahrzeug>&, const std::vector<lokDbEintrag>&, const lokFkeyKarte&,
                 int64_t userId)>
      hinaufOffen{"hinaufOffen"};

 private:
  struct Ansicht {
    bool wagen = false;
    lokDbDaten daten;
    lokDbSeite seite;
  };
  // The fetch and the side of a view request; none when it answered already.
  std::optional<Ansicht> ansichtHolen(http::ResponseWriter& w, const http::Request& r) TALVOR_EXCLUDES(s_.mu);
  int hinaufOffenZahl(const lokDbSeite& seite, const lokDbDaten& d);
  Server& s_;
  std::unique_ptr<LokSync> sync_;
  base::TaskGroup tasks_;
};

}  // namespace talvor::server
