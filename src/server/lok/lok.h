// The locomotive part of the server: the two manual throttle routes ("/api/loco/speed",
// "/api/loco/function"), the command targets and the wire every drive command passes, the
// consist command memory with its generations and the halts around a project switch, the live
// locomotive state with its hub, and the remembered direction, speed and functions.
//
// The wire: every command that drives one locomotive (interface, protocol, address) runs under
// that wire's lock and counts on the wire, so two commands to one locomotive never overlap in
// the driver and a delayed repetition can see that a newer command went out meanwhile.
//
// Neighbour slots: what later areas bring (the analog checks, the consist follow-up of the hand
// throttle, the follower inbox, the owners of the other kinds of station event) is reached through `nachbarn`; an empty slot
// does the neutral thing named there.
//
// Locking, in rank order: the hub's `reconcileMu` and every wire lock come before the central
// lock (a wire lock is never taken while the central lock is held); `traktion.mu` after it; the
// hub's lock and `locoDirMu` are leaves. No lock of the server is held across a driver call
// except a wire lock, which exists to be held across it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
#include "base/time.h"
#include "project/file.h"
#include "server/server.h"
#include "server/sperren.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/records.h"
#include "sirdal/driver/registry.h"
#include "traktion/mitglieder.h"
#include "traktion/ziel.h"

namespace talvor::follower {
struct traktionEskalation;
struct traktionStoppMsg;
struct autoState;
struct followerLauf;
struct followerHandMsg;
}  // namespace talvor::follower

namespace talvor::server {

class Zustand;
class Stroeme;
struct driveCmd;

inline constexpr size_t kLokKoerperHoechstens = 64 * 1024;
inline constexpr base::Duration kDrahtFrist = std::chrono::milliseconds(2500);
inline constexpr std::string_view kLocoDirSektion = "locoDir/v1";
inline constexpr std::string_view kLocoFnsSektion = "locoFns/v1";
inline constexpr base::Duration kLokStromTakt = std::chrono::milliseconds(150);
inline constexpr base::Duration kLokStromPause = std::chrono::milliseconds(300);
inline constexpr int kLokStromFehlerMax = 5;
inline constexpr base::Duration kLokEchoFenster = std::chrono::milliseconds(400);
inline constexpr base::Duration kLokStreamPing = std::chrono::seconds(20);
inline constexpr base::Duration kFremdFenster = std::chrono::seconds(30);
inline constexpr size_t kInjectKapMin = 512;
inline constexpr int64_t kSenderFunktion = 16;
inline constexpr base::Duration kSenderAufstellenFrist = std::chrono::seconds(3);

// An integer read from a loosely typed JSON value: null gives `standard`, a number its value
// truncated toward zero, a text the decimal integer it starts with (else `standard`), anything
// else `standard`.
int64_t anyInt(const json::Value& v, int64_t standard);

// --- Command targets ---

// The first driver of the device with the locomotive capability and its id (null and "").
std::pair<std::shared_ptr<sirdal::driver::LocoController>, std::string> lokTreiber(
    const sirdal::driver::Registry* reg, const sirdal::driver::Device& dev);

using traktion::traktionLokName;
using traktion::traktionProto;
using traktion::traktionSchluessel;
using traktion::traktionZiel;
using traktion::traktionZielVon;

// Whether the interface's command station can drive the protocol.
bool lokProtokollMoeglich(std::string_view protokoll, const project::Interface& itf);
std::string traktionZentraleNameIn(const project::File& p, std::string_view itf,
                                   std::string_view standard);

// The state of one wire; created on first use and kept for the run.
struct traktionDrahtStand {
  base::Mutex mu{"traktionDraht.mu", kRangTraktionDraht};
  uint64_t nr TALVOR_GUARDED_BY(mu) = 0;
  std::string zentrale TALVOR_GUARDED_BY(mu);
};

// One remembered consist command.
struct traktionGemerkt {
  traktionZiel ziel;
  int64_t step = 0;
  int64_t dir = 1;
  std::string zentrale;
};

// One stop lock of an analog locomotive: the sentence shown when it is refused, the calibration
// job at the moment it was set (identity only, may be none) and the wire key the train's halt
// leaves out ("" after a new connection: the halt reaches every wire).
struct analogSperre {
  std::string satz;
  const void* einmess = nullptr;
  std::string ohne;
};

// The analog mode's lock table: stop locks by locomotive ID, the interruption view by interface
// ID, the first-report marks ("<loco ID>|<action>"), why an interruption ended a calibration job,
// and the booster refusal last written to the logbook by interface ID.
struct analogSperren {
  std::map<std::string, analogSperre> stopp;
  std::map<std::string, uint64_t> sicht;
  std::map<std::string, bool> gemeldet;
  std::map<const void*, std::string> einmess;
  std::map<std::string, std::string> boosterGemeldet;
};

// The run-time state of consist commands.
struct traktionLaufzeit {
  base::Mutex mu{"traktion.mu", kRangTraktion};
  std::map<std::string, uint64_t> gen TALVOR_GUARDED_BY(mu);
  std::map<std::string, std::map<std::string, traktionGemerkt>> fahren TALVOR_GUARDED_BY(mu);
  std::map<std::string, std::shared_ptr<traktionDrahtStand>> draht TALVOR_GUARDED_BY(mu);
  std::map<std::string, bool> protokollAus TALVOR_GUARDED_BY(mu);
  uint64_t alleHaltGen TALVOR_GUARDED_BY(mu) = 0;
  analogSperren analog TALVOR_GUARDED_BY(mu);
};

// What one consist send did.
struct traktionDrahtErgebnis {
  uint64_t nr = 0;
  bool versucht = false;
  base::Result<void> fehler;
};

// --- Consist sends ---

// One planned send of a consist command.
struct traktionSendung {
  traktionZiel ziel;
  int64_t step = 0;
  int64_t dir = 1;
  bool fuehrung = false;
  bool mitlaeufer = false;
};

// The failures of one consist command, one entry per failed send. `itfs` names the interface
// as planned ("" the standard one, "-" a locomotive the project no longer has); `ziele` and
// `errs` are not filled for that planning failure.
struct traktionFehler {
  std::vector<std::string> texte;
  std::vector<std::string> itfs;
  std::vector<traktionZiel> ziele;
  std::vector<base::Error> errs;
  std::string text() const;
};
inline constexpr base::ErrorKind kTraktionFehler{"traktionFehler"};

// Collects the failures of one command from the tasks that send it.
class traktionSammler {
 public:
  void dazu(const base::Error& err, const traktionSendung& s) TALVOR_EXCLUDES(mu_);
  void planung(std::string text) TALVOR_EXCLUDES(mu_);
  bool leer() const TALVOR_EXCLUDES(mu_);
  // None when nothing failed; else an error of kind kTraktionFehler carrying the list.
  base::Result<void> ergebnis() const TALVOR_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_{"traktionFehler.mu", kRangTraktionFehler};
  traktionFehler f_ TALVOR_GUARDED_BY(mu_);
};

// A station whose halt did not arrive: its id and display name, and the trains of its
// locomotives that failed (none listed when the station had not reported in time, `offen`).
struct haltFehlZentrale {
  std::string id;
  std::string name;
  std::vector<std::string> zuege;
  bool offen = false;
};

// What the all-locomotives-to-0 of several stations got done within its time limit.
struct haltJeZentraleErgebnis {
  int64_t anzahl = 0;
  std::vector<std::string> fehlgeschlagen;
  std::vector<std::string> offen;
  // The stations with failed locomotives in the order they reported, then the unfinished ones.
  std::vector<haltFehlZentrale> fehlZentralen;
};
inline constexpr base::Duration kHaltJeZentraleFrist = std::chrono::milliseconds(2500);
// A station's second attempt at the locomotives whose first halt failed comes this much later.
inline constexpr base::Duration kHaltWiederholPause = std::chrono::milliseconds(1200);

// The retries' logbook lines held back until the caller has written its own summary: failures
// always reach the logbook, successes only for the stations the summary named. Without a book
// (null) failures are written at once and successes dropped.
class wiederholBuch {
 public:
  void nennen(const std::string& station) TALVOR_EXCLUDES(mu_);
  void gemeldet() TALVOR_EXCLUDES(mu_);
  // One line: run now, hold back or drop (see above).
  static void zeile(wiederholBuch* buch, const std::string& station, std::function<void()> bericht,
                    bool immer);

