// The feedback part of the server: one stream task per interface that delivers feedback (it
// holds the driver's subscription, folds the events into the channel state and publishes it at
// most every 60 ms), the hub that hands those states to their subscribers, the table of the
// latest state per interface, the supervisors that keep a stream alive while its interface is
// online, the feedback endpoints, the multiplexer's feedback pump and the liveness monitor with
// its safety cut.
//
// Locking: the hub mutex ranks after the central lock and before the sensor-availability
// mailbox; it is never held together with the central lock by this part, and no driver call,
// probe or power-off happens under either. `feedbackByItf` is guarded by the central lock.
// Subscriber queues hold one state; the newest replaces a waiting one, so a stream never waits
// for a subscriber.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ablauf/plan.h"
#include "base/atomic_shared.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/net/network.h"
#include "base/select.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "follower/auskunft.h"
#include "follower/topo.h"
#include "gleisgeometrie/zentralen.h"
#include "server/diagnose/akte.h"
#include "server/melder/zustaende.h"
#include "server/server.h"
#include "server/sperren.h"
#include "sirdal/driver/driver.h"

namespace talvor::server {

class Zustand;
class Stroeme;
class streamMux;


inline constexpr base::Duration kMelderTakt = std::chrono::milliseconds(60);
inline constexpr base::Duration kMelderHalteTakt = std::chrono::seconds(1);
inline constexpr base::Duration kMelderNeuVersuch = std::chrono::milliseconds(1500);
inline constexpr base::Duration kMelderLogAbstand = std::chrono::seconds(60);
inline constexpr base::Duration kLebenTakt = std::chrono::seconds(12);
inline constexpr base::Duration kMelderPumpTakt = std::chrono::milliseconds(250);
// How long the record of a stream the program ended waits for the driver's own record.
inline constexpr base::Duration kStreamEndeWarten = std::chrono::seconds(1);
inline constexpr size_t kRefreshKoerper = 64 * 1024;
// The refusal of a body over kRefreshKoerper (the setup routes share the limit).
inline constexpr std::string_view kZuGrossText = "Anfrage zu groß (höchstens 64 KiB)";
inline constexpr size_t kMelderDrosselMax = 4096;

// Hooks of the areas around (sensor availability, connection records, switching, main switch,
// locomotive streams); empty ones do nothing. `stromEndeMerken` runs under the hub mutex,
// `mfxBindungenVergessenLocked` under the central lock.
struct MelderNachbarn {
  base::Slot<void(const std::string& id, const std::string& fehler)> aufbauMerken{"aufbauMerken"};
  base::Slot<void(const std::string& id, base::Time ende)> stromEndeMerken{"stromEndeMerken"};
  base::Slot<void(const std::string& id)> verbindungBegonnen{"verbindungBegonnen"};
  // The connection records' own record of an end; without it the part makes the way, the end
  // time and the text itself (the record has no number then).
  base::Slot<std::optional<VerbindungsAkte>(const std::string& id, const std::string& kind,
                                            bool bekannt, bool erwartet,
                                            const sirdal::driver::StreamEnde& ende)>
      verbindungBeendet{"verbindungBeendet"};
  base::Slot<void(const std::string& id, const std::string& kind, const base::Error& err)>
      verbindungAufbauGescheitert{"verbindungAufbauGescheitert"};
  base::Slot<void(const std::string& id, bool an)> injectTrackPower{"injectTrackPower"};
  base::Slot<void()> accessoryNachfunken{"accessoryNachfunken"};
  base::Slot<void(const std::string& id)> ausGenHoch{"ausGenHoch"};
  base::Slot<void(const std::string& id)> mfxBindungenVergessenLocked{
      "mfxBindungenVergessenLocked"};
  // The whole stream reconciliation (locomotive streams first); without it this part
  // reconciles its supervisors and the multiplexer itself.
  base::Slot<void()> reconcileLocoStreams{"reconcileLocoStreams"};
};

// One online interface a liveness pass checks.
struct livenessTarget {
  std::string id, name, host, transport;
  int64_t port = 0;
  int64_t deviceID = 0;
  bool cutBoosters = false;
  bool nutztInventar = false;
};

// The state a stream publishes: channels sorted, each module's "dccAktiv" computed (and kept in
// the working list).
FeedbackStatePtr feedbackStandBauen(const std::string& id, std::vector<FeedbackModule>& module,
                                    const KanalMap& kanaele, bool rescanned,
                                    const std::string& zeit);
// Offers a state to a subscriber queue: the newest replaces one still waiting.
void anbieten(const FeedbackPost& q, const FeedbackStatePtr& st);

// One sensor the driving map binds, in its role ("block", "weiche", "stueck", "endlage").
struct gebundenerMelder {
  std::string Art;
  std::string ID;
  std::string Name;
  const follower::FollowerBlock* Block = nullptr;
  std::string Itf;
  std::string Addr;
  bool NichtStellbar = false;
};

// Calls the visitor once per bound sensor whose address is not blank; a sensor listed by
// several hops is visited for each.
void melderDerKarte(const follower::FollowerTopo* karte,
                    const std::function<void(const gebundenerMelder&)>& besuch);
// The interface and module of a plan's sensor object "melder:<itf>:<address>" (the last colon
// separates them); none when it does not read.
std::optional<std::pair<std::string, int64_t>> melderAusAblaufObjekt(std::string_view objekt);
// The modules of one interface the map and the plans bind, ascending; blind sensors (without
// interface) count when `blindZaehlt`.
std::vector<int64_t> gebundeneMelderModuleAus(const follower::FollowerTopo* karte,
                                              const std::vector<ablauf::Plan>& plaene,
                                              const std::string& itf, bool blindZaehlt);
// The project's interfaces as the map's sensor binding sees them, and their key.
gleisgeometrie::MelderZentralen melderZentralenAus(const project::File* p);
std::string melderZentralenStand(const gleisgeometrie::MelderZentralen& z);

struct melderInventarErgebnis {
  std::vector<FeedbackModule> module;
  bool geaendert = false;
  bool bekannt = false;
};

// The result of a station's most recent feedback stream set-up.
struct melderAufbau {
  std::string fehler;
  base::Time at;
};
inline constexpr size_t kStromEndenMax = 4;

// The feedback side's mailbox to the sensor availability: the run counter of the follower's
// feeds, the station lists (published by compare-and-swap, the newest generation wins), the
// set-up results and stream ends per station, and the map the engine built last for tasks
// other than the engine. `aufbauMu` is a leaf, taken under the feedback hub's lock.
struct melderAuskunftPost {
  std::atomic<int64_t> laufNr{0};
  std::atomic<uint64_t> listeNr{0};
  base::AtomicShared<const follower::melderZentralenListe> liste;
  base::AtomicShared<const follower::auskunftKarte> karte;

