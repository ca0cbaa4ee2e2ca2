// The online backup of the open project to the user's portal account: the per-project setting
// (section "sicherung/v1"), the per-computer note of the version each portal project was last
// in step with, set-up, backup runs with change detection and conflicts, runs on occasions and
// at exit, the version list, restoring a version and fetching a layout from the account.
//
// Every portal call runs outside the central lock: the section is read and written under it and
// released before the portal is asked. The note has its own mutex, never held during a portal
// call. A run changes the open project only where it restores or fetches, and then only through
// the project save and switch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "project/file.h"
#include "server/portal/client.h"
#include "server/portal/versionen.h"
#include "server/sicherung/ergebnis.h"
#include "server/server.h"
#include "server/sperren.h"

namespace talvor::http {
class ServeMux;
class ResponseWriter;
class Request;
}  // namespace talvor::http

namespace talvor::server {

inline constexpr std::string_view kSicherungAbschnitt = "sicherung/v1";
inline constexpr std::string_view kSicherungNotizDatei = "projekt-sicherung.json";

// The section "sicherung/v1".
struct sicherungProjekt {
  bool Aus = false;
  int64_t ProjektID = 0;
  std::string Name{};
};
TALVOR_JSON_DECLARE(sicherungProjekt);

struct SicherungNeuer {
  int64_t ID = 0;
  std::string Angelegt{};
  std::string Geraet{};
};
TALVOR_JSON_DECLARE(SicherungNeuer);

struct SicherungStand {
  bool Aus = false;
  bool Angemeldet = false;
  int64_t ProjektID = 0;
  std::string Name{};
  std::string Zuletzt{};
  int64_t Fassungen = 0;
  bool Aktuell = false;
  std::string Fehler{};
  std::optional<SicherungNeuer> Neuer{};
  bool Fehlt = false;
  json::List<PortalProjekt> Projekte{};
};
TALVOR_JSON_DECLARE(SicherungStand);

// The portal project number a project's section carries; 0 when none or unreadable.
int64_t sicherungProjektIDVon(const project::File* projekt);
// Vehicles whose picture is locked and has no data.
int fehlendeGesperrteBilder(const project::File& projekt);
// A project read only to take pictures from: a project folder (its "anlage.json" alone) or a
// ".dravotalvor" container; none for anything else or any read error.
std::optional<project::File> lokaleAnlageLesen(const std::string& pfad, bool ordner);
// The local copy at the path; none when nothing exists there.
std::optional<project::File> anlageAmOrtLesen(const std::string& pfad);
// The folder name a portal project's name becomes: the safe file name, with control
// characters as "_" and a device name of the other desktop system given a trailing "_".
std::string sicherungOrdnerName(std::string_view name);
// "day.month. hours:minutes" of a portal time "year-month-day hours:minutes:seconds"; the text
// itself when it does not read so.
std::string sicherungZeitKurz(std::string_view angelegt);

class Sicherung {
 public:
  explicit Sicherung(Server& s);
  Sicherung(const Sicherung&) = delete;
  Sicherung& operator=(const Sicherung&) = delete;

  void registerRoutes(http::ServeMux& mux);

  sicherungProjekt sicherungProjektLesen() TALVOR_EXCLUDES(s_.mu);
  base::Result<void> sicherungProjektSchreiben(const sicherungProjekt& p) TALVOR_EXCLUDES(s_.mu);

  // The note's path, "" when the system names no configuration folder.
  std::string sicherungNotizPfad() const;
  json::Map<std::string, int64_t> sicherungNotizLesen() TALVOR_EXCLUDES(notizMu_);
  int64_t sicherungBasis(int64_t projektId) TALVOR_EXCLUDES(notizMu_);
  void sicherungBasisMerken(int64_t projektId, int64_t fassungId) TALVOR_EXCLUDES(notizMu_);

  struct Nachfrage {
    int64_t hoechste = 0;
    bool weg = false;
  };
  base::Result<Nachfrage> sicherungNachfragen(const base::Context& ctx, const portalClient& c,
                                              int64_t projektId, const std::string& token);
  base::Result<sicherungProjekt> sicherungEinrichten(const base::Context& ctx,
                                                     const std::string& name);
  base::Result<SicherungErgebnis> sichernUeber(const base::Context& ctx, const std::string& notiz,
                                               int64_t ueber);
  // A run with its own 5 s deadline that only logs; never fails its caller.
  void sicherungBeiGelegenheit(const std::string& notiz);
  // The local snapshot and the backup at exit.
  void SicherungBeimBeenden();
  SicherungStand sicherungStand(const base::Context& ctx);
  std::optional<SicherungNeuer> sicherungNeuerFuer(const base::Context& ctx, const portalClient& c,
                                                   const std::string& token, const PortalProjekt& p);
  std::string sicherungUeberNotiz(const base::Context& ctx, int64_t projektId, int64_t ueber,
                                  const std::string& token);

  // Restore and fetch.
  struct Zurueckgeholt {
    std::string exportPfad;
    std::optional<base::Error> fehler;
  };
  Zurueckgeholt standZurueckholen(const base::Context& ctx, int64_t fassungId)
      TALVOR_EXCLUDES(s_.mu);
  base::Result<std::string> lokalerSicherheitsExport() TALVOR_EXCLUDES(s_.mu);
  base::Result<std::string> projektAusDatenbankLaden(const base::Context& ctx, int64_t projektId)
      TALVOR_EXCLUDES(s_.mu);
  int gesperrteBilderAusDemOrdner(const std::string& ordner, int64_t projektId,
                                  project::File& geholt) TALVOR_EXCLUDES(s_.mu);

  void handleStand(http::ResponseWriter& w, http::Request& r);
  void handleSchalter(http::ResponseWriter& w, http::Request& r);
  void handleEinrichten(http::ResponseWriter& w, http::Request& r);
  void handleJetzt(http::ResponseWriter& w, http::Request& r);
  void handleStaende(http::ResponseWriter& w, http::Request& r);
  void handleHolen(http::ResponseWriter& w, http::Request& r);
  void handleLaden(http::ResponseWriter& w, http::Request& r);

 private:
  std::string token();
  portalClient client();
  // The note as a map; the caller holds the note's mutex.
  json::Map<std::string, int64_t> notizLesenLocked() TALVOR_REQUIRES(notizMu_);
  // A version's bytes after checking their size and checksum against the versions list.
  base::Result<std::string> fassungHolen(const base::Context& ctx, const portalClient& c,
                                         int64_t projektId, int64_t fassungId,
                                         const std::string& token);

  Server& s_;
  base::Mutex notizMu_{"sicherungNotiz.mu", kRangSicherungNotiz};
  bool altUebernommen_ TALVOR_GUARDED_BY(notizMu_) = false;
};

}  // namespace talvor::server
