#include "server/server.h"

#include <cassert>

#include "base/nutzertext.h"
#include "base/steuerzeichen.h"
#include "base/text_trim.h"
#include "project/container.h"
#include "project/kurven.h"
#include "project/normalize.h"
#include "server/ablauf/ablauf.h"
#include "server/analog/analog.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/firmware/firmware.h"
#include "server/portal/lokbilder.h"
#include "server/portal/portal.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync_schutz.h"
#include "server/lokwartung/lokwartung.h"
#include "server/sicherung/sicherung.h"
#include "server/update/update.h"
#include "server/modellzeit/modellzeit.h"
#include "server/decoder/decoder.h"
#include "server/buehne/buehne.h"
#include "server/decoder/kennung.h"
#include "server/automatik/automatik.h"
#include "server/betrieb/halt.h"
#include "server/betrieb/optionen.h"
#include "server/bus/bus.h"
#include "server/diagnose/diagnose.h"
#include "server/eichfahrt/eichfahrt.h"
#include "server/einmessen/einmessen.h"
#include "server/etag.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahren/stromlos.h"
#include "server/fahren/tempo.h"
#include "server/fahrstrasse/abfahrt.h"
#include "server/fahrstrasse/buchen.h"
#include "server/fahrstrasse/fahrzeug.h"
#include "server/fahrstrasse/fenster_server.h"
#include "server/fahrstrasse/heck.h"
#include "server/fahrstrasse/mitbuchen_server.h"
#include "server/fahrstrasse/routen.h"
#include "server/fahrstrasse/umweg.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/auskunft.h"
#include "server/follower/follower.h"
#include "server/follower/plan.h"
#include "server/follower/railcom_wacht.h"
#include "server/gleisplan/plan.h"
#include "server/kurven/kurven.h"
#include "server/kurven/paket.h"
#include "server/kurven/rest.h"
#include "server/log_ring.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/licht/licht.h"
#include "server/messfahrt/messfahrt.h"
#include "server/netz/zugang.h"
#include "server/pravik/pravik.h"
#include "server/projekt/api.h"
#include "server/projekt/lauf.h"
#include "server/projekt/workspace.h"
#include "server/signale/signale.h"
#include "server/sim/sim.h"
#include "server/sirdal/betrieb.h"
#include "server/staende/api.h"
#include "server/staende/arbeiter.h"
#include "server/tabellen.h"
#include "server/treiber/hardware.h"
#include "server/treiber/suche.h"
#include "server/treiber/treiber.h"
#include "server/treiber/wacht.h"
#include "server/wachen/wachen.h"
#include "server/weichen/sperre.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/umstellfrage.h"
#include "server/weichen/weichen.h"
#include "server/zugriff/zugriff.h"
#include "server/zustand/oberflaeche.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"
#include "server/zubehoer/zubehoer.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "sirdal/driver/registry.h"
#include "server/planpruefung/pruefung.h"

