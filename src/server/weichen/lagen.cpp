// Stored turnout positions ("turnoutPos" of the project), their two routes, the pruning after a
// track-plan change, and the refusal of commands to fixed turnouts.
#include <iterator>
#include <set>

#include "base/json_record.h"
#include "base/knoten.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/projekt/lauf.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

// Records of this file only (their codecs need names outside an unnamed namespace).
namespace weichen_lagen_intern {

// `pos` is optional so that a missing position can be told from position 0, which is valid.
struct turnoutReportRequest {
  std::string id;
  std::optional<int64_t> pos;
};
TALVOR_JSON_DECLARE(turnoutReportRequest);
TALVOR_JSON_FIELDS(turnoutReportRequest, TALVOR_FIELD(id, "id"), TALVOR_FIELD(pos, "pos"));

struct turnoutReportAntwort {
  bool ok = true;
  std::string id;
  int64_t pos = 0;
};
TALVOR_JSON_DECLARE(turnoutReportAntwort);
TALVOR_JSON_FIELDS(turnoutReportAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(id, "id"),
                   TALVOR_FIELD(pos, "pos"));

struct positionenAntwort {
  json::Map<std::string, int64_t> positions;
};
TALVOR_JSON_DECLARE(positionenAntwort);
TALVOR_JSON_FIELDS(positionenAntwort, TALVOR_FIELD(positions, "positions"));

constexpr std::string_view kReportFehler =
    "id + pos (0..99) erforderlich — pos ist der ROHE Stellungs-Index";

}  // namespace weichen_lagen_intern

using namespace weichen_lagen_intern;

// Stores the position under the central lock and tells the neighbours after releasing it, so their
// callbacks can take locks of their own.
void Weichen::recordTurnoutPos(std::string_view idRoh, int64_t pos) {
  // Every look-up trims the id, so the store does too: " W1" and "W1" are one turnout.
  const std::string id(base::trimSpace(idRoh));
  // An empty id or a negative position is dropped silently; neither the store nor a neighbour
  // hears of it.
  if (id.empty() || pos < 0) return;
  bool geaendert = false;
  {
    base::MutexLock lock(s_.mu);
    project::LagenKarte& lagen = s_.project.TurnoutPos;
    auto it = lagen.find(id);
    geaendert = it == lagen.end() || it->second != pos;
    // An unchanged position leaves the stand, so the tick's copies need no new look.
    if (it == lagen.end())
      lagen.emplace(id, pos);
    else if (geaendert)
      lagen.setzen(it, pos);
  }
  // Called even when the position is unchanged, unlike the broadcast, the save and the simulation
  // below, which follow only a real change.
  if (nachbarn.sollSetzen) nachbarn.sollSetzen(id, pos);
  if (!geaendert) return;
  if (nachbarn.followerBroadcastTurnout) nachbarn.followerBroadcastTurnout(id, pos);
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  if (nachbarn.simWeltWeiche) nachbarn.simWeltWeiche(id, pos);
}

// Returns a full copy, so the caller can work on it without the lock.
std::map<std::string, int64_t> Weichen::turnoutPosSnapshot() {
  base::ReadOnlyLock lock(s_.mu);
  return {s_.project.TurnoutPos.begin(), s_.project.TurnoutPos.end()};
}

// Refreshes the caller's own map and returns the stand it now matches. The caller passes that
// number back next time: if it held stand 7 and the store is still at 7, a release build leaves
// the map untouched.
uint64_t Weichen::turnoutPosSnapshotIn(std::map<std::string, int64_t>& lagen, uint64_t schonDa) {
  base::ReadOnlyLock lock(s_.mu);
  // Read under the same lock as the entries, so number and content belong together.
  const uint64_t stand = s_.project.TurnoutPos.stand();
#ifdef NDEBUG
  if (stand == schonDa) return stand;
#else
  // Debug builds fill it anyway: the caller checks its own copy by it.
  (void)schonDa;
#endif
  base::angleichen(lagen, s_.project.TurnoutPos);
  return stand;
}

