// The follower part of the server: the engine task with its inbox, stop signal and senders,
// the follower hub with its frames and the hello, the change counters, and the routes of the
// "follower" group.
//
// The hub and the counters exist from construction, so the stream multiplexer can subscribe
// before start; startFollowerEngine starts the senders and the engine task, stop() closes the
// stop signal and joins them. Other tasks reach the engine only through its inbox (capacity
// 64): a request offers its message competing with a 2 s timer and waits 2 s more for the
// answer in a reply channel with room for one, so a late answer is dropped with the channel.
//
// Locking: the central lock only for short reads (hardware flag, project id, hello
// fingerprint), never while waiting on a channel; the hub's mutex is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_shared.h"
#include "base/chan.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "fahrstrasse/namen.h"
#include "follower/anzeige.h"
#include "follower/ausdehnung.h"
#include "follower/einfahrt.h"
#include "follower/eingang.h"
#include "follower/einspur.h"
#include "follower/ereignis.h"
#include "follower/wache.h"
#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/zentralen.h"
#include "project/zug.h"
#include "server/fahren/fahrtenschreiber.h"
#include "server/follower/hub.h"
#include "server/follower/nachbarn.h"
#include "server/follower/takt.h"
#include "server/server.h"
#include "signale/begriff.h"
#include "verfolgung/heck.h"
#include "verfolgung/messung.h"

namespace talvor::project {
class LokIndex;
}  // namespace talvor::project

namespace talvor::server {

class Stroeme;
class Oberflaeche;
class Zustand;
struct FeedbackState;
struct LocoLiveState;

// Scale denominators by gauge; 87 for a gauge the table lacks.
double nennerFuerSpur(const json::Value& model);
using follower::verbandSchiebt;
using project::zugMit;

// What the map from a plan gives: the export's JSON (null on failure), its findings, the map
// as the train logic reads it, and the error.
struct karteErgebnis {
  std::shared_ptr<const std::string> json;
  std::vector<std::string> befunde;
  follower::FollowerTopo karte;
  std::optional<base::Error> fehler;
};
karteErgebnis karteAusPlanVoll(const json::Value& model,
                               std::map<std::string, std::vector<gleisgeometrie::Schaltknoten>> knoten,
                               std::optional<std::set<std::string>> erweitert,
                               gleisgeometrie::MelderZentralen zentralen);

// The driving map's recompute state.
struct karteStand {
  base::Mutex mu{"karte.mu", kRangKarteAnstoss};
  bool laeuft TALVOR_GUARDED_BY(mu) = false;
  bool nochmal TALVOR_GUARDED_BY(mu) = false;
  std::string warum TALVOR_GUARDED_BY(mu);
  base::Mutex rechnen{"karte.rechnen", kRangKarteRechnen};
  std::string uebernommen TALVOR_GUARDED_BY(rechnen);
  std::string befundStand TALVOR_GUARDED_BY(rechnen);
  std::string einspur TALVOR_GUARDED_BY(rechnen);
  std::string ausweich TALVOR_GUARDED_BY(rechnen);
  std::atomic<bool> faehrt{false};
};

inline constexpr base::Duration kKarteVerzoegerung = std::chrono::milliseconds(300);
inline constexpr base::Duration kWeltResetFrist = std::chrono::seconds(3);
inline constexpr base::Duration kFeedTakt = std::chrono::seconds(1);
inline constexpr base::Duration kFeedNeuVersuch = std::chrono::milliseconds(1500);
inline constexpr size_t kTopoUploadMax = 8 * 1024 * 1024;

inline constexpr base::Duration kFollowerTakt = std::chrono::milliseconds(100);
inline constexpr base::Duration kFollowerPostenFrist = std::chrono::seconds(2);
inline constexpr base::Duration kFollowerAntwortFrist = std::chrono::seconds(2);
inline constexpr base::Duration kFollowerStreamPing = std::chrono::seconds(20);

// The engine's stop signal: one channel for every caller, closed at most once.
class engineStopp {
 public:
  base::Chan<base::Unit> kanal();
  void schliessen();