  void aufbauMerken(const std::string& id, const std::string& fehler, base::Time now)
      TALVOR_EXCLUDES(aufbauMu);
  // A failed set-up recorded at or after `seit`, and its error.
  std::pair<bool, std::string> aufbauGescheitertSeit(const std::string& id, base::Time seit)
      TALVOR_EXCLUDES(aufbauMu);
  void stromEndeMerken(const std::string& id, base::Time ende) TALVOR_EXCLUDES(aufbauMu);
  // The oldest recorded stream end not before `seit`.
  std::pair<base::Time, bool> stromEndeSeit(const std::string& id, base::Time seit)
      TALVOR_EXCLUDES(aufbauMu);
  // A stream that ended because its device had lost the session: the sensors' information of
  // that run is lost, whatever the gap.
  void ausfallMerken(const std::string& id, base::Time t) TALVOR_EXCLUDES(aufbauMu);
  bool ausfallSeit(const std::string& id, base::Time seit) TALVOR_EXCLUDES(aufbauMu);
  // Publishes the list unless one of the same or a newer generation is published.
  void listeAblegen(std::shared_ptr<const follower::melderZentralenListe> l);

 private:
  base::Mutex aufbauMu{"melderPost.aufbauMu", kRangMelderAufbau};
  std::map<std::string, melderAufbau> aufbau TALVOR_GUARDED_BY(aufbauMu);
  std::map<std::string, std::vector<base::Time>> ende TALVOR_GUARDED_BY(aufbauMu);
  std::map<std::string, base::Time> ausfall TALVOR_GUARDED_BY(aufbauMu);
};

// The project's feedback stations as the sensor availability reads them, without generation,
// and the same stamped with the next one (central lock held).
follower::melderZentralenListe melderZentralenLocked(Server& s) TALVOR_REQUIRES(s.mu);
follower::melderZentralenListe melderZentralenListeLocked(Server& s) TALVOR_REQUIRES(s.mu);
// Builds a stamped list under the central lock and publishes it after releasing it.
void melderListeAblegen(Server& s) TALVOR_EXCLUDES(s.mu);
// A feedback station's display name for the availability's lines (takes the central lock).
std::string zentraleNameProtokoll(Server& s, const std::string& itf) TALVOR_EXCLUDES(s.mu);

// One liveness probe of the device's own protocol.
base::Result<void> probeInterface(const std::string& transport, const std::string& host,
                                  int64_t port, int64_t deviceType, net::Network& netz);

class Melder {
 public:
  explicit Melder(Server& s);
  ~Melder();
  Melder(const Melder&) = delete;
  Melder& operator=(const Melder&) = delete;

