// Locomotive maintenance: the distance and running-time counters every locomotive of a moving
// train collects, their store in the project section "lokZaehler/v1", the background loop that
// reports the driven usage to the portal's vehicle database and fetches the maintenance status,
// the due marks with their logbook entries, the one-time default of 40 h running time, and the
// routes under "/api/lokwartung".
//
// Locking: the counters, the fetched statuses and the refused database ids are guarded by the
// central lock and belong to one project (its path and `created` joined by "|"); the first use
// after a switch rebinds them. Portal calls run without the central lock; their results are
// applied under it only while the project is unchanged. Passes and maintenance writes are
// serialised by the token `lauf`, taken with no lock held; a background pass never waits for it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/vehicles.h"
#include "server/server.h"

namespace talvor::http {
class ServeMux;
}

namespace talvor::server {

inline constexpr base::Duration kLokWartungErsterLauf = std::chrono::seconds(45);
inline constexpr base::Duration kLokWartungTakt = std::chrono::minutes(10);
inline constexpr base::Duration kLokZaehlerSichernTakt = std::chrono::seconds(60);
inline constexpr base::Duration kLokWartungPortalFrist = std::chrono::seconds(20);
inline constexpr int64_t kLokWartungVorgabeSekunden = 144000;
inline constexpr size_t kLokWartungEintragenKoerper = 8192;
inline constexpr size_t kLokWartungEntfernenKoerper = 4096;

inline constexpr std::string_view kLokZaehlerAbschnitt = "lokZaehler/v1";
inline constexpr std::string_view kLokWartungVorgabeAbschnitt = "lokWartungVorgabe/v1";

// The counters of one locomotive.
struct lokZaehlerStand {
  double offenMeter = 0;
  double offenSekunden = 0;
  double meter = 0;
  double sekunden = 0;
  bool faelligGemeldet = false;
};
TALVOR_JSON_DECLARE(lokZaehlerStand);

struct lokWartungMass {
  int64_t verbraucht = 0;
  int64_t intervall = 0;
  int64_t rest = 0;
  bool faellig = false;
};
TALVOR_JSON_DECLARE(lokWartungMass);

struct lokWartungEintrag {
  int64_t id = 0;
  std::string zeitpunkt;
  int64_t meterstand = 0;
  int64_t laufzeit_s = 0;
  std::string notiz;
};
TALVOR_JSON_DECLARE(lokWartungEintrag);

// The portal's totals, also the answer of an accepted usage report.
struct lokWartungZaehler {
  int64_t meter_gesamt = 0;
  int64_t laufzeit_s = 0;
};
TALVOR_JSON_DECLARE(lokWartungZaehler);

struct lokWartungSeit {
  std::string zeitpunkt;
  int64_t meter = 0;
  int64_t sekunden = 0;
};
TALVOR_JSON_DECLARE(lokWartungSeit);

// The maintenance status of one locomotive as the portal gives it, with `lokId` and `geholt`
// set here.
struct lokWartungStand {
  int64_t lokId = 0;
  bool faellig = false;
  json::Map<std::string, lokWartungMass> masse;
  lokWartungZaehler zaehler;
  std::optional<lokWartungEintrag> letzte;
  lokWartungSeit seit;
  json::List<lokWartungEintrag> entries;
  std::string geholt;
};
TALVOR_JSON_DECLARE(lokWartungStand);

// One row of the maintenance answer.
struct lokWartungZeile {
  int64_t lokId = 0;
  bool intervalle = false;
  double offenMeter = 0;
  double offenSekunden = 0;
  double meter = 0;
  double sekunden = 0;
  bool faellig = false;
  std::optional<lokWartungStand> stand;
};
TALVOR_JSON_DECLARE(lokWartungZeile);

struct lokWartungAntwortDaten {
  json::Map<std::string, lokWartungZeile> loks =
      json::Map<std::string, lokWartungZeile>::makeEmpty();
  bool angemeldet = false;
  std::string hinweis;  // set only when a written change could not be fetched back
};
TALVOR_JSON_DECLARE(lokWartungAntwortDaten);

struct lokWartungVorgabe {
  std::string am;
  int64_t loks = 0;
};
TALVOR_JSON_DECLARE(lokWartungVorgabe);

// Metres to 0.01, seconds to 0.1, halves away from zero; the due mark unchanged.
lokZaehlerStand lokZaehlerRund(lokZaehlerStand z);
// The reason text of a due status ("Wartung fällig — …").
std::string lokWartungGrund(const lokWartungStand& st);
// Equal but for `geholt`; two missing are equal.
bool lokWartungGleich(const lokWartungStand* a, const lokWartungStand* b);

// The date rule of a new entry at `now` (local zone): the time to send ("" for the portal's
// own), the display date ("" for none), and whether the text is valid.
struct lokWartungZeitpunktErgebnis {
  std::string senden;
  std::string anzeige;
  bool ok = false;
};
lokWartungZeitpunktErgebnis lokWartungZeitpunkt(std::string_view text, base::Time now);

// Answers a failed portal call of the maintenance routes.
void lokWartungFehler(http::ResponseWriter& w, const base::Error& e);

class LokWartung {
 public:
  explicit LokWartung(Server& s);
  ~LokWartung();
  LokWartung(const LokWartung&) = delete;
  LokWartung& operator=(const LokWartung&) = delete;

