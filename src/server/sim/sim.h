// Where the running server meets a dry run's layout adaptations: the plan copies it hands out
// (browsers, driving map, sensor overview, switching runs) and the driving map the engine gets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http/handler.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "follower/topo.h"
#include "project/file.h"
#include "server/server.h"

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

// The dry-run routes: state, putting trains on and taking them off.
void registerSimRoutes(Server& s, http::ServeMux& mux);

// Fills the slots of the other areas that the dry run answers.
void simAnschliessen(Server& s);

}  // namespace talvor::server
