// The embedded server: one object for the whole run of the process.
//
// Server owns the open project, the build record, the in-memory log and the route table, and
// its central lock `mu` guards the shared state. This header declares only the core; every
// area keeps its state in a part of its own (a class constructed from Server&, declared in the
// area's header, held here by unique_ptr with one accessor) and its methods in its own files.
//
// Locking: `mu` is held for short sections only; driver calls, waits on other tasks and file
// writes happen after it is released. A method whose name ends in `Locked` expects the caller
// to hold `mu` and never takes it; every other method that touches guarded fields takes it
// itself. The log ring's lock is a leaf and may be taken under `mu`.
//
// NewWithSirdalAdminToken is the program's constructor (called once by the desktop host);
// tests construct a Server with a ServerUmgebung of their own (clock, environment, process
// log, build record, project loader). Construction never fails: a project that cannot be
// loaded is replaced by a new default project.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/config_dir.h"
#include "base/error.h"
#include "base/format.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/rand.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "project/file.h"
#include "server/baustand.h"
#include "server/netzumfeld.h"
#include "server/prozess_log.h"
#include "server/sperren.h"

namespace talvor::project {
struct Ort;
}  // namespace talvor::project

namespace talvor::sirdal::driver {
class Registry;
}  // namespace talvor::sirdal::driver

