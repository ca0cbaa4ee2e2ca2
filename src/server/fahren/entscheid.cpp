#include "server/fahren/entscheid.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/vorladen.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/fremd.h"
#include "fahrstrasse/runde.h"
#include "follower/melder_sicht.h"
#include "kennlinie/einmessbild.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/modell.h"
#include "kennlinie/vertrauen.h"
#include "server/fahren/fahrsender.h"
#include "server/fahren/tempo.h"
#include "server/fahren/zwangshalt.h"
#include "server/fahrstrasse/mitbuchen.h"
#include "server/messfahrt/einmessen.h"
#include "server/signale/langsam.h"
#include "signale/hand.h"

namespace talvor::server {

using follower::FahrKarte;

namespace {

// Lookups in a sorted map or set of the hops' blocks one after the other. A route's blocks
// mostly come in the order of their names, or near it, and most of them are not in the map
// (the occupied blocks): the first entry not below the last name asked is where the next name
// is found, or the entry right after it; only a name before the last one, or further on, is
// looked up in full.
template <class M>
class folgeSuche {
 public:
  explicit folgeSuche(const M& m) : m_(m), unten_(m.end()) {}
  typename M::const_iterator find(const std::string& k) {
    const auto unten = untenVon(k);
    vorher_ = &k;
    unten_ = unten;
    assert(unten == m_.lower_bound(k));
    return unten != m_.end() && schluessel(unten) == k ? unten : m_.end();
  }
  bool contains(const std::string& k) { return find(k) != m_.end(); }

 private:
  static const std::string& schluessel(typename M::const_iterator it) {
    if constexpr (requires { it->first; })
      return it->first;
    else
      return *it;
  }
  // The first entry not below `k`. Every entry before `unten_` lies below the last name, and so
  // below a later one.
  typename M::const_iterator untenVon(const std::string& k) const {
    if (vorher_ != nullptr && *vorher_ < k) {
      auto it = unten_;
      if (it != m_.end() && schluessel(it) < k) ++it;
      if (it == m_.end() || !(schluessel(it) < k)) return it;
    }
    return m_.lower_bound(k);
  }
  const M& m_;
  // The last name asked (a name the caller keeps for the walk) and the first entry not below it.
  const std::string* vorher_ = nullptr;
  typename M::const_iterator unten_;
};

// confirmedWindowSafeToH with `blockBei(i)` the map's block of hop i, `belegtBei(i, b, bi)`
// whether `occ` holds block `b` of hop i, whose map block is `bi`, occupied, and `mitBei(i, b,
// bi)` whether the sensor map (set) has information on it (asked after `belegtBei` of the hop);
// `bloecke`, when given, holds the route's blocks (what `blockBei` reads) for the pass-through
// check at the end.
template <class B, class O, class M>
fensterSicher fensterSicherMit(B blockBei, O belegtBei, M mitBei, const FahrKarte& blocks,
                               heldRoute* route,
                               const std::string& headBlock, const follower::BlockBelegung& occ,
                               const std::map<std::string, std::string>* stromlos,
                               const follower::auskunftKarte* karte, const rundeTakt* runde,
                               const fahrstrasse::hopBloecke* bloecke = nullptr) {
  fensterSicher r;
  if (route == nullptr) return r;
  if (runde) {
    auto oi = occ.find(route->endBlock());
    fahrstrasse::rundeStartTakt(route, blocks, headBlock, oi != occ.end() && oi->second, runde->st,
                                runde->lenCm, runde->sicherCm);
  }
  r.safe = route->confirmedTo;
  if (r.safe < 0) return r;
  int64_t h = route->headHop;
  if (!(h >= 0 && h < static_cast<int64_t>(route->hops.size()) &&
        route->hops[static_cast<size_t>(h)].Block == headBlock))
    h = route->hopIndex(headBlock);
  const int64_t n = static_cast<int64_t>(route->hops.size());
  // The safe end never lies inside a pass-through run whose continuation is not secured.
  const auto riegel = [&] {
    r.safe = mitbuchenRiegel(blocks, route, h, r.safe, bloecke);
    return r;
  };
  for (int64_t i = std::max<int64_t>(h + 1, 0); i <= r.safe && i < n; ++i) {
    const std::string& b = route->hops[static_cast<size_t>(i)].Block;
    const follower::FollowerBlock* bi = blockBei(i);
    if (bi && bi->Locked) {
      r.safe = i - 1;
      r.block = b;
      r.gesperrt = true;
      return riegel();
    }
    // The train's own occupation never stops it: its head block, and the start block of its
    // own loop while that block's occupation is its own.
    const bool eigen = b == headBlock || (route->runde.eigen && b == route->runde.start);
    if (belegtBei(i, b, bi) && !eigen) {
      r.safe = i - 1;
      r.block = b;
      return riegel();
    }
    if (stromlos && stromlos->contains(b)) {
      r.safe = i - 1;
      r.block = b;
      r.code = "stromlos";
      return riegel();
    }
    if (!karte) continue;
    if (!mitBei(i, b, bi) && bi && follower::blockHatMelder(*bi)) {
      r.safe = i - 1;
      r.block = b;
      r.code = "ohne-auskunft";
      return riegel();
    }
    for (const follower::FollowerVia& v : route->hops[static_cast<size_t>(i)].Via) {
      if (v.FbAddr.empty() || karte->weicheMit.contains(follower::weicheAuskunftSchluessel(v)))
        continue;
      r.safe = i - 1;
      r.block = b;
      r.code = "weiche-ohne-auskunft";
      return riegel();
    }
  }
  return riegel();
}

// The same with the sensor map asked in turn along the hops.
template <class B>
fensterSicher fensterSicherBei(B blockBei, const FahrKarte& blocks, heldRoute* route,
                               const std::string& headBlock, const follower::BlockBelegung& occ,
                               const std::map<std::string, std::string>* stromlos,
                               const follower::auskunftKarte* karte, const rundeTakt* runde,
                               const fahrstrasse::hopBloecke* bloecke = nullptr) {
  std::optional<folgeSuche<std::set<std::string>>> mit;
  if (karte) mit.emplace(karte->mit);
  folgeSuche belegt(occ);
  return fensterSicherMit(
      blockBei,
      [&](int64_t, const std::string& b, const follower::FollowerBlock*) {
        auto oi = belegt.find(b);
        return oi != occ.end() && oi->second;
      },
      [&](int64_t, const std::string& b, const follower::FollowerBlock*) {
        return mit->contains(b);
      },
      blocks, route, headBlock, occ, stromlos, karte, runde, bloecke);
}

}  // namespace

fensterSicher confirmedWindowSafeToH(const FahrKarte& blocks, heldRoute* route,
                                     const std::string& headBlock,
                                     const follower::BlockBelegung& occ,
                                     const std::map<std::string, std::string>* stromlos,
                                     const follower::auskunftKarte* karte, const rundeTakt* runde) {
  if (route == nullptr) return {};
  return fensterSicherBei(fahrstrasse::hopBlockIn{blocks, route->hops}, blocks, route, headBlock,
                          occ, stromlos, karte, runde);
}

namespace {

fensterVorab::stand vorabStand(const FahrKarte& blocks, const heldRoute& route,
                               const std::string& headBlock, const follower::BlockBelegung& occ,
                               const std::map<std::string, std::string>* stromlos,
                               const follower::auskunftKarte* karte) {
  return {.route = &route,
          .blocks = &blocks,
          .headBlock = &headBlock,
          .occ = &occ,
          .stromlos = stromlos,
          .karte = karte,
          .gen = route.gen,
          .bookedTo = route.bookedTo,
          .confirmedTo = route.confirmedTo,
          .headHop = route.headHop,
          .trimmed = route.trimmed,
          .hops = route.hops.size(),
          .rundeEigen = route.runde.eigen};
}

}  // namespace

const fensterSicher& confirmedWindowSafeToHVorab(
    const FahrKarte& blocks, heldRoute* route, const std::string& headBlock,
    const follower::BlockBelegung& occ, const std::map<std::string, std::string>* stromlos,
    const follower::auskunftKarte* karte, std::optional<fensterVorab>& merk, auskunftHops* hops,
    const fahrstrasse::hopBloecke* bloecke) {
  fensterVorab& v = merk.emplace();
  if (hops != nullptr && karte != nullptr && hops->karte.get() == karte && route != nullptr) {
    // A tree lookup of each hop's block costs most of the window: the answers are kept by hop.
    std::optional<folgeSuche<std::set<std::string>>> suche;
    const uint64_t gefuege = blocks.gefuegeStand();
    // The walk reads the kept answers of the hops after the head in turn, each cold since the
    // last tick: their loads start together.
    if (const int64_t von = std::max<int64_t>(route->headHop + 1, 0),
        bis = std::min<int64_t>(route->confirmedTo + 1, static_cast<int64_t>(hops->hops.size()));
        von < bis)
      base::bereichVorladen(&hops->hops[static_cast<size_t>(von)],
                            static_cast<size_t>(bis - von) * sizeof(auskunftHops::eintrag));
    // The occupancy answer of the engine's sight tells by its stand whether a hop's block came
    // or went since the hop's last walk: the kept answer then spares the tree's cold nodes.
    std::optional<folgeSuche<follower::BlockBelegung>> belegtSuche;
    const auto belegtBei = [&](int64_t i, const std::string& b, const follower::FollowerBlock* bi) {
      const auto k = static_cast<size_t>(i);
      if (k >= hops->hops.size()) hops->hops.resize(k + 1);
      auskunftHops::eintrag& e = hops->hops[k];
      // The hop's map block, found for this walk, tells whether it names the same block without
      // comparing the names: while the map's entries are those of the answer, one entry is one
      // name.
      bool gleich = false;
      if (e.gilt && bi != nullptr && e.bi != nullptr && e.gefuege == gefuege) {
        gleich = e.bi == bi;
      } else if (e.gilt && e.block == b) {
        gleich = true;
        e.bi = bi;
        e.gefuege = gefuege;
      }
      assert(gleich == (e.gilt && e.block == b));
      if (!gleich) {
        e.gilt = true;
        e.mitGilt = false;
        e.block.assign(b);
        e.bi = bi;
        e.gefuege = gefuege;
        e.belegtStand = 0;
        e.zeichen = follower::BloeckeSicht::zeichen(b);
      }
      follower::BloeckeSicht::belegtGemerkt(
          occ, e.belegt, e.belegtStand, [&e] { return e.zeichen; },
          [&] {
            if (!belegtSuche) belegtSuche.emplace(occ);
            auto oi = belegtSuche->find(b);
            return oi != occ.end() && oi->second;
          });
      assert(e.belegt == [&] {
        auto oi = occ.find(b);
        return oi != occ.end() && oi->second;
      }());
      return e.belegt;
    };
    const auto mitBei = [&](int64_t i, const std::string& b, const follower::FollowerBlock*) {
      // The hop's entry names its block: `belegtBei` saw to it.
      auskunftHops::eintrag& e = hops->hops[static_cast<size_t>(i)];
      assert(e.gilt && e.block == b);
      if (!e.mitGilt) {
        if (!suche) suche.emplace(karte->mit);
        e.mitGilt = true;
        e.mit = suche->contains(b);
      }
      assert(e.mit == karte->mit.contains(b));
      return e.mit;
    };
    if (bloecke != nullptr)
      v.fs = fensterSicherMit([bloecke](int64_t i) { return bloecke->hop(i); }, belegtBei, mitBei,
                              blocks, route, headBlock, occ, stromlos, karte, nullptr, bloecke);
    else
      v.fs = fensterSicherMit(fahrstrasse::hopBlockIn{blocks, route->hops}, belegtBei, mitBei,
                              blocks, route, headBlock, occ, stromlos, karte, nullptr);
#ifndef NDEBUG
    assert(v.fs == confirmedWindowSafeToH(blocks, route, headBlock, occ, stromlos, karte));
#endif
  } else {
    v.fs = confirmedWindowSafeToH(blocks, route, headBlock, occ, stromlos, karte);
  }
  // A loop start not yet worked out is set by the decision's bookkeeping: the window is not kept.
  if (route == nullptr || !route->runde.bestimmt) return v.fs;
  v.bei = vorabStand(blocks, *route, headBlock, occ, stromlos, karte);
  return v.fs;
}

namespace {

// The measuring step's window when it was worked out on what the decision reads now: the same
// map, occupancy, cut-off and sensor sources, the same head, and the route with its booking,
// head and loop start as they were. Nothing between the two steps of a turn changes the route's
// hops or the maps.
const fensterSicher* vorabFenster(const std::optional<fensterVorab>& merk, const FahrKarte& blocks,
                                  const heldRoute* route, const std::string& headBlock,
                                  const follower::BlockBelegung& occ,
                                  const std::map<std::string, std::string>* stromlos,
                                  const follower::auskunftKarte* karte) {
  if (!merk || merk->bei.route == nullptr || route == nullptr || !route->runde.bestimmt)
    return nullptr;
  if (merk->bei != vorabStand(blocks, *route, headBlock, occ, stromlos, karte)) return nullptr;
  return &merk->fs;
}

}  // namespace

double bremsVorhaltCmS(double t, double b, double a, double creep) {
  if (!(a > 0)) return 0;
  const double v = (std::sqrt(t * t + 2 * b / a) - t) * a;
  return std::max(v, creep);
}

namespace {

driveCmd befehl(const zugZug& z, const goOrder& o, int64_t step, std::string reason) {
  driveCmd c;
  c.trainID = z.train->ID;
  c.locoID = z.train->Locos.empty() ? std::string() : z.train->Locos.front().ID;
  c.dir = o.Dir;
  c.step = step;
  c.reason = std::move(reason);
  return c;
}

bool amStrassenEnde(const heldRoute* route, const followerTrainState& st) {
  return route != nullptr && st.BlockID == route->endBlock();
}

// The reasons of the trace are read only when a command goes out, which most ticks do not send:
// they are kept as what they are made of and made into text then.

// Why the allowed speed is below the top speed.
enum class erlaubtWarum { keins, bremskurve, vorhalt, kriechen, auffahrschutz, fensterKipp };

// The reason of the step: a fixed text, or a string that lives until the command, is pointed
// at; a text made on the spot is kept. A temporary cannot be pointed at.
class stufenGrund {
 public:
  void operator=(const char* s) { zeige(s); }
  void operator=(const std::string& s) { zeige(s); }
  void operator=(std::string&&) = delete;
  void gemacht(std::string s) {
    text_ = std::move(s);
    eigen_ = true;
  }
  bool empty() const { return eigen_ ? text_.empty() : sicht_.empty(); }
  std::string text() const { return eigen_ ? text_ : std::string(sicht_); }

