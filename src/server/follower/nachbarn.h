// The calls of the follower engine into areas that bring their own parts, one slot each.
//
// An empty slot gives its area's neutral answer: nothing restored, no locks saved, no sender,
// no dispatcher (nothing held to trim), no step work. The areas fill their slots when they
// come; tests install fakes. Tick steps are called with the run state and the time read just
// before the step.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/slot.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/regeln.h"
#include "follower/anzeige.h"
#include "follower/einfahrt.h"
#include "follower/eingang.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "verfolgung/heck.h"

namespace talvor::server {

struct FeedbackState;

using followerSchrittSig = void(follower::followerLauf& lauf, base::Time now);
using followerSchritt = std::function<followerSchrittSig>;

// A train's saved placement as the seeding reads it; forward end -1 when absent or not 0/1.
struct platzSaat {
  std::string block;
  int64_t fwd = -1;
  bool hatPos = false;
  bool gefunden = false;
  double posCm = 0;
  double lenCm = 0;
};

// What one occupancy picture changed, for the tracking steps after it.
struct bildFolgen {
  std::string itf;
  std::vector<std::string> neuBelegt;
  std::vector<std::string> neuFrei;
  std::vector<std::string> rises;
  bool gnade = false;
};

struct FollowerNachbarn {
  // The server's dispatcher, which only the engine touches: linked to the engine's maps when
  // the engine starts and replaced by a fresh one on every world reset. Null: no dispatcher.
  std::unique_ptr<fahrstrasse::dispatcher>* dispatcher = nullptr;
  // The gate's and world builder's rules of later areas, linked into every dispatcher.
  fahrstrasse::regelSlots regeln;

  // The all-halt latch the hello carries (central lock held).
  base::Slot<std::string()> allHaltModeLocked{"allHaltModeLocked"};
  // The hello's "portal" block (takes the central lock).
  base::Slot<json::Value()> portalHelloBlock{"portalHelloBlock"};

  // Start: persisted state, in this order.
  base::Slot<void()> loadBlockLockOverrides{"loadBlockLockOverrides"};
  base::Slot<void()> loadAblaufPlaene{"loadAblaufPlaene"};
  base::Slot<void()> loadLocoFns{"loadLocoFns"};
  base::Slot<void()> loadLocoDirs{"loadLocoDirs"};
  base::Slot<void()> backfillTrainOrient{"backfillTrainOrient"};
  base::Slot<void()> eichRestoreOnStart{"eichRestoreOnStart"};
  // The calibration run's watch after a feedback message with new blocks or rising sensors and
  // after every locomotive-state message (engine task, central lock not held).
  base::Slot<void(const std::vector<std::string>& neuBelegt, const std::string& itf,
                  const std::vector<std::string>& rises,
                  const std::map<int64_t, follower::followerLoco>& locos, base::Time now,
                  const follower::BlockKarte& bloecke)>
      eichfahrtObserve{"eichfahrtObserve"};
  // The operator block locks as saved (none without the driving area), and the removal of
  // those whose block a new map lacks (central lock held; the removed ids, sorted; stored
  // again when asked to).
  base::Slot<std::map<std::string, bool>()> blockLockSnapshot{"blockLockSnapshot"};
  base::Slot<std::vector<std::string>(const std::set<std::string>& bloecke, bool speichern)>
      blockSperrenRaeumenLocked{"blockSperrenRaeumenLocked"};
  // The sender tasks in their start order (drive, switch, function, turnout, switching,
  // automation drive, signal, curve watch); each runs in the engine's task group until its
  // context ends.
  std::vector<std::function<void(base::Context)>> sender;
  base::Slot<void()> ablaufWerkNeuLaden{"ablaufWerkNeuLaden"};
  // The automation's cold start after a world reset, and its members of the hello.
  base::Slot<void()> ablaufKaltstart{"ablaufKaltstart"};
  base::Slot<void(json::Value::Object& hallo)> ablaufHallo{"ablaufHallo"};

