// The turnout part of the server: manual turnout and accessory commands, the pulse engine, the
// live accessory state with its stream, and the stored turnout positions with the refusal of
// fixed turnouts.
//
// A manual command ("/api/turnout/switch") is checked (hardware, body, address, fixed turnout,
// route lock), resolved to a switching interface and sent as a timed pulse through the pulse
// engine (ON at once, OFF after the pulse length, one pulse at a time per output of a station),
// or as a node aspect where the interface's driver cannot switch accessories. The fixed and
// lock checks run once more right before the first ON, because a route may book the turnout
// while the request waits for its output.
//
// The live state (`accessoryStates`, `trackPower`) is rebuilt as one complete snapshot after
// every change and fanned out by the hub to "/api/accessory/stream" and "/api/stream"; writers
// never wait for readers: a subscriber whose queue of 8 is full loses its oldest snapshot.
//
// Stored positions live in the project ("turnoutPos", saved with "betrieb.json" by the delayed
// save); `recordTurnoutPos` is the only operation that sets one.
//
// Neighbour slots: what later areas bring (route locks, articles, fall-back, switching time,
// end positions, push buttons, switching display, transfer tables, booster readings, the
// follower feed, the dry-run world, switching tables and nodes) is reached through the members
// of `nachbarn`; until an area fills its slot, the slot does the neutral thing named there.
//
// Locking: `accessoryStates` and `trackPower` are guarded by the central lock. The hub's lock
// and the pulse slots' locks are leaves, never held with another lock and never while waiting
// or sending. A pulse slot itself (the token) is held across the driver call, before the
// central lock. OFF tasks run in this part's task group with a 5 s context of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "fahrstrasse/ursache.h"
#include "follower/topo.h"
#include "gleisgeometrie/karte.h"
#include "satz/satz.h"
#include "server/server.h"
#include "server/sperren.h"
#include "server/weichen/fremd.h"
#include "server/weichen/stellbuch.h"
#include "server/weichen/stellstand.h"
#include "server/zubehoer/daten.h"
#include "sirdal/driver/driver.h"

namespace talvor::server {

class Zustand;
class Stroeme;

// The mark of a command that the before-ON check refused after answering the browser itself.
inline constexpr base::ErrorKind kVorEinAbgelehnt{"vor dem EIN abgelehnt"};

// A switching-table sequence stopped after its first command: the turnout is half set.
inline constexpr base::ErrorKind kFolgeHalb{"folgeHalb"};
base::Error folgeHalb(std::string grund, std::optional<base::Error> ursache = std::nullopt);

// What a sequence of commands sent: the texts joined with " + ", and the error that stopped it.
struct befehleErgebnis {
  std::string text;
  base::Result<void> fehler;
};

inline constexpr size_t kWeichenKoerperHoechstens = 64 * 1024;
inline constexpr int64_t kPulsStandardMs = 250;
inline constexpr int64_t kPulsHoechstMs = 3000;
inline constexpr base::Duration kAusFrist = std::chrono::seconds(5);
inline constexpr size_t kZubehoerAboPlaetze = 8;
inline constexpr base::Duration kZubehoerPing = std::chrono::seconds(20);

// Output key of an accessory (pulse slots, live state): interface id, "#", the protocol
// trimmed and lower-cased ("dcc" when blank), "#", the address in decimal.
std::string zubehoerPulsSchluessel(std::string_view itf, std::string_view protokoll,
                                   int64_t adresse);
// The protocol as the live state keeps it.
std::string zubehoerProtokoll(std::string_view protokoll);

// One accessory output as the browsers see it.
struct AccessoryLive {
  std::string InterfaceID;
  std::string Protocol;
  int64_t Address = 0;
  int64_t State = 0;
  std::string Name;
  std::string At;
};
TALVOR_JSON_DECLARE(AccessoryLive);

// The snapshot: every known output, the track power and what neighbours add.
struct AccessoryLiveState {
  std::string Updated;
  json::Map<std::string, bool> TrackPower = json::Map<std::string, bool>::makeEmpty();
  json::Map<std::string, json::Raw> Zentralen;
  json::List<AccessoryLive> Turnouts = json::List<AccessoryLive>::makeEmpty();
  json::Raw Taster{"null"};
  json::Raw Umlauf{"{}"};
  json::Raw Buehnen{"{}"};
  // The snapshot's place in the order they were taken (not sent): a later one supersedes it.
  uint64_t Nr = 0;
};
TALVOR_JSON_DECLARE(AccessoryLiveState);

// A set of slots, one per key, each taken by one caller at a time; waiters on one key are
// served in order, different keys never wait for each other. A slot exists while it has users.
class zubehoerPulsReihe {
 public:
  explicit zubehoerPulsReihe(const char* name) : mu_(name, kRangZubehoerPuls) {}
  // Waits for the key's slot; the release acts on its first call only. The context's error
  // when it ends first.
  base::Result<std::function<void()>> belegen(const base::Context& ctx, const std::string& key)
      TALVOR_EXCLUDES(mu_);
  size_t plaetze() const TALVOR_EXCLUDES(mu_);

 private:
  struct zubehoerPulsPlatz {
    base::Chan<base::Unit> belegt = base::Chan<base::Unit>::make(1);
    int64_t nutzer = 0;
  };
  void abmelden(const std::string& key, const std::shared_ptr<zubehoerPulsPlatz>& platz)
      TALVOR_EXCLUDES(mu_);

