/*
 * Finds out whether a train at a short stop place would leave its tail on a turnout or block that
 * another train's held route still has ahead. The tail is laid back along the search path and
 * compared with the remaining plans of the others; the first overlap becomes the refusal reason,
 * from which a sentence is made. heckSicht does this for one target search and gathers the plans
 * once, at the first short place, so later answers rest on the held routes as they were then.
 */
#include "automatik/heck.h"

#include <cmath>

#include "automatik/platz.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/ursache.h"
#include "follower/halten.h"

namespace talvor::automatik {

// Turnouts are matched by comparing these keys, so both sides must be built here. The prefixes
// keep ids and addresses apart; address 0 counts, a negative one does not.
std::string planWeiche(const follower::FollowerVia& v) {
  if (!v.ID.empty()) return "id:" + v.ID;
  if (v.Addr >= 0 && !v.Itf.empty())
    return "k:" + v.Itf + "|" + std::to_string(v.Addr) + "|" + v.Proto;
  return "";
}

std::vector<planRest> planReste(const fahrstrasse::dispatcher& d, const std::string& zug) {
  std::vector<planRest> out;
  for (const auto& [id, r] : d.held) {  // a std::map: byte-wise order of train ids
    if (id == zug || !r || r->angekommen) continue;
    // The hops after the head are still needed: headHop 2 starts at hop 3, and -1 at hop 0. The
    // lower bound keeps a smaller value from becoming a huge index in the cast.
    const size_t ab = static_cast<size_t>(std::max<int64_t>(r->headHop + 1, 0));
    if (ab >= r->hops.size()) continue;
    planRest p;
    p.zug = id;
    for (size_t i = ab; i < r->hops.size(); ++i) {
      p.bloecke.insert(r->hops[i].Block);
      for (const follower::FollowerVia& v : r->hops[i].Via) {
        if (std::string k = planWeiche(v); !k.empty()) p.weichen.insert(k);
        p.koerper.insert(follower::turnoutKey(v));
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

heckBedeckt heckBleibt(const std::vector<heckGlied>& glieder, const follower::FahrKarte& karte,
                       double platzCm, double langCm, double sicherCm) {
  heckBedeckt b;
  // What the tail still overhangs behind the target's entry. With length 120, margin 20 and room
  // 100 it is 40: on a connection of 30 a turnout at 10 is covered, 10 remain and reach into the
  // next block, and a block of 80 there ends the walk.
  double g = langCm + sicherCm - platzCm;
  for (size_t i = 0; i < glieder.size() && g > 0; ++i) {
    for (const follower::FollowerVia& v : glieder[i].via) {
      // A distance that is negative or not finite becomes 0, so the turnout counts as covered
      // while any overhang is left.
      const double abstand =
          std::isfinite(v.HeckAbstandCm) && v.HeckAbstandCm > 0 ? v.HeckAbstandCm : 0;
      if (abstand < g) b.weichen.push_back(v);
    }
    g -= glieder[i].conn;
    if (g <= 0 || i + 1 >= glieder.size()) break;
    const std::string& naechster = glieder[i + 1].block;
    b.bloecke.push_back(naechster);
    auto it = karte.find(naechster);
    // Without a known length nobody can tell how much tail is left, so the walk stops with this
    // block as the last one counted.
    if (it == karte.end() || !(it->second.CmLen > 0)) break;
    g -= it->second.CmLen;
  }
  return b;
}

std::pair<bool, follower::torGrund> heckImWeg(const std::string& ziel,
                                              const std::vector<heckGlied>& glieder,
                                              const std::vector<planRest>& plaene,
                                              const follower::FahrKarte& karte, double platzCm,
                                              double langCm, double sicherCm,
                                              const std::string& zug, const std::string& start,
                                              const fahrstrasse::dispatchWorld& welt) {
  if (platzCm <= 0 || langCm <= 0 || plaene.empty()) return {false, {}};
  const heckBedeckt b = heckBleibt(glieder, karte, platzCm, langCm, sicherCm);
  if (b.weichen.empty() && b.bloecke.empty()) return {false, {}};
  // Plans that pass the train's own position are left out.
  std::vector<const planRest*> relevant;
  // That is the case when a plan names the start block, or when the world books one of its blocks
  // or turnouts on this very train.
  for (const planRest& p : plaene) {
    bool eigen = p.bloecke.contains(start);
    for (const std::string& bl : p.bloecke)
      if (auto it = welt.blockKoerper.find(bl); it != welt.blockKoerper.end() && it->second == zug)
        eigen = true;
    for (const std::string& k : p.koerper)
      if (auto it = welt.turnoutKoerper.find(k);
          it != welt.turnoutKoerper.end() && it->second == zug)
        eigen = true;
    if (!eigen) relevant.push_back(&p);
  }
  follower::torGrund g;
  g.Code = "heck-im-weg";
  g.Block = ziel;
  // Turnouts are asked before blocks. HeckIn is not set in this loop, and heckImWegSatz picks the
  // turnout sentence by its being empty.
  for (const follower::FollowerVia& v : b.weichen) {
    const std::string k = planWeiche(v);
    if (k.empty()) continue;
    for (const planRest* p : relevant)
      if (p->weichen.contains(k)) {
        g.Weiche = v.Name.empty() ? v.ID : v.Name;
        g.WeicheID = v.ID;
        g.AspektDoppelt = v.AspektDoppelt;
        g.Wer = p->zug;
        return {true, g};
      }
  }
  for (const std::string& bl : b.bloecke)
    for (const planRest* p : relevant)
      if (p->bloecke.contains(bl)) {
        g.HeckIn = bl;
        g.Wer = p->zug;
        return {true, g};
      }
  return {false, {}};
}

// The pointers are kept, not owned, so what they point to must outlive the view. A safety distance
// that is absent or not positive becomes 20.
heckSicht::heckSicht(const fahrstrasse::dispatcher* d, std::string zug, std::string start,
                     const fahrstrasse::dispatchWorld* welt, const follower::FahrKarte* karte,
                     fahrstrasse::routeRequest req, fahrstrasse::gleicheStation same)
    : d_(d),
      zug_(std::move(zug)),
      start_(std::move(start)),
      welt_(welt),
      karte_(karte),
      req_(std::move(req)),
      same_(std::move(same)),
      sicher_(welt != nullptr && welt->safeDistCm > 0 ? welt->safeDistCm : 20) {}

bool heckSicht::fragbar(const std::string& ziel, double platzCm) const {
  return d_ != nullptr && welt_ != nullptr && karte_ != nullptr && !ziel.empty() && platzCm > 0 &&
         req_.lenCm > 0 && karte_->contains(ziel);
}

std::pair<bool, follower::torGrund> heckSicht::knapp(const std::vector<heckGlied>& glieder,
                                                     const std::string& ziel, double imBlock) {
  if (glieder.empty()) return {false, {}};
  if (!plaene_) plaene_ = planReste(*d_, zug_);
  return heckImWeg(ziel, glieder, *plaene_, *karte_, imBlock, req_.lenCm, sicher_, zug_, start_,
                   *welt_);
}

std::pair<bool, follower::torGrund> heckSicht::imWeg(const std::vector<heckGlied>& glieder,
                                                     const std::string& ziel, int64_t ende,
                                                     double platzCm) {
  if (glieder.empty() || !fragbar(ziel, platzCm)) return {false, {}};
  // The room behind reads the block's links only, which the class's view keeps as they are.
  return imWegMit([&]() -> const std::vector<heckGlied>& { return glieder; }, ziel, platzCm,
                  platzDahinterCm(*karte_, &karte_->at(ziel), ende, same_));
}

satz::Satz heckImWegSatz(const fahrstrasse::namenSicht& namen, const follower::torGrund& g) {
  const std::string block = namen.block ? namen.block(g.Block) : g.Block;
  const std::string wer = fahrstrasse::zugName(namen, g.Wer);
  if (!g.HeckIn.empty()) {
    const std::string heck = namen.block ? namen.block(g.HeckIn) : g.HeckIn;
    return satz::S(
        "{block} ist nur ein knapper Halteplatz: das Heck bliebe in {heck} stehen, und den "
        "braucht {wer} noch für seine Fahrt",
        "block", block, "heck", heck, "wer", wer);
  }
  return satz::S(
      "{block} ist nur ein knapper Halteplatz: das Heck bliebe auf Weiche {weiche} stehen, und "
      "die braucht {wer} noch für seine Fahrt",
      "block", block, "weiche", g.Weiche, "wer", wer);
}

}  // namespace talvor::automatik