  // Inbox: the newest list of command stations, before every message.
  base::Slot<followerSchrittSig> melderListeHolen{"melderListeHolen"};
  // A locked block cuts back the booked routes that reach into it ahead of their trains.
  base::Slot<void(const std::string& block,
                  std::map<std::string, follower::followerTrainState>& trainSt)>
      trimHeldForLock{"trimHeldForLock"};
  // Sets the learning switch of a known train's curve and asks for the delayed save; false
  // when no curve took it (also while the slot is empty).
  base::Slot<bool(const std::string& train, bool on)> einlernSetzen{"einlernSetzen"};
  // The measuring run: the start or stop message (unanswered while empty: the asker reports
  // the engine busy), and the discard of a train's run when the world is reset.
  base::Slot<void(follower::followerLauf&, follower::followerMessfahrtMsg&)>
      followerAnswerMessfahrt{"followerAnswerMessfahrt"};
  base::Slot<void(const std::string& train, follower::autoState& a)> messfahrtVerwerfen{
      "messfahrtVerwerfen"};

  // The flipped exit end of a train whose loco changed direction, with its direction line
  // (empty: flipped without a line).
  base::Slot<int64_t(const std::string& train, int64_t altDir, int64_t neuDir, int64_t ende)>
      richtungKippen{"richtungKippen"};

  // Log lines of the engine ("Follower: ..." as given), and a train and a block as they name
  // them: the user's name, the id in brackets where it differs (take the central lock; asked
  // only for a line being written). Empty: the id.
  base::Slot<void(const std::string& zeile)> log{"log"};
  base::Slot<std::string(const std::string& train)> zugImLog{"zugImLog"};
  base::Slot<std::string(const std::string& block)> blockImLog{"blockImLog"};

  // Loading a map. Step 7: the server's tables of the new map (signals, switching tables,
  // end positions, the dry run's world, safety distance, signal faults, crossings); the map's
  // JSON is the text the map was read from (null for an empty map).
  base::Slot<void(const follower::FollowerTopo& karte, const std::string* json)>
      karteServerTabellen{"karteServerTabellen"};
  // Step 5: the booked routes' tail distances from the new map.
  base::Slot<void(const follower::FahrKarte& karte)> heckAbstaendeAuffrischen{
      "heckAbstaendeAuffrischen"};
  // Step 8: the number of blocks; steps 15 and 16: the hello and the routes push.
  base::Slot<void(int32_t bloecke)> topoBlocksSetzen{"topoBlocksSetzen"};
  // Step 13: the placed trains against the new map; step 14: the map's findings.
  base::Slot<followerSchrittSig> planReconcile{"planReconcile"};
  base::Slot<void(const follower::FollowerTopo& karte)> topoBefundeMelden{"topoBefundeMelden"};
  base::Slot<void()> followerBroadcastHello{"followerBroadcastHello"};
  base::Slot<void()> routesPushSetzen{"routesPushSetzen"};
  // The debug view's "simWeichen": the dry-run world's wire state (null without one).
  base::Slot<json::Value()> simWeichen{"simWeichen"};
  // The debug view's "gleisketten": the station track chains of the map.
  base::Slot<json::Value(const follower::FahrKarte& karte)> gleisketten{"gleisketten"};
  // Step 10 and the sensor information's rebuild.
  base::Slot<followerSchrittSig> auskunftNeu{"auskunftNeu"};

  // Sensor input: the sensor information's view of a stream start, a picture and a run end.
  base::Slot<void(follower::followerLauf&, const std::string& itf, int64_t lauf)> auskunftAnsage{
      "auskunftAnsage"};
  base::Slot<void(follower::followerLauf&, const std::string& itf, int64_t lauf)> auskunftBild{
      "auskunftBild"};
  base::Slot<void(follower::followerLauf&, const follower::melderLaufEnde& ende)> auskunftEnde{
      "auskunftEnde"};
  // Picture step 5: the end-position contacts (start-up: first picture or in grace). The picture
  // is shared and never changed: while the sensors' states stay, every picture hands the same one.
  base::Slot<void(const std::string& itf,
                  const std::shared_ptr<const std::map<std::string, bool>>& sensoren, bool anlauf,
                  base::Time now)>
      endlagenBild{"endlagenBild"};
  // Picture step 10, per newly occupied block: block entry and, out of grace, the window-edge
  // guard.
  base::Slot<void(follower::followerLauf&, const std::string& block, bool gnade, base::Time now)>
      blockBelegt{"blockBelegt"};
  // Picture steps 11 and 12: witnesses and saved positions.
  base::Slot<void(follower::followerLauf&, const bildFolgen& folgen, const FeedbackState& sicht,
                  base::Time now)>
      nachBild{"nachBild"};
  // Picture step 13, when there were rises: the section anchors.
  base::Slot<void(follower::followerLauf&, const std::string& itf,
                  const std::vector<std::string>& rises, base::Time now)>
      melderAnker{"melderAnker"};
  // Picture steps 14 to 19: guards, calibration watch and the RailCom steps on the picture's
  // driving view.
  base::Slot<void(follower::followerLauf&, const bildFolgen& folgen, const FeedbackState& sicht,
                  base::Time now)>
      nachAnker{"nachAnker"};