  mutable base::Mutex mu_;
  std::map<std::string, std::shared_ptr<zubehoerPulsPlatz>> plaetze_ TALVOR_GUARDED_BY(mu_);
};

// Fans the encoded snapshot out to the subscriber queues (8 each, the oldest dropped when full).
// Snapshots are taken under the central lock and sent after it, so two senders may arrive in the
// other order: one taken before the last one sent is dropped, or a stale state would stand.
class accessoryStreamHub {
 public:
  using Schnappschuss = std::shared_ptr<const std::string>;
  base::Chan<Schnappschuss> subscribe() TALVOR_EXCLUDES(mu_);
  void unsubscribe(const base::Chan<Schnappschuss>& c) TALVOR_EXCLUDES(mu_);
  // A subscription of the stream multiplexer: the same snapshots as text, for the server's life.
  base::Chan<std::string> subscribeText() TALVOR_EXCLUDES(mu_);
  void broadcast(const Schnappschuss& s, uint64_t nr) TALVOR_EXCLUDES(mu_);
  size_t anzahl() const TALVOR_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_{"accessoryHub.mu", kRangZubehoerHub};
  std::vector<base::Chan<Schnappschuss>> subscribers_ TALVOR_GUARDED_BY(mu_);
  std::vector<base::Chan<std::string>> textAbos_ TALVOR_GUARDED_BY(mu_);
  uint64_t gesendetNr_ TALVOR_GUARDED_BY(mu_) = 0;
};

// A turnout position known or not.
struct lageVorher {
  int64_t pos = 0;
  bool bekannt = false;
};

// What later areas answer; each member's default is what the server does without that area.
struct WeichenNachbarn {
  // The route lock: writes its refusal (409 turnout_locked, 503 without follower answer) and
  // returns true. Default: passes every command.
  base::Slot<bool(http::ResponseWriter& w, const std::string& turnoutId, const std::string& name,
                  const std::string& wireKey, int64_t rawPos, bool loggen)>
      weicheSperreAntwort{"weicheSperreAntwort"};
  // The article list on a raw command: refusal written (true), or the turnout id, raw value
  // and name it stands for. Default: no article.
  struct artikel {
    std::string turnoutId;
    int64_t rawValue = 0;
    std::string name;
  };
  base::Slot<bool(http::ResponseWriter& w, const std::string& itf, const std::string& proto,
                  int64_t adresse, int64_t wert, std::optional<artikel>& gefunden)>
      rohImpulsZuordnen{"rohImpulsZuordnen"};
  base::Slot<void(const std::string& turnoutId)> rueckfallVergessen{"rueckfallVergessen"};
  // Books the switching time of a turnout switched through a command station: the new
  // position, the one before, the first ON of a sequence (zero when none paused) and now.
  // Default: no switching-time book.
  base::Slot<void(const std::string& turnoutId, int64_t rawValue, lageVorher vorher,
                  base::Time folgeStart, base::Time jetzt)>
      stellzeitZentraleFolge{"stellzeitZentraleFolge"};
  // The switching-time book drops the entry a half-set sequence's first ON made: an entry with
  // a target that began at exactly `beginn` (a newer one stays). Default: no book, no entry.
  base::Slot<void(const std::string& turnoutId, base::Time beginn)> stellzeitEintragLoeschen{
      "stellzeitEintragLoeschen"};
  // Asks for a rebroadcast of the switching display. Default: there is no display.
  base::Slot<void()> umlaufAnstossen{"umlaufAnstossen"};
  // The end-position book: the program switches the turnout at that time, so its end-position
  // wait starts again. Default: no end-position contacts are watched.
  base::Slot<void(const std::string& turnoutId, base::Time t)> endlagenStellen{"endlagenStellen"};
  base::Slot<void(const std::string& id, int64_t pos)> sollSetzen{"sollSetzen"};
  // The follower feed's turnout message. Default: the message on the stream multiplexer.
  base::Slot<void(const std::string& id, int64_t pos)> followerBroadcastTurnout{
      "followerBroadcastTurnout"};
  // The dry-run world lays a recorded turnout.
  base::Slot<void(const std::string& id, int64_t pos)> simWeltWeiche{"simWeltWeiche"};
  base::Slot<void(const std::string& itf, const std::string& proto, int64_t adresse, int64_t wert,
                  bool eigenesEcho)>
      buehneFremdGeschaltet{"buehneFremdGeschaltet"};
  // Parts of the snapshot (central lock held): switching display, push buttons, bridges,
  // command-station status, booster power (on/off by interface, readings up to 6 s old).
  base::Slot<json::Raw(base::Time jetzt)> umlaufStandLocked{"umlaufStandLocked"};
  base::Slot<json::Raw()> tasterDirektStandLocked{"tasterDirektStandLocked"};
  base::Slot<json::Raw()> buehnenAngefordertLocked{"buehnenAngefordertLocked"};
  base::Slot<json::Map<std::string, json::Raw>()> zentralenStandLocked{"zentralenStandLocked"};
  base::Slot<std::map<std::string, bool>(base::Time jetzt)> boosterPowerLocked{
      "boosterPowerLocked"};
  // The context of a sequence after its first command: no longer ends with the caller's.
  // Given all pauses still to come. Default: detached from the caller (its values kept),
  // ending those pauses plus 10 s later.
  base::Slot<base::WithCancel(const base::Context& ctx, base::Duration pause)> folgeKontext{
      "folgeKontext"};
  // A node command on a Pravik switching controller. Default: the device offers none.
  base::Slot<base::Result<void>(const base::Context& ctx, int64_t knoten, int64_t aspekt,
                                const sirdal::driver::Device& dev)>
      pvKnotenDraht{"pvKnotenDraht"};
  // Switches one turnout of a route section with the dispatcher's permission (train empty when
  // none). Default: nothing switched, the section fails with "nicht umgestellt".
  base::Slot<base::Result<void>(const base::Context& ctx, const std::string& train,
                                const follower::FollowerVia& via)>
      weicheAutomatischStellen{"weicheAutomatischStellen"};