 private:
  void zeige(std::string_view s) {
    sicht_ = s;
    eigen_ = false;
  }
  std::string_view sicht_;
  std::string text_;
  bool eigen_ = false;
};

// The steps of a decision. The follower tick holds the central lock while it decides; the steps
// take no lock of their own and touch only what they are handed: a step reads what it gets as a
// constant and changes only the order, the tracking state, the route or the result it gets
// unqualified.

// What the decision writes afresh each tick.
void neuerTakt(goOrder& o, followerTrainState& st) {
  grenzeLeeren(o.Grenze);
  st.tempoKriecht = false;
}

// The checks that end or hold the order before any speed is computed. Each gives the answer and
// true when it applies.

bool haltNachholen(const zugZug& z, const goOrder& o, goEntscheid& d) {
  if (o.StopWanted) {
    d.cmd = befehl(z, o, 0, "Halt (nachgeholt)");
    d.cmd->emergency = o.StopEmergency;
    d.cmd->ohne = o.StopOhne;
    d.ended = true;
    return true;
  }
  return false;
}

bool messNotbremse(const zugZug& z, const goOrder& o, followerTrainState& st, goEntscheid& d) {
  if (!st.MessNotbremse.empty()) {
    const std::string t = st.MessNotbremse;
    st.MessNotbremse.clear();
    d.cmd = befehl(z, o, 0, t);
    d.cmd->emergency = true;
    d.ended = true;
    d.message = base::sprintf("%s — Nothalt für %s, Auftrag beendet (Straße bleibt gebucht)", t,
                              z.train->Name);
    return true;
  }
  return false;
}

bool fremdeHandErkannt(const zugZug& z, const goOrder& o, goEntscheid& d) {
  if (z.lok.Dir != 0 && z.lok.Dir != o.Dir) {
    d.ended = true;
    d.fremdeHand = true;
    d.message =
        base::sprintf("Hand erkannt (Richtungswechsel) — der Sirdal lässt %s los", z.train->Name);
    return true;
  }
  return false;
}

// The echo of the last command: seen, it acknowledges the command; missing past its deadline,
// it stops the train.
bool echoAusgeblieben(const zugZug& z, goOrder& o, goEntscheid& d) {
  if (z.lok.Step == o.Commanded) {
    o.Acked = true;
  } else if (!o.Acked && z.now.after(o.AckBy)) {
    d.cmd = befehl(z, o, 0, "Echo blieb aus (Störung/Fremdeingriff?) — Zwangshalt");
    d.ended = true;
    d.lokSichtErklaeren = true;
    d.message = base::sprintf(
        "Echo für Fahrstufe %d blieb aus (gesehen: %d) — Zwangshalt für %s (Straße bleibt gebucht)",
        o.Commanded, z.lok.Step, z.train->Name);
    return true;
  }
  return false;
}

// An order stopped at its route's end waits for the stop's echo; then the end block's sensor
// tells an arrival from a train that is not where it should be.
bool ankunftPruefen(const zugZug& z, const heldRoute* route, const follower::BlockBelegung& bloecke,
                    const goOrder& o, const followerTrainState& st, goEntscheid& d) {
  if (o.Arrived) {
    if (!o.Acked) return true;
    auto belegt = [&](const std::string& b) {
      auto it = bloecke.find(b);
      return it != bloecke.end() && it->second;
    };
    if (route && belegt(route->endBlock()) && st.BlockID == route->endBlock()) {
      d.arrived = true;
      d.message =
          base::sprintf("%s steht am Straßen-Ende (Melder-Beleg) — angekommen", z.train->Name);
    } else {
      d.ended = true;
      d.message = base::sprintf(
          "%s: Halt gesendet, aber KEIN Melder-Beleg im Zielblock — Straße bleibt gebucht, bitte "
          "nachsehen (Schienen-Dreck? Zug hängt?)",
          z.train->Name);
    }
    return true;
  }
  return false;
}

// The careful entry into a stub track is done: the order stops and arrives on a later tick.
bool stumpfgleisErreicht(const zugZug& z, goOrder& o, goEntscheid& d) {
  if (o.CarefulStub && (o.CarefulRearOK || o.CarefulDepthOK)) {
    o.Arrived = true;
    const char* ursache =
        o.CarefulRearOK ? "Melder hinter der Lok frei" : "Odometrie: Loklänge+Marge gefahren";
    d.cmd = befehl(z, o, 0, std::string("Stumpfgleis: vorsichtige Einfahrt beendet — ") + ursache);
    d.message =
        base::sprintf("%s hält im Stumpfgleis (%s) — RC-Eichung im Stand, danach rückwärts raus",
                      z.train->Name, ursache);
    return true;
  }
  return false;
}

bool strasseFreigegeben(const zugZug& z, const heldRoute* route, const goOrder& o, goEntscheid& d) {
  if (route == nullptr) {
    d.cmd = befehl(z, o, 0, "Fahrstraße wurde freigegeben — halte an");
    d.ended = true;
    return true;
  }
  return false;
}

// The checks in their order: the first that applies gives the answer.
bool vorDerRechnung(const zugZug& z, const heldRoute* route, const follower::BlockBelegung& bloecke,
                    goOrder& o, followerTrainState& st, goEntscheid& d) {
  return haltNachholen(z, o, d) || messNotbremse(z, o, st, d) || fremdeHandErkannt(z, o, d) ||
         echoAusgeblieben(z, o, d) || ankunftPruefen(z, route, bloecke, o, st, d) ||
         stumpfgleisErreicht(z, o, d) || strasseFreigegeben(z, route, o, d);
}

// What every step of the full computation reads and none of them changes: the train's inputs of
// the tick, the map with the route's blocks looked up in it, the decision occupancy and what the
// speed settings give.
struct entscheidLage {
  const zugZug& z;
  const Train& zug;
  const fahrTakt& ft;
  const project::TrainLearnedCurve* kurve;
  const follower::BlockBelegung& bloecke;
  const FahrKarte& topo;
  const fahrstrasse::hopBloecke& hopB;
  const follower::FollowerSpeed* sp;
  // The scale denominator, the creep speed and the stop tolerance (the halt band).
  double nenner;
  double creep;
  double toleranz;
  // The calibration pin and its hard stop serve the blocks passed through; the block where the
  // route ends is stopped in, never measured, so the train brakes into it like any other.
  bool eich;
};

// The route's blocks as the walks of the decision read them, each looked up once. The fill is
// kept by the tick from one decision of the train to the next (or by this thread) and holds for
// the whole decision: nothing in it changes the map or the route's hops.
const fahrstrasse::hopBloecke& routeBloeckeFuer(const zugZug& z, const FahrKarte& topo,
                                                const heldRoute& route) {
  thread_local fahrstrasse::hopBloecke eigene;
  fahrstrasse::hopBloecke& hopB = z.routeBloecke ? *z.routeBloecke : eigene;
  hopB.fuellenGemerkt(topo, route);
  // The walks read the blocks from the one behind the head to the route's end.
  hopB.vorladen(route.headHop - 1);
  return hopB;
}

entscheidLage lageFuer(const zugZug& z, const heldRoute& route,
                       const follower::BlockBelegung& bloecke, const goOrder& o) {
  // The step at the end reads the fit kept for the curve, cold since the last tick: its load
  // runs while the window and the caps are worked out.
  stepForCmSVorladen(z.kurve);
  // Kept, not made per decision: making a map draws a stand number, a shared counter.
  static const FahrKarte leerKarte;
  const FahrKarte& topo = z.topo ? *z.topo : leerKarte;
  const fahrstrasse::hopBloecke& hopB = routeBloeckeFuer(z, topo, route);
  const follower::FollowerSpeed* sp = z.speed;
  const double nenner = nennerVon(sp);
  double creep = sp && sp->Creep > 0 ? sp->Creep * 27.77777777777778 / nenner : 0;
  if (!(creep > 0)) creep = 6;
  return {.z = z,
          .zug = *z.train,
          .ft = *z.ft,
          .kurve = z.kurve,
          .bloecke = bloecke,
          .topo = topo,
          .hopB = hopB,
          .sp = sp,
          .nenner = nenner,
          .creep = creep,
          .toleranz = sp && sp->HaltBandM > 0 ? 100 * sp->HaltBandM / nenner : 1.5,
          .eich = o.EichCmS > 0 && !amStrassenEnde(&route, *z.st)};
}

// The whole route's rest from the head; not found when the train is off its route.
fahrstrasse::strecke restDerStrasse(const entscheidLage& e, const heldRoute& route,
                                    const followerTrainState& st) {
  return fahrstrasse::remainingOnRouteCm(e.hopB, &route, st.BlockID, st.ForwardEnd, st.PosCm);
}

// The last check: a train off its route is stopped.
bool abseitsDerStrasse(const zugZug& z, const goOrder& o, const fahrstrasse::strecke& ganz,
                       goEntscheid& d) {
  if (!ganz.ok) {
    d.cmd = befehl(z, o, 0, "Zug nicht (mehr) auf der Fahrstraße — halte an");
    d.ended = true;
    return true;
  }
  return false;
}

// The loop-start bookkeeping of the route, before its window is asked.
void rundeStartBuchen(const entscheidLage& e, heldRoute& route, const followerTrainState& st) {
  // A route found to have no loop start never asks whether its end is occupied: most routes
  // are such, and the lookup is one of the occupancy map's.
  const bool ohneRunde = route.runde.bestimmt && route.runde.start.empty();
  bool endeBelegt = false;
  if (!ohneRunde) {
    auto oi = e.bloecke.find(route.endBlock());
    endeBelegt = oi != e.bloecke.end() && oi->second;
  }
  fahrstrasse::rundeStartTakt(&route, e.topo, st.BlockID, endeBelegt, &st,
                              e.z.train ? e.z.train->LenCm : 0, e.ft.sicherCm);
}

// How far the confirmed window ahead of the head may be driven: the window the measuring step of
// this turn worked out while it still holds, else the one worked out here into `neu`.
const fensterSicher& sicheresFenster(const entscheidLage& e, heldRoute& route,
                                     const followerTrainState& st, fensterSicher& neu) {
  const std::map<std::string, std::string>* stromlos = e.ft.stromlos ? &*e.ft.stromlos : nullptr;
  const fensterSicher* vorab =
      vorabFenster(e.z.messFenster, e.topo, &route, st.BlockID, e.bloecke, stromlos, e.ft.karte);
  const fahrstrasse::hopBloecke& hopB = e.hopB;
  if (vorab) {
    assert(*vorab == fensterSicherBei([&](int64_t i) { return hopB.hop(i); }, e.topo, &route,
                                      st.BlockID, e.bloecke, stromlos, e.ft.karte, nullptr));
    return *vorab;
  }
  neu = fensterSicherBei([&](int64_t i) { return hopB.hop(i); }, e.topo, &route, st.BlockID,
                         e.bloecke, stromlos, e.ft.karte, nullptr, &hopB);
  return neu;
}

// The route's soft-stop mark holds only while the soft all-halt is on, for the route's
// generation, while its hop is booked and the head has not reached it.
void sanftMarkePflegen(const fahrTakt& ft, heldRoute& route) {
  if (route.sanft.gen != 0 || route.sanft.d != 0) {
    const int64_t dd = route.sanft.d;
    if (!(std::string_view(ft.haltModus) == "soft" && route.sanft.gen == route.gen &&
          route.bookedTo >= dd - route.trimmed - 1 && route.headHop < dd - route.trimmed - 1))
      route.sanft = {};
  }
}

// The safe hop after the soft all-halt, and whether the train is to wait at a soft waiting
// position.
struct sanftStopp {
  int64_t s;
  bool warten;
};

// Under the soft all-halt the train stops at the end of its head hop's block, or of the next hop
// when it has reached that end already, and never on a pass-through block.
sanftStopp sanftAllhalt(const entscheidLage& e, heldRoute& route, const followerTrainState& st,
                        int64_t s) {
  bool sanftWarten = false;
  if (std::string_view(e.ft.haltModus) == "soft") {
    int64_t stopHop = std::max<int64_t>(route.headHop, 0);
    if (stopHop < s) {
      const auto rest = fahrstrasse::remainingOnRouteBisCm(e.hopB, &route, stopHop, st.BlockID,
                                                           st.ForwardEnd, st.PosCm);
      if (rest.ok && rest.cm <= 0) ++stopHop;
    }
    // The soft stop never lies inside a pass-through run.
    const auto [k, zurueck] = sanftOhneDurchfahrblock(e.zug.Zuglast, e.kurve, st, e.topo, &route,
                                                      stopHop, e.z.rampeMs, e.ft.sicherCm);
    sanftWarten = zurueck && k < s;
    s = std::min(s, k);
  }
  return {s, sanftWarten};
}

// The window the train may drive: the route up to hop `s`, and what stops it there.
struct fensterLage {
  const fensterSicher& fs;
  int64_t s;
  // The train is to wait at a soft waiting position in front of the run after hop `s`.
  bool sanftWarten;
  // The route's last hop.
  int64_t letzter;
  // The window ends before the route's end.
  bool kurz;
  // The window covers the booking.
  bool deckt;
  // The braking route: the route cut after this hop.
  int64_t bremsBis;
  // A block ahead stops the window.
  bool hindernis;
};

fensterLage fensterForm(const heldRoute& route, const fensterSicher& fs, sanftStopp sh) {
  const int64_t s = sh.s;
  const int64_t letzter = static_cast<int64_t>(route.hops.size()) - 1;
  const bool kurz = s < letzter;
  const bool deckt =
      !kurz || (s >= 0 && s == route.confirmedTo && route.confirmedTo >= route.bookedTo);
  // The whole route is its own window when the safe part reaches its end; a cut window is
  // braked on only where it covers the booking. The route is read up to that hop in place.
  return {.fs = fs,
          .s = s,
          .sanftWarten = sh.warten,
          .letzter = letzter,
          .kurz = kurz,
          .deckt = deckt,
          .bremsBis = (kurz && deckt) ? s : letzter,
          .hindernis = !fs.block.empty()};
}

// The rest in the window, less what the train carried past its block's end.
double restImFenster(const entscheidLage& e, const heldRoute& route, const followerTrainState& st,
                     const fensterLage& w, const fahrstrasse::strecke& ganz) {
  // Neither the loop-start bookkeeping nor the soft stop changes the hops or the head, so the
  // whole route's rest from the check above still holds.
  double fensterRest = w.kurz ? fahrstrasse::restImFensterBisCm(e.hopB, &route, w.s, st).cm
                              : fahrstrasse::restImFensterAus(ganz, st).cm;
  // Nothing confirmed yet and a pass-through run right after the start: the start block's rest.
  if (w.s < 0 && mitbuchenHaltVorDurchfahrblock(e.topo, &route, -1))
    if (const restCm start = startblockRestCm(e.topo, &route, st, false); start.ok)
      fensterRest = start.cm;
  return fensterRest;
}

// Curve trust: whether the curve's measuring state makes the order's direction usable, and
// whether its low end is covered.
bool kurveVertrauen(const entscheidLage& e, goOrder& o, followerTrainState& st) {
  const bool brauchbar = einmessRichtungBrauchbar(e.z, o);
  o.MessBrauchbar = brauchbar;
  st.CurveMature = brauchbar;
  st.CurveUntenOk = e.z.einmessBild ? e.z.einmessBild->untenVersorgt(e.kurve, o.MaxStep, e.creep)
                                    : kennlinie::curveUntenVersorgt(e.kurve, o.MaxStep, e.creep);
  st.LearnProbeStep = 0;
  st.SprossenUnten = false;
  return brauchbar;
}

// The braking rest: an untrusted curve holds 30 cm back, except in the route's last block.
double bremsRest(const heldRoute& route, const followerTrainState& st, const fensterLage& w,
                 double fensterRest, bool brauchbar) {
  double h = fensterRest;
  if (!(brauchbar && !st.Distrust) && !(!w.kurz && route.headHop == w.letzter && w.letzter >= 0 &&
                                        st.BlockID == route.hops.back().Block))
    h = std::max(0.0, fensterRest - 30);
  return h;
}

// The braking rest after the hazards and waiting positions, and the margin kept before a
// pass-through run after the window.
struct haltStelle {
  double h;
  double marge;
};

haltStelle vorGefahrenHalten(const entscheidLage& e, const heldRoute& route,
                             const followerTrainState& st, const fensterLage& w, double fensterRest,
                             double h) {
  const auto [vorDurchfahrblock, marge] =
      mitbuchenGefahrenSchutz(e.hopB, &route, w.s, e.ft.sicherCm);
  if ((w.kurz && w.hindernis) || !route.waitWhy.empty() || route.fremd || vorDurchfahrblock)
    h = gefahrenHalt(e.topo, &route, w.s, st, h, marge);
  if (w.sanftWarten && !(fensterRest > 0))
    h = sanftWartestellungCm(e.topo, route, st, w.s, e.ft.sicherCm);
  return {h, marge};
}

// The braking distance: the braking rest moved by the glide correction of the stop point, where
// the window reaches the route's end or its confirmed part.
double mitGleitKorrektur(const entscheidLage& e, const heldRoute& route,
                         const followerTrainState& st, const fensterLage& w, haltStelle hs) {
  const double h = hs.h;
  double dCm = h;
  const double g = e.z.gleitKorrCm;
  if (g != 0 && (!w.kurz || (w.s >= 0 && w.s == route.confirmedTo))) {
    dCm = std::max(0.0, h + g);
    if (w.kurz) dCm = fensterPlusDeckelCm(e.topo, &route, w.s, st, h, dCm, hs.marge);
    // A stop moved ahead never lies beyond the end of the block the head is in.
    const int64_t k = std::min(w.s, w.letzter);
    if (g > 0 && k >= 0 && route.hops[static_cast<size_t>(k)].Block == st.BlockID && e.z.block &&
        e.z.block->CmLen > 0 && (st.ForwardEnd == 0 || st.ForwardEnd == 1))
      dCm =
          std::min(dCm, std::max(0.0, st.ForwardEnd == 1 ? e.z.block->CmLen - st.PosCm : st.PosCm));
  }
  return dCm;
}

// The caps of the layout, the route ahead and the slow aspects set by hand, read by the top
// speed and the watchdog's reckoning. Their texts and record are made only where they are read,
// from the inputs of the walk, which nothing in the decision changes: debug builds keep the caps
// made in full beside them to check that.
struct deckelLage {
  tempoDeckelWahl wahl;
#ifndef NDEBUG
  tempoDeckel frisch = {};
  bool gleich() const {
    const tempoDeckel d = wahl.deckel();
    return d.capCmS == frisch.capCmS && d.label == frisch.label && d.planCmS == frisch.planCmS &&
           d.planText == frisch.planText && d.grenze == frisch.grenze;
  }
#endif
};

deckelLage deckelVoraus(const entscheidLage& e, const heldRoute& route,
                        const followerTrainState& st) {
  deckelLage d{.wahl = followerSpeedCapWahlSignal(e.topo, &route, &st, &e.zug, e.sp,
                                                  e.ft.bahnhoefe.get(), e.ft.signalHand.get(),
                                                  &e.hopB)};
#ifndef NDEBUG
  d.frisch = followerSpeedCapGrenzeSignal(e.topo, &route, &st, &e.zug, e.sp, e.ft.bahnhoefe.get(),
                                          e.ft.signalHand.get(), &e.hopB);
  assert(d.gleich());
#endif
  return d;
}

// The fastest measured speed, read at most once and only where the watchdog or the trust caps
// ask for it: a train making progress in the simulator asks for neither. The curve and the
// measuring picture stand still during the decision.
class gemessenesTop {
 public:
  explicit gemessenesTop(const zugZug& z) : z_(z) {}
  double operator()() const {
    if (!wert_)
      wert_ = z_.einmessBild ? z_.einmessBild->hoechste(z_.kurve)
                             : kennlinie::gemessenHoechsteCmS(z_.kurve);
    return *wert_;
  }

