/*
 * Works out over which end of its block a train will leave and writes a logbook line when that end
 * changes. Ends are 0 or 1, with -1 for "nothing forced". Manual placement, a loco's direction
 * change and RailCom placement each have an entry point here, and their lines go through
 * richtungSonde. Texts come from endeText, fed either with the caller's map or with a fresh copy
 * from karteKopie. The functions that copy the map or read the project take the central lock
 * themselves, so they must be called without it.
 */
#include "server/fahren/richtung.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/fahrzeug.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/railcom_wacht.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/server.h"

namespace talvor::server {

namespace {

// Zero is a real end, so "no rule" needs -1; unknown words and the empty one end up there too.
int64_t regelEnde(const std::string& regel) {
  if (regel == "ab") return 1;
  if (regel == "ba") return 0;
  return -1;
}

}  // namespace

follower::FahrKarte karteKopie(Server& s) {
  std::string json;
  {
    base::ReadOnlyLock lock(s.mu);
    json = s.followerTopoJSON;
  }
  follower::FahrKarte aus;
  follower::FollowerTopo topo;
  // Missing or unreadable map data gives an empty map; callers then find no block and answer with
  // -1 or "unbekannt".
  if (json.empty() || !json::unmarshal(json, topo)) return aus;
  for (const follower::FollowerBlock& b : topo.Blocks)
    if (!aus.contains(b.ID)) aus.emplace(b.ID, b);
  return aus;
}

// The first rule that exists decides, even if it forces nothing: a vehicle entry that is neither
// "ab" nor "ba" gives -1 although Oneway says "ab". Shunting requests are never forced.
int64_t aufsetzEnde(const follower::FollowerBlock* block, const fahrstrasse::routeRequest& req) {
  if (block == nullptr || req.rangier) return -1;
  if (auto it = req.fzg.find(block->ID); it != req.fzg.end()) return regelEnde(it->second);
  if (!req.gattung.empty())
    if (auto it = block->Gatt.find(req.gattung); it != block->Gatt.end())
      return regelEnde(it->second);
  return regelEnde(block->Oneway);
}

std::string endeText(const follower::FahrKarte& blocks, const std::string& block, int64_t ende,
                     const std::function<std::string(const std::string&)>& label) {
  auto bi = blocks.find(block);
  if (ende < 0 || bi == blocks.end() || ende >= static_cast<int64_t>(bi->second.Ends.size()))
    return "unbekannt";
  const auto& hops = bi->second.Ends[static_cast<size_t>(ende)];
  if (hops.empty()) return "zum Gleisende";
  std::vector<std::string> namen;
  for (const follower::FollowerHop& h : hops) {
    std::string n = label(h.Block);
    if (std::find(namen.begin(), namen.end(), n) == namen.end()) namen.push_back(std::move(n));
  }
  if (namen.size() > 3) {
    namen.resize(3);
    namen.emplace_back("…");
  }
  std::string t = "Richtung ";
  for (size_t i = 0; i < namen.size(); ++i) t += (i ? ", " : "") + namen[i];
  return t;
}

// A true answer also stores line and time, so the caller should then really write it. Only the
// last line per key is remembered: A, B, A within a few seconds are all due, while A, A is due
// once.
bool mitschriebFaellig(fahrstrasse::dispatcher& d, const std::string& key, const std::string& zeile,
                       base::Time now) {
  auto it = d.mitschrieb.find(key);
  if (it != d.mitschrieb.end() && it->second.zeile == zeile &&
      now.sub(it->second.at) < std::chrono::seconds(30))
    return false;
  d.mitschrieb[key] = {zeile, now};
  return true;
}

// An unknown train, an unknown block and a block without a rule all give -1; the caller cannot
// tell them apart.
int64_t aufsetzEndeFuer(Server& s, const std::string& train, const std::string& block) {
  fahrstrasse::routeRequest req;
  if (!fzgTrimRequestFor(s, train, req)) return -1;
  const follower::FahrKarte karte = karteKopie(s);
  auto bi = karte.find(block);
  return bi == karte.end() ? -1 : aufsetzEnde(&bi->second, req);
}

// Copies and parses the whole map on each call; with a map at hand, endeText is the cheaper way.
std::string endeTextAusKarte(Server& s, const std::string& block, int64_t ende) {
  const follower::FahrKarte karte = karteKopie(s);
  return endeText(karte, block, ende, [&](const std::string& id) { return blockLabel(s, id); });
}

void richtungSonde(Server& s, const std::string& train, const std::string& art,
                   const std::string& text) {
  std::string name;
  {
    // The lock covers only the name lookup and is released before the logbook is written.
    base::ReadOnlyLock lock(s.mu);
    for (const auto& z : s.project.Trains)
      if (z.ID == train) name = z.Name;
  }
  if (name.empty()) name = train;
  s.logbuch().logbuchAppendServer("fahr", name, "RICHTUNG (" + art + "): " + text, 0);
}

int64_t richtungAufstellen(Server& s, const std::string& train, const std::string& block,
                           int64_t ende, int64_t alt) {
  // Placing a train again with the same end leaves no line.
  if (ende == alt) return ende;
  richtungSonde(s, train, "Aufstellen/⟳",
                base::sprintf("%s: Ausfahrt jetzt %s statt %s", blockLabel(s, block),
                              endeTextAusKarte(s, block, ende), endeTextAusKarte(s, block, alt)));
  return ende;
}

}  // namespace talvor::server

