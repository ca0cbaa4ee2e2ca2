// The automation part of the server: the layout snapshot its cycle reads, and the compiler's
// static checks as the later automation areas fill them.
//
// `ablaufBild` runs in the follower engine task once per cycle. It takes the central lock once,
// for the project's trains and locomotives, and builds everything else after releasing it: the
// tails, the actor states (the function memory and the stored turnout positions take their own
// locks) and the fields whose builders belong to later areas, each behind a named slot whose
// empty form gives the neutral value. The snapshot is a plain value for one cycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ablauf/bild.h"
#include "ablauf/bindungen.h"
#include "ablauf/katalog.h"
#include "ablauf/plan.h"
#include "ablauf/schalten.h"
#include "ablauf/stand.h"
#include "ablauf/uebersetzen.h"
#include "ablauf/werk.h"
#include "automatik/halt.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/rand.h"
#include "base/slot.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "follower/eingang.h"
#include "follower/ereignis.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "satz/satz.h"
#include "server/server.h"
#include "server/sperren.h"

namespace talvor::server {

// The snapshot's builders of later areas; empty slots give the values in brackets.
struct AblaufBildNachbarn {
  // Model minute of the day and weekday (−1, 0: never read).
  base::Slot<std::pair<int64_t, int64_t>()> modellZeit{"modellZeit"};
  // Adds the held push buttons whose hold has not passed and forgets the expired ones (none).
  base::Slot<void(std::map<std::string, bool>& tasten, base::Time now)> tastenGehaltenLocked{
      "tastenGehaltenLocked"};
  // The latched switch buttons that still exist in the plans (none).
  base::Slot<std::map<std::string, bool>()> schalterGerastetLocked{"schalterGerastetLocked"};
  // Journey states by train (none).
  base::Slot<std::map<std::string, ablauf::ZugFahrt>(
      const std::map<std::string, follower::goOrder>* orders, const follower::ZugStaende* trainSt)>
      zugFahrten{"zugFahrten"};
  // Turnout id → type from the track plan (none: every turnout reads the default table).
  // Shared while unchanged: the same pointer as last time is the same table.
  base::Slot<std::shared_ptr<const std::map<std::string, std::string>>()> weichenTypen{
      "weichenTypen"};
  // The position values of a turnout type in position order (none: "gerade", "abzweig").
  base::Slot<std::optional<std::vector<std::string>>(const std::string& typ)> lagenTabelle{
      "lagenTabelle"};
  // Named speeds, wagon lengths per train, run-out per moving train (empty).
  base::Slot<std::map<std::string, double>()> tempi{"tempi"};
  // Shared while unchanged, as the turnout types.
  base::Slot<std::shared_ptr<const std::map<std::string, std::vector<double>>>()> wagenlaengen{
      "wagenlaengen"};
  base::Slot<std::map<std::string, double>(const follower::ZugStaende* trainSt)> auslaufCm{
      "auslaufCm"};
  // Adds the switching states that are on to the actor states (none).
  base::Slot<void(std::map<std::string, bool>& aktorAn)> schaltStaende{"schaltStaende"};
};

// One line of the action trace.
struct ablaufSpurZeile {
  std::string Zeit;
  std::string Objekt;
  satz::Satz Detail;
  bool An = false;
  std::string Plan;
  std::string Baustein;
};
TALVOR_JSON_DECLARE(ablaufSpurZeile);

// The editor's findings for one plan.
struct ablaufBefund {
  std::string PlanID;
  std::optional<satz::Satz> Fehler;
  json::List<ablauf::Warnung> Warnungen;
  json::List<ablauf::Kabel> Rueckfuehrungen;
  json::Map<std::string, std::string> Braucht;
  json::Map<std::string, satz::Satz> Fehlt;
  json::Map<std::string, satz::Satz> Klartext;
};
TALVOR_JSON_DECLARE(ablaufBefund);

// One selectable object of the editor's lists.
struct ablaufObjekt {
  std::string ID;
  std::string Name;
  json::List<ablauf::ArtOption> Lagen{};
  std::string Wort{};
  double Kmh = 0;
  std::string Zu{};
};
TALVOR_JSON_DECLARE(ablaufObjekt);

// The neighbours of one block through its two ends.
struct ablaufBlockBild {
  double Laenge = 0;
  json::List<ablaufObjekt> Ende0;
  json::List<ablaufObjekt> Ende1;
};
TALVOR_JSON_DECLARE(ablaufBlockBild);

// The commands of the three sender queues.
struct funktionCmd {
  std::string locoID;
  int64_t index = 0;
  bool an = false;
  std::string grund;
};
struct weicheCmd {
  follower::FollowerVia via;
  std::string lage;
  std::string grund;
};
// One switching command: a target with its value, or an uncoupler (then the target is unused).
struct schaltCmd {
  ablauf::SchaltZiel ziel;
  std::string detail;
  std::string grund;
  bool hand = false;
  std::string entkuppler;
};
struct ablaufFahrtCmd {
  std::string train;
  std::string ziel;
  std::string modus;
  std::string anlass;
  bool bahnhof = false;
  std::vector<std::string> ueber;
};

// The drive orders, automatic states, train states and map of one cycle (each may be absent).
struct ablaufTaktLage {
  // Not const: a plan's release clears the wait of an order.
  std::map<std::string, follower::goOrder>* orders = nullptr;
  const std::map<std::string, follower::autoState>* autoSt = nullptr;
  const follower::ZugStaende* trainSt = nullptr;
  const follower::FahrKarte* topo = nullptr;
  const follower::MelderBelegung* melder = nullptr;
};

using ablaufObjektListe = std::vector<ablaufObjekt>;

struct ablaufLokInfo {
  int64_t adresse = 0;
  std::string name;
};

// What later areas bring to the host: writers, executors, layout checks, object lists and the
// latched switch buttons. An empty slot is the neutral answer: the wish is dropped, no route is
// driven, no departure waits, no timetable, no warning, no entry, no latched button.
struct AblaufHostNachbarn {
  // The analog lock of a plan's departure: a train (all its locos) or one loco (zug empty),
  // the source text; the refusal, empty when the run may go (empty slot: never refused).
  base::Slot<std::string(const std::string& zug, const std::string& lok, const std::string& quelle)>
      analogAblaufSperre{"analogAblaufSperre"};
  // Writers by object kind.
  base::Slot<void(const ablauf::Schreibwunsch& w, const std::string& zug, const ablaufTaktLage& l)>
      freigabeSchreiben{"freigabeSchreiben"};
  base::Slot<void(const ablauf::Schreibwunsch& w, const ablaufTaktLage& l)> fahrstrasseSchreiben{
      "fahrstrasseSchreiben"};
  base::Slot<void(const ablauf::Schreibwunsch& w, const std::string& lok, const ablaufTaktLage& l)>
      fahrstufeSchreiben{"fahrstufeSchreiben"};
  base::Slot<void(const ablauf::Schreibwunsch& w, const ablaufTaktLage& l)> weicheSchreiben{
      "weicheSchreiben"};
  base::Slot<void(const ablauf::Schreibwunsch& w)> schaltSchreiben{"schaltSchreiben"};
  base::Slot<void(const ablauf::Schreibwunsch& w)> entkupplerSchreiben{"entkupplerSchreiben"};
  // The route execution of one plan route command.
  base::Slot<void(const base::Context& ctx, const ablaufFahrtCmd& c)> fahrtAusfuehren{
      "fahrtAusfuehren"};
  // The departures waiting for a release (none), the engine's timetable journey states handed
  // over (nothing kept), and the timetable states for the push (none).
  base::Slot<std::vector<ablauf::Abfahrt>(const ablaufTaktLage& l)> abfahrten{"abfahrten"};
  base::Slot<void()> fahrtStaendeUebergeben{"fahrtStaendeUebergeben"};
  base::Slot<json::Raw()> fahrplanStandLocked{"fahrplanStandLocked"};
  // Latched switch buttons: whether an id is one (then set or cleared) and those that are on.
  base::Slot<bool(const std::string& id, bool an)> ablaufSchalterSetzenLocked{
      "ablaufSchalterSetzenLocked"};
  base::Slot<std::map<std::string, bool>()> schalterStandLocked{"schalterStandLocked"};
  base::Slot<void()> schalterLeerenLocked{"schalterLeerenLocked"};
  // The server's layout checks of one plan, in their order.
  base::Slot<std::vector<ablauf::Warnung>(const ablauf::Plan& p)> weichenPruefen{"weichenPruefen"};
  base::Slot<std::vector<ablauf::Warnung>(const ablauf::Plan& p)> schaltPruefen{"schaltPruefen"};
  base::Slot<std::vector<ablauf::Warnung>(const ablauf::Plan& p)> entkupplerPruefen{
      "entkupplerPruefen"};
  base::Slot<std::vector<ablauf::Warnung>(const ablauf::Plan& p)> tempoPruefen{"tempoPruefen"};
  base::Slot<std::vector<ablauf::Warnung>(const ablauf::Plan& p)> wagenPruefen{"wagenPruefen"};
  // The object lists of later areas.
  base::Slot<ablaufObjektListe()> ablaufWeichen{"ablaufWeichen"};
  base::Slot<ablaufObjektListe()> ablaufTempoListe{"ablaufTempoListe"};
  base::Slot<ablaufObjektListe()> ablaufZentralen{"ablaufZentralen"};
  base::Slot<ablaufObjektListe()> ablaufPravikKnoten{"ablaufPravikKnoten"};
  base::Slot<ablaufObjektListe()> ablaufEntkuppler{"ablaufEntkuppler"};
  base::Slot<ablaufObjektListe()> ablaufBahnhoefe{"ablaufBahnhoefe"};
  base::Slot<ablaufObjektListe()> ablaufFahrziele{"ablaufFahrziele"};
};

// One row of the timetable answer.
struct FahrplanEintrag;
struct lichtAusgang;

// Natural order of names shown to users: digit runs compare by value, letters without case.
bool natKleiner(std::string_view a, std::string_view b);
void natSortieren(std::vector<ablaufObjekt>& liste);
// The name when not blank after trimming (as stored), else `sonst`.
const std::string& nameOder(const std::string& name, const std::string& sonst);
// One "gattung" value with category names replaced by their keys.
std::string gattungsListeAufSchluessel(std::string_view wert, const std::set<std::string>& keys,
                                       const std::map<std::string, std::string>& keyByName);
// The Go-style send filter's function number: "F0" … "F68" in either case.
std::optional<int64_t> ablaufFnIndex(std::string_view detail);
// The local time of day as "HH:MM:SS.mmm".
std::string nowHHMMSSmmm(base::Time now);

// What the snapshot takes from the project, read in one stretch under the central lock.
struct ablaufProjekt {
  std::map<std::string, std::string> gattung;  // train id → class
  std::map<std::string, double> laenge;        // train id → length in cm
  std::map<std::string, std::string> zugLok;   // train id → "lok:" + first locomotive
  std::map<std::string, int64_t> lokAdressen;  // "lok:" + id → address above 0
  std::map<std::string, std::map<std::string, int64_t>> lokFunktionen;
};

// The last refusal of a plan route per train; lives for the process.
class ablaufAbsagen {
 public:
  // Stores the text, or forgets the train when it is empty.
  void setzen(const std::string& zug, const std::string& text) TALVOR_EXCLUDES(mu_);
  std::map<std::string, std::string> lesen() const TALVOR_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_{"ablauf.absagen", kRangAblaufAbsagen};
  std::map<std::string, std::string> text_ TALVOR_GUARDED_BY(mu_);
};

class Ablauf {
 public:
  explicit Ablauf(Server& s);