// Removes positions of turnouts that the plan no longer contains. With W1 and W2 stored and only
// W1 in the plan, W2 goes. The caller must hold the central lock.
void Weichen::pruneTurnoutTruthLocked(const project::TrackPlan& plan) {
  s_.mu.assertHeld();
  project::LagenKarte& lagen = s_.project.TurnoutPos;
  // Without a readable model there is nothing to compare with, so the store stays as it is.
  if (lagen.empty() || !plan.Model.isObject()) return;
  const json::Value* insts = plan.Model.find("insts");
  if (!insts || !insts->isArray()) return;
  std::set<std::string> ids;
  for (const json::Value& inst : insts->asArray()) {
    if (!inst.isObject()) continue;
    // Plan objects of each kind are collected, not only turnouts. An entry without a usable id is
    // passed over.
    if (const json::Value* id = inst.find("id"))
      if (std::optional<std::string> k = planKennung(*id)) ids.insert(std::move(*k));
  }
  // An empty or unreadable plan never wipes the store.
  if (ids.empty()) return;
  // Erased one by one: the stand changes only where an entry goes.
  for (auto it = lagen.begin(); it != lagen.end();)
    it = ids.contains(it->first) ? std::next(it) : lagen.erase(it);
}

void Weichen::handleTurnoutReport(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  turnoutReportRequest req;
  if (!koerperLesen(w, r, req, kWeichenKoerperHoechstens)) return;
  // Trimmed here as well, so that an id of blanks is refused and the answer names the id as it is
  // stored.
  const std::string id(base::trimSpace(req.id));
  // Positions 0 to 99 pass; 100, a negative one or a missing one gets status 400.
  if (id.empty() || !req.pos || *req.pos < 0 || *req.pos > 99)
    return textAntwort(w, 400, kReportFehler);
  recordTurnoutPos(id, *req.pos);
  writeJSON(w, turnoutReportAntwort{true, id, *req.pos});
}

void Weichen::handleTurnoutPositions(http::ResponseWriter& w, http::Request&) {
  positionenAntwort a{json::Map<std::string, int64_t>::makeEmpty()};
  // Works on the snapshot, so the lock is not held while the answer is built and written.
  for (auto& [id, pos] : turnoutPosSnapshot()) a.positions[id] = pos;
  writeJSON(w, a);
}

// True means the refusal has already been written and the caller must not answer again; false lets
// the command go on.
bool Weichen::weicheFestAblehnen(http::ResponseWriter& w, std::string_view turnoutId,
                                 std::string_view itf, int64_t adresse) {
  // Carried out of the locked block so that logging and writing happen without the central lock.
  std::optional<festErgebnis> fest;
  {
    base::MutexLock lock(s_.mu);
    fest = turnoutFestLocked(turnoutId, itf, adresse);
  }
  if (!fest) return false;
  s_.logf("Weiche %s ist festgelegt — Schaltbefehl abgelehnt.", fest->name);
  writeJSONError(w, 409, "turnout_fixed",
                 fest->name + " ist festgelegt — nicht schaltbar. Aufheben: Bearbeiten → Weiche "
                              "→ „Festgelegt“.");
  return true;
}

// Looks for a fixed turnout in the track topology, by id if one is given, otherwise by interface
// and address. The first match decides. The topology text is parsed anew on each call, with the
// lock held.
std::optional<Weichen::festErgebnis> Weichen::turnoutFestLocked(std::string_view turnoutIdRoh,
                                                               std::string_view itf,
                                                               int64_t adresse) {
  s_.mu.assertHeld();
  // With no topology, or one that cannot be parsed, no turnout counts as fixed and commands are
  // let through.
  if (s_.followerTopoJSON.empty()) return std::nullopt;
  gleisgeometrie::FahrKarte karte;
  if (!json::unmarshal(s_.followerTopoJSON, karte)) return std::nullopt;
  const std::string_view turnoutId = base::trimSpace(turnoutIdRoh);
  for (const gleisgeometrie::KartenBlock& b : karte.Blocks)
    for (const auto& ende : b.Ends)
      for (const gleisgeometrie::KartenHop& hop : ende)
        for (const gleisgeometrie::ViaEintrag& v : hop.Via) {
          if (!v.Fest) continue;
          // A given id decides alone, even if interface and address would fit another turnout.
          // Without an id both the interface and an address of 0 or more are needed, so a command
          // with address -1 never matches by accident.
          const bool passt = !turnoutId.empty()
                                 ? v.ID == turnoutId
                                 : !base::trimSpace(itf).empty() && v.Itf == itf && adresse >= 0 &&
                                       v.Addr == adresse;
          if (!passt) continue;
          std::string name(base::trimSpace(v.Name));
          // The name goes into the log and the refusal, so a turnout without one is called by its
          // id, such as "Weiche W1".
          if (name.empty()) name = "Weiche " + v.ID;
          return festErgebnis{std::move(name), *v.Fest};
        }
  return std::nullopt;
}

}  // namespace talvor::server
