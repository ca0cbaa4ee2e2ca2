// Measuring while driving: once per tick, for every train with a drive order, which step is to
// be measured in which block of the booked route and what still stands in the way (the gates);
// the pin the drive decision asks for, which holds the commanded step at the measuring step or
// aborts the drive; the display and the curve-log lines of the drive; the logbook reports of
// the curve's measuring state.
//
// Everything here runs in the follower engine task with the central lock held. The functions
// without a server are pure over what they are given and are tested as such.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "automatik/bahnhof.h"
#include "base/time.h"
#include "follower/auskunft.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "kennlinie/einmessbild.h"
#include "kennlinie/messfahrt.h"
#include "project/file.h"
#include "server/follower/takt.h"
#include "server/server.h"

namespace talvor::server {

using blockKarteM = follower::BlockKarte;
struct zugZug;
struct auskunftHops;

// Of the two blocks a train's drive last checked for a sensor ever seen occupied, the answers
// and the stand of the blocks' occupancy they were found at. The engine gives a block its first
// time only in a picture that shows it occupied, and a block shown occupied has its time: a
// block comes into the times, or all go, only with a change of the occupancy's stand. So while
// the stand is the same, so are the answers. And all go only when the engine clears its world,
// which clears its map of blocks with them: while that map keeps the stand of its entries
// (`welt`), a block that had a time keeps one, and while the times also keep their number of
// entries, no block came into them. So an answer outlives the stand of the occupancy then.
struct einmessGesehen {
  struct eintrag {
    uint64_t stand = 0;
    std::string block;
    bool gesehen = false;
    // The times the answer was found in, their number of entries then and the map's stand.
    const std::map<std::string, base::Time>* zeiten = nullptr;
    size_t anzahl = 0;
    uint64_t welt = 0;
  };
  eintrag e[2];
};

// The map's blocks a train's step read for its wanted drive: the block to measure in and the one
// after it, whose sensors the gates check (null for none). Hints for loading them ahead of the
// train's next step, never read through.
struct einmessGelesen {
  const follower::FollowerBlock* bloecke[2] = {};
};

// What a measuring tick reads of the follower tick besides the train.
struct einmessTakt {
  // The all-halt mode ("soft", "fast", "nothalt"); empty without one.
  std::string haltModus;
  const automatik::stationMap* bahnhoefe = nullptr;
  // The dry run without exact simulation: nothing is measured.
  bool simEinfach = false;
  const follower::BlockBelegung* bloecke = nullptr;
  const std::map<std::string, std::string>* stromlos = nullptr;
  const follower::auskunftKarte* karte = nullptr;
  // When each block was last seen occupied.
  const std::map<std::string, base::Time>* zuletztBelegt = nullptr;
  // The stand of the blocks' occupancy and the train's kept answers about the times above;
  // without both every check looks the times up.
  uint64_t belegtStand = 0;
  einmessGesehen* gesehen = nullptr;
  // The stand of the entries of the map of blocks whose clearing alone takes times away (0:
  // none given); with it the kept answers outlive the occupancy's stand as said there.
  uint64_t weltStand = 0;
  base::Time now;
  // Where the gates leave the window they work out, for the decision of the same turn; none:
  // nowhere.
  std::optional<fensterVorab>* fenster = nullptr;
  // The train's kept answers of the sensor map `karte`, when they are of that map.
  auskunftHops* auskunft = nullptr;
  // The train's kept blocks of its route, which the gates fill for the route and the decision
  // of the same turn reads; none: the gates look the blocks up themselves.
  fahrstrasse::hopBloecke* routeBloecke = nullptr;
  // Where the step leaves the blocks it read for the wanted drive; none: nowhere.
  einmessGelesen* gelesen = nullptr;
};

// --- Pure parts ---

// The measuring state of the train's curve for the order: its step count, the train's limits
// at the scale of the speed settings and the order's top speed.
kennlinie::einmessStand einmessStandFuer(const project::Train& train,
                                         const project::TrainLearnedCurve* curve,
                                         const follower::goOrder& order,
                                         const follower::FollowerSpeed* speed);
// Whether the curve is usable in the order's direction.
bool einmessRichtungBrauchbar(const project::Train& train, const project::TrainLearnedCurve* curve,
                              const follower::goOrder& order, const follower::FollowerSpeed* speed);
// The same in the tick's turn of a train: read off the measuring state the measuring step handed
// on while the order's top step and speed are still those it was computed for.
bool einmessRichtungBrauchbar(const zugZug& z, const follower::goOrder& order);

// The head's hop on the route: its head pointer where that still names the head block, else
// the block's hop index (−2 without route).
int64_t einmessHeadIdx(const follower::heldRoute* route, const std::string& head);
// True when the operating state allows no measuring drive.
bool einmessKeineMessfahrt(const project::Train& train, const follower::goOrder& order,
                           const einmessTakt& takt, bool eichAktiv);
// The open raster step nearest the order's reference step that the limits allow; 0 for none.
int64_t einmessRasterZiel(const project::TrainLearnedCurve* curve,
                          const kennlinie::einmessStand& stand, const follower::goOrder& order,
                          bool fwd, const kennlinie::einmessGrenzenWerte& g);
// The block in which the step is to be measured (a name held by `route`; empty for none) and,
// written over `grund` and `kategorie`, why it cannot be now (both empty when it can). With
// `bloecke` (filled for `blocks` and `route`), the block is read from there. With `gelesen`, the
// map's block read for the check is left there (null for none).
const std::string& einmessMessblock(const follower::followerTrainState& st,
                                    const follower::goOrder& order,
                                    const follower::heldRoute* route, const blockKarteM& blocks,
                                    int64_t headIdx, int64_t step, base::Time now,
                                    std::string& grund, std::string& kategorie,
                                    const fahrstrasse::hopBloecke* bloecke = nullptr,
                                    const follower::FollowerBlock** gelesen = nullptr);

// The lowest speed limit in the measuring way and where it is (0 = none).
std::pair<std::string, double> einmessGrenzeImMessweg(const blockKarteM& blocks,
                                                      const follower::heldRoute* route,
                                                      const std::string& head, int64_t messIdx,
                                                      const follower::FollowerSpeed* speed,
                                                      const automatik::stationMap* stations);
std::string einmessMesswegGrund(const follower::einmessFahrt& drive, const blockKarteM& blocks,
                                const follower::heldRoute* route, const std::string& head,
                                const follower::FollowerSpeed* speed,
                                const automatik::stationMap* stations,
                                const kennlinie::einmessGrenzenWerte& g);
// The run-out the drive needs behind the measuring block, in cm.
double einmessBedarfCm(int64_t step, const follower::FollowerSafety* safety, int64_t rampeMs,
                       double annCmS, double last, double vorhaltS);
// The run-out of the route from the block after the measuring block up to hop `bis`.
double einmessNachlaufCm(const blockKarteM& blocks, const follower::heldRoute* route,
                         int64_t messIdx, int64_t bis);
// The first hop up to `hoechstens` whose run-out reaches the need; (−1, false) for none.
std::pair<int64_t, bool> einmessNachlaufBis(const blockKarteM& blocks,
                                            const follower::heldRoute* route, int64_t messIdx,
                                            int64_t hoechstens, double bedarfCm);
// How long the exit sensor may take to come, in s.
double einmessLivenessFristS(const follower::FollowerBlock* block, const follower::heldRoute* route,
                             int64_t messIdx, bool anfahrRampe, double untenCmS);
bool einmessKopfImMessweg(const follower::heldRoute* route, const std::string& head,
                          const follower::einmessFahrt& drive);

// What the pin is given besides the drive: the window's hazard text, the confirmed hop, the
// free distance, and of the tick the all-halt mode and the stations, the distrust flag, the
// braking ramp, the ramp-up allowance.
struct pinEingang {
  std::string fensterText;
  int64_t bestaetigtBis = -1;
  double freiCm = 0;
  std::string haltModus;
  const automatik::stationMap* bahnhoefe = nullptr;
  bool distrust = false;
  int64_t rampeMs = 0;
  int64_t rampeErlaubt = 1;
};
std::string einmessPinWhy(const project::Train& train, const follower::followerTrainState& st,
                          const blockKarteM& blocks, const follower::heldRoute* route,
                          const follower::goOrder& order, const follower::FollowerSpeed* speed,
                          const pinEingang& e, int64_t vorschlag);
// Holds the proposed step at the drive's step (true) or aborts a pinned drive whose head is in
// the measuring way (step 0, false).
bool einmessPinGreift(const project::Train& train, follower::followerTrainState& st,
                      const blockKarteM& blocks, const follower::heldRoute* route,
                      follower::goOrder& order, const follower::FollowerSpeed* speed,
                      const pinEingang& e, int64_t& vorschlag);

// Whether `key` is the curve-log key "FS <step> <block> <word><word rest>" of a drive.
bool einmessMitschriebSchluesselIst(std::string_view key, int64_t step, std::string_view block,
                                    std::string_view wort, std::string_view wortRest);

// --- With the server (central lock held) ---

// A drive's measuring hop not yet worked out.
inline constexpr int64_t kMessIdxOffen = INT64_MIN;
// The gates a wanted drive must pass this tick: the first failure sets its reason. `messIdx`:
// the hop index of the drive's block when the caller has it already.
void einmessToreLocked(Server& s, const project::Train& train,
                       const follower::followerTrainState& st, follower::heldRoute* route,
                       follower::goOrder& order, follower::einmessFahrt& drive,
                       const blockKarteM& blocks, const follower::FollowerSpeed* speed,
                       const follower::FollowerSafety* safety, const einmessTakt& takt,
                       int64_t headIdx, int64_t messIdx = kMessIdxOffen) TALVOR_REQUIRES(s.mu);
// The per-tick step of a train with a drive order; the measuring state it went by. `bild` is the
// train's own and keeps what depends on its curve alone between ticks.
kennlinie::einmessStand einmessTickLocked(
    Server& s, const project::Train& train, follower::followerTrainState& st,
    follower::heldRoute* route, follower::goOrder& order, const blockKarteM& blocks,
    const follower::FollowerSpeed* speed, const follower::FollowerSafety* safety,
    const einmessTakt& takt, kennlinie::einmessBild& bild) TALVOR_REQUIRES(s.mu);
// The same with the train's curve as its caller has looked it up (project::ZugKurve), for a
// caller that reads it again afterwards: nothing in the step puts another curve in its place.
// The state is `bild`'s own, valid until its next step.
const kennlinie::einmessStand& einmessTickLocked(Server& s, const project::Train& train,
                                          follower::followerTrainState& st,
                                          follower::heldRoute* route, follower::goOrder& order,
                                          const blockKarteM& blocks,
                                          const follower::FollowerSpeed* speed,
                                          const follower::FollowerSafety* safety,
                                          const einmessTakt& takt, kennlinie::einmessBild& bild,
                                          project::TrainLearnedCurve* curve) TALVOR_REQUIRES(s.mu);
// Logbook lines for newly set support steps, newly usable directions, the cut and the end.
void einmessStandMeldenLocked(Server& s, const project::Train& train,
                              follower::followerTrainState& st,
                              const kennlinie::einmessStand& stand,
                              const follower::FollowerSpeed* speed) TALVOR_REQUIRES(s.mu);
// Support steps all set yet out of order: their passes go and are measured anew.
bool einmessMonotonieLocked(Server& s, const project::Train& train,
                            follower::followerTrainState& st, const kennlinie::einmessStand& stand,
                            bool forward, const follower::FollowerSpeed* speed)
    TALVOR_REQUIRES(s.mu);
// The display of the order; true when it is settled (shown as it is).
bool einmessAnzeigeLocked(Server& s, follower::goOrder& order, const kennlinie::einmessStand& stand,
                          const follower::followerTrainState& st, base::Time now)
    TALVOR_REQUIRES(s.mu);
// The curve-log and process-log line of the drive, once per change.
bool einmessMitschrieb(Server& s, const project::Train& train, follower::goOrder& order,
                       const follower::einmessFahrt* drive, const std::string& text, bool force)
    TALVOR_REQUIRES(s.mu);

}  // namespace talvor::server