 private:
  struct wiederholZeile {
    std::string station;
    std::function<void()> bericht;
    bool immer = false;
  };
  base::Mutex mu_{"wiederholBuch.mu", kRangWiederholBuch};
  std::set<std::string> genannt_ TALVOR_GUARDED_BY(mu_);
  bool frei_ TALVOR_GUARDED_BY(mu_) = false;
  std::vector<wiederholZeile> frueh_ TALVOR_GUARDED_BY(mu_);
};
inline constexpr base::Duration kBremsWiederholPause = std::chrono::milliseconds(300);

// --- Live state ---

struct LocoLive {
  int64_t Address = 0;
  std::string Protocol;
  int64_t Speed = 0;
  std::string Direction = "forward";
  bool Emergency = false;
  // Shared with the stream's live map; replaced, never changed in place. Null: no list.
  std::shared_ptr<const std::vector<int64_t>> Functions;
  bool Foreign = false;
  // Not written: the last change of speed or direction was the station's report, not one of the
  // server's own commands, so somebody else moves the locomotive.
  bool VonAussen = false;
};

struct LocoLiveState {
  std::string Updated;
  std::string InterfaceID;
  std::optional<std::vector<LocoLive>> Locos;
  // When the snapshot was taken; orders states across midnight, not written.
  base::Time Zeit;
};
base::Result<std::string> locoLiveJSON(const LocoLiveState& st);

using LocoLiveMap = std::map<int64_t, LocoLive>;
using LocoStatePtr = std::shared_ptr<const LocoLiveState>;

void applyLocoEvent(LocoLiveMap& live, const sirdal::driver::LocoEvent& e);
LocoLiveState locoSnapshot(const std::string& itf, const LocoLiveMap& live, base::Time jetzt);

// Hands published states to subscribers (one-slot queues, the newest wins) and own commands to
// the interface's running stream.
class locoStreamHub {
 public:
  base::Chan<LocoStatePtr> subscribe(const std::string& itf) TALVOR_EXCLUDES(mu);
  void unsubscribe(const std::string& itf, const base::Chan<LocoStatePtr>& c) TALVOR_EXCLUDES(mu);
  // The same for the stream multiplexer: the states encoded.
  base::Chan<std::string> subscribeText(const std::string& itf) TALVOR_EXCLUDES(mu);
  void unsubscribeText(const std::string& itf, const base::Chan<std::string>& c)
      TALVOR_EXCLUDES(mu);
  void broadcast(const std::string& itf, const LocoStatePtr& st) TALVOR_EXCLUDES(mu);

  base::Mutex reconcileMu{"locoHub.reconcileMu", kRangLokAbgleich};
  base::Mutex mu{"locoHub.mu", kRangLokHub};
  // The running supervisor per interface: its cancel function.
  std::map<std::string, base::CancelFunc> supervisors TALVOR_GUARDED_BY(mu);
  std::map<std::string, std::vector<base::Chan<LocoStatePtr>>> subscribers TALVOR_GUARDED_BY(mu);
  std::map<std::string, std::vector<base::Chan<std::string>>> textAbos TALVOR_GUARDED_BY(mu);
  std::map<std::string, base::Chan<sirdal::driver::LocoEvent>> injects TALVOR_GUARDED_BY(mu);
  std::map<std::string, int64_t> verworfen TALVOR_GUARDED_BY(mu);
  std::map<int64_t, std::set<std::string>> fnBeruehrt TALVOR_GUARDED_BY(mu);
};

// --- Event streams ---

// One locomotive of a placed train as a command target.
struct placedLocoCmd {
  int64_t addr = 0;
  int64_t steps = 0;
  std::string proto{};
  std::string itf{};  // empty: the standard drive interface
  std::string key{};
  std::vector<std::string> zuege{};
  std::string name{};
  friend bool operator==(const placedLocoCmd&, const placedLocoCmd&) = default;
};

// Foreign speed-step scales: which scale a station last reported per address, which foreign
// one was warned about, and when a foreign one was last seen. Kept for the run.
class fremdFormat {
 public:
  bool skalaGesehen(int64_t adresse, int64_t stufen) TALVOR_EXCLUDES(mu);
  // (foreign, first report)
  std::pair<bool, bool> merken(int64_t adresse, int64_t gemeldet, int64_t eingestellt,
                               base::Time t) TALVOR_EXCLUDES(mu);
  bool kuerzlichFremd(int64_t adresse, base::Time t) TALVOR_EXCLUDES(mu);