  // Installs the feedback of "/api/live" and the multiplexer's feedback feeds.
  void anschliessen(Zustand& zustand, Stroeme& stroeme);
  void registerRoutes(http::ServeMux& mux);
  // The set-up routes of feedback modules (einrichtung.cpp).
  void registerEinrichtungRoutes(http::ServeMux& mux);
  // Starts the liveness monitor; stop() ends it, the supervisors and the streams.
  void start();
  void stop();

  // --- Hub ---
  FeedbackPost subscribeFeedbackStream(const std::string& id, bool force) TALVOR_EXCLUDES(hubMu_);
  void unsubscribeFeedbackStream(const std::string& id, const FeedbackPost& q)
      TALVOR_EXCLUDES(hubMu_);
  bool feedbackStreamActive(const std::string& id) TALVOR_EXCLUDES(hubMu_);
  bool feedbackStreamAbonniert(const std::string& id, const FeedbackPost& q)
      TALVOR_EXCLUDES(hubMu_);
  void stopFeedbackStream(const std::string& id) TALVOR_EXCLUDES(hubMu_);
  bool pushModuleUpdate(const std::string& id, std::vector<sirdal::driver::BusModule> module)
      TALVOR_EXCLUDES(hubMu_);

  // --- Views of the table (central lock held) ---
  FeedbackState feedbackFuerLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);
  std::vector<const FeedbackState*> feedbackAlleLocked() TALVOR_REQUIRES(s_.mu);
  FeedbackState feedbackHauptLocked() TALVOR_REQUIRES(s_.mu);
  std::tuple<std::string, int64_t, int64_t, bool> railComGeraeteLocked(int64_t adresse)
      TALVOR_REQUIRES(s_.mu);

  // --- Supervisors and liveness ---
  void reconcileFeedbackSupervisors() TALVOR_EXCLUDES(s_.mu, hubMu_);
  // The stream reconciliation this part takes part in: the supervisors, then the
  // multiplexer's feeds.
  void streamsAbgleichen() TALVOR_EXCLUDES(s_.mu, hubMu_, abgleichMu_);
  void checkInterfaceLiveness(std::map<std::string, int>& fehler) TALVOR_EXCLUDES(s_.mu, hubMu_);
  void markInterfaceDownByID(const std::string& id, const VerbindungsAkte& akte)
      TALVOR_EXCLUDES(s_.mu);
  std::vector<project::Interface> drivingInterfacesForCutLocked() TALVOR_REQUIRES(s_.mu);
  // The same, as pointers into the project: valid while the central lock is held.
  void drivingInterfacesForCutIn(std::vector<const project::Interface*>& out)
      TALVOR_REQUIRES(s_.mu);
  std::vector<project::Interface> drivingInterfacesForCut() TALVOR_EXCLUDES(s_.mu);
  void cutDrivingBoostersForSafety(const std::string& name, const std::string& host)
      TALVOR_EXCLUDES(s_.mu);

