/*
 * Adds to the train-body display what the tails of tracked trains still hold, and for a standing
 * train a sentence naming the turnouts concerned. heckAnzeigeDazu walks the trains in ID order:
 * one with a held route goes to heckStrasseAnzeigen, which fills the tail maps and may return a
 * hint, a standing one without a route to heckKoerperSatz, which only returns a hint. Both build
 * the hint with heckSatz, and it is stored as JSON under the train's ID. The display's turnout and
 * block marks must be in place beforehand, because they are grouped by train once at the start.
 */
#include "fahrstrasse/heck_anzeige.h"

#include <algorithm>
#include <cmath>

#include "fahrstrasse/distanz.h"
#include "fahrstrasse/heck.h"
#include "fahrstrasse/namen.h"

namespace talvor::fahrstrasse {

using follower::FollowerVia;
using follower::heldRoute;

namespace {

// The placeholders are matched literally by heckSatz; a pattern without {cm} yields a hint whose
// Cm stays 0.
constexpr const char* kGedreht = "Das Heck hält noch {weichen}";
constexpr const char* kFehlt =
    "Das Heck hält noch {weichen} — es fehlen {cm} cm (Zuglänge + Schutzstrecke)";
// kSteht is for marked turnouts the body reaches, kRagt for marked ones on the same connection
// that it does not reach.
constexpr const char* kSteht = "Das Heck steht noch auf {weichen} — es ragt {cm} cm aus dem Block";
constexpr const char* kRagt = "Das Heck ragt {cm} cm aus dem Block — {weichen} gilt als belegt";

// The map stays null until the first entry. A key that is already there is overwritten, so with
// trains handled in ID order the later train wins.
void eintragen(json::Value& karte, const std::string& key, const std::string& train) {
  if (karte.isNull()) karte = json::Value::Object{};
  // Made in its node: a value assigned over a new one would be built and dropped once more.
  auto [it, neu] = karte.asObject().try_emplace(key, train);
  if (!neu) it->second = train;
}

std::string ersetzen(std::string s, const std::string& was, const std::string& durch) {
  if (size_t p = s.find(was); p != std::string::npos) s.replace(p, was.size(), durch);
  return s;
}

// The blocks and the turnout and crossing IDs the route still needs ahead; asked for a few IDs
// per train, so the hops are walked instead of collected.
struct band {
  const heldRoute& r;
  // bookedTo is capped at the last hop; with no hops this gives -1 and the loops below do not run.
  int64_t bis() const {
    return std::min<int64_t>(r.bookedTo, static_cast<int64_t>(r.hops.size()) - 1);
  }
  bool block(const std::string& id) const {
    for (int64_t j = std::max<int64_t>(0, r.releasedTo + 1); j <= bis(); ++j)
      if (r.hops[static_cast<size_t>(j)].Block == id) return true;
    return false;
  }
  // Starts one hop later than block(): the turnouts of hop releasedTo + 1 lie on the entry to the
  // first unreleased block, where the tail may still be, so they do not count as ahead. With
  // releasedTo 1 and bookedTo 5, blocks count from hops 2 to 5, turnouts and crossings from hops 3
  // to 5.
  bool weiche(const std::string& id) const {
    for (int64_t j = std::max<int64_t>(0, r.releasedTo + 2); j <= bis(); ++j) {
      const follower::routeHop& h = r.hops[static_cast<size_t>(j)];
      for (const FollowerVia& v : h.Via)
        if (v.ID == id) return true;
      for (const std::string& k : h.Kreuzungen)
        if (k == id) return true;
    }
    return false;
  }
};

}  // namespace

json::Value heckHinweisJSON(const heckHinweis& h) {
  json::Value::Array weichen;
  for (const std::string& w : h.Weichen) weichen.emplace_back(w);
  json::Value::Object o{{"satz", h.Satz}, {"muster", h.Muster}, {"weichen", std::move(weichen)}};
  // A figure of 0 means the pattern has none, so the field is left out.
  if (h.Cm != 0) o["cm"] = h.Cm;
  return o;
}

heckHinweis heckSatz(const std::string& muster, const std::vector<std::string>& labels, double cm) {
  heckHinweis h;
  h.Muster = muster;
  for (const std::string& l : labels)
    if (std::find(h.Weichen.begin(), h.Weichen.end(), l) == h.Weichen.end()) h.Weichen.push_back(l);
  std::string liste;
  for (const std::string& l : h.Weichen) liste += (liste.empty() ? "" : ", ") + l;
  h.Satz = ersetzen(muster, "{weichen}", liste);
  if (muster.find("{cm}") != std::string::npos) {
    // The tiny subtraction keeps rounding noise from adding a centimetre: 12.0000000001 gives 12,
    // while 12.3 gives 13.
    h.Cm = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(cm - 0.000000001)));
    h.Satz = ersetzen(h.Satz, "{cm}", std::to_string(h.Cm));
  }
  return h;
}