  // A route section's switching confirmation (dropped while the slot is empty).
  // A block's per-vehicle rules changed: cut back bookings they now forbid.
  base::Slot<void(follower::followerLauf&, const std::string& block)> trimHeldForFzg{
      "trimHeldForFzg"};
  base::Slot<void(follower::followerLauf&, const follower::switchedMsg&)> applySwitched{
      "applySwitched"};

  // A place message: seeds or drops the train's run state.
  base::Slot<void(follower::followerLauf&, const follower::followerPlaceMsg&)> placeAnwenden{
      "placeAnwenden"};

  // Drive orders: the go answer (none: "keine gebuchte Fahrstraße …"), the stop answer (none:
  // "kein laufender Fahr-Auftrag"), a hand on a throttle (the orders' part, then the consist's
  // part for its followers) and a traction stop. Each answers the message's reply exactly once.
  // The go answer gets the engine's seeding of the train's anchor from its saved placement.
  base::Slot<follower::followerDriveResult(
      follower::followerLauf&, const follower::followerGoMsg&,
      const std::function<follower::followerTrainState*()>& seedAnker)>
      followerAnswerGo{"followerAnswerGo"};
  base::Slot<follower::followerDriveResult(follower::followerLauf&,
                                           const follower::followerStopMsg&)>
      followerAnswerStop{"followerAnswerStop"};
  base::Slot<void(follower::followerLauf&, const follower::followerHandMsg&)> followerAnswerHand{
      "followerAnswerHand"};
  base::Slot<void(follower::followerLauf&, const follower::followerHandMsg&)>
      traktionHandMitlaeufer{"traktionHandMitlaeufer"};
  base::Slot<void(follower::followerLauf&, const follower::traktionStoppMsg&)>
      followerAnswerTraktionStopp{"followerAnswerTraktionStopp"};
  // The automatic states' part of a stop and of a hand on a throttle, after the orders'.
  base::Slot<void(follower::followerLauf&, const follower::followerStopMsg&)> autoNachStopp{
      "autoNachStopp"};
  base::Slot<void(follower::followerLauf&, const follower::followerHandMsg&)> autoNachHand{
      "autoNachHand"};
  // The debug view's "cmS" of a train at its effective step (none: the tracking's model).
  base::Slot<double(const std::string& train, double effStep)> modelledCmS{"modelledCmS"};