namespace talvor::server {

int64_t richtungKippenMitZeile(Server& s, const std::string& train, int64_t altDir, int64_t neuDir,
                               int64_t ende) {
  // Swaps 0 and 1, so ende has to be one of the two; -1 would become 2.
  const int64_t neu = 1 - ende;
  std::string block;
  {
    base::ReadOnlyLock lock(s.mu);
    // Without a placement the block stays empty; the end is flipped and the line written all the
    // same.
    for (const auto& z : s.project.Trains)
      if (z.ID == train && z.Placement) block = z.Placement->BlockID;
  }
  auto wort = [](int64_t d) { return d < 0 ? "rückwärts" : "vorwärts"; };
  richtungSonde(s, train, "Lok-Richtung",
                base::sprintf("Lok %s → %s: Ausfahrt jetzt %s statt %s", wort(altDir), wort(neuDir),
                              endeTextAusKarte(s, block, neu), endeTextAusKarte(s, block, ende)));
  return neu;
}

}  // namespace talvor::server

namespace talvor::server {

std::pair<int64_t, std::string> rcAufsetzEnde(Server& s, const std::string& train,
                                              const follower::FollowerBlock* block,
                                              int64_t lokAdresse) {
  fahrstrasse::routeRequest req;
  (void)fzgTrimRequestFor(s, train, req);  // an unknown train keeps empty rules
  // The test is >= 0 because end 0 is a valid forced answer.
  if (const int64_t e = aufsetzEnde(block, req); e >= 0)
    return {e, "Richtung aus der Blockrichtung — dreh (⟳), wenn sie falsch steht"};
  // Without a rule the loco's last direction decides: "reverse" gives end 0, anything else end 1.
  return {s.lok().lastLocoDir(lokAdresse) == "reverse" ? 0 : 1,
          "Richtung angenommen (Standard-Nase + Lok-Richtung) — dreh (⟳), wenn sie falsch steht"};
}

void rcAufsetzen(Server& s, const std::string& train, int64_t lokAdresse, int64_t nummer,
                 const std::string& block, int64_t ende, int64_t altEnde,
                 const rcAufsetzKontext& k) {
  // Applied even when nothing changed; only the logbook line below depends on a new block or end.
  s.railcom().platz.applyRcPlace(train, lokAdresse, nummer, block, ende, k.topo,
                                 rcPlatzKontext{k.hinweis, k.trainSt, k.melderOcc, k.now});
  if (block == k.altBlock && ende == altEnde) return;
  auto label = [&s](const std::string& id) { return blockLabel(s, id); };
  richtungSonde(s, train, k.hinweis.empty() ? "RailCom" : "RailCom ohne Richtung",
                base::sprintf("aufgesetzt in %s, Ausfahrt %s (vorher %s, Ausfahrt %s), Lok %s",
                              label(block), endeText(k.topo, block, ende, label), label(k.altBlock),
                              endeText(k.topo, k.altBlock, altEnde, label),
                              s.lok().lastLocoDir(lokAdresse) == "reverse" ? "rückwärts"
                                                                           : "vorwärts"));
}

}  // namespace talvor::server