  // The snapshot of one cycle. Every map may be absent (no trains, no driving map). Called in
  // the follower engine task (only: the picture is kept between calls) without the central
  // lock; takes it once itself. Built from what changed since the last call; the reference
  // holds until the next.
  const ablauf::Bild& ablaufBild(const std::vector<follower::FollowerEvent>& events,
                          const follower::BlockBelegung* bloecke,
                          const follower::MelderBelegung* melder, base::Time now,
                          const std::map<std::string, follower::goOrder>* orders,
                          const follower::ZugStaende* trainSt, const follower::FahrKarte* topo)
      TALVOR_EXCLUDES(s_.mu);
  // The snapshot's step under the central lock.
  ablaufProjekt ablaufProjektLocked() TALVOR_REQUIRES(s_.mu);
  // The same as the picture keeps it: built again only when something was changed under the
  // central lock since (engine task only).
  const ablaufProjekt& ablaufProjektAktuellLocked() TALVOR_REQUIRES(s_.mu);
  // How often the picture's kept parts were built again: the project's part, the actor
  // states, the turnout types and the wagon lengths. A quiet cycle adds to none of them.
  struct bildNeubauten {
    int64_t projekt = 0;
    int64_t aktoren = 0;
    int64_t weichenTypen = 0;
    int64_t wagenlaengen = 0;
    bool operator==(const bildNeubauten&) const = default;
  };
  bildNeubauten neubauten() const {
    return {neuProjekt_.load(std::memory_order_relaxed),
            neuAktoren_.load(std::memory_order_relaxed),
            neuWeichenTypen_.load(std::memory_order_relaxed),
            neuWagenlaengen_.load(std::memory_order_relaxed)};
  }
  // The pressed push buttons and latched switch buttons, every value true.
  std::map<std::string, bool> ablaufTastenStand(base::Time now) TALVOR_EXCLUDES(s_.mu);
  // "lok:" + id → ("name:" + name and "icon:" + icon → function number); the first function
  // of a key in the stored order wins; locomotives without an entry are left out.
  std::map<std::string, std::map<std::string, int64_t>> ablaufFnKarteLocked()
      TALVOR_REQUIRES(s_.mu);
  // The actor states that are on: remembered functions of locomotives with an address and the
  // stored turnout positions by their position tables. Takes no lock of its own.
  std::map<std::string, bool> ablaufAktorStand(const std::map<std::string, int64_t>& lokAdressen,
                                               const std::map<std::string, int64_t>& weichenLagen,
                                               const std::map<std::string, std::string>& typen);