  // --- Turnouts switched from outside (another throttle, the command station itself) ---
  // A turnout of a command station on one protocol and address.
  struct zentraleWeiche {
    std::string id;
    std::string name;
    int64_t addr = 0;
    int64_t addr2 = 0;
    int64_t lagen = 0;
    bool invert = false;
    bool fest = false;
  };
  // The station's turnouts on that protocol and address. Default: none known.
  base::Slot<std::vector<zentraleWeiche>(const std::string& itf, const std::string& proto,
                                         int64_t adresse)>
      zentraleWeichenAn{"zentraleWeichenAn"};
  // The address of a reported wire number in the program's counting (the first driver of the
  // device that can tell). Default: none; the caller reports the address as unknown.
  base::Slot<base::Result<int64_t>(std::string_view proto, int64_t adresse, int64_t draht,
                                   int64_t wert, bool erweitert, bool aktiv,
                                   const sirdal::driver::Device& dev)>
      zubehoerAdresseAusDraht{"zubehoerAdresseAusDraht"};
  // An outside report to adopt as a stored position.
  struct fremdeLage {
    std::string turnoutId;
    std::string name;
    std::vector<int64_t> kandidaten;
    std::string zentrale;
    std::string detail;
    bool fest = false;
    bool nachVerbinden = false;
    bool eigenerSpaeter = false;
    bool andersAlsGebucht = false;
    bool stellzeitBuchen = false;
    std::string einmalKey;
  };
  struct fremdeLageErgebnis {
    int64_t pos = -1;
    bool geaendert = false;
  };
  // Switches the plan's lights on an output a station reported. Default: no light follows.
  base::Slot<void(const std::string& itf, const std::string& proto, int64_t adresse, int64_t wert)>
      lichtVonAussen{"lichtVonAussen"};
  // Adopts one candidate as the stored position, or reports once that none fits. Default:
  // nothing adopted.
  base::Slot<fremdeLageErgebnis(const fremdeLage& m)> fremdeLageUebernehmen{
      "fremdeLageUebernehmen"};
};

// The driving map's turnout tables, by trimmed turnout id. Each map is replaced whole when a
// new map is taken on and never changed in place, so a reader takes the pointer under the
// central lock and reads the map outside it.
using WeichenTabelle = std::vector<std::vector<gleisgeometrie::Schaltbefehl>>;
using WeichenTopo = std::map<std::string, WeichenTabelle>;
using WeichenPvTopo = std::map<std::string, std::vector<int64_t>>;
using WeichenWartenTopo = std::set<std::string>;
using WeichenUmlaufTopo = std::map<std::string, double>;

// Built from a driving map; each is null when no turnout contributes an entry.
std::shared_ptr<const WeichenTopo> weichenKarte(const gleisgeometrie::FahrKarte& karte);
// The same table from the train logic's reading of the map (the dry-run world keeps its own).
using FollowerWeichenTopo =
    std::map<std::string, std::vector<std::vector<follower::FollowerWeichenBefehl>>>;
FollowerWeichenTopo weichenKarte(const std::vector<follower::FollowerWeiche>& weichen);
std::shared_ptr<const WeichenPvTopo> weichenPvKarte(const gleisgeometrie::FahrKarte& karte);
std::shared_ptr<const WeichenWartenTopo> weichenWartenKarte(const gleisgeometrie::FahrKarte& karte);
std::shared_ptr<const WeichenUmlaufTopo> weichenUmlaufKarte(const gleisgeometrie::FahrKarte& karte);

// Order-free equality of two command lists (address, value and extended flag).
bool befehleGleich(const std::vector<gleisgeometrie::Schaltbefehl>& a,
                   const std::vector<gleisgeometrie::Schaltbefehl>& b);
// The node aspect of a turnout position from its own list (may be null), the double slip's
// default order, or the plain value.
int64_t pvAspektAus(const std::vector<int64_t>* zuordnung, int64_t positionen, int64_t index,
                    int64_t wert);
std::vector<int64_t> pvLagenAus(const std::vector<int64_t>* zuordnung, int64_t positionen,
                                bool invert, int64_t aspekt);
// Whether positions a and b of one turnout put the same thing on the wire.
bool lagenGleich(int64_t a, int64_t b, const std::vector<int64_t>* pv,
                 const WeichenTabelle* tabelle);
// The text of one command as the detail and the log show it.
std::string befehlText(const gleisgeometrie::Schaltbefehl& b);

// A turnout passage's name for messages: its trimmed name, else "Weiche " and its id, else
// "Weiche".
std::string weichenName(const gleisgeometrie::ViaEintrag& via);

namespace weichen_schalten_intern {
// The interface lists the role among those it is standard for / among its capabilities.
bool istStandardFuer(const project::Interface& itf, std::string_view rolle);
bool kann(const project::Interface& itf, std::string_view rolle);
}  // namespace weichen_schalten_intern
// Positions without a command: no address, or an aspect another position also uses
// (`doppelt`). The error of an automatic switch, the waiting cause of a route ("weiche" is the
// turnout's name) and the sentence of an unreachable target (several turnouts joined by " und ").
base::Error ohneBefehlFehler(const gleisgeometrie::ViaEintrag& via);
using fahrstrasse::ohneBefehlTorSatz;
std::string ohneBefehlZiel(const std::string& ziel, const std::vector<std::string>& weichen,
                           bool doppelt);
// The positions of a two-position turnout's table that hold a plain command with this address
// and value; empty when two of them differ on the wire.
std::vector<int64_t> kandidatenAdresse1(const WeichenTabelle& tabelle, int64_t adresse,
                                        int64_t wert);
// A plan id as stored positions and driving maps name it: a number in its shortest decimal
// form without exponent, a text as it is; none for any other value.
std::optional<std::string> planKennung(const json::Value& id);


struct drahtPartner;

// The job of one automatic switch, carried as a context value: asked once before sending
// (a switching run only for positions of two or more commands) and before each further command.
struct folgeAuftrag {
  bool fahrstrasse = false;
  bool nurFolge = false;
  bool gefragt = false;
  std::function<base::Result<void>()> vorher;
  std::function<base::Result<void>()> weiter;
};
inline constexpr base::ContextKey kFolgeAuftrag{"folgeAuftrag"};
base::Context mitFolgeAuftrag(const base::Context& ctx, std::shared_ptr<folgeAuftrag> a);
// Asks the job's `vorher` once; `fuerFolge` tells whether the position has two or more commands.
base::Result<void> umstellFrageEinmal(const base::Context& ctx, bool fuerFolge);

class Weichen {
 public:
  explicit Weichen(Server& s);
  ~Weichen();
  Weichen(const Weichen&) = delete;
  Weichen& operator=(const Weichen&) = delete;