 private:
  std::once_flag anlegen_;
  std::once_flag schliessen_;
  base::Chan<base::Unit> k_;
};

// The calls of placing into areas that bring their own parts; an empty slot is the area's
// neutral answer: no exit end from the block's direction (-1), the requested end taken as it
// is, "unbekannt" for an end's text, no drive order to stop, no route to release, no duplicate
// check, no dry-run world and no RailCom sender.
struct aufstellNachbarn {
  base::Slot<int64_t(const std::string& train, const std::string& block)> aufsetzEndeFuer{
      "aufsetzEndeFuer"};
  // Reports a changed exit end through the direction probe; the message's end holds anyway.
  base::Slot<void(const follower::followerPlaceMsg& m, int64_t alt)> richtungAufstellen{
      "richtungAufstellen"};
  base::Slot<std::string(const std::string& block, int64_t ende)> endeTextAusKarte{
      "endeTextAusKarte"};
  // A plain stop; false when the engine did not answer within the times given.
  base::Slot<bool(const std::string& train, base::Duration annahme, base::Duration antwort)>
      queryFollowerStopTimeout{"queryFollowerStopTimeout"};
  base::Slot<void(const std::string& train, bool ganz)> queryFollowerReleaseMsg{
      "queryFollowerReleaseMsg"};
  base::Slot<void()> lokAdressenDoppeltMelden{"lokAdressenDoppeltMelden"};
  base::Slot<void(const std::string& train, const std::string& block, std::optional<int64_t> orient,
                  std::optional<double> posCm)>
      simAufstellungSpiegeln{"simAufstellungSpiegeln"};
  base::Slot<void(const std::string& train)> senderFunktionAnFuerZug{"senderFunktionAnFuerZug"};
};

// The calls of route booking into areas that bring their own parts. An empty slot: the
// automatic switch refuses (nothing is sent, the booking is given back), the switching-queue
// display shows nothing, no window is confirmed (no confirmation is sent), no turntable trip.
struct buchungNachbarn {
  // Switches one turnout of a booked window from the request's task.
  base::Slot<base::Result<void>(const base::Context& ctx, const std::string& train,
                                const follower::FollowerVia& via)>
      weicheAutomatischStellen{"weicheAutomatischStellen"};
  base::Slot<void(const std::string& train, const std::vector<follower::FollowerVia>& alle)>
      umlaufVormerken{"umlaufVormerken"};
  base::Slot<void(const std::string& train, const follower::FollowerVia& via)> umlaufGesendet{
      "umlaufGesendet"};
  base::Slot<void(const std::string& train)> umlaufFertig{"umlaufFertig"};
  // Confirms the window up to the absolute hop once the turnouts' switching time has run.
  base::Slot<void(const std::string& train, int64_t hop, int64_t gen, bool ok,
                  const std::string& fehler, const std::vector<follower::FollowerVia>& weichen)>
      stellBestaetigen{"stellBestaetigen"};
  // The label of a turntable or transfer table joining the train's block and the target; empty
  // when none does.
  base::Slot<std::string(const std::string& train, const std::string& to)> drehscheibeFuerFahrt{
      "drehscheibeFuerFahrt"};
};

// The result of the relocation check: the accepted position, or the refusal's reason.
struct versetzenErgebnis {
  std::optional<double> posCm;
  std::string absage;
};

// A locomotive type of body category 3 (electric) or 5 (railcar): the one electric-train test.
bool elektrischerTyp(std::string_view typ);

// The lead locomotive's last sighting, appended to a forced stop's message.
std::string followerLokSichtText(const std::map<int64_t, follower::lokSicht>& sicht,
                                 int64_t adresse, base::Time now);

class Follower {
 public:
  explicit Follower(Server& s);
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // The multiplexer's hello, counters and subscription; the hello on a language change.
  void stroemeErgaenzen(Stroeme& stroeme, Oberflaeche& oberflaeche);
  // "vorlauf" of the live answer.
  void zustandErgaenzen(Zustand& zustand);

  void startFollowerEngine();
  // Closes the stop signal and joins the engine and its senders; the inbox stays open.
  void stop();
  bool followerActive() TALVOR_EXCLUDES(s_.mu);
  // The display name of a train: "Weichen-Stelllauf" for the owner id of switching runs, else
  // the project train's name, empty for an unknown id. Takes the central lock.
  std::string trainNameOf(const std::string& id) TALVOR_EXCLUDES(s_.mu);

  // The driving map's safety distance in cm (0 without a map or setting), read under the lock.
  double safeDistCmSnapshot() TALVOR_EXCLUDES(s_.mu);
  // The spare length beside a train for reversing inside a block: 350 cm of the real thing at
  // the scale of the plan's gauge (1:87 when unknown).
  double saegePuffer() TALVOR_EXCLUDES(s_.mu);

  followerHub& hub() { return hub_; }
  followerSeq& seq() { return seq_; }
  base::Chan<follower::followerInput> inbox() const { return followerIn_; }
  // The engine task runs and reads its inbox; before start and after stop nobody answers.
  bool engineLaeuft() const { return engineLaeuft_.load(); }
  // A task in the engine's group: joined when the engine stops.
  void aufgabeStarten(std::function<void(base::Context)> fn) { tasks_.go(std::move(fn)); }
  std::atomic<int32_t>& topoBlocks() { return followerTopoBlocks_; }
  std::atomic<int32_t>& routesPush() { return followerRoutesPush_; }