  // The position values of a turnout type: its table, else "gerade", "abzweig".
  std::vector<std::string> lagenWerte(const std::string& typ);

  AblaufBildNachbarn bild;
  // The compiler's static checks.
  ablauf::UebersetzenNachbarn pruefungen;
  // The engine's actors and their questions.
  ablauf::WerkNachbarn werk;
  AblaufHostNachbarn nachbarn;

  // Links the host into the follower engine, the project reload and the sensor streams.
  void anschliessen();

  // --- Engine host ---
  void ablaufWerkNeuLaden() TALVOR_EXCLUDES(s_.mu, werkMu_);
  void ablaufKaltstart() TALVOR_EXCLUDES(s_.mu, werkMu_);
  void ablaufTick(const std::vector<follower::FollowerEvent>& events,
                  const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder,
                  base::Time now, follower::followerLauf* lauf) TALVOR_EXCLUDES(s_.mu, werkMu_);
  void ablaufLivePush(base::Time now) TALVOR_EXCLUDES(s_.mu, werkMu_);
  std::optional<std::map<std::string, std::map<std::string, bool>>> ablaufLiveStand()
      TALVOR_EXCLUDES(s_.mu);
  void ablaufSpurAnhaengen(ablaufSpurZeile z) TALVOR_EXCLUDES(s_.mu);
  // The trace line of a wish carried out: its object, plan and block with this sentence.
  void ablaufSpurWunsch(const ablauf::Schreibwunsch& w, satz::Satz detail, bool an, base::Time now)
      TALVOR_EXCLUDES(s_.mu);
  std::vector<ablaufSpurZeile> ablaufSpurLesen() TALVOR_EXCLUDES(s_.mu);
  std::map<std::string, int64_t> ablaufDiagnose() TALVOR_EXCLUDES(s_.mu, werkMu_);
  // The release query of the departure pass, serialised with every other engine call.
  bool ablaufBrauchtFreigabe(const std::string& block, const std::string& zug,
                             const std::string& gattung) TALVOR_EXCLUDES(s_.mu, werkMu_);
  // The hello's automation members, when live values exist.
  void ablaufHallo(json::Value::Object& h) TALVOR_EXCLUDES(s_.mu);
  // The speed configuration of the last tick.
  std::optional<follower::FollowerSpeed> ablaufSpeedLesen() TALVOR_EXCLUDES(s_.mu);
  // How long the last reload held the engine (for the benchmark and the diagnosis).
  base::Duration letzteLadeDauer() const { return ladeDauer_.load(); }