  // Route booking. The booking answer of the dispatcher (none: "dispatcher-nil"); the trains
  // that will soon clear their blocks, for a follow-up booking; a shadow station that rested
  // starts again when an operator's booking takes the train out of it (train, from, ends,
  // target, stops).
  base::Slot<follower::followerBookResult(follower::followerLauf&, follower::followerBookMsg&)>
      followerAnswerBook{"followerAnswerBook"};
  base::Slot<std::map<std::string, bool>(follower::followerLauf&)> raeumtBaldFuerBuchung{
      "raeumtBaldFuerBuchung"};
  base::Slot<void(const std::string& train, const std::string& from,
                  const std::vector<std::string>& enden, const std::string& to,
                  const std::vector<std::string>& stopps)>
      sbhRuheEndet{"sbhRuheEndet"};
  // The routes payload for GET /api/follower/routes (none: no answer).
  base::Slot<json::Value::Object(follower::followerLauf&)> followerAnswerRoutes{
      "followerAnswerRoutes"};
  // Gives a route back (none: nothing held, false).
  base::Slot<bool(follower::followerLauf&, const follower::followerReleaseMsg&)>
      followerAnswerRelease{"followerAnswerRelease"};
  // The departure information and the route preview of a train, and the lock record of a
  // turnout switched by hand; each answers on its question's reply. Empty: no answer, so the
  // asker reports the engine silent (and a turnout is not switched).
  base::Slot<void(follower::followerLauf&, follower::followerDepartQuery&)> followerAnswerDepart{
      "followerAnswerDepart"};
  base::Slot<void(follower::followerLauf&, follower::followerRouteQuery&)> followerAnswerRoute{
      "followerAnswerRoute"};
  base::Slot<void(follower::followerLauf&, follower::followerWeicheSperreQuery&)>
      followerAnswerWeicheSperre{"followerAnswerWeicheSperre"};
  // May a turnout be switched now (answers on the question's reply). Empty: no answer, so the
  // asker does not switch.
  base::Slot<void(follower::followerLauf&, follower::followerUmstellFrage&)>
      followerAnswerUmstellen{"followerAnswerUmstellen"};
  // A switching run's check and hold of a turnout (answers on the message's reply), and the
  // release of held keys. Empty: no answer, so the run skips the turnout; nothing released.
  base::Slot<void(follower::followerLauf&, follower::followerStellHaltMsg&)>
      followerAnswerStellHalt{"followerAnswerStellHalt"};
  base::Slot<void(follower::followerLauf&, const follower::followerStellFreiMsg&)>
      followerStellFrei{"followerStellFrei"};
  // A turnout moved from outside: the hold of the train that booked it, at once.
  base::Slot<void(follower::followerLauf&, const follower::weicheFremdMsg&)>
      followerAnswerWeicheFremd{"followerAnswerWeicheFremd"};
  // A drive-mode message with the occupancy view (blocks, sensors held 2 s); answers the
  // message's reply exactly once. Empty: the mode change is refused.
  base::Slot<void(follower::followerLauf&, follower::followerAutoMsg&,
                  const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder)>
      followerAnswerAuto{"followerAnswerAuto"};
  // ALL GO and the home run (started or cancelled); each answers the message's reply once.
  base::Slot<void(follower::followerLauf&, follower::followerAllGoMsg&)> followerAnswerAllGo{
      "followerAnswerAllGo"};
  base::Slot<void(follower::followerLauf&, follower::followerHomeRunMsg&)> followerAnswerHomeRun{
      "followerAnswerHomeRun"};
  // The start of operation in one station, with the occupancy view; answers the message's
  // reply exactly once.
  base::Slot<void(follower::followerLauf&, follower::followerBahnhofStartMsg&,
                  const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder)>
      followerAnswerBahnhofStart{"followerAnswerBahnhofStart"};
  // Takes a waypoint plan for automatic operation; the refusal text, empty when taken.
  base::Slot<std::string(follower::followerLauf&, const follower::followerPlanMsg&)>
      followerAnswerPlan{"followerAnswerPlan"};
  // An operator booking that found no route: the route found when power is ignored and the
  // drive lock on its blocks (empty text: power is not what is missing).
  base::Slot<std::pair<std::vector<follower::routeHop>, std::string>(
      const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& w,
      const fahrstrasse::routeRequest& req)>
      stromlosSperrWeg{"stromlosSperrWeg"};

  // The placed trains with a block and a locomotive (the debug dump's "placed").
  base::Slot<std::vector<follower::followerCandidate>()> followerPlacedTrains{
      "followerPlacedTrains"};

  // Locomotive input and seeding.
  base::Slot<std::vector<std::string>(int64_t adresse)> followerTrainsForAddr{
      "followerTrainsForAddr"};
  // The RailCom numbers of a drive address (their footprints get the turn time).
  base::Slot<std::vector<int64_t>(int64_t adresse)> rcNummernZurFahradresse{
      "rcNummernZurFahradresse"};
  base::Slot<platzSaat(const std::string& train)> followerPlacementSeedVoll{
      "followerPlacementSeedVoll"};
  base::Slot<std::optional<int64_t>(const std::string& train, int64_t dir)>
      followerForwardEndAusNase{"followerForwardEndAusNase"};
  // The head after the turn where the stored position moved.
  base::Slot<std::optional<verfolgung::kopfNachWende>(const std::string& train, int64_t end,
                                                      const follower::FahrKarte& topo)>
      persistTrainForwardEnd{"persistTrainForwardEnd"};
  // The measuring window of a train is disturbed (an emergency flag of its locomotive).
  base::Slot<void(follower::followerTrainState& st, const std::string& grund, base::Time now)>
      messFensterStoeren{"messFensterStoeren"};