std::optional<std::set<std::string>> koerperErreicht(double restCm,
                                                     const follower::FollowerHop& hop) {
  // Without a single positive length no position can be worked out; the empty optional says so and
  // differs from an empty set, which means nothing is reached.
  bool laengen = false;
  for (const follower::FollowerPiece& p : hop.Pieces)
    if (p.LenCm && *p.LenCm > 0) laengen = true;
  if (!laengen) return std::nullopt;
  std::set<std::string> out;
  for (const FollowerVia& v : hop.Via) {
    double pos = 0;
    bool da = false;
    for (const follower::FollowerPiece& p : hop.Pieces) {
      if (p.ID == v.ID) {
        da = true;
        break;
      }
      if (p.LenCm && *p.LenCm > 0) pos += *p.LenCm;
    }
    // A turnout's position is the sum of the piece lengths before it. With pieces of 30 cm, W1 of
    // 20 cm and W2, a body reaching 40 cm is on W1 (starts at 30) but not on W2 (starts at 50). A
    // turnout missing from the pieces counts as reached.
    if (!da || restCm > pos) out.insert(follower::turnoutKey(v));
  }
  return out;
}

std::pair<bool, double> heckSeitEinfahrt(const follower::FahrKarte& bloecke, const heldRoute& route,
                                         int64_t i, const follower::followerTrainState& st) {
  if (i < 0 || i >= static_cast<int64_t>(route.hops.size())) return {false, 0};
  const follower::routeHop& hop = route.hops[static_cast<size_t>(i)];
  auto b = bloecke.find(hop.Block);
  if (i == route.headHop) {
    if (st.BlockID != hop.Block || b == bloecke.end() || !(b->second.CmLen > 0)) return {false, 0};
    // ToEnd is the end the block was entered by and PosCm counts from end 0. In a 200 cm block
    // with the head at 150, entry by end 1 gives 50 and entry by end 0 gives 150.
    if (hop.ToEnd == 1) return {true, b->second.CmLen - st.PosCm};
    if (hop.ToEnd == 0) return {true, st.PosCm};
    return {false, 0};
  }
  if (b == bloecke.end() || !(b->second.CmLen > 0)) return {false, 0};
  const strecke s =
      distHeadToBlockEndCm(bloecke, &route, i, route.headHop, st.ForwardEnd, st.PosCm);
  if (!s.ok) return {false, 0};
  // For a hop behind the head, the way back to that block's end is extended by the whole block to
  // arrive at its entry: 80 cm plus a 120 cm block gives 200.
  return {true, s.cm + b->second.CmLen};
}

// The entries point into the given map's strings, so the map must live on unchanged while von() is
// used.
void heckMarkenNachZug::neu(const std::map<std::string, std::string>& marken) {
  eintraege_.clear();
  for (const auto& [id, wer] : marken) eintraege_.push_back({wer, &id});
  // The keys are unique and the map's order is theirs: ties of a train fall back to the key.
  std::sort(eintraege_.begin(), eintraege_.end(), [](const eintrag& x, const eintrag& y) {
    const int c = x.zug.compare(y.zug);
    return c < 0 || (c == 0 && *x.id < *y.id);
  });
  ids_.clear();
  for (const eintrag& e : eintraege_) ids_.push_back(e.id);
  zeiger_ = 0;
}