  // --- Write dispatch and senders ---
  void ablaufSchreiben(const std::vector<ablauf::Schreibwunsch>& wuensche, const ablaufTaktLage& l,
                       base::Time now) TALVOR_EXCLUDES(s_.mu);
  bool ablaufMussRaus(const std::string& key, int64_t adresse, int64_t fn, bool an)
      TALVOR_EXCLUDES(s_.mu);
  // The dispatch's two stretches under the central lock: the locomotives of the wishes (id →
  // address and name), and the filter's mark of one wish (`vorher`: the entry it replaced).
  std::map<std::string, ablaufLokInfo> ablaufLokenLocked(
      const std::vector<ablauf::Schreibwunsch>& wuensche);
  bool ablaufFilterLocked(const std::string& key, bool an, bool istAn, bool bekannt,
                          std::optional<bool>& vorher);
  base::Result<void> sendFunktionCmd(const base::Context& ctx, const std::string& locoID,
                                     int64_t index, bool an, const std::string& grund)
      TALVOR_EXCLUDES(s_.mu);
  void startFunktionSender(const base::Context& ctx);
  void startWeicheSender(const base::Context& ctx);
  void startAblaufFahrtSender(const base::Context& ctx);
  // Non-blocking; false when the queue is full.
  bool weicheEinreihen(weicheCmd c);
  bool fahrtEinreihen(ablaufFahrtCmd c);
  base::Chan<funktionCmd> funktionSendCh = base::Chan<funktionCmd>::make(32);
  base::Chan<weicheCmd> weicheSendCh = base::Chan<weicheCmd>::make(16);
  base::Chan<ablaufFahrtCmd> ablaufFahrtCh = base::Chan<ablaufFahrtCmd>::make(8);

