// The joins between the areas: what each area's part receives from the others, one function per
// receiving part, called by the constructor in the order it gives. Each line hands one area's
// callback to another; the areas' own wiring lives in their folders.
#include <memory>
#include <set>

#include "kennlinie/fenster.h"
#include "netzadresse/adapter.h"
#include "project/bilder.h"
#include "project/container.h"
#include "server/betrieb/optionen.h"
#include "server/diagnose/diagnose.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahren/tempo.h"
#include "server/fahrstrasse/buchen.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/fahrzeugimport/z21app.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/lok/lok.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
#include "server/lokwartung/lokwartung.h"
#include "server/melder/melder.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/portal/lokbilder.h"
#include "server/portal/portal.h"
#include "server/portal/versionen.h"
#include "server/pravik/pravik.h"
#include "server/projekt/api.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/simwelt/simwelt.h"
#include "server/sicherung/sicherung.h"
#include "server/sirdal/betrieb.h"
#include "server/staende/arbeiter.h"
#include "server/treiber/hardware.h"
#include "server/treiber/suche.h"
#include "server/treiber/wacht.h"
#include "server/weichen/umstellen.h"
#include "server/weichen/weichen.h"
#include "sirdal/drivers/cs3/suche.h"
#include "sirdal/drivers/ecos/suche.h"
#include "sirdal/drivers/lenz/suche.h"
#include "traktion/mitglieder.h"