// The pointer only moves forward: trains skipped in between are passed over, but asking for an
// earlier train, or the same one twice, gives an empty span.
std::span<const std::string* const> heckMarkenNachZug::von(std::string_view train) {
  while (zeiger_ < eintraege_.size() && eintraege_[zeiger_].zug < train) ++zeiger_;
  size_t ende = zeiger_;
  while (ende < eintraege_.size() && eintraege_[ende].zug == train) ++ende;
  const std::span<const std::string* const> r(ids_.data() + zeiger_, ende - zeiger_);
  zeiger_ = ende;
  return r;
}

std::optional<heckHinweis> heckStrasseAnzeigen(verfolgung::zugkoerperAnzeige& a,
                                               const dispatcher& d, const heldRoute& route,
                                               const std::string& train,
                                               const follower::FahrKarte& bloecke,
                                               const follower::followerTrainState& st,
                                               double lenCm, double safetyCm,
                                               std::span<const std::string* const> weichen,
                                               std::span<const std::string* const> blockMarken) {
  const band vorn{route};
  // A turnout the route needs again ahead is not shown as held by the tail, even if the tail is
  // also on it.
  const auto heckSetzen = [&](const std::string& id) {
    if (!vorn.weiche(id)) eintragen(a.heckWeichen, id, train);
  };
  bool gedreht = false;
  std::vector<std::string> gehalten, unterHeck;
  double cm = 0;
  const int64_t n = static_cast<int64_t>(route.hops.size());
  for (int64_t j = std::max<int64_t>(0, route.releasedTo + 1); j <= route.headHop && j < n; ++j) {
    const follower::routeHop& hop = route.hops[static_cast<size_t>(j)];
    // A train that entered by end 0 should run towards end 1; any other ForwardEnd in the head
    // block means it has turned, and the missing distance then says nothing useful.
    if (j == route.headHop && st.BlockID == hop.Block && st.ForwardEnd != 1 - hop.ToEnd)
      gedreht = true;
    // The tail's place on the entry is read only for a turnout the train holds: most hops have
    // none, and the distance walk behind it is the dearest part of the pass.
    std::optional<einfahrtLage> lageFrisch;
    const auto lageHolen = [&]() -> const einfahrtLage& {
      if (!lageFrisch) {
        lageFrisch.emplace();
        if (auto [da, seit] = heckSeitEinfahrt(bloecke, route, j, st); da && lenCm > 0)
          *lageFrisch = heckEinfahrtLage(hop.Via, !hop.Kreuzungen.empty(), seit, lenCm + safetyCm);
      }
      return *lageFrisch;
    };
    for (const FollowerVia& v : hop.Via) {
      if (v.ID.empty()) continue;
      const std::string key = follower::turnoutKey(v);
      auto res = d.resTurnout.find(key);
      // Only the train's own reservations count; a turnout already given back or owned by another
      // train is skipped.
      if (res == d.resTurnout.end() || res->second.owner != train) continue;
      heckSetzen(v.ID);
      gehalten.push_back(turnoutLabel(v));
      const einfahrtLage& lage = lageHolen();
      if (lage.unter.contains(key)) {
        unterHeck.push_back(turnoutLabel(v));
        cm = std::max(cm, lage.restCm);
      }
    }
    // Crossings are not looked up among the reservations here; they count as held until the entry
    // of hop j is flagged free.
    auto frei = route.einfahrtFrei.find(j);
    if (frei == route.einfahrtFrei.end() || !frei->second)
      for (const std::string& k : hop.Kreuzungen) heckSetzen(k);
  }
  for (const std::string* id : weichen) heckSetzen(*id);
  for (const std::string* id : blockMarken)
    if (!vorn.block(*id)) eintragen(a.heckBloecke, *id, train);
  if (gedreht) {
    // The turned case comes first and names all held turnouts without a figure, so it needs
    // neither train length nor tail position.
    if (gehalten.empty()) return std::nullopt;
    return heckSatz(kGedreht, gehalten, 0);
  }
  if (unterHeck.empty()) return std::nullopt;
  return heckSatz(kFehlt, unterHeck, cm);
}