  // --- Switching outputs, uncouplers, switching-controller nodes, latched buttons ---
  // Fills the host's and the snapshot's switching slots and the fifth sender.
  void schaltAnschliessen();
  ablaufObjektListe ablaufZentralen() TALVOR_EXCLUDES(s_.mu);
  satz::Satz ablaufSchaltHindernis(const std::string& station, const std::string& proto,
                                   int64_t adresse) TALVOR_EXCLUDES(s_.mu);
  // "pv" addresses from 0, "dccext" looked up as "dcc" (the caller converts).
  satz::Satz schaltPlanArtikelLocked(const std::string& station, const std::string& proto,
                                     int64_t adresse) TALVOR_REQUIRES(s_.mu);
  std::vector<ablauf::Warnung> ablaufSchaltBefunde(const ablauf::Plan& p) TALVOR_EXCLUDES(s_.mu);
  void ablaufSchaltSchreiben(const ablauf::Schreibwunsch& w) TALVOR_EXCLUDES(s_.mu);
  void startSchaltSender(const base::Context& ctx) TALVOR_EXCLUDES(s_.mu);
  // Non-blocking; false when the queue is full or its sender never started.
  bool schaltEinreihen(schaltCmd c);
  base::Result<std::string> ablaufSchaltAusfuehren(const base::Context& ctx,
                                                   const std::string& station,
                                                   const std::string& proto, int64_t adresse,
                                                   const std::string& detail,
                                                   const std::string& grund, bool hand,
                                                   const std::string& entkuppler)
      TALVOR_EXCLUDES(s_.mu);
  void ablaufSchaltLichtNachziehen(int64_t wert, const lichtAusgang& a) TALVOR_EXCLUDES(s_.mu);
  std::set<std::string> ablaufSchaltStandLocked() TALVOR_REQUIRES(s_.mu);
  std::set<std::string> ablaufSchaltStand() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufEntkuppler() TALVOR_EXCLUDES(s_.mu);
  std::vector<ablauf::Warnung> ablaufEntkupplerBefunde(const ablauf::Plan& p)
      TALVOR_EXCLUDES(s_.mu);
  void ablaufEntkupplerSchreiben(const ablauf::Schreibwunsch& w) TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufPravikKnoten() TALVOR_EXCLUDES(s_.mu);
  std::set<std::string> ablaufSchalterIDsLocked() TALVOR_REQUIRES(s_.mu);
  bool ablaufSchalterSetzenLocked(const std::string& id, bool an) TALVOR_REQUIRES(s_.mu);
  // Read-only: callers may hold the central lock for reading. Buttons no longer latched are
  // left out here and dropped from the stored set when the plans change or a button is set.
  std::map<std::string, bool> ablaufSchalterStandLocked() TALVOR_REQUIRES(s_.mu);
  void schalterAufraeumenLocked() TALVOR_REQUIRES(s_.mu);
  base::Chan<schaltCmd> schaltSendCh = base::Chan<schaltCmd>::make(16);

  // --- Routes from plans ---
  // Engine task, central lock released: checks one route wish and queues it.
  void ablaufFahrstrasseSchreiben(const ablauf::Schreibwunsch& w, const ablaufTaktLage& l)
      TALVOR_EXCLUDES(s_.mu);
  // Route sender task only: books, switches and starts one queued route.
  void ablaufFahrtAusfuehren(const ablaufFahrtCmd& c) TALVOR_EXCLUDES(s_.mu);
  // The booking message of a command, or the refusal text.
  std::pair<std::optional<follower::followerBookMsg>, std::string> ablaufBuchung(
      bool folgen, bool rangier, const ablaufFahrtCmd& c) TALVOR_EXCLUDES(s_.mu);
  std::string fahrzielLabel(const std::string& ziel, bool bahnhof) TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufBahnhoefe() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufFahrziele() TALVOR_EXCLUDES(s_.mu);
  // Logs the message unless the same state was last reported under the key.
  void ablaufEinmalMelden(const std::string& key, const std::string& stand, const std::string& text)
      TALVOR_EXCLUDES(s_.mu);
  ablaufAbsagen absagen;

