// Destination stations: candidate tracks and planning.
#include "automatik/zielbahnhof.h"

#include <algorithm>

#include "automatik/platz.h"
#include "base/format.h"

namespace talvor::automatik {

using follower::routeHop;

namespace {

// Decided in this order: mode "stop" beats even a class ban, then the ban, then a dwell time above
// 0 for the class, last the station's default. A dwell entry of 0 falls through to the default.
bool darfHalten(const followerStation& st, const std::string& gattung) {
  if (st.Mode == "stop") return true;
  if (st.GattSperr.contains(gattung)) return false;
  if (auto it = st.GattDwellS.find(gattung); it != st.GattDwellS.end() && it->second > 0)
    return true;
  return !st.VorgabeOhneHalt;
}

std::string stationName(const followerStation& st) { return st.Name.empty() ? st.ID : st.Name; }

}  // namespace

// Scans by block and skips empty entries. The pointer returned owns nothing, so the table must
// outlive its use.
const followerStation* stationMitID(const stationMap& stationen, const std::string& id) {
  for (const auto& [block, st] : stationen)
    if (st && st->ID == id) return st.get();
  return nullptr;
}

std::vector<std::string> zielbahnhofGleise(const followerStation* st, const std::string& gattung,
                                           const std::map<std::string, bool>& ohne) {
  // 1.–2.
  if (st == nullptr) return {};
  // A shadow station skips the class test below; with mode "durchfahrt" it is treated as an
  // ordinary one.
  const bool schatten = st->Schatten && st->Mode != "durchfahrt";
  if (!schatten && !darfHalten(*st, gattung)) return {};
  // 3.
  std::vector<std::string> halt, schattenGleise, notfalls;
  for (const std::string& b : st->Blocks) {
    // An entry of false in `ohne` does not leave the block out.
    if (auto it = ohne.find(b); it != ohne.end() && it->second) continue;
    const bool durch = st->Through.contains(b);
    // In a shadow station the tracks outside Through go to the shadow list and the other two lists
    // stay empty. Elsewhere a through track can still come in as an emergency track, though not as
    // a stop track.
    if (schatten) {
      if (!durch) schattenGleise.push_back(b);
    } else if (st->Halt.contains(b) && !durch) {
      halt.push_back(b);
    } else if (st->HaltNotfalls.contains(b)) {
      notfalls.push_back(b);
    }
  }
  // 4. The station's block set is ordered by ID already; sorted again for clarity of intent.
  for (auto* l : {&halt, &schattenGleise, &notfalls}) std::sort(l->begin(), l->end());
  // Appended after the sorting, so the order of the groups survives: stop tracks A3 and A1 with
  // emergency track A2 give A1, A3, A2.
  halt.insert(halt.end(), schattenGleise.begin(), schattenGleise.end());
  halt.insert(halt.end(), notfalls.begin(), notfalls.end());
  return halt;
}

std::vector<std::string> zielbahnhofKandidaten(const follower::FahrKarte& karte,
                                               const followerStation* st,
                                               const std::string& gattung,
                                               const std::map<std::string, bool>& ohne) {
  std::vector<std::string> l = zielbahnhofGleise(st, gattung, ohne);
  std::erase_if(l, [&](const std::string& b) {
    auto it = karte.find(b);
    return it != karte.end() && (it->second.MustChain || it->second.Einspur);
  });
  return l;
}

std::optional<std::pair<std::string, std::vector<routeHop>>> zielbahnhofSuchen(
    const follower::FahrKarte& karte, const followerStation* st, const stationMap& stationen,
    const std::vector<std::string>& kandidaten, const routeSuche& suche,
    const fahrstrasse::routeRequest& req) {
  for (const std::string& g : kandidaten) {
    if (g == req.from) continue;
    // A fresh copy per candidate, so the target of one try does not reach the next one or the
    // caller.
    fahrstrasse::routeRequest r = req;
    r.to = g;
    std::vector<routeHop> hops = suche(r);
    // The room test comes after the search because it takes the hops that were found.
    if (hops.empty() || !zielbahnhofPlatz(karte, st, stationen, g, hops, r)) continue;
    return std::pair{g, std::move(hops)};
  }
  return std::nullopt;
}

std::pair<std::optional<zielbahnhofPlan>, std::string> zielbahnhofPlanenMit(
    const std::string& stationID, const follower::FahrKarte& karte, const stationMap& stationen,
    const routeSuche& suche, const keinWegGrund& keinWeg, const fahrstrasse::routeRequest& req) {
  // 1.
  const followerStation* st = stationMitID(stationen, stationID);
  if (st == nullptr)
    return {std::nullopt, base::sprintf("Bahnhof %s gibt es im Gleisplan nicht", stationID)};
  zielbahnhofPlan p;
  p.station = st->ID;
  p.name = stationName(*st);
  p.bloecke = st->Blocks;
  const auto keinWegNach = [&](const fahrstrasse::routeRequest& r) {
    return base::sprintf("kein Weg nach %s — %s", p.name, keinWeg ? keinWeg(r) : std::string());
  };
  // 2. Standing in the station already: only a circuit back to the own block.
  if (st->Blocks.contains(req.from)) {
    // Without a circuit request there is nothing to plan. With one, candidate choice and room test
    // are skipped, as the goal is the block the train stands in.
    if (!req.runde) return {std::nullopt, base::sprintf("der Zug steht schon in %s", p.name)};
    fahrstrasse::routeRequest r = req;
    r.to = req.from;
    p.hops = suche(r);
    if (p.hops.empty()) return {std::nullopt, keinWegNach(r)};
    p.gleis = req.from;
    p.req = std::move(r);
    return {std::move(p), ""};
  }
  // 3.
  const std::vector<std::string> kandidaten =
      zielbahnhofKandidaten(karte, st, req.gattung, req.stationClosed);
  if (kandidaten.empty())
    return {std::nullopt,
            base::sprintf("in %s hält dieser Zug nicht (Gattung gesperrt, Durchfahrt oder alle "
                          "Gleise gesperrt)",
                          p.name)};
  // 4.
  if (auto f = zielbahnhofSuchen(karte, st, stationen, kandidaten, suche, req)) {
    p.gleis = f->first;
    p.hops = std::move(f->second);
    // The search set the target in its own copy, so the chosen track has to be entered here again.
    p.req = req;
    p.req.to = p.gleis;
    return {std::move(p), ""};
  }
  // 5. As if the station's tracks were free: the track is chosen on the way.
  fahrstrasse::routeRequest frei = req;
  // Marked in the copy alone. The plan keeps this copy, so p.req still carries the assumption that
  // the tracks are free.
  for (const std::string& b : st->Blocks) frei.planFrei[b] = true;
  if (auto f = zielbahnhofSuchen(karte, st, stationen, kandidaten, suche, frei)) {
    p.gleis = f->first;
    p.hops = std::move(f->second);
    p.req = std::move(frei);
    p.req.to = p.gleis;
    p.warten = true;
    return {std::move(p), ""};
  }
  // 6.–7.
  frei.to = kandidaten.front();
  // Explained for the first candidate, with the station's tracks taken as free as in the second
  // attempt.
  return {std::nullopt, keinWegNach(frei)};
}

}  // namespace talvor::automatik