  base::Mutex mu{"fremdFormat.mu", kRangFremdFormat};
  std::map<int64_t, base::Time> zuletzt TALVOR_GUARDED_BY(mu);
  std::map<int64_t, int64_t> gemeldet TALVOR_GUARDED_BY(mu);
  std::map<int64_t, int64_t> gesehen TALVOR_GUARDED_BY(mu);
};

// What each station last reported of a locomotive's speed, and when the program last set it
// going: a halt counts as arrived only once the station has confirmed step 0. Kept for the run;
// bounded by the stations' address space.
class fahrstufenEcho {
 public:
  void gemeldet(const std::string& itf, int64_t adresse, int64_t stufe, base::Time t)
      TALVOR_EXCLUDES(mu);
  void losgeschickt(const std::string& itf, int64_t adresse, base::Time t) TALVOR_EXCLUDES(mu);
  // The station's last report is step 0 and the program has not set the locomotive going since
  // (one the program never set going and the station never reported counts as standing).
  bool steht(const std::string& itf, int64_t adresse) TALVOR_EXCLUDES(mu);

 private:
  struct stand {
    base::Time gemeldetAm{};
    int64_t stufe = 0;
    base::Time losAm{};
  };
  base::Mutex mu{"fahrstufenEcho.mu", kRangFahrstufenEcho};
  std::map<std::pair<std::string, int64_t>, stand> staende TALVOR_GUARDED_BY(mu);
};

// A step reported on one scale, on another: rounded, at least 1 for a moving locomotive, the
// top step for one at or beyond the top.
int64_t stufeUmrechnen(int64_t v, int64_t von, int64_t nach);

// An mfx pair sent to a station.
struct mfxBindung {
  std::string itfID;
  int64_t sid = 0;
  uint32_t uid = 0;
  friend auto operator<=>(const mfxBindung&, const mfxBindung&) = default;
};
// The pairs accepted since the connections began; replaced, never edited, on a connection
// change, so a binding in flight can tell.
struct mfxBindungsStand {
  std::set<mfxBindung> gebunden;
};

// One RailCom sender to switch on.
struct senderLocoCmd {
  int64_t addr = 0;
  int64_t steps = 128;
  std::string proto = "dcc";
  std::string itf;
};

// --- Function catch-up of an Ostrel station ---

// One requested run: after a connect (the placed trains' locomotives) or after a settings
// write (every locomotive of the station, then the RailCom senders). An operator's note at or
// after `seit` keeps a function out of it.
struct ostrelNachziehAnstoss {
  base::Context ctx;
  sirdal::driver::Device dev;
  bool beimVerbinden = false;
  base::Time seit;
};

// One locomotive of a run: its latching functions in ascending order; an ambiguous address is
// never sent to.
struct ostrelNachziehLok {
  int64_t addr = 0;
  int64_t steps = 0;
  std::string proto;
  std::vector<int64_t> rastend;
  bool mehrdeutig = false;
};

// "1|3" for DCC address 3: the protocol family's digit (3 mfx, 4 analog, 2 Motorola, 1 else)
// and the address.
std::string nachziehLokSchluessel(std::string_view proto, int64_t addr);

inline constexpr base::Duration kNachziehAnlauf = std::chrono::milliseconds(800);
inline constexpr base::Duration kNachziehAbstand = std::chrono::milliseconds(40);
inline constexpr base::Duration kNachziehBefehlFrist = std::chrono::seconds(3);
inline constexpr size_t kBedienerVermerkeAufraeumenAb = 1024;
inline constexpr base::Duration kBedienerVermerkAlter = std::chrono::minutes(10);

// What later areas answer; each member's default is what the server does without that area.
struct LokNachbarn {
  // --- Consist sends ---
  // The analog check before a train's drive step: a refusal sentence. Default: none.
  base::Slot<std::string(const driveCmd& c)> analogVorFahrt{"analogVorFahrt"};
  // Puts a command into the drive queue without waiting; false when not queued. Default: no
  // queue, nothing queued.
  base::Slot<bool(const driveCmd& c)> enqueueDriveCmd{"enqueueDriveCmd"};
  // Offers the follower engine a stop of the train's drive order, without waiting; dropped when
  // absent or when the inbox is full.
  base::Slot<void(const std::string& zug, const std::string& grund)> traktionStoppAnbieten{
      "traktionStoppAnbieten"};
  // Starts a task in the engine's group. Default: a task of the locomotive part.
  base::Slot<void(std::function<void(base::Context)> fn)> engineAufgabe{"engineAufgabe"};
  // The all-halt mode ("", "soft", "fast", "nothalt"); central lock held. Default: none.
  base::Slot<std::string()> allHaltModeLocked{"allHaltModeLocked"};
  // The follow-up after a halt escalated at the given stations. Default:
  // traktionEskaliertEntwaffnen.
  base::Slot<void(const std::optional<traktionFehler>& fehler, const std::vector<std::string>& itfs,
                  const driveCmd& c)>
      traktionEskaliertEntwaffnen{"traktionEskaliertEntwaffnen"};