  // --- Speed steps and named speeds ---
  void ablaufFahrstufeSchreiben(const ablauf::Schreibwunsch& w, const std::string& lok,
                                const ablaufTaktLage& l) TALVOR_EXCLUDES(s_.mu);
  // The first train holding the loco and whether it runs under a drive order.
  std::pair<std::string, bool> ablaufZugMitAuftrag(
      const std::string& lok, const std::map<std::string, follower::goOrder>* orders)
      TALVOR_EXCLUDES(s_.mu);
  // The step of a speed wish, or the refusal text (then the step means nothing).
  std::pair<int64_t, std::string> ablaufStufeFuer(const std::string& lok, const std::string& zug,
                                                  const std::string& einheitWort, double tempo)
      TALVOR_EXCLUDES(s_.mu);
  // Whether this step and direction differ from the last one sent for the loco.
  bool ablaufFahrstufeMussRaus(const std::string& lok, int64_t step, int64_t dir)
      TALVOR_EXCLUDES(s_.mu);
  std::optional<follower::FollowerSpeed> ablaufSpeedCfg() TALVOR_EXCLUDES(s_.mu);
  std::map<std::string, double> ablaufTempi() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufTempoListe() TALVOR_EXCLUDES(s_.mu);
  std::vector<ablauf::Warnung> ablaufTempoBefunde(const ablauf::Plan& p) TALVOR_EXCLUDES(s_.mu);

