/*
 * Explains why a train finds no way to its target, through free functions that keep no state. The
 * source search walks the map backwards from the target and asks the pass rules alone. The
 * blockage search takes a route from a copy of the world without occupancy and then holds that
 * route against the real world hop by hop, so the first refusal is the reason reported. The other
 * helpers put wrong turnouts and refused blocks into words.
 */
#include "fahrstrasse/zufahrt.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "fahrstrasse/namen.h"
#include "fahrstrasse/regeln.h"
#include "fahrstrasse/route.h"
#include "fahrstrasse/tor.h"

namespace talvor::fahrstrasse {

std::vector<std::string> zielQuellen(const follower::FahrKarte& karte, const routeRequest& req) {
  // A state is a block and the end it was entered at.
  using zustand = std::pair<std::string, int64_t>;
  std::map<zustand, std::vector<zustand>> vorher;
  for (const auto& [id, b] : karte) {
    for (int64_t i = 0; i < static_cast<int64_t>(b.Ends.size()); ++i) {
      for (const follower::FollowerHop& h : b.Ends[static_cast<size_t>(i)]) {
        auto n = karte.find(h.Block);
        // The rule is asked of the block being entered, not of `id`: a train standing in a block
        // may leave it even where it could not enter.
        if (n == karte.end() || !blockPassWhy(n->second, h.ToEnd, req).first) continue;
        // Leaving through end i means having entered at 1 - i. If end 1 of A leads to end 0 of B,
        // vorher[{B, 0}] gets {A, 0}.
        vorher[{h.Block, h.ToEnd}].push_back({id, 1 - i});
      }
    }
  }
  std::set<zustand> gesehen;
  std::vector<zustand> arbeit = {{req.to, 0}, {req.to, 1}};
  std::set<std::string> quellen;
  while (!arbeit.empty()) {
    const zustand z = std::move(arbeit.back());
    arbeit.pop_back();
    auto it = vorher.find(z);
    if (it == vorher.end()) continue;
    for (const zustand& v : it->second) {
      // Marking a state before it is queued ends the walk on loops of track. The target's own
      // states can come back this way, so its name is kept out below.
      if (!gesehen.insert(v).second) continue;
      arbeit.push_back(v);
      if (v.first != req.to) quellen.insert(v.first);
    }
  }
  return {quellen.begin(), quellen.end()};
}

std::vector<std::string> weichenZuStellen(const std::vector<follower::routeHop>& hops,
                                          const dispatchWorld& w) {
  std::vector<std::string> falsch;
  for (const follower::routeHop& h : hops) {
    for (const follower::FollowerVia& v : h.Via) {
      // A spring turnout run through from its trailing side is passed over whatever its position,
      // and so below is one whose position is unknown.
      if (v.ID.empty() || (v.Spring && !v.Facing)) continue;
      auto it = w.turnoutPos.find(v.ID);
      if (it == w.turnoutPos.end() || lagenGleich(w, v.ID, it->second, v.Pos)) continue;
      falsch.push_back(turnoutLabel(v) + " (liegt " + std::to_string(it->second) + ", gebraucht " +
                       std::to_string(v.Pos) + ")");
    }
  }
  return dedupeStrings(falsch);
}

std::string passDenyWords(const follower::FollowerBlock& block, int64_t ende,
                          const routeRequest& req) {
  const std::string code = blockPassWhy(block, ende, req).second;
  auto it = req.fzgWer.find(block.ID);
  const std::string wer = it != req.fzgWer.end() ? it->second : "";
  if (code == "bahnhof") return "Bahnhofs-Regel";
  if (code == "elektro") return "⚡ nicht elektrifiziert";
  if (code == "fahrzeug") return "gesperrt für " + wer + " (Regel am Block)";
  if (code == "fahrzeug-richtung")
    return "Richtung hier nicht erlaubt für " + wer + " (Regel am Block)";
  // Also the answer for any code not listed above, so ask only about a block that blockPassWhy
  // refuses.
  return "Richtung hier nicht erlaubt (Einbahn/Gattung/⚡)";
}

dispatchWorld entspannteWelt(const dispatchWorld& w, const std::string& train) {
  // Starts from an empty world and copies what stays, so a field added to dispatchWorld is dropped
  // here unless it is copied too.
  dispatchWorld e;
  if (auto it = w.trainBlock.find(train); it != w.trainBlock.end())
    e.trainBlock[train] = it->second;
  e.weichenTab = w.weichenTab;
  e.karte = w.karte;
  return e;
}

std::pair<bool, follower::torGrund> routeEngpass(const dispatcher* d,
                                                 const follower::FahrKarte& karte,
                                                 const dispatchWorld& w, const routeRequest& req) {
  if (!d) return {false, {}};
  const std::vector<follower::routeHop> hops =
      findRoute(*d, karte, entspannteWelt(w, req.trainID), req);
  // Length of the hops already passed, handed to the gate: after hops of 100 and 80 cm the third
  // is asked at 180. The signal rule is asked first, so its reason wins where both refuse.
  double cm = 0;
  for (size_t i = 0; i < hops.size(); ++i) {
    const follower::routeHop& h = hops[i];
    auto b = karte.find(h.Block);
    if (b == karte.end()) continue;
    if (d->regeln && d->regeln->signalVorHop) {
      auto [zu, grund] =
          d->regeln->signalVorHop(karte, req.from, hops, static_cast<int64_t>(i), req.rangier, w);
      if (zu) return {true, grund};
    }
    const torAntwort t = d->hopPassableGrund(h.Block, karte, cm, req, kartenHopAus(h), w);
    if (!t.frei) return {true, t.grund};
    cm += b->second.CmLen;
  }
  return {false, {}};
}

bool containsInt(const std::vector<int64_t>& liste, int64_t n) {
  return std::find(liste.begin(), liste.end(), n) != liste.end();
}

}  // namespace talvor::fahrstrasse
