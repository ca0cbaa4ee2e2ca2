// Analog locomotives of the Ostrel stations: a project locomotive with the protocol "analog", a
// number from the reserved range and an Ostrel as its interface. All analog records of one
// station drive the same track signal, so one of them is the station's active channel.
//
// This part holds the checks every command path runs before it touches an analog locomotive or
// a reserved number, the forced 28 speed steps, the analog locomotive endpoint
// ("/api/loco/analog") and the ordering of a project save, the booster firmware check and the
// stop locks with the stations' interruption views (the lock table is the member `analog` of
// the locomotive part's traction record).
//
// Locking: the central lock first, then the traction lock (`lok().traktion.mu`); the traction
// lock is taken inside the central lock or after releasing it, never the other way round. No
// driver call, project write, dispatch or follower message happens under the central lock,
// except the booster check's logbook entry and the save ordering's offers, which never wait.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "project/file.h"
#include "server/lok/lok.h"
#include "server/server.h"
#include "sirdal/dravobus/records.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/driver.h"
#include "traktion/mitglieder.h"

namespace talvor::follower {
struct followerLauf;
struct autoState;
}  // namespace talvor::follower

namespace talvor::server {

// The reserved range of analog numbers.
inline constexpr int64_t kAnalogNummerVon = 20001;
inline constexpr int64_t kAnalogNummerBis = 32767;
inline constexpr bool analogNummerReserviert(int64_t n) {
  return n >= kAnalogNummerVon && n <= kAnalogNummerBis;
}
inline constexpr int64_t kAnalogStufen = 28;
inline constexpr std::string_view kEinmessZugPrefix = "Einmessen ";

// --- The model (plain functions; the caller holds the central lock where a project is read) ---

bool analogAktivGesetzt(const project::Loco& lok);
// The station's active channel: its first analog record marked "analogAktiv", else its first.
const project::Loco* analogAktivIn(const project::File* p, std::string_view itf);
std::optional<sirdal::driver::AnalogAbsage> analogFunktionSperre(std::string_view proto,
                                                                 int64_t nummer);
std::optional<sirdal::driver::AnalogAbsage> analogCVSperre(std::string_view proto, int64_t nummer);
// The display name of the first analog locomotive of a multiple traction; "" when none.
std::string analogTraktionIn(const project::File& p, const project::Train& zug);

// --- Booster firmware ---

sirdal::driver::AnalogBoosterPruefung analogBoosterPruefen(bool vorhanden,
                                                           const sirdal::dravobus::State& st);
std::string analogBoosterName(const sirdal::dravobus::Module& m);
std::optional<sirdal::driver::AnalogAbsage> analogBoosterSperre(
    const sirdal::driver::AnalogBoosterPruefung& p);
// The firmware texts a new bus state left blank, from the previous one.
void analogFirmwareMitnehmen(sirdal::dravobus::State& neu, const sirdal::dravobus::State& alt);

// --- Step count ---

struct analogStufenMeldung {
  std::string name;
  std::vector<std::string> teile;
  std::vector<std::string> zuege;  // trains whose learned run-time state must be reset
};
// Forces 28 steps; discards curves measured with another count. Caller holds the central lock
// when `p` is the server's project.
analogStufenMeldung analogStufenFest(project::File* p, project::Loco& lok, int64_t vorher,
                                     bool gabVorher);
// Clears what an analog locomotive cannot have; keeps the mark only when the previous version
// was analog and had it.
void analogLokBereinigen(project::Loco& lok, const project::Loco* alt);

// --- Run time (plain functions) ---

// The change key of a state map: every field of every entry, the IDs in ascending order.
std::string analogKennung(const std::map<std::string, sirdal::driver::AnalogStand>& staende);
// Whether the error is a refusal raised before anything went to the wire.
bool analogNieGesendet(const base::Error& err);
// The short text of an interruption reason; "vom Ostrel angehalten" for an unknown one.
std::string_view analogGrundText(std::string_view grund);

// A station with an analog source, in project order.
struct analogZiel {
  std::string id;
  std::string name;
  sirdal::driver::Device dev;
  std::shared_ptr<sirdal::driver::AnalogQuelle> q;
};

// What one interruption of a station hits.
struct analogBetroffen {
  std::map<std::string, std::string> loks;   // locomotive ID → wire key
  std::set<std::string> imZug;               // of those, the ones in a train
  std::map<std::string, std::string> zuege;  // train ID → its first affected locomotive
  const void* einmess = nullptr;
  std::string einmessName;  // the calibration locomotive's name while its job runs
};

using analogHaltWarten = std::function<std::pair<int64_t, std::vector<std::string>>()>;

// What later areas bring; empty, the part does without them.
struct AnalogNachbarn {
  // The server's current calibration job (identity only); central lock held. Default: none.
  base::Slot<const void*()> einmessJobLocked{"einmessJobLocked"};
  // The locomotive ID in the job's progress while it runs, "" otherwise; central lock held.
  base::Slot<std::string(const void* job)> einmessLokLocked{"einmessLokLocked"};
  // Sets the job's status text and cancels it.
  base::Slot<void(const void* job, const std::string& satz)> einmessAbbrechen{"einmessAbbrechen"};
};

class Analog {
 public:
  explicit Analog(Server& s);
  ~Analog();
  Analog(const Analog&) = delete;
  Analog& operator=(const Analog&) = delete;