  // World reset step 3 (the sensor information's new world) and step 10 (the server's
  // signal and turnout tables, under the central lock).
  base::Slot<followerSchrittSig> melderWeltwechsel{"melderWeltwechsel"};
  base::Slot<void()> weltServerLeeren{"weltServerLeeren"};
  // Why a train's head block may not be trusted yet; empty when nothing speaks against it.
  base::Slot<std::string(follower::followerLauf&, const std::string& block)> auskunftKopfAbsage{
      "auskunftKopfAbsage"};

  // The tick loop began, or ended by any way out; the loop's top and a message taken from the
  // inbox (the tick statistics' inbox time).
  base::Slot<void()> taktGestartet{"taktGestartet"};
  base::Slot<void()> taktBeendet{"taktBeendet"};
  base::Slot<void()> postfachZu{"postfachZu"};
  base::Slot<void()> postAb{"postAb"};
  // Tick steps, in their order.
  base::Slot<followerSchrittSig> taktStempeln{"taktStempeln"};
  base::Slot<followerSchrittSig> auskunftTakt{"auskunftTakt"};
  // Step 4 with the decision views of step 3.
  base::Slot<void(follower::followerLauf&, const follower::BlockBelegung& bloecke,
                  const follower::MelderBelegung& melder)>
      followerTick{"followerTick"};
  base::Slot<followerSchrittSig> haltWurfTakt{"haltWurfTakt"};
  base::Slot<followerSchrittSig> strassenOhneZugMelden{"strassenOhneZugMelden"};
  base::Slot<followerSchrittSig> rueckfallTakt{"rueckfallTakt"};
  base::Slot<followerSchrittSig> stellLaufVerfallen{"stellLaufVerfallen"};
  base::Slot<followerSchrittSig> messfahrtOhneFahrtBeenden{"messfahrtOhneFahrtBeenden"};
  base::Slot<followerSchrittSig> eichPersistIfDirty{"eichPersistIfDirty"};
  base::Slot<followerSchrittSig> goPendingTick{"goPendingTick"};
  base::Slot<followerSchrittSig> maybeAutoDispatch{"maybeAutoDispatch"};
  base::Slot<followerSchrittSig> sbhTick{"sbhTick"};
  base::Slot<followerSchrittSig> updateSirdalDrivingSet{"updateSirdalDrivingSet"};
  base::Slot<followerSchrittSig> kurvenPruefen{"kurvenPruefen"};
  base::Slot<followerSchrittSig> zentraleTempoMelden{"zentraleTempoMelden"};
  // The device watch's check; its "geraete" frame goes through the follower hub.
  base::Slot<followerSchrittSig> geraetePruefen{"geraetePruefen"};
  // The cab-signal indications of the drive orders by locomotive address (central lock held;
  // none without signals; valid while the lock is held) and the ids of the shadow stations at
  // rest (none without stations).
  base::Slot<const std::map<int64_t, follower::FahrreglerBegriff>&()> fahrbegriffLocked{
      "fahrbegriffLocked"};
  base::Slot<std::vector<std::string>()> sbhRuhtListeLocked{"sbhRuhtListeLocked"};
  // After a world reset every shadow station rests (takes the central lock).
  base::Slot<void()> sbhRuheBeginnt{"sbhRuheBeginnt"};
  // The level crossings' display for the "signale" frame (takes the central lock; none: {}).
  base::Slot<json::Value()> bueAnzeigeKopie{"bueAnzeigeKopie"};
  // Releases the train's whole booked route; false when it held none (also without dispatcher).
  base::Slot<bool(const std::string& train)> releaseHeldGanz{"releaseHeldGanz"};
  // Tick statistics: the ticker's time, the tick's start and how long steps 3 to 5 took.
  base::Slot<void(base::Time takt, base::Time start, base::Duration kern)> automatikTakt{
      "automatikTakt"};

  // Stations: the blocks closed to a train class (for the world's route request; none while
  // empty), and waking a stored train before it is booked or sent (nothing while empty).
  base::Slot<std::set<std::string>(const std::string& gattung)> stationClosedFor{
      "stationClosedFor"};
  base::Slot<void(const std::string& train)> wakeTrain{"wakeTrain"};
};

}  // namespace talvor::server
