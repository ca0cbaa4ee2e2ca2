// The simulated world of a dry run: the virtual layout that the simulation driver hands its
// commands to. It keeps its own copy of the driving map's blocks, the virtual feedback modules,
// the virtual wire state of the accessories (the last value commanded per wire key), the
// turntable positions and the end-position contact groups, and the vehicles that move on it by
// their speed curves. Its tick (every 100 ms on the Clock, in a task group the world owns) moves
// the vehicles, works out the occupied sensors with RailCom address and direction, and hands the
// changes to the driver (its `Sink`), which publishes them like a hardware driver.
//
// Locking: one mutex guards the whole world; it ranks after the central lock (the engine's map
// adoption takes it there) and nothing of the server is called under it except pure helpers of
// the map, the sensor notation and the curves. Events go to the sink only after it is released,
// so the driver's lock and the world's never nest. Where maps are walked, they are walked in key
// order, so every run on a simulated clock publishes the same events in the same order.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "follower/topo.h"
#include "follower/zeugen.h"
#include "project/file.h"
#include "server/sperren.h"
#include "server/weichen/weichen.h"
#include "sirdal/drivers/sim/sim.h"

namespace talvor::server {

namespace simdrv = sirdal::drivers::sim;

// The state of one occupied sensor: RailCom address (0 for none) and direction (0 or 1; -1
// when the vehicle reports none).
struct simOcc {
  int64_t addr = 0;
  int64_t dir = 0;
  friend bool operator==(const simOcc&, const simOcc&) = default;
};

// One stretch of a vehicle's path: a block, or (empty block) a connection between blocks.
struct simNode {
  std::string block{};
  int64_t entry = 0;   // the end it entered by; it moves towards the other
  double length = 0;   // cm
  double head = 0;     // cm from the entry end to the vehicle's front
  std::string toBlock{};  // connection only
  int64_t toEnd = 0;
  std::vector<follower::melderRef> melders{};
};

// A train that ran into another one: its id and name, the other's name, the block (by the
// name the user gave it, else its id).
struct simAuffahrt {
  std::string zug, name, auf, block;
};
inline constexpr size_t kAuffahrtenHoechstens = 32;

struct simVehicle {
  std::string trainID{};
  std::string name{};
  int64_t addr = 0;
  int64_t rcAddr = -1;
  double lenCm = 0;
  std::shared_ptr<const project::TrainLearnedCurve> curve{};
  int64_t step = 0;
  bool rev = false;
  bool rcAus = false;
  bool rcOhneRichtung = false;
  double blindVornCm = 0;
  double achsLenCm = 0;
  double blindHintenCm = 0;
  std::vector<simNode> path{};  // front first
  std::string stuck{};
  // "T @ A 30.0/100.0 cm", or "T (nirgends)" without a path.
  std::string String() const;
};

// Sensor key: interface id, one byte 0, the address as the map writes it.
std::string simMelderKey(std::string_view itf, std::string_view addr);
struct simMelderTeile {
  std::string itf;
  std::string modul;  // decimal
  int64_t kontakt = 0;
};
std::optional<simMelderTeile> splitMelderKey(std::string_view key);
// Wire key of an accessory: "itf|address|protocol".
std::string simDrahtKey(std::string_view itf, int64_t addr, std::string_view proto);
// The front position from the entry end that keeps the train inside the block where possible.
double simKopfAufBlock(double x, double lenCm, double blockLen);

using simRichtung = std::function<std::string(int64_t addr)>;
std::optional<simVehicle> simVehicleForTrain(const project::Train& train,
                                             std::shared_ptr<const project::TrainLearnedCurve> curve,
                                             const std::vector<project::Loco>& locos,
                                             const std::vector<project::Wagon>& wagons,
                                             const simRichtung& richtung);
std::vector<simVehicle> simVehiclesFromProject(const project::File& p,
                                               const follower::BlockKarte& blocks,
                                               const simRichtung& richtung);
// Writes straight-line speed curves into the project copy; how many trains got one.
int64_t simFesteKennlinienSetzen(project::File& p);

// The driving map stored in the project (nothing without a project or section).
struct simTopoAusProjekt {
  std::optional<follower::FollowerTopo> topo;
  std::string roh;
  std::optional<base::Error> fehler;
};
simTopoAusProjekt followerTopoFromProject(const project::File* p);

class simWorld final : public simdrv::World {
 public:
  explicit simWorld(base::Clock& uhr);
  ~simWorld() override;
  simWorld(const simWorld&) = delete;
  simWorld& operator=(const simWorld&) = delete;

  // World
  void Drive(const std::string& itf, sirdal::driver::LocoCommand c) override TALVOR_EXCLUDES(mu);
  std::vector<sirdal::driver::BusModule> Module(const std::string& itf) override
      TALVOR_EXCLUDES(mu);
  std::vector<sirdal::driver::FeedbackEvent> Occupancy(const std::string& itf) override
      TALVOR_EXCLUDES(mu);
  void Power(const std::string& itf, bool on) override TALVOR_EXCLUDES(mu);
  void Switch(const std::string& itf, sirdal::driver::AccessoryCommand c) override
      TALVOR_EXCLUDES(mu);