  // Fills the slots of the other parts.
  void anschliessen();
  void registerRoutes(http::ServeMux& mux);
  void stop();

  // --- Checks ---
  int64_t analogAktiveNummer(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  std::optional<sirdal::driver::AnalogAbsage> analogLokPruefenLocked(const std::string& itf,
                                                                     std::string_view proto,
                                                                     int64_t nummer, bool stopp)
      TALVOR_REQUIRES(s_.mu);
  std::optional<sirdal::driver::AnalogAbsage> analogLokPruefen(const std::string& itf,
                                                               std::string_view proto,
                                                               int64_t nummer, bool stopp)
      TALVOR_EXCLUDES(s_.mu);
  std::string analogReglerSperre(const std::string& itf, std::string_view proto, int64_t nummer,
                                 bool stopp) TALVOR_EXCLUDES(s_.mu);
  std::string analogTraktionDerLokLocked(int64_t nummer) TALVOR_REQUIRES(s_.mu);
  bool istAnalogLok(const std::string& id) TALVOR_EXCLUDES(s_.mu);

  // --- Booster firmware ---
  std::optional<sirdal::driver::AnalogAbsage> analogBoosterSperreLocked(const std::string& itf)
      TALVOR_REQUIRES(s_.mu);
  void analogBoosterEintragen(std::map<std::string, sirdal::driver::AnalogStand>& staende)
      TALVOR_EXCLUDES(s_.mu);

  // --- Step count ---
  void analogStufenMelden(const std::string& name, const std::vector<std::string>& teile);
  void analogStufenBeimLaden() TALVOR_EXCLUDES(s_.mu);

  // --- Endpoint and save ordering ---
  void handleLocoAnalog(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // The station's interface ID, or the refusal ("kein_ostrel", "kanal_faehrt").
  base::Result<std::string> analogAktivSetzen(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  bool analogKanalFaehrt(const std::string& itf, const std::string& id) TALVOR_EXCLUDES(s_.mu);
  int64_t analogNummerFuer(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  void analogNummerMelden(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  // The incoming version of a save, while the server's project is still the previous one.
  void analogLoksOrdnenLocked(project::File& neu) TALVOR_REQUIRES(s_.mu);
  void analogNummerDigitalZurueckLocked(project::File& neu, project::Loco& lok,
                                        const project::Loco& alt) TALVOR_REQUIRES(s_.mu);

  // --- Stop locks and interruption views ---
  void analogSperrenSetzen(const std::vector<std::string>& loks, const std::string& satz,
                           const void* einmess, const std::map<std::string, std::string>& ohne);
  void analogSichtSetzen(const std::string& itf, uint64_t zaehler);
  base::Result<base::Context> analogDrahtSicht(const base::Context& ctx, const std::string& lok,
                                               const std::string& itf);
  analogSperre analogSperreDesZugsLocked(const std::string& zug) TALVOR_REQUIRES(s_.mu);
  void analogStoppLoesen(const std::string& zug) TALVOR_EXCLUDES(s_.mu);
  void analogStoppLoesenLocked(const std::string& zug) TALVOR_REQUIRES(s_.mu);
  void analogStoppLoesenLok(const std::string& lok);
  void analogReglerFaehrt(const std::string& itf, std::string_view proto, int64_t adresse,
                          bool faehrt) TALVOR_EXCLUDES(s_.mu);
  std::string analogVorFahrt(const std::string& zug, const std::string& lok) TALVOR_EXCLUDES(s_.mu);
  std::string analogAblaufSperre(const std::string& lok, const std::string& zug,
                                 const std::string& anlass) TALVOR_EXCLUDES(s_.mu);
  base::Error einmessAbbruchGrund(const void* einmess);

  // --- Run time: targets, states, polling and the all-halt ---
  std::vector<analogZiel> analogZiele() TALVOR_EXCLUDES(s_.mu);
  // The device watch's targets, the same as analogZiele(), kept from its last pass: a target is
  // built anew only when its interface or the driver registry changed (engine task only).
  const std::vector<analogZiel>& wachtZieleAuffrischen() TALVOR_EXCLUDES(s_.mu);
  std::map<std::string, sirdal::driver::AnalogStand> analogStaende() TALVOR_EXCLUDES(s_.mu);
  // The states of targets already looked up.
  std::map<std::string, sirdal::driver::AnalogStand> analogStaende(
      const std::vector<analogZiel>& ziele);
  // The wait the station wishes until its next poll; 0 for none.
  base::Duration analogAbruf(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  analogHaltWarten analogAlleHaltStarten() TALVOR_EXCLUDES(s_.mu);
  std::pair<int64_t, std::vector<std::string>> analogHaltMelden(
      const std::vector<analogZiel>& ziele,
      const std::vector<sirdal::driver::AnalogHaltErgebnis>& ergebnisse);

  // --- Interruptions (follower engine task) ---
  void analogUnterbrechungenPruefen(std::map<std::string, uint64_t>& gesehen)
      TALVOR_EXCLUDES(s_.mu);
  void analogUnterbrechungenPruefen(std::map<std::string, uint64_t>& gesehen,
                                    const std::vector<analogZiel>& ziele) TALVOR_EXCLUDES(s_.mu);
  void analogUnterbrochen(const std::string& itf, const std::string& name, const std::string& grund)
      TALVOR_EXCLUDES(s_.mu);
  analogBetroffen analogBetroffene(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  void analogEinmessBeenden(const void* job, const std::string& lok, const std::string& satz)
      TALVOR_EXCLUDES(s_.mu);
  bool zugMitAnalog(const std::string& zug) TALVOR_EXCLUDES(s_.mu);
  void analogAuftragBeenden(follower::followerLauf& lauf, const std::string& zug, bool nothalt)
      TALVOR_EXCLUDES(s_.mu);

  // --- Departure readiness and the automatic gate ---
  std::string analogAbfahrtLocked(const project::Train& zug,
                                  const traktion::traktionMitglied& fuehrung)
      TALVOR_REQUIRES(s_.mu);
  std::optional<sirdal::driver::AnalogAbsage> analogBereitLocked(const std::string& itf)
      TALVOR_REQUIRES(s_.mu);
  std::string analogAusSatz(const base::Error& err, const std::string& lok,
                            const std::string& zentrale);
  // Whether the automatic train is held; `warten` records the waiting reason.
  bool analogAutoTor(const std::string& zug, follower::autoState* a, base::Time jetzt,
                     const std::function<void(follower::autoState&, const std::string&)>& warten)
      TALVOR_EXCLUDES(s_.mu);

  // --- Release switch ---
  void handleOstrelAnalogFreigabe(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // The tasks that report a new active number (for tests that wait for them).
  base::TaskGroup& aufgaben() { return aufgaben_; }

  AnalogNachbarn nachbarn;

 private:
  // The interface's device and its analog source; none without either.
  std::pair<std::optional<sirdal::driver::Device>, std::shared_ptr<sirdal::driver::AnalogQuelle>>
  quelleFuer(const std::string& itf) TALVOR_EXCLUDES(s_.mu);
  // The IDs in the vehicle lists of every train with the ID, in order.
  std::vector<std::string> zugLokIDsLocked(const std::string& zug) TALVOR_REQUIRES(s_.mu);
  void loesenLok(analogSperren& t, const std::string& lok);
  void resetAnbieten(const std::vector<std::string>& zuege);

  Server& s_;
  // The targets and states of the device watch's pass: the interruption check looks the targets
  // up, the states and the change key of the same pass reuse them (engine task only).
  std::vector<analogZiel> wachtZiele_;
  // Every enabled interface of the last pass with its source, whether analog or not, and which
  // of them were targets.
  struct wachtKandidat {
    analogZiel z;
    bool online = false;
  };
  std::vector<wachtKandidat> wachtKandidaten_;
  std::vector<size_t> wachtDrin_;
  std::shared_ptr<sirdal::driver::Registry> wachtReg_;
  uint64_t wachtRegStand_ = 0;
  std::map<std::string, sirdal::driver::AnalogStand> wachtStaende_;
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::server
