// Look-ahead priority.
#include "fahrstrasse/vorrang.h"

#include <algorithm>

#include "fahrstrasse/kehrschleife.h"
#include "follower/halten.h"
#include "follower/lauf.h"

namespace talvor::fahrstrasse {

using follower::heldRoute;
using follower::routeHop;

namespace {

int64_t anzahl(const heldRoute& r) { return static_cast<int64_t>(r.hops.size()); }

// Either flag alone is enough for vorrangEntbehrlich to keep the hop.
bool einspurBlock(const follower::FollowerBlock& b) { return b.MustChain || b.Einspur; }

const follower::FollowerBlock* blockIn(const follower::FahrKarte& karte, const std::string& id) {
  auto it = karte.find(id);
  return it == karte.end() ? nullptr : &it->second;
}

}  // namespace

void vorrangAusZielwahl(dispatcher* d, const std::string& wer,
                        const std::vector<zielVerworfen>* liste, base::Time now) {
  // Without a dispatcher or a list nothing is recorded, and wishes stored earlier stay as they
  // are.
  if (d == nullptr || liste == nullptr) return;
  for (const zielVerworfen& z : *liste) {
    // 1.
    const std::string& halter = z.Grund.Wer;
    // The wish is filed under the holder's name and read back by train id in vorrangWuensche, so a
    // refusal that names no other train is passed over.
    if (halter.empty() || halter == "*" || halter == wer || halter == "stelllauf") continue;
    // 2.
    vorrangWunsch w;
    // Exactly one of `weiche` and `block` gets filled, which vorrangNennt relies on. A refused
    // turnout counts only when foreign turnouts were the sole obstacle, a reserved block only when
    // the target is no station track.
    if (z.Grund.Code == "turnout-foreign" && !z.Grund.WeicheID.empty() && z.NurFremdeWeichen)
      w.weiche = z.Grund.WeicheID;
    else if (z.Grund.Code == "foreign-reserved" && !z.Grund.Block.empty() && !z.Bahnhof)
      w.block = z.Grund.Block;
    else
      continue;
    // 3.
    w.wer = wer;
    w.bis = now.add(kVorrangZielLebt);
    // 4.
    std::vector<vorrangWunsch>& l = d->vorrangZiel[halter];
    // The same wish is renewed, not appended, so repeated searches do not lengthen the list.
    // Searches at second 0 and second 4 leave one entry that ends at 13 instead of 9.
    auto it = std::find_if(l.begin(), l.end(), [&](const vorrangWunsch& x) {
      return x.wer == w.wer && x.block == w.block && x.weiche == w.weiche;
    });
    if (it != l.end())
      it->bis = w.bis;
    else
      l.push_back(std::move(w));
  }
}

std::vector<vorrangWunsch> dispatcher::vorrangWuensche(
    const std::string& train, const std::map<std::string, follower::followerTrainState>& trainSt,
    base::Time now) {
  std::vector<vorrangWunsch> out;
  // 1. Stored wishes that still live; the others are dropped here.
  if (auto it = vorrangZiel.find(train); it != vorrangZiel.end()) {
    // The end is exclusive: a wish stored at second 100 lives until 109 and is dropped when asked
    // at exactly 109.
    std::erase_if(it->second, [&](const vorrangWunsch& w) { return !now.before(w.bis); });
    out = it->second;
    if (it->second.empty()) vorrangZiel.erase(it);
  }
  // 2. Live wishes of standing trains whose wait names this train.
  for (const auto& [wer, rp] : held) {
    // Most routes do not wait: that is asked before any name is compared.
    if (!rp) continue;
    const heldRoute& r = *rp;
    if (r.waitWhy.empty() || r.angekommen) continue;
    const follower::torGrund* g = &r.waitGrund;
    // A pass-through refusal is replaced by the one behind it, one level deep, so that the wish
    // reaches the train that really blocks.
    if (g->Code == "durchfahrblock" && g->Dahinter) g = g->Dahinter.get();
    if (g->Wer != train || wer == train) continue;
    auto st = trainSt.find(wer);
    // Only a standing train gets a live wish; one without a known state counts as not standing.
    if (st == trainSt.end() || st->second.EffStep > 0) continue;
    vorrangWunsch w;
    w.wer = wer;
    if (g->Code == "turnout-foreign" && !g->WeicheID.empty()) {
      w.weiche = g->WeicheID;
    } else if (g->Code == "foreign-reserved" && !g->Block.empty() && g->Block != r.endBlock()) {
      w.block = g->Block;
    } else {
      continue;
    }
    // `bis` stays unset here: a live wish is derived anew on each call, and vorrangSperrt goes by
    // the age of the route's whole collection. A stored wish may appear a second time, which does
    // no harm where only a match is sought.
    out.push_back(std::move(w));
  }
  return out;
}

bool vorrangEntbehrlich(const follower::FahrKarte& karte, const heldRoute& route, int64_t i,
                        const gleicheStation& sameStation) {
  // The last hop is the target and stays. With 4 hops the indices 0 to 2 pass; this check also
  // guards the access below, and an empty route fails it for every i.
  if (i < 0 || i >= anzahl(route) - 1) return false;
  const routeHop& h = route.hops[static_cast<size_t>(i)];
  // Asking the block against itself tells whether it belongs to a station at all.
  if (sameStation && sameStation(h.Block, h.Block)) return false;
  const follower::FollowerBlock* b = blockIn(karte, h.Block);
  // A block the map does not know carries no flag that would keep it.
  if (b == nullptr) return true;
  if (einspurBlock(*b)) return false;
  if (b->Ausweich) return h.AuswegPasst;
  return true;
}

bool vorrangNennt(const vorrangWunsch& w, const routeHop& hop) {
  // The block decides alone when it is set; a wish with neither block nor turnout names no hop.
  if (!w.block.empty()) return hop.Block == w.block;
  if (w.weiche.empty()) return false;
  return std::any_of(hop.Via.begin(), hop.Via.end(),
                     [&](const follower::FollowerVia& v) { return v.ID == w.weiche; });
}

bool vorrangSperrt(const heldRoute& route, const follower::FahrKarte& karte,
                   const gleicheStation& sameStation, base::Time now) {
  // Wishes exactly one second old still count.
  if (route.vorrang.empty() || now.sub(route.vorrangAm) > kVorrangFrisch) return false;
  const int64_t i = route.bookedTo + 1;
  // This must come before the access to `hops`, since it also refuses an index past the end. With
  // 4 hops and `bookedTo` 2 the next hop is 3, the target, so no wish holds its booking back.
  if (!vorrangEntbehrlich(karte, route, i, sameStation)) return false;
  const routeHop& h = route.hops[static_cast<size_t>(i)];
  return std::any_of(route.vorrang.begin(), route.vorrang.end(),
                     [&](const vorrangWunsch& w) { return vorrangNennt(w, h); });
}

bool vorausblickWartet(const dispatcher* d, const std::string& train, const heldRoute* route,
                       int64_t h0, bool durchfahrtOffen, const follower::FahrKarte& karte,
                       const dispatchWorld& w, const gleicheStation& sameStation, base::Time now) {
  // 1.–2.
  if (route == nullptr || durchfahrtOffen) return false;
  // With `h0` 2, a `bookedTo` of 2 never waits, 3 waits only for wishes, and 4 also asks
  // auswegSpaeter first.
  if (route->bookedTo <= h0) return false;
  // 3.
  if (route->bookedTo - h0 > 1 && auswegSpaeter(d, train, route, route->bookedTo + 1, karte, w))
    return true;
  // 4.
  return vorrangSperrt(*route, karte, sameStation, now);
}

}  // namespace talvor::fahrstrasse