  // The record of a connection end, from the connection records (or, without them, only its
  // way, end and text).
  VerbindungsAkte verbindungBeendet(const std::string& id, const std::string& kind, bool bekannt,
                                    bool erwartet, const sirdal::driver::StreamEnde& ende);
  // The record of a driver stream this program ended (offline, quit): the driver files the
  // stream's duration and traffic once it has closed the stream's channel, which is waited for
  // a short while. A record of an older stream, or none, leaves the program's own count from
  // `beginn` on.
  template <class T>
  VerbindungsAkte eigenesEndeAkte(const std::string& id, const std::string& kind,
                                  const base::Chan<T>& strom,
                                  const std::function<std::optional<sirdal::driver::StreamEnde>()>& holen,
                                  base::Time beginn, int64_t ereignisse);
  std::string geraeteBezeichnungFuer(const std::string& id) TALVOR_EXCLUDES(s_.mu);

  // --- Endpoints ---
  void handleFeedbackStream(http::ResponseWriter& w, http::Request& r);
  void handleFeedbackRescan(http::ResponseWriter& w, http::Request& r);
  void handleFeedbackState(http::ResponseWriter& w, http::Request& r);
  void handleFeedbackRefresh(http::ResponseWriter& w, http::Request& r);

  // The multiplexer's feedback pump of one interface.
  void pumpMuxFeedback(streamMux& mux, const std::string& id, FeedbackPost ch,
                       base::Chan<base::Unit> stop, base::Context ctx);