namespace talvor::server {

class LogRing;
class Gleisplan;
class Zugriff;
class SirdalBetrieb;
class ProjektLauf;
class NetzZugang;
class Oberflaeche;
class Stroeme;
class Zustand;
class StaendeArbeiter;
class StaendeApi;
class ProjektApi;
class TreiberLaufzeit;
class Hardware;
class Logbuch;
class Diagnose;
class Follower;
class Weichen;
struct dispatchTabellen;
class Melder;
class Lok;
class Kurven;
class Eichfahrt;
class Messfahrten;
class simWorld;
class Bahnhoefe;
class Fahrauftraege;
class Fahrmodi;
class Automatik;
class Ablauf;
class Signale;
class Pravik;
class Betriebshalt;
class Bus;
class Wachen;
class RailComWacht;
class Analog;
class Modellzeit;
class Planpruefung;
class Decoder;
class Buehne;
class MfxKonfig;
class Firmware;
class Zubehoer;
class Portal;
class Sicherung;
class Fahrzeugimport;
class LokDb;
class LokWartung;
class Lokbilder;
class Licht;
class Update;

// A vehicle length the calibration run measured.
struct einmessLaenge {
  double LengthCm = 0;
};

// Loads the last project and normalises it for the program version at `now`.
using ProjektLader =
    std::function<base::Result<project::File>(std::string_view appVersion, base::Time now)>;

// The program's loader: the project at the default location ("last.dravotalvor" in the
// configuration folder).
ProjektLader letztesProjektLaden();

// What only tests replace in the self-update: whether this is Windows (the build's own platform
// when none) and the elevated start of the helper script. Never reachable from a setting, the
// environment or a route.
struct UpdateHaken {
  std::optional<bool> windows;
  std::function<base::Result<void>(const std::string& skript)> erhoehtStarten;
};

// What the server takes from its surroundings. Empty members mean the real thing.
struct ServerUmgebung {
  base::Clock* clock = nullptr;  // realClock()
  base::EnvLookup env;           // the process environment
  ProzessLog prozessLog;         // stderrLog()
  std::optional<baustand> bau;   // dieserBau()
  ProjektLader laden;            // letztesProjektLaden()
  // The liveness monitor's period (kLebenTakt); tests shorten it so a failure is seen in
  // seconds rather than racing other timers.
  std::optional<base::Duration> lebenTakt;
  // Sockets, adapters and broadcast targets; none: netzumfeldAus(env).
  std::optional<Netzumfeld> netz;
  UpdateHaken update;
};

// One route group: its name and the function that registers its paths.
struct httpFeature {
  std::string id;
  std::function<void(http::ServeMux&)> registerRoutes;
};

// The collector base sees every slot the parts and their neighbour tables declare while the
// constructor builds them; the constructor's wiring then fills them (see base/slot.h).
class Server : private base::SlotSammler {
 public:
  Server(std::string_view appVersion, std::string_view httpAddr, std::string_view adminToken,
         ServerUmgebung umgebung = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The handler of the whole chain; called once, after construction.
  http::Handler Routes();
  // The route groups in their fixed order.
  std::vector<httpFeature> routeFeatures();
  // The request log, the outermost layer: names API requests and slow answers in the
  // process log.
  http::Handler logRequests(http::Handler next);

  // Writes a line to the process log and to the log ring.
  template <class... Args>
  void logf(std::string_view format, const Args&... args) {
    logNachricht(base::sprintf(format, args...));
  }
  // Writes a line to the process log only.
  void prozessLog(std::string_view zeile);

  // The revision ETag of a list: holds the start time, so it never matches after a restart.
  std::string etagMitStart(std::string_view prefix, int64_t revision) const;

  // Where the open project is written and read (the workspace part decides); for every part
  // that saves under the central lock.
  project::Ort ortLocked() TALVOR_REQUIRES(mu);

  // Starts the background tasks in their order; stop() ends them in reverse order.
  void start();
  void stop();

  LogRing& logRing() { return *logRing_; }
  // Browser sessions, the session guard and the access routes.
  Zugriff& zugriff() { return *zugriff_; }
  SirdalBetrieb& sirdal() { return *sirdal_; }
  NetzZugang& netzZugang() { return *netzZugang_; }
  Zustand& zustand() { return *zustand_; }
  Stroeme& stroeme() { return *stroeme_; }
  Oberflaeche& oberflaeche() { return *oberflaeche_; }
  base::Clock& clock() { return clock_; }
  base::Duration lebenTakt() const { return lebenTakt_; }
  // Where the device search, the follow-up and the IP programming reach out.
  const Netzumfeld& netzumfeld() const { return netzumfeld_; }
  // The per-machine configuration folder ("" when the user's folder is unknown).
  const std::string& konfigOrdner() const { return konfigOrdner_; }
  // The environment the server was given (the home folder and the like).
  const base::EnvLookup& umgebung() const { return env_; }

  // Fixed for the run.
  const std::string appVersion;
  const std::string httpAddr;
  const baustand bau;
  const base::Time started;
  const std::string sirdalAdminToken;  // white space trimmed
  const bool dispatcherOn;
  // The route dispatcher. Only the follower engine task touches it, so it has no lock; the
  // engine replaces it on every world reset.
  std::unique_ptr<fahrstrasse::dispatcher> dispatcher;
  // The turnout tables of the engine's map as the dispatch world reads them; engine task only.
  std::shared_ptr<const dispatchTabellen> dispatchTab;

  // The central lock.
  base::Mutex mu{"mu", kRangZentral, base::LockKind::central};
  project::File project TALVOR_GUARDED_BY(mu);
  // Where the open project lives, the workspace folder and its settings file ("" for none).
  std::string projectPath TALVOR_GUARDED_BY(mu);
  std::string workspaceDir TALVOR_GUARDED_BY(mu);
  std::string workspaceConfigPath TALVOR_GUARDED_BY(mu);
  // The last project could not be loaded at start-up.
  bool startAnlageFehlt TALVOR_GUARDED_BY(mu) = false;
  // The dry run: on, working on the open project folder itself, the location it belongs to and
  // the real interfaces it keeps aside.
  bool simOn TALVOR_GUARDED_BY(mu) = false;
  bool simPlanGeteilt TALVOR_GUARDED_BY(mu) = false;
  std::string simRealPath TALVOR_GUARDED_BY(mu);
  std::vector<project::Interface> simEchteItfs TALVOR_GUARDED_BY(mu);
  // The simulated world of a running dry run (empty otherwise); the dry run sets it.
  std::shared_ptr<server::simWorld> simWorld TALVOR_GUARDED_BY(mu);
  // Ends the running world's tick and the simulated booster tick; later calls do nothing.
  std::function<void()> simStop TALVOR_GUARDED_BY(mu);
  // One world change at a time, and one simulated booster command after the other. A token is
  // a channel of capacity 1: holding it means having sent into it, so a second holder waits in
  // the send. Taken with no lock held and kept across the whole operation, also while it calls
  // parts whose locks must be taken alone, which a ranked lock could not be.
  base::Chan<base::Unit> simWechsel = base::Chan<base::Unit>::make(1);
  base::Chan<base::Unit> simBoosterReihe = base::Chan<base::Unit>::make(1);
  // The hardware is switched online (the hardware switch sets and clears it).
  bool hardwareOnline TALVOR_GUARDED_BY(mu) = false;
  // The driving map the train logic runs on, as the JSON text of its export ("" before the
  // first one). The follower engine's area sets it; the turnout checks read it.
  std::string followerTopoJSON TALVOR_GUARDED_BY(mu);
  // The driver registry; replaced as a whole, so a caller that took the old one finishes on it.
  std::shared_ptr<sirdal::driver::Registry> drivers TALVOR_GUARDED_BY(mu);
  // What the browser's full save must not undo: lengths the calibration run measured,
  // locomotives created on the server that browsers may not know yet, and deleted ones.
  // Filled by their areas, consumed (the first two) by the full save.
  std::map<std::string, einmessLaenge> einmessGuard TALVOR_GUARDED_BY(mu);
  std::map<std::string, bool> scanNewLocoGuard TALVOR_GUARDED_BY(mu);
  std::map<std::string, bool> locoTombstones TALVOR_GUARDED_BY(mu);

  ProjektLauf& projektLauf() { return *projektLauf_; }
  StaendeArbeiter& staende() { return *staende_; }
  StaendeApi& staendeApi() { return *staendeApi_; }
  ProjektApi& projektApi() { return *projektApi_; }
  // The track plan's revisions and history, the pins and the logo pictures.
  Gleisplan& gleisplan() { return *gleisplan_; }
  // The interfaces' run-time status, their devices and the driver registry.
  TreiberLaufzeit& treiber() { return *treiber_; }
  // The hardware switch, its guard, the follow-up and the interface endpoints.
  Hardware& hardware() { return *hardware_; }
  // The operator's logbook.
  Logbuch& logbuch() { return *logbuch_; }
  // The frame tap, the protocol capture and the flight recorder.
  Diagnose& diagnose() { return *diagnose_; }
  // The follower engine, its hub and change counters.
  Follower& follower() { return *follower_; }
  // Manual turnout commands, the pulse engine, the live accessory state, stored positions.
  Weichen& weichen() { return *weichen_; }
  // The feedback streams, their endpoints and the liveness monitor.
  Melder& melder() { return *melder_; }
  // Manual locomotive driving, the wire, consist memory, live locomotive state, remembered state.
  Lok& lok() { return *lok_; }
  // The learned speed curves: the curve log, the learning switch, the curve operations.
  Kurven& kurven() { return *kurven_; }
  // The calibration run with a reference locomotive and its endpoint.
  Eichfahrt& eichfahrt() { return *eichfahrt_; }
  Messfahrten& messfahrten() { return *messfahrten_; }
  Bahnhoefe& bahnhoefe() { return *bahnhoefe_; }
  // Drive orders, the stop answer and the drive-command queue with its sender.
  Fahrauftraege& fahrauftraege() { return *fahrauftraege_; }
  // Drive modes: the mode change, the "auto" event, wait reasons and the mode store.
  Fahrmodi& fahrmodi() { return *fahrmodi_; }
  // Stop rules of automatic trains: stop draws, stop room, reversal.
  Automatik& automatik() { return *automatik_; }
  // The automation's layout snapshot and the compiler's static checks.
  Ablauf& ablauf() { return *ablauf_; }
  Signale& signale() { return *signale_; }
  // The node devices: capability finders, the node list cache and its reads.
  Pravik& pravik() { return *pravik_; }
  // ALL HALT and its latch, the main switch, one station's track power, the drive locks and
  // the command stations' status reports.
  Betriebshalt& betriebshalt() { return *betriebshalt_; }
  // The module buses, the booster readings and the queries whether track power is off.
  Bus& bus() { return *bus_; }
  // The tick stamps, the tick and lock watches, the dead-man switch and the tick statistics.
  Wachen& wachen() { return *wachen_; }
  // RailCom numbers of trains, the self map, the RailCom-off filter and the guard's switch.
  RailComWacht& railcom() { return *railcom_; }
  // Analog locomotives: their checks, the ordering on save, stop locks and the booster check.
  Analog& analog() { return *analog_; }
  Modellzeit& modellzeit() { return *modellzeit_; }
  // The track plan check: its route and the hooks of its later steps.
  Planpruefung& planpruefung() { return *planpruefung_; }
  // Decoder programming: the CV routes, the programming-track pre-check, the job busy check.
  Decoder& decoder() { return *decoder_; }
  // Turntables and transfer tables: the turntable list, moving bridges, their routes.
  Buehne& buehne() { return *buehne_; }
  MfxKonfig& mfxKonfig() { return *mfxKonfig_; }
  // Firmware updates of devices and modules: the one firmware job and its routes.
  Firmware& firmware() { return *firmware_; }
  // Accessory articles, the decoder catalogue and assignments, the stations' turnout counting,
  // remembered accessory CV values and the decoder view.
  Zubehoer& zubehoer() { return *zubehoer_; }
  // The portal account, its routes and the device sign-in.
  Portal& portal() { return *portal_; }
  // The online backup of the open project, its versions, restore and fetch.
  Sicherung& sicherung() { return *sicherung_; }
  // The vehicle file import and the locomotive deletion.
  Fahrzeugimport& fahrzeugimport() { return *fahrzeugimport_; }
  // The vehicle database's views: tag selection, comparison, suggestions, new entries.
  LokDb& lokdb() { return *lokdb_; }
  // The locomotives' distance and running-time counters and their maintenance.
  LokWartung& lokWartung() { return *lokWartung_; }
  // The portal's picture library and the local picture store.
  Lokbilder& lokbilder() { return *lokbilder_; }
  // Lights, uncouplers and push buttons that switch directly.
  Licht& licht() { return *licht_; }
  // Self-update: the check, the update hints with the daily check, the install run.
  Update& update() { return *update_; }
  // The server's random source (dwell draws and the like); tests seed it.
  base::Rand& zufall() { return zufall_; }

  // Every slot of the parts and their neighbour tables as "<table>.<slot>", and whether the
  // constructor's wiring left it empty. Takes the central lock (for the window's neighbours,
  // which are built from the shared state on each use).
  std::vector<base::SlotStand> slotStaende() TALVOR_EXCLUDES(mu);

  // Handlers of the core.
  void handleDiagnosticsLog(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(mu);

 private:
  void logNachricht(std::string nachricht);
  void registerSystemRoutes(http::ServeMux& mux);
  void registerOperationRoutes(http::ServeMux& mux);
  // The constructor's own steps (server.cpp).
  void zustandsteileAnmelden();
  void startPfadeSetzen();
  void treiberRegistrierungAnlegen();
  void letzteZustandsteileAnmelden();
  void dispatcherWarnungMelden();
  // The joins between the areas, one function per receiving part (anschluesse.cpp): each hands
  // other areas' callbacks to that part's slots.
  void anschluesseFahrzeugimport();
  void anschluesseLokDb();
  void anschluesseFollowerFahrstrassen();
  void anschluesseFollowerTakt();
  void anschluesseFollowerFahrauftraege();
  void anschluesseFollowerBahnhoefe();
  void anschluesseWeichen();
  void anschluesseFahrauftraege();
  void anschluesseLok();
  void anschluesseHardware();
  void anschluesseMelder();
  void anschluessePortal();
  void anschluesseProjekt();
  void anschluesseStaende();
  void anschluesseKurven();

  base::Clock& clock_;
  base::Duration lebenTakt_;
  base::EnvLookup env_;
  Netzumfeld netzumfeld_;
  ProzessLog prozessLog_;
  std::string konfigOrdner_;
  std::unique_ptr<LogRing> logRing_;
  std::unique_ptr<Zugriff> zugriff_;
  std::unique_ptr<SirdalBetrieb> sirdal_;
  std::unique_ptr<NetzZugang> netzZugang_;
  std::unique_ptr<Zustand> zustand_;
  std::unique_ptr<Stroeme> stroeme_;
  std::unique_ptr<Oberflaeche> oberflaeche_;
  std::unique_ptr<ProjektLauf> projektLauf_;
  std::unique_ptr<StaendeArbeiter> staende_;
  std::unique_ptr<StaendeApi> staendeApi_;
  std::unique_ptr<ProjektApi> projektApi_;
  std::unique_ptr<Gleisplan> gleisplan_;
  std::unique_ptr<TreiberLaufzeit> treiber_;
  std::unique_ptr<Hardware> hardware_;
  std::unique_ptr<Logbuch> logbuch_;
  std::unique_ptr<Diagnose> diagnose_;
  std::unique_ptr<Follower> follower_;
  std::unique_ptr<Weichen> weichen_;
  std::unique_ptr<Melder> melder_;
  std::unique_ptr<Lok> lok_;
  std::unique_ptr<Kurven> kurven_;
  std::unique_ptr<Eichfahrt> eichfahrt_;
  std::unique_ptr<Messfahrten> messfahrten_;
  std::unique_ptr<Bahnhoefe> bahnhoefe_;
  std::unique_ptr<Fahrauftraege> fahrauftraege_;
  std::unique_ptr<Fahrmodi> fahrmodi_;
  std::unique_ptr<Automatik> automatik_;
  std::unique_ptr<Ablauf> ablauf_;
  std::unique_ptr<Signale> signale_;
  std::unique_ptr<Pravik> pravik_;
  std::unique_ptr<Betriebshalt> betriebshalt_;
  std::unique_ptr<Bus> bus_;
  std::unique_ptr<Wachen> wachen_;
  std::unique_ptr<RailComWacht> railcom_;
  std::unique_ptr<Analog> analog_;
  std::unique_ptr<Modellzeit> modellzeit_;
  std::unique_ptr<Planpruefung> planpruefung_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<Buehne> buehne_;
  std::unique_ptr<MfxKonfig> mfxKonfig_;
  std::unique_ptr<Firmware> firmware_;
  std::unique_ptr<Zubehoer> zubehoer_;
  std::unique_ptr<Portal> portal_;
  std::unique_ptr<Sicherung> sicherung_;
  std::unique_ptr<Fahrzeugimport> fahrzeugimport_;
  std::unique_ptr<LokDb> lokdb_;
  std::unique_ptr<LokWartung> lokWartung_;
  std::unique_ptr<Lokbilder> lokbilder_;
  std::unique_ptr<Licht> licht_;
  std::unique_ptr<Update> update_;
  base::Rand zufall_{base::Rand::randomSeed()};
};

// The program's server: version, bound listen address and admin token as the host gives them.
std::unique_ptr<Server> NewWithSirdalAdminToken(std::string_view appVersion,
                                                std::string_view httpAddr,
                                                std::string_view adminToken);

}  // namespace talvor::server
