/*
 * Answers whether a train may enter a block over a given hop, either as a bare flag or with the
 * reason for a refusal. torAussen is the outer gate: it asks for traffic first, then applies
 * vehicle, class and direction rules, turnout positions and the exit tests. The traffic part runs
 * through torKern, which checks the block, its reservations, the hop's turnouts and its track
 * pieces against the world snapshot, and hopFreeOnRouteGrund may then waive some refusals. Both
 * gates are templates over the form of the answer, so the flag and the reasoned answer follow the
 * same order of tests. The methods change neither the world nor the reservations.
 */
#include "fahrstrasse/tor.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>

#include "base/vorladen.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/regeln.h"

namespace talvor::fahrstrasse {

using follower::FollowerHop;
using follower::FollowerVia;

namespace {

torAntwort frei() { return {}; }

// How a gate layer answers: the free flag alone, or with the refusal. The refusal is built
// only for the second, from the callable handed to `nein`.
struct nurFrei {
  static constexpr bool mitGrund = false;
  using antwort = bool;
  static bool ja() { return true; }
  // The callable is dropped without being run, so a side effect inside it, such as moving a string
  // out, does not happen in this form.
  template <class F>
  static bool nein(F&&) {
    return false;
  }
};

struct mitBegruendung {
  static constexpr bool mitGrund = true;
  using antwort = torAntwort;
  static torAntwort ja() { return {}; }
  // Runs the callable at once, while the locals it captured by reference are still alive.
  template <class F>
  static torAntwort nein(F&& grund) {
    return torAntwort{false, grund()};
  }
};

torGrund grundVon(std::string code, const std::string& block) {
  torGrund g;
  g.Code = std::move(code);
  g.Block = block;
  return g;
}

// A refusal about a turnout: its name (or id), id and duplicate-aspect flag.
torGrund weichenGrund(std::string code, const std::string& block, const FollowerVia& v) {
  torGrund g;
  g.Code = std::move(code);
  g.Block = block;
  g.Weiche = v.Name.empty() ? v.ID : v.Name;
  g.WeicheID = v.ID;
  g.AspektDoppelt = v.AspektDoppelt;
  return g;
}

// The entry under `k`, or the empty value: read in place, so a text is not copied to be looked at.
template <class M, class K>
const typename M::mapped_type& wert(const M& m, const K& k) {
  // One shared empty value per map type serves all misses: false, 0 or an empty text. The result
  // is a reference into the map, so it must not outlive the entry and the map must not be a
  // temporary.
  static const typename M::mapped_type leer{};
  auto it = m.find(k);
  return it == m.end() ? leer : it->second;
}

bool einerVon(std::string_view code, std::initializer_list<std::string_view> liste) {
  return std::find(liste.begin(), liste.end(), code) != liste.end();
}

// A safety distance that is zero or negative counts as not set and becomes 20 cm.
double sicherheitCm(const dispatchWorld& w) { return w.safeDistCm > 0 ? w.safeDistCm : 20; }

// Another train whose head stands in the block (the first in train order), or empty. Asked of
// every train's head for each gate: block names of one map mostly differ in their last
// character, which is compared first, before the names are.
std::string fremderKopfLaufend(const dispatchWorld& w, const std::string& block,
                               const std::string& train) {
  const size_t n = block.size();
  // The test for `n == 0` comes first because an empty name has no last character to read.
  for (const auto& [t, b] : w.trainBlock)
    if (b.size() == n && (n == 0 || b[n - 1] == block[n - 1]) && b == block && t != train) return t;
  return "";
}

// The same, from the world's heads by block where it keeps them: the walk reads every train's
// node, most of them cold, for each hop asked.
std::string fremderKopf(const dispatchWorld& w, const std::string& block,
                        const std::string& train) {
  // The index is used only if it belongs to this very `trainBlock`; otherwise the walk gives the
  // answer. The assertion below holds both to the same train, so the index must keep the train
  // order too.
  if (!w.koepfe.fuer(w.trainBlock)) return fremderKopfLaufend(w, block, train);
  const std::string* kopf = w.koepfe.andererIn(block, train);
  assert((kopf ? *kopf : std::string()) == fremderKopfLaufend(w, block, train));
  return kopf ? *kopf : std::string();
}

bool richtungsWort(const std::string& s) { return s == "ab" || s == "ba"; }

}  // namespace

// Returns the code of the first rule that forbids the entry, or an empty view. The special rules
// come before the general ones: an entry for the vehicle decides alone, then one for the class,
// and the block's one-way rule is asked only if neither exists. With a vehicle entry "ab" and a
// one-way rule "ba", entry at end 0 therefore passes.
std::string_view blockPassCode(const follower::FollowerBlock& block, int64_t entryEnd,
                               const routeRequest& req) {
  const std::string_view fahrt = entryEnd == 0 ? "ab" : "ba";
  if (block.Elec && !*block.Elec && req.elok) return "elektro";
  if (wert(req.stationClosed, block.ID)) return "bahnhof";
  // The words are returned as literals rather than as `f->second`, because `f` dies with this
  // statement and a view into it would dangle.
  if (!req.fzg.empty())
    if (auto f = fzgPassWhy(req.fzg, block.ID, entryEnd, req.rangier))
      return f->first ? "" : f->second == "fahrzeug" ? "fahrzeug" : "fahrzeug-richtung";
  if (!req.gattung.empty()) {
    if (auto it = block.Gatt.find(req.gattung); it != block.Gatt.end()) {
      if (it->second == "no") return "gattung";
      // Shunting ignores the direction, and an entry that is neither "no" nor a direction word
      // permits both ways. These cases return here and so bypass the one-way rule.
      if (req.rangier || !richtungsWort(it->second) || it->second == fahrt) return "";
      return "gattung-richtung";
    }
  }
  if (!req.rangier && richtungsWort(block.Oneway) && block.Oneway != fahrt) return "einbahn";
  return "";
}

std::pair<bool, std::string> blockPassWhy(const follower::FollowerBlock& block, int64_t entryEnd,
                                          const routeRequest& req) {
  const std::string_view code = blockPassCode(block, entryEnd, req);
  return {code.empty(), std::string(code)};
}

// No value means there is no entry for this block, so the caller goes on to other rules. That
// differs from a pair with true, which is an explicit permission.
std::optional<std::pair<bool, std::string>> fzgPassWhy(
    const std::map<std::string, std::string>& fzg, const std::string& block, int64_t entryEnd,
    bool rangier) {
  auto it = fzg.find(block);
  if (it == fzg.end()) return std::nullopt;
  if (it->second == "no") return std::pair<bool, std::string>{false, "fahrzeug"};
  if (!rangier && richtungsWort(it->second) && it->second != (entryEnd == 0 ? "ab" : "ba"))
    return std::pair<bool, std::string>{false, "fahrzeug-richtung"};
  return std::pair<bool, std::string>{true, ""};
}

std::optional<torGrund> fzgAbsage(const std::map<std::string, std::string>& fzg,
                                  const std::map<std::string, std::string>& fzgWer,
                                  const std::string& block, int64_t entryEnd, bool rangier) {
  const auto f = fzgPassWhy(fzg, block, entryEnd, rangier);
  if (!f || f->first) return std::nullopt;
  torGrund g;
  g.Code = f->second;
  g.Block = block;
  const std::string wer = wert(fzgWer, block);
  // The prefix takes seven bytes in UTF-8, since the opening quote alone needs three. A block
  // without an origin text gives an empty string and leaves the flag false.
  g.LokRegel = wer.size() >= 7 && wer.starts_with("Lok „");
  return g;
}

// Used for trips that take the turnouts as they lie. A turnout with no reported position counts as
// wrong here, whereas torKern lets an unknown position of a hand turnout pass. Spring turnouts met
// from the trailing side are skipped.
const FollowerVia* hopErsteFalscheWeiche(const FollowerHop& hop, const dispatchWorld& w) {
  for (const FollowerVia& v : hop.Via) {
    if (v.ID.empty() || (v.Spring && !v.Facing)) continue;
    auto it = w.turnoutPos.find(v.ID);
    if (it == w.turnoutPos.end() || !lagenGleich(w, v.ID, it->second, v.Pos)) return &v;
  }
  return nullptr;
}

// Separates refusals caused by traffic from lasting ones. A waypoint plan may waive the codes
// listed here, but not for instance "locked" or "stromlos". The prefix also covers
// "belegt/gebucht", which torAussen fills in when a reason has no code.
bool verkehrsCode(const std::string& code) {
  return code.starts_with("belegt") ||
         einerVon(code, {"frei", "occupied", "heck-im-weg", "stueck-belegt", "train-present",
                         "turnout-foreign", "foreign-reserved", "kreuzung-gebucht",
                         "turnout-occupied", "weiche-falsche-lage", "weiche-nicht-gestellt",
                         "turnout-locked-occupied", "weiche-mitlaeufer-fremd",
                         "weiche-mitlaeufer-belegt"});
}

// The outer gate in either form of answer; `zb` is what `karte.find(block)` gives.
template <class Art>
typename Art::antwort dispatcher::torAussen(const std::string& block,
                                            const follower::FollowerBlock* zb,
                                            const follower::FahrKarte& karte, double cm,
                                            const routeRequest& req, const FollowerHop& hop,
                                            const dispatchWorld& w) const {
  if constexpr (Art::mitGrund) {
    torAntwort a = hopFreeOnRouteGrund(block, cm, req, hop, w);
    if (!a.frei) {
      if (a.grund.Code.empty()) {
        a.grund.Code = "belegt/gebucht";
        a.grund.Block = block;
      }
      return a;
    }
  } else {
    // The world's map is mostly the one asked with: its block is then the one found already.
    const follower::FollowerBlock* wb = w.karte == &karte ? zb : w.block(block);
    if (!hopFreeOnRouteFrei(block, wb, cm, req, hop, w)) return false;
  }
  // The world snapshot and `karte` may be different maps, so a block that passed the traffic test
  // can still be unknown here.
  if (zb == nullptr) return Art::nein([&] { return grundVon("block-unknown", block); });
  if (const std::string_view code = blockPassCode(*zb, hop.ToEnd, req); !code.empty())
    return Art::nein([&] {
      // Dereferencing is sound because blockPassCode got this code from the same vehicle rule. It
      // relies on the block's ID being the key it is stored under.
      if (code == "fahrzeug" || code == "fahrzeug-richtung")
        return *fzgAbsage(req.fzg, req.fzgWer, block, hop.ToEnd, req.rangier);
      return grundVon(std::string(code), block);
    });
  if (req.asIs) {
    if (const FollowerVia* v = hopErsteFalscheWeiche(hop, w))
      return Art::nein([&] { return weichenGrund("weiche-nicht-gestellt", block, *v); });
  }
  // The target needs a way out only if the request demands it; every other block must have one. In
  // both cases a missing rule hook counts as passed.
  if (block == req.to) {
    if (!req.zielMussRaus) return Art::ja();
    if (!regeln || !regeln->kommtRaus || regeln->kommtRaus(block, hop.ToEnd, karte, req))
      return Art::ja();
    return Art::nein([&] { return grundVon("ziel-ohne-ausfahrt", block); });
  }
  if (!regeln || !regeln->ausfahrtOffen || regeln->ausfahrtOffen(block, hop.ToEnd, karte, req))
    return Art::ja();
  return Art::nein([&] { return grundVon("keine-ausfahrt", block); });
}

namespace {

const follower::FollowerBlock* gefunden(const follower::FahrKarte& karte,
                                        const std::string& block) {
  auto it = karte.find(block);
  return it == karte.end() ? nullptr : &it->second;
}

}  // namespace

bool dispatcher::hopPassable(const std::string& block, const follower::FahrKarte& karte, double cm,
                             const routeRequest& req, const FollowerHop& hop,
                             const dispatchWorld& w) const {
  return hopPassable(block, gefunden(karte, block), karte, cm, req, hop, w);
}

bool dispatcher::hopPassable(const std::string& block, const follower::FollowerBlock* b,
                             const follower::FahrKarte& karte, double cm, const routeRequest& req,
                             const FollowerHop& hop, const dispatchWorld& w) const {
  // Callers that already hold the block save the lookup, but the pointer must be exactly the entry
  // of `karte`, or null if there is none.
  assert(b == gefunden(karte, block));
  return torAussen<nurFrei>(block, b, karte, cm, req, hop, w);
}

torAntwort dispatcher::hopPassableGrund(const std::string& block, const follower::FahrKarte& karte,
                                        double cm, const routeRequest& req, const FollowerHop& hop,
                                        const dispatchWorld& w) const {
  return torAussen<mitBegruendung>(block, gefunden(karte, block), karte, cm, req, hop, w);
}

// The quick test settles the common free case. After a refusal the gate runs again with a reason,
// because the allowances in hopFreeOnRouteGrund depend on its code and on the train named.
bool dispatcher::hopFreeOnRouteFrei(const std::string& block, const follower::FollowerBlock* b,
                                    double cm, const routeRequest& req, const FollowerHop& hop,
                                    const dispatchWorld& w) const {
  // What counts as free despite a refusal reads the refusal: only then is it built.
  return torKern<nurFrei>(req.trainID, b, block, cm, req.lenCm, hop, w) ||
         hopFreeOnRouteGrund(block, cm, req, hop, w).frei;
}

// Runs the plain gate and then looks for grounds to overrule its refusal. If none applies, the
// first refusal is returned unchanged.
torAntwort dispatcher::hopFreeOnRouteGrund(const std::string& block, double cm,
                                           const routeRequest& req, const FollowerHop& hop,
                                           const dispatchWorld& w) const {
  torAntwort a = hopFreeAbGrund(req.trainID, block, cm, req.lenCm, hop, w);
  if (a.frei) return a;
  const std::string& code = a.grund.Code;
  // Blocks a waypoint plan counts as free although traffic stands in them.
  if (wert(req.planFrei, block) && verkehrsCode(code)) return frei();
  // A follow-up request counts traffic that will clear soon as free.
  if (req.folge &&
      einerVon(code, {"occupied", "stueck-belegt", "train-present", "turnout-foreign",
                      "foreign-reserved", "kreuzung-gebucht", "turnout-occupied",
                      "turnout-locked-occupied", "weiche-mitlaeufer-fremd",
                      "weiche-mitlaeufer-belegt"})) {
    // Traffic without a named train, or caused by the train itself, is waived. Another train is
    // waived if no list of soon-clearing trains exists or the list is empty; once it has entries,
    // the train must be marked in it.
    const std::string& wer = a.grund.Wer;
    if (wer.empty() || wer == "*" || wer == req.trainID) return frei();
    if (!w.raeumtBald || w.raeumtBald->empty() || wert(*w.raeumtBald, wer)) return frei();
  }
  if (!req.ohneKettenFolge && regeln && regeln->kettenPlanDurch &&
      regeln->kettenPlanDurch(*this, req.trainID, block, hop, a.grund, w))
    return frei();
  // The own start block met again after a circuit, once the whole train has left it.
  if (code == "occupied" && block == req.from && req.lenCm > 0 &&
      wert(w.trainBlock, req.trainID) == req.from && cm >= sicherheitCm(w) + req.lenCm) {
    // Only the occupied flag of this block is removed, and in a copy, so all later tests still
    // apply and a foreign reservation can still refuse. With the default distance and a train of
    // 150 cm this is reached from 170 cm on.
    dispatchWorld ohne = w;
    ohne.blockOccupied.erase(block);
    return hopFreeAbGrund(req.trainID, block, cm, req.lenCm, hop, ohne);
  }
  return a;
}

// Starts from the occupied report and looks for an explanation by the train itself; the first one
// found lifts the block. With none left the turnout is held to be occupied by something else.
bool dispatcher::weicheBelegtSperrt(const std::string& train, const std::string& key, double cm,
                                    double lenCm, const FollowerVia& via,
                                    const dispatchWorld& w) const {
  if (!wert(w.turnoutOccupied, key)) return false;
  if (turnoutOccExplainedBySelf(train, key, via, w)) return false;
  if (uebertrittKlingtNach(train, key, w.jetzt, via, w)) return false;
  const std::string koerper = wert(w.turnoutKoerper, key);
  // The report may be put down to this train only if no other body is recorded on the turnout. The
  // check for an empty name keeps a nameless request from matching an empty entry.
  if (!train.empty() && wert(w.turnoutRcSelf, key) == train &&
      (koerper.empty() || koerper == train))
    return false;
  if (eigenerKoerperLiegtSchon(train, key, via, w)) return false;
  // The train's own body will have left the turnout by the time its head returns: with a distance
  // of 30 and a length of 200 that holds from 230 cm on.
  if (koerper == train && !train.empty() && lenCm > 0 && cm >= sicherheitCm(w) + lenCm)
    return false;
  return true;
}

torAntwort dispatcher::hopFreeAbGrund(const std::string& train, const std::string& block,
                                      double cm, double lenCm, const FollowerHop& hop,
                                      const dispatchWorld& w) const {
  return hopFreeAbGrund(train, w.block(block), block, cm, lenCm, hop, w);
}

torAntwort dispatcher::hopFreeAbGrund(const std::string& train, const follower::FollowerBlock* b,
                                      const std::string& block, double cm, double lenCm,
                                      const FollowerHop& hop, const dispatchWorld& w) const {
  return torKern<mitBegruendung>(train, b, block, cm, lenCm, hop, w);
}

template <class Art>
typename Art::antwort dispatcher::torKern(const std::string& train,
                                          const follower::FollowerBlock* b,
                                          const std::string& block, double cm, double lenCm,
                                          const FollowerHop& hop, const dispatchWorld& w) const {
  // `b` must come from the world's own map, not from the map a route was searched on. Null is
  // allowed and is refused as unknown.
  assert(b == w.block(block));
  if (!b) return Art::nein([&] { return grundVon("block-unknown", block); });
  // The sensor information test reads the block's sensor list, whose record lies lines away
  // from the lock flag read first and is cold as well: its loads start before the flag is read.
  const bool auskunftFrage = w.auskunft && regeln && regeln->auskunftTor;
  if (auskunftFrage) __builtin_prefetch(&b->Melders);
  if (b->Locked) return Art::nein([&] { return grundVon("locked", block); });
  if (auskunftFrage) base::bereichVorladen(b->Melders.data(), sizeof(follower::FollowerMelder));
  if (!wert(w.stromlos, block).empty())
    return Art::nein([&] { return grundVon("stromlos", block); });
  const regelSlots* r = regeln;
  if (r && r->hopDrahtWiderspruch)
    if (auto g = r->hopDrahtWiderspruch(*this, train, hop, w))
      return Art::nein([&] { return std::move(*g); });
  if (w.auskunft && r && r->auskunftTor)
    if (auto g = r->auskunftTor(*this, train, hop, w))
      return Art::nein([&] { return std::move(*g); });
  // The train named is the foreign head, else a foreign body, else the owner of the reservation.
  // The last may be the asking train itself, and the name stays empty if nothing is known;
  // follow-up requests waive both cases.
  if (wert(w.blockOccupied, block))
    return Art::nein([&] {
      torGrund g = grundVon("occupied", block);
      g.Wer = fremderKopf(w, block, train);
      if (g.Wer.empty()) {
        const std::string koerper = wert(w.blockKoerper, block);
        if (!koerper.empty() && koerper != train) {
          g.Wer = koerper;
          g.Koerper = true;
        } else if (auto it = resBlock.find(block); it != resBlock.end()) {
          g.Wer = it->second.owner;
        }
      }
      return g;
    });
  // A train's own reservation is no obstacle, which lets it ask again about blocks it has booked.
  if (auto it = resBlock.find(block); it != resBlock.end() && it->second.owner != train)
    return Art::nein([&] {
      torGrund g = grundVon("foreign-reserved", block);
      g.Wer = it->second.owner;
      return g;
    });
  if (r && r->vorgemerktVon) {
    // `von` is moved out only when a reason is built.
    if (std::string von = r->vorgemerktVon(*this, train, hop, w); !von.empty())
      return Art::nein([&] {
        torGrund g = grundVon("foreign-reserved", block);
        g.Wer = std::move(von);
        return g;
      });
  }
  // Catches a train whose head is recorded in the block although the block does not report
  // occupied.
  if (std::string kopf = fremderKopf(w, block, train); !kopf.empty())
    return Art::nein([&] {
      torGrund g = grundVon("train-present", block);
      g.Wer = std::move(kopf);
      return g;
    });
  // Turnouts are tested in the order of the hop, and the first refusal ends the gate. Occupation
  // comes before foreign reservation, so a turnout that is both is reported as occupied.
  for (const FollowerVia& v : hop.Via) {
    const std::string key = follower::turnoutKey(v);
    if (w.auskunft && r && r->auskunftWeicheTor)
      if (auto g = r->auskunftWeicheTor(*this, train, hop, v, w))
        return Art::nein([&] { return std::move(*g); });
    if (r && r->umstellBelegt)
      if (auto g = r->umstellBelegt(*this, train, hop, v, w))
        return Art::nein([&] { return std::move(*g); });
    if (weicheBelegtSperrt(train, key, cm, lenCm, v, w))
      return Art::nein([&] {
        torGrund g =
            weichenGrund(v.LockOccupied ? "turnout-locked-occupied" : "turnout-occupied", block, v);
        // A known body is named as the cause. Without one the reason carries the contact instead,
        // so the message can point to the sensor that reports.
        if (std::string koerper = wert(w.turnoutKoerper, key); !koerper.empty()) {
          g.Wer = std::move(koerper);
          g.Koerper = true;
        } else {
          g.Kontakt = v.FbAddr;
          g.KontaktAn = wert(w.melderKontakte, key);
        }
        return g;
      });
    if (auto it = resTurnout.find(key); it != resTurnout.end() && it->second.owner != train)
      return Art::nein([&] {
        torGrund g = weichenGrund("turnout-foreign", block, v);
        g.Wer = it->second.owner;
        // The hook needs the owner's name, so `g.Wer` has to be set before this line.
        g.Heck = r && r->heckHaeltWeiche && r->heckHaeltWeiche(*this, g.Wer, key);
        return g;
      });
    // A fixed turnout is refused only if it is fixed in the other position. Passing this test does
    // not skip the next one for turnouts without a command.
    if (v.Fest && *v.Fest != v.Pos)
      return Art::nein([&] { return weichenGrund("weiche-festgelegt", block, v); });
    if (v.OhneBefehl)
      return Art::nein([&] { return weichenGrund("weiche-ohne-befehl", block, v); });
    // These turnouts must already lie right for the hop. Trailing spring turnouts are left out,
    // and a position that was never reported does not refuse.
    if ((v.Hand || (v.Spring && v.Facing)) && !v.ID.empty()) {
      auto it = w.turnoutPos.find(v.ID);
      if (it != w.turnoutPos.end() && !lagenGleich(w, v.ID, it->second, v.Pos))
        return Art::nein([&] { return weichenGrund("weiche-falsche-lage", block, v); });
    }
  }
  // A hop without pieces (the window's gate hop has none) has no piece to be occupied: no
  // reason is made for it.
  if (hop.Pieces.empty()) {
    assert(!stueckBelegt(train, w.jetzt, hop, w).first);
  } else if (auto [belegt, g] = stueckBelegt(train, w.jetzt, hop, w); belegt) {
    return Art::nein([&] { return std::move(g); });
  }
  // The hooks for booked crossings and coupled turnouts come last, so they run only for a hop that
  // block, turnouts and pieces have let through.
  if (r && r->kreuzungGebucht)
    if (auto g = r->kreuzungGebucht(*this, train, hop, w))
      return Art::nein([&] { return std::move(*g); });
  if (r && r->mitlaeuferGrund)
    if (auto g = r->mitlaeuferGrund(*this, train, hop, w))
      return Art::nein([&] { return std::move(*g); });
  return Art::ja();
}

// Reports the first occupied piece that the train does not explain itself. Pieces without an id or
// a feedback address are passed over, as no report can be assigned to them.
std::pair<bool, torGrund> dispatcher::stueckBelegt(const std::string& train, base::Time now,
                                                   const FollowerHop& hop,
                                                   const dispatchWorld& w) const {
  for (const follower::FollowerPiece& p : hop.Pieces) {
    if (p.ID.empty() || p.FbAddr.empty() || !wert(w.pieceOccupied, p.ID)) continue;
    if (stueckErklaertSich(train, now, p)) continue;
    torGrund g;
    g.Code = "stueck-belegt";
    g.Block = hop.Block;
    g.Weiche = p.ID;
    // The readable name comes from the track part with the same id; if there is none, the id set
    // above remains as the name.
    for (const follower::FollowerTeil& t : hop.Teile) {
      if (t.Art == "gleis" && t.ID == p.ID && !t.Name.empty()) {
        g.Weiche = t.Name;
        break;
      }
    }
    g.WeicheID = p.ID;
    g.Kontakt = p.FbAddr;
    // The prefix keeps pieces apart from turnouts in the shared contact table: piece 7 is looked
    // up as "stueck|7".
    g.KontaktAn = wert(w.melderKontakte, "stueck|" + p.ID);
    return {true, std::move(g)};
  }
  return {false, {}};
}

}  // namespace talvor::fahrstrasse