  // --- Lookups of the drivers behind a device ---
  std::shared_ptr<sirdal::driver::MelderInventarNutzer> melderInventarNutzerFor(
      const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  std::shared_ptr<sirdal::driver::MelderMithoerer> melderMithoerer(
      const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  bool melderNurMithoeren(const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  // The interface's device with the modules the driving map binds.
  sirdal::driver::Device deviceFuerMelderLocked(const project::Interface& itf)
      TALVOR_REQUIRES(s_.mu);

  // --- Sensors bound by the driving map ---
  // Other parts call these under the same central lock, which the analysis cannot equate
  // through their own server reference; each checks it at run time.
  std::optional<follower::FollowerTopo> melderTopoLocked();
  bool melderBlindZaehltLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);
  std::vector<int64_t> gebundeneMelderModuleLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);
  // The interfaces (whose driver builds its inventory from the bound modules) whose bound
  // modules differ between the old map with the old plans and the new map with the new ones.
  std::vector<std::string> melderStromNeuAufbauLocked(const follower::FollowerTopo* alt,
                                                      const follower::FollowerTopo* neu,
                                                      const std::vector<ablauf::Plan>& altPlaene,
                                                      const std::vector<ablauf::Plan>& neuPlaene);
  // A module heard on the bus that the stream's list lacks: the list after a bus scan.
  melderInventarErgebnis melderInventarNachziehen(const base::Context& ctx,
                                                  const std::string& name,
                                                  sirdal::driver::BusScanner& scanner,
                                                  int64_t adresse,
                                                  const sirdal::driver::Device& dev,
                                                  const std::vector<FeedbackModule>& module);
  // The feedback stations the adopted map was computed with; a changed set asks for the map.
  void karteZentralenMerken(const std::string& stand) TALVOR_EXCLUDES(karteZentralenMu_);
  void karteZentralenPruefenLocked() TALVOR_EXCLUDES(karteZentralenMu_);
  // The same, taking the central lock itself.
  void karteZentralenPruefen() TALVOR_EXCLUDES(karteZentralenMu_);

  melderAuskunftPost melderPost;

  std::map<std::string, FeedbackState> feedbackByItf TALVOR_GUARDED_BY(s_.mu);
  MelderNachbarn nachbarn;

  // The network the probes use (the real one; tests put their in-memory network here).
  net::Network* netz = &net::realNetwork();

 private:
  struct feedbackStream {
    std::vector<FeedbackPost> subscribers;
    base::CancelFunc cancel;
    base::Chan<std::vector<sirdal::driver::BusModule>> moduleUpdate;
    FeedbackStatePtr letzter;
  };
  struct ziel {
    std::shared_ptr<sirdal::driver::FeedbackSource> quelle;
    std::shared_ptr<sirdal::driver::BusScanner> scanner;
    sirdal::driver::Device dev;
  };

  std::shared_ptr<sirdal::driver::Registry> registry() TALVOR_EXCLUDES(s_.mu);
  std::optional<ziel> feedbackTargetForStream(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  void runFeedbackStream(base::Context ctx, std::string id, bool force,
                         base::Chan<std::vector<sirdal::driver::BusModule>> moduleUpdate);
  void publiziere(const std::string& id, std::vector<FeedbackModule>& module,
                  const KanalMap& kanaele, bool rescanned) TALVOR_EXCLUDES(s_.mu, hubMu_);
  void broadcastFeedback(const std::string& id, FeedbackStatePtr st) TALVOR_EXCLUDES(hubMu_);
  bool stopFeedbackStreamEigen(
      const std::string& id, const base::Chan<std::vector<sirdal::driver::BusModule>>& mu)
      TALVOR_EXCLUDES(hubMu_);
  void superviseFeedbackStream(base::Context ctx, std::string id);
  void holdFeedbackStream(const base::Context& ctx, const std::string& id, const FeedbackPost& q);
  bool aufbauFehlerLogFaellig(const std::string& key) TALVOR_EXCLUDES(drosselMu_);
  void melderHinweiseLoggen(const std::string& id, const std::string& name,
                            const std::vector<sirdal::driver::BusModule>& module);
  std::map<std::string, FeedbackChannel> previousChannelsLocked(const std::string& id)
      TALVOR_REQUIRES(s_.mu);
  FeedbackPost muxPost(const base::Chan<std::string>& token) TALVOR_EXCLUDES(muxMu_);
  void liveness(base::Context ctx);

  Server& s_;
  std::atomic<bool> gestoppt_{false};
  base::Mutex abgleichMu_{"streamAbgleich.mu", kRangStreamAbgleich};
  base::Mutex hubMu_{"feedbackStreams.mu", kRangMelderHub};
  std::map<std::string, feedbackStream> streams_ TALVOR_GUARDED_BY(hubMu_);
  std::map<std::string, base::CancelFunc> supervisors_ TALVOR_GUARDED_BY(hubMu_);
  base::Mutex drosselMu_{"aufbauDrossel.mu", kRangMelderDrossel};
  std::map<std::string, base::Time> drossel_ TALVOR_GUARDED_BY(drosselMu_);
  // The multiplexer's subscriptions: its queue (an identity for the owned dispatch) to the
  // hub's queue the pump reads. One per online feedback interface.
  base::Mutex muxMu_{"melderMux.mu", kRangMelderMux};
  std::vector<std::pair<base::Chan<std::string>, FeedbackPost>> muxPosten_ TALVOR_GUARDED_BY(muxMu_);
  bool nutztInventarLocked(const sirdal::driver::Device& dev) TALVOR_REQUIRES(s_.mu);
  base::Mutex karteZentralenMu_{"karte.zentralen", kRangKarteZentralen};
  std::string zentralenStand_ TALVOR_GUARDED_BY(karteZentralenMu_);
  bool zentralenDa_ TALVOR_GUARDED_BY(karteZentralenMu_) = false;
  base::TaskGroup stroeme_;
  base::TaskGroup waechter_;
  base::TaskGroup monitor_;
};

template <class T>
VerbindungsAkte Melder::eigenesEndeAkte(
    const std::string& id, const std::string& kind, const base::Chan<T>& strom,
    const std::function<std::optional<sirdal::driver::StreamEnde>()>& holen, base::Time beginn,
    int64_t ereignisse) {
  // The driver closes the channel at once; the wait is a bound in real time, so that a driver
  // that never closes it holds a stop up by a moment, whatever clock the program runs on.
  base::Clock& echt = base::realClock();
  const base::Time frist = echt.now().add(kStreamEndeWarten);
  for (bool zu = false; !zu;) {
    const base::Duration rest = frist.sub(echt.now());
    if (rest <= base::Duration{}) break;
    bool gelesen = false;
    base::select(base::recvCase(strom,
                                [&](std::optional<T> e) {
                                  gelesen = true;
                                  zu = !e;
                                }),
                 base::timeoutCase(echt, rest));
    if (!gelesen) break;
  }
  base::Clock& uhr = s_.clock();
  std::optional<sirdal::driver::StreamEnde> se = holen ? holen() : std::nullopt;
  if (!se || se->Beginn.before(beginn)) {
    se = sirdal::driver::StreamEnde{};
    se->Beginn = beginn;
    se->Ende = uhr.now();
    se->Ereignisse = ereignisse;
  }
  se->Weg = sirdal::driver::kWegLokal;
  se->Grund.clear();
  return verbindungBeendet(id, kind, true, true, *se);
}

}  // namespace talvor::server
