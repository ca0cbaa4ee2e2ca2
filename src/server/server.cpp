#include "server/server.h"

#include <cassert>

#include "base/nutzertext.h"
#include "base/steuerzeichen.h"
#include "base/text_trim.h"
#include "kennlinie/fenster.h"
#include "netzadresse/adapter.h"
#include "project/container.h"
#include "project/kurven.h"
#include "project/normalize.h"
#include "server/ablauf/ablauf.h"
#include "server/analog/analog.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/firmware/firmware.h"
#include "server/portal/portal.h"
#include "server/portal/versionen.h"
#include "server/portal/lokbilder.h"
#include "project/bilder.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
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
#include "server/simwelt/simwelt.h"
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
#include "server/weichen/umstellen.h"
#include "server/weichen/umstellfrage.h"
#include "server/weichen/weichen.h"
#include "server/zugriff/zugriff.h"
#include "server/zustand/oberflaeche.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"
#include "server/zubehoer/zubehoer.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/fahrzeugimport/z21app.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/cs3/suche.h"
#include "sirdal/drivers/ecos/suche.h"
#include "sirdal/drivers/lenz/suche.h"
#include "server/planpruefung/pruefung.h"
#include "traktion/mitglieder.h"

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

// A station search over the surroundings' adapters: each driver's subnet scan of the adapter
// list through `netz`, its finds as device records.
template <class Scan>
std::vector<dravo::Device> sucheUeberAdapter(Netzumfeld& umfeld, net::Network& netz,
                                             base::Duration fenster, Scan scan) {
  std::vector<dravo::Device> out;
  base::Result<std::vector<netzadresse::Schnittstelle>> liste = umfeld.adapterListe();
  if (!liste) return out;
  for (const auto& f : scan(fenster, *liste, netz)) out.push_back(f.Device());
  return out;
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
  sirdal_->zustandErgaenzen(*zustand_);
  update_->zustandErgaenzen(*zustand_);
  treiber_->zustandErgaenzen(*zustand_);
  follower_->stroemeErgaenzen(*stroeme_, *oberflaeche_);
  follower_->zustandErgaenzen(*zustand_);
  weichen_->zustandErgaenzen(*zustand_);
  weichen_->stroemeErgaenzen(*stroeme_);
  lok_->zustandErgaenzen(*zustand_);
  lok_->stroemeErgaenzen(*stroeme_);
  fahrzeugimport_->z21AppVersuchen = [this](http::ResponseWriter& w, const std::string& auswahl,
                                            const std::string& daten,
                                            const std::string& dateiname) {
    return z21AppVersuchen(*this, *fahrzeugimport_, w, auswahl, daten, dateiname);
  };
  lokSyncGruppenAnschliessen(*this);
  // A pass that took over a maintenance field has the maintenance loop look again.
  lokdb_->sync().wartungWecken = [this] { lokWartung_->wecken(); };
  follower_->nachbarn.dispatcher = &dispatcher;
  dispatchRegelnSetzen(*this, follower_->nachbarn.regeln);
  heckSlotsSetzen(*this);
  fzgSlotsSetzen(*this);
  fensterSlotsSetzen(*this);
  mitbuchenAnschliessen(*this);
  umwegAnschliessen(*this);
  follower_->nachbarn.followerAnswerBook = [this](follower::followerLauf& lauf,
                                                  follower::followerBookMsg& m) {
    return followerAnswerBook(*this, dispatcher.get(), lauf, m);
  };
  follower_->nachbarn.followerAnswerRelease = [this](follower::followerLauf& lauf,
                                                     const follower::followerReleaseMsg& m) {
    return followerAnswerRelease(*this, dispatcher.get(), lauf, m);
  };
  dispatcherAnschliessen(*this);
  routesAnschliessen(*this);
  auskunftAnschliessen(*this);
  // The gate's turnout check: a turnout that must be switched and is occupied, under a body or
  // without a sensor picture. The gate gives no distance, so a train's own body always counts.
  follower_->nachbarn.regeln.umstellBelegt =
      [](const fahrstrasse::dispatcher&, const std::string& train, const follower::FollowerHop& hop,
         const follower::FollowerVia& via,
         const fahrstrasse::dispatchWorld& w) -> std::optional<follower::torGrund> {
    return umstellBelegt(train, hop.Block, follower::turnoutKey(via), 0, 0, via, w);
  };
  umstellenAnschliessen(*this);
  weicheSperreAnschliessen(*this);
  stellLaufAnschliessen(*this);
  pravik_->anschliessen();
  modellzeitAnschliessen(*this);
  mfxKonfigAnschliessen(*this);
  decoderJobsAnschliessen(*this);
  stromSlotsSetzen(*this);
  abfahrtAnschliessen(*this);
  // The follower tick counts each moving train's distance and time on its locomotives.
  follower_->takt.lokZaehlenLocked = [this](const project::Train& zug, double cm, double s) {
    lokWartung_->lokZaehlenLocked(zug, cm, s);
  };
  follower_->nachbarn.loadLocoFns = [this] { lok_->loadLocoFns(); };
  follower_->nachbarn.loadLocoDirs = [this] { lok_->loadLocoDirs(); };
  follower_->nachbarn.backfillTrainOrient = [this] { lok_->backfillTrainOrient(); };
  follower_->nachbarn.einlernSetzen = [this](const std::string& train, bool on) {
    return kurven_->einlernSetzen(train, on);
  };
  // An emergency flag of a train's locomotive spoils its measuring window.
  follower_->nachbarn.messFensterStoeren = [](follower::followerTrainState& st,
                                              const std::string& grund, base::Time now) {
    kennlinie::messFensterStoeren(&st, grund, now);
  };
  // Tick steps 16 and 17: the slow-answer notes, and the device watch whose "geraete" message
  // goes through the follower's hub.
  follower_->nachbarn.zentraleTempoMelden = [this](follower::followerLauf&, base::Time now) {
    hardware_->zentraleTempoMelden(now);
  };
  follower_->nachbarn.geraetePruefen = [this, wacht = std::make_shared<geraeteWacht>()](
                                           follower::followerLauf&, base::Time now) {
    pruefen(wacht.get(), *this, now);
  };
  hardware_->wachtNachbarn.followerSenden = [this](const std::string& dokument) {
    follower_->hub().broadcast(std::make_shared<const std::string>(dokument));
  };
  // A stored turnout position reaches the track pages through the follower's hub and counter.
  weichen_->nachbarn.followerBroadcastTurnout = [this](const std::string& id, int64_t pos) {
    follower_->followerBroadcastTurnout(id, pos);
  };
  // The route turnout sender runs in the engine's group, second in the sender order (the drive
  // sender's place comes first); every feedback picture reaches the end-position book.
  {
    std::vector<std::function<void(base::Context)>>& sender = follower_->nachbarn.sender;
    if (sender.size() < 2) sender.resize(2);
    sender[1] = [this](base::Context ctx) { weichen_->startSwitchSender(ctx); };
    // The drive sender comes first; its sends go to every locomotive of the train through the
    // consist sends.
    sender[0] = [this](base::Context ctx) { fahrauftraege_->sender.laufen(ctx); };
  }
  driveAnschliessen();
  // The operator block locks: read at the engine's start, posted with it and carried by the
  // hello; a new map prunes those of vanished blocks.
  follower_->nachbarn.loadBlockLockOverrides = [this] { fahrauftraege_->loadBlockLockOverrides(); };
  follower_->nachbarn.blockLockSnapshot = [this] { return fahrauftraege_->blockLockSnapshot(); };
  follower_->nachbarn.portalHelloBlock = [this] { return portal_->portalHelloBlock(); };
  portal_->helloPush = [this] { follower_->followerBroadcastHelloBeiAenderung(); };
  // The project model asks the local picture store whether a picture is present. The answer
  // depends only on the configuration folder, so it holds no reference to this server.
  project::BildVorhandenSetzen([ordner = konfigOrdner_](int64_t id) { return !lokbildDatei(ordner, id).empty(); });
  projektApi_->anlegenNachbarn.portalToken = [this] { return portal_->portalKontoLesen().Token; };
  projektApi_->anlegenNachbarn.portalProjekte =
      [this](const base::Context& ctx,
             const std::string& token) -> base::Result<std::vector<std::string>> {
    base::Result<std::vector<PortalProjekt>> l = projekte(portal_->client(true), ctx, token);
    if (!l) return base::fail(l.error());
    std::vector<std::string> namen;
    for (const PortalProjekt& p : *l) namen.push_back(p.Name);
    return namen;
  };
  projektApi_->anlegenNachbarn.sicherungEinrichten =
      [this](const base::Context& ctx, const std::string& name) -> base::Result<void> {
    base::Result<sicherungProjekt> p = sicherung_->sicherungEinrichten(ctx, name);
    if (!p) return base::fail(p.error());
    return {};
  };
  projektApi_->anlegenNachbarn.sichernUeber = [this](const base::Context& ctx,
                                                     const std::string& grund) {
    return sicherung_->sichernUeber(ctx, grund, 0);
  };
  // The part guards its locks with this same central lock (checked at run time).
  follower_->nachbarn.blockSperrenRaeumenLocked =
      [this](const std::set<std::string>& bloecke, bool speichern)
          TALVOR_NO_THREAD_SAFETY_ANALYSIS {
            mu.assertHeld();
            return fahrauftraege_->blockSperrenRaeumenLocked(bloecke, speichern);
          };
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
  follower_->nachbarn.endlagenBild =
      [this](const std::string& itf, const std::shared_ptr<const std::map<std::string, bool>>& bild,
             bool anlauf,
             base::Time now) { weichen_->geteiltesEndlagenBild(itf, bild, anlauf, now); };
  // While a dry-run world exists, a recorded position lays the turnout there too.
  weichen_->nachbarn.simWeltWeiche = [this](const std::string& id, int64_t pos) {
    simWeltWeicheLegen(*this, id, pos);
  };
  // The plan copies handed out during a dry run carry its adaptations.
  simAnschliessen(*this);
  melder_->anschliessen(*zustand_, *stroeme_);
  // The driving map takes the node lists of the switching devices from their cache.
  follower_->karteKnoten = [this] { return pravik_->karteKnoten(); };
  // The safety cut records each cut station's track power and publishes the accessory state.
  melder_->nachbarn.injectTrackPower = [this](const std::string& id, bool an) {
    weichen_->injectTrackPower(id, an);
  };
  melder_->nachbarn.accessoryNachfunken = [this] { weichen_->accessoryNachfunken(); };
  betriebshalt_->anschliessen();
  bus_->anschliessen();
  // After the latch's own slots: the tick watch's flag wraps the tick's view of the latch.
  wachen_->anschliessen();
  railcom_->anschliessen();
  analog_->anschliessen();
  buehne_->anschliessen();
  zubehoer_->anschliessen();
  staende_->nachbarn.trackSirdalActivity = [this](std::string_view text) {
    return sirdal_->trackSirdalActivity(text);
  };
  staende_->nachbarn.flushFollowerSaveNow = [this] { projektLauf_->FlushFollowerSaveNow(); };
  staende_->nachbarn.staendeAus = [this] { return readBetriebOptions(*this).StaendeAus; };
  betriebZustandErgaenzen(*this, *zustand_);
  {
    base::MutexLock lock(mu);
    projectPath = project::DefaultPath(env_);
    workspaceDir = defaultWorkspaceDir(env_);
    workspaceConfigPath = defaultWorkspaceConfigPath(env_);
    treiber_->syncInterfaceRuntimeLocked();
  }
  gleisplan_->resetTrackPlanHistory();
  {
    std::shared_ptr<sirdal::driver::Registry> reg =
        treiber_->newDriverRegistry(treiber_->requester());
    base::MutexLock lock(mu);
    drivers = std::move(reg);
  }
  // The frame tap feeds the flight recorder from here on, whether or not anyone records.
  diagnose_->initProtocolLog();
  // The connection records: every stream end and failed set-up is filed from here on.
  diagnose_->initVerbindungsakten();
  melder_->nachbarn.verbindungBegonnen = [this](const std::string& id) {
    diagnose_->akten()->verbindungBegonnen(id);
  };
  melder_->nachbarn.verbindungBeendet =
      [this](const std::string& id, const std::string& kind, bool bekannt, bool erwartet,
             const sirdal::driver::StreamEnde& ende) -> std::optional<VerbindungsAkte> {
    return diagnose_->akten()->verbindungBeendet(id, kind, bekannt, erwartet, ende);
  };
  melder_->nachbarn.verbindungAufbauGescheitert =
      [this](const std::string& id, const std::string& kind, const base::Error& err) {
        diagnose_->akten()->verbindungAufbauGescheitert(id, kind, err);
      };
  // Every device-protocol request reports its time to the stations' response-time watch.
  tempoAnmelden(hardware_->tempo);
  // One reconciliation for every per-interface stream: the locomotive streams, the feedback
  // supervisors, then the multiplexer, which subscribes to both.
  hardware_->nachbarn.reconcileLocoStreams = [this] { lok_->reconcileLocoStreams(); };
  melder_->nachbarn.reconcileLocoStreams = [this] { lok_->reconcileLocoStreams(); };
  hardware_->nachbarn.mfxZuruecksetzenLocked = [this] {
    lok_->mfxAlleVergessenLocked();
    mfxKonfig_->mfxSpeicherVergessenLocked();
  };
  hardware_->nachbarn.mfxBindungenBeimVerbinden = [this](const project::Interface& itf) {
    lok_->mfxBindungenBeimOnline(itf);
  };
  melder_->nachbarn.mfxBindungenVergessenLocked = [this](const std::string& id) {
    lok_->mfxBindungenVergessenLocked(id);
  };
  // Consist sends: the brake repetitions and the stations' halts run in the engine's group,
  // and a train whose follower does not brake or whose halt escalated ends its drive order.
  lok_->nachbarn.engineAufgabe = [this](std::function<void(base::Context)> fn) {
    follower_->aufgabeStarten(std::move(fn));
  };
  lok_->nachbarn.traktionStoppAnbieten = [this](const std::string& zug, const std::string& grund) {
    follower::followerInput m;
    m.traktionStopp = follower::traktionStoppMsg{.Train = zug, .Grund = grund, .Ohne = ""};
    (void)follower_->inbox().offer(std::move(m), base::Offer::reportFull);
  };
  // The follower's feeds follow the streams; the driving map: the stations it was computed
  // with, the world reset and the reload's immediate computation.
  lok_->nachbarn.reconcileFollowerFeeds = [this] { follower_->reconcileFollowerFeeds(); };
  lok_->nachbarn.zubehoerVonAussenEinreihen = [this](const std::string& itf,
                                                     const sirdal::driver::Device& dev,
                                                     const sirdal::driver::ZubehoerEreignis& z) {
    weichen_->zubehoerVonAussenEinreihen(itf, dev, z);
  };
  // A station's "track protocol off" refusal, by its kind through any wrapping.
  lok_->nachbarn.gleisprotokollAus = [](const base::Error& err) {
    return err.is(sirdal::driver::kGleisprotokollAus);
  };
  hardware_->nachbarn.karteZentralenPruefenLocked = [this] {
    mu.assertHeld();
    melder_->karteZentralenPruefenLocked();
  };
  hardware_->suche().nachbarn.karteZentralenPruefen = [this] { melder_->karteZentralenPruefen(); };
  hardware_->suche().nachbarn.melderListeAblegen = [this] { melderListeAblegen(*this); };
  hardware_->suche().nachbarn.cs3Suchen = [this](base::Duration fenster) {
    return sucheUeberAdapter(netzumfeld_, hardware_->suche().umfeldNetz(), fenster,
                             [](base::Duration f, const auto& l, auto& n) {
                               return sirdal::drivers::cs3::ScanSubnets(
                                   f, netzadresse::adapterAus(l), n);
                             });
  };
  hardware_->suche().nachbarn.ecosSuchen = [this](base::Duration fenster) {
    return sucheUeberAdapter(netzumfeld_, hardware_->suche().umfeldNetz(), fenster,
                             [](base::Duration f, const auto& l, auto& n) {
                               return sirdal::drivers::ecos::ScanSubnets(
                                   f, netzadresse::adapterAus(l), n);
                             });
  };
  hardware_->suche().nachbarn.lenzSuchen = [this](base::Duration fenster) {
    return sucheUeberAdapter(netzumfeld_, hardware_->suche().umfeldNetz(), fenster,
                             [](base::Duration f, const auto& l, auto& n) {
                               return sirdal::drivers::lenz::ScanSubnets(f, l, n);
                             });
  };
  hardware_->suche().zustandErgaenzen(*zustand_);
  projektLauf_->followerWorldReset = [this](const std::string& grund, bool erzwungen) {
    return follower_->followerWorldReset(grund, erzwungen);
  };
  projektLauf_->karteRechnen = [this](const std::string& grund) {
    follower_->karteRechnen(grund, true);
  };
  hardware_->nachbarn.feedbackStreamActive = [this](const std::string& id) {
    return melder_->feedbackStreamActive(id);
  };
  // Stations and speed arithmetic: the stations' lookup for the driving map and the engine,
  // the start ramp from the learned curves, the top speed offered for automatic operation.
  follower_->stationsByBlock = [this] {
    follower::stationenNachBlock r;
    for (const auto& [block, st] : *bahnhoefe_->stationsByBlock()) r[block] = st->ID;
    return r;
  };
  follower_->nachbarn.stationClosedFor = [this](const std::string& gattung) {
    return bahnhoefe_->stationClosedFor(gattung);
  };
  // The dispatch world's route request keeps the train out of those stations.
  follower_->nachbarn.regeln.stationClosedFor = [this](const std::string& gattung) {
    std::map<std::string, bool> zu;
    if (follower_->nachbarn.stationClosedFor)
      for (const std::string& block : follower_->nachbarn.stationClosedFor(gattung)) zu[block] = true;
    return zu;
  };
  follower_->nachbarn.wakeTrain = [this](const std::string& train) {
    bahnhoefe_->wakeTrain(train);
  };
  kurven_->anfahrRampe = [this](const project::Train& train,
                                const project::TrainLearnedCurve* kurve, follower::goOrder& order,
                                base::Time now, const follower::FollowerSpeed* speed) {
    mu.assertHeld();
    return anfahrRampe(&order, kurve, now, zugAnfahrCmS2(&train, speed)) == 1;
  };
  zustand_->ergaenzer.push_back([this](StateResponse& st) {
    mu.assertHeld();
    st.autoMaxKmh = static_cast<double>(automatikMaxKmh(project.TrackPlan.Model));
  });
  if (dispatcherOn) {
    // The delivered build's dispatcher is on by design: the note is for the diagnostics log, not
    // the first line a user reads in the terminal.
    const std::string warnung = dispatcherWarnung(bau.kanal, env_("DRAVO_DISPATCHER"));
    if (stabilerKanal(bau.kanal))
      logRing_->anhaengen(logZeile(clock_.now().local(), base::escapeControl(warnung)));
    else
      logNachricht(warnung);
  }
  zustand_->vorab.push_back([this](StateResponse& st) { netzZugang_->stateTeil(st); });
  // Slots made after this (copies, per-use tables) are not the parts' own.
  base::SlotSammler::beenden();
}