std::optional<heckHinweis> heckKoerperSatz(const std::map<std::string, std::string>& weichen,
                                           const std::string& train,
                                           const follower::FahrKarte& bloecke,
                                           const follower::followerTrainState& st,
                                           const follower::WeichenLagen& lagen, double lenCm) {
  // A sentence names marked turnouts: without any, and for a body whose shape is unknown, the
  // block is not looked up.
  if (weichen.empty() || st.ForwardEnd > 1 || st.ForwardEnd < 0 || !(lenCm > 0))
    return std::nullopt;
  auto b = bloecke.find(st.BlockID);
  if (b == bloecke.end() || !(b->second.CmLen > 0)) return std::nullopt;
  // Distance from the rear end of the block to the head. A 120 cm train at 80 in a 200 cm block,
  // facing end 1, has 80 cm inside and sticks out 40; facing end 0 it has 120 cm inside and no
  // hint results.
  const double kopf = st.ForwardEnd == 1 ? st.PosCm : b->second.CmLen - st.PosCm;
  const double rest = lenCm - std::max(0.0, kopf);
  if (!(rest > 0)) return std::nullopt;
  const size_t hinten = static_cast<size_t>(1 - st.ForwardEnd);
  std::vector<std::string> steht, belegt;
  if (hinten < b->second.Ends.size())
    for (const follower::FollowerHop& hop : b->second.Ends[hinten]) {
      // Connections at the rear end that do not fit the current turnout positions are passed over,
      // as the body cannot be assumed to lie on them.
      if (!follower::hopLiegtSchon(hop, lagen)) continue;
      const std::optional<std::set<std::string>> erreicht = koerperErreicht(rest, hop);
      for (const FollowerVia& v : hop.Via) {
        auto w = weichen.find(v.ID);
        if (w == weichen.end() || w->second != train) continue;
        // Without piece lengths every marked turnout of the connection counts as stood on. The
        // marks are keyed by turnout ID, the reached set by turnoutKey.
        if (!erreicht || erreicht->contains(follower::turnoutKey(v)))
          steht.push_back(turnoutLabel(v));
        else
          belegt.push_back(turnoutLabel(v));
      }
    }
  // Reached turnouts take precedence: the weaker sentence appears only when none is reached.
  if (!steht.empty()) return heckSatz(kSteht, steht, rest);
  if (!belegt.empty()) return heckSatz(kRagt, belegt, rest);
  return std::nullopt;
}

void heckAnzeigeDazu(verfolgung::zugkoerperAnzeige* a, const dispatcher* d,
                     const follower::FahrKarte& bloecke, const follower::ZugStaende& trainSt,
                     const follower::ZugLaengen& laengen, const follower::WeichenLagen& lagen,
                     double safetyCm) {
  if (!a || !d) return;
  // The lengths and the routes are maps by train id like the states: walked beside them, one
  // comparison per train instead of two searches.
  auto l = laengen.begin();
  auto r = d->held.begin();
  // The mark maps stay as they are below; kept by the thread for their storage.
  thread_local heckMarkenNachZug weichenVon, bloeckeVon;
  weichenVon.neu(a->weichen);
  bloeckeVon.neu(a->bloecke);
  for (const auto& [train, st] : trainSt) {
    if (st.BlockID.empty()) continue;
    while (l != laengen.end() && l->first < train) ++l;
    // An unknown length becomes 0, which suppresses the sentences that depend on the body but not
    // the tail maps or the turned sentence.
    const double len = l == laengen.end() || l->first != train ? 0 : l->second;
    std::optional<heckHinweis> h;
    while (r != d->held.end() && r->first < train) ++r;
    if (r != d->held.end() && r->first == train && r->second) {
      h = heckStrasseAnzeigen(*a, *d, *r->second, train, bloecke, st, len, safetyCm,
                              weichenVon.von(train), bloeckeVon.von(train));
      // While saegeHalt is set the sentence is dropped, but the tail maps filled by the call stay.
      if (r->second->saegeHalt > 0) h.reset();
    } else if (st.EffStep < 0.5) {
      // Only a standing train's hint is shown; this one changes nothing else.
      h = heckKoerperSatz(a->weichen, train, bloecke, st, lagen, len);
    }
    // The route branch also runs for moving trains because it fills the maps; their hint is
    // discarded here.
    if (h && st.EffStep < 0.5) {
      if (a->hinweise.isNull()) a->hinweise = json::Value::Object{};
      a->hinweise.asObject()[train] = heckHinweisJSON(*h);
    }
  }
}

}  // namespace talvor::fahrstrasse
