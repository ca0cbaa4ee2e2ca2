// Departures that wait for a plan's release: whether a new drive order must wait, the waiting
// trains for the snapshot, a plan's release, and the watch that lets no train wait forever.
// Everything runs in the follower engine task, which owns the orders and the train states.
#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "server/ablauf/ablauf.h"

namespace talvor::server {

namespace {

// Counted from the order's FreigabeSeit and compared with >=, so a wait begun at 12:00:00 ends at
// 12:01:00 exactly.
constexpr base::Duration kFreigabeFrist = std::chrono::seconds(60);

// Gives the empty string for an unknown train or one without a block, so callers never get a bare
// "block:" prefix.
std::string blockVon(const follower::ZugStaende& trainSt, const std::string& zug) {
  auto st = trainSt.find(zug);
  if (st == trainSt.end() || st->second.BlockID.empty()) return "";
  return "block:" + st->second.BlockID;
}

}  // namespace

// Copies the class and the engine's presence under the read lock and asks the engine only after
// releasing it, since ablaufBrauchtFreigabe must be entered without the central lock. A train
// missing from the project is asked about with an empty class.
bool Ablauf::ablaufNochZustaendig(const std::string& zug, const follower::ZugStaende& trainSt) {
  const std::string block = blockVon(trainSt, zug);
  bool werkDa = false;
  std::string gattung;
  {
    base::ReadOnlyLock lock(s_.mu);
    werkDa = werk_ != nullptr;
    for (const project::Train& t : s_.project.Trains)
      if (t.ID == zug) {
        gattung = t.Gattung;
        break;
      }
  }
  if (!werkDa) return false;
  return ablaufBrauchtFreigabe(block, zug, gattung);
}

// Wraps the block in a one-train state map, so a new order and the later watch get their answer
// from the same check.
bool Ablauf::ablaufFreigabeNoetig(const std::string& zug, const std::string& block) {
  follower::ZugStaende st;
  if (!block.empty()) st[zug].BlockID = block;
  return ablaufNochZustaendig(zug, st);
}

bool Ablauf::ablaufWerkDa() {
  base::ReadOnlyLock lock(s_.mu);
  return werk_ != nullptr;
}

std::map<std::string, std::string> Ablauf::ablaufZugGattungen() {
  std::map<std::string, std::string> aus;
  base::ReadOnlyLock lock(s_.mu);
  // With a repeated id the first train wins, as in the search loop of ablaufNochZustaendig.
  for (const project::Train& t : s_.project.Trains) aus.try_emplace(t.ID, t.Gattung);
  return aus;
}

std::vector<ablauf::Abfahrt> Ablauf::ablaufWartende(
    const std::map<std::string, follower::goOrder>& orders, const follower::ZugStaende& trainSt,
    const std::map<std::string, std::string>& gattungen) {
  std::vector<ablauf::Abfahrt> aus;
  for (const auto& [zug, o] : orders) {
    if (!o.FreigabeWartet) continue;
    auto g = gattungen.find(zug);
    aus.push_back({.ZugID = zug,
                   .Gattung = g == gattungen.end() ? "" : g->second,
                   .Block = blockVon(trainSt, zug),
                   .Seit = o.FreigabeSeit});
  }
  // The order map is sorted already; the sort keeps the promise if it ever is not.
  std::stable_sort(aus.begin(), aus.end(), [](const ablauf::Abfahrt& a, const ablauf::Abfahrt& b) {
    return a.ZugID < b.ZugID;
  });
  return aus;
}

void Ablauf::ablaufFreigeben(const std::string& zug,
                             std::map<std::string, follower::goOrder>& orders,
                             const ablauf::Schreibwunsch& w) {
  auto o = orders.find(zug);
  // Once the flag is cleared, a repeated release of the same order ends here, without a second
  // trace or log line.
  if (o == orders.end() || !o->second.FreigabeWartet) return;
  o->second.FreigabeWartet = false;
  ablaufSpurWunsch(w, satz::S("freigabe"), true, s_.clock().now());
  s_.logf("Ablaufsteuerung: Abfahrt von Zug %s freigegeben — Ablauf „%s“ / %s.", zug, w.PlanName,
          w.Baustein);
}

void Ablauf::ablaufFreigabeWacht(std::map<std::string, follower::goOrder>& orders,
                                 const follower::ZugStaende& trainSt, base::Time now) {
  std::optional<bool> werkDa;
  for (auto& [zug, o] : orders) {
    if (!o.FreigabeWartet) continue;
    // Asked at most once per pass and only when an order waits, so a pass without waiting trains
    // takes no lock.
    if (!werkDa) werkDa = ablaufWerkDa();
    std::string grund;
    // The limit comes first, so it ends the wait even when a plan still claims the train. An unset
    // start time skips it, and only the checks below can then let the train go.
    if (!o.FreigabeSeit.isZero() && now.sub(o.FreigabeSeit) >= kFreigabeFrist) {
      grund = base::sprintf("kein Ablauf hat innerhalb von %v freigegeben", kFreigabeFrist);
    } else if (!*werkDa) {
      grund = "die Ablaufsteuerung läuft gerade nicht";
    } else if (ablaufNochZustaendig(zug, trainSt)) {
      continue;
    } else {
      grund = "kein laufender Ablauf ist dafür noch zuständig";
    }
    o.FreigabeWartet = false;
    s_.logf("Ablaufsteuerung: Zug %s fährt ohne Freigabe los — %s.", zug, grund);
  }
}

}  // namespace talvor::server