Server::~Server() { stop(); }

void Server::driveAnschliessen() {
  Fahrauftraege& f = *fahrauftraege_;
  f.sender.n.traktionGen = [this](const std::string& zug) { return lok_->traktionGen(zug); };
  f.sender.n.traktionGenHoch = [this](const std::string& zug) { lok_->traktionGenHoch(zug); };
  // Every command goes out through the consist sends: drive steps per member, halts in parallel
  // per station, and a halt that failed three times escalates there.
  f.sender.n.traktionSenden = [this](const base::Context& ctx, const driveCmd& cmd) {
    return lok_->traktionSenden(ctx, cmd);
  };
  f.sender.n.traktionHaltGescheitert = [this](const base::Error& err, const driveCmd& cmd) {
    lok_->traktionHaltGescheitert(err, cmd);
  };
  f.nachbarn.traktionZugZiele = [this](const std::string& zug) { return lok_->traktionZugZiele(zug); };
  f.nachbarn.traktionZugAdressen = [this](const std::vector<std::string_view>& zuege,
                                          std::vector<int64_t>& aus) {
    lok_->traktionZugAdressen(zuege, aus);
  };
  f.nachbarn.traktionDeckelStufe = [this](const std::string& zug, int64_t dir) -> int64_t {
    base::MutexLock lock(mu);
    const project::Train* t = project::zugMit(project, zug);
    if (t == nullptr) return 0;
    return traktion::traktionDeckelStufe(&project, t, standardFahrInterface(*this), dir)
        .stufe;
  };
  lok_->nachbarn.enqueueDriveCmd = [this](const driveCmd& cmd) {
    driveCmd kopie = cmd;
    return fahrauftraege_->enqueueDriveCmd(kopie);
  };
  FollowerNachbarn& n = follower_->nachbarn;
  n.followerAnswerGo = [this](follower::followerLauf& lauf, const follower::followerGoMsg& m,
                              const std::function<follower::followerTrainState*()>& seed) {
    return fahrauftraege_->followerAnswerGo(lauf, m, seed);
  };
  n.followerAnswerStop = [this](follower::followerLauf& lauf, const follower::followerStopMsg& m) {
    return fahrauftraege_->followerAnswerStop(lauf, m);
  };
  n.followerAnswerHand = [this](follower::followerLauf& lauf, const follower::followerHandMsg& m) {
    fahrauftraege_->followerAnswerHand(lauf, m);
  };
  n.goPendingTick = [this](follower::followerLauf& lauf, base::Time now) {
    fahrauftraege_->goPendingTick(lauf, now);
  };
  n.updateSirdalDrivingSet = [this](follower::followerLauf& lauf, base::Time) {
    fahrauftraege_->updateSirdalDrivingSet(lauf);
  };
  // Drive modes: the engine's answer and the "auto" event of the other parts.
  n.followerAnswerAuto = [this](follower::followerLauf& lauf, follower::followerAutoMsg& m,
                                const follower::BlockBelegung& bloecke,
                                const follower::MelderBelegung& melder) {
    fahrmodi_->followerAnswerAuto(lauf, m, bloecke, melder);
  };
  follower_->followerBroadcastAutoMode = [this](const std::string& zug, const std::string& mode,
                                                bool on, bool departed, const std::string& wait) {
    fahrmodi_->followerBroadcastAutoMode(zug, mode, on, departed, wait, {});
  };
  n.modelledCmS = [this](const std::string& zug, double eff) {
    return fahrauftraege_->modelledCmS(zug, eff);
  };
  follower_->takt.enqueueDriveCmd = [this](const driveCmd& cmd) {
    driveCmd kopie = cmd;
    return fahrauftraege_->enqueueDriveCmd(kopie);
  };
  follower_->aufstellen.queryFollowerStopTimeout = [this](const std::string& zug,
                                                          base::Duration annahme,
                                                          base::Duration) {
    return follower_->queryFollowerStopTimeout(zug, false, false, false, annahme).second;
  };
  // Placing or taking off a train reports locomotive addresses newly used twice.
  follower_->aufstellen.lokAdressenDoppeltMelden = [this] { lok_->lokAdressenDoppeltMelden(); };
  // A placed train's locomotives get their RailCom sender function (placing starts the task).
  follower_->aufstellen.senderFunktionAnFuerZug = [this](const std::string& zug) {
    lok_->senderFunktionAnFuerZug(zug);
  };
  // Taking a train to the depot gives back its route (the whole of it when asked).
  follower_->aufstellen.queryFollowerReleaseMsg = [this](const std::string& zug, bool ganz) {
    if (ganz) {
      (void)follower_->queryFollowerReleaseGanz(zug);
    } else {
      (void)follower_->queryFollowerRelease(zug);
    }
  };
  traktionAnschliessen(*this);
  ostrelAnschliessen(*this);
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
