// The node devices (Pravik switching controllers) as the server reaches them: the finders of
// their six capability interfaces, the device of a request, the node list cache with its shared
// reads, and the write path that drops a device's cached list once at its end.
//
// Locking: the cache, the lists last written and the read bookkeeping are guarded by the central
// lock, held only for table steps; no driver call, no count of the command-list counter and no
// call of the map, model or turnout hooks happens under it. Lists handed out are copies. A read
// runs in the area's task group on a 30 s context of its own; at most one per device, and those
// who want the list meanwhile wait on its completion signal, each bounded by its own context.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/http/handler.h"
#include "base/http/response_writer.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/time.h"
#include "gleisgeometrie/signalsystem.h"
#include "server/pravik/ableitung.h"
#include "server/pravik/wache.h"
#include "server/server.h"
#include "server/sperren.h"
#include "sirdal/driver/pravik.h"

namespace talvor::server {

inline constexpr base::Duration kPravikLeseFrist = std::chrono::seconds(30);
inline constexpr base::Duration kPravikLesePause = std::chrono::milliseconds(250);
inline constexpr int kPravikLeseVersuche = 3;
inline constexpr int kPravikLeseDurchlaeufe = 4;

struct pravikNodesCacheEintrag {
  std::vector<sirdal::driver::PravikNode> nodes;
  base::Time at;
  std::map<std::string, std::string> gemeldet;
};

// One read in progress, shared by everybody who waits for it. The fields below `fertig` are
// final once it is closed.
struct pravikLesung {
  base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
  uint64_t gen = 0;
  uint64_t konfigGen = 0;
  std::vector<sirdal::driver::PravikNode> nodes;
  bool voll = false;
  std::optional<base::Error> err;
};

struct pravikListenBuch {
  std::map<std::string, bool> angesagt;
  std::map<std::string, uint64_t> gen;
  std::map<std::string, uint64_t> konfigGen;
  uint64_t alleGen = 0;
  uint64_t alleKonfigGen = 0;
  std::map<std::string, std::shared_ptr<pravikLesung>> lesung;
};

struct pravikListe {
  std::vector<sirdal::driver::PravikNode> nodes;
  bool cached = false;
  bool complete = false;
};

// Hooks of the areas around; empty ones do nothing.
struct PravikNachbarn {
  // The switching-time model of a device (all devices for "") is stale.
  base::Slot<void(const std::string& id, bool)> pvModellAlt{"pvModellAlt"};
  // Derives the turnout addresses from the node lists again.
  base::Slot<void()> pvWeichenAnstossen{"pvWeichenAnstossen"};
};

class Pravik {
 public:
  explicit Pravik(Server& s);
  ~Pravik();
  Pravik(const Pravik&) = delete;
  Pravik& operator=(const Pravik&) = delete;
  // "/api/pravik/opstream".
  void registerRoutes(http::ServeMux& mux);
  void handleOpstream(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // --- Inspector: bus overview, node list, switching (inspektor.cpp)
  void registerInspektorRoutes(http::ServeMux& mux);
  void handleBoards(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu, pravikMu_);
  void handleScan(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu, pravikMu_);
  void handleNodeConfig(http::ResponseWriter& w, http::Request& r)
      TALVOR_EXCLUDES(s_.mu, pravikMu_);
  void handleCommands(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu, pravikMu_);
  void handleNodes(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleSwitch(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleBusApply(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu, pravikMu_);
  // Applies one bus configuration; stops at the first write that fails.
  base::Result<void> pravikApply(const base::Context& ctx, sirdal::driver::pravikWriter& writer,
                                 sirdal::driver::pravikSwitcher& sw, const pravikBus& eintrag,
                                 const pravikApplyRequest& req, const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(s_.mu, pravikMu_);
  // Stores a scan and derives the turnout addresses again.
  void cachePravikBoards(const std::string& id, std::vector<pravikBus> buses)
      TALVOR_EXCLUDES(pravikMu_);
  std::optional<std::vector<pravikBus>> cachedPravikBoards(const std::string& id)
      TALVOR_EXCLUDES(pravikMu_);
  pravikBoardsTabelle pravikBoardsSnapshot() TALVOR_EXCLUDES(pravikMu_);
  void pravikBoardsVerwerfen(const std::string& id) TALVOR_EXCLUDES(pravikMu_);
  // The layout and modules of the device's buses; with `bus` > 0 only that bus is asked, the
  // others come from the cache where it has them.
  base::Result<std::vector<pravikBus>> pravikScanBuses(const base::Context& ctx, bool force,
                                                       int64_t bus,
                                                       const sirdal::driver::Device& dev)
      TALVOR_EXCLUDES(pravikMu_);
  // Derives the turnout node addresses from the module cables in a task of its own.
  void pvWeichenAnstossen();
  void pvWeichenAbleiten() TALVOR_EXCLUDES(s_.mu, pravikMu_);
  // Reads node list and, when not cached, bus layout of every node device, one task each.
  void pravikNodesVorladen() TALVOR_EXCLUDES(s_.mu);
  // Starts the target watch's supervisor.
  void start();
  // Ends the reads in progress and the watch and joins them.
  void stop();
  void aufgabeStarten(std::function<void(base::Context)> fn) { aufgaben_.go(std::move(fn)); }
  pvWache& wache() { return wache_; }

  std::shared_ptr<sirdal::driver::pravikSwitcher> pravikSwitcherFor(
      const sirdal::driver::Device& dev);
  std::shared_ptr<sirdal::driver::pravikWriter> pravikWriterFor(const sirdal::driver::Device& dev);
  std::shared_ptr<sirdal::driver::pravikConfigurer> pravikConfigurerFor(
      const sirdal::driver::Device& dev);
  std::shared_ptr<sirdal::driver::pravikBusScanner> pravikBusScannerFor(
      const sirdal::driver::Device& dev);
  std::shared_ptr<sirdal::driver::pravikLEDDriver> pravikLEDFor(const sirdal::driver::Device& dev);
  std::shared_ptr<sirdal::driver::pravikLiveReader> pravikLiveFor(
      const sirdal::driver::Device& dev);

  // The node device of a request; without one the request was answered with 400 as plain text.
  std::optional<sirdal::driver::Device> pravikDevice(http::ResponseWriter& w, std::string_view id)
      TALVOR_EXCLUDES(s_.mu);

  // A copy of the cached list of `id`; none when the cache holds no list for it.
  std::optional<std::vector<sirdal::driver::PravikNode>> pravikNodesCacheLesen(
      const std::string& id) TALVOR_EXCLUDES(s_.mu);
  // Writes a complete list read from the device; false when nothing was written (no id, an
  // empty list, or the list was dropped since generation `startGen`).
  bool pravikNodesCacheSchreibenAb(const std::string& id,
                                   const std::vector<sirdal::driver::PravikNode>& nodes,
                                   std::optional<uint64_t> startGen) TALVOR_EXCLUDES(s_.mu);
  // Drops the cached list of `id` (every device's for ""); `konfigGeaendert`: the device's
  // nodes, modules or LED nodes were changed, not only states.
  void pravikNodesCacheVerwerfenMit(const std::string& id, bool konfigGeaendert)
      TALVOR_EXCLUDES(s_.mu);
  // The server switched a node: the cached list follows without a new read.
  void pravikKnotenZustandSetzen(const std::string& id, int64_t adresse, int64_t zustand)
      TALVOR_EXCLUDES(s_.mu);
  // The node list of a device from the cache or from a shared read.
  base::Result<pravikListe> pravikListeLesenVoll(
      const base::Context& ctx, const std::string& id,
      std::shared_ptr<sirdal::driver::pravikSwitcher> switcher, bool fresh,
      const sirdal::driver::Device& dev) TALVOR_EXCLUDES(s_.mu);

  // The notes the turnout derivation reported about the cached list of `id`.
  std::map<std::string, std::string> gemeldet(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  void gemeldetSetzen(const std::string& id, const std::string& schluessel, std::string text)
      TALVOR_EXCLUDES(s_.mu);

  // The cached lists as the driving map reads them, by interface id.
  std::map<std::string, std::vector<gleisgeometrie::Schaltknoten>> karteKnoten()
      TALVOR_EXCLUDES(s_.mu);

  // The node list last written to the cache for `id`; empty when none.
  std::vector<sirdal::driver::PravikNode> pravikKnotenZuletzt(const std::string& id)
      TALVOR_EXCLUDES(s_.mu);

  // Fills the node ways of the areas around: the turnouts' and signals' node sends through the
  // funnel, the model's stale mark, the connect time noted for the watch.
  void anschliessen();

  PravikNachbarn nachbarn;

 private:
  struct lesen {
    std::vector<sirdal::driver::PravikNode> nodes;
    bool voll = false;
  };
  uint64_t genLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);
  uint64_t konfigGenLocked(const std::string& id) TALVOR_REQUIRES(s_.mu);
  base::Result<lesen> pravikNodesLesen(sirdal::driver::pravikSwitcher& sw, const base::Context& ctx,
                                       const sirdal::driver::Device& dev);
  base::Result<lesen> pravikNodesLesenMitGeduld(sirdal::driver::pravikSwitcher& sw,
                                                const base::Context& ctx,
                                                const sirdal::driver::Device& dev);
  void pravikLesungLaufen(const base::Context& gruppe, const std::string& id,
                          std::shared_ptr<sirdal::driver::pravikSwitcher> sw,
                          std::shared_ptr<pravikLesung> lesung, sirdal::driver::Device dev)
      TALVOR_EXCLUDES(s_.mu);
  void modellAlt(const std::string& id);
  void vorladen(const base::Context& gruppe, const std::string& id) TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  std::map<std::string, pravikNodesCacheEintrag> pravikNodesCache_ TALVOR_GUARDED_BY(s_.mu);
  std::map<std::string, std::vector<sirdal::driver::PravikNode>> pravikKnotenZuletzt_
      TALVOR_GUARDED_BY(s_.mu);
  pravikListenBuch pravikListen_ TALVOR_GUARDED_BY(s_.mu);
  pvWache wache_{s_};
  // Guards the boards and catalogue caches only; nothing is called while it is held.
  base::Mutex pravikMu_{"pravikMu", kRangPravikCache};
  pravikBoardsTabelle pravikBoards_ TALVOR_GUARDED_BY(pravikMu_);
  std::map<std::string, std::vector<sirdal::driver::PravikCommand>> pravikCatalog_
      TALVOR_GUARDED_BY(pravikMu_);
  std::set<std::string> applyLaufend_ TALVOR_GUARDED_BY(pravikMu_);
  base::TaskGroup aufgaben_;  // last: stopped before the tables go
};

// Equal in every field but the state and the delay in milliseconds.
bool pravikListeGleich(const std::vector<sirdal::driver::PravikNode>& a,
                       const std::vector<sirdal::driver::PravikNode>& b);

// The writes of one request or job to a device; it remembers whether a node's configuration or
// name was written, so that its end drops the device's cached list exactly once.
class pravikSchreibBahn final : public sirdal::driver::pravikWriter {
 public:
  explicit pravikSchreibBahn(std::shared_ptr<sirdal::driver::pravikWriter> writer)
      : writer_(std::move(writer)) {}
  bool geschrieben = false;

  base::Result<void> BusSet(const sirdal::driver::Ctx& ctx, sirdal::driver::Device dev, int64_t bus,
                            int64_t laenge, std::vector<std::string> arten) override;
  base::Result<sirdal::driver::DimmStand> DimmGet(const sirdal::driver::Ctx& ctx,
                                                  sirdal::driver::Device dev) override;
  base::Result<void> DimmSet(const sirdal::driver::Ctx& ctx, sirdal::driver::Device dev,
                             int64_t global, std::map<int64_t, int64_t> stufen) override;
  base::Result<void> SetNodeConfig(const sirdal::driver::Ctx& ctx, sirdal::driver::Device dev,
                                   int64_t ausgang, int64_t kommando, int64_t delayRaw,
                                   int64_t adresse) override;
  base::Result<void> SetNodeName(const sirdal::driver::Ctx& ctx, sirdal::driver::Device dev,
                                 int64_t adresse, std::string name) override;
  base::Result<void> SetOperatorName(const sirdal::driver::Ctx& ctx, sirdal::driver::Device dev,
                                     int64_t bus, int64_t modul, std::string name) override;

 private:
  std::shared_ptr<sirdal::driver::pravikWriter> writer_;
};

// The end step of a handler that wrote through `bahn`: drops the cached list once.
void pravikSchreibBahnEnde(Pravik& p, const std::string& id, pravikSchreibBahn* bahn);

}  // namespace talvor::server
