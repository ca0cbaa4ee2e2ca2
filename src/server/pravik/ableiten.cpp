// The background runs of the node devices: the turnout addresses derived from the module
// cables after every plan revision, bus layout or node list change, and the preload of node
// list and bus layout when the hardware goes online.
#include "base/format.h"
#include "base/strings.h"
#include "server/gleisplan/plan.h"
#include "server/pravik/ableitung.h"
#include "server/pravik/pravik.h"
#include "server/treiber/treiber.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// One budget for both reads in vorladen: if the node list takes 15 seconds, the bus scan has 5
// left.
inline constexpr base::Duration kPravikVorladeFrist = std::chrono::seconds(20);

void Pravik::pvWeichenAnstossen() {
  // A trigger after the server stopped has nothing left to write to.
  aufgaben_.go([this](base::Context ctx) {
    if (!ctx.err()) pvWeichenAbleiten();
  });
}

// Works in three steps: collect bus layouts and node lists, change the plan model under s_.mu,
// then log and broadcast with the lock released. It uses what is already cached and leaves early
// when no device has both parts.
void Pravik::pvWeichenAbleiten() {
  pravikBoardsTabelle boards = pravikBoardsSnapshot();
  pravikKnotenTabelle nodes;
  for (const auto& [id, buses] : boards)
    if (std::optional<std::vector<drv::PravikNode>> n = pravikNodesCacheLesen(id))
      nodes[id] = std::move(*n);
  if (nodes.empty()) return;

  std::vector<std::string> melden;
  std::vector<std::string> aenderungen;
  // Starts as a success, so an error further down can only come from a failed bump.
  base::Result<int64_t> revision = 0;
  {
    base::MutexLock lock(s_.mu);
    json::Value& model = s_.project.TrackPlan.Model;
    if (!model.isObject()) return;
    pvAbleitung a = pvWeichenAdressen(model, boards, nodes);
    for (const pvWeicheLeer& l : a.leer) {
      // The node lists were collected before the lock was taken, so the entry may be gone by now.
      // find skips it, where operator[] would create an empty one.
      auto e = pravikNodesCache_.find(l.itf);
      if (e == pravikNodesCache_.end()) continue;
      // Remembers the last text per l.id, so repeated runs log a message only when it changes:
      // texts A, A, B, A give three log lines.
      std::string& gemeldet = e->second.gemeldet[l.id];
      if (gemeldet == l.text) continue;
      gemeldet = l.text;
      melden.push_back(l.text);
    }
    aenderungen = std::move(a.aenderungen);
    // A run without changes must not raise the revision, since a new plan revision triggers this
    // derivation again and it might never settle.
    if (!aenderungen.empty()) revision = s_.gleisplan().trackPlanBumpLocked();
  }
  for (const std::string& t : melden) s_.logf("Pravik-Vortell: %s", t);
  if (aenderungen.empty()) return;
  if (!revision) {
    s_.logf("Pravik-Vortell: Weichen-Adressen aus den Operator-Kabeln nicht gespeichert: %v",
            revision.error());
    return;
  }
  s_.logf(
      "Pravik-Vortell: %s — aus den Operator-Kabeln, der Sirdal hat es in den Gleisplan "
      "geschrieben (Revision %d).",
      base::join(aenderungen, "; "), *revision);
  s_.gleisplan().broadcastTrackPlanRevision(*revision);
}

// Copies the ids under the lock and reads the devices in separate tasks without it. Each task
// captures its id by value because the list is gone once this method returns.
void Pravik::pravikNodesVorladen() {
  std::vector<std::string> ids;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.DeviceID == drv::kProduktPravik) ids.push_back(i.ID);
  }
  for (const std::string& id : ids)
    aufgaben_.go([this, id](base::Context gruppe) { vorladen(gruppe, id); });
}

// Looks the interface up again by id, since the configuration may have changed before the task
// ran; a missing interface or switcher ends it silently. If the node list fails, the bus layout is
// not tried.
void Pravik::vorladen(const base::Context& gruppe, const std::string& id) {
  if (gruppe.err()) return;
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", id);
  if (!itf) return;
  const drv::Device dev = deviceFromInterface(*itf);
  std::shared_ptr<drv::pravikSwitcher> sw = pravikSwitcherFor(dev);
  if (!sw) return;
  // Derived from the group's context, so the reads end at the deadline or when the group is
  // cancelled, whichever comes first.
  base::WithCancel frist =
      base::withDeadline(gruppe, s_.clock().now().add(kPravikVorladeFrist), s_.clock());
  base::Result<pravikListe> liste = pravikListeLesenVoll(frist.ctx, id, sw, true, dev);
  if (!liste) {
    s_.logf(
        "Pravik-Vortell %s: Kommandoliste beim Verbinden nicht gelesen (%v) — der Inspektor "
        "holt sie bei Bedarf.",
        id, liste.error());
    frist.cancel();
    return;
  }
  s_.logf(
      "Pravik-Vortell %s: Kommandoliste beim Verbinden gelesen (%d Knoten) — der Inspektor "
      "zeigt sie sofort.",
      id, liste->nodes.size());
  // A layout already cached is kept without a scan. A failed scan is only logged, and the node
  // list read before it stays usable.
  if (!cachedPravikBoards(id)) {
    base::Result<std::vector<pravikBus>> scan = pravikScanBuses(frist.ctx, false, 0, dev);
    if (!scan) {
      s_.logf("Pravik-Vortell %s: Bus-Bestückung beim Verbinden nicht gelesen (%v).", id,
              scan.error());
    } else {
      cachePravikBoards(id, std::move(*scan));
    }
  }
  frist.cancel();
}

}  // namespace talvor::server
