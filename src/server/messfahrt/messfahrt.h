// The step-ladder measuring run in the running server: the registry of trains in a run, the
// start checks of the request, the engine's answer to a start or stop, the rung choice and the
// end check of the tick, the ends from outside the tick, the take-over into the locomotive's
// speed curve and the endpoint "/api/messfahrt".
//
// Locking: the run states live in the trains' automatic states and belong to the engine task.
// `messfahrtMu` guards the registry alone; it is a leaf that may be taken under the central
// lock and holds nothing else. The stop an end sends goes into the engine inbox from a task of
// this part, because the engine cannot wait on its own inbox.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/suchkarte.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "kennlinie/einmessbild.h"
#include "server/fahren/entscheid.h"
#include "server/messfahrt/einmessen.h"
#include "server/server.h"
#include "server/sperren.h"

namespace talvor::server {

struct zugZug;

inline constexpr size_t kMessfahrtKoerperHoechstens = 64 * 1024;
// The measuring pictures kept are dropped all together when one more would pass this.
inline constexpr size_t kEinmessBilderHoechstens = 512;

// The emergency brake of a pinned measuring drive at a block entry: the text when the train
// ran faster than announced out of its measuring block (the state still names the block left)
// or into it; empty otherwise.
std::string einmessNotbremse(const follower::followerTrainState& st, const std::string& entered,
                             const std::string& label, double distCm, double dtS);

class Einmessen;

class Messfahrten {
 public:
  explicit Messfahrten(Server& s);
  ~Messfahrten();

  // The speed-gate calibration, the other calibration of a locomotive's curve.
  Einmessen& einmessen() { return *einmessen_; }

  // Fills the slots of the other areas; called once by the server's constructor.
  void anschliessen();
  // Waits for the stop tasks of ended runs.
  void stop();

  // --- Registry (any task) ---
  void messfahrtMerken(const std::string& train, bool an) TALVOR_EXCLUDES(messfahrtMu);
  bool messfahrtAktivFor(const std::string& train) TALVOR_EXCLUDES(messfahrtMu);

  // --- Request task ---
  // The start checks that need no engine: a reason code, empty when the start may go on.
  std::string messfahrtStartPruefung(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  void handleMessfahrt(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- Engine task ---
  void followerAnswerMessfahrt(follower::followerLauf& lauf, follower::followerMessfahrtMsg& m)
      TALVOR_EXCLUDES(s_.mu);
  // The tick's measuring step for a train with a drive order, then its run's end check; the
  // automatic state may be null. The measuring state the step computed, the train's own until its
  // next step or another train's first; null without a step.
  const kennlinie::einmessStand* einmessTaktLocked(const zugZug& z, follower::autoState* a,
                                                   follower::heldRoute* route, follower::goOrder& o,
                                                   const follower::followerLauf& lauf)
      TALVOR_REQUIRES(s_.mu);
  void messfahrtTickEndeLocked(const project::Train& train, follower::autoState& a,
                               const follower::goOrder* o, double nenner) TALVOR_REQUIRES(s_.mu);
  void messfahrtOhneFahrtBeenden(follower::followerLauf& lauf) TALVOR_EXCLUDES(s_.mu);
  void messfahrtNachAutoMsg(follower::followerLauf& lauf, const std::string& train)
      TALVOR_EXCLUDES(s_.mu);
  void messfahrtEndeAusserhalb(const std::string& train, follower::autoState& a,
                               const std::string& text, double nenner) TALVOR_EXCLUDES(s_.mu);
  void messfahrtVerwerfen(const std::string& train, follower::autoState& a)
      TALVOR_EXCLUDES(messfahrtMu);

  // --- Central lock held ---
  void messfahrtBeendenLocked(const std::string& train, const std::string& name,
                              follower::autoState& a, const std::string& text, int64_t uebernommen,
                              const std::string& uebernahme, bool autoStoppen)
      TALVOR_REQUIRES(s_.mu);
  std::pair<int64_t, std::string> messfahrtUebernehmenLocked(const project::Train* train,
                                                             const follower::messfahrtState* st,
                                                             double nenner) TALVOR_REQUIRES(s_.mu);
  void messfahrtLogbuchLocked(const project::Train& train, follower::messfahrtState& st,
                              bool forward, double nenner) TALVOR_REQUIRES(s_.mu);

  base::Mutex messfahrtMu{"messfahrtMu", kRangMessfahrt};

 private:
  // Ends the run with the take-over; the central lock is taken here.
  void beendenMitUebernahme(const std::string& train, follower::autoState& a,
                            const std::string& text, double nenner, bool autoStoppen)
      TALVOR_EXCLUDES(s_.mu);
  void beendenMitUebernahmeLocked(const std::string& train, follower::autoState& a,
                                  const std::string& text, double nenner, bool autoStoppen)
      TALVOR_REQUIRES(s_.mu);
  void haltSenden(const std::string& train);

  Server& s_;
  std::unique_ptr<Einmessen> einmessen_;
  std::set<std::string> zuege_ TALVOR_GUARDED_BY(messfahrtMu);
  // Per train, what the engine task's measuring step keeps between ticks. The sensor answers'
  // map, which every step compares, first: it shares the node's line with the name the lookup
  // compares.
  struct einmessZug {
    auskunftHops auskunft;
    einmessGesehen gesehen;
    kennlinie::einmessBild bild;
  };
  base::SuchKarte<einmessZug> bilder_ TALVOR_GUARDED_BY(s_.mu);
  // The entry of each train by its place in the project's list, with a copy of its key: while
  // the map keeps its entries, a step reads neither the map's index nor the node's key, and the
  // entry of the train after it can be loaded ahead.
  struct zugGemerkt {
    uint64_t stand = 0;
    std::string schluessel;
    einmessZug* eintrag = nullptr;
    // What the train's last step read besides its entry, loaded ahead with it: the curve, the
    // order's drive and the text of its curve-log key. Hints only, never read through.
    const void* kurve = nullptr;
    const void* fahrt = nullptr;
    const void* mitschrieb = nullptr;
    // The map's blocks read for its wanted drive.
    einmessGelesen gelesen;
  };
  std::vector<zugGemerkt> gemerkt_ TALVOR_GUARDED_BY(s_.mu);
  // The train's entry; `ort` its place's kept lookup, null for a train outside the project's list;
  // `naechster` the entry of the train after it while that is still in the map, else null.
  einmessZug& zugEintrag(const project::Train& train, zugGemerkt*& ort, einmessZug*& naechster)
      TALVOR_REQUIRES(s_.mu);
  // Last member: the stop tasks end before anything they use goes.
  base::TaskGroup halte_;
};

}  // namespace talvor::server
