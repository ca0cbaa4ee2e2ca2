// Drive modes: the engine's answer to a mode change, the "auto" event on the follower feed, the
// wait reasons of automatic trains, the mode store in the project section "fahrmodus/v1", and
// POST /api/train/auto.
//
// The automatic states belong to the engine task; the answer and the wait setters run there.
// The mode store has its own mutex `fahrModus.mu`, a leaf that may be taken under the central
// lock; its one writer task takes the central lock only after releasing it, so a mode noted
// while the writer runs is written by the writer's next round.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "follower/eingang.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "server/server.h"
#include "server/sperren.h"

namespace talvor::server {

inline constexpr std::string_view kFahrModusSektion = "fahrmodus/v1";
inline constexpr size_t kAutoKoerperHoechstens = 64 * 1024;
// Only trains of the project get a record, and a project change drops those of trains it
// removed; this bound stays for a project with very many trains: the mode message of a train
// without a record is refused once this many exist.
inline constexpr size_t kAutoZuegeHoechstens = 4096;
// The answer to a mode message for an id that names no train of the project (404).
inline constexpr std::string_view kZugUnbekannt = "Diesen Zug gibt es im Projekt nicht.";

// "auto" and "stellwerk" stay, the older "strasse" reads as "stellwerk", every other word
// (another letter case included) as "manuell".
std::string fahrModusNormal(std::string_view wort);

// The dwell of an on and departed train whose dwell has not ended yet; zeros otherwise.
struct dwellStand {
  int64_t restMs = 0;
  std::string bahnhof;
  double totalS = 0;
};
dwellStand dwellFields(const follower::autoState* st, base::Time now);

// A drive lock: 409 {"ok": false, "gesperrt": true, "message": text, "reason": text}.
void fahrSperreAntwort(http::ResponseWriter& w, const std::string& text);

// Drops the entries of "fahrmodus/v1" whose train the project does not have; true when the
// section changed.
bool fahrModusBereinigen(project::File& f);

// The modes not yet written, and whether the writer task runs.
struct fahrModusMerker {
  base::Mutex mu{"fahrModus.mu", kRangFahrModus};
  std::map<std::string, std::string> offen TALVOR_GUARDED_BY(mu);
  bool laeuft TALVOR_GUARDED_BY(mu) = false;
};

// The calls into areas that bring their own parts. An empty slot: no lock on the standing
// block, no departure arrow (and no refusal), the consist check passes, nothing but the last
// trip ends at an operator's departure, no warning sign (none forgotten, none renewed, no cause
// from a text), no measuring run to end.
struct modusNachbarn {
  base::Slot<std::string(follower::followerLauf& lauf, const std::string& train)>
      fahrSperreStandblockPruefen{"fahrSperreStandblockPruefen"};
  // The arrow, or the refusal text; `alt` is the train's state before the message (or null).
  base::Slot<std::pair<std::shared_ptr<follower::pfeilAbfahrt>, std::string>(
      const follower::followerAutoMsg& m, const follower::autoState* alt,
      follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
      const follower::MelderBelegung& melder, base::Time now)>
      pfeilAusNachricht{"pfeilAusNachricht"};
  base::Slot<bool(const std::string& train, bool schonAbgefahren)> abfahrtMitTraktion{
      "abfahrtMitTraktion"};
  // The operator sends the train off: its last trip ends, so does the rest of the shadow
  // station it stands in.
  base::Slot<void(const std::string& train, follower::autoState* st,
                  const follower::ZugStaende& trainSt, const std::vector<std::string>& stopps)>
      bedienerSchicktLos{"bedienerSchicktLos"};
  base::Slot<void(const std::string& train, follower::autoState& st)> schildVergessen{
      "schildVergessen"};
  // Renews the sign; true when it pushed the "auto" event itself.
  base::Slot<bool(const std::string& train, follower::autoState& st)> schildNachziehen{
      "schildNachziehen"};
  base::Slot<follower::warteUrsache(const std::string& text)> ursacheAusText{"ursacheAusText"};
  base::Slot<follower::warteUrsache(const std::string& train, bool on, bool departed,
                                    const std::string& wait)>
      schildFuerSendung{"schildFuerSendung"};
  base::Slot<void(follower::followerLauf& lauf, const std::string& train)> messfahrtNachAutoMsg{
      "messfahrtNachAutoMsg"};
};

class Fahrmodi {
 public:
  explicit Fahrmodi(Server& s);
  ~Fahrmodi();
  Fahrmodi(const Fahrmodi&) = delete;
  Fahrmodi& operator=(const Fahrmodi&) = delete;

  // --- Engine task ---
  // Answers a mode message: true on its reply, a refused departure in `Abgelehnt`.
  void followerAnswerAuto(follower::followerLauf& lauf, follower::followerAutoMsg& m,
                          const follower::BlockBelegung& bloecke,
                          const follower::MelderBelegung& melder)
      TALVOR_EXCLUDES(s_.mu, fahrModus.mu);
  // The wait reason from a text (its cause derived from it), or with a given cause; an empty
  // text clears it. A null state does nothing.
  void setAutoWait(const std::string& train, follower::autoState* st, const std::string& text,
                   base::Time now) TALVOR_EXCLUDES(fahrModus.mu);
  void setAutoWaitU(const std::string& train, follower::autoState* st, const std::string& text,
                    const follower::warteUrsache& ursache, base::Time now)
      TALVOR_EXCLUDES(fahrModus.mu);

  // --- Any task ---
  // The "auto" event to every follower feed, then the routes marked changed; a mode is noted
  // for the store.
  void followerBroadcastAutoMode(const std::string& train, const std::string& mode, bool on,
                                 bool departed, const std::string& wait, const dwellStand& dwell)
      TALVOR_EXCLUDES(fahrModus.mu);
  // Notes a train's mode for the store and starts the writer unless it runs; empty train or
  // mode is ignored.
  void fahrModusMerken(const std::string& train, const std::string& mode)
      TALVOR_EXCLUDES(fahrModus.mu);
  // The stored modes of the project's trains as fresh states (off, not departed), at most
  // kAutoZuegeHoechstens; empty without the section.
  std::map<std::string, follower::autoState> fahrModusSaat() TALVOR_EXCLUDES(s_.mu);
  // Step 8 of the run-time reload, and after a save that may have removed trains: the stored
  // modes into the engine's inbox, without waiting, with the project's train ids so that the
  // engine drops the states of other trains; the section loses their entries.
  void fahrModusSaatPosten(const std::string& grund) TALVOR_EXCLUDES(s_.mu);
  // Returns once no writer runs.
  void warten() TALVOR_EXCLUDES(fahrModus.mu);

  void handleTrainAuto(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  fahrModusMerker fahrModus;
  modusNachbarn nachbarn;
  // Engine task only; tests lower it.
  size_t autoZuegeHoechstens = kAutoZuegeHoechstens;

 private:
  // The writer task's body.
  void fahrModusAblegen() TALVOR_EXCLUDES(s_.mu, fahrModus.mu);
  // Sets text and cause; true when the text changed.
  static bool wartenSetzen(follower::autoState& st, const std::string& text,
                           const follower::warteUrsache& ursache, base::Time now);
  void antworten(follower::followerLauf& lauf, follower::followerAutoMsg& m);

  Server& s_;
  // Last member: the writer ends before anything it uses goes.
  base::TaskGroup schreiber_;
};

}  // namespace talvor::server
