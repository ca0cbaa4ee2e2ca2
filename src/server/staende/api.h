// The snapshot API under "/api/staende": list the open project's snapshots, take one by hand,
// go back to one, delete and rename the user's snapshots, and compare a snapshot with the one
// before it and with the project as it is now.
//
// Every action that changes the snapshot folder runs through the worker's manual-action entry
// (arbeiter.h), so it takes turns with the automatic passes; the comparison only reads.
// Going back always takes the snapshot "vor dem Zurück auf …" of the present state first and
// restores nothing when that fails, so the state before a restore can always be reached again.
//
// Comparisons are kept in a cache of one project folder at a time: comparisons with the older
// snapshot keyed by the two ids (snapshot files never change), comparisons with the current
// project keyed by the chosen id and the change mark of the project files, so any save that
// changed them leads to a fresh comparison. Each table holds at most 64 entries and is emptied
// whole when full. The cache's lock is a leaf held alone; the central lock is taken only to read
// the hardware flag and the project path.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/staende_vergleich.h"
#include "server/sperren.h"

namespace talvor::server {

class Server;

struct standKopf {
  std::string ID;
  base::Time Zeit;
  std::string Name;
  std::string Anlass;
  int64_t Groesse = 0;
};

struct standDavor {
  std::string ID;
  base::Time Zeit;
};

struct standJetzt {
  project::StandUmfang umfang;
  std::string Zeit;
};

struct standVergleichAntwort {
  bool OK = true;
  standKopf Stand;
  std::optional<standDavor> Davor;
  std::optional<project::StandVergleich> VergleichDavor;
  project::StandVergleich VergleichJetzt;
  standJetzt Jetzt;
};

// Why a comparison could not be made.
enum class standVergleichFall {
  kKeinStand = 1,
  kListeNichtLesbar = 2,
  kStandNichtLesbar = 3,
  kAnlageNichtLesbar = 4
};
struct standVergleichFehler {
  standVergleichFall fall;
  base::Error grund;
};

class standVergleichSpeicher {
 public:
  static constexpr size_t kGrenze = 64;

  std::optional<project::StandVergleich> davorHolen(const std::string& folder,
                                                    const std::string& key) TALVOR_EXCLUDES(mu_);
  void davorMerken(const std::string& folder, const std::string& key,
                   const project::StandVergleich& v) TALVOR_EXCLUDES(mu_);
  struct Jetzt {
    project::StandVergleich vergleich;
    project::StandUmfang umfang;
  };
  std::optional<Jetzt> jetztHolen(const std::string& folder, const std::string& key)
      TALVOR_EXCLUDES(mu_);
  void jetztMerken(const std::string& folder, const std::string& key, const Jetzt& j)
      TALVOR_EXCLUDES(mu_);
  size_t jetztAnzahl() TALVOR_EXCLUDES(mu_);

 private:
  void fuerLocked(const std::string& folder) TALVOR_REQUIRES(mu_);

  base::Mutex mu_{"standVergleich", kRangStandVergleich, base::LockKind::alone};
  std::optional<std::string> folder_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, project::StandVergleich> davor_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, Jetzt> jetzt_ TALVOR_GUARDED_BY(mu_);
};

// "14.03. 09:05": day, month, hour and minute in the local zone.
std::string standZeitText(base::Time t);

class StaendeApi {
 public:
  explicit StaendeApi(Server& s);

  // The six paths, in the project route group.
  void registerRoutes(http::ServeMux& mux);

  void handleStaendeList(http::ResponseWriter& w, http::Request& r);
  void handleStandSichern(http::ResponseWriter& w, http::Request& r);
  void handleStandZurueck(http::ResponseWriter& w, http::Request& r);
  void handleStandLoeschen(http::ResponseWriter& w, http::Request& r);
  void handleStandUmbenennen(http::ResponseWriter& w, http::Request& r);
  void handleStandVergleich(http::ResponseWriter& w, http::Request& r);

  // The answer of the comparison route, or why there is none; reads only.
  struct VergleichErgebnis {
    std::optional<standVergleichAntwort> antwort;
    std::optional<standVergleichFehler> fehler;
  };
  VergleichErgebnis standVergleichFuer(const std::string& folder, const std::string& id);

  standVergleichSpeicher& speicher() { return speicher_; }

 private:
  template <class T>
  std::optional<std::string> standAnfrage(http::ResponseWriter& w, http::Request& r, T& anfrage);

  Server& s_;
  standVergleichSpeicher speicher_;
};

}  // namespace talvor::server
