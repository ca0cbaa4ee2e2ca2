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

}  // namespace

goEntscheid followerGoDecide(const zugZug& z, heldRoute* route, goOrder& o) {
  goEntscheid d;
  followerTrainState& st = *z.st;
  const Train& zug = *z.train;
  const fahrTakt& ft = *z.ft;
  const project::TrainLearnedCurve* kurve = z.kurve;
  grenzeLeeren(o.Grenze);
  st.tempoKriecht = false;

  // 1 … 8: the checks that end or hold the order before any speed is computed.
  if (o.StopWanted) {
    d.cmd = befehl(z, o, 0, "Halt (nachgeholt)");
    d.cmd->emergency = o.StopEmergency;
    d.cmd->ohne = o.StopOhne;
    d.ended = true;
    return d;
  }
  if (!st.MessNotbremse.empty()) {
    const std::string t = st.MessNotbremse;
    st.MessNotbremse.clear();
    d.cmd = befehl(z, o, 0, t);
    d.cmd->emergency = true;
    d.ended = true;
    d.message = base::sprintf("%s — Nothalt für %s, Auftrag beendet (Straße bleibt gebucht)", t,
                              zug.Name);
    return d;
  }
  if (z.lok.Dir != 0 && z.lok.Dir != o.Dir) {
    d.ended = true;
    d.fremdeHand = true;
    d.message = base::sprintf("Hand erkannt (Richtungswechsel) — der Sirdal lässt %s los", zug.Name);
    return d;
  }
  if (z.lok.Step == o.Commanded) {
    o.Acked = true;
  } else if (!o.Acked && z.now.after(o.AckBy)) {
    d.cmd = befehl(z, o, 0, "Echo blieb aus (Störung/Fremdeingriff?) — Zwangshalt");
    d.ended = true;
    d.lokSichtErklaeren = true;
    d.message = base::sprintf(
        "Echo für Fahrstufe %d blieb aus (gesehen: %d) — Zwangshalt für %s (Straße bleibt gebucht)",
        o.Commanded, z.lok.Step, zug.Name);
    return d;
  }
  const follower::BlockBelegung leer;
  const follower::BlockBelegung& bloecke = z.bloecke ? *z.bloecke : leer;
  if (o.Arrived) {
    if (!o.Acked) return d;
    auto belegt = [&](const std::string& b) {
      auto it = bloecke.find(b);
      return it != bloecke.end() && it->second;
    };
    if (route && belegt(route->endBlock()) && st.BlockID == route->endBlock()) {
      d.arrived = true;
      d.message = base::sprintf("%s steht am Straßen-Ende (Melder-Beleg) — angekommen", zug.Name);
    } else {
      d.ended = true;
      d.message = base::sprintf(
          "%s: Halt gesendet, aber KEIN Melder-Beleg im Zielblock — Straße bleibt gebucht, bitte "
          "nachsehen (Schienen-Dreck? Zug hängt?)",
          zug.Name);
    }
    return d;
  }
  if (o.CarefulStub && (o.CarefulRearOK || o.CarefulDepthOK)) {
    o.Arrived = true;
    const char* ursache =
        o.CarefulRearOK ? "Melder hinter der Lok frei" : "Odometrie: Loklänge+Marge gefahren";
    d.cmd = befehl(z, o, 0, std::string("Stumpfgleis: vorsichtige Einfahrt beendet — ") + ursache);
    d.message = base::sprintf(
        "%s hält im Stumpfgleis (%s) — RC-Eichung im Stand, danach rückwärts raus", zug.Name,
        ursache);
    return d;
  }
  if (route == nullptr) {
    d.cmd = befehl(z, o, 0, "Fahrstraße wurde freigegeben — halte an");
    d.ended = true;
    return d;
  }
  // The step at the end reads the fit kept for the curve, cold since the last tick: its load
  // runs while the window and the caps are worked out.
  stepForCmSVorladen(kurve);
  // Kept, not made per decision: making a map draws a stand number, a shared counter.
  static const FahrKarte leerKarte;
  const FahrKarte& topo = z.topo ? *z.topo : leerKarte;
  // The walks below read the same blocks of the route: each is looked up once. Nothing in this
  // decision changes the map or the route's hops.
  thread_local fahrstrasse::hopBloecke eigene;
  fahrstrasse::hopBloecke& hopB = z.routeBloecke ? *z.routeBloecke : eigene;
  hopB.fuellenGemerkt(topo, *route);
  // The walks read the blocks from the one behind the head to the route's end.
  hopB.vorladen(route->headHop - 1);
  const fahrstrasse::strecke ganz =
      fahrstrasse::remainingOnRouteCm(hopB, route, st.BlockID, st.ForwardEnd, st.PosCm);
  if (!ganz.ok) {
    d.cmd = befehl(z, o, 0, "Zug nicht (mehr) auf der Fahrstraße — halte an");
    d.ended = true;
    return d;
  }

  // The full computation. Speed settings first.
  const follower::FollowerSpeed* sp = z.speed;
  const double nenner = nennerVon(sp);
  double creep = sp && sp->Creep > 0 ? sp->Creep * 27.77777777777778 / nenner : 0;
  if (!(creep > 0)) creep = 6;
  const double toleranz = sp && sp->HaltBandM > 0 ? 100 * sp->HaltBandM / nenner : 1.5;
  // The calibration pin and its hard stop serve the blocks passed through; the block where the
  // route ends is stopped in, never measured, so the train brakes into it like any other.
  const bool eich = o.EichCmS > 0 && !amStrassenEnde(route, st);

  // The safe window.
  // The loop-start bookkeeping first; the measuring step of this turn may have worked the rest
  // out already.
  {
    // A route found to have no loop start never asks whether its end is occupied: most routes
    // are such, and the lookup is one of the occupancy map's.
    const bool ohneRunde = route->runde.bestimmt && route->runde.start.empty();
    bool endeBelegt = false;
    if (!ohneRunde) {
      auto oi = bloecke.find(route->endBlock());
      endeBelegt = oi != bloecke.end() && oi->second;
    }
    fahrstrasse::rundeStartTakt(route, topo, st.BlockID, endeBelegt, &st,
                                z.train ? z.train->LenCm : 0, ft.sicherCm);
  }
  const std::map<std::string, std::string>* stromlos = ft.stromlos ? &*ft.stromlos : nullptr;
  const fensterSicher* vorab =
      vorabFenster(z.messFenster, topo, route, st.BlockID, bloecke, stromlos, ft.karte);
  fensterSicher fsNeu;
  if (!vorab)
    fsNeu = fensterSicherBei([&](int64_t i) { return hopB.hop(i); }, topo, route, st.BlockID,
                             bloecke, stromlos, ft.karte, nullptr, &hopB);
#ifndef NDEBUG
  else
    assert(*vorab == fensterSicherBei([&](int64_t i) { return hopB.hop(i); }, topo, route,
                                      st.BlockID, bloecke, stromlos, ft.karte, nullptr));
#endif
  const fensterSicher& fs = vorab ? *vorab : fsNeu;
  int64_t s = fs.safe;
  bool sanftWarten = false;
  if (route->sanft.gen != 0 || route->sanft.d != 0) {
    const int64_t dd = route->sanft.d;
    if (!(std::string_view(ft.haltModus) == "soft" && route->sanft.gen == route->gen &&
          route->bookedTo >= dd - route->trimmed - 1 && route->headHop < dd - route->trimmed - 1))
      route->sanft = {};
  }
  if (std::string_view(ft.haltModus) == "soft") {
    int64_t stopHop = std::max<int64_t>(route->headHop, 0);
    if (stopHop < s) {
      const auto rest = fahrstrasse::remainingOnRouteBisCm(hopB, route, stopHop, st.BlockID,
                                                           st.ForwardEnd, st.PosCm);
      if (rest.ok && rest.cm <= 0) ++stopHop;
    }
    // The soft stop never lies inside a pass-through run.
    const auto [k, zurueck] = sanftOhneDurchfahrblock(zug.Zuglast, kurve, st, topo, route, stopHop,
                                                      z.rampeMs, ft.sicherCm);
    sanftWarten = zurueck && k < s;
    s = std::min(s, k);
  }
  const int64_t letzter = static_cast<int64_t>(route->hops.size()) - 1;
  const bool kurz = s < letzter;
  const bool deckt = !kurz || (s >= 0 && s == route->confirmedTo && route->confirmedTo >= route->bookedTo);
  // The whole route is its own window when the safe part reaches its end; a cut window is
  // braked on only where it covers the booking. The route is read up to that hop in place.
  const int64_t bremsBis = (kurz && deckt) ? s : letzter;
  // Neither the loop-start bookkeeping nor the soft stop changes the hops or the head, so the
  // whole route's rest from the check above still holds.
  double fensterRest = kurz ? fahrstrasse::restImFensterBisCm(hopB, route, s, st).cm
                            : fahrstrasse::restImFensterAus(ganz, st).cm;
  // Nothing confirmed yet and a pass-through run right after the start: the start block's rest.
  if (s < 0 && mitbuchenHaltVorDurchfahrblock(topo, route, -1))
    if (const restCm start = startblockRestCm(topo, route, st, false); start.ok)
      fensterRest = start.cm;

  // Curve trust: whether the curve's measuring state makes the order's direction usable.
  const bool brauchbar = einmessRichtungBrauchbar(z, o);
  o.MessBrauchbar = brauchbar;
  st.CurveMature = brauchbar;
  st.CurveUntenOk = z.einmessBild ? z.einmessBild->untenVersorgt(kurve, o.MaxStep, creep)
                                  : kennlinie::curveUntenVersorgt(kurve, o.MaxStep, creep);
  st.LearnProbeStep = 0;
  st.SprossenUnten = false;
  double h = fensterRest;
  if (!(brauchbar && !st.Distrust) &&
      !(!kurz && route->headHop == letzter && letzter >= 0 && st.BlockID == route->hops.back().Block))
    h = std::max(0.0, fensterRest - 30);

  const bool hindernis = !fs.block.empty();
  const auto [vorDurchfahrblock, marge] = mitbuchenGefahrenSchutz(hopB, route, s, ft.sicherCm);
  if ((kurz && hindernis) || !route->waitWhy.empty() || route->fremd || vorDurchfahrblock)
    h = gefahrenHalt(topo, route, s, st, h, marge);
  if (sanftWarten && !(fensterRest > 0)) h = sanftWartestellungCm(topo, *route, st, s, ft.sicherCm);
  double dCm = h;
  const double g = z.gleitKorrCm;
  if (g != 0 && (!kurz || (s >= 0 && s == route->confirmedTo))) {
    dCm = std::max(0.0, h + g);
    if (kurz) dCm = fensterPlusDeckelCm(topo, route, s, st, h, dCm, marge);
    // A stop moved ahead never lies beyond the end of the block the head is in.
    const int64_t k = std::min(s, letzter);
    if (g > 0 && k >= 0 && route->hops[static_cast<size_t>(k)].Block == st.BlockID && z.block &&
        z.block->CmLen > 0 && (st.ForwardEnd == 0 || st.ForwardEnd == 1))
      dCm = std::min(dCm,
                     std::max(0.0, st.ForwardEnd == 1 ? z.block->CmLen - st.PosCm : st.PosCm));
  }

  // The caps of the layout, the route ahead and the slow aspects set by hand: the top speed
  // below and the watchdog's reckoning.
  // Their texts and record are made only where they are read.
  const tempoDeckelWahl deckel = followerSpeedCapWahlSignal(
      topo, route, &st, &zug, sp, ft.bahnhoefe.get(), ft.signalHand.get(), &hopB);
#ifndef NDEBUG
  const tempoDeckel deckelFrisch = followerSpeedCapGrenzeSignal(
      topo, route, &st, &zug, sp, ft.bahnhoefe.get(), ft.signalHand.get(), &hopB);
  const auto gleicherDeckel = [&] {
    const tempoDeckel d = deckel.deckel();
    return d.capCmS == deckelFrisch.capCmS && d.label == deckelFrisch.label &&
           d.planCmS == deckelFrisch.planCmS && d.planText == deckelFrisch.planText &&
           d.grenze == deckelFrisch.grenze;
  };
  assert(gleicherDeckel());
#endif

  // The fastest measured speed, read at most once and only where the watchdog or the trust caps
  // below ask for it: a train making progress in the simulator asks for neither.
  std::optional<double> topWert;
  const auto top = [&] {
    if (!topWert)
      topWert =
          z.einmessBild ? z.einmessBild->hoechste(kurve) : kennlinie::gemessenHoechsteCmS(kurve);
    return *topWert;
  };

  // Progress and the watchdog (an order never seen progressing starts its clock now).
  if (o.LastProgressAt.isZero()) o.LastProgressAt = z.now;
  if (s != o.LastSafeTo || o.Commanded < 1) {
    o.BestRemaining = dCm;
    o.LastSafeTo = s;
    if (o.Commanded < 1) o.LastProgressAt = z.now;
  } else if (dCm < o.BestRemaining - 1) {
    o.BestRemaining = dCm;
    o.LastProgressAt = z.now;
  } else if (o.Commanded > 0) {
    double v = o.MaxCmS;
    if (!eich && deckel.capCmS > 0 && (deckel.capCmS < v || !(v > 0))) v = deckel.capCmS;
    const double w = wachhundTempo(kurve, o.Commanded, creep, top());
    if (w > 0 && (w < v || !(v > 0))) v = w;
    base::Duration frist = std::chrono::seconds(8);
    if (z.block && z.block->CmLen > 0 && v > 0) {
      const double anfahrt = (o.Mess || !st.MessBlock.empty()) ? 0 : 1.3 * v;
      const double brems = anfahrt * anfahrt / (2 * zugBremsA(&zug)) * 1.25 + 20;
      frist = wachhundFrist(z.block->CmLen, wachhundVerbinderCm(route, st.BlockID), v, o.AnfahrS,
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
        z.block && !ft.stromAus &&
        kontaktSeit <= wachhundKontaktFrist(
                                     z.block->CmLen, wachhundVerbinderCm(route, st.BlockID),
                                     wachhundLangsamCmS(kurve, o.Commanded, top()), o.AnfahrS);
    if (seit > frist && !kontaktKannKommen) {
      const double sek = std::chrono::duration<double>(seit).count();
      const wachhundErklaerung w = wachhundVerdacht(ft, o, st, route, bloecke, z.now, frist);
      const std::string blockName = wachhundBlockName(topo, st.BlockID);
      const std::string melder = wachhundNaechsterMelder(route, topo, st.BlockID);
      d.cmd = befehl(z, o, 0,
                     base::sprintf("kein Fortschritt seit %.0f s (Melder ausgefallen? Zug hängt?) — "
                                   "Zwangshalt in %s%s%s",
                                   sek, blockName, melder.empty() ? "" : ", gewartet auf " + melder,
                                   w.suffix));
      d.ended = true;
      d.art = w.art;
      d.detail = w.detail;
      d.message = base::sprintf(
          "Wachhund: %s macht keinen Fortschritt — Zwangshalt in %s (Restweg eingefroren bei "
          "%.1f cm%s)%s",
          zug.Name, blockName, dCm,
          melder.empty()
              ? std::string()
              : base::sprintf("; %s seit %.0f s erwartet", melder,
                              std::chrono::duration<double>(kontaktSeit).count()),
          w.suffix);
      return d;
    }
  }

  // Roll-out: how far the decoder's braking ramp still carries the train after a stop.
  const double rollOut = followerRollOutCm(kurve, z.rampeMs, st.EffStep);
  double bRest = std::max(0.0, dCm - rollOut);
  // A route that stops at the very end of its last block, with the next block's sensor right
  // behind, keeps the stop band inside the block: the modelled head trails the real one by what
  // the entry sensor's report took, and a hair over the end leaves the route.
  if (!kurz && fahrstrasse::endetAmOffenenBlockende(hopB, topo, *route))
    bRest = std::max(0.0, bRest - toleranz);

  // Top speed and its governing limit, whose record is made once, for the one that governs.
  enum class grenzeVon { auftrag, fest, deckel };
  grenzeVon grenze = grenzeVon::auftrag;
  std::string_view grenzeArt;
  double m = o.MaxCmS;
  // Null while the cap's label is the reason.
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
  const bool frei = !hindernis && route->waitWhy.empty() && !route->fremd;
  if (!eich && m > 8 && !ft.simFrei && (st.Distrust || (!brauchbar && (!frei || top() <= 0)))) {
    m = 8;
    grenze = grenzeVon::fest;
    grenzeArt = "lernt";
    maxGrund = "Vertrauens-Deckel: Kennlinie unreif oder widerlegt";
  }
  if (!eich && !ft.simFrei && top() > 0) {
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
      auftragsGrenzeIn(o.Grenze, o, &zug, nenner);
      break;
    case grenzeVon::fest:
      grenzeIn(o.Grenze, grenzeArt, "", m, nenner);
      break;
    case grenzeVon::deckel:
      deckel.grenzeIn(o.Grenze);
      break;
  }
#ifndef NDEBUG
  {
    TempoGrenze frisch = auftragsGrenze(o, &zug, nenner);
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
    if (!eich && mf > 8 && !ft.simFrei && (st.Distrust || (!brauchbar && (!frei || top() <= 0)))) {
      mf = 8;
      frisch = grenzeBei("lernt", "", 8, nenner);
    }
    if (!eich && !ft.simFrei && top() > 0 && mf > std::max(1.3 * top(), 8.0)) {
      mf = std::max(1.3 * top(), 8.0);
      frisch = grenzeBei("lernt", "", mf, nenner);
    }
    assert(mf == m && frisch == o.Grenze);
  }
#endif

  // Final approach and target braking.
  double f = 0;
  if (deckt && !eich) {
    f = fahrstrasse::finalApproachBisCm(hopB, *route, bremsBis);
    if (f > 0 && g != 0) f = std::max(1.0, f + g);
  }
  const bool amZiel = !deckt && s >= 0 && s <= letzter && o.ZielVmax > 0 &&
                      o.ZielBlock == route->hops[static_cast<size_t>(s)].Block &&
                      s + route->trimmed == o.ZielHop;
  o.Weich.Sicher = !eich && !o.Mess && !o.Messfahrt &&
                   (kurz ? !route->waitWhy.empty()
                         : (!o.Weich.Roamt || route->headHop >= letzter - 1));
  const double zielVmax = o.ZielVmax;
  const std::string zielBlock = amZiel ? o.ZielBlock : std::string();
  const int64_t zielHop = o.ZielHop;
  const bool gestreckt = o.Weich.Gestreckt;
  auto [p, zielBremst] =
      zielBremsungBis(o, route, bremsBis, &st, &zug, kurve, bRest, m, f, creep, toleranz);
  if (amZiel) {
    o.ZielVmax = zielVmax;
    o.ZielBlock = zielBlock;
    o.ZielHop = zielHop;
    o.Weich.Gestreckt = gestreckt;
  }
  const double weich = weichAnfahrtCm(o, &zug, f, m);

  tempoSpur spur;
  spur.RestCm = dCm;
  spur.AuslaufCm = rollOut;
  spur.FensterVoll = !kurz;
  spur.MaxCmS = m;
  erlaubtWarum erlaubtGrund = erlaubtWarum::keins;
  if (p < m - 0.01) erlaubtGrund = erlaubtWarum::bremskurve;
  double vorhaltS = 0;
  if (o.VorhaltS > 0) {
    double a = zugBremsA(&zug);
    if (weich > 0 && m > 0) a = std::min(a, m * m / (2 * weich));
    if (a > 0) {
      const double v = bremsVorhaltCmS(o.VorhaltS, bRest, a, creep);
      if (v < p) {
        if (!o.VorhaltHit) {
          o.VorhaltHit = true;
          st.VorhaltDbg = base::sprintf(
              "Brems-Vorhalt greift: erlaubt %.0f→%.0f cm/s bei Rest %.0f cm (T=%.2f s, a=%.1f)", p,
              v, bRest, o.VorhaltS, a);
        }
        erlaubtGrund = erlaubtWarum::vorhalt;
        vorhaltS = o.VorhaltS;
        p = v;
      }
    }
  }
  if (!(p > 0) && !amStrassenEnde(route, st) &&
      (!kurz || (st.CarryCm > 0 && route->headHop < s))) {
    erlaubtGrund = erlaubtWarum::kriechen;
    st.tempoKriecht = true;
    p = 6;
  }
  if (p > 0 && p < m - 0.01 && p <= creep + 0.01) st.tempoKriecht = true;
  if (hindernis && o.Commanded > 0) {
    const double jetzt = kennlinie::followerCmSForStep(kurve, o.Commanded);
    if (jetzt > 0 && jetzt < p) {
      p = jetzt;
      erlaubtGrund = erlaubtWarum::auffahrschutz;
    }
  }
  if (amZiel) {
    auto [kappen, v] = fensterKippDeckel(kurve, o.Commanded, p);
    if (kappen) {
      p = v;
      erlaubtGrund = erlaubtWarum::fensterKipp;
    }
  }

  // The step and its holds.
  const int64_t roh = stepForCmSGemerkt(kurve, o.MaxStep, p);
  int64_t step = driveStepBei(roh, o.Commanded, ft.haltModus, z.rampeErlaubt, p);
  spur.ErlaubtCmS = p;
  if (auto [g2, gilt] = stufenGrenze(o, kurve, roh, m, nenner); gilt) o.Grenze = g2;
  stufenGrund label;
  if (step > 0 && step < roh && o.Commanded < step) label = "Anfahr-Rampe (eine Stufe nach der anderen)";
  if (!eich && o.Commanded > 0 && o.Commanded < step && deckel.planCmS > 0 &&
      deckel.planCmS < kennlinie::followerCmSForStep(kurve, step)) {
    step = o.Commanded;
    label.gemacht("Tempo-Plan: " + deckel.planText());
  }
  const bremsHalt bh = bremsHaeltStufe(o, kurve, o.Commanded, step,
                                       amZiel ? o.Weich.Gestreckt : zielBremst, p, m);
  if (bh.halten) {
    step = o.Commanded;
    label = bh.grund;
  }
  if (eich && o.EichStep > 0 && p >= o.EichCmS && step > 0 && ft.haltModus.empty()) {
    step = o.EichStep;
    if (o.MaxStep > 0 && o.MaxStep < step) step = o.MaxStep;
    step = std::min(step, o.Commanded + 1);
    label = "Eich-Stufe";
  }
  // The measuring pin: a measuring drive holds the step it measures.
  const pinEingang pin{fs.block,           s,           dCm,       ft.haltModus,
                       ft.bahnhoefe.get(), st.Distrust, z.rampeMs, z.rampeErlaubt};
  const bool gepinnt = einmessPinGreift(zug, st, topo, route, o, sp, pin, step);
  if (gepinnt) {
    o.Grenze = stufeAlsGrenze("misst", kurve, step, nenner, o.Grenze);
    label.gemacht(base::sprintf("misst — hält FS %d über %s", o.Mess->Stufe, o.Mess->Block));
  } else if (o.Mess && o.Mess->Abgebrochen && step == 0) {
    label.gemacht(o.Mess->Grund);
  }
  if (!gepinnt && !eich && o.StufenLeiter > 0 && o.StufenLeiter < step) {
    step = o.StufenLeiter;
    o.Grenze = stufeAlsGrenze("lernt", kurve, step, nenner, o.Grenze);
    label = "Stufen-Leiter des Auftrags";
  }
  if (!gepinnt && step >= 1 && kurve && kurve->Einlernen.value_or(true) && !st.Distrust &&
      brauchbar && !st.CurveUntenOk && frei && !eich) {
    const int64_t probe = kennlinie::lowProbeStep(kurve, o.MaxStep, creep);
    if (probe > 0 && probe < step) {
      step = probe;
      st.LearnProbeStep = probe;
      st.SprossenUnten = true;
      o.Grenze = stufeAlsGrenze("misst", kurve, probe, nenner, o.Grenze);
      label = "Einlernen: Messen der unteren Stufen";
    }
  }
  if (!gepinnt && o.Commanded > 0 && o.Commanded < step && o.EichStep < 1 &&
      !o.LastDownAt.isZero() && z.now.sub(o.LastDownAt) < std::chrono::seconds(5)) {
    if (roh < 1 || roh > o.Commanded + 1) {
      o.UpWunschStep = 0;
    } else {
      if (step != o.UpWunschStep) {
        o.UpWunschStep = step;
        o.UpWunschSeit = z.now;
      }
      if (z.now.sub(o.UpWunschSeit) < std::chrono::milliseconds(1200)) {
        step = o.Commanded;
        label = "Totband: nach dem Runterstufen noch nicht wieder hoch";
      } else {
        o.UpWunschStep = 0;
      }
    }
  } else {
    o.UpWunschStep = 0;
  }
  if (z.now.before(o.NotBefore)) {
    step = 0;
    label = "Abfahr-Moment (kurze Wartezeit vor dem Anrollen)";
  }
  if (o.FreigabeWartet) {
    step = 0;
    label = "wartet auf Freigabe durch einen Ablauf";
  }
  // The signal hold: a hand halt right ahead, or the wait after the signal cleared.
  if (const follower::signalAbfahrt& a = o.SignalAbfahrt;
      !a.Hand.empty() || (!a.Signal.empty() && z.now.before(a.Bis))) {
    step = 0;
    label.gemacht(signale::signalAbfahrtGrund(a));
  }

  // The command.
  step = std::max<int64_t>(step, 0);
  if (step == o.Commanded || (step > 0 && !o.Acked)) return d;
  std::string grund;
  if (step == 0 && bRest <= toleranz) {
    if (!kurz && amStrassenEnde(route, st)) {
      grund = rollOut > 0
                  ? base::sprintf("Straßen-Ende erreicht (%s, Rest %.1f cm — Auslauf) — Halt",
                                  st.BlockID, dCm)
                  : base::sprintf("Straßen-Ende erreicht (%s, Rest %.1f cm) — Halt", st.BlockID, dCm);
      o.Arrived = true;
    } else if (hindernis) {
      const char* zustand = fs.gesperrt                        ? "gesperrt"
                            : fs.code == "stromlos"            ? "ohne Fahrstrom"
                            : fs.code == "ohne-auskunft"       ? "ohne Melder-Auskunft"
                            : fs.code == "weiche-ohne-auskunft" ? "gesperrt (Weiche davor ohne Rückmelde-Zentrale)"
                                                                : "belegt";
      grund = base::sprintf("Auffahrschutz: %s voraus %s — halte vor der Grenze (in %s)", fs.block,
                            zustand, st.BlockID);
    } else {
      grund = base::sprintf("Fenster-Ende (%s) — warte auf Verlängerung (Weg voraus nicht frei/gestellt)",
                            st.BlockID);
    }
  }
  d.cmd = befehl(z, o, step, grund);
  if (maxGrund != nullptr)
    spur.MaxGrund = maxGrund;
  else
    spur.MaxGrund = deckel.label();
#ifndef NDEBUG
  assert(gleicherDeckel());
#endif
  if (s >= 0 && s <= letzter) spur.FensterBis = route->hops[static_cast<size_t>(s)].Block;
  switch (erlaubtGrund) {
    case erlaubtWarum::keins:
      break;
    case erlaubtWarum::bremskurve: {
      // Nothing in the decision changes the route's waiting reasons.
      const std::string warte = fahrstrasse::warteCode(route);
      std::string text;
      if (hindernis)
        text = "Bremskurve: Auffahrschutz, " + fs.block + " voraus ist nicht frei";
      else if (!kurz)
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
      spur.ErlaubtGrund = haltWeichGrund(text, !kurz, warte, weich, f);
      break;
    }
    case erlaubtWarum::vorhalt:
      spur.ErlaubtGrund = base::sprintf("Brems-Vorhalt der Lok (%.2f s)", vorhaltS);
      break;
    case erlaubtWarum::kriechen:
      spur.ErlaubtGrund = "Kriechtempo bis zum Melder des nächsten Blocks";
      break;
    case erlaubtWarum::auffahrschutz:
      spur.ErlaubtGrund =
          "Auffahrschutz: nicht schneller werden, " + fs.block + " voraus ist nicht frei";
      break;
    case erlaubtWarum::fensterKipp:
      spur.ErlaubtGrund =
          "Fenster-Ende: gebucht, Weiche läuft noch — nicht schneller, bis das Fenster wächst";
      break;
  }
  spur.StufeRoh = roh;
  spur.StufeGrund = label.text();
  if (label.empty() && step > 0 && step < roh) spur.StufeGrund = "Anfahr-Rampe (eine Stufe nach der anderen)";
  spur.Halt = grund;
  d.spur = std::move(spur);
  return d;
}

}  // namespace talvor::server