namespace talvor::server {

namespace {

base::Clock& uhrAus(const ServerUmgebung& u) { return u.clock ? *u.clock : base::realClock(); }

base::EnvLookup umgebungAus(const ServerUmgebung& u) { return u.env ? u.env : base::getEnv; }

// The last project; a new default project when it cannot be loaded. A failed load is not
// reported: the operator sees the default project.
project::File letztesProjekt(const ProjektLader& laden, std::string_view appVersion,
                             base::Time jetzt) {
  base::Result<project::File> geladen = (laden ? laden : letztesProjektLaden())(appVersion, jetzt);
  if (!geladen) return project::Default(appVersion, jetzt);
  return std::move(*geladen);
}

}  // namespace

ProjektLader letztesProjektLaden() {
  return [](std::string_view appVersion, base::Time jetzt) -> base::Result<project::File> {
    // An empty path is the default location.
    base::Result<project::File> geladen = project::Load("");
    if (geladen) project::Normalize(*geladen, appVersion, jetzt);
    return geladen;
  };
}

Server::Server(std::string_view appVersionArg, std::string_view httpAddrArg,
               std::string_view adminToken, ServerUmgebung u)
    : appVersion(appVersionArg),
      httpAddr(httpAddrArg),
      bau(u.bau ? *u.bau : dieserBau()),
      started(uhrAus(u).now()),
      sirdalAdminToken(base::trimSpace(adminToken)),
      dispatcherOn(dispatcherScharf(bau.kanal, umgebungAus(u)("DRAVO_DISPATCHER"))),
      dispatcher(fahrstrasse::neuerDispatcher()),
      project(letztesProjekt(u.laden, appVersionArg, started.local())),
      clock_(uhrAus(u)),
      lebenTakt_(u.lebenTakt.value_or(kLebenTakt)),
      env_(umgebungAus(u)),
      netzumfeld_(u.netz ? std::move(*u.netz) : netzumfeldAus(env_)),
      prozessLog_(u.prozessLog ? std::move(u.prozessLog) : stderrLog()),
      konfigOrdner_(base::configDir(env_)),
      logRing_(std::make_unique<LogRing>()),
      zugriff_(std::make_unique<Zugriff>(*this)),
      sirdal_(std::make_unique<SirdalBetrieb>(*this)),
      // LAN access is on until the host reads "network.json" during start-up.
      netzZugang_(std::make_unique<NetzZugang>(*this)),
      zustand_(std::make_unique<Zustand>(*this)),
      stroeme_(std::make_unique<Stroeme>(*this)),
      oberflaeche_(std::make_unique<Oberflaeche>(*this)),
      projektLauf_(std::make_unique<ProjektLauf>(*this)),
      staende_(std::make_unique<StaendeArbeiter>(*this)),
      staendeApi_(std::make_unique<StaendeApi>(*this)),
      projektApi_(std::make_unique<ProjektApi>(*this)),
      gleisplan_(std::make_unique<Gleisplan>(*this)),
      treiber_(std::make_unique<TreiberLaufzeit>(*this)),
      hardware_(std::make_unique<Hardware>(*this)),
      logbuch_(std::make_unique<Logbuch>(*this)),
      diagnose_(std::make_unique<Diagnose>(*this)),
      // The change counters and the hub exist before anything subscribes or counts.
      follower_(std::make_unique<Follower>(*this)),
      weichen_(std::make_unique<Weichen>(*this)),
      melder_(std::make_unique<Melder>(*this)),
      lok_(std::make_unique<Lok>(*this)),
      kurven_(std::make_unique<Kurven>(*this)),
      eichfahrt_(std::make_unique<Eichfahrt>(*this)),
      messfahrten_(std::make_unique<Messfahrten>(*this)),
      bahnhoefe_(std::make_unique<Bahnhoefe>(*this)),
      fahrauftraege_(std::make_unique<Fahrauftraege>(*this)),
      fahrmodi_(std::make_unique<Fahrmodi>(*this)),
      automatik_(std::make_unique<Automatik>(*this)),
      ablauf_(std::make_unique<Ablauf>(*this)),
      signale_(std::make_unique<Signale>(*this)),
      pravik_(std::make_unique<Pravik>(*this)),
      betriebshalt_(std::make_unique<Betriebshalt>(*this)),
      bus_(std::make_unique<Bus>(*this)),
      wachen_(std::make_unique<Wachen>(*this)),
      railcom_(std::make_unique<RailComWacht>(*this)),
      analog_(std::make_unique<Analog>(*this)),
      modellzeit_(std::make_unique<Modellzeit>(*this)),
      planpruefung_(std::make_unique<Planpruefung>(*this)),
      decoder_(std::make_unique<Decoder>(*this)),
      buehne_(std::make_unique<Buehne>(*this)),
      mfxKonfig_(std::make_unique<MfxKonfig>(*this)),
      firmware_(std::make_unique<Firmware>(*this)),
      zubehoer_(std::make_unique<Zubehoer>(*this)),
      portal_(std::make_unique<Portal>(*this)),
      sicherung_(std::make_unique<Sicherung>(*this)),
      fahrzeugimport_(std::make_unique<Fahrzeugimport>(*this)),
      lokdb_(std::make_unique<LokDb>(*this)),
      lokWartung_(std::make_unique<LokWartung>(*this)),
      lokbilder_(std::make_unique<Lokbilder>(*this)),
      licht_(std::make_unique<Licht>(*this)),
      update_(std::make_unique<Update>(*this, defaultUpdateHinweisPfad(konfigOrdner_),
                                       std::move(u.update))) {
  // Built before the first request, so the decoder routes read them without a lock.
  decoderModelle();
  scanCVListe();
  zustandsteileAnmelden();
  // The areas, each wired by a function of its own folder: its part's slots and the callbacks it
  // hands to the others. One that wraps or copies a slot another one set comes after it.
  lokSyncGruppenAnschliessen(*this);
  dispatchRegelnSetzen(*this, follower_->nachbarn.regeln);
  heckSlotsSetzen(*this);
  fzgSlotsSetzen(*this);
  fensterSlotsSetzen(*this);
  mitbuchenAnschliessen(*this);
  umwegAnschliessen(*this);
  dispatcherAnschliessen(*this);
  routesAnschliessen(*this);
  auskunftAnschliessen(*this);
  umstellenAnschliessen(*this);
  weicheSperreAnschliessen(*this);
  stellLaufAnschliessen(*this);
  pravik_->anschliessen();
  modellzeitAnschliessen(*this);
  mfxKonfigAnschliessen(*this);
  decoderJobsAnschliessen(*this);
  stromSlotsSetzen(*this);
  abfahrtAnschliessen(*this);
  traktionAnschliessen(*this);
  ostrelAnschliessen(*this);
  // The signals: the tick's signal step, the seventh sender, the cab records and the live answer.
  signale_->anschliessen();
  ablauf_->anschliessen();
  licht_->anschliessen();
  automatikAnschliessen(*this);
  zugBetriebAnschliessen(*this);
  eichfahrt_->anschliessen();
  messfahrten_->anschliessen();
  messfahrten_->einmessen().anschliessen();
  restLernenAnschliessen(*this);
  kurvenWachtAnschliessen(*this);
  // The plan copies handed out during a dry run carry its adaptations.
  simAnschliessen(*this);
  melder_->anschliessen(*zustand_, *stroeme_);
  betriebshalt_->anschliessen();
  bus_->anschliessen();
  // After the latch's own slots: the tick watch's flag wraps the tick's view of the latch.
  wachen_->anschliessen();
  railcom_->anschliessen();
  analog_->anschliessen();
  buehne_->anschliessen();
  zubehoer_->anschliessen();
  betriebZustandErgaenzen(*this, *zustand_);
  // The joins: what each part receives from the others, by the receiving part. Each only sets
  // slots that no area reads while it is wired.
  anschluesseFahrzeugimport();
  anschluesseLokDb();
  anschluesseFollowerFahrstrassen();
  anschluesseFollowerTakt();
  anschluesseFollowerFahrauftraege();
  anschluesseFollowerBahnhoefe();
  anschluesseWeichen();
  anschluesseFahrauftraege();
  anschluesseLok();
  anschluesseHardware();
  anschluesseMelder();
  anschluessePortal();
  anschluesseProjekt();
  anschluesseStaende();
  anschluesseKurven();
  // The start state: where the project lives, its plan history and the driver registry.
  startPfadeSetzen();
  gleisplan_->resetTrackPlanHistory();
  treiberRegistrierungAnlegen();
  // The frame tap feeds the flight recorder from here on, whether or not anyone records.
  diagnose_->initProtocolLog();
  // The connection records: every stream end and failed set-up is filed from here on.
  diagnose_->initVerbindungsakten();
  // Every device-protocol request reports its time to the stations' response-time watch.
  tempoAnmelden(hardware_->tempo);
  letzteZustandsteileAnmelden();
  dispatcherWarnungMelden();
  // Slots made after this (copies, per-use tables) are not the parts' own.
  base::SlotSammler::beenden();
}

Server::~Server() { stop(); }

// The first state and stream parts; the areas below add theirs in the order they are wired.
void Server::zustandsteileAnmelden() {
  sirdal_->zustandErgaenzen(*zustand_);
  update_->zustandErgaenzen(*zustand_);
  treiber_->zustandErgaenzen(*zustand_);
  follower_->stroemeErgaenzen(*stroeme_, *oberflaeche_);
  follower_->zustandErgaenzen(*zustand_);
  weichen_->zustandErgaenzen(*zustand_);
  weichen_->stroemeErgaenzen(*stroeme_);
  lok_->zustandErgaenzen(*zustand_);
  lok_->stroemeErgaenzen(*stroeme_);
}

void Server::startPfadeSetzen() {
  base::MutexLock lock(mu);
  projectPath = project::DefaultPath(env_);
  workspaceDir = defaultWorkspaceDir(env_);
  workspaceConfigPath = defaultWorkspaceConfigPath(env_);
  treiber_->syncInterfaceRuntimeLocked();
}

void Server::treiberRegistrierungAnlegen() {
  std::shared_ptr<sirdal::driver::Registry> reg =
      treiber_->newDriverRegistry(treiber_->requester());
  base::MutexLock lock(mu);
  drivers = std::move(reg);
}

// The last state parts: the device search, the top speed offered for automatic operation and
// the LAN access (asked without the lock).
void Server::letzteZustandsteileAnmelden() {
  hardware_->suche().zustandErgaenzen(*zustand_);
  zustand_->ergaenzer.push_back([this](StateResponse& st) {
    mu.assertHeld();
    st.autoMaxKmh = static_cast<double>(automatikMaxKmh(project.TrackPlan.Model));
  });
  zustand_->vorab.push_back([this](StateResponse& st) { netzZugang_->stateTeil(st); });
}

void Server::dispatcherWarnungMelden() {
  if (!dispatcherOn) return;
  // The delivered build's dispatcher is on by design: the note is for the diagnostics log, not
  // the first line a user reads in the terminal.
  const std::string warnung = dispatcherWarnung(bau.kanal, env_("DRAVO_DISPATCHER"));
  if (stabilerKanal(bau.kanal))
    logRing_->anhaengen(logZeile(clock_.now().local(), base::escapeControl(warnung)));
  else
    logNachricht(warnung);
}

void Server::start() {
  // The state push starts before the multiplexer exists; until then it only fills its cache.
  zustand_->start();
  // The vehicle-database sync: a pass every 120 s, or 3 s after a trigger.
  lokdb_->syncStarten();
  follower_->startFollowerEngine();
  stroeme_->startStreamMux();
  melder_->start();
  pravik_->start();
  // The light schedules beside the node watch.
  licht_->start();
  // The maintenance loop: its first pass 45 s after this.
  lokWartung_->start();
  // Last: the watches read what the steps before set up.
  wachen_->startSperrWacht();
}

void Server::stop() {
  // The update loop and an install run first: a run ends the program through the host.
  update_->stop();
  // A dry run's ticks before all: they record booster readings and publish sensor changes into
  // the parts that stop below.
  simBeenden(*this);
  // The watches first: a firing must not run against parts that are stopping.
  wachen_->stop();
  // The stops of ended measuring runs still reach the running engine, and so does the last halt
  // of a cancelled gate calibration.
  messfahrten_->einmessen().stop();
  messfahrten_->stop();
  // The follower engine and its senders first: a tick or a send must not run against parts
  // that are stopping.
  follower_->stop();
  eichfahrt_->stop();
  // The model-time loop calls the clock devices' drivers.
  modellzeit_->stop();
  // A running mfx catalogue read calls its station's driver and saves.
  mfxKonfig_->stop();
  // The address job and the scan call the stations' drivers and save locomotives.
  decoder_->stop();
  // A running firmware update ends within its own deadlines; its job record stays.
  firmware_->stop();
  // A sign-in run's polling task ends at its cancel signal.
  portal_->stop();
  // Function-key fetches of running requests end with their requests' contexts; a sync pass in
  // flight ends with the cancelled task context.
  lokdb_->stop();
  // A maintenance pass calls the portal and asks for the project save.
  lokWartung_->stop();
  // Background switches and follow-ups next: they save and reconcile through the others.
  hardware_->stop();
  // The node list reads in progress end by their own time-outs.
  pravik_->stop();
  // The schedule step and the start-state runs switch through the pulse engine and the funnel.
  licht_->stop();
  // The project is written while everything else still runs, the modes noted so far with it.
  fahrmodi_->warten();
  projektLauf_->followerSaveStoppen();
  // The locomotive streams use the feedback part's names and connection records.
  lok_->stop();
  // The tasks that report a new active analog number call the drivers.
  analog_->stop();
  // A bridge's follow-up commands still in their pause end here.
  buehne_->stop();
  // The bus supervisors and poll tasks, after the reconciliation that starts them.
  bus_->stop();
  melder_->stop();
  // The records' readings and saves, after the streams that file them.
  diagnose_->stop();
  // A pulse in flight still gets its OFF.
  weichen_->stop();
  stroeme_->stop();
  zustand_->stop();
}

// Paths, names and errors from outside reach both logs: escaped, they forge no line.
void Server::prozessLog(std::string_view zeile) { prozessLog_(base::escapeControl(zeile)); }

void Server::logNachricht(std::string nachricht) {
  const base::Time lokal = clock_.now().local();
  // The ring is what users read: a cause in a library's words reaches them in German, the
  // process log keeps the technical text.
  std::optional<std::string> nutzer;
  if (base::hatTechnischeUrsache(nachricht)) nutzer = base::nutzerText(nachricht);
#ifndef NDEBUG
  const std::string frisch = logZeile(lokal, base::escapeControl(nachricht));
#endif
  // Most messages have nothing to escape: they become the line themselves, the time put in
  // front within their storage where it has room, without a copy made on the way.
  std::string zeile =
      base::ohneSteuerzeichen(nachricht) ? std::move(nachricht) : base::escapeControl(nachricht);
  // The process log puts its own date and time in front: one time stamp a line.
  prozessLog_(zeile);
  zeile.insert(0, logZeile(lokal, {}));
  assert(zeile == frisch);
  if (nutzer) zeile = logZeile(lokal, base::escapeControl(*nutzer));
  logRing_->anhaengen(std::move(zeile));
}

std::string Server::etagMitStart(std::string_view prefix, int64_t revision) const {
  return revisionsETag(prefix, started, revision);
}

std::unique_ptr<Server> NewWithSirdalAdminToken(std::string_view appVersion,
                                                std::string_view httpAddr,
                                                std::string_view adminToken) {
  auto s = std::make_unique<Server>(appVersion, httpAddr, adminToken);
  s->start();
  return s;
}

}  // namespace talvor::server