  // Adopts a driving map; without one only the blocks and modules go.
  void topoUebernehmenLocked(const follower::FollowerTopo* topo) TALVOR_REQUIRES(mu);
  // Adopts the map and lays the recorded turnouts; how many were laid.
  int64_t topoNachziehen(const follower::FollowerTopo* topo,
                         const std::map<std::string, int64_t>* positions) TALVOR_EXCLUDES(mu);
  // Lays one recorded turnout when `bedingung` (run under the world's lock) accepts its via.
  bool WeicheLegen(std::string_view id, int64_t pos,
                   const std::function<bool(const follower::FollowerVia&)>& bedingung)
      TALVOR_EXCLUDES(mu);
  void LageSetzen(const std::string& id, int64_t pos) TALVOR_EXCLUDES(mu);
  void LagenSetzen(const std::map<std::string, int64_t>& positions) TALVOR_EXCLUDES(mu);
  // {"draht": wire key to value, "tabellen": turnouts with a command table}.
  json::Value weichenDumpSelbst() TALVOR_EXCLUDES(mu);

  void setVehicles(std::vector<simVehicle> list) TALVOR_EXCLUDES(mu);
  // One tick of dt seconds: move, work out, compare, publish.
  void tick(double dt) TALVOR_EXCLUDES(mu);
  // Puts a vehicle on a block; the refusal's text.
  std::optional<std::string> aufgleisen(simVehicle v, const std::string& block, int64_t nase,
                                        std::optional<double> frontCm) TALVOR_EXCLUDES(mu);
  std::optional<simVehicle> abgleisen(const std::string& trainID) TALVOR_EXCLUDES(mu);
  struct standOrt {
    std::string block;
    int64_t nase = -1;
    bool steht = false;
  };
  standOrt standVon(const std::string& trainID) TALVOR_EXCLUDES(mu);
  json::Value Stand() TALVOR_EXCLUDES(mu);
  std::map<std::string, std::string> TrainBlocks() TALVOR_EXCLUDES(mu);
  // The runs of a train into another since the last call, each once, as it happened; at most
  // kAuffahrtenHoechstens wait between two calls, later ones are dropped.
  std::vector<simAuffahrt> auffahrtenAbholen() TALVOR_EXCLUDES(mu);
  follower::BlockKarte bloecke() TALVOR_EXCLUDES(mu);
  int64_t ticks() TALVOR_EXCLUDES(mu);

  // A test setting: after a change of this wire key's value the turnout lies in no position for
  // `d` (hops over it are refused, its contacts report nothing). Unset: changes apply at once.
  void schaltzeitSetzen(const std::string& drahtKey, base::Duration d) TALVOR_EXCLUDES(mu);

  // Starts the tick task: the driver becomes the sink and gets the world attached. The returned
  // function stops and joins the task and detaches the world; a second call does nothing.
  friend std::function<void()> startSimWorld(
      std::shared_ptr<simWorld> world, std::shared_ptr<simdrv::Driver> driver,
      std::function<void(base::Time stamp, base::Time begonnen, base::Duration dauer)> onTick);

  base::Mutex mu{"simWorld.mu", kRangSimWelt};

 private:
  struct befehl {
    int64_t addr = 0;
    int64_t wert = 0;
  };
  struct blockDaten {
    follower::FollowerBlock b;
    double len = 100;  // CmLen, 100 when not above 0
    // Sensor sections with their keys; none when the block has none that fit.
    struct abschnitt {
      double von = 0, bis = 0;
      std::string key;
    };
    std::optional<std::vector<abschnitt>> spans;
    std::vector<std::string> melderKeys;
  };
  using belegung = std::map<std::string, simOcc>;