  // "accessoryLive" of "/api/live" and the accessory sources of "/api/stream".
  void zustandErgaenzen(Zustand& zustand);
  void stroemeErgaenzen(Stroeme& stroeme);
  void registerRoutes(http::ServeMux& mux);
  void stop();

  // --- Manual command ---
  void handleTurnoutSwitch(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // The via completed with the one standard switching interface of its kind, if there is one.
  gleisgeometrie::ViaEintrag weicheMitZentrale(gleisgeometrie::ViaEintrag via)
      TALVOR_EXCLUDES(s_.mu);
  int64_t pvAspektFuer(const std::string& turnoutId, int64_t positionen, int64_t index,
                       int64_t wert) TALVOR_EXCLUDES(s_.mu);

  // The own aspect list of a turnout: its plan object's (even an empty one), else the driving
  // map's; none without either. Takes the central lock: never call it with that lock held.
  std::optional<std::vector<int64_t>> pvZuordnung(const std::string& turnoutId)
      TALVOR_EXCLUDES(s_.mu);
  // The positions of a node-device turnout that show `aspekt`, ascending.
  std::vector<int64_t> pvLagenAusAspekt(const std::string& turnoutId, int64_t positionen,
                                        bool invert, int64_t aspekt) TALVOR_EXCLUDES(s_.mu);
  // Sends one node aspect through the device's node-switching driver.
  base::Result<void> pvKnotenDraht(const base::Context& ctx, int64_t knoten, int64_t aspekt,
                                   const sirdal::driver::Device& dev);

  // --- Node send funnel ---
  // Every node command to a switching controller: `senden` transmits (no lock held); a turnout
  // id books the turnout's switching time. Returns the transmission's error.
  base::Result<void> pvKnotenSenden(int64_t knoten, int64_t aspekt, const std::string& turnoutId,
                                    const std::function<base::Result<void>()>& senden,
                                    const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu, stellzeit.mu);
  void pvModellBereit(const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu, stellzeit.mu);
  base::Result<stellmodell::pvModell> pvModellLaden(const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu, stellzeit.mu);
  // Marks the models of `id` (all for "") stale and forgets their load failures.
  void pvModellAlt(const std::string& id, bool zieleNeu) TALVOR_EXCLUDES(stellzeit.mu);
  void handleStellzeit(http::ResponseWriter& w, http::Request& r)
      TALVOR_EXCLUDES(s_.mu, stellzeit.mu);

  // --- Pulse engine ---
  // ON now and OFF after `dauer` (none for 0 or less); the queue closes when the pulse is over.
  base::Result<base::Chan<base::Unit>> zubehoerPulsEin(
      const base::Context& ctx, std::shared_ptr<sirdal::driver::AccessoryController> ctl,
      base::Duration dauer, const std::function<base::Result<void>()>& pruefen,
      std::function<void(const base::Error&)> ausFehler, const sirdal::driver::Device& dev,
      sirdal::driver::AccessoryCommand c) TALVOR_EXCLUDES(s_.mu);

  // The commands of one switching-table position one after another: the check before the
  // first ON only, the hook at the first ON when a pause follows, the pause counted from the
  // previous ON, the before-next check before every later command.
  befehleErgebnis weicheSendeBefehleHand(
      const base::Context& ctx, std::shared_ptr<sirdal::driver::AccessoryController> ctl,
      std::string_view protokoll, int64_t pulsMs, const std::function<base::Result<void>()>& pruefen,
      const sirdal::driver::Device& dev, const std::vector<gleisgeometrie::Schaltbefehl>& befehle,
      base::Duration pause, const std::function<void(base::Time)>& ersterEin,
      const std::function<base::Result<void>()>& vorNaechstem) TALVOR_EXCLUDES(s_.mu);

  // --- Live state ---
  void accessoryMerken(const std::string& itf, std::string_view proto, std::string_view name,
                       int64_t adresse, int64_t state) TALVOR_EXCLUDES(s_.mu);
  void injectAccessory(const std::string& itf, std::string_view proto, std::string_view name,
                       int64_t adresse, int64_t state) TALVOR_EXCLUDES(s_.mu);
  void injectAccessoryGemeldet(const std::string& itf, std::string_view proto, int64_t adresse,
                               int64_t state, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  void injectTrackPower(const std::string& itf, bool an) TALVOR_EXCLUDES(s_.mu);
  AccessoryLiveState accessorySnapshotLocked() TALVOR_REQUIRES(s_.mu);
  void accessoryNachfunken() TALVOR_EXCLUDES(s_.mu);
  void handleAccessoryStream(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  accessoryStreamHub& hub() { return hub_; }

  // --- Stored positions ---
  void recordTurnoutPos(std::string_view id, int64_t pos) TALVOR_EXCLUDES(s_.mu);
  std::map<std::string, int64_t> turnoutPosSnapshot() TALVOR_EXCLUDES(s_.mu);
  // The same into a map kept by the caller: the nodes of positions it already holds are reused.
  // Returns the stand number of the positions; when that is `schonDa`, the caller holds them
  // elsewhere already and release builds leave `lagen` as it was.
  uint64_t turnoutPosSnapshotIn(std::map<std::string, int64_t>& lagen, uint64_t schonDa = 0)
      TALVOR_EXCLUDES(s_.mu);
  // Caller holds the central lock (checked at run time: the track plan's part names it through
  // its own server reference, which the lock analysis cannot equate with this one's).
  void pruneTurnoutTruthLocked(const project::TrackPlan& plan);
  void handleTurnoutReport(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleTurnoutPositions(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Answers 409 turnout_fixed for a fixed turnout and returns true.
  bool weicheFestAblehnen(http::ResponseWriter& w, std::string_view turnoutId,
                          std::string_view itf, int64_t adresse) TALVOR_EXCLUDES(s_.mu);
  struct festErgebnis {
    std::string name;
    int64_t pos = 0;
  };
  std::optional<festErgebnis> turnoutFestLocked(std::string_view turnoutId, std::string_view itf,
                                                int64_t adresse) TALVOR_REQUIRES(s_.mu);

  // --- Switching tables of the driving map ---
  // Takes on a driving map's turnout tables under the central lock, each replaced whole. The
  // follower engine calls it when it takes on a map.
  void weichenKarteUebernehmen(const gleisgeometrie::FahrKarte& karte) TALVOR_EXCLUDES(s_.mu);
  // A world reset: no turnout waits between its commands any more.
  void weichenWartenLeerenLocked() TALVOR_REQUIRES(s_.mu);
  std::shared_ptr<const WeichenTopo> weichenTopoSnapshot() TALVOR_EXCLUDES(s_.mu);
  std::shared_ptr<const WeichenTopo> weichenTopoLocked() TALVOR_REQUIRES(s_.mu) {
    return weichenTopo_;
  }
  std::shared_ptr<const WeichenPvTopo> weichenPvTopoSnapshot() TALVOR_EXCLUDES(s_.mu);
  bool weichenHatTabelle(std::string_view turnoutId) TALVOR_EXCLUDES(s_.mu);
  // The turnout's own switching time in seconds: the map's, else its plan instance's
  // "umlaufS"; 0 when it has none.
  double weichenUmlaufEigenLocked(std::string_view turnoutId) TALVOR_REQUIRES(s_.mu);
  // The partner map of a driving map with the current tables.
  std::map<std::string, std::vector<drahtPartner>> drahtPartnerFuer(
      const gleisgeometrie::FahrKarte& karte) TALVOR_EXCLUDES(s_.mu);
  // Binds `lagenGleich` to the tables of this moment.
  std::function<bool(const std::string& turnoutId, int64_t a, int64_t b)> lageGleichFn()
      TALVOR_EXCLUDES(s_.mu);
  // The same test with the tables held beside it instead of inside it: the test holds a plain
  // pointer and needs no heap block. Valid while the holder lives.
  struct lageGleichGehalten {
    std::shared_ptr<const void> tabellen;
    std::function<bool(const std::string& turnoutId, int64_t a, int64_t b)> gleich;
  };
  lageGleichGehalten lageGleichHalten() TALVOR_EXCLUDES(s_.mu);
  lageGleichGehalten lageGleichHaltenLocked() TALVOR_REQUIRES(s_.mu);
  // After a booking: a passage whose stored position differs from the booked one but is the
  // same on the wire takes the booked position, so both count as what the turnout lies in.
  void zwillingeInDieWahrheit(const std::vector<gleisgeometrie::KartenHop>& hops)
      TALVOR_EXCLUDES(s_.mu);
  // Forgets a turnout's stored position: the next switching sends all its commands again.
  void turnoutPosVergessen(std::string_view turnoutId) TALVOR_EXCLUDES(s_.mu);
  // The ids of interfaces whose device sends extended accessory commands; none without any.
  std::optional<std::set<std::string>> karteErweitert() TALVOR_EXCLUDES(s_.mu);
  // The extended-command check before a table position is sent.
  base::Result<void> erweitertRiegel(std::string_view protokoll, const std::string& name,
                                     const std::vector<gleisgeometrie::Schaltbefehl>& befehle,
                                     const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  // The raw-value rule: a two-position table needs the position, not a value.
  bool ohneRawValueAblehnen(http::ResponseWriter& w, const std::string& turnoutId,
                            const std::string& name, std::optional<int64_t> rawValue)
      TALVOR_EXCLUDES(s_.mu);
  // A position without commands because its extended aspect is another position's too:
  // answers 409 turnout_no_command and returns true.
  bool aspektDoppeltAblehnen(http::ResponseWriter& w, const std::string& turnoutId,
                             const std::string& name, int64_t pos) TALVOR_EXCLUDES(s_.mu);
  // The first plan instance with this id (see planKennung), or null.
  const json::Value* planInstanzLocked(std::string_view turnoutId) TALVOR_REQUIRES(s_.mu);
  // The plan's turnouts as accessory articles, in plan order.
  std::vector<zubehoerArtikel> zubehoerWeichenLocked() TALVOR_REQUIRES(s_.mu);
  // The name of the turnout whose switching table uses this address on that interface and
  // protocol (an article without interface matches any).
  std::optional<std::string> weicheMitTabellenAdresseLocked(std::string_view itf,
                                                            std::string_view proto,
                                                            int64_t adresse)
      TALVOR_REQUIRES(s_.mu);

  // --- Turnouts switched from outside ---
  // An extended accessory command reported by a station, read back into turnout positions.
  void zubehoerVonAussenErweitert(const std::string& itf, const sirdal::driver::Device& dev,
                                  const sirdal::driver::ZubehoerEreignis& ev)
      TALVOR_EXCLUDES(s_.mu);
  struct kandidatenErweitert {
    std::vector<int64_t> lagen;
    bool adresseErweitert = false;
  };
  kandidatenErweitert zentraleKandidatenErweitert(std::string_view turnoutId, int64_t adresse,
                                                  int64_t aspekt) TALVOR_EXCLUDES(s_.mu);
  // The event hit only the second address of a two-position turnout with a table, which alone
  // does not tell the position.
  bool nurZweiteAdresse(int64_t adresse, std::string_view turnoutId, int64_t adresse1,
                        int64_t adresse2, int64_t lagen) TALVOR_EXCLUDES(s_.mu);
  // "standard-an-erweitert" when a plain event hits a table of extended commands only.
  std::string standardAnErweitert(std::string_view turnoutId, int64_t adresse)
      TALVOR_EXCLUDES(s_.mu);

  // --- Switching-table sequences ---
  // One running sequence of a turnout position.
  struct weichenFolge {
    std::string id;
    std::string name;
    std::string itf;
    int64_t pos = 0;
    std::function<void()> frei;
    lageVorher vorher;
    bool stromAusBeimStart = false;
    uint64_t welt = 0;
    bool sim = false;
    // The first command's ON; zero unless the sequence pauses.
    base::Time erstesEin{};
    // Why it stopped: the layout changed, the track power went off, the further check refused.
    bool weltGewechselt = false;
    bool strom = false;
    bool belegt = false;
  };
  // The pause between the commands of one position: 0 unless the turnout waits; its own
  // switching time, else the plan-wide one; at most 60 s.
  base::Duration weichenFolgeWartenLocked(std::string_view turnoutId) TALVOR_REQUIRES(s_.mu);
  base::Duration weichenFolgeWarten(std::string_view turnoutId) TALVOR_EXCLUDES(s_.mu);
  // The interface's track power is known to be off.
  bool stellGleisstrom(std::string_view itf) TALVOR_EXCLUDES(s_.mu);
  // (off, unknown): a node switching controller has none to judge; a booster reading at most
  // 6 s old, else the station's track-power flag; else unknown.
  std::pair<bool, bool> stellGleisstromUrteil(std::string_view itf) TALVOR_EXCLUDES(s_.mu);
  // Takes the turnout's slot (for two or more commands) until `ctx` ends.
  base::Result<weichenFolge> weicheFolgeBeginnen(const base::Context& ctx, std::string_view id,
                                                 std::string name, std::string itf, int64_t pos,
                                                 size_t befehle) TALVOR_EXCLUDES(s_.mu);
  // What the sender needs: the pause, the hook at the first ON (only when it pauses) and the
  // check before every further command.
  struct folgeSchritte {
    base::Duration pause{};
    std::function<void(base::Time)> erstesEin;
    std::function<base::Result<void>()> weiter;
  };
  folgeSchritte folge(weichenFolge& f, const std::shared_ptr<folgeAuftrag>& auftrag)
      TALVOR_EXCLUDES(s_.mu);
  // The check before every further command.
  base::Result<void> folgeWeiter(weichenFolge& f, const std::function<base::Result<void>()>& weiter)
      TALVOR_EXCLUDES(s_.mu);
  // Withdraws the switching-time entry a half-set sequence's first ON made.
  void stellzeitFolgeVergessen(const std::string& turnoutId, base::Time erstesEin)
      TALVOR_EXCLUDES(s_.mu);
  // Stores the position on success, marks the turnout half set when it stopped half way.
  base::Result<void> folgeAbschliessen(weichenFolge& f, base::Result<void> fehler,
                                       const std::function<void()>& erfolg) TALVOR_EXCLUDES(s_.mu);
  // The manual command's table way: the detail text when switched, else answered.
  std::optional<std::string> weicheTabelleVonHand(
      http::ResponseWriter& w, const base::Context& ctx, const std::string& turnoutId,
      const std::string& name, int64_t pos, std::string_view protokoll, int64_t pulsMs,
      const std::function<base::Result<void>()>& vorEin,
      std::shared_ptr<sirdal::driver::AccessoryController> ctl, const sirdal::driver::Device& dev,
      const std::vector<gleisgeometrie::Schaltbefehl>& befehle) TALVOR_EXCLUDES(s_.mu);
  // The automatic switch of a turnout position by its table (route booking, switching runs).
  base::Result<void> weicheTabelleStellen(const base::Context& ctx,
                                          const gleisgeometrie::ViaEintrag& via,
                                          const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  // The plan-wide switching time in seconds ("weichenUmlaufS" of the plan's settings); 0 when
  // absent, not a number or negative.
  double weichenUmlaufSLocked() TALVOR_REQUIRES(s_.mu);

  // --- Switching-time book ---
  // The stored position before a command (none for a blank id).
  lageVorher weichenLageVorher(std::string_view turnoutId) TALVOR_EXCLUDES(s_.mu);
  // Books a pulse turnout after its command; `folgeStart` the first ON of a sequence, or zero.
  void stellzeitZentrale(const std::string& id, int64_t pos, lageVorher vorher, base::Time now)
      TALVOR_EXCLUDES(s_.mu, stellzeit.mu);
  void stellzeitZentraleFolge(const std::string& id, int64_t pos, lageVorher vorher,
                              base::Time folgeStart, base::Time now)
      TALVOR_EXCLUDES(s_.mu, stellzeit.mu);
  void stellzeitEintragLoeschen(const std::string& id, base::Time beginn)
      TALVOR_EXCLUDES(stellzeit.mu);
  // A switched (or failed) route section: confirmed to the engine once its turnouts lie, in
  // the train's order.
  void stellBestaetigen(const std::string& train, int64_t hopIdx, int64_t gen, bool ok,
                        const std::string& err, const std::vector<follower::FollowerVia>& vias)
      TALVOR_EXCLUDES(stellzeit.mu);
  void stellWeiter(const std::string& train) TALVOR_EXCLUDES(stellzeit.mu);
  // Offers one confirmation to the engine's inbox, at most 2 s.
  void switchedSenden(const follower::switchedMsg& m);
  // Pending release timers (one per train at most).
  size_t stellWeckerAnzahl() TALVOR_EXCLUDES(stellzeit.mu);
  // A new driving map's end-position contacts, with the stored positions as targets.
  void endlagenKarteSetzen(const gleisgeometrie::FahrKarte& karte) TALVOR_EXCLUDES(s_.mu);
  // One sensor picture of an interface (the engine's task, no lock held).
  void endlagenBild(const std::string& itf, const std::map<std::string, bool>& bild,
                    bool abgleich, base::Time now) TALVOR_EXCLUDES(stellzeit.mu);
  // The same, shared: a picture handed again is not copied again.
  void geteiltesEndlagenBild(const std::string& itf, const std::shared_ptr<const MelderBild>& bild,
                             bool abgleich, base::Time now) TALVOR_EXCLUDES(stellzeit.mu);

  // --- End-position supervision ---
  // The tick's step: losses after 500 ms, unconfirmed own switchings (central lock held).
  void endlagenTaktLocked(base::Time now) TALVOR_REQUIRES(s_.mu) TALVOR_EXCLUDES(stellzeit.mu);
  void endlageEigenesStellenLocked(const std::string& id, base::Time now) TALVOR_REQUIRES(s_.mu)
      TALVOR_EXCLUDES(stellzeit.mu);
  // The supervised turnouts whose contacts do not confirm their target.
  std::map<std::string, EndlageStand> endlagenStand() TALVOR_EXCLUDES(stellzeit.mu);
  void followerBroadcastEndlagen() TALVOR_EXCLUDES(stellzeit.mu);

  // --- Turnouts moved from outside ---
  // Adopts an observed position: (adopted, true), (stored, false) when it lies so already,
  // (0, false) for a blank id or no candidate. Asks the engine: never from its task, never
  // with the central lock.
  WeichenNachbarn::fremdeLageErgebnis fremdeLageUebernehmen(const WeichenNachbarn::fremdeLage& m)
      TALVOR_EXCLUDES(s_.mu);
  void fremdFestMerken(const std::string& id, bool fest, int64_t pos) TALVOR_EXCLUDES(s_.mu);
  // The once-only memory of observations fitting no position: true when `text` is new.
  bool fremdEinmal(const std::string& id, const std::string& text) TALVOR_EXCLUDES(fremdZub.mu);
  // Journals the change and tells the engine (2 s at most).
  void weicheFremdMelden(const follower::weicheFremdMsg& m) TALVOR_EXCLUDES(s_.mu);
  // Starts the adoption of an end-position observation in this part's task group; one per
  // turnout at a time, a newer observation replacing the one that waits.
  void fremdUebernahmeStarten(WeichenNachbarn::fremdeLage m) TALVOR_EXCLUDES(fremdUebernahmeMu_);
  // The station's turnouts on that protocol and address, and the positions a report means.
  std::vector<WeichenNachbarn::zentraleWeiche> zentraleWeichenAn(const std::string& itf,
                                                                 const std::string& proto,
                                                                 int64_t adresse)
      TALVOR_EXCLUDES(s_.mu);
  std::vector<int64_t> zentraleKandidaten(const std::string& itf, const std::string& proto,
                                          int64_t adresse, int64_t wert,
                                          const WeichenNachbarn::zentraleWeiche& w)
      TALVOR_EXCLUDES(s_.mu);
  // Queues an accessory event of a station's stream; never waits. The worker starts on the
  // first event; after stop() events are dropped.
  void zubehoerVonAussenEinreihen(const std::string& itf, const sirdal::driver::Device& dev,
                                  const sirdal::driver::ZubehoerEreignis& z)
      TALVOR_EXCLUDES(fremdZub.mu);
  // Handles one event (the worker's task).
  void zubehoerVonAussen(const std::string& itf, const sirdal::driver::Device& dev,
                         const sirdal::driver::ZubehoerEreignis& z) TALVOR_EXCLUDES(s_.mu);

  fremdZubehoerStand fremdZub;
  // Outside switchings and lost end positions since the last tick.
  std::vector<follower::weicheFremdMsg> fremdJournal TALVOR_GUARDED_BY(s_.mu);
  // The position last adopted for each fixed turnout.
  std::map<std::string, int64_t> fremdFestLage TALVOR_GUARDED_BY(s_.mu);

  // --- Route turnout queue and switching display ---
  // Runs the sender until `ctx` ends; the queue exists from its start.
  void startSwitchSender(const base::Context& ctx) TALVOR_EXCLUDES(switchJobsMu_);
  bool switchSenderLaeuft() TALVOR_EXCLUDES(switchJobsMu_);
  // Never waits: false when the sender does not run or 64 sections wait.
  bool enqueueSwitchJob(const std::string& train, int64_t hopIdx, int64_t gen,
                        const std::vector<follower::FollowerVia>& vias)
      TALVOR_EXCLUDES(switchJobsMu_);
  // The waiting entry of a section under a new key, or under the caller's own (a booking's
  // key per train, replacing its earlier entry); empty when nothing of it switches.
  std::string umlaufVormerken(const std::vector<follower::FollowerVia>& vias,
                              const std::string& eigenerKey = {});
  void umlaufGesendet(const std::string& key, const std::string& turnoutId);
  void umlaufFertig(const std::string& key);
  void umlaufAnstossen();
  std::map<std::string, UmlaufStand> umlaufStandLocked(base::Time now) TALVOR_REQUIRES(s_.mu);

  stellBuch stellzeit;
  umlaufReihen umlaufAnzeige;
  stellLaufStand stellLaeufe;
  rueckfallZustand rueckfall;
  // Tasks of this part: stopped and joined by stop().
  void aufgabeStarten(std::function<void(base::Context)> fn) { aufgaben_.go(std::move(fn)); }
  // The interface's display name: its trimmed name, else its id.
  std::string anzeigeNameLocked(const std::string& itf) TALVOR_REQUIRES(s_.mu);

  WeichenNachbarn nachbarn;

  std::map<std::string, AccessoryLive> accessoryStates TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, bool> trackPower TALVOR_GUARDED_BY(s_.mu);
  uint64_t schnappNr TALVOR_GUARDED_BY(s_.mu) = 0;
  zubehoerPulsReihe zubehoerPuls{"zubehoerPuls.mu"};
  // The per-turnout queue of switching-table sequences.
  zubehoerPulsReihe weichenFolgeReihe{"weichenFolgeReihe.mu"};
  // Encodes a snapshot once and sends it to the accessory stream.
  void veroeffentlichen(AccessoryLiveState st) TALVOR_EXCLUDES(s_.mu);

 private:
  bool weltWeg(const weichenFolge& f) TALVOR_EXCLUDES(s_.mu);
  // The address of an event that reports a wire number, through the counting's slot.
  base::Result<int64_t> adresseAusDraht(const sirdal::driver::ZubehoerEreignis& ev,
                                        const sirdal::driver::Device& dev);
  void halbGestellt(const weichenFolge& f, const base::Error& e) TALVOR_EXCLUDES(s_.mu);
  void weckerLaeuft(const std::string& train, uint64_t token) TALVOR_EXCLUDES(stellzeit.mu);
  void switchJobAusfuehren(const base::Context& ctx, const switchJob& job);
  void eigeneNachbarn();

  Server& s_;
  std::shared_ptr<const WeichenTopo> weichenTopo_ TALVOR_GUARDED_BY(s_.mu);
  std::shared_ptr<const WeichenPvTopo> weichenPvTopo_ TALVOR_GUARDED_BY(s_.mu);
  // Both tables as lageGleichFn hands them out, made again when either is swapped.
  struct lagenTabellen {
    std::shared_ptr<const WeichenTopo> topo;
    std::shared_ptr<const WeichenPvTopo> pv;
  };
  std::shared_ptr<const lagenTabellen> lagenTabellenJetzt() TALVOR_EXCLUDES(s_.mu);
  std::shared_ptr<const lagenTabellen> lagenTabellenJetztLocked() TALVOR_REQUIRES(s_.mu);
  static bool lagenGleichIn(const lagenTabellen& t, const std::string& idRoh, int64_t a, int64_t b);
  std::shared_ptr<const lagenTabellen> lagenTabellen_ TALVOR_GUARDED_BY(s_.mu);
  std::shared_ptr<const WeichenWartenTopo> weichenWartenTopo_ TALVOR_GUARDED_BY(s_.mu);
  std::shared_ptr<const WeichenUmlaufTopo> weichenUmlaufTopo_ TALVOR_GUARDED_BY(s_.mu);
  accessoryStreamHub hub_;
  base::Mutex switchJobsMu_{"switchJobs.mu", kRangSwitchJobs};
  base::Chan<switchJob> switchJobs_ TALVOR_GUARDED_BY(switchJobsMu_);
  base::Mutex fremdUebernahmeMu_{"fremdUebernahme.mu", kRangFremdUebernahme};
  // Turnouts whose adoption runs, each with the newer observation that waits for it.
  std::map<std::string, std::optional<WeichenNachbarn::fremdeLage>> fremdUebernahme_
      TALVOR_GUARDED_BY(fremdUebernahmeMu_);
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::server