  void registerFollowerRoutes(http::ServeMux& mux);
  void handleFollowerDebug(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleFollowerStream(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  json::Value::Object followerHelloPayload() TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastHello() TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastHelloBeiAenderung() TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastPos(const std::vector<follower::FollowerEvent>& events);
  void followerBroadcastAnchor(const follower::FollowerEvent& event);
  void followerBroadcastLock(const std::string& block, bool locked);
  void followerBroadcastTurnout(const std::string& id, int64_t pos);
  // --- Turnouts moved from outside (engine task) ---
  // Applies the outside-switching journal: trains on the turnout stop at once (tick step).
  void fremdJournalLocked(follower::followerLauf& lauf, const follower::MelderBelegung& melder)
      TALVOR_REQUIRES(s_.mu);
  void fremdUnterZugLocked(follower::followerLauf& lauf, const std::string& train,
                           const follower::weicheFremdMsg& e) TALVOR_REQUIRES(s_.mu);
  // The hold before turnouts ahead that moved or lost their end position, with its texts.
  void fremdFensterLocked(const std::string& train, const std::string& zugName,
                          follower::heldRoute* route, base::Time now,
                          const follower::LageGleich& gleich) TALVOR_REQUIRES(s_.mu);
  void followerAnswerWeicheFremd(follower::followerLauf& lauf, const follower::weicheFremdMsg& m)
      TALVOR_EXCLUDES(s_.mu);
  // The unconfirmed turnouts (turnout id to its end-position record, encoded).
  void followerBroadcastEndlagen(json::Raw stand);
  // Counts and pushes the signal records by signal id, the cab records by locomotive address
  // and the level-crossing displays.
  void followerBroadcastSignale(const std::map<std::string, signale::SignalStand>& signale,
                                const std::map<int64_t, follower::FahrreglerBegriff>& fahrbegriff);
  void followerBroadcastAllHalt(const std::string& mode);
  // Counts and sends the module buses (interface to bus state, encoded) and track power off.
  void followerBroadcastBooster(json::Raw dravoBuses, bool fahrstromAus);
  void followerBroadcastBetrieb(int64_t heim, int64_t fahren, const std::vector<std::string>& ruht);
  // Keeps the payload for the hello (routesStandMerken) and broadcasts it as "routes".
  void followerBroadcastRoutes(json::Value::Object payload) TALVOR_EXCLUDES(s_.mu);
  // The same from the payload's text, "kind" included.
  void followerBroadcastRoutesText(std::string text) TALVOR_EXCLUDES(s_.mu);
  // The members of the last routes push (with its "kind"), or none before the first.
  std::optional<json::Value::Object> routesStandLesen() TALVOR_EXCLUDES(s_.mu);
  // GET /api/follower/routes: the engine's routes payload with the consists' "vorlauf".
  void handleFollowerRoutes(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Counts a change of the gaps' display and pushes it as a "blocklock" frame.
  void followerBroadcastOhneAuskunft(const json::Value& anzeige);
  // The display of the gaps last published; the hello carries it (empty before the first).
  base::AtomicShared<const json::Value> ohneAuskunft;

  // --- Route-path, distance and operation-state pushes (engine task) ---
  // The train's route path under its lead locomotive's address, and whether a push is due.
  // `loks` indexes the project's locomotives when the caller has one at hand, `leit` is what it
  // found there for the train's first locomotive (`leitGeprueft`: for its id as it stands now);
  // `routeBloecke` is the train's kept lookup of its route's blocks, refilled here when it does
  // not hold for the route. The snapshot below ends a tick's calls.
  void fahrwegUpdateLocked(const project::Train& zug, const follower::followerTrainState& st,
                           const follower::heldRoute* route, const follower::FahrKarte& topo,
                           const project::LokIndex* loks = nullptr,
                           const project::Loco* leit = nullptr,
                           fahrstrasse::hopBloecke* routeBloecke = nullptr,
                           bool leitGeprueft = false) TALVOR_REQUIRES(s_.mu);
  // When a route-path push is due: marks it sent and gives the paths to push. The second form
  // writes them over `aus`, whose nodes a push like the last one reuses.
  std::optional<follower::Fahrwege> fahrwegSnapshotLocked() TALVOR_REQUIRES(s_.mu);
  bool fahrwegSnapshotLocked(follower::Fahrwege& aus) TALVOR_REQUIRES(s_.mu);
  // The new distances, and whether they go out now (noticeable and 200 ms after the last push).
  // The second form writes them over `aus`, whose nodes a push like the last one reuses.
  std::pair<follower::CmStand, bool> cmPushWennFaelligLocked(
      const std::map<int64_t, follower::FahrreglerBegriff>& begriffe,
      const follower::Fahrwege& wege) TALVOR_REQUIRES(s_.mu);
  bool cmPushWennFaelligLocked(const std::map<int64_t, follower::FahrreglerBegriff>& begriffe,
                               const follower::Fahrwege& wege, follower::CmStand& aus)
      TALVOR_REQUIRES(s_.mu);
  void followerBroadcastCm(const follower::CmStand& cm);
  void followerBroadcastFahrweg(const follower::Fahrwege& wege);
  void betriebsstandPushWennGeaendert(const std::map<std::string, follower::autoState>& autoSt,
                                      const std::map<int64_t, follower::followerLoco>& locoSt)
      TALVOR_EXCLUDES(s_.mu);
  follower::betriebStand betriebsstandLesen() TALVOR_EXCLUDES(s_.mu);

  // --- Train positions in the project (central lock taken inside; pushes after it) ---
  std::pair<std::optional<project::TrainPlacement>, bool> persistTrainPosCm(
      const std::string& train, double posCm) TALVOR_EXCLUDES(s_.mu);
  // The head after the turn to `end` where the stored position moved; none otherwise.
  std::optional<verfolgung::kopfNachWende> persistTrainForwardEnd(const std::string& train,
                                                                  int64_t end,
                                                                  const follower::FahrKarte& topo)
      TALVOR_EXCLUDES(s_.mu);
  std::optional<int64_t> followerForwardEndAusNase(const std::string& train, int64_t dir)
      TALVOR_EXCLUDES(s_.mu);
  bool trainLeadLocoRueckwaerts(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  platzSaat followerPlacementSeedVoll(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  std::vector<std::string> followerTrainsForAddr(int64_t adresse) TALVOR_EXCLUDES(s_.mu);
  double trainLenCm(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastPlacement(const std::string& train,
                                  const project::TrainPlacement& placement) TALVOR_EXCLUDES(s_.mu);

  // --- Route booking ---
  void handleFollowerBook(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleFollowerRelease(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Posts a booking (2 s to be taken, 2 s for the answer); false when the engine did not answer.
  std::pair<bool, follower::followerBookResult> queryFollowerBook(const std::string& train,
                                                                  const std::string& to,
                                                                  bool asIs, bool rangier,
                                                                  bool bediener);
  std::pair<bool, follower::followerBookResult> queryFollowerBookMsg(follower::followerBookMsg m);
  bool queryFollowerReleaseMsg(follower::followerReleaseMsg m);
  bool queryFollowerRelease(const std::string& train);
  bool queryFollowerReleaseGanz(const std::string& train);
  // After the caller switched a booked window's turnouts: confirm the window to the engine.
  void followerFensterBestaetigen(const std::string& train,
                                  const follower::followerBookResult& result);
  // Hands a zig-zag trip's stages to the engine; the refusal text, empty when it took them.
  std::string saegeKetteSetzen(const std::string& train, const std::vector<std::string>& stopps);
  buchungNachbarn buchung;

  // --- Drive orders: the go and stop queries and endpoints ---
  void handleFollowerGo(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleFollowerStop(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Each wait at most 2 s (go) or the caller's time; the flag says whether the engine answered.
  std::pair<follower::followerDriveResult, bool> queryFollowerGo(const std::string& train,
                                                                 bool bediener, double maxCmS);
  // `grund`: what made the program stop, for the log; empty when the operator asked for it.
  std::pair<follower::followerDriveResult, bool> queryFollowerStopTimeout(
      const std::string& train, bool all, bool soft, bool emergency, base::Duration frist,
      std::string grund = "");
  // The dry run's own view of the track plan for the feedback-station endpoint (the plan as
  // it is until the dry run brings it).
  base::Slot<void(json::Value& model)> simPlanFuerTrockenbetrieb{"simPlanFuerTrockenbetrieb"};
  // Cancels a turntable sequence running for the train (none until the turntables come).
  base::Slot<void(const std::string& train)> drehscheibeAblaufAbbrechen{
      "drehscheibeAblaufAbbrechen"};

  // --- Placing trains ---
  void handleFollowerPlace(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleTrainPlacement(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  versetzenErgebnis versetzenPruefen(const std::string& train, std::optional<double> posCm,
                                     bool depot) TALVOR_EXCLUDES(s_.mu);
  void versetztMelden(const std::string& train, const std::string& block,
                      std::optional<double> posCm);
  // Engine task: seeds or drops the train's run state for a place message.
  void followerPlaceAnwenden(follower::followerLauf& lauf, const follower::followerPlaceMsg& m)
      TALVOR_EXCLUDES(s_.mu);
  aufstellNachbarn aufstellen;
  // The trip recorder of the drive decisions.
  fahrtenschreiber fahrt;
  // Engine task, after a new map: clamps placements behind a shortened block's end and takes
  // trains whose block is gone into the depot.
  void followerPlanReconcile(follower::followerLauf& lauf) TALVOR_EXCLUDES(s_.mu);
  // Engine task, after every feedback picture: a position restored from the save that lies on
  // a dark section moves to where the lit sections say.
  void followerReconcileSavedCm(follower::followerLauf& lauf) TALVOR_EXCLUDES(s_.mu);

  // --- Block entry (engine task; the central lock only inside) ---
  // The placed trains with a block and a locomotive, in project order.
  std::vector<follower::followerCandidate> followerPlacedTrains() TALVOR_EXCLUDES(s_.mu);
  // The same, written over `r`, whose entries keep their storage. Without `mitLoks` the
  // locomotives are not looked up: address 0, not electric, for a reader of neither. True when
  // `r` held as many entries with the same ids, blocks, push-pull flags and lengths before.
  // With `neueBloecke`, false and only blocks changed: it gets the positions of those entries.
  bool followerPlacedTrainsIn(std::vector<follower::followerCandidate>& r, bool mitLoks = true,
                              std::vector<size_t>* neueBloecke = nullptr) TALVOR_EXCLUDES(s_.mu);
  // Moves the one train that can have entered the block, unless a check refuses the move;
  // `nachpruefZug` names the train of a witness re-check (admitted even while standing).
  void followerRising(follower::followerLauf& lauf, const std::string& block,
                      const std::string& nachpruefZug) TALVOR_EXCLUDES(s_.mu);
  // Re-checks every kept witness suspicion; once per feedback message, after its edges.
  void witnessNachpruefung(follower::followerLauf& lauf) TALVOR_EXCLUDES(s_.mu);

  // --- Window-edge guard (engine task; the central lock only inside) ---
  // The booked routes of all trains; none without a dispatcher, and then the guards do nothing.
  base::Slot<follower::gehalteneStrassen*()> gebuchteStrassen{"gebuchteStrassen"};
  // The automatic-mode push (train, mode, on, departed, wait reason); nothing is pushed until
  // the automatic operation brings it.
  base::Slot<void(const std::string& train, const std::string& mode, bool on, bool departed,
                  const std::string& wait)>
      followerBroadcastAutoMode{"followerBroadcastAutoMode"};
  // A block just turned occupied: confirms the window of a driving train whose own head it is,
  // waits when it provably is not, else stops the train.
  void followerReissleineBlock(follower::followerLauf& lauf, const std::string& block,
                               follower::gehalteneStrassen* strassen) TALVOR_EXCLUDES(s_.mu);
  // The same for turnout sensors of the boundary hops that rose in one message of `itf`.
  void followerReissleineVias(follower::followerLauf& lauf, const std::string& itf,
                              const std::vector<std::string>& rises,
                              follower::gehalteneStrassen* strassen, base::Time now)
      TALVOR_EXCLUDES(s_.mu);
  // Whether the occupancy beyond the window is the train's own booked move, against the stored
  // turnout positions; the second form confirms the window when it is.
  std::pair<bool, std::string> reissleineOwnProgressExplain(const std::string& train,
                                                            const follower::heldRoute& route,
                                                            const follower::ZugStaende& trainSt,
                                                            const follower::FahrKarte& topo)
      TALVOR_EXCLUDES(s_.mu);
  std::pair<bool, std::string> reissleineOwnProgress(const std::string& train,
                                                     follower::heldRoute& route,
                                                     const follower::ZugStaende& trainSt,
                                                     const follower::FahrKarte& topo)
      TALVOR_EXCLUDES(s_.mu);
  // The head check and own progress of both guards, each outcome logged naming what rose
  // ahead (`voraus`) or the own move (`eigen`); the reason for a stop, or none when the guard
  // waits or confirmed the window.
  std::optional<std::string> grenzeBeurteilen(follower::followerLauf& lauf,
                                              const std::string& train, follower::heldRoute& route,
                                              const std::string& voraus, const std::string& eigen)
      TALVOR_EXCLUDES(s_.mu);
  // The emergency stop, independent of the position model: logbook, automatic state, a step-0
  // emergency command; a full drive queue leaves the order to send it again every tick.
  void reissleineNothalt(const std::string& train, follower::goOrder& order,
                         std::map<std::string, follower::goOrder>& orders,
                         std::map<std::string, follower::autoState>& autoSt,
                         const std::string& grund) TALVOR_EXCLUDES(s_.mu);

  // --- Vehicle extent ---
  follower::zugAusdehnung zugAusdehnungLocked(const std::string& train, bool rueckwaerts)
      TALVOR_REQUIRES(s_.mu);
  void vorlaufStempelnLocked(follower::FollowerEvent& ev, bool rueckwaerts) TALVOR_REQUIRES(s_.mu);
  void vorlaufStempeln(follower::FollowerEvent& ev, bool rueckwaerts) TALVOR_EXCLUDES(s_.mu);
  // Train id → extent per placed train; empty when none is known.
  std::map<std::string, follower::VorlaufInfo> vorlaufSnapshotLocked() TALVOR_REQUIRES(s_.mu);
  double zugAchsLaengeCm(const std::string& train) TALVOR_EXCLUDES(s_.mu);

  // --- Turned lead locomotives ---
  // The train runs rear first: `lokRueckwaerts` differs from its lead locomotive's turned flag.
  bool zugRueckwaertsVon(const std::string& train, bool lokRueckwaerts) TALVOR_EXCLUDES(s_.mu);
  bool umgedrehteLokAbgleichen(const std::string& train, const std::string& grund)
      TALVOR_EXCLUDES(s_.mu);
  // The full save (central lock held) carries a placement over: when the lead locomotive was
  // turned, aligns the train in a task of the follower's group once the lock is free.
  const project::TrainPlacement& umgedrehteLokVormerken(const project::Train* alt,
                                                        const project::Train* neu,
                                                        const project::TrainPlacement& p);
  void umgedrehteLokenAbgleichen(const std::string& grund) TALVOR_EXCLUDES(s_.mu);

  // --- Driving map ---
  void karteAnstossen(const std::string& grund);
  void karteRechnen(const std::string& grund, bool sofort) TALVOR_EXCLUDES(s_.mu);
  bool karteUebernehmen(const std::string& projekt, int64_t rev,
                        std::shared_ptr<const std::string> json, follower::FollowerTopo karte,
                        const json::Value& model, bool warten) TALVOR_EXCLUDES(s_.mu);
  void karteBefundeMelden(const std::vector<std::string>& befunde);
  // Engine task, after a new map and the placement repairs: logs the map's own findings once
  // per change.
  void topoBefundeMelden(const follower::FollowerTopo& karte) TALVOR_EXCLUDES(s_.mu);
  karteStand karte;
  // The map from a plan; tests put a failing one here.
  std::function<karteErgebnis(const json::Value& model,
                              std::map<std::string, std::vector<gleisgeometrie::Schaltknoten>>,
                              std::optional<std::set<std::string>>,
                              gleisgeometrie::MelderZentralen)>
      karteAusPlan = karteAusPlanVoll;
  // The node lists of the switching devices by interface id.
  base::Slot<std::map<std::string, std::vector<gleisgeometrie::Schaltknoten>>()> karteKnoten{
      "karteKnoten"};
  // The stations by block (none until the stations area brings them).
  base::Slot<follower::stationenNachBlock()> stationsByBlock{"stationsByBlock"};

  void handleFollowerTopology(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- World reset ---
  base::Result<void> followerWorldReset(const std::string& grund, bool erzwungen);
  // Whether the engine would take a reset that is not forced now: its refusal, or nothing. The
  // world stays as it is.
  base::Result<void> followerWorldResetPruefen();

  // --- Feeds into the inbox ---
  void reconcileFollowerFeeds() TALVOR_EXCLUDES(s_.mu, followerFeedMu);
  bool pumpFollowerFeedback(const std::string& itf, const base::Chan<std::shared_ptr<const FeedbackState>>& abo,
                            const base::Chan<base::Unit>& stopp, int64_t lauf);
  // Posts a message, waiting for room until the feed's stop signal or the server's stop.
  bool feedPosten(follower::followerInput m, const base::Chan<base::Unit>& stopp);
  // Posts a run's end: offered first, then waiting for room until the server stops, so a feed
  // told to stop still hands its end over.
  bool endePosten(follower::followerInput m);
  base::Mutex followerFeedMu{"followerFeedMu", kRangFollowerFeeds};
  std::map<std::string, std::function<void()>> followerFeeds TALVOR_GUARDED_BY(followerFeedMu);

  // --- The tick's train pass (engine task only) ---
  void followerTick(follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
                    const follower::MelderBelegung& melder) TALVOR_EXCLUDES(s_.mu);
  // Rebuilds the body display, counts a routes change when it changed, then the routes push.
  void routesPushMitKoerper(const follower::FahrKarte& topo, const follower::ZugStaende& trainSt,
                            const std::map<std::string, follower::autoState>& autoSt,
                            const std::map<std::string, follower::goOrder>& orders)
      TALVOR_EXCLUDES(s_.mu);
  const verfolgung::zugkoerperAnzeige& zugkoerperStand() const { return zugkoerperStand_; }
  tickNachbarn takt;

  // --- Section anchors (engine task, without the central lock) ---
  void followerMelderAnchor(follower::followerLauf& lauf, const std::string& itf,
                            const std::vector<std::string>& rises, base::Time now)
      TALVOR_EXCLUDES(s_.mu);
  double followerHeadOffsetCm(const std::string& train, int64_t dir) TALVOR_EXCLUDES(s_.mu);
  // Segment learning with the window the anchor is about to close; takes the central lock for
  // the learning only.
  void learnFromSegment(const std::string& train, follower::followerTrainState& st,
                        const follower::FollowerBlock& block, base::Time now, double neuCm,
                        const follower::followerLoco& lok) TALVOR_EXCLUDES(s_.mu);
  // The transit measurement of a block entry; the caller holds the central lock.
  void transitMessungLocked(const project::Train& train, follower::followerTrainState& st,
                            const follower::FollowerBlock& left, const follower::FollowerHop* hop,
                            int64_t fromEnd, const std::string& entered,
                            const follower::followerLoco& lok, base::Time now, bool nachpruefung)
      TALVOR_REQUIRES(s_.mu);
  // Calibration and step-scale hooks of the measurements (empty: none active, no watch).
  verfolgung::messUmgebung messHaken;

  FollowerNachbarn nachbarn;

  // Offers a message to the inbox for at most 2 s.
  bool postenFrist(follower::followerInput m);

 private:
  // --- The steps of the tick's train pass, in the order it runs them (tick.cpp) ---
  // What the steps of one pass share, and one train's turn in it.
  struct tickDurchgang;
  struct tickZug;
  void tickOhneZuege(follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
                     const follower::MelderBelegung& melder) TALVOR_EXCLUDES(s_.mu);
  void endlagenUndFremdJournalLocked(tickDurchgang& d) TALVOR_REQUIRES(s_.mu);
  void tickWerteLocked(tickDurchgang& d) TALVOR_REQUIRES(s_.mu);
  void zugVorratBereitenLocked(tickDurchgang& d) TALVOR_REQUIRES(s_.mu);
  void zugDurchgangLocked(tickDurchgang& d, project::Train& zug) TALVOR_REQUIRES(s_.mu);
  follower::followerTrainState* zugNimmtTeilLocked(tickDurchgang& d, const project::Train& zug,
                                                   size_t platz) TALVOR_REQUIRES(s_.mu);
  void zugPrologLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  bool auftragsSchrittLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  void auftragAnnehmenLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  void routenSchritteLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  void auftragsWerteLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  bool stromlosHaltLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  goEntscheid entscheidenLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  void entscheidungVermerkenLocked(tickDurchgang& d, tickZug& zt, goEntscheid& e)
      TALVOR_REQUIRES(s_.mu);
  bool entscheidungSendenLocked(tickDurchgang& d, tickZug& zt, const goEntscheid& e)
      TALVOR_REQUIRES(s_.mu);
  void ankunftLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  void auftragsEndeLocked(tickDurchgang& d, tickZug& zt, const goEntscheid& e)
      TALVOR_REQUIRES(s_.mu);
  void handRouteSchrittLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  void positionsSchrittLocked(tickDurchgang& d, tickZug& zt) TALVOR_REQUIRES(s_.mu);
  void verwaisteAuftraegeLocked(tickDurchgang& d) TALVOR_REQUIRES(s_.mu);
  void pushStaendeLocked(tickDurchgang& d) TALVOR_REQUIRES(s_.mu);

  // Posts the reset (or its check) and waits for the engine's answer, at most 3 s each way.
  base::Result<void> weltResetPosten(const std::string& grund, bool erzwungen, bool nurPruefen);
  void runFollowerFeed(const std::string& key, base::Chan<base::Unit> stopp);
  void pumpFollowerLoco(const std::string& itf,
                        const base::Chan<std::shared_ptr<const LocoLiveState>>& abo,
                        const base::Chan<base::Unit>& stopp);
  void melderLaufEndeMelden(const std::string& itf, int64_t lauf, base::Time start, bool angekommen,
                            const base::Chan<base::Unit>& stopp) TALVOR_EXCLUDES(s_.mu);
  void eigeneNachbarn();
  void weltTabellenLeeren() TALVOR_EXCLUDES(s_.mu);
  void simWeltKarteGeben(const follower::FollowerTopo& topo) TALVOR_EXCLUDES(s_.mu);
  json::Value simWeichenAnsicht() TALVOR_EXCLUDES(s_.mu);
  void runFollowerEngine(const base::Context& ctx);
  // After a 503: puts the record before the request back unless another request changed it.
  void platzZurueck(const std::string& train, const std::optional<project::TrainPlacement>& vorher,
                    const project::TrainPlacement& gesetzt) TALVOR_EXCLUDES(s_.mu);
  void senden(std::string_view kind, followerGlieder glieder);

  Server& s_;
  followerSeq seq_;
  followerHub hub_;
  const base::Chan<follower::followerInput> followerIn_;
  engineStopp followerStop_;
  // Taking on a driving map also hands its turnout tables to weichen().weichenKarteUebernehmen;
  // a world reset empties the waiting set (weichenWartenLeerenLocked).
  std::atomic<bool> engineLaeuft_{false};
  std::atomic<int32_t> followerTopoBlocks_{0};
  std::atomic<int32_t> followerRoutesPush_{0};
  std::string helloKennung_ TALVOR_GUARDED_BY(s_.mu);
  // The bytes of the last routes frame's member object, "kind" included.
  std::string routesStand_ TALVOR_GUARDED_BY(s_.mu);
  // The route paths of this tick and of the last push, the distances of the last push and the
  // operation state last pushed; written by the engine task.
  follower::Fahrwege fahrwege_ TALVOR_GUARDED_BY(s_.mu);
  follower::Fahrwege fahrwegSent_ TALVOR_GUARDED_BY(s_.mu);
  base::Time fahrwegAt_ TALVOR_GUARDED_BY(s_.mu);
  bool fahrwegDirty_ TALVOR_GUARDED_BY(s_.mu) = false;
  // The entry each route-path call of the last tick wrote, by the call's number in its tick
  // (at most one per entry); emptied whenever an entry leaves, so each is a node of the map.
  std::vector<follower::Fahrwege::iterator> fahrwegOrte_ TALVOR_GUARDED_BY(s_.mu);
  // The same call's search in the pushed paths: the address and what the search gave, while
  // the pushed map keeps its addresses (their nodes stay, written over in place).
  std::vector<std::pair<int64_t, follower::Fahrwege::const_iterator>> fahrwegSentOrte_
      TALVOR_GUARDED_BY(s_.mu);
  size_t fahrwegRuf_ TALVOR_GUARDED_BY(s_.mu) = 0;
  // The track plan's block names for the paths' destinations, read at the central lock's write
  // count `zielNamenBei_`: the plan changes only in a section that writes, so within one
  // section, and past sections that only read, they stand.
  fahrstrasse::blockLabelIndex zielNamen_ TALVOR_GUARDED_BY(s_.mu);
  std::optional<uint64_t> zielNamenBei_ TALVOR_GUARDED_BY(s_.mu);
  follower::CmStand cmSent_ TALVOR_GUARDED_BY(s_.mu);
  base::Time cmAt_ TALVOR_GUARDED_BY(s_.mu);
  follower::betriebStand betriebStand_ TALVOR_GUARDED_BY(s_.mu);
  // The last logged driving map findings, joined by line feeds.
  std::string topoBefundStand_ TALVOR_GUARDED_BY(s_.mu);
  // Set when a map is taken on, 0 after a world reset.
  double followerSafeDistCm_ TALVOR_GUARDED_BY(s_.mu) = 0;
  std::atomic<bool> topoUploadGemeldet_{false};
  // The last published body display; written by the engine task only.
  verfolgung::zugkoerperAnzeige zugkoerperStand_;
  // The number of the published display, drawn anew whenever it changes (0: none drawn yet):
  // the engine thread's kept display tells by it whether it still holds the published maps.
  uint64_t koerperKennung_ = 0;
  // The train lengths and turnout positions the routes push last read; copied again only when
  // they changed (engine task only).
  follower::ZugLaengen koerperLaengen_;
  // The trains with a length, in the project's order, that `koerperLaengen_` was made from.
  std::vector<std::pair<std::string, double>> koerperLaengenAus_;
  follower::WeichenLagen koerperLagen_;
  // The stand of the stored positions `koerperLagen_` was last made equal to (0: none).
  uint64_t koerperLagenStand_ = 0;
  base::TaskGroup tasks_;
};

}  // namespace talvor::server