  std::vector<befehl> weichenDrahtLocked(const follower::FollowerVia& via, int64_t pos)
      TALVOR_REQUIRES(mu);
  void weicheLegenLocked(int64_t pos, const follower::FollowerVia& via) TALVOR_REQUIRES(mu);
  void drahtSetzenLocked(const std::string& key, int64_t wert) TALVOR_REQUIRES(mu);
  // The wire value of a key: none when unknown or while the turnout is still moving.
  std::optional<int64_t> drahtWertLocked(const std::string& key) TALVOR_REQUIRES(mu);
  bool imUmlaufLocked(const std::string& key) TALVOR_REQUIRES(mu);
  const follower::FollowerVia* viaMitIdLocked(std::string_view id) TALVOR_REQUIRES(mu);
  void endlagenKontakteLocked(belegung& m) TALVOR_REQUIRES(mu);
  bool viasLiegenLocked(const follower::FollowerHop& hop) TALVOR_REQUIRES(mu);
  std::optional<follower::FollowerHop> drehscheibeHopLocked(const std::string& block, int64_t ende)
      TALVOR_REQUIRES(mu);
  // A block's node entered at `entry`; none when the block is not in the world.
  std::optional<simNode> blockKnotenLocked(const std::string& id, int64_t entry)
      TALVOR_REQUIRES(mu);
  // The next node, or the reason the way ends.
  std::optional<simNode> nextNodeLocked(const simNode& vorn, std::string& grund)
      TALVOR_REQUIRES(mu);
  // The path of a train that turns: its rear stretch becomes the front, every node reversed.
  std::vector<simNode> umgedrehtLocked(const std::vector<simNode>& path, double lenCm)
      TALVOR_REQUIRES(mu);
  void advanceLocked(simVehicle& v, double cm) TALVOR_REQUIRES(mu);
  // A vehicle whose front ran into another train's stretch is set back to where they meet;
  // the vehicle it met, or null.
  const simVehicle* auffahrenLocked(simVehicle& v) TALVOR_REQUIRES(mu);
  void occupiedLocked(const simVehicle& v, belegung& m) TALVOR_REQUIRES(mu);
  void markMeldersLocked(const std::string& block, bool erster, int64_t addr, int64_t dir,
                         double lo, double hi, belegung& m) TALVOR_REQUIRES(mu);
  belegung belegungLocked() TALVOR_REQUIRES(mu);
  std::vector<sirdal::driver::FeedbackEvent> diffLocked(belegung neu, base::Time jetzt)
      TALVOR_REQUIRES(mu);
  std::vector<sirdal::driver::FeedbackEvent> wiederholungLocked(
      const std::vector<sirdal::driver::FeedbackEvent>& schon, base::Time jetzt)
      TALVOR_REQUIRES(mu);
  void stoppen() TALVOR_EXCLUDES(mu);

  base::Clock& uhr_;
  std::map<std::string, std::vector<sirdal::driver::BusModule>> mods_ TALVOR_GUARDED_BY(mu);
  std::map<std::string, blockDaten> blocks_ TALVOR_GUARDED_BY(mu);
  std::vector<simVehicle> vehicles_ TALVOR_GUARDED_BY(mu);
  std::map<std::string, int64_t> turnouts_ TALVOR_GUARDED_BY(mu);
  FollowerWeichenTopo weichen_ TALVOR_GUARDED_BY(mu);
  belegung occ_ TALVOR_GUARDED_BY(mu);
  bool power_ TALVOR_GUARDED_BY(mu) = true;
  std::vector<follower::FollowerDrehscheibe> drehscheiben_ TALVOR_GUARDED_BY(mu);
  std::map<std::string, follower::FollowerEndlagen> endlagen_ TALVOR_GUARDED_BY(mu);
  std::map<std::string, int64_t> lagen_ TALVOR_GUARDED_BY(mu);
  int64_t ticks_ TALVOR_GUARDED_BY(mu) = 0;
  std::weak_ptr<simdrv::Sink> sink_ TALVOR_GUARDED_BY(mu);
  std::map<std::string, base::Duration> schaltzeiten_ TALVOR_GUARDED_BY(mu);
  std::map<std::string, base::Duration> umlaufBis_ TALVOR_GUARDED_BY(mu);  // monotonic
  std::vector<simAuffahrt> auffahrten_ TALVOR_GUARDED_BY(mu);
  // The tick task: started once, stopped once.
  base::Chan<base::Unit> stopSignal_ = base::Chan<base::Unit>::make(0);
  base::TaskGroup tasks_;
};

using simTickMelden =
    std::function<void(base::Time stamp, base::Time begonnen, base::Duration dauer)>;
std::function<void()> startSimWorld(std::shared_ptr<simWorld> world,
                                    std::shared_ptr<simdrv::Driver> driver, simTickMelden onTick);

// The debug view of the wire state; null without a world.
json::Value weichenDump(simWorld* world);

// The world of a dry run built from a project copy and started: the map, its turnout and
// turntable positions, the placed trains; `stop` ends its tick.
struct simWeltGebaut {
  std::shared_ptr<simWorld> welt;
  std::function<void()> stop;
};
simWeltGebaut simWeltErrichten(Server& s, const project::File& p,
                               std::shared_ptr<simdrv::Driver> driver, simTickMelden onTick)
    TALVOR_EXCLUDES(s.mu);

// The seams of the running server while a world exists (`simWorld` set):
// the recorded position of a turnout or turntable reaches the world (after the central lock);
void simWeltWeicheLegen(Server& s, const std::string& id, int64_t pos) TALVOR_EXCLUDES(s.mu);
// the engine's map adoption hands the world its new map with the stored positions;
void simTopoNachziehenLocked(Server& s, const follower::FollowerTopo& topo) TALVOR_REQUIRES(s.mu);
// and its debug view shows the wire state ("simWeichen"; null without a world).
json::Value simWeichenDumpLocked(Server& s) TALVOR_REQUIRES(s.mu);

}  // namespace talvor::server