  // Starts the loop once; stop() ends it and joins every pass.
  void start();
  void stop();

  // --- Counters ---
  // Called by the follower tick for each moving train (central lock held, checked at run time).
  void lokZaehlenLocked(const project::Train& train, double cm, double s);
  // Binds the record to the open project; the new project's counters come from its section.
  void anlageFuerLocked() TALVOR_REQUIRES(s_.mu);
  struct zaehlerWerte {
    bool faellig = false;
    double offenMeter = 0, offenSekunden = 0, meter = 0, sekunden = 0;
  };
  zaehlerWerte lokZaehlerFuerLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);
  // Writes the rounded counters into the section; called by both project saves (central lock
  // held, checked at run time: the saves name it through their own server reference).
  void lokZaehlerAblegenLocked();
  // Asks for the delayed save when the counters changed.
  void lokZaehlerSichern() TALVOR_EXCLUDES(s_.mu);

  // --- Sync with the portal ---
  // Raises the wake-up signal without ever waiting; a pending one absorbs it.
  void wecken();
  base::Result<void> lokWartungDurchgang(const std::string& filter, bool warten)
      TALVOR_EXCLUDES(s_.mu);
  base::Result<void> lokZaehlerMelden(const base::Context& ctx, const std::string& filter,
                                      const std::string& token) TALVOR_EXCLUDES(s_.mu);
  base::Result<void> lokWartungHolen(const base::Context& ctx, const std::string& filter,
                                     const std::string& token) TALVOR_EXCLUDES(s_.mu);
  void lokWartungZuruf();
  void lokWartungMarkeLocked(const std::string& id, const std::string& name,
                             const lokWartungStand& st) TALVOR_REQUIRES(s_.mu);
  void lokWartungVorgabeEinmal(const std::string& grund) TALVOR_EXCLUDES(s_.mu);

  // --- Routes ---
  void registerLokWartungRoutes(http::ServeMux& mux);
  void handleLokWartung(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLokWartungEintragen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLokWartungEntfernen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  lokWartungAntwortDaten lokWartungAntwort() TALVOR_EXCLUDES(s_.mu);

  // The key the maps belong to, and whether the counters changed since the last store.
  std::string fuerLesen() TALVOR_EXCLUDES(s_.mu);
  bool geaendertLesen() TALVOR_EXCLUDES(s_.mu);
  std::optional<lokWartungStand> standLesen(const std::string& id) TALVOR_EXCLUDES(s_.mu);

  // The wake-up signal of the loop (capacity 1).
  const base::Chan<base::Unit> wecker = base::Chan<base::Unit>::make(1);

 private:
  // The loop of the part's task group.
  struct lokWartungTakte {
    base::Timer erst;
    base::Ticker takt;
    base::Ticker sichern;
  };
  void lokWartungSchleife(const base::Context& ctx, const lokWartungTakte& t);
  // `lauf`: holding it means having sent into it. Waits only with `warten`, bounded by `ctx`.
  bool laufNehmen(const base::Context& ctx, bool warten);
  void laufFreigeben();
  // The project key: path "|" created; "" without a project.
  bool schluesselGleichLocked(std::string_view key) const TALVOR_REQUIRES(s_.mu);
  std::string schluesselLocked() const TALVOR_REQUIRES(s_.mu);
  struct lokWahl {
    int64_t lokId = 0;
    std::string name;
    std::string token;
    bool ok = false;
  };
  // Finds a linked locomotive or answers 404 / 409.
  lokWahl lokWartungLok(http::ResponseWriter& w, const std::string& id) TALVOR_EXCLUDES(s_.mu);
  // A write's checks after the body: the locomotive, the sign-in (428); then takes `lauf`,
  // which the caller gives back. Not ok: answered.
  lokWahl schreibenVorbereiten(http::ResponseWriter& w, http::Request& r, const std::string& id)
      TALVOR_EXCLUDES(s_.mu);
  void antwortSchreiben(http::ResponseWriter& w, const std::string& hinweis);

  Server& s_;
  std::string fuer_ TALVOR_GUARDED_BY(s_.mu);
  bool gebunden_ TALVOR_GUARDED_BY(s_.mu) = false;
  std::map<std::string, lokZaehlerStand, std::less<>> zaehler_ TALVOR_GUARDED_BY(s_.mu);
  bool geaendert_ TALVOR_GUARDED_BY(s_.mu) = false;
  std::map<std::string, lokWartungStand> stand_ TALVOR_GUARDED_BY(s_.mu);
  std::map<int64_t, std::string> gesperrt_ TALVOR_GUARDED_BY(s_.mu);
  const base::Chan<base::Unit> lauf_ = base::Chan<base::Unit>::make(1);
  bool gestartet_ = false;
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::server