  // --- Timetable ---
  void fahrplanStaendeMerken(std::map<std::string, ablauf::FahrtStand> m) TALVOR_EXCLUDES(s_.mu);
  json::Raw fahrplanStandLocked();
  // Hands the engine's journey states of the last cycle to the timetable.
  void fahrtStaendeUebergeben() TALVOR_EXCLUDES(s_.mu, werkMu_);
  // The rows; `modellMinute` gets the model minute while the model clock runs.
  std::vector<FahrplanEintrag> fahrplanEintraege(base::Time now,
                                                 std::optional<int64_t>& modellMinute)
      TALVOR_EXCLUDES(s_.mu);
  void handleFahrplan(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void registerFahrplanRoute(http::ServeMux& mux);

  // --- Journey states, wagon lengths, run-out ---
  std::map<std::string, automatik::zugHalt> ablaufZugHalte() TALVOR_EXCLUDES(s_.mu);
  // Engine task: reads the engine's own maps and the dispatcher without a lock.
  std::map<std::string, ablauf::ZugFahrt> ablaufZugFahrten(
      const std::map<std::string, follower::goOrder>* orders, const follower::ZugStaende* trainSt)
      TALVOR_EXCLUDES(s_.mu);
  std::map<std::string, std::vector<double>> ablaufWagenlaengen() TALVOR_EXCLUDES(s_.mu);
  // The same, shared: the pointer stays while the lengths do.
  std::shared_ptr<const std::map<std::string, std::vector<double>>> ablaufWagenlaengenGeteilt()
      TALVOR_EXCLUDES(s_.mu);
  std::map<std::string, double> ablaufAuslauf(const follower::ZugStaende* trainSt)
      TALVOR_EXCLUDES(s_.mu);
  std::vector<ablauf::Warnung> ablaufWagenBefunde(const ablauf::Plan& p) TALVOR_EXCLUDES(s_.mu);

  // --- Turnouts from plans ---
  std::map<std::string, std::string> ablaufWeichenTypenLocked() TALVOR_REQUIRES(s_.mu);
  std::map<std::string, std::string> ablaufWeichenTypen() TALVOR_EXCLUDES(s_.mu);
  // The same, shared: the pointer stays while the types do.
  std::shared_ptr<const std::map<std::string, std::string>> ablaufWeichenTypenGeteilt()
      TALVOR_EXCLUDES(s_.mu);
  // The label and route turnout of a plan turnout in a position; none for an unknown id.
  std::optional<std::pair<std::string, follower::FollowerVia>> ablaufWeicheVia(
      const std::string& id, int64_t pos) TALVOR_EXCLUDES(s_.mu);
  bool ablaufWeicheFestgelegt(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  // Whether the stored position differs from `pos` (true without one).
  bool ablaufWeicheMussRaus(const std::string& id, int64_t pos) TALVOR_EXCLUDES(s_.mu);
  void ablaufWeicheSchreiben(const ablauf::Schreibwunsch& w, const ablaufTaktLage& l)
      TALVOR_EXCLUDES(s_.mu);
  void ablaufWeicheAbgelehnt(const std::string& label, const std::string& halter,
                             const ablauf::Schreibwunsch& w) TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufWeichen() TALVOR_EXCLUDES(s_.mu);
  std::vector<ablauf::Warnung> ablaufWeichenBefunde(const ablauf::Plan& p) TALVOR_EXCLUDES(s_.mu);

  // --- Departures waiting for a plan's release ---
  bool ablaufNochZustaendig(const std::string& zug, const follower::ZugStaende& trainSt)
      TALVOR_EXCLUDES(s_.mu, werkMu_);
  bool ablaufFreigabeNoetig(const std::string& zug, const std::string& block)
      TALVOR_EXCLUDES(s_.mu, werkMu_);
  bool ablaufWerkDa() TALVOR_EXCLUDES(s_.mu);
  std::map<std::string, std::string> ablaufZugGattungen() TALVOR_EXCLUDES(s_.mu);
  std::vector<ablauf::Abfahrt> ablaufWartende(
      const std::map<std::string, follower::goOrder>& orders, const follower::ZugStaende& trainSt,
      const std::map<std::string, std::string>& gattungen);
  void ablaufFreigeben(const std::string& zug, std::map<std::string, follower::goOrder>& orders,
                       const ablauf::Schreibwunsch& w) TALVOR_EXCLUDES(s_.mu);
  void ablaufFreigabeWacht(std::map<std::string, follower::goOrder>& orders,
                           const follower::ZugStaende& trainSt, base::Time now)
      TALVOR_EXCLUDES(s_.mu, werkMu_);

  // --- Plan storage and findings ---
  void loadAblaufPlaene() TALVOR_EXCLUDES(s_.mu);
  std::vector<ablauf::Plan> ablaufPlaeneSnapshot() TALVOR_EXCLUDES(s_.mu);
  // The plans in force, for the sensor bindings (central lock held; checked at run time).
  const std::vector<ablauf::Plan>& ablaufPlaeneLocked();
  base::Result<void> ablaufSpeichern(const std::vector<ablauf::Plan>& plaene)
      TALVOR_EXCLUDES(s_.mu, werkMu_);
  std::vector<ablaufBefund> ablaufPruefen(const std::vector<ablauf::Plan>& plaene);
  // The plans with category names replaced by keys; the input stays as it is.
  std::vector<ablauf::Plan> ablaufGattungenAufSchluessel(const std::vector<ablauf::Plan>& plaene)
      TALVOR_EXCLUDES(s_.mu);

  // --- Routes and object lists ---
  void registerAblaufRoutes(http::ServeMux& mux);
  void handleAblauf(http::ResponseWriter& w, http::Request& r);
  void handleAblaufTaste(http::ResponseWriter& w, http::Request& r);
  void handleAblaufArten(http::ResponseWriter& w, http::Request& r);
  void handleAblaufObjekte(http::ResponseWriter& w, http::Request& r);
  void handleAblaufBindungen(http::ResponseWriter& w, http::Request& r);
  std::map<std::string, ablaufObjektListe> ablaufObjekte() TALVOR_EXCLUDES(s_.mu);
  std::map<std::string, ablaufBlockBild> ablaufBlockBilder() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufBloecke() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufLoks() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufMelder() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufFunktionen() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufHerkuenfte() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufZuege() TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe ablaufGattungen() TALVOR_EXCLUDES(s_.mu);
  // Presses (true) or releases a plan button; whether the id is a latched switch button.
  bool ablaufTasteSetzen(const std::string& id, bool an, base::Time now) TALVOR_EXCLUDES(s_.mu);

 private:
  void tastenGehaltenLocked(std::map<std::string, bool>& tasten, base::Time now)
      TALVOR_REQUIRES(s_.mu);
  bool hatTasteLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);
  // The send filter; `vorher` gets the key's entry before this wish (none when it had none).
  bool mussRaus(const std::string& key, int64_t adresse, int64_t fn, bool an,
                std::optional<bool>& vorher) TALVOR_EXCLUDES(s_.mu);
  ablaufObjektListe zugEintraege() TALVOR_EXCLUDES(s_.mu);

  // The actor states from a function memory snapshot.
  std::map<std::string, bool> aktorStandAus(const std::map<std::string, int64_t>& lokAdressen,
                                            const std::map<int64_t, std::vector<int64_t>>& fns,
                                            const std::map<std::string, int64_t>& weichenLagen,
                                            const std::map<std::string, std::string>& typen);

  // The last picture and what it was built from; the engine task's alone, like the picture.
  struct bildVorrat {
    ablauf::Bild bild;
    std::optional<follower::BlockBelegung> bloecke;
    std::optional<follower::MelderBelegung> melder;
    // The blocks the trains' entries went into, and whether the occupancy has them.
    std::vector<std::pair<std::string, bool>> zugBloecke;
    // The central lock's change count `projekt` was read at; `projektNr` counts its builds.
    std::optional<uint64_t> projektBei;
    ablaufProjekt projekt;
    uint64_t projektNr = 0;
    std::map<std::string, int64_t> lagen;
    std::optional<uint64_t> lagenStand;
    std::map<int64_t, std::vector<int64_t>> fns;
    std::optional<uint64_t> fnsBei;
    // What the actor states and position tables were built from.
    std::optional<uint64_t> aktorProjektNr;
    std::map<std::string, std::string> typen;
    // The shared table `typen` was copied from, and the types it uses.
    std::shared_ptr<const std::map<std::string, std::string>> typenQuelle;
    std::set<std::string> typenInGebrauch;
    std::map<std::string, std::vector<std::string>> tabellen;
    // The shared wagon lengths the picture holds.
    std::shared_ptr<const std::map<std::string, std::vector<double>>> wagenQuelle;
    std::map<std::string, bool> aktorAn;
    // The switching states laid over `aktorAn` in the picture.
    std::map<std::string, bool> schaltAn;
  };
  bildVorrat vorrat_;
  std::atomic<int64_t> neuProjekt_{0};
  std::atomic<int64_t> neuAktoren_{0};
  std::atomic<int64_t> neuWeichenTypen_{0};
  std::atomic<int64_t> neuWagenlaengen_{0};

  Server& s_;
  // Every call on the engine holds this lock, alone: loads and cold starts come from request
  // tasks and the world reset while the follower task may be inside a cycle.
  base::Mutex werkMu_{"ablauf.werkMu", kRangAblaufWerk, base::LockKind::alone};
  base::Rand werkZufall_{base::Rand::randomSeed()};
  std::shared_ptr<ablauf::Werk> werk_ TALVOR_GUARDED_BY(s_.mu);
  std::optional<follower::FollowerSpeed> speed_ TALVOR_GUARDED_BY(s_.mu);
  std::atomic<int64_t> zyklen_{0};
  std::atomic<int64_t> gerechnet_{0};
  std::atomic<base::Duration> ladeDauer_{base::Duration::zero()};
  // The engine's value sequence of this tick, and the one last pushed or found equal to it
  // (the push task's own, kept between ticks).
  std::vector<uint8_t> werteStand_ TALVOR_GUARDED_BY(werkMu_);
  std::vector<uint8_t> werteGesehen_ TALVOR_GUARDED_BY(werkMu_);
  std::map<std::string, std::map<std::string, bool>> live_ TALVOR_GUARDED_BY(s_.mu);
  base::Time liveAt_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, bool> schalterSent_ TALVOR_GUARDED_BY(s_.mu);
  std::string fahrplanGesendet_ TALVOR_GUARDED_BY(s_.mu);
  std::vector<ablaufSpurZeile> spur_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, bool> gesendet_ TALVOR_GUARDED_BY(s_.mu);
  // "<loco>|fahrstufe" → step × 10 + direction last sent; lives for the process.
  std::map<std::string, int64_t> fahrGesendet_ TALVOR_GUARDED_BY(s_.mu);
  // Loco → step whose "queue full" line was written and no step sent since.
  std::map<std::string, int64_t> fahrVoll_ TALVOR_GUARDED_BY(s_.mu);
  // The engine's journey states of route blocks after the last cycle.
  std::map<std::string, ablauf::FahrtStand> fahrplanStaende_ TALVOR_GUARDED_BY(s_.mu);
  // Report key → state last logged under it; never cleared.
  std::map<std::string, std::string> gemeldet_ TALVOR_GUARDED_BY(s_.mu);
  // Keys whose "queue full" line was written and no command queued since.
  std::set<std::string> vollGemeldet_ TALVOR_GUARDED_BY(s_.mu);
  std::vector<ablauf::Plan> plaene_ TALVOR_GUARDED_BY(s_.mu);
  // Push button id → held until.
  std::map<std::string, base::Time> tasten_ TALVOR_GUARDED_BY(s_.mu);
  // The turnout types of the track plan and the central lock's change count they were read at.
  std::shared_ptr<const std::map<std::string, std::string>> weichenTypen_ TALVOR_GUARDED_BY(s_.mu);
  std::optional<uint64_t> weichenTypenBei_ TALVOR_GUARDED_BY(s_.mu);
  // The wagon lengths per train, likewise.
  std::shared_ptr<const std::map<std::string, std::vector<double>>> wagenlaengen_
      TALVOR_GUARDED_BY(s_.mu);
  std::optional<uint64_t> wagenlaengenBei_ TALVOR_GUARDED_BY(s_.mu);
  // Locomotive id → its position in the project's list when last looked up (proved at each use).
  std::map<std::string, size_t, std::less<>> lokIndex_ TALVOR_GUARDED_BY(s_.mu);
  // Latched plan buttons that are on; the last extended aspect sent per "dccext" target.
  std::set<std::string> ablaufSchalter_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, int64_t> ablaufAspektStand_ TALVOR_GUARDED_BY(s_.mu);
  std::atomic<bool> schaltGestartet_{false};
};

}  // namespace talvor::server