  // Analog lock of a speed command: a refusal text (409). Default: none.
  base::Slot<std::string(const std::string& itf, const std::string& proto, int64_t adresse,
                         bool halt)>
      analogReglerSperre{"analogReglerSperre"};
  base::Slot<void(const std::string& itf, const std::string& proto, int64_t adresse, bool faehrt)>
      analogReglerFaehrt{"analogReglerFaehrt"};
  // Function command for an analog locomotive: the refusal (400). Default: none.
  base::Slot<base::Result<void>(const std::string& proto, int64_t adresse)> analogFunktionSperre{
      "analogFunktionSperre"};
  base::Slot<void(const std::string& itf, int64_t adresse, int64_t index)> funktionVomBediener{
      "funktionVomBediener"};
  // Analog check of a consist send. Default: passes.
  base::Slot<base::Result<void>(const std::string& itf, const std::string& proto, int64_t adresse,
                                bool halt)>
      analogLokPruefen{"analogLokPruefen"};
  // The analog view an analog start carries to the driver: the context handed to the speed
  // command, or the refusal. Default: the caller's context.
  base::Slot<base::Result<base::Context>(const base::Context& ctx, const std::string& lok,
                                         const std::string& itf)>
      analogDrahtSicht{"analogDrahtSicht"};
  // Clears the protocol-off mark's follow-up of a wire after a successful send.
  base::Slot<void(const std::string& key)> protokollAusVorbei{"protokollAusVorbei"};
  // The hand message to the follower engine; dropped when absent or when its inbox is full.
  base::Slot<void(const std::string& itf, const std::string& proto, int64_t adresse)>
      traktionHandMeldung{"traktionHandMeldung"};
  // The consist follow-up of a hand command. Default: the locomotive leads no consist.
  struct handErgebnis {
    std::string fehler;
    bool halt = false;
    bool fuehrt = false;
  };
  // When the operator last switched this function of the locomotive. Default: never.
  base::Slot<std::optional<base::Time>(const std::string& itf, int64_t adresse, int64_t fn)>
      bedienerVermerk{"bedienerVermerk"};
  base::Slot<handErgebnis(const std::string& itf, const std::string& proto, int64_t adresse,
                          int64_t speed, const std::string& richtung, bool nothalt)>
      traktionHand{"traktionHand"};

  // The analog check of a train's departure (central lock held): a refusal. Default: none.
  base::Slot<std::string(const project::Train& zug, const traktion::traktionMitglied& fuehrung)>
      analogAbfahrtLocked{"analogAbfahrtLocked"};

  // --- Event streams: the other kinds of event go to their owners ---
  base::Slot<void(const std::string& itf, const sirdal::driver::ZentraleStatus& st)>
      applyZentraleStatus{"applyZentraleStatus"};
  base::Slot<void(const std::string& itf, const std::vector<uint8_t>& status)>
      applyBoosterStatusEvent{"applyBoosterStatusEvent"};
  base::Slot<void(const std::string& itf, int64_t adresse, const sirdal::driver::TachrinEvent& t)>
      applyTachrinEvent{"applyTachrinEvent"};
  // Queues a turnout switched from outside; all four accessory event kinds pass here.
  base::Slot<void(const std::string& itf, const sirdal::driver::Device& dev,
                  const sirdal::driver::ZubehoerEreignis& z)>
      zubehoerVonAussenEinreihen{"zubehoerVonAussenEinreihen"};
  // The function resend of an Ostrel station on connect (nothing for other stations).
  base::Slot<void(const base::Context& ctx, base::Time t0, const sirdal::driver::Device& dev)>
      ostrelNachziehenBeimVerbinden{"ostrelNachziehenBeimVerbinden"};
  // Step 0 for the locomotive of an interrupted calibration run.
  base::Slot<void(const base::Context& ctx, const sirdal::driver::Device& dev)> einmessZeroMarked{
      "einmessZeroMarked"};
  // The all-halt's stop of a gate calibration running at the station (its locomotive to 0, with
  // the all-halt's emergency flag).
  base::Slot<void(const base::Context& ctx, bool nothalt, const sirdal::driver::Device& dev)>
      einmessAllHaltStop{"einmessAllHaltStop"};
  // Whether the interface's bus firmware is being flashed (central lock held). Default: no.
  base::Slot<bool(const std::string& itf)> busPollPausiertLocked{"busPollPausiertLocked"};
  // Whether a send error is the station's report that the track protocol is off. Default: no.
  base::Slot<bool(const base::Error& err)> gleisprotokollAus{"gleisprotokollAus"};
  // Whether a consist target's error is an analog refusal that never reached the track.
  // Default: no.
  base::Slot<bool(const base::Error& err)> analogNieGesendet{"analogNieGesendet"};
  // The report sentence of such a refusal for the locomotive at the station. Default: none,
  // the protocol-off sentence stands.
  base::Slot<std::string(const base::Error& err, const std::string& lok,
                         const std::string& zentrale)>
      analogAusSatz{"analogAusSatz"};
  // The other per-interface streams the reconciliation brings in line after the locomotive
  // streams: the bus-state supervisors and the follower feeds.
  base::Slot<void()> reconcileBusSupervisors{"reconcileBusSupervisors"};
  base::Slot<void()> reconcileFollowerFeeds{"reconcileFollowerFeeds"};
};

class Lok {
 public:
  explicit Lok(Server& s);
  ~Lok();
  Lok(const Lok&) = delete;
  Lok& operator=(const Lok&) = delete;

  void registerRoutes(http::ServeMux& mux);
  // "/api/loco/stream" and the Ostrel settings routes, registered with the device routes.
  void registerDeviceRoutes(http::ServeMux& mux);
  // Ends the supervisors and their runs; no reconciliation starts one afterwards.
  void stop();
  // "locoLive" of "/api/live" and the locomotive feeds of "/api/stream".
  void zustandErgaenzen(Zustand& zustand);
  void stroemeErgaenzen(Stroeme& stroeme);