namespace talvor::server {

namespace {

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

// The vehicle file import tries the app's export format first.
void Server::anschluesseFahrzeugimport() {
  fahrzeugimport_->z21AppVersuchen = [this](http::ResponseWriter& w, const std::string& auswahl,
                                            const std::string& daten,
                                            const std::string& dateiname) {
    return z21AppVersuchen(*this, *fahrzeugimport_, w, auswahl, daten, dateiname);
  };
}

void Server::anschluesseLokDb() {
  // A pass that took over a maintenance field has the maintenance loop look again.
  lokdb_->sync().wartungWecken = [this] { lokWartung_->wecken(); };
}

// The booked routes: the engine's dispatcher and the route answers of its inbox.
void Server::anschluesseFollowerFahrstrassen() {
  follower_->nachbarn.dispatcher = &dispatcher;
  follower_->nachbarn.followerAnswerBook = [this](follower::followerLauf& lauf,
                                                  follower::followerBookMsg& m) {
    return followerAnswerBook(*this, dispatcher.get(), lauf, m);
  };
  follower_->nachbarn.followerAnswerRelease = [this](follower::followerLauf& lauf,
                                                     const follower::followerReleaseMsg& m) {
    return followerAnswerRelease(*this, dispatcher.get(), lauf, m);
  };
  // The gate's turnout check: a turnout that must be switched and is occupied, under a body or
  // without a sensor picture. The gate gives no distance, so a train's own body always counts.
  follower_->nachbarn.regeln.umstellBelegt =
      [](const fahrstrasse::dispatcher&, const std::string& train, const follower::FollowerHop& hop,
         const follower::FollowerVia& via,
         const fahrstrasse::dispatchWorld& w) -> std::optional<follower::torGrund> {
    return umstellBelegt(train, hop.Block, follower::turnoutKey(via), 0, 0, via, w);
  };
}

// The tick and the engine: counters, locomotive tables, curves, the device watch, the senders,
// the end-position pictures and the node lists.
void Server::anschluesseFollowerTakt() {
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
  // The tick's last steps: the slow-answer notes, and the device watch whose "geraete" message
  // goes through the follower's hub.
  follower_->nachbarn.zentraleTempoMelden = [this](follower::followerLauf&, base::Time now) {
    hardware_->zentraleTempoMelden(now);
  };
  follower_->nachbarn.geraetePruefen = [this, wacht = std::make_shared<geraeteWacht>()](
                                           follower::followerLauf&, base::Time now) {
    pruefen(wacht.get(), *this, now);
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
  follower_->nachbarn.endlagenBild =
      [this](const std::string& itf, const std::shared_ptr<const std::map<std::string, bool>>& bild,
             bool anlauf,
             base::Time now) { weichen_->geteiltesEndlagenBild(itf, bild, anlauf, now); };
  // The driving map takes the node lists of the switching devices from their cache.
  follower_->karteKnoten = [this] { return pravik_->karteKnoten(); };
}

// The drive orders in the engine, the tick and placing; the operator block locks.
void Server::anschluesseFollowerFahrauftraege() {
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
  // The operator block locks: read at the engine's start, posted with it and carried by the
  // hello; a new map prunes those of vanished blocks.
  follower_->nachbarn.loadBlockLockOverrides = [this] { fahrauftraege_->loadBlockLockOverrides(); };
  follower_->nachbarn.blockLockSnapshot = [this] { return fahrauftraege_->blockLockSnapshot(); };
  follower_->nachbarn.portalHelloBlock = [this] { return portal_->portalHelloBlock(); };
  // The part guards its locks with this same central lock (checked at run time).
  follower_->nachbarn.blockSperrenRaeumenLocked =
      [this](const std::set<std::string>& bloecke, bool speichern)
          TALVOR_NO_THREAD_SAFETY_ANALYSIS {
            mu.assertHeld();
            return fahrauftraege_->blockSperrenRaeumenLocked(bloecke, speichern);
          };
}

// The stations: their lookup for the driving map and the engine, closed stations, waking.
void Server::anschluesseFollowerBahnhoefe() {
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
}

void Server::anschluesseWeichen() {
  // A stored turnout position reaches the track pages through the follower's hub and counter.
  weichen_->nachbarn.followerBroadcastTurnout = [this](const std::string& id, int64_t pos) {
    follower_->followerBroadcastTurnout(id, pos);
  };
  // While a dry-run world exists, a recorded position lays the turnout there too.
  weichen_->nachbarn.simWeltWeiche = [this](const std::string& id, int64_t pos) {
    simWeltWeicheLegen(*this, id, pos);
  };
}

// Drive commands go out through the locomotive area's consist sends.
void Server::anschluesseFahrauftraege() {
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
}

void Server::anschluesseLok() {
  lok_->nachbarn.enqueueDriveCmd = [this](const driveCmd& cmd) {
    driveCmd kopie = cmd;
    return fahrauftraege_->enqueueDriveCmd(kopie);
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
  // The follower's feeds follow the streams.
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
}

void Server::anschluesseHardware() {
  hardware_->wachtNachbarn.followerSenden = [this](const std::string& dokument) {
    follower_->hub().broadcast(std::make_shared<const std::string>(dokument));
  };
  // One reconciliation for every per-interface stream: the locomotive streams, the feedback
  // supervisors, then the multiplexer, which subscribes to both.
  hardware_->nachbarn.reconcileLocoStreams = [this] { lok_->reconcileLocoStreams(); };
  hardware_->nachbarn.mfxZuruecksetzenLocked = [this] {
    lok_->mfxAlleVergessenLocked();
    mfxKonfig_->mfxSpeicherVergessenLocked();
  };
  hardware_->nachbarn.mfxBindungenBeimVerbinden = [this](const project::Interface& itf) {
    lok_->mfxBindungenBeimOnline(itf);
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
  hardware_->nachbarn.feedbackStreamActive = [this](const std::string& id) {
    return melder_->feedbackStreamActive(id);
  };
}

void Server::anschluesseMelder() {
  // The safety cut records each cut station's track power and publishes the accessory state.
  melder_->nachbarn.injectTrackPower = [this](const std::string& id, bool an) {
    weichen_->injectTrackPower(id, an);
  };
  melder_->nachbarn.accessoryNachfunken = [this] { weichen_->accessoryNachfunken(); };
  // Every stream end and failed set-up is filed in the connection records.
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
  // The feedback part reconciles the streams the way the hardware switch does.
  melder_->nachbarn.reconcileLocoStreams = [this] { lok_->reconcileLocoStreams(); };
  melder_->nachbarn.mfxBindungenVergessenLocked = [this](const std::string& id) {
    lok_->mfxBindungenVergessenLocked(id);
  };
}

void Server::anschluessePortal() {
  portal_->helloPush = [this] { follower_->followerBroadcastHelloBeiAenderung(); };
}

void Server::anschluesseProjekt() {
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
  // The driving map: the world reset and the reload's immediate computation.
  projektLauf_->followerWorldReset = [this](const std::string& grund, bool erzwungen) {
    return follower_->followerWorldReset(grund, erzwungen);
  };
  projektLauf_->karteRechnen = [this](const std::string& grund) {
    follower_->karteRechnen(grund, true);
  };
}

void Server::anschluesseStaende() {
  staende_->nachbarn.trackSirdalActivity = [this](std::string_view text) {
    return sirdal_->trackSirdalActivity(text);
  };
  staende_->nachbarn.flushFollowerSaveNow = [this] { projektLauf_->FlushFollowerSaveNow(); };
  staende_->nachbarn.staendeAus = [this] { return readBetriebOptions(*this).StaendeAus; };
}

// The start ramp from the learned curves.
void Server::anschluesseKurven() {
  kurven_->anfahrRampe = [this](const project::Train& train,
                                const project::TrainLearnedCurve* kurve, follower::goOrder& order,
                                base::Time now, const follower::FollowerSpeed* speed) {
    mu.assertHeld();
    return anfahrRampe(&order, kurve, now, zugAnfahrCmS2(&train, speed)) == 1;
  };
}

}  // namespace talvor::server
