// Where the running server meets a dry run's layout adaptations: the plan copies it hands out
// (browsers, driving map, sensor overview, switching runs) and the driving map the engine gets.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "follower/topo.h"
#include "project/file.h"
#include "server/server.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/dravobus/records.h"

namespace talvor::server {

// A dry run is active; the caller must not hold the central lock.
bool simActive(Server& s) TALVOR_EXCLUDES(s.mu);

// Adapts a copy of the open project's plan model for a running dry run: unbinds missing
// feedback devices, and in simplified mode lends switching and sensor addresses. Outside a dry
// run nothing changes.
void simPlanFuerTrockenbetrieb(Server& s, json::Value& model) TALVOR_EXCLUDES(s.mu);

// Prepares a driving map for the dry run against these interfaces: sensors of missing devices
// become device-less and, in simplified mode, blocks without a sensor get a virtual one.
void simTopoVorbereiten(Server& s, follower::FollowerTopo* topo,
                        const std::vector<project::Interface>& itfs) TALVOR_EXCLUDES(s.mu);

// In a dry run, prepares a newly computed driving map before the engine gets it, against the
// open project's interfaces.
void simTopoFuerEngine(Server& s, follower::FollowerTopo& topo) TALVOR_EXCLUDES(s.mu);

// Logs how many turnouts and signals of the model would borrow a switching address.
void simAdressenMelden(Server& s, const json::Value& model);

// The version tag's suffix of a plan served now: "+sim" in a dry run, "+sim+adr" in a
// simplified one, else empty.
std::string simPlanKennungLocked(Server& s) TALVOR_REQUIRES(s.mu);

// Puts a train of the project on the virtual layout by hand (nose end 0 or 1, front cm
// optional), or takes it off; the error in German on refusal.
base::Result<void> simAufgleisen(Server& s, const std::string& zug, const std::string& block,
                                 int64_t nase, std::optional<double> cm) TALVOR_EXCLUDES(s.mu);
base::Result<void> simAbgleisen(Server& s, const std::string& zug) TALVOR_EXCLUDES(s.mu);

// Holds one of the server's dry-run tokens (`simWechsel`, `simBoosterReihe`) while it lives.
class simMarke {
 public:
  explicit simMarke(base::Chan<base::Unit> token) : token_(std::move(token)) { token_.send({}); }
  ~simMarke() { (void)token_.recv(); }
  simMarke(const simMarke&) = delete;
  simMarke& operator=(const simMarke&) = delete;

 private:
  base::Chan<base::Unit> token_;
};

// --- The world change ---
// One change at a time: a second request waits for the first (the change's token, a channel
// of capacity 1 taken before any lock and held throughout) and then finds its outcome. A lock
// cannot be held that long: the change runs through parts whose locks must be taken alone.
// The central lock is held only for the checks, the disconnection's bookkeeping, the copy's
// save and the switch-over.

// Enters the dry run: on a copy of the open project in the workspace folder, or, for a project
// folder, on the shared plan with operation state and logbook in its "sim" branch. Returns the
// copy's path or the project folder.
base::Result<std::string> simEnter(Server& s) TALVOR_EXCLUDES(s.mu);
// Leaves the dry run: the real project loaded again, the hardware offline.
base::Result<void> simLeave(Server& s) TALVOR_EXCLUDES(s.mu);
// What leaving would discard: the stations, locomotives, wagons and trains the dry run added,
// changed or removed against the real project, each {"art", "name", "wie"}.
base::Result<json::Value> simVerworfen(Server& s) TALVOR_EXCLUDES(s.mu);
// Before a project change: leaves a running dry run ("%s: die Simulation ließ sich nicht
// verlassen — %w" on failure); nothing without one.
base::Result<void> simVorProjektwechsel(Server& s, std::string_view label) TALVOR_EXCLUDES(s.mu);

// The server stops: a running dry run's ticks end.
void simBeenden(Server& s) TALVOR_EXCLUDES(s.mu);

// The hardware-off road for a world change: the switch off with the mfx and transfer-table
// state forgotten, the statuses reset, the streams reconciled, and the Dravo devices of `itfs`
// told to close (outside stations end through their drivers).
void hardwareTrennen(Server& s, const std::vector<project::Interface>& itfs) TALVOR_EXCLUDES(s.mu);

// The first enabled interface of the project whose status says online: its trimmed name, else
// its id.
std::optional<std::string> interfaceAmDrahtLocked(Server& s) TALVOR_REQUIRES(s.mu);
// The first locomotive whose last speed step is above 0: its name, else "Lok %d"; "" for none.
std::string fahrendeLokLocked(Server& s) TALVOR_REQUIRES(s.mu);

// --- Hooks of the running server ---
// The virtual world's train-to-block map as JSON; null outside a dry run.
json::Raw simWorldTrainBlocks(Server& s) TALVOR_EXCLUDES(s.mu);
// The hardware switch-on in a dry run: every enabled interface online, no device contacted;
// (online, total).
std::pair<int, int> hardwareOnlineSim(Server& s, const std::vector<project::Interface>& itfs)
    TALVOR_EXCLUDES(s.mu);
// Mirrors a placement into the virtual world (an empty block takes the train off).
void simAufstellungSpiegeln(Server& s, const std::string& zug, const std::string& block,
                            std::optional<int64_t> orient, std::optional<double> posCm)
    TALVOR_EXCLUDES(s.mu);

// --- Simulated boosters ---
// The virtual module bus of the dry-run project: its drive device with the plan's boosters
// (in simplified mode a default one when the plan has none).
std::map<std::string, std::shared_ptr<const sirdal::dravobus::State>> simBusInventar(
    const project::File& p, bool mitVorgabe);
std::vector<sirdal::dravobus::Module> simBoosterAusPlan(const project::File& p);
sirdal::dravobus::Module simBoosterModul(int64_t typ, int64_t adresse, const std::string& name);
// Switches one virtual booster's channels, records the reading and takes it over.
base::Result<sirdal::dravobus::State> simBoosterSchalten(Server& s, const std::string& itf,
                                                         const sirdal::dravobus::ChannelCommand& c)
    TALVOR_EXCLUDES(s.mu);
base::Result<sirdal::dravobus::State> simBoosterAlleSchalten(Server& s, const std::string& itf,
                                                             bool an) TALVOR_EXCLUDES(s.mu);
// The world's track power follows whether track power is known off.
void simWeltStromNachfuehren(Server& s) TALVOR_EXCLUDES(s.mu);
// Records the virtual bus states as fresh booster readings.
void simBoosterMessungAuffrischen(Server& s) TALVOR_EXCLUDES(s.mu);
// Starts the 2 s booster tick; the returned function ends it (once), then calls `weltStop`.
std::function<void()> simBoosterTaktStarten(Server& s, std::function<void()> weltStop);

// The dry-run routes: state, putting trains on and taking them off.
void registerSimRoutes(Server& s, http::ServeMux& mux);

// Fills the slots of the other areas that the dry run answers.
void simAnschliessen(Server& s);

}  // namespace talvor::server