  // --- Manual commands ---
  void handleLocoSpeed(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleLocoFunction(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- Targets and the wire ---
  std::string defaultDriveInterfaceIDLocked() TALVOR_REQUIRES(s_.mu);
  std::string traktionStandard() TALVOR_EXCLUDES(s_.mu);
  std::string traktionErreichbarLocked(const project::Loco& lok) TALVOR_REQUIRES(s_.mu);
  std::string traktionZentraleNameLocked(std::string_view itf) TALVOR_REQUIRES(s_.mu);
  std::string traktionZentraleName(std::string_view itf) TALVOR_EXCLUDES(s_.mu);
  std::shared_ptr<traktionDrahtStand> traktionDraht(const std::string& key)
      TALVOR_EXCLUDES(traktion.mu);
  base::Result<void> traktionAmDraht(const std::string& key, const std::string& itf,
                                     const std::function<base::Result<void>()>& senden)
      TALVOR_EXCLUDES(s_.mu);
  traktionDrahtErgebnis traktionDrahtSenden(const base::Context& ctx, int64_t step,
                                            int64_t richtung, bool nothalt,
                                            const std::function<bool(uint64_t)>& waechter,
                                            const traktionZiel& ziel) TALVOR_EXCLUDES(s_.mu);

  // --- Consist memory ---
  uint64_t traktionGen(const std::string& zug) TALVOR_EXCLUDES(traktion.mu);
  void traktionGenHoch(const std::string& zug) TALVOR_EXCLUDES(traktion.mu);
  void traktionAlleGenHoch() TALVOR_EXCLUDES(traktion.mu);
  void traktionMerken(const std::string& zug, int64_t step, int64_t richtung,
                      const traktionZiel& ziel) TALVOR_EXCLUDES(traktion.mu);
  void traktionVergessen(const std::string& key) TALVOR_EXCLUDES(traktion.mu);
  std::vector<traktionGemerkt> traktionGemerkte(const std::string& zug)
      TALVOR_EXCLUDES(traktion.mu);
  int64_t traktionVorher(const std::string& zug, const std::string& key)
      TALVOR_EXCLUDES(traktion.mu);
  void traktionVorProjektwechsel() TALVOR_EXCLUDES(s_.mu, traktion.mu);
  void traktionProjektwechsel() TALVOR_EXCLUDES(traktion.mu);

  // --- Consist sends ---
  // One drive command of the train logic: drive steps one after the other, halts in parallel
  // per station. No error, an analog refusal, or a kTraktionFehler.
  base::Result<void> traktionSenden(const base::Context& ctx, const driveCmd& c)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // Which locomotive gets which step, and the planning failure ("" when none).
  std::pair<std::vector<traktionSendung>, std::string> traktionPlan(const driveCmd& c)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // A locomotive whose wire someone took over since the command's generation (a hand, a halt)
  // is left to them.
  void traktionFahrtSenden(const base::Context& ctx, const std::string& zug, uint64_t gen,
                           const std::vector<traktionSendung>& sendungen, traktionSammler& fehler)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  void traktionHaltSenden(const base::Context& ctx, const std::string& zug,
                          const std::vector<traktionSendung>& sendungen, bool nothalt,
                          traktionSammler& fehler) TALVOR_EXCLUDES(s_.mu, traktion.mu);
  void traktionBremsenWiederholen(const base::Context& ctx, const std::string& zug, uint64_t nr,
                                  uint64_t gen, const base::Error& err,
                                  const traktionSendung& s) TALVOR_EXCLUDES(s_.mu, traktion.mu);
  bool traktionAlleHaltHart() TALVOR_EXCLUDES(s_.mu);
  // The requested step, or the consist cap when that is lower.
  int64_t traktionDeckeln(const std::string& zug, const std::string& lok, int64_t step,
                          int64_t dir) TALVOR_EXCLUDES(s_.mu);

  // --- Halt failure, train stop and escalation ---
  std::string traktionZugName(const std::string& zug) TALVOR_EXCLUDES(s_.mu);
  // The train's lead locomotive and its last known direction; "" without such a train.
  std::pair<std::string, int64_t> traktionFuehrungFuer(const std::string& zug)
      TALVOR_EXCLUDES(s_.mu);
  std::vector<traktionZiel> traktionZugZiele(const std::string& zug) TALVOR_EXCLUDES(s_.mu);
  // The addresses of `traktionZugZiele` for each of these trains, under one lock and without
  // building the targets.
  void traktionZugAdressen(const std::vector<std::string_view>& zuege, std::vector<int64_t>& aus)
      TALVOR_EXCLUDES(s_.mu);
  void traktionZugAnhalten(const std::string& zug, const std::string& lokName,
                           const base::Error& err) TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // The drive sender's third failure of a halt.
  void traktionHaltGescheitert(const base::Error& err, const driveCmd& c)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // All locomotives to 0 at the stations of the failure; the interface ids it resolved.
  std::vector<std::string> traktionEskalieren(const base::Error& err, bool nothalt)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // The placed locomotives of every station to 0, in parallel; returns when each station is
  // done or after 2.5 s, while the slower ones go on.
  // `ohne`: wire keys left out; `eichStopp`: also stops a running gate calibration; `gilt`
  // (may be empty): asked before every command, the run stops once it answers false.
  haltJeZentraleErgebnis haltJeZentraleMit(const std::vector<sirdal::driver::Device>& geraete,
                                           bool nothalt, const std::set<std::string>& ohne = {},
                                           bool eichStopp = false, std::function<bool()> gilt = {},
                                           std::shared_ptr<wiederholBuch> buch = nullptr)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // One station's second attempt, `pause` after the first.
  void haltWiederholen(const base::Context& ctx, bool nothalt, std::vector<placedLocoCmd> fehl,
                       const std::function<bool()>& gilt, base::Duration pause,
                       const std::shared_ptr<wiederholBuch>& buch,
                       const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // After an escalation: the train's queued commands dropped and its stop handed to the
  // follower engine, which reports it; never waits.
  void traktionEskaliertEntwaffnen(const std::optional<traktionFehler>& fehler,
                                   const std::vector<std::string>& itfs, const driveCmd& c)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  follower::traktionEskalation traktionEskalationVon(const std::string& zug,
                                                     const traktionFehler& fehler,
                                                     const std::vector<std::string>& itfs)
      TALVOR_EXCLUDES(s_.mu);
  // Engine task: the report's sentence, booked unless the waiting train shows it already.
  std::string traktionEskalationMelden(const follower::traktionStoppMsg& m,
                                       const follower::autoState* a, bool gebucht)
      TALVOR_EXCLUDES(s_.mu);
  // Engine task: a consist stop ends the drive order and shows its reason as the wait reason.
  void traktionStoppBeantworten(follower::followerLauf& lauf, const follower::traktionStoppMsg& m)
      TALVOR_EXCLUDES(s_.mu);

  // --- Hand throttle on consist locomotives ---
  // The follower engine's message of a hand on this wire; the generations of every train the
  // locomotive belongs to are raised.
  follower::followerHandMsg traktionHandMeldung(const std::string& itf, const std::string& proto,
                                                int64_t adresse,
                                                std::vector<std::string>* betroffen = nullptr)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // Sends that message; for a locomotive of a train it waits until the engine has taken the hand
  // in and raises the generations once more, so nothing the engine queued before is sent after.
  void traktionHandMelden(const std::string& itf, const std::string& proto, int64_t adresse)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // The followers of every consist the hand's locomotive leads get its command.
  LokNachbarn::handErgebnis traktionHand(const std::string& itf, const std::string& proto,
                                         int64_t adresse, int64_t speed,
                                         const std::string& richtung, bool nothalt)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  bool handTrifftFuehrung(const std::string& zug, const follower::followerHandMsg& m)
      TALVOR_EXCLUDES(s_.mu);
  // Engine task: stops every driven train that has the hand's locomotive as a follower.
  void traktionHandMitlaeufer(follower::followerLauf& lauf, const follower::followerHandMsg& m)
      TALVOR_EXCLUDES(s_.mu);
  // Engine task: a foreign throttle took the lead of the train whose order just ended.
  void traktionFremdeHandLocked(const project::Train& zug, int64_t dir) TALVOR_REQUIRES(s_.mu);

  // --- Consist endpoint, departure checks and save follow-up ---
  // GET "/api/train/traktion?id=…": the matching mode and the findings of a train.
  void handleTrainTraktion(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Why the train may not depart; "" when it may.
  std::string traktionAbfahrtLocked(const project::Train& zug, const std::string& standard)
      TALVOR_REQUIRES(s_.mu);
  std::string traktionDoppeltLocked(const project::Train& zug,
                                    const std::vector<traktion::traktionMitglied>& loks,
                                    const std::string& standard) TALVOR_REQUIRES(s_.mu);
  bool traktionAmSimulatorLocked(std::string_view itf) TALVOR_REQUIRES(s_.mu);
  // The findings go to the logbook at the first automatic departure; the new departed flag.
  bool abfahrtMitTraktion(const std::string& zug, bool abgefahren) TALVOR_EXCLUDES(s_.mu);
  // After a save: locomotives that left a consist while remembered as driven by it get step 0.
  // In a task of this part.
  void traktionNachSpeichernStarten();
  void traktionNachSpeichern() TALVOR_EXCLUDES(s_.mu, traktion.mu);

  // --- Live state and hub ---
  void injectLoco(const std::string& itf, sirdal::driver::LocoEvent e) TALVOR_EXCLUDES(hub.mu);
  void funktionGeschaltet(const std::string& itf, int64_t adresse, int64_t index, bool an)
      TALVOR_EXCLUDES(hub.mu, s_.mu);
  base::Chan<LocoStatePtr> subscribeLocoStream(const std::string& itf) {
    return hub.subscribe(itf);
  }
  void unsubscribeLocoStream(const std::string& itf, const base::Chan<LocoStatePtr>& c) {
    hub.unsubscribe(itf, c);
  }
  // Publishes a state of an interface: kept in `locoLive` and handed to the subscribers.
  void locoVeroeffentlichen(const std::string& itf, LocoLiveState st) TALVOR_EXCLUDES(s_.mu);
  LocoLiveState mergedLocoLiveLocked() TALVOR_REQUIRES(s_.mu);
  void fnWahrheitSchalten(const std::string& itf, int64_t adresse, int64_t index, bool an)
      TALVOR_EXCLUDES(hub.mu, s_.mu);
  void fnStromMerken(const std::string& itf, int64_t adresse) TALVOR_EXCLUDES(hub.mu);
  std::set<int64_t> fnFremdBeruehrt(const std::string& itf) TALVOR_EXCLUDES(hub.mu);

  // --- Folding own commands in an interface's stream task ---
  // The run's own-command table: address to the time of its last own speed command.
  using eigeneBefehle = std::map<int64_t, base::Time>;
  void injectFalten(const std::string& itf, LocoLiveMap& live, eigeneBefehle& eigene,
                    const sirdal::driver::LocoEvent& e) TALVOR_EXCLUDES(hub.mu, s_.mu);
  // The commands collected before the event loop; true when a function command was among them.
  bool gesammelteFalten(const std::string& itf, const base::Chan<sirdal::driver::LocoEvent>& q,
                        LocoLiveMap& live) TALVOR_EXCLUDES(hub.mu, s_.mu);
  void injectAbmelden(const std::string& itf, const base::Chan<sirdal::driver::LocoEvent>& q)
      TALVOR_EXCLUDES(hub.mu, s_.mu);
  void injectVerworfenMelden(const std::string& itf) TALVOR_EXCLUDES(hub.mu, s_.mu);
  void restFunktionFalten(const std::string& itf, const sirdal::driver::LocoEvent& e)
      TALVOR_EXCLUDES(hub.mu, s_.mu);

  // --- Remembered direction, speed and functions ---
  void rememberLocoDir(int64_t adresse, const std::string& richtung)
      TALVOR_EXCLUDES(locoDirMu, s_.mu);
  std::string lastLocoDir(int64_t adresse) TALVOR_EXCLUDES(locoDirMu);
  std::pair<std::string, bool> lastLocoDirBekannt(int64_t adresse) TALVOR_EXCLUDES(locoDirMu);
  std::map<int64_t, std::string> lastLocoDirSnapshot() TALVOR_EXCLUDES(locoDirMu);
  void rememberLocoSpeed(int64_t adresse, int64_t step) TALVOR_EXCLUDES(locoDirMu);
  int64_t lastLocoSpeed(int64_t adresse) TALVOR_EXCLUDES(locoDirMu);
  std::pair<bool, bool> locoFnIstAn(int64_t adresse, int64_t fn) TALVOR_EXCLUDES(locoDirMu);
  std::vector<int64_t> locoFnListe(int64_t adresse) TALVOR_EXCLUDES(locoDirMu);
  void rememberLocoFns(int64_t adresse, const std::vector<int64_t>& fns)
      TALVOR_EXCLUDES(locoDirMu, s_.mu);
  std::map<int64_t, std::vector<int64_t>> lastLocoFnsSnapshot() TALVOR_EXCLUDES(locoDirMu);
  // The same into `aus` when the memory may have changed since the lock's change count `bei`
  // (then updated); whether `aus` changed.
  bool lastLocoFnsSnapshotIn(std::map<int64_t, std::vector<int64_t>>& aus,
                             std::optional<uint64_t>& bei) TALVOR_EXCLUDES(locoDirMu);
  void loadLocoDirs() TALVOR_EXCLUDES(locoDirMu, s_.mu);
  void loadLocoFns() TALVOR_EXCLUDES(locoDirMu, s_.mu);
  // After a project switch: both remembered maps become the open project's sections.
  void locoGedaechtnisWechseln() TALVOR_EXCLUDES(locoDirMu, s_.mu);
  void backfillTrainOrient() TALVOR_EXCLUDES(locoDirMu, s_.mu);

  // --- Event streams per interface ---
  void reconcileLocoStreams() TALVOR_EXCLUDES(hub.reconcileMu, hub.mu, s_.mu);
  // The follower feeds of the interfaces, reconciled after the bus supervisors.
  void reconcileFollowerFeeds();
  void stopLocoStream(const std::string& itf) TALVOR_EXCLUDES(hub.mu);
  std::shared_ptr<sirdal::driver::LocoEventSource> locoEventSourceFor(
      const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  struct stromZiel {
    std::shared_ptr<sirdal::driver::LocoEventSource> quelle;
    sirdal::driver::Device dev;
  };
  std::optional<stromZiel> locoTargetForStream(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  void superviseLocoStream(const base::Context& ctx, const std::string& itf);
  bool runLocoStreamOnce(const base::Context& ctx, const std::string& itf, bool first);
  void resetPlacedLocosToZero(const base::Context& ctx, const sirdal::driver::Device& dev);
  std::vector<placedLocoCmd> placedLocoCmds() TALVOR_EXCLUDES(s_.mu);
  // The same written over `aus`, whose strings and lists keep their storage.
  void placedLocoCmdsIn(std::vector<placedLocoCmd>& aus) TALVOR_EXCLUDES(s_.mu);
  std::set<int64_t> locoAddrsFuer(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  // Step 0 to one placed locomotive: the wire's trains' halt generations raised first, the
  // remembered consist command forgotten and the browsers told after a successful send.
  base::Result<void> placedLokNullen(const base::Context& ctx,
                                     const std::shared_ptr<sirdal::driver::LocoController>& ctl,
                                     bool nothalt, const sirdal::driver::Device& dev,
                                     const placedLocoCmd& p) TALVOR_EXCLUDES(s_.mu, traktion.mu);
  // Step 0 to the placed locomotives of the device's interface: (sent to, to try again).
  std::pair<int64_t, std::vector<placedLocoCmd>> placedLoksNullen(
      const base::Context& ctx, bool nothalt, const std::set<std::string>& ohne,
      const std::function<bool()>& abbrechen, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  int64_t lightOnPlacedLocos(const base::Context& ctx, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  // Step 0 to the locomotives the station's stream shows moving that belong to no placed train
  // (driven by hand from a throttle): the display names of those whose command failed.
  std::vector<std::string> fahrendeLoksNullen(const base::Context& ctx,
                                              const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  // The locomotives a halt of the device addresses: its placed ones, then those its stream
  // shows moving by hand.
  std::vector<placedLocoCmd> haltZiele(const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  fahrstufenEcho echo;
  // The tasks of the event streams (for tests that wait for them).
  base::TaskGroup& stromAufgaben() { return stroeme_; }

  // --- Foreign speed-step scale ---
  std::pair<int64_t, std::string> locoSpeedStepsOf(int64_t adresse) TALVOR_EXCLUDES(s_.mu);
  // The scale step of a station "speed" event: may replace its speed.
  void skalaPruefen(sirdal::driver::LocoEvent& e) TALVOR_EXCLUDES(s_.mu);
  fremdFormat fremdFmt;

  // --- Stream endpoint ---
  void handleLocoStream(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- mfx bindings ---
  base::Result<void> mfxBindungSenden(const base::Context& ctx, int64_t sid,
                                      const std::string& uidText, const std::string& grund,
                                      const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  bool mfxGebundenLocked(const std::string& itf, int64_t sid, const std::string& uidText)
      TALVOR_REQUIRES(s_.mu);
  bool mfxSchonGebunden(const std::string& itf, int64_t sid, const std::string& uidText)
      TALVOR_EXCLUDES(s_.mu);
  void mfxBindungenBeimVerbinden(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  // The online step's call: an interface whose locomotive stream is about to come up is bound
  // by that stream once it is up (its start forgets the pairs of the interface, so pairs sent
  // before it would only be sent again by the first drive command); any other at once.
  void mfxBindungenBeimOnline(const project::Interface& itf) TALVOR_EXCLUDES(s_.mu);
  void mfxBindungVorFahrbefehl(const base::Context& ctx, const std::string& proto,
                               int64_t adresse, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  // Forgets the pairs of one interface (a new record without them) or all of them.
  // Caller holds the central lock (checked at run time: the hardware and feedback parts call
  // them through their own server reference).
  void mfxBindungenVergessenLocked(const std::string& itf);
  void mfxAlleVergessenLocked();
  void handleLocoAufrufen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  std::shared_ptr<mfxBindungsStand> mfxGebunden TALVOR_GUARDED_BY(s_.mu);

  // --- RailCom sender ---
  int64_t senderFunktionAn(const base::Context& ctx, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu);
  void senderFunktionAnFuerZug(const std::string& zug) TALVOR_EXCLUDES(s_.mu);
  // Starts the sender task of every placed train whose locomotive got a new sender address.
  void senderNachSpeichernAnsprechen(const std::map<std::string, int64_t>& vorher,
                                     const project::File* gespeichert) TALVOR_EXCLUDES(s_.mu);
  std::vector<senderLocoCmd> senderLocoCmdsLocked() TALVOR_REQUIRES(s_.mu);
  void senderFehlerMelden(int64_t adresse, const std::string& grund, const base::Error& err)
      TALVOR_EXCLUDES(s_.mu);
  void senderFehlerVergessen(int64_t adresse) TALVOR_EXCLUDES(s_.mu);
  std::map<int64_t, bool> senderFehlerGemeldet TALVOR_GUARDED_BY(s_.mu);

  // --- Function catch-up of an Ostrel station (ostrel_funktionen.cpp) ---
  // The locomotive stream's call right after the subscription; nothing for another driver.
  void ostrelNachziehenBeimVerbinden(const base::Context& ctx, base::Time seit,
                                     const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  // After a settings write; the run ends with this part.
  void ostrelNachziehenStarten(const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);
  // Starts a run, or merges the request into the one pending behind the running one.
  void ostrelNachziehenAnstossen(ostrelNachziehAnstoss a) TALVOR_EXCLUDES(s_.mu);
  void ostrelFunktionenNachziehen(const ostrelNachziehAnstoss& a)
      TALVOR_EXCLUDES(s_.mu, nachziehBedienerMu);
  std::vector<ostrelNachziehLok> ostrelNachziehLoks(const std::string& itf, bool beimVerbinden)
      TALVOR_EXCLUDES(s_.mu);
  bool ostrelNachziehOffline(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  // The operator's note before a function command goes out; waits for a resend in flight.
  void funktionVomBediener(const std::string& itf, int64_t adresse, int64_t fn)
      TALVOR_EXCLUDES(nachziehBedienerMu);
  std::optional<base::Time> bedienerVermerk(int64_t adresse, int64_t fn)
      TALVOR_EXCLUDES(nachziehBedienerMu);
  // The function lock of (interface, address), made on first use and kept.
  std::shared_ptr<base::Mutex> nachziehSperre(const std::string& itf, int64_t adresse)
      TALVOR_EXCLUDES(nachziehBedienerMu);
  // Interface to the request pending behind its running run (none: nothing pending).
  std::map<std::string, std::optional<ostrelNachziehAnstoss>> ostrelNachziehLaeufe
      TALVOR_GUARDED_BY(s_.mu);
  base::Mutex nachziehBedienerMu{"nachziehBedienerMu", kRangNachziehBediener};
  std::map<std::string, std::shared_ptr<base::Mutex>> nachziehSperren
      TALVOR_GUARDED_BY(nachziehBedienerMu);
  std::map<std::pair<int64_t, int64_t>, base::Time> nachziehBediener
      TALVOR_GUARDED_BY(nachziehBedienerMu);

  // --- Station settings of an Ostrel (ostrel_konfig.cpp) ---
  // "/api/ostrel/config?id=…" and POST "/api/ostrel/apply"; errors as plain text.
  void handleOstrelConfig(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleOstrelApply(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- A track protocol off at the station (protokoll_aus.cpp) ---
  // Whether every failed target of a consist error was refused for a protocol that is off (or
  // by an analog check before the track) and none of them can be driving.
  bool protokollAusSteht(const base::Error& err) TALVOR_EXCLUDES(traktion.mu);
  // The report: once per wire in the logbook, the log line, the train's order stopped.
  void protokollAusMelden(const driveCmd& c, const base::Error& err)
      TALVOR_EXCLUDES(s_.mu, traktion.mu);
  void protokollAusVorbei(const std::string& key) TALVOR_EXCLUDES(traktion.mu);
  bool traktionKoennteFahren(const traktionZiel& ziel) TALVOR_EXCLUDES(traktion.mu, locoDirMu);
  std::string protokollAusSatz(const traktionZiel& ziel) TALVOR_EXCLUDES(s_.mu);
  // True only for a wire not yet marked; marks it.
  bool protokollAusErstmals(const std::string& key) TALVOR_EXCLUDES(traktion.mu);

  // The addresses the server's drive orders drive; their locomotives are never "foreign".
  std::set<int64_t> sirdalDriving TALVOR_GUARDED_BY(s_.mu);

  LokNachbarn nachbarn;
  traktionLaufzeit traktion;
  locoStreamHub hub;
  std::map<std::string, LocoStatePtr> locoLive TALVOR_GUARDED_BY(s_.mu);

  // --- Duplicate addresses and RailCom numbers (doppelt.cpp) ---
  // Reports new duplicate addresses of placed trains to the logbook after releasing the lock.
  void lokAdressenDoppeltMelden() TALVOR_EXCLUDES(s_.mu);
  // Reports new duplicate RailCom numbers of the given lists, read without the lock.
  void rcAdressenDoppeltMelden(const std::vector<project::Loco>& locos,
                               const std::vector<project::Train>& trains) TALVOR_EXCLUDES(s_.mu);
  void rcDoppelMeldenAusProjekt() TALVOR_EXCLUDES(s_.mu);
  // A newly opened layout reports its RailCom duplicates afresh. Requires: central lock held
  // (checked at run time: callers name it through their own server reference).
  void rcDoppelVergessenLocked();
  // What was reported; never saved.
  std::map<std::string, bool> lokDoppelGemeldet TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, bool> rcDoppelGemeldet TALVOR_GUARDED_BY(s_.mu);

  base::Mutex locoDirMu{"locoDirMu", kRangLokRichtung};
  std::map<int64_t, std::string> locoLastDir TALVOR_GUARDED_BY(locoDirMu);
  std::map<int64_t, int64_t> locoLastSpeed TALVOR_GUARDED_BY(locoDirMu);
  std::map<int64_t, std::optional<std::vector<int64_t>>> locoLastFns TALVOR_GUARDED_BY(locoDirMu);

 private:
  void speichernAnfordern();
  std::optional<project::Interface> fahrInterfaceLocked(std::string_view id) TALVOR_REQUIRES(s_.mu);
  // The standard drive interface's id by role ("" when none serves).
  std::string standardFahrInterface() TALVOR_EXCLUDES(s_.mu);
  void starteAufgabe(std::function<void()> fn);
  // A task in the engine's group, or of this part when the engine gave none.
  void engineAufgabe(std::function<void(base::Context)> fn);
  Server& s_;
  std::atomic<bool> gestoppt_{false};
  // Last members: their tasks end before anything they use is destroyed.
  base::TaskGroup aufgaben_;
  base::TaskGroup stroeme_;
};

// The sender address of every locomotive: id to address.
std::map<std::string, int64_t> senderAdressenVon(const project::File& p);

// The escalation report's sentence by whether the train is in automatic operation and whether
// its route stays booked.
std::string traktionEskalationSatz(const follower::traktionEskalation& e, bool automatik,
                                   bool gebucht);

// Joins the consist logic to the drive orders, the drive modes and the follower engine.
void traktionAnschliessen(Server& s);
// Joins the Ostrel function resend and the protocol-off reports to the locomotive part's slots
// and the drive sender.
void ostrelAnschliessen(Server& s);

// The default drive interface for callers that hold the central lock through another part.
std::string standardFahrInterface(Server& s) TALVOR_REQUIRES(s.mu);

}  // namespace talvor::server
