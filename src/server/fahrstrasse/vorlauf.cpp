/*
 * Keeps the hops of an old route that still lie under a train's tail alive in its next route, and
 * words the refusals when turnouts under the train stand in the way. heckVorlauf picks those hops,
 * vorlaufUebernehmen copies their progress marks and vorlaufStart names the block before them. All
 * three count from the first unreleased hop, so releasedTo of the old route must not change
 * between the calls. altWeichenUnterDemZug then takes the lead-in as covered, while
 * heckWendeAbsage stands apart and repeats a route search.
 */
#include "server/fahrstrasse/vorlauf.h"

#include "fahrstrasse/heck.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "follower/halten.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/weichenbefehle.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/server.h"
#include "server/weichen/umstellen.h"

namespace talvor::server {

using follower::FollowerBlock;
using follower::FollowerHop;
using follower::FollowerVia;
using follower::heldRoute;
using follower::routeHop;

namespace {

const FollowerBlock* blockIn(const follower::FahrKarte& topo, const std::string& id) {
  auto it = topo.find(id);
  return it == topo.end() ? nullptr : &it->second;
}

// The head's distance from the end it came in by.
double kopfVonEinfahrt(const FollowerBlock& b, int64_t einfahrt, double posCm) {
  // Positions count from end 0: in a block of 200 cm, position 150 is 50 cm from end 1 and 150 cm
  // from end 0.
  return einfahrt == 1 ? b.CmLen - posCm : posCm;
}

}  // namespace

double reserveAus(double safeDistCm) { return safeDistCm > 0 ? safeDistCm : 20; }

// Returns a copy of the old hops from the first unreleased one up to the one the head stands in.
// Every doubtful input, such as an unknown block, no train length or another start block, gives an
// empty lead-in.
std::vector<routeHop> heckVorlauf(const heldRoute* alt, const std::string& start,
                                  const follower::followerTrainState* st,
                                  const follower::FahrKarte& topo, const routeHop& ersterHop,
                                  double zugCm, double safeDistCm) {
  if (!alt || !st || st->BlockID != start || alt->hops.empty()) return {};
  const int64_t letzter = static_cast<int64_t>(alt->hops.size()) - 1;
  int64_t b = std::min(letzter, alt->headHop);
  const int64_t erster = std::max<int64_t>(0, alt->releasedTo + 1);
  // The head may already stand in the next block while headHop still names the one before: with
  // headHop 1 and hop 2 in the start block, the search begins at 2.
  if (b + 1 <= letzter && b + 1 >= 0 && alt->hops[static_cast<size_t>(b + 1)].Block == start) ++b;
  int64_t gefunden = -1;
  // Searched backwards, so a block the route passes twice gives the later pass.
  for (int64_t i = b; i >= erster; --i)
    if (alt->hops[static_cast<size_t>(i)].Block == start) {
      gefunden = i;
      break;
    }
  if (gefunden < 0) return {};
  const routeHop& hop = alt->hops[static_cast<size_t>(gefunden)];
  const FollowerBlock* blk = blockIn(topo, start);
  const int64_t e = hop.ToEnd;
  if (!blk || e < 0 || static_cast<size_t>(e) >= blk->Ends.size()) return {};
  // Leaving through the end it came in by, the new route passes those turnouts itself.
  for (const FollowerHop& h : blk->Ends[static_cast<size_t>(e)])
    if (h.Block == ersterHop.Block && h.ToEnd == ersterHop.ToEnd) return {};
  if (zugCm <= 0 || blk->CmLen <= 0 || (e != 0 && e != 1)) return {};
  // A train of 120 cm with a reserve of 20 needs 140 cm behind its head; with the head 100 cm from
  // the entry, its tail still reaches out of the block.
  const bool heckRagtUeber = zugCm + reserveAus(safeDistCm) > kopfVonEinfahrt(*blk, e, st->PosCm);
  const auto frei = alt->einfahrtFrei.find(gefunden);
  // A missing mark counts as an entry not yet clear, so the hops stay booked in doubt.
  const bool heckHaeltStrasse = heckRagtUeber && (frei == alt->einfahrtFrei.end() || !frei->second);
  if (!heckHaeltStrasse) return {};
  return {alt->hops.begin() + erster, alt->hops.begin() + gefunden + 1};
}

// Puts the new route in the state of having driven its lead-in: head and confirmation stand on the
// last of the taken hops. The count must be the size of what heckVorlauf returned.
void vorlaufUebernehmen(heldRoute* neu, const heldRoute* alt, int64_t anzahl) {
  if (!neu || !alt || anzahl <= 0) return;
  neu->vorlauf = anzahl;
  neu->headHop = anzahl - 1;
  neu->confirmedTo = anzahl - 1;
  // Old and new hop numbers differ by the released part: with releasedTo 1, old hop 2 becomes new
  // hop 0.
  const int64_t versatz = std::max<int64_t>(0, alt->releasedTo + 1);
  for (int64_t i = 0; i < anzahl; ++i) {
    const int64_t j = i + versatz;
    if (auto it = alt->enteredAt.find(j); it != alt->enteredAt.end()) neu->enteredAt[i] = it->second;
    if (auto it = alt->einfahrtFrei.find(j); it != alt->einfahrtFrei.end() && it->second)
      neu->einfahrtFrei[i] = true;
  }
}

// With a lead-in the new route begins before the train's block: at the last released hop, or at
// the old origin when none was released.
std::string vorlaufStart(const heldRoute* alt, const std::string& start, int64_t anzahl) {
  if (anzahl <= 0 || !alt) return start;
  if (alt->releasedTo >= 0 && alt->releasedTo < static_cast<int64_t>(alt->hops.size()))
    return alt->hops[static_cast<size_t>(alt->releasedTo)].Block;
  return alt->from;
}

std::string altWeichenUnterDemZug(const fahrstrasse::dispatcher& d, const std::string& train,
                                  const heldRoute* alt, const std::vector<routeHop>& vorlauf,
                                  const follower::followerTrainState* st,
                                  const follower::FahrKarte& topo,
                                  const std::vector<routeHop>& fenster,
                                  const fahrstrasse::dispatchWorld& welt, double zugCm) {
  // Without a forward end or a length the body cannot be laid out behind the head, so no refusal
  // comes from here.
  if (!alt || !st || st->ForwardEnd < 0 || zugCm <= 0) return {};
  std::set<std::string> gedeckt;
  for (const auto* liste : {&vorlauf, &fenster})
    for (const routeHop& h : *liste)
      for (const FollowerVia& v : h.Via) gedeckt.insert(follower::turnoutKey(v));
  std::string namen;
  const double koerper = zugCm + reserveAus(welt.safeDistCm);
  for (size_t i = static_cast<size_t>(std::max<int64_t>(0, alt->releasedTo + 1)); i < alt->hops.size();
       ++i)
    for (const FollowerVia& v : alt->hops[i].Via) {
      const std::string key = follower::turnoutKey(v);
      if (gedeckt.contains(key)) continue;
      // Only turnouts still reserved for this train count; one released or held by another is
      // passed over.
      auto res = d.resTurnout.find(key);
      if (res == d.resTurnout.end() || res->second.owner != train) continue;
      // The covered set also serves as a list of those already checked, so a turnout on two hops
      // is named once.
      gedeckt.insert(key);
      if (fahrstrasse::koerperAufStrasse(topo, *st, welt.turnoutPos, {"w:" + key}, 16, koerper))
        namen += (namen.empty() ? "" : ", ") + turnoutLabel(v);
    }
  if (namen.empty()) return {};
  return "Der Zug steht noch auf Weichen seiner alten Fahrstraße (" + namen +
         ") — sie bleiben gebucht, solange er darauf steht. ✋ gibt den Weg voraus frei; ✋ noch "
         "einmal im Stand gibt auch die Weichen unter dem Zug frei.";
}

// With a lead-in of 2 hops the route is untouched while the head is still on hop 1, as
// vorlaufUebernehmen left it; without one, while headHop is negative and the train stands at the
// origin.
bool nochNichtAngetreten(const heldRoute* r, const std::string& block) {
  if (!r) return false;
  if (r->vorlauf > 0) {
    const int64_t h = r->vorlauf - 1;
    return r->headHop == h && h < static_cast<int64_t>(r->hops.size()) &&
           r->hops[static_cast<size_t>(h)].Block == block;
  }
  return r->headHop < 0 && r->from == block;
}

bool aktiv(const heldRoute* r) { return r && !r->angekommen; }

std::string heckWendeAbsage(Server& s, fahrstrasse::dispatcher& d, const std::string& train,
                            const follower::FahrKarte& topo, const fahrstrasse::dispatchWorld& welt,
                            const fahrstrasse::routeRequest& req, follower::torGrund& grund) {
  grund = {};
  if (welt.eigenesHeck.empty()) return {};
  // The second search runs on a copy in which the own tail occupies nothing; the caller's world
  // stays as it is and is still needed for the comparison below.
  fahrstrasse::dispatchWorld ohne = welt;
  for (const auto& [key, name] : welt.eigenesHeck) {
    ohne.turnoutOccupied.erase(key);
    ohne.turnoutKoerper.erase(key);
  }
  ohne.eigenesHeck.clear();
  const std::vector<routeHop> hops = fahrstrasse::findRoute(d, topo, ohne, req);
  std::vector<std::string> namen;
  for (const routeHop& h : hops)
    for (const FollowerVia& v : h.Via) {
      auto it = welt.eigenesHeck.find(follower::turnoutKey(v));
      // A turnout under the tail that already lies right is no obstacle and is not named.
      if (it == welt.eigenesHeck.end() || !umstellenNoetig(v, welt)) continue;
      if (std::find(namen.begin(), namen.end(), it->second) != namen.end()) continue;
      namen.push_back(it->second);
      // The structured reason holds the first turnout only, while the text lists them all.
      if (grund.leer()) {
        grund.Code = "turnout-occupied";
        grund.Block = h.Block;
        grund.Weiche = v.Name.empty() ? v.ID : v.Name;
        grund.WeicheID = v.ID;
        grund.AspektDoppelt = v.AspektDoppelt;
        grund.Wer = train;
        grund.Koerper = true;
        grund.Umstellen = true;
      }
    }
  if (namen.empty()) {
    grund = {};
    return {};
  }
  std::string liste;
  for (const std::string& n : namen) liste += (liste.empty() ? "" : ", ") + n;
  const std::string text = base::sprintf(
      "Unter dem eigenen Zug: %s — für diese Fahrt müsste umgestellt werden. Erst ganz in %s "
      "hineinfahren, dann neu buchen.",
      liste, blockLabel(s, req.from));
  // The held route remembers the last refusal, so repeated attempts with the same text are logged
  // once. Without a held route only the text is returned.
  if (auto held = d.held.find(train); held != d.held.end() && held->second &&
                                      held->second->heckAbsage != text) {
    held->second->heckAbsage = text;
    const std::string name = s.follower().trainNameOf(train);
    s.logf("Fahren V2: %s — Buchung nach %s abgelehnt: %s", name.empty() ? train : name,
           blockLabel(s, req.to), text);
    s.logbuch().logbuchAppendServer("fahr", name, text, 2);
  }
  return text;
}

}  // namespace talvor::server