 private:
  const zugZug& z_;
  mutable std::optional<double> wert_;
};

// The progress bookkeeping of the order (an order never seen progressing starts its clock now):
// true when the watchdog is to look at a train that made no progress this tick.
bool fortschrittBuchen(const zugZug& z, goOrder& o, int64_t s, double dCm) {
  if (o.LastProgressAt.isZero()) o.LastProgressAt = z.now;
  if (s != o.LastSafeTo || o.Commanded < 1) {
    o.BestRemaining = dCm;
    o.LastSafeTo = s;
    if (o.Commanded < 1) o.LastProgressAt = z.now;
  } else if (dCm < o.BestRemaining - 1) {
    o.BestRemaining = dCm;
    o.LastProgressAt = z.now;
  } else if (o.Commanded > 0) {
    return true;
  }
  return false;
}

// The watchdog: a train without progress past its deadline, whose next contact cannot come any
// more, is stopped.
bool wachhundGreift(const entscheidLage& e, const heldRoute& route, const goOrder& o,
                    const followerTrainState& st, double dCm, const tempoDeckelWahl& deckel,
                    const gemessenesTop& top, goEntscheid& d) {
  const zugZug& z = e.z;
  double v = o.MaxCmS;
  if (!e.eich && deckel.capCmS > 0 && (deckel.capCmS < v || !(v > 0))) v = deckel.capCmS;
  const double w = wachhundTempo(e.kurve, o.Commanded, e.creep, top());
  if (w > 0 && (w < v || !(v > 0))) v = w;
  base::Duration frist = std::chrono::seconds(8);
  if (z.block && z.block->CmLen > 0 && v > 0) {
    const double anfahrt = (o.Mess || !st.MessBlock.empty()) ? 0 : 1.3 * v;
    const double brems = anfahrt * anfahrt / (2 * zugBremsA(&e.zug)) * 1.25 + 20;
    frist = wachhundFrist(z.block->CmLen, wachhundVerbinderCm(&route, st.BlockID), v, o.AnfahrS,
                          o.BestRemaining, brems, anfahrt);
  }
  const base::Duration seit = z.now.sub(o.LastProgressAt);
  // The next contact may still come at the slowest speed the train plausibly has: no stop
  // before that.
  // The clock of the next contact runs from the position last confirmed (block entry,
  // placing), the order's start or the step's last rise, whichever is latest: a train that
  // stood or crept gets the whole patience again once it goes faster.
  base::Time kontakt = o.Since;
  for (const base::Time t : {st.AnchorTs, o.LastUpAt})
    if (t.after(kontakt)) kontakt = t;
  if (kontakt.isZero()) kontakt = o.LastProgressAt;
  const base::Duration kontaktSeit = z.now.sub(kontakt);
  // Without track power nothing comes: the watchdog's own deadline stands.
  const bool kontaktKannKommen =
      z.block && !e.ft.stromAus &&
      kontaktSeit <= wachhundKontaktFrist(z.block->CmLen, wachhundVerbinderCm(&route, st.BlockID),
                                          wachhundLangsamCmS(e.kurve, o.Commanded, top()),
                                          o.AnfahrS);
  if (seit > frist && !kontaktKannKommen) {
    const double sek = std::chrono::duration<double>(seit).count();
    const wachhundErklaerung w = wachhundVerdacht(e.ft, o, st, &route, e.bloecke, z.now, frist);
    const std::string blockName = wachhundBlockName(e.topo, st.BlockID);
    const std::string melder = wachhundNaechsterMelder(&route, e.topo, st.BlockID);
    d.cmd = befehl(
        z, o, 0,
        base::sprintf("kein Fortschritt seit %.0f s (Melder ausgefallen? Zug hängt?) — "
                      "Zwangshalt in %s%s%s",
                      sek, blockName, melder.empty() ? "" : ", gewartet auf " + melder, w.suffix));
    d.ended = true;
    d.art = w.art;
    d.detail = w.detail;
    d.message = base::sprintf(
        "Wachhund: %s macht keinen Fortschritt — Zwangshalt in %s (Restweg eingefroren bei "
        "%.1f cm%s)%s",
        e.zug.Name, blockName, dCm,
        melder.empty() ? std::string()
                       : base::sprintf("; %s seit %.0f s erwartet", melder,
                                       std::chrono::duration<double>(kontaktSeit).count()),
        w.suffix);
    return true;
  }
  return false;
}

// The braking distance, the roll-out the decoder's braking ramp still carries the train after a
// stop, and the rest after it.
struct restWege {
  double dCm;
  double rollOut;
  double bRest;
};

restWege auslauf(const entscheidLage& e, const heldRoute& route, const followerTrainState& st,
                 const fensterLage& w, double dCm) {
  const double rollOut = followerRollOutCm(e.kurve, e.z.rampeMs, st.EffStep);
  double bRest = std::max(0.0, dCm - rollOut);
  // A route that stops at the very end of its last block, with the next block's sensor right
  // behind, keeps the stop band inside the block: the modelled head trails the real one by what
  // the entry sensor's report took, and a hair over the end leaves the route.
  if (!w.kurz && fahrstrasse::endetAmOffenenBlockende(e.hopB, e.topo, route))
    bRest = std::max(0.0, bRest - e.toleranz);
  return {dCm, rollOut, bRest};
}

// The top speed of this tick.
struct hoechstTempo {
  double m;
  // The label of the governing limit; null while the cap's label is it.
  const char* maxGrund;
  // The way ahead is clear: no obstacle, no waiting reason, no foreign switching.
  bool frei;
};

#ifndef NDEBUG
// Whether the top speed `m` and the order's limit record are what the caps made in full give
// (debug builds).
bool grenzeWieFrisch(const entscheidLage& e, const goOrder& o, const followerTrainState& st,
                     bool brauchbar, bool frei, const tempoDeckel& deckelFrisch,
                     const gemessenesTop& top, double m) {
  const bool eich = e.eich;
  const double nenner = e.nenner;
  TempoGrenze frisch = auftragsGrenze(o, &e.zug, nenner);
  double mf = o.MaxCmS;
  if (eich) {
    mf = std::min(o.EichCmS, 40.0);
    frisch = grenzeBei("eich", "", mf, nenner);
  }
  if (!eich && deckelFrisch.capCmS > 0 && deckelFrisch.capCmS < mf) {
    mf = deckelFrisch.capCmS;
    frisch = deckelFrisch.grenze;
  }
  if (o.CarefulCrawl && mf > 8) {
    mf = 8;
    frisch = grenzeBei("schleich", "", 8, nenner);
  }
  if (!eich && mf > 8 && !e.ft.simFrei && (st.Distrust || (!brauchbar && (!frei || top() <= 0)))) {
    mf = 8;
    frisch = grenzeBei("lernt", "", 8, nenner);
  }
  if (!eich && !e.ft.simFrei && top() > 0 && mf > std::max(1.3 * top(), 8.0)) {
    mf = std::max(1.3 * top(), 8.0);
    frisch = grenzeBei("lernt", "", mf, nenner);
  }
  return mf == m && frisch == o.Grenze;
}
#endif

// The top speed and its governing limit, whose record is made once, for the one that governs,
// into the order's `Grenze`.
hoechstTempo hoechstTempoUndGrenze(const entscheidLage& e, const heldRoute& route, goOrder& o,
                                   const followerTrainState& st, const fensterLage& w,
                                   bool brauchbar, const deckelLage& deckelL,
                                   const gemessenesTop& top) {
  const tempoDeckelWahl& deckel = deckelL.wahl;
  const bool eich = e.eich;
  const double nenner = e.nenner;
  enum class grenzeVon { auftrag, fest, deckel };
  grenzeVon grenze = grenzeVon::auftrag;
  std::string_view grenzeArt;
  double m = o.MaxCmS;
  const char* maxGrund = "Auftragstempo";
  if (eich) {
    m = std::min(o.EichCmS, 40.0);
    grenze = grenzeVon::fest;
    grenzeArt = "eich";
    maxGrund = "Eich-Tempo";
  }
  if (!eich && deckel.capCmS > 0 && deckel.capCmS < m) {
    m = deckel.capCmS;
    grenze = grenzeVon::deckel;
    maxGrund = nullptr;
  }
  if (o.CarefulCrawl && m > 8) {
    m = 8;
    grenze = grenzeVon::fest;
    grenzeArt = "schleich";
    maxGrund = "Schleichtempo: vorsichtige Stumpfgleis-Einfahrt";
  }
  const bool frei = !w.hindernis && route.waitWhy.empty() && !route.fremd;
  if (!eich && m > 8 && !e.ft.simFrei && (st.Distrust || (!brauchbar && (!frei || top() <= 0)))) {
    m = 8;
    grenze = grenzeVon::fest;
    grenzeArt = "lernt";
    maxGrund = "Vertrauens-Deckel: Kennlinie unreif oder widerlegt";
  }
  if (!eich && !e.ft.simFrei && top() > 0) {
    const double t2 = std::max(1.3 * top(), 8.0);
    if (m > t2) {
      m = t2;
      grenze = grenzeVon::fest;
      grenzeArt = "lernt";
      maxGrund = "Bewiesen-Leiter: höchstens 1,3 × die schnellste GEMESSENE Stufe";
    }
  }
  // Each fixed limit's record names the top speed it set.
  switch (grenze) {
    case grenzeVon::auftrag:
      auftragsGrenzeIn(o.Grenze, o, &e.zug, nenner);
      break;
    case grenzeVon::fest:
      grenzeIn(o.Grenze, grenzeArt, "", m, nenner);
      break;
    case grenzeVon::deckel:
      deckel.grenzeIn(o.Grenze);
      break;
  }
#ifndef NDEBUG
  assert(grenzeWieFrisch(e, o, st, brauchbar, frei, deckelL.frisch, top, m));
#endif
  return {m, maxGrund, frei};
}

// The final approach and the target braking: the allowed speed they leave.
struct zielAnfahrt {
  // The final approach.
  double f;
  // The window ends at the remembered braking target.
  bool amZiel;
  double p;
  bool zielBremst;
  // The soft approach's distance.
  double weich;
};

zielAnfahrt zielAnfahrtBremsen(const entscheidLage& e, const heldRoute& route, goOrder& o,
                               const followerTrainState& st, const fensterLage& w, double bRest,
                               double m) {
  const double g = e.z.gleitKorrCm;
  double f = 0;
  if (w.deckt && !e.eich) {
    f = fahrstrasse::finalApproachBisCm(e.hopB, route, w.bremsBis);
    if (f > 0 && g != 0) f = std::max(1.0, f + g);
  }
  const int64_t s = w.s;
  const bool amZiel = !w.deckt && s >= 0 && s <= w.letzter && o.ZielVmax > 0 &&
                      o.ZielBlock == route.hops[static_cast<size_t>(s)].Block &&
                      s + route.trimmed == o.ZielHop;
  o.Weich.Sicher =
      !e.eich && !o.Mess && !o.Messfahrt &&
      (w.kurz ? !route.waitWhy.empty() : (!o.Weich.Roamt || route.headHop >= w.letzter - 1));
  const double zielVmax = o.ZielVmax;
  const std::string zielBlock = amZiel ? o.ZielBlock : std::string();
  const int64_t zielHop = o.ZielHop;
  const bool gestreckt = o.Weich.Gestreckt;
  auto [p, zielBremst] = zielBremsungBis(o, &route, w.bremsBis, &st, &e.zug, e.kurve, bRest, m, f,
                                         e.creep, e.toleranz);
  if (amZiel) {
    o.ZielVmax = zielVmax;
    o.ZielBlock = zielBlock;
    o.ZielHop = zielHop;
    o.Weich.Gestreckt = gestreckt;
  }
  return {f, amZiel, p, zielBremst, weichAnfahrtCm(o, &e.zug, f, m)};
}

// The allowed speed, why it is below the top speed, and the braking lead that lowered it.
struct erlaubtTempo {
  double p;
  erlaubtWarum grund;
  double vorhaltS = 0;
};

erlaubtTempo nachBremskurve(const zielAnfahrt& za, double m) {
  return {za.p, za.p < m - 0.01 ? erlaubtWarum::bremskurve : erlaubtWarum::keins};
}

// The braking lead of the loco: the speed from which the train, rolling on for the lead and then
// braking, stops within the rest.
void bremsVorhalt(const entscheidLage& e, goOrder& o, followerTrainState& st, double bRest,
                  double weich, double m, erlaubtTempo& er) {
  if (o.VorhaltS > 0) {
    double a = zugBremsA(&e.zug);
    if (weich > 0 && m > 0) a = std::min(a, m * m / (2 * weich));
    if (a > 0) {
      const double v = bremsVorhaltCmS(o.VorhaltS, bRest, a, e.creep);
      if (v < er.p) {
        if (!o.VorhaltHit) {
          o.VorhaltHit = true;
          st.VorhaltDbg = base::sprintf(
              "Brems-Vorhalt greift: erlaubt %.0f→%.0f cm/s bei Rest %.0f cm (T=%.2f s, a=%.1f)",
              er.p, v, bRest, o.VorhaltS, a);
        }
        er.grund = erlaubtWarum::vorhalt;
        er.vorhaltS = o.VorhaltS;
        er.p = v;
      }
    }
  }
}

// Creeping to the next block's sensor where nothing else lets the train move; never faster
// than the train's own top speed, so a bound below the creep speed holds here too.
void kriechTempo(const entscheidLage& e, const heldRoute& route, followerTrainState& st,
                 const fensterLage& w, double m, erlaubtTempo& er) {
  if (!(er.p > 0) && !amStrassenEnde(&route, st) &&
      (!w.kurz || (st.CarryCm > 0 && route.headHop < w.s))) {
    er.grund = erlaubtWarum::kriechen;
    st.tempoKriecht = true;
    er.p = m > 0 ? std::min(6.0, m) : 6;
  }
  if (er.p > 0 && er.p < m - 0.01 && er.p <= e.creep + 0.01) st.tempoKriecht = true;
}

// The collision guard: no faster than now while the way ahead is not free.
void auffahrSchutz(const entscheidLage& e, const goOrder& o, const fensterLage& w,
                   erlaubtTempo& er) {
  if (w.hindernis && o.Commanded > 0) {
    const double jetzt = kennlinie::followerCmSForStep(e.kurve, o.Commanded);
    if (jetzt > 0 && jetzt < er.p) {
      er.p = jetzt;
      er.grund = erlaubtWarum::auffahrschutz;
    }
  }
}

// A turnout still moving at the window's end, where the remembered target lies: no faster until
// the window grows.
void fensterKipp(const entscheidLage& e, const goOrder& o, const zielAnfahrt& za,
                 erlaubtTempo& er) {
  if (za.amZiel) {
    auto [kappen, v] = fensterKippDeckel(e.kurve, o.Commanded, er.p);
    if (kappen) {
      er.p = v;
      er.grund = erlaubtWarum::fensterKipp;
    }
  }
}

// The step the allowed speed gives before any hold (`roh`), the step decided, and why the two
// differ.
struct stufenLage {
  int64_t roh;
  int64_t step;
  stufenGrund label;
};

// The step from the allowed speed, and the step limit's record where it applies.
stufenLage stufeAusTempo(const entscheidLage& e, goOrder& o, double m, double p) {
  int64_t roh = stepForCmSGemerkt(e.kurve, o.MaxStep, p);
  // The step stays within the top speed on the train's own curve: rounding between two steps
  // (below the curve's first point, say) may give the one above a bound such as 1.5 cm/s.
  while (roh > 1 && m > 0 && kennlinie::followerCmSForStep(e.kurve, roh) > m + 0.01) --roh;
  const int64_t step = driveStepBei(roh, o.Commanded, e.ft.haltModus, e.z.rampeErlaubt, p);
  if (auto [g2, gilt] = stufenGrenze(o, e.kurve, roh, m, e.nenner); gilt) o.Grenze = g2;
  return {roh, step, {}};
}

// The holds that keep the train at its step or standing, in their order; each that applies
// replaces the label.

void anfahrRampeNennen(const goOrder& o, stufenLage& sl) {
  if (sl.step > 0 && sl.step < sl.roh && o.Commanded < sl.step)
    sl.label = "Anfahr-Rampe (eine Stufe nach der anderen)";
}

void tempoPlanHalten(const entscheidLage& e, const goOrder& o, const tempoDeckelWahl& deckel,
                     stufenLage& sl) {
  if (!e.eich && o.Commanded > 0 && o.Commanded < sl.step && deckel.planCmS > 0 &&
      deckel.planCmS < kennlinie::followerCmSForStep(e.kurve, sl.step)) {
    sl.step = o.Commanded;
    sl.label.gemacht("Tempo-Plan: " + deckel.planText());
  }
}

void bremsungHalten(const entscheidLage& e, goOrder& o, const zielAnfahrt& za, double p, double m,
                    stufenLage& sl) {
  bremsHalt bh = bremsHaeltStufe(o, e.kurve, o.Commanded, sl.step,
                                 za.amZiel ? o.Weich.Gestreckt : za.zielBremst, p, m);
  if (bh.halten) {
    sl.step = o.Commanded;
    sl.label.gemacht(std::move(bh.grund));
  }
}

void eichStufeSetzen(const entscheidLage& e, const goOrder& o, double p, stufenLage& sl) {
  if (e.eich && o.EichStep > 0 && p >= o.EichCmS && sl.step > 0 && e.ft.haltModus.empty()) {
    sl.step = o.EichStep;
    if (o.MaxStep > 0 && o.MaxStep < sl.step) sl.step = o.MaxStep;
    sl.step = std::min(sl.step, o.Commanded + 1);
    sl.label = "Eich-Stufe";
  }
}

// The measuring pin: a measuring drive holds the step it measures. True when it pins the step.
bool messPinHalten(const entscheidLage& e, const heldRoute& route, goOrder& o,
                   followerTrainState& st, const fensterLage& w, double dCm, stufenLage& sl) {
  const pinEingang pin{w.fs.block,           w.s,         dCm,         e.ft.haltModus,
                       e.ft.bahnhoefe.get(), st.Distrust, e.z.rampeMs, e.z.rampeErlaubt};
  const bool gepinnt = einmessPinGreift(e.zug, st, e.topo, &route, o, e.sp, pin, sl.step);
  if (gepinnt) {
    o.Grenze = stufeAlsGrenze("misst", e.kurve, sl.step, e.nenner, o.Grenze);
    sl.label.gemacht(base::sprintf("misst — hält FS %d über %s", o.Mess->Stufe, o.Mess->Block));
  } else if (o.Mess && o.Mess->Abgebrochen && sl.step == 0) {
    sl.label.gemacht(o.Mess->Grund);
  }
  return gepinnt;
}

void stufenLeiterHalten(const entscheidLage& e, goOrder& o, bool gepinnt, stufenLage& sl) {
  if (!gepinnt && !e.eich && o.StufenLeiter > 0 && o.StufenLeiter < sl.step) {
    sl.step = o.StufenLeiter;
    o.Grenze = stufeAlsGrenze("lernt", e.kurve, sl.step, e.nenner, o.Grenze);
    sl.label = "Stufen-Leiter des Auftrags";
  }
}

void untereStufenProben(const entscheidLage& e, goOrder& o, followerTrainState& st, bool brauchbar,
                        bool frei, bool gepinnt, stufenLage& sl) {
  if (!gepinnt && sl.step >= 1 && e.kurve && e.kurve->Einlernen.value_or(true) && !st.Distrust &&
      brauchbar && !st.CurveUntenOk && frei && !e.eich) {
    const int64_t probe = kennlinie::lowProbeStep(e.kurve, o.MaxStep, e.creep);
    if (probe > 0 && probe < sl.step) {
      sl.step = probe;
      st.LearnProbeStep = probe;
      st.SprossenUnten = true;
      o.Grenze = stufeAlsGrenze("misst", e.kurve, probe, e.nenner, o.Grenze);
      sl.label = "Einlernen: Messen der unteren Stufen";
    }
  }
}

// The dead band: after a step down, a wish to go one step up waits a little.
void totbandHalten(const zugZug& z, goOrder& o, bool gepinnt, stufenLage& sl) {
  if (!gepinnt && o.Commanded > 0 && o.Commanded < sl.step && o.EichStep < 1 &&
      !o.LastDownAt.isZero() && z.now.sub(o.LastDownAt) < std::chrono::seconds(5)) {
    if (sl.roh < 1 || sl.roh > o.Commanded + 1) {
      o.UpWunschStep = 0;
    } else {
      if (sl.step != o.UpWunschStep) {
        o.UpWunschStep = sl.step;
        o.UpWunschSeit = z.now;
      }
      if (z.now.sub(o.UpWunschSeit) < std::chrono::milliseconds(1200)) {
        sl.step = o.Commanded;
        sl.label = "Totband: nach dem Runterstufen noch nicht wieder hoch";
      } else {
        o.UpWunschStep = 0;
      }
    }
  } else {
    o.UpWunschStep = 0;
  }
}

void abfahrMomentHalten(const zugZug& z, const goOrder& o, stufenLage& sl) {
  if (z.now.before(o.NotBefore)) {
    sl.step = 0;
    sl.label = "Abfahr-Moment (kurze Wartezeit vor dem Anrollen)";
  }
}

void freigabeHalten(const goOrder& o, stufenLage& sl) {
  if (o.FreigabeWartet) {
    sl.step = 0;
    sl.label = "wartet auf Freigabe durch einen Ablauf";
  }
}

// The signal hold: a hand halt right ahead, or the wait after the signal cleared.
void signalHalten(const zugZug& z, const goOrder& o, stufenLage& sl) {
  if (const follower::signalAbfahrt& a = o.SignalAbfahrt;
      !a.Hand.empty() || (!a.Signal.empty() && z.now.before(a.Bis))) {
    sl.step = 0;
    sl.label.gemacht(signale::signalAbfahrtGrund(a));
  }
}

// Whether a command goes out (a step below 0 counts as 0): not when it changes nothing, nor a
// step up while the last command is not yet acknowledged.
bool befehlGeht(const goOrder& o, stufenLage& sl) {
  sl.step = std::max<int64_t>(sl.step, 0);
  return !(sl.step == o.Commanded || (sl.step > 0 && !o.Acked));
}

// The reason of a stop within the stop tolerance; a stop at the route's end marks the order
// arrived.
std::string haltGrund(const entscheidLage& e, const heldRoute& route, goOrder& o,
                      const followerTrainState& st, const fensterLage& w, const restWege& r,
                      int64_t step) {
  std::string grund;
  if (step == 0 && r.bRest <= e.toleranz) {
    if (!w.kurz && amStrassenEnde(&route, st)) {
      grund =
          r.rollOut > 0
              ? base::sprintf("Straßen-Ende erreicht (%s, Rest %.1f cm — Auslauf) — Halt",
                              st.BlockID, r.dCm)
              : base::sprintf("Straßen-Ende erreicht (%s, Rest %.1f cm) — Halt", st.BlockID, r.dCm);
      o.Arrived = true;
    } else if (w.hindernis) {
      const fensterSicher& fs = w.fs;
      const char* zustand = fs.gesperrt                  ? "gesperrt"
                            : fs.code == "stromlos"      ? "ohne Fahrstrom"
                            : fs.code == "ohne-auskunft" ? "ohne Melder-Auskunft"
                            : fs.code == "weiche-ohne-auskunft"
                                ? "gesperrt (Weiche davor ohne Rückmelde-Zentrale)"
                                : "belegt";
      grund = base::sprintf("Auffahrschutz: %s voraus %s — halte vor der Grenze (in %s)", fs.block,
                            zustand, st.BlockID);
    } else {
      grund = base::sprintf(
          "Fenster-Ende (%s) — warte auf Verlängerung (Weg voraus nicht frei/gestellt)",
          st.BlockID);
    }
  }
  return grund;
}

// The trace of how the speed was found; the reasons in it are read only when a command goes
// out, which most ticks do not send, and are made into text only then.

// The distances, the window and the top speed with its label.
void spurBeginnen(tempoSpur& spur, const heldRoute& route, const fensterLage& w, const restWege& r,
                  const hoechstTempo& ht, const deckelLage& deckel) {
  spur.RestCm = r.dCm;
  spur.AuslaufCm = r.rollOut;
  spur.FensterVoll = !w.kurz;
  spur.MaxCmS = ht.m;
  if (ht.maxGrund != nullptr)
    spur.MaxGrund = ht.maxGrund;
  else
    spur.MaxGrund = deckel.wahl.label();
#ifndef NDEBUG
  assert(deckel.gleich());
#endif
  if (w.s >= 0 && w.s <= w.letzter) spur.FensterBis = route.hops[static_cast<size_t>(w.s)].Block;
}

// The allowed speed and why it is below the top speed.
void spurErlaubt(tempoSpur& spur, const heldRoute& route, const fensterLage& w,
                 const zielAnfahrt& za, const erlaubtTempo& er) {
  spur.ErlaubtCmS = er.p;
  switch (er.grund) {
    case erlaubtWarum::keins:
      break;
    case erlaubtWarum::bremskurve: {
      // Nothing in the decision changes the route's waiting reasons.
      const std::string warte = fahrstrasse::warteCode(&route);
      const double f = za.f;
      std::string text;
      if (w.hindernis)
        text = "Bremskurve: Auffahrschutz, " + w.fs.block + " voraus ist nicht frei";
      else if (!w.kurz)
        text = f > 0 ? "Bremskurve aufs Ziel (über die ganze Anfahrt gestreckt)"
                     : "Bremskurve aufs Ziel";
      else if (f > 0)
        text = warte.empty()
                   ? "Bremskurve aufs Fenster-Ende (gestreckt — dahinter ist nichts gebucht)"
                   : "Bremskurve aufs Fenster-Ende (gestreckt — dahinter ist nichts gebucht) — "
                     "Verlängerung wartet: " +
                         warte;
      else
        text = warte.empty()
                   ? "Bremskurve aufs Fenster-Ende (der nächste Abschnitt ist noch nicht gebucht)"
                   : "Bremskurve aufs Fenster-Ende — Verlängerung wartet: " + warte;
      spur.ErlaubtGrund = haltWeichGrund(text, !w.kurz, warte, za.weich, f);
      break;
    }
    case erlaubtWarum::vorhalt:
      spur.ErlaubtGrund = base::sprintf("Brems-Vorhalt der Lok (%.2f s)", er.vorhaltS);
      break;
    case erlaubtWarum::kriechen:
      spur.ErlaubtGrund = "Kriechtempo bis zum Melder des nächsten Blocks";
      break;
    case erlaubtWarum::auffahrschutz:
      spur.ErlaubtGrund =
          "Auffahrschutz: nicht schneller werden, " + w.fs.block + " voraus ist nicht frei";
      break;
    case erlaubtWarum::fensterKipp:
      spur.ErlaubtGrund =
          "Fenster-Ende: gebucht, Weiche läuft noch — nicht schneller, bis das Fenster wächst";
      break;
  }
}

// The step, why it differs from the one the allowed speed gives, and the stop's reason.
void spurStufe(tempoSpur& spur, const stufenLage& sl, const std::string& grund) {
  spur.StufeRoh = sl.roh;
  spur.StufeGrund = sl.label.text();
  if (sl.label.empty() && sl.step > 0 && sl.step < sl.roh)
    spur.StufeGrund = "Anfahr-Rampe (eine Stufe nach der anderen)";
  spur.Halt = grund;
}

}  // namespace

goEntscheid followerGoDecide(const zugZug& z, heldRoute* route, goOrder& o) {
  goEntscheid d;
  followerTrainState& st = *z.st;
  neuerTakt(o, st);
  const follower::BlockBelegung leer;
  const follower::BlockBelegung& bloecke = z.bloecke ? *z.bloecke : leer;
  if (vorDerRechnung(z, route, bloecke, o, st, d)) return d;
  const entscheidLage e = lageFuer(z, *route, bloecke, o);
  const fahrstrasse::strecke ganz = restDerStrasse(e, *route, st);
  if (abseitsDerStrasse(z, o, ganz, d)) return d;

  // The safe window.
  rundeStartBuchen(e, *route, st);
  fensterSicher fsNeu;
  const fensterSicher& fs = sicheresFenster(e, *route, st, fsNeu);
  sanftMarkePflegen(e.ft, *route);
  const fensterLage w = fensterForm(*route, fs, sanftAllhalt(e, *route, st, fs.safe));
  const double fensterRest = restImFenster(e, *route, st, w, ganz);

  // Curve trust, hazards and waiting positions: the braking distance.
  const bool brauchbar = kurveVertrauen(e, o, st);
  const double h = bremsRest(*route, st, w, fensterRest, brauchbar);
  const double dCm =
      mitGleitKorrektur(e, *route, st, w, vorGefahrenHalten(e, *route, st, w, fensterRest, h));

  // Progress and the watchdog, which read the caps ahead and the curve's measured top as the
  // top speed does.
  const deckelLage deckel = deckelVoraus(e, *route, st);
  const gemessenesTop top(z);
  if (fortschrittBuchen(z, o, w.s, dCm) &&
      wachhundGreift(e, *route, o, st, dCm, deckel.wahl, top, d))
    return d;
  const restWege weg = auslauf(e, *route, st, w, dCm);

  // The top speed and the allowed speed.
  const hoechstTempo ht = hoechstTempoUndGrenze(e, *route, o, st, w, brauchbar, deckel, top);
  const zielAnfahrt za = zielAnfahrtBremsen(e, *route, o, st, w, weg.bRest, ht.m);
  erlaubtTempo er = nachBremskurve(za, ht.m);
  bremsVorhalt(e, o, st, weg.bRest, za.weich, ht.m, er);
  kriechTempo(e, *route, st, w, ht.m, er);
  auffahrSchutz(e, o, w, er);
  fensterKipp(e, o, za, er);

  // The step and its holds.
  stufenLage stufe = stufeAusTempo(e, o, ht.m, er.p);
  anfahrRampeNennen(o, stufe);
  tempoPlanHalten(e, o, deckel.wahl, stufe);
  bremsungHalten(e, o, za, er.p, ht.m, stufe);
  eichStufeSetzen(e, o, er.p, stufe);
  const bool gepinnt = messPinHalten(e, *route, o, st, w, weg.dCm, stufe);
  stufenLeiterHalten(e, o, gepinnt, stufe);
  untereStufenProben(e, o, st, brauchbar, ht.frei, gepinnt, stufe);
  totbandHalten(z, o, gepinnt, stufe);
  abfahrMomentHalten(z, o, stufe);
  freigabeHalten(o, stufe);
  signalHalten(z, o, stufe);

  // The command, and the trace of how its speed was found.
  if (!befehlGeht(o, stufe)) return d;
  const std::string grund = haltGrund(e, *route, o, st, w, weg, stufe.step);
  d.cmd = befehl(z, o, stufe.step, grund);
  tempoSpur& spur = d.spur.emplace();
  spurBeginnen(spur, *route, w, weg, ht, deckel);
  spurErlaubt(spur, *route, w, za, er);
  spurStufe(spur, stufe, grund);
  return d;
}

}  // namespace talvor::server
