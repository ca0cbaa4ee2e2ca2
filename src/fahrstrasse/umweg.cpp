// Detour rules of a waiting held route.
#include "fahrstrasse/umweg.h"

#include <algorithm>
#include <set>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/distanz.h"
#include "follower/halten.h"

namespace talvor::fahrstrasse {

using follower::heldRoute;
using follower::routeHop;

namespace {

// The signed count lets callers compare it with hop indexes that may be -1 without unsigned
// wraparound.
int64_t anzahl(const heldRoute& r) { return static_cast<int64_t>(r.hops.size()); }

}  // namespace

bool gleicherHop(const routeHop& a, const routeHop& b) {
  if (a.Block != b.Block || a.ToEnd != b.ToEnd || a.Via.size() != b.Via.size()) return false;
  for (size_t i = 0; i < a.Via.size(); ++i) {
    const follower::FollowerVia& x = a.Via[i];
    const follower::FollowerVia& y = b.Via[i];
    if (follower::turnoutKey(x) != follower::turnoutKey(y) || x.ID != y.ID || x.Pos != y.Pos)
      return false;
  }
  return true;
}

bool rerouteSamePlan(const heldRoute& r, int64_t k, const std::vector<routeHop>& neu) {
  const int64_t ab = std::max<int64_t>(k + 1, 0);
  // The count test also guards the indexing below; a k past the end makes the left side zero or
  // negative.
  if (anzahl(r) - ab != static_cast<int64_t>(neu.size())) return false;
  for (size_t i = 0; i < neu.size(); ++i)
    if (r.hops[static_cast<size_t>(ab) + i].Block != neu[i].Block) return false;
  return true;
}

bool rerouteCrossesKept(const heldRoute& r, int64_t k, const std::vector<routeHop>& neu) {
  std::set<std::string> kept;
  if (startBehalten(r)) kept.insert(r.from);
  // With releasedTo 1 and k 3, the blocks of hops 2 and 3 count as kept; a releasedTo of -1 starts
  // at hop 0.
  for (int64_t j = std::max<int64_t>(r.releasedTo + 1, 0); j <= k && j < anzahl(r); ++j)
    kept.insert(r.hops[static_cast<size_t>(j)].Block);
  return std::any_of(neu.begin(), neu.end(),
                     [&](const routeHop& h) { return kept.contains(h.Block); });
}

bool umwegUmgehtNichts(const heldRoute& r, int64_t k, const std::vector<routeHop>& neu) {
  // 1.
  const int64_t c = r.bookedTo + 1;
  // c is the first hop not booked yet. A cut at or behind it, or a route with nothing left to
  // book, leaves no stretch to compare.
  if (k >= c || c < 0 || c >= anzahl(r)) return false;
  // 2. The innermost reason that names a block.
  std::string o;
  for (const follower::torGrund* g = &r.waitGrund; g != nullptr; g = g->Dahinter.get())
    if (!g->Block.empty()) o = g->Block;
  // 3.
  int64_t b = c;
  // The named block may lie further on than c, so the comparison then has to reach the first later
  // hop into it.
  if (!o.empty())
    for (int64_t j = c + 1; j < anzahl(r); ++j)
      if (r.hops[static_cast<size_t>(j)].Block == o) {
        b = j;
        break;
      }
  // 4.
  for (int64_t i = 0;; ++i) {
    const int64_t f = k + 1 + i;
    // New hops that run out before b still bypass nothing once they have matched through c. With k
    // 1, c 3 and b 4, two equal new hops end at f 4, which gives true.
    if (f > b || i >= static_cast<int64_t>(neu.size())) return f > b || f > c;
    if (f >= anzahl(r) || !gleicherHop(r.hops[static_cast<size_t>(f)], neu[static_cast<size_t>(i)]))
      return false;
  }
}

std::string rerouteModeForTrain(const std::string& betrieb, const std::string& zugOption,
                                bool roamer) {
  std::string m;
  if (betrieb == "instant" || betrieb == "standing") {
    m = betrieb;
    // The train's option counts only while the operating option is on. Empty or "system" keeps
    // that mode and an unknown word clears it, yet a roaming train then still gets "standing".
    if (!zugOption.empty() && zugOption != "system") m = zugOption;
    if (m != "instant" && m != "standing") m.clear();
  }
  if (m.empty() && roamer) m = "standing";
  return m;
}

bool roamerOhneVorgegebenesZiel(const follower::autoState* a) {
  return a != nullptr && a->On && a->Departed && !a->HomeRun && a->Plan.empty();
}

bool gelbOhneUmweg(const follower::torGrund& g) {
  // Only the reason itself and the one directly behind it are looked at, not the whole chain.
  return g.Code == "melder-anlauf" || (g.Dahinter && g.Dahinter->Code == "melder-anlauf");
}

}  // namespace talvor::fahrstrasse
