// One message to the engine's inbox, and the message records the engine reads itself.
//
// A sender fills one member (the calibration members carry their companions einmessAck and
// einmessBis, a map its JSON, a picture and a stream start their run number) and leaves the
// rest empty; the engine acts on the first filled member in its fixed order and ignores the
// others. Every reply channel is made by the sender with room for one value, so the engine's
// answer never waits for its reader. Members come with the areas that send them, each at its
// place in the order below.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "follower/grund.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::server {
// The feedback and locomotive states as their streams publish them: shared, never changed.
struct FeedbackState;
struct LocoLiveState;
// The turnout lock record of the switching area.
struct weicheSperre;
// A switching run's question before one turnout, and the engine's answer.
struct stellFrage;
struct stellHaltAntwort;
}  // namespace talvor::server

namespace talvor::follower {

struct followerBelegtQuery {
  std::string Block;
  base::Chan<bool> Reply;
};

// Switches the learning of a train's curve; the reply says whether a curve took the switch.
// The engine's answer to a measuring-run start or stop: accepted, the reason code and the
// running ladder.
struct messfahrtReply {
  bool OK = false;
  std::string Grund;
  std::vector<int64_t> Leiter;
};
struct followerMessfahrtMsg {
  std::string Train;
  bool Start = false;
  base::Chan<messfahrtReply> Reply;
};

struct followerEinlernMsg {
  std::string Train;
  bool On = false;
  base::Chan<bool> Reply;
};

// The end of one feedback stream run, as the sensor information takes it.
struct melderLaufEnde {
  std::string InterfaceID;
  int64_t Lauf = 0;
  base::Time Ende;
  // The stream was lost (not stopped by the program while the hardware and the interface
  // were online).
  bool Ausfall = false;
  // No state arrived: whether and why the stream's set-up failed since the start.
  bool AufbauGescheitert = false;
  std::string AufbauFehler;
};

// Clear the whole run state; refused while drive orders run unless forced. The reply carries
// no value on success. With `nurPruefen` only the refusal is answered and nothing is cleared.
struct followerWorldResetMsg {
  std::string reason;
  bool force = false;
  base::Chan<std::optional<base::Error>> reply;
  bool nurPruefen = false;
};

// Where a train stands, as the engine knows it.
struct followerZugStand {
  bool Bekannt = false;
  std::string BlockID;
  int64_t ForwardEnd = -1;
  bool Auftrag = false;
  bool Gebucht = false;
  bool BlockBekannt = false;
  int64_t BlockMelder = 0;
  std::string KopfAbsage;
};

struct followerZugStandQuery {
  std::string Train;
  std::string Block;
  base::Chan<followerZugStand> Reply;
};

// Puts a train into a block (end -1: none given; a position set by the operator is `Versetzt`)
// or, with `Depot`, takes it off the layout.
struct followerPlaceMsg {
  std::string Train;
  std::string Block;
  int64_t ForwardEnd = -1;
  std::optional<double> PosCm{};
  bool Depot = false;
  bool Versetzt = false;
};

// The answer to a booking: booked or why not, the booked window, the new route's generation,
// the hops taken over under the train, the route's blocks, and the stops of a zig-zag trip.
struct followerBookResult {
  bool OK = false;
  std::string Reason;
  torGrund Grund;
  std::vector<routeHop> Hops;
  int64_t Gen = 0;
  int64_t Vorlauf = 0;
  // "from", "end", "blocks", "window", "planned".
  json::Value::Object Info;
  bool Gesperrt = false;
  std::vector<std::string> Stopps;
};

// A booking for a train to a target block; answered exactly once on Reply (room for one).
struct followerBookMsg {
  std::string Train;
  std::string To;
  bool AsIs = false;
  bool Rangier = false;
  bool NurVorwaerts = false;
  bool ZielMussRaus = false;
  bool WendetAmZiel = false;
  bool Bediener = false;
  bool ZielBenannt = false;
  std::string Bahnhof;
  bool Folge = false;
  std::vector<std::string> Ueber;
  bool Runde = false;
  std::map<std::string, bool> raeumt;
  base::Chan<followerBookResult> Reply;
};

// Gives a train's route back: ahead of the train, or with Ganz the whole route.
struct followerReleaseMsg {
  std::string Train;
  bool Ganz = false;
  bool Bediener = false;
  base::Chan<bool> Reply;
};

// A waypoint plan for automatic operation; the engine fills Abgelehnt before it answers.
struct followerPlanMsg {
  std::string Train;
  std::vector<std::string> Stops;
  bool Loop = false;
  bool Rangier = false;
  bool AusBuchung = false;
  base::Chan<bool> Reply;
  std::shared_ptr<std::string> Abgelehnt = std::make_shared<std::string>();
};

// The confirmation of a booked route section: its turnouts lie (or switching failed with
// `Err`). `HopIdx` is the section's last hop in the train's held route, `Gen` its plan
// generation.
struct switchedMsg {
  std::string Train;
  int64_t HopIdx = 0;
  int64_t Gen = 0;
  bool OK = false;
  std::string Err{};
};

// May a turnout be switched now: the engine answers with the reason and whether it refuses.
struct umstellAntwort {
  torGrund Grund;
  bool Zu = false;
};
// Zug: the asking train, empty when none, "stelllauf" for a switching run; Via with the wanted
// position.
struct followerUmstellFrage {
  std::string Zug;
  FollowerVia Via;
  base::Chan<umstellAntwort> Reply;
};

// The answer to a go or a stop: the order runs (or the stop went out), why not or a hint,
// refused for something locked or unreported on the way, what the answer tells besides (absent
// when nothing), the departure was put off until the train is turned, an order already runs.
struct followerDriveResult {
  bool OK = false;
  std::string Reason;
  bool Gesperrt = false;
  std::optional<json::Value::Object> Info;
  bool Deferred = false;
  bool Laeuft = false;
};

// Switches a train's drive mode, and with `Depart` sends it off. The engine fills `Abgelehnt`
// (a refused departure) before it answers true.
struct followerAutoMsg {
  std::string Train;
  bool On = false;
  bool Depart = false;
  std::string Mode{};
  base::Chan<bool> Reply;
  std::shared_ptr<std::string> Abgelehnt = std::make_shared<std::string>();
  // The exit end 0 or 1 for the departure arrow.
  std::optional<int64_t> ExitEnd{};
};

// Starts a drive order on the train's booked route; a speed of 0 or less names none.
struct followerGoMsg {
  std::string Train;
  double MaxCmS = 0;
  bool Bediener = false;
  base::Chan<followerDriveResult> Reply;
};

// Stops a train's order (or with All every order); Soft only names what the caller stops.
// ALL GO: every train that stands at home is sent off; the names sorted.
struct followerAllGoResult {
  std::vector<std::string> Gestartet;
  int64_t OhneHeimat = 0;
  int64_t NichtDaheim = 0;
};
struct followerAllGoMsg {
  base::Chan<followerAllGoResult> Reply;
};

// The start of operation in one station: who left, who was refused and why, and how many
// stayed for which reason. `Gesperrt` refuses the start as a whole.
struct bahnhofStartAbsage {
  std::string Zug;
  std::string Grund;
};
struct bahnhofStartErgebnis {
  bool Bekannt = false;
  std::string Bahnhof;
  std::vector<std::string> Gestartet;
  std::vector<bahnhofStartAbsage> Abgelehnt;
  int64_t Schlafen = 0;
  int64_t OhneA = 0;
  int64_t Unterwegs = 0;
  bool Arbeitet = false;
  std::string Gesperrt;
};
struct followerBahnhofStartMsg {
  std::string Bahnhof;
  base::Chan<bahnhofStartErgebnis> Reply;
};

// The home run started (`On`) or cancelled; the lists hold train names, sorted (when
// cancelling, `Unterwegs` holds the ids of the trains stopped).
struct followerHomeRunResult {
  std::vector<std::string> Unterwegs;
  std::vector<std::string> SchonDa;
  int64_t OhneHeimat = 0;
  std::vector<std::string> BisBahnhof;
  std::vector<std::string> BleibenStehen;
  int64_t Ruhen = 0;
};
struct followerHomeRunMsg {
  bool On = true;
  base::Chan<followerHomeRunResult> Reply;
};

struct followerStopMsg {
  std::string Train{};
  bool All = false;
  bool Soft = false;
  bool Emergency = false;
  // What made the program stop, for the log; empty: the operator asked for it.
  std::string Grund{};
  base::Chan<followerDriveResult> Reply{};
};

// A hand on a throttle: the command's wire, and whether the consist logic worked out which
// trains the locomotive leads and follows in.
struct followerHandMsg {
  int64_t Address = 0;
  std::string InterfaceID;
  std::string Protocol;
  bool Ermittelt = false;
  std::vector<std::string> Fuehrung{};
  std::vector<std::string> Mitlaeufer{};
  // Answered once the engine has taken the hand in; nil when nobody waits for that.
  base::Chan<base::Unit> Reply{};
};

// The escalation report of a halt that failed three times.
struct traktionEskalation {
  std::string zug;
  std::string zentralen;
  std::string grund;
};

// Stops a train for a traction fault: the reason to show, the escalation, a wire to leave out.
struct traktionStoppMsg {
  std::string Train;
  std::string Grund{};
  std::optional<traktionEskalation> Esk{};
  std::string Ohne{};
};

// One neighbour behind an exit of the train's block: may it leave into it now, why not,
// whether waiting helps, the drive lock on it, and "bediener" when only the operator can lift
// the obstacle (not sent).
struct departOption {
  std::string Block;
  std::string Name;
  int64_t End = 0;
  int64_t ToEnd = 0;
  bool OK = false;
  std::string Why;
  bool Waitable = false;
  std::string Sperre;
  std::string Art;
};
// Where a train can go from where it stands; `Reason` says why there are no options.
struct followerDepartResult {
  std::string From;
  int64_t ExitEnd = -1;
  std::vector<departOption> Options;
  std::string Reason;
};
struct followerDepartQuery {
  std::string Train;
  base::Chan<followerDepartResult> Reply;
};

// The route the dispatcher would take to `To`, or why there is none; nothing is booked.
struct followerRouteResult {
  std::optional<std::vector<routeHop>> Hops;
  std::string Reason;
  std::string Drehscheibe;
  std::string Sperre;
};
struct followerRouteQuery {
  std::string Train;
  std::string To;
  bool Strict = false;
  bool AsIs = false;
  bool Rangier = false;
  base::Chan<followerRouteResult> Reply;
};

// May a turnout be switched by hand into `Lage` (none: any position): the engine answers with
// the lock record. `Key` ("itf|addr|proto") finds reservations of a turnout the map lacks.
struct followerWeicheSperreQuery {
  std::string ID;
  std::string Key{};
  std::optional<int64_t> Lage{};
  base::Chan<std::shared_ptr<const server::weicheSperre>> Reply{};
};

// A switching run asks to check and hold a turnout (answered on `Reply`, room for one), and
// gives the held wire keys back.
struct followerStellHaltMsg {
  std::shared_ptr<const server::stellFrage> Frage;
  base::Chan<std::shared_ptr<const server::stellHaltAntwort>> Reply;
};
struct followerStellFreiMsg {
  std::vector<std::string> Keys;
};

// A turnout moved from outside (or, `Verloren`, whose end position was lost): the journal entry
// the tick applies and the message that recomputes the hold of the train that booked it. `Quelle`
// empty reads "Zentrale".
struct weicheFremdMsg {
  std::string ID;
  std::string Name{};
  std::string Quelle{};
  int64_t Pos = 0;
  int64_t Vorher = 0;
  bool VorherBekannt = false;
  bool Abgleich = false;
  bool Verloren = false;
};

// The per-vehicle rules of a block changed.
struct followerFzgMsg {
  std::string Block;
};

struct followerInput {
  // The driving map to drive by, with the JSON it was read from.
  std::optional<FollowerTopo> topo;
  std::shared_ptr<const std::string> topoJSON;
  std::optional<std::map<std::string, bool>> locks;
  std::optional<followerFzgMsg> fzg;
  std::optional<switchedMsg> switched;
  // `auto` (a keyword here).
  std::optional<followerAutoMsg> autoMsg;
  std::optional<followerMessfahrtMsg> messfahrt;
  std::optional<followerEinlernMsg> einlern;
  std::optional<followerPlanMsg> plan;
  std::shared_ptr<const server::LocoLiveState> loco;
  std::shared_ptr<const server::FeedbackState> feedback;
  // The feedback run that brought a picture or a stream start.
  int64_t lauf = 0;
  // The stored drive modes of a loaded project, for trains the engine has no state of yet;
  // with them the project's train ids, whose absence drops a train's automatic state.
  std::optional<std::map<std::string, autoState>> fahrModusSaat;
  std::optional<std::set<std::string>> projektZuege;
  std::string rcFresh;
  std::optional<melderLaufEnde> melderEnde;
  std::optional<followerWorldResetMsg> worldReset;
  std::string reset;
  std::string remeasure;
  std::optional<base::Chan<base::Unit>> einmessAck;
  base::Time einmessBis;
  std::optional<followerPlaceMsg> place;
  std::optional<followerDepartQuery> depart;
  std::optional<followerRouteQuery> route;
  std::optional<followerGoMsg> drive;
  std::optional<followerStopMsg> stop;
  std::optional<followerHandMsg> hand;
  std::optional<traktionStoppMsg> traktionStopp;
  std::optional<followerBookMsg> book;
  std::optional<followerReleaseMsg> release;
  std::optional<followerWeicheSperreQuery> weicheSperre;
  std::optional<followerStellHaltMsg> stellHalt;
  std::optional<followerStellFreiMsg> stellFrei;
  std::optional<followerUmstellFrage> umstellen;
  std::optional<weicheFremdMsg> weicheFremd;
  // The routes payload, answered on the channel.
  std::optional<base::Chan<json::Value>> routes;
  std::optional<followerHomeRunMsg> homeRun;
  std::optional<followerBahnhofStartMsg> bahnhofStart;
  std::optional<followerAllGoMsg> allGo;
  std::optional<followerZugStandQuery> zugStand;
  std::optional<followerBelegtQuery> belegt;
  std::optional<base::Chan<json::Value>> debug;
};

// The inbox's room.
inline constexpr size_t kFollowerInboxPlatz = 64;

}  // namespace talvor::follower
