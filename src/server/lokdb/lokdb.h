// The vehicle-database part of the server: the tag selection (project section "lokdb/v1" and
// the machine-wide default "lokdb.json"), the paged fetch of the database list, the parallel
// fetch of the linked entries' function keys, and the routes under "/api/lokdb/" that show
// the comparison, the link suggestions, the new entries and the upload, and that create
// database entries for unlinked vehicles (linked in the project as each is created).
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

// What a portal request of the database views and decisions answers without an account token.
inline constexpr std::string_view kLokDbNichtAngemeldet =
    "Für den Abgleich muss die Anlage am Portal angemeldet sein (System → Kaspen-Konto).";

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

// The entry record of a new database entry for the vehicle; `kategorie` stands in for a
// vehicle without category.
json::Raw lokAnlegenDaten(int64_t kategorie, const lokdbFahrzeug& f);
// The process log's tail naming the tags a new entry was hung on; "" for none.
std::string lokTagsText(const std::vector<int64_t>& tags);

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
    std::vector<int64_t> tags{};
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
  // The sync's questions and the user's answers to them.
  void handleLokDbAbgleichStand(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLokDbKonflikt(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  void handleLokDbAnlegen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // The upload view: GET shows the rows, POST sends the ticked fields.
  void handleLokDbHinauf(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void lokDbHinaufZeigen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void lokDbHinaufSchicken(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

 private:
  struct Ansicht {
    bool wagen = false;
    lokDbDaten daten;
    lokDbSeite seite;
  };
  // The fetch and the side of a view request; none when it answered already.
  std::optional<Ansicht> ansichtHolen(http::ResponseWriter& w, const http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // The upload rows of the side still open after the sync state's agreed groups.
  std::vector<lokHinaufZeile> hinaufZeilenOffen(const lokDbSeite& seite, const lokDbDaten& d)
      TALVOR_EXCLUDES(s_.mu);
  // Links the created entry to its vehicle when that is still in the project `pfad` without
  // a link, and asks for the delayed save.
  void verknuepfen(const std::string& pfad, bool wagen, const std::string& fzId, int64_t lokId)
      TALVOR_EXCLUDES(s_.mu);
  Server& s_;
  std::unique_ptr<LokSync> sync_;
  base::TaskGroup tasks_;
};

}  // namespace talvor::server
