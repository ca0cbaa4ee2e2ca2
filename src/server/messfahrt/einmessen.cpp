#include "server/messfahrt/einmessen.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <tuple>

#include "base/format.h"
#include "base/vorladen.h"
#include "einheit/einheit.h"
#include "fahrstrasse/distanz.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/kurvenlog.h"
#include "kennlinie/messung.h"
#include "project/kurven.h"
#include "server/eichfahrt/eichfahrt.h"
#include "server/fahren/entscheid.h"
#include "server/fahren/tempo.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/follower/takt.h"
#include "server/kurven/kurven.h"
#include "server/logbuch/logbuch.h"
#include "server/messfahrt/grenzen.h"
#include "server/projekt/lauf.h"
#include "server/server.h"

namespace talvor::server {

using follower::einmessFahrt;
using follower::goOrder;
using follower::heldRoute;

namespace {

double kmhVon(double cmS, double nenner) {
  return cmS > 0 ? einheit::Wert(cmS * nennerOder87(nenner) * 0.036) : 0;
}

// The name shown for a block already looked up (`b` null: none), a reference into the block or
// to `id`: copied only into a text.
const std::string& labelVon(const follower::FollowerBlock* b, const std::string& id) {
  return b != nullptr && !b->Name.empty() ? b->Name : id;
}
#ifndef NDEBUG
// The same with the block looked up by name: what the kept lookups are checked against.
const std::string& labelVon(const blockKarteM& blocks, const std::string& id) {
  auto b = blocks.find(id);
  return labelVon(b != blocks.end() ? &b->second : nullptr, id);
}
#endif

int64_t hopZahl(const heldRoute* route) {
  return route ? static_cast<int64_t>(route->hops.size()) : 0;
}

const std::string& blockBeiIdx(const heldRoute& route, int64_t i) {
  return i < 0 ? route.from : route.hops[static_cast<size_t>(i)].Block;
}

kennlinie::einmessGrenzenWerte grenzenFuer(const project::Train& train,
                                           const follower::FollowerSpeed* speed) {
  return kennlinie::einmessGrenzen(train.SpeedKmh, speed, nennerVon(speed));
}

// Whether the open raster step `h` may be asked for, with the curve's speed and the announced
// speed of a step as given.
template <class CmS, class Ann>
bool rasterStufeTaugt(const kennlinie::einmessStand& stand, const goOrder& order,
                      const kennlinie::einmessGrenzenWerte& g, int64_t h, CmS& cmS, Ann& ann) {
  if (h > stand.N || (order.StufenLeiter >= 1 && h > order.StufenLeiter)) return false;
  const double v = cmS(h);
  if (v < g.unten || (g.ober > 0 && v > g.ober)) return false;
  return kennlinie::anlagenTestBestanden([&] { return ann(h); }, g.anlage, g.physisch);
}

// What rasterZielMit gives, every open step looked at.
template <class CmS, class Ann>
int64_t rasterZielAlle(const kennlinie::einmessStand& stand, const goOrder& order,
                       const kennlinie::einmessGrenzenWerte& g, int64_t ref, CmS& cmS, Ann& ann) {
  int64_t best = 0;
  for (int64_t h : stand.Offen) {
    if (!rasterStufeTaugt(stand, order, g, h, cmS, ann)) continue;
    if (best == 0 || std::llabs(h - ref) < std::llabs(best - ref) ||
        (std::llabs(h - ref) == std::llabs(best - ref) && h < best))
      best = h;
  }
  return best;
}

// The open raster step nearest the order's reference step (the lower of two as near), with the
// step of the order's top speed, the curve's speed and the announced speed of a step as given.
template <class CmS, class Ann>
int64_t rasterZielMit(const kennlinie::einmessStand& stand, const goOrder& order,
                      const kennlinie::einmessGrenzenWerte& g, int64_t topStufe, CmS cmS, Ann ann) {
  const int64_t ref = std::max(order.Commanded, topStufe);
  if (ref < 1) return 0;
  const std::vector<int64_t>& o = stand.Offen;
  // The open steps of a state rise: they are tried outwards from the reference step, nearest
  // first, and the first that may be asked for is the answer. The speeds of the steps further
  // out are not needed then.
  if (std::adjacent_find(o.begin(), o.end(), std::greater_equal<>()) != o.end())
    return rasterZielAlle(stand, order, g, ref, cmS, ann);
  const auto n = static_cast<ptrdiff_t>(o.size());
  ptrdiff_t oben = std::upper_bound(o.begin(), o.end(), ref) - o.begin();
  ptrdiff_t unten = oben - 1;
  int64_t best = 0;
  while (unten >= 0 || oben < n) {
    const bool runter =
        oben >= n || (unten >= 0 && ref - o[static_cast<size_t>(unten)] <=
                                        o[static_cast<size_t>(oben)] - ref);
    const int64_t h = o[static_cast<size_t>(runter ? unten-- : oben++)];
    if (rasterStufeTaugt(stand, order, g, h, cmS, ann)) {
      best = h;
      break;
    }
  }
  assert(best == rasterZielAlle(stand, order, g, ref, cmS, ann));
  return best;
}

// Whether learning measures along in the direction: without it and without a measuring run no
// drive is wanted.
bool mitmessenGewollt(const project::TrainLearnedCurve* curve, const kennlinie::einmessStand& stand,
                      bool fwd) {
  const bool lernen = curve != nullptr && curve->Einlernen.value_or(true);
  return stand.Brauchbar[fwd ? 0 : 1] && lernen && !stand.Fertig;
}

// A drive that ended, made to hold what a new one holds; its texts keep their storage.
void wieNeu(einmessFahrt& d) {
  const einmessFahrt neu;
  // Every member named: a new one does not compile until it is set here.
  auto& [Stufe, Fwd, Block, MessIdx, NachlaufBisIdx, ErwCmS, AnnCmS, UntenCmS, Phase, Grund,
         Kategorie, Gegriffen, Abgebrochen, Eintritt, LookWunsch] = d;
  Stufe = neu.Stufe;
  Fwd = neu.Fwd;
  Block.clear();
  MessIdx = neu.MessIdx;
  NachlaufBisIdx = neu.NachlaufBisIdx;
  ErwCmS = neu.ErwCmS;
  AnnCmS = neu.AnnCmS;
  UntenCmS = neu.UntenCmS;
  Phase.clear();
  Grund.clear();
  Kategorie.clear();
  Gegriffen = neu.Gegriffen;
  Abgebrochen = neu.Abgebrochen;
  Eintritt = neu.Eintritt;
  LookWunsch = neu.LookWunsch;
#ifndef NDEBUG
  const auto alle = [](const einmessFahrt& f) {
    const auto& [a, b, c, e, f2, g, h, i, j, k, l, m, n, o, p] = f;
    return std::tie(a, b, c, e, f2, g, h, i, j, k, l, m, n, o, p);
  };
  assert(alle(d) == alle(neu));
#endif
}

// The drive wanted now in `neu`, written over the last tick's drive there so that its texts keep
// their storage (nothing but the measuring step holds a drive); reset for none. A drive of the
// same step and block that was not aborted keeps its pin and entry time. Without a drive in `neu`,
// a new one takes the storage of `frei` where that holds one.
void einmessZielLocked(const follower::followerTrainState& st, goOrder& order,
                       const project::TrainLearnedCurve* curve,
                       const kennlinie::einmessStand& stand, kennlinie::einmessBild& bild, bool fwd,
                       int64_t headIdx, const heldRoute* route, const blockKarteM& blocks,
                       const kennlinie::einmessGrenzenWerte& g, base::Time now,
                       std::shared_ptr<einmessFahrt>& neu, int64_t& messIdx,
                       const fahrstrasse::hopBloecke* bloecke,
                       const follower::FollowerBlock** gelesen,
                       std::shared_ptr<einmessFahrt>& frei) {
  int64_t step = 0;
  const char* phase = "";
  if (order.Messfahrt) {
    follower::messfahrtState& run = *order.Messfahrt;
    step = kennlinie::naechsteStufe(run, curve, fwd, stand.N, {g.ober, g.physisch, g.anlage});
    run.Stufe = step;
    run.Fwd = fwd;
    run.Erledigt = kennlinie::erledigt(run, curve, fwd);
    run.Prozent =
        run.Leiter.empty() ? 0 : run.Erledigt * 100 / static_cast<int64_t>(run.Leiter.size());
    if (step == 0) run.Fertig = true;
    phase = "messfahrt";
  } else {
    if (!mitmessenGewollt(curve, stand, fwd)) return neu.reset();
    const int64_t top = bild.bezugsStufe(order.MaxStep, order.MaxCmS, [&] {
      return stepForCmS(curve, order.MaxStep, order.MaxCmS);
    });
    step = bild.rasterZiel(fwd, order.Commanded, order.StufenLeiter, top, [&] {
      return rasterZielMit(
          stand, order, g, top, [&](int64_t h) { return bild.cmS(curve, h); },
          [&](int64_t h) { return bild.annCmS(curve, h, fwd); });
    });
    phase = "mitmessen";
  }
  if (step <= 0) return neu.reset();
  if (!neu) {
    if (frei) {
      neu = std::move(frei);
      wieNeu(*neu);
    } else {
      neu = std::make_shared<einmessFahrt>();
    }
    messIdx = kMessIdxOffen;
  }
  einmessFahrt& d = *neu;
  const bool gleicheStufe = d.Stufe == step && !d.Abgebrochen;
  const bool gegriffen = d.Gegriffen;
  const base::Time eintritt = d.Eintritt;
  // Every field starts as in a new drive, set in place: the texts keep their storage and are
  // all written below (the reasons by einmessMessblock). Every member named: a new one does not
  // compile until it is set here.
  [[maybe_unused]] auto& [Stufe, Fwd, Block, MessIdx, NachlaufBisIdx, ErwCmS, AnnCmS, UntenCmS,
                          Phase, Grund, Kategorie, Gegriffen, Abgebrochen, Eintritt, LookWunsch] = d;
  d.Stufe = step;
  d.Fwd = fwd;
  d.MessIdx = -2;
  d.NachlaufBisIdx = 0;
  d.Phase.assign(phase);
  d.ErwCmS = bild.erwCmS(curve, step);
  d.AnnCmS = bild.annCmS(curve, step, fwd);
  d.UntenCmS = 0.5 * d.ErwCmS;
  d.Gegriffen = false;
  d.Abgebrochen = false;
  d.Eintritt = base::Time{};
  d.LookWunsch = 0;
  bool gleicherBlock = false;
  if (st.Distrust) {
    gleicherBlock = d.Block.empty();
    d.Block.clear();
    if (!gleicherBlock) messIdx = kMessIdxOffen;
    d.Grund.assign("Kennlinie unglaubwürdig");
    d.Kategorie.assign("distrust");
  } else {
    const std::string& b = einmessMessblock(st, order, route, blocks, headIdx, step, now, d.Grund,
                                            d.Kategorie, bloecke, gelesen);
    gleicherBlock = d.Block == b;
    if (!gleicherBlock) {
      d.Block.assign(b);
      messIdx = kMessIdxOffen;
    }
  }
  if (gleicheStufe && gleicherBlock) {
    d.Gegriffen = gegriffen;
    d.Eintritt = eintritt;
  }
}

// Whether block `id` has a time in the tick's last-occupied times; `k` is the place of the
// check in the drive's two, whose answer is kept as einmessGesehen says.
bool jeBelegtGesehen(const einmessTakt& takt, int k, const std::string& id) {
  if (takt.zuletztBelegt == nullptr) return false;
  const std::map<std::string, base::Time>& zeiten = *takt.zuletztBelegt;
  if (takt.gesehen == nullptr || takt.belegtStand == 0) return zeiten.contains(id);
  // An answer for the block that still holds: found at this stand of the occupancy, or at an
  // earlier one while the times cannot have changed for the block (see einmessGesehen).
  const auto gilt = [&](const einmessGesehen::eintrag& a) {
    if (a.block != id) return false;
    if (a.stand == takt.belegtStand) return true;
    return takt.weltStand != 0 && a.welt == takt.weltStand && a.zeiten == &zeiten &&
           (a.gesehen || a.anzahl == zeiten.size());
  };
  einmessGesehen::eintrag& e = takt.gesehen->e[k];
  bool gemerkt = gilt(e);
  // A drive that moved on one block checks first the block it checked second before.
  if (einmessGesehen::eintrag& andere = takt.gesehen->e[1 - k]; !gemerkt && gilt(andere)) {
    e = andere;
    gemerkt = true;
  }
  if (gemerkt) {
    assert(e.gesehen == zeiten.contains(id));
  } else {
    e.block.assign(id);
    e.gesehen = zeiten.contains(id);
  }
  e.stand = takt.belegtStand;
  e.zeiten = &zeiten;
  e.anzahl = zeiten.size();
  e.welt = takt.weltStand;
  return e.gesehen;
}

// The distance from the entry of the route's last block to its stop point.
double haltImLetzten(const heldRoute& route, const follower::routeHop& hop,
                     const follower::FollowerBlock& b) {
  double halt = route.saegeHalt > 0       ? route.saegeHalt
                : route.bahnsteigHalt > 0 ? route.bahnsteigHalt
                : route.buehneHalt > 0    ? route.buehneHalt
                : (route.gh.block == hop.Block && route.gh.toEnd == hop.ToEnd && route.gh.cm > 0)
                    ? route.gh.cm
                    : 0;
  if (halt > 0) return b.CmLen > 0 ? std::min(halt, b.CmLen) : halt;
  return follower::approachInBlockCm(follower::haltFuer(b, route.gh.gattung), hop.ToEnd);
}

}  // namespace

// --- Pure parts ---

kennlinie::einmessStand einmessStandFuer(const project::Train& train,
                                         const project::TrainLearnedCurve* curve,
                                         const goOrder& order,
                                         const follower::FollowerSpeed* speed) {
  return kennlinie::einmessStandVon(curve, order.MaxStep, grenzenFuer(train, speed), order.MaxCmS);
}

bool einmessRichtungBrauchbar(const project::Train& train, const project::TrainLearnedCurve* curve,
                              const goOrder& order, const follower::FollowerSpeed* speed) {
  return einmessStandFuer(train, curve, order, speed).Brauchbar[order.Dir < 0 ? 1 : 0];
}

bool einmessRichtungBrauchbar(const zugZug& z, const goOrder& order) {
  if (z.einmessStand != nullptr && z.einmessStandStufen == order.MaxStep &&
      z.einmessStandCmS == order.MaxCmS)
    return z.einmessStand->Brauchbar[order.Dir < 0 ? 1 : 0];
  return einmessRichtungBrauchbar(*z.train, z.kurve, order, z.speed);
}

int64_t einmessHeadIdx(const heldRoute* route, const std::string& head) {
  if (route == nullptr) return -2;
  const int64_t h = route->headHop;
  if (h >= -1 && h < hopZahl(route) &&
      (h == -1 || route->hops[static_cast<size_t>(h)].Block == head))
    return h;
  return follower::hopIndex(route, head);
}

bool einmessKeineMessfahrt(const project::Train&, const goOrder& o, const einmessTakt& t,
                           bool eichAktiv) {
  if (t.simEinfach) return true;
  if (o.EichCmS > 0 || eichAktiv || o.CarefulStub || o.CarefulCrawl || o.FreigabeWartet)
    return true;
  if (!o.NotBefore.isZero() && t.now.before(o.NotBefore)) return true;
  if (!o.SignalAbfahrt.Hand.empty() ||
      (!o.SignalAbfahrt.Signal.empty() && t.now.before(o.SignalAbfahrt.Bis)))
    return true;
  return !t.haltModus.empty();
}

int64_t einmessRasterZiel(const project::TrainLearnedCurve* curve,
                          const kennlinie::einmessStand& stand, const goOrder& order, bool fwd,
                          const kennlinie::einmessGrenzenWerte& g) {
  return rasterZielMit(
      stand, order, g, stepForCmS(curve, order.MaxStep, order.MaxCmS),
      [&](int64_t h) { return kennlinie::followerCmSForStep(curve, h); },
      [&](int64_t h) { return kennlinie::einmessAnnCmS(curve, h, fwd, stand.N, g.physisch); });
}

const std::string& einmessMessblock(const follower::followerTrainState& st, const goOrder& order,
                                    const heldRoute* route, const blockKarteM& blocks, int64_t i,
                                    int64_t step, base::Time now, std::string& grund,
                                    std::string& kategorie,
                                    const fahrstrasse::hopBloecke* bloecke,
                                    const follower::FollowerBlock** gelesen) {
  static const std::string kKeiner;
  if (gelesen != nullptr) *gelesen = nullptr;
  auto fehlt = [&](const char* vor, const std::string& label, const char* nach, const char* art) {
    grund.assign(vor).append(label).append(nach);
    kategorie.assign(art);
  };
  grund.clear();
  kategorie.clear();
  if (route == nullptr || i < -1) {
    fehlt("Zug nicht auf der Straße", kKeiner, "", "strecke");
    return kKeiner;
  }
  // The block the head is in serves only when its pass is already armed at this very step. The
  // order's step is asked first and the names last: most ticks end the check before them.
  const bool scharf = order.Commanded == step && st.ArmStep == step && st.ArmDir == order.Dir &&
                      !st.ArmDirty && st.ArmBlock == st.BlockID;
  if (!scharf) ++i;
  if (i >= hopZahl(route) - 1) {
    fehlt("nächster Block ist das Ziel der Straße", kKeiner, "", "zielblock");
    return kKeiner;
  }
  const std::string& block = blockBeiIdx(*route, i);
  const follower::FollowerBlock* b = nullptr;
  if (bloecke != nullptr) {
    b = bloecke->hop(i);
  } else if (auto it = blocks.find(block); it != blocks.end()) {
    b = &it->second;
  }
  if (gelesen != nullptr) *gelesen = b;
  const std::string& label = labelVon(b, block);
  assert(&label == &labelVon(blocks, block));
  if (b == nullptr || b->CmLen <= 0) {
    fehlt("Block ", label, " ohne Länge", "laenge");
  } else if (b->NoMeasure) {
    fehlt("Block ", label, " ist von der Einmessung ausgeschlossen", "ausgeschlossen");
  } else if (block == order.MessAbbruchBlock) {
    fehlt("nach dem Abbruch nicht noch einmal in ", label, "", "abbruch");
  } else if (std::string r = st.MessRuhe.empty() ? std::string()
                                                 : kennlinie::einmessRuheGrund(st.MessRuhe, block,
                                                                               label, step, now);
             !r.empty()) {
    grund = std::move(r);
    kategorie.assign("ruhe");
  }
  return block;
}

namespace {

// The lowest limit in the measuring way, what it is and the name of its place (held by the map,
// the route or `head`), with `blockBei(i)` the map's block of hop i (null: none).
struct messwegGrenze {
  double e = 0;
  const char* art = "";
  const std::string* name = nullptr;
};
template <class B>
messwegGrenze grenzeImMesswegMit(B blockBei, const blockKarteM& blocks, const heldRoute* route,
                                 const std::string& head, int64_t messIdx,
                                 const follower::FollowerSpeed* speed,
                                 const automatik::stationMap* stations) {
  static const std::string kOhne;
  messwegGrenze g;
  // The place is named only for the limit taken, and its text made by the caller that needs it.
  auto kandidat = [&g](double v, const char* art, const std::string& name) {
    if (v > 0 && (g.e == 0 || v < g.e)) g = {v, art, &name};
  };
  const double nenner = nennerVon(speed);
  if (route && route->rangier)
    kandidat(kmhZuCmS(speed && speed->Rangier > 0 ? speed->Rangier : 40, nenner), "Rangierfahrt",
             kOhne);
  // The measuring hop and the one after it: their turnouts, then with the head their blocks.
  const follower::FollowerBlock* hopB[2] = {nullptr, nullptr};
  bool hopDa[2] = {false, false};
  if (route && messIdx >= -1 && messIdx < hopZahl(route)) {
    hopDa[0] = true;
    hopB[0] = blockBei(messIdx);
    if (messIdx + 1 < hopZahl(route)) {
      hopDa[1] = true;
      hopB[1] = blockBei(messIdx + 1);
    }
  }
  if (route)
    for (int k = 0; k < 2; ++k)
      if (const int64_t j = messIdx + k; j >= 0 && j < hopZahl(route)) {
        const follower::routeHop& hop = route->hops[static_cast<size_t>(j)];
        kandidat(hopWeichenLimitCmS(speed, hop), "Weiche vor ", labelVon(hopB[k], hop.Block));
      }
  auto imBlock = [&](const follower::FollowerBlock* b, const std::string& id) {
    const std::string& l = labelVon(b, id);
    if (b != nullptr && b->MaxKmh && *b->MaxKmh > 0)
      kandidat(kmhZuCmS(*b->MaxKmh, nenner), "Block ", l);
    kandidat(stationLimitCmS(stations, id, speed), "Bahnhof ", l);
  };
  {
    auto b = blocks.find(head);
    imBlock(b != blocks.end() ? &b->second : nullptr, head);
  }
  for (int k = 0; k < 2; ++k)
    if (hopDa[k]) imBlock(hopB[k], blockBeiIdx(*route, messIdx + k));
  return g;
}

std::string messwegText(const messwegGrenze& g) {
  return g.name != nullptr ? std::string(g.art).append(*g.name) : std::string();
}

// einmessMesswegGrund with `blockBei` as above.
template <class B>
std::string messwegGrundMit(B blockBei, const einmessFahrt& drive, const blockKarteM& blocks,
                            const heldRoute* route, const std::string& head,
                            const follower::FollowerSpeed* speed,
                            const automatik::stationMap* stations,
                            const kennlinie::einmessGrenzenWerte& g) {
  const messwegGrenze m =
      grenzeImMesswegMit(blockBei, blocks, route, head, drive.MessIdx, speed, stations);
  if (m.e > 0 && m.e < drive.AnnCmS)
    return einheit::Satz(base::sprintf("Tempo-Grenze %.0f km/h im Messweg (%s)",
                                       kmhVon(m.e, g.nenner), messwegText(m)));
  if (!kennlinie::anlagenTestBestanden(drive.AnnCmS, g.anlage, g.physisch))
    return einheit::Satz(base::sprintf("Tempo-Grenze %.0f km/h im Messweg (Anlagen-Tempo)",
                                       kmhVon(g.anlage, g.nenner)));
  return "";
}

// The map's block of hop i of `route` (-1: its start block), looked up by name.
struct blockNachName {
  const blockKarteM& blocks;
  const heldRoute& route;
  const follower::FollowerBlock* operator()(int64_t i) const {
    auto b = blocks.find(blockBeiIdx(route, i));
    return b != blocks.end() ? &b->second : nullptr;
  }
};

}  // namespace

std::pair<std::string, double> einmessGrenzeImMessweg(const blockKarteM& blocks,
                                                      const heldRoute* route,
                                                      const std::string& head, int64_t messIdx,
                                                      const follower::FollowerSpeed* speed,
                                                      const automatik::stationMap* stations) {
  const heldRoute ohne;
  const messwegGrenze g = grenzeImMesswegMit(blockNachName{blocks, route ? *route : ohne}, blocks,
                                             route, head, messIdx, speed, stations);
  return {messwegText(g), g.e};
}

std::string einmessMesswegGrund(const einmessFahrt& drive, const blockKarteM& blocks,
                                const heldRoute* route, const std::string& head,
                                const follower::FollowerSpeed* speed,
                                const automatik::stationMap* stations,
                                const kennlinie::einmessGrenzenWerte& g) {
  const heldRoute ohne;
  return messwegGrundMit(blockNachName{blocks, route ? *route : ohne}, drive, blocks, route, head,
                         speed, stations, g);
}

double einmessBedarfCm(int64_t step, const follower::FollowerSafety* safety, int64_t rampeMs,
                       double ann, double last, double vorhaltS) {
  if (ann <= 0) return 0;
  const double a = 18 / (1 + std::max(0.0, last) / 300);
  double brems = 20 + ann * ann / (2 * a) * 1.25;
  if (safety && safety->DistCm > 0) brems += safety->DistCm;
  double g = 40 + brems + 30;
  if (rampeMs > 0 && step > 0)
    g += static_cast<double>(rampeMs) * static_cast<double>(step) * 0.5 * ann / 1000;
  return ann * std::max(vorhaltS, 1.3) + g;
}

namespace {

// The two below with `blockBei(i)` the map's block of hop i (null: none).
template <class B>
double nachlaufCmMit(B blockBei, const heldRoute* route, int64_t messIdx, int64_t bis) {
  if (route == nullptr) return 0;
  const int64_t letzter = hopZahl(route) - 1;
  bis = std::min(bis, letzter);
  double cm = 0;
  for (int64_t i = messIdx + 1; i <= bis; ++i) {
    if (i < 0) continue;
    const follower::routeHop& hop = route->hops[static_cast<size_t>(i)];
    const follower::FollowerBlock* b = blockBei(i);
    if (b == nullptr) break;
    if (i != messIdx + 1) cm += hop.ConnCm;
    cm += i == letzter ? haltImLetzten(*route, hop, *b) : b->CmLen;
  }
  return cm;
}

// One walk: the run-out up to hop i is that up to hop i − 1 with hop i's connection and block
// added in the same order (the stop point only for the route's last hop, which ends the walk),
// and it stays as it is from a hop without block on.
template <class B>
std::pair<int64_t, bool> nachlaufBisMit(B blockBei, const heldRoute* route, int64_t messIdx,
                                        int64_t hoechstens, double bedarfCm) {
  const int64_t letzter = hopZahl(route) - 1;
  double cm = 0;
  bool offen = true;
  for (int64_t i = messIdx + 1; i <= hoechstens && i <= letzter; ++i) {
    if (offen && i >= 0) {
      const follower::routeHop& hop = route->hops[static_cast<size_t>(i)];
      if (const follower::FollowerBlock* b = blockBei(i); b == nullptr) {
        offen = false;
      } else {
        if (i != messIdx + 1) cm += hop.ConnCm;
        cm += i == letzter ? haltImLetzten(*route, hop, *b) : b->CmLen;
      }
    }
#ifndef NDEBUG
    const double frisch = nachlaufCmMit(blockBei, route, messIdx, i);
    assert(cm == frisch || (std::isnan(cm) && std::isnan(frisch)));
#endif
    if (cm >= bedarfCm) return {i, true};
  }
  return {-1, false};
}

}  // namespace

double einmessNachlaufCm(const blockKarteM& blocks, const heldRoute* route, int64_t messIdx,
                         int64_t bis) {
  if (route == nullptr) return 0;
  return nachlaufCmMit(fahrstrasse::hopBlockIn{blocks, route->hops}, route, messIdx, bis);
}

std::pair<int64_t, bool> einmessNachlaufBis(const blockKarteM& blocks, const heldRoute* route,
                                            int64_t messIdx, int64_t hoechstens, double bedarfCm) {
  if (route == nullptr) return {-1, false};
  return nachlaufBisMit(fahrstrasse::hopBlockIn{blocks, route->hops}, route, messIdx, hoechstens,
                        bedarfCm);
}

double einmessLivenessFristS(const follower::FollowerBlock* block, const heldRoute* route,
                             int64_t messIdx, bool anfahrRampe, double untenCmS) {
  if (block == nullptr || untenCmS <= 0) return 180;
  double conn = 0;
  if (route && messIdx + 1 >= 0 && messIdx + 1 < hopZahl(route))
    conn = route->hops[static_cast<size_t>(messIdx + 1)].ConnCm;
  return std::min(180.0, (anfahrRampe ? 1.5 : 3) + (conn + block->CmLen) / untenCmS + 2);
}

bool einmessKopfImMessweg(const heldRoute* route, const std::string& head,
                          const einmessFahrt& drive) {
  if (head == drive.Block) return true;
  if (route == nullptr) return false;
  const int64_t m = follower::hopIndex(route, drive.Block);
  return m >= 0 && m == follower::hopIndex(route, head) + 1;
}

std::string einmessPinWhy(const project::Train& train, const follower::followerTrainState& st,
                          const blockKarteM& blocks, const heldRoute* route, const goOrder& order,
                          const follower::FollowerSpeed* speed, const pinEingang& e,
                          int64_t vorschlag) {
  const einmessFahrt& d = *order.Mess;
  if (!d.Grund.empty()) return d.Grund;
  if (e.distrust) return "Kennlinie unglaubwürdig";
  if (order.EichCmS > 0) return "Eichfahrt";
  if (!e.haltModus.empty()) return "ALLE HALT";
  if (!e.fensterText.empty()) return "Fenster gekürzt vor " + e.fensterText;
  if (e.bestaetigtBis < d.NachlaufBisIdx)
    return base::sprintf("bestätigtes Fenster endet vor dem Nachlauf (Hop %d von %d)",
                         e.bestaetigtBis, d.NachlaufBisIdx);
  follower::FollowerSpeed ohneAnlage = speed ? *speed : follower::FollowerSpeed{};
  ohneAnlage.Layout = 0;
  const double cap =
      order.Messfahrt
          ? messfahrtCapPhysik(blocks, route, order.Messfahrt.get(), &train, &st, &ohneAnlage)
          : followerSpeedCapGrund(blocks, route, &st, &train, &ohneAnlage, e.bahnhoefe);
  if (cap > 0 && cap < d.AnnCmS)
    return base::sprintf("Tempo-Grenze %.0f cm/s unter der vorsichtigen Obergrenze %.0f", cap,
                         d.AnnCmS);
  const double rampe =
      e.rampeMs > 0 && d.Stufe > 0 && d.AnnCmS > 0
          ? static_cast<double>(e.rampeMs) * static_cast<double>(d.Stufe) * 0.5 * d.AnnCmS / 1000
          : 0;
  const double rest = e.freiCm - rampe;
  const double band =
      speed && speed->HaltBandM > 0 ? 100 * speed->HaltBandM / nennerVon(speed) : 1.5;
  const double kriech = grenzenFuer(train, speed).kriech;
  const double last = zugBremsLast(&train);
  const double m = brakeAuthSpeed(rest, d.AnnCmS, last, 0, kriech, band);
  if (m < d.AnnCmS - 1e-9)
    return base::sprintf("Bremserlaubnis %.0f cm/s trägt %.0f nicht (Rest %.0f cm)", m, d.AnnCmS,
                         rest);
  if (order.VorhaltS > 0) {
    const double v =
        bremsVorhaltCmS(order.VorhaltS, std::max(0.0, rest), zugBremsA(&train), kriech);
    if (v < d.AnnCmS - 1e-9)
      return base::sprintf("Brems-Vorhalt erlaubt %.0f cm/s, Ann %.0f", v, d.AnnCmS);
  }
  if (vorschlag <= 0) return "keine Fahrerlaubnis";
  return "";
}

bool einmessPinGreift(const project::Train& train, follower::followerTrainState& st,
                      const blockKarteM& blocks, const heldRoute* route, goOrder& order,
                      const follower::FollowerSpeed* speed, const pinEingang& e,
                      int64_t& vorschlag) {
  if (!order.Mess || order.Mess->Abgebrochen) return false;
  einmessFahrt& d = *order.Mess;
  // A drive that has its reason already keeps it: read in place, not copied in every tick.
  std::string neuerGrund;
  if (d.Grund.empty())
    neuerGrund = einmessPinWhy(train, st, blocks, route, order, speed, e, vorschlag);
  if (const std::string& why = d.Grund.empty() ? neuerGrund : d.Grund; !why.empty()) {
    if (d.Gegriffen && einmessKopfImMessweg(route, st.BlockID, d)) {
      vorschlag = 0;
      d.Grund = "Messfahrt abgebrochen: " + why;
      d.Kategorie = "abbruch";
      d.Abgebrochen = true;
      order.MessAbbruchBlock = d.Block;
    }
    return false;
  }
  int64_t step = d.Stufe;
  if (order.Commanded < step) step = std::min(step, order.Commanded + e.rampeErlaubt);
  if (order.MaxStep > 0) step = std::min(step, order.MaxStep);
  vorschlag = step;
  d.Gegriffen = true;
  st.LearnProbeStep = d.Stufe;
  st.MessBlock = d.Block;
  st.MessStufe = d.Stufe;
  st.MessAnnCmS = d.AnnCmS;
  return true;
}

// --- With the server ---

void einmessToreLocked(Server& s, const project::Train& train,
                       const follower::followerTrainState& st, heldRoute* route, goOrder& order,
                       einmessFahrt& d, const blockKarteM& blocks,
                       const follower::FollowerSpeed* speed, const follower::FollowerSafety* safety,
                       const einmessTakt& takt, int64_t headIdx, int64_t messIdx) {
  assert(messIdx == kMessIdxOffen || d.Block.empty() ||
         messIdx == follower::hopIndex(route, d.Block));
  d.MessIdx = d.Block.empty()            ? -2
              : messIdx != kMessIdxOffen ? messIdx
                                         : follower::hopIndex(route, d.Block);
  d.LookWunsch = 0;
  // The reasons are written over the drive's texts, whose storage is kept from tick to tick.
  auto fehlt = [&d](std::string_view grund, const char* kategorie) {
    d.Grund.assign(grund);
    d.Kategorie.assign(kategorie);
  };
  auto fehltIn = [&d](std::string_view vor, const std::string& label, std::string_view nach) {
    d.Grund.assign(vor).append(label).append(nach);
    d.Kategorie.assign("melder");
  };
  const int64_t n = hopZahl(route);
  if (d.MessIdx < -1 || d.MessIdx >= n - 1)
    return fehlt("Messblock liegt nicht mehr vor dem Ziel", "zielblock");
  // A route that waits stops an unpinned drive whatever the window says.
  if (!d.Gegriffen && !route->waitWhy.empty()) return fehlt("Strecke voraus nicht frei", "strecke");
  const follower::BlockBelegung leer;
  const follower::BlockBelegung& belegt = takt.bloecke ? *takt.bloecke : leer;
  // The route's blocks looked up once for the walks below; kept for the decision.
  const fahrstrasse::hopBloecke* hb = takt.routeBloecke;
  if (hb != nullptr) takt.routeBloecke->fuellenGemerkt(blocks, *route);
  const auto blockBei = [&](int64_t i) -> const follower::FollowerBlock* {
    if (hb != nullptr) return hb->hop(i);
    auto b = blocks.find(blockBeiIdx(*route, i));
    return b != blocks.end() ? &b->second : nullptr;
  };
  // The sensors of the two blocks checked after the window are cold since the last tick: their
  // loads start now and run while the window is worked out.
  if (hb != nullptr)
    for (int k = 0; k < 2; ++k)
      if (const follower::FollowerBlock* b = hb->hop(d.MessIdx + k)) {
        if (takt.gelesen != nullptr) takt.gelesen->bloecke[k] = b;
        if (!b->Melders.empty())
          base::bereichVorladen(&b->Melders.begin()->Addr, sizeof(std::string));
      }
  std::optional<fensterVorab> ohneMerk;
  const fensterSicher& fs = confirmedWindowSafeToHVorab(
      blocks, route, st.BlockID, belegt, takt.stromlos, takt.karte,
      takt.fenster && takt.bloecke ? *takt.fenster : ohneMerk, takt.auskunft, hb);
  if (!fs.block.empty()) return fehlt("Strecke voraus nicht frei", "strecke");
  for (int k = 0; k < 2; ++k) {
    const std::string& id = blockBeiIdx(*route, d.MessIdx + k);
    const follower::FollowerBlock* b = blockBei(d.MessIdx + k);
    if (b == nullptr) return fehltIn("Block ", id, " unbekannt");
    const std::string& label = labelVon(b, id);
    assert(&label == &labelVon(blocks, id));
    if (std::none_of(b->Melders.begin(), b->Melders.end(),
                     [](const follower::FollowerMelder& m) { return !m.Addr.empty(); }))
      return fehltIn("Block ", label, " ohne Melder-Adresse");
    if (!jeBelegtGesehen(takt, k, id))
      return fehltIn("Melder von ", label, " seit dem Start nie belegt gesehen");
  }
  const kennlinie::einmessGrenzenWerte g = grenzenFuer(train, speed);
  if (g.ober > 0 && d.ErwCmS > 1.000000001 * g.ober)
    return fehlt(einheit::Satz(base::sprintf("Erwartung %.0f km/h über der Obergrenze %.0f km/h",
                                             kmhVon(d.ErwCmS, g.nenner), kmhVon(g.ober, g.nenner))),
                 "obergrenze");
  const std::string weg =
      order.Messfahrt
          ? messfahrtMesswegGrund(d.MessIdx, d.AnnCmS, route, speed, g.physisch, g.nenner, g.anlage)
          : messwegGrundMit(blockBei, d, blocks, route, st.BlockID, speed, takt.bahnhoefe, g);
  assert(order.Messfahrt ||
         weg == einmessMesswegGrund(d, blocks, route, st.BlockID, speed, takt.bahnhoefe, g));
  if (!weg.empty()) return fehlt(weg, "grenze");
  s.kurven().zentralGehalten();
  const double bedarf = einmessBedarfCm(d.Stufe, safety, s.kurven().locoRampMsLocked(&train, false),
                                        d.AnnCmS, zugBremsLast(&train), order.VorhaltS);
  if (const auto [i, ok] = nachlaufBisMit(blockBei, route, d.MessIdx, fs.safe, bedarf); ok) {
    assert(einmessNachlaufBis(blocks, route, d.MessIdx, fs.safe, bedarf) ==
           std::make_pair(i, ok));
    d.NachlaufBisIdx = i;
    if (d.Gegriffen && st.BlockID == d.Block) {
      if (d.Eintritt.isZero()) d.Eintritt = st.AnchorTs.isZero() ? takt.now : st.AnchorTs;
      // The drive's block is the one of its hop.
      const follower::FollowerBlock* b = blockBei(d.MessIdx);
      assert(b == [&]() -> const follower::FollowerBlock* {
        auto it = blocks.find(d.Block);
        return it != blocks.end() ? &it->second : nullptr;
      }());
      const double frist = einmessLivenessFristS(
          b, route, d.MessIdx, s.kurven().locoRampMsLocked(&train, true) > 0, d.UntenCmS);
      const double vergangen = std::chrono::duration<double>(takt.now.sub(d.Eintritt)).count();
      if (vergangen > frist)
        return fehlt(
            base::sprintf("Ausfahrt-Melder kam nicht (%.0f s, Frist %.0f s)", vergangen, frist),
            "liveness");
    }
    return;
  }
  if (const auto [i, ok] = nachlaufBisMit(blockBei, route, d.MessIdx, n - 1, bedarf); ok) {
    assert(einmessNachlaufBis(blocks, route, d.MessIdx, n - 1, bedarf) == std::make_pair(i, ok));
    d.LookWunsch = i - headIdx;
    return fehlt("bucht Messstrecke", "buchung");
  }
  fehlt(base::sprintf("Nachlauf %.0f von %.0f cm",
                      nachlaufCmMit(blockBei, route, d.MessIdx, n - 1), bedarf),
        "nachlauf");
}

namespace {

// The two below with the train's curve as the caller already holds it.
bool monotonieMitKurve(Server& s, const project::Train& train, follower::followerTrainState& st,
                       const kennlinie::einmessStand& stand, bool forward,
                       const follower::FollowerSpeed* speed, project::TrainLearnedCurve* curve)
    TALVOR_REQUIRES(s.mu) {
  if (!kennlinie::einmessMonotonieVerwerfen(curve, stand, forward)) return false;
  project::KurvenGeaendert(s.project);
  ++st.MessMonotonie;
  const std::string text = kennlinie::einmessMonotonieText(stand, forward, nennerVon(speed));
  s.logf("EINMESSEN: %s — %s", train.Name, text);
  if (st.MessMonotonie > 1)
    s.logbuch().logbuchAnhaengenLocked("einmess", train.Name,
                                       text + " — zum zweiten Mal: Decoder prüfen", 3, {});
  if (s.projektLauf().scheduleFollowerSave) s.projektLauf().scheduleFollowerSave();
  return true;
}

void meldenMitKurve(Server& s, const project::Train& train, follower::followerTrainState& st,
                    const kennlinie::einmessStand& stand, const follower::FollowerSpeed* speed,
                    const project::TrainLearnedCurve* curve) TALVOR_REQUIRES(s.mu) {
  const double nenner = nennerVon(speed);
  follower::einmessMerk& merk = st.EinmessMerk;
  const int64_t schnitt = kennlinie::einmessKuerzungStufe(stand, nenner);
  int64_t behalten = schnitt;
  if (merk.Init && curve != nullptr) {
    auto melden = [&](const std::string& text) {
      s.logbuch().logbuchAnhaengenLocked("einmess", train.Name, text, 1, {});
    };
    static constexpr const char* kNamen[4] = {"Tastpunkt", "Mitte", "Langsam", "Schnell"};
    const int64_t stufen[4] = {stand.Tastpunkt, stand.Mitte, stand.Langsam, stand.Schnell};
    for (int d = 0; d < 2; ++d)
      for (int i = 0; i < 4; ++i)
        if (stand.Gesetzt[d][i] && !merk.Gesetzt[d][i])
          melden(einheit::Satz(base::sprintf("%s FS %d %s: %.0f km/h", kNamen[i], stufen[i],
                                             d == 0 ? "vorwärts" : "rückwärts",
                                             kmhVon(stand.CmS[d][i], nenner))));
    for (int d = 0; d < 2; ++d)
      if (stand.Brauchbar[d] && !merk.Brauchbar[d] && curve->EinmessPlan == 1)
        melden(d == 0 ? "vorwärts brauchbar — Deckel fällt" : "rückwärts brauchbar — Deckel fällt");
    if (schnitt != 0) {
      if (merk.Kuerzung != 0 && std::llabs(merk.Kuerzung - schnitt) <= 1)
        behalten = merk.Kuerzung;
      else
        melden(kennlinie::einmessKuerzungText(curve, schnitt, nenner));
    }
    if (stand.Fertig && !merk.Fertig && curve->Einlernen.has_value() && !*curve->Einlernen &&
        curve->EinmessPlan == 1)
      melden("fertig — alle Stufen gemessen");
  }
  merk.Init = true;
  std::copy(&stand.Gesetzt[0][0], &stand.Gesetzt[0][0] + 8, &merk.Gesetzt[0][0]);
  merk.Brauchbar[0] = stand.Brauchbar[0];
  merk.Brauchbar[1] = stand.Brauchbar[1];
  merk.Fertig = stand.Fertig;
  merk.Kuerzung = behalten;
}

}  // namespace

bool einmessMonotonieLocked(Server& s, const project::Train& train,
                            follower::followerTrainState& st, const kennlinie::einmessStand& stand,
                            bool forward, const follower::FollowerSpeed* speed) {
  return monotonieMitKurve(s, train, st, stand, forward, speed,
                           project::ZugKurve(&s.project, train));
}

void einmessStandMeldenLocked(Server& s, const project::Train& train,
                              follower::followerTrainState& st,
                              const kennlinie::einmessStand& stand,
                              const follower::FollowerSpeed* speed) {
  meldenMitKurve(s, train, st, stand, speed, project::ZugKurve(&s.project, train));
}

bool einmessAnzeigeLocked(Server& s, goOrder& o, const kennlinie::einmessStand& stand,
                          const follower::followerTrainState& st, base::Time now) {
  // The display's fields with its texts read in place: most ticks show what the order already
  // holds, and nothing is copied to find that out.
  struct {
    int64_t Stufe = 0;
    std::string_view Wartet;
    std::string_view Phase;
    int64_t Gemessen = 0;
    int64_t Ausgenommen = 0;
    int64_t Gesamt = 0;
    int64_t Prozent = 0;
  } neu;
  neu.Phase = stand.Phase;
  neu.Gemessen = stand.Gemessen;
  neu.Ausgenommen = stand.Ausgenommen;
  neu.Gesamt = stand.Gesamt;
  bool laeuft = false;
  if (o.Mess && !o.Mess->Abgebrochen) {
    neu.Stufe = o.Mess->Stufe;
    neu.Wartet = o.Mess->Kategorie;
    laeuft = o.Mess->Gegriffen && o.Mess->Grund.empty() && st.BlockID == o.Mess->Block;
  }
  if (o.Messfahrt) {
    const follower::messfahrtState& m = *o.Messfahrt;
    neu.Phase = "messfahrt";
    neu.Prozent = m.Prozent;
    neu.Gemessen = m.Erledigt;
    neu.Ausgenommen = 0;
    neu.Gesamt = static_cast<int64_t>(m.Leiter.size());
    if (neu.Stufe == 0) neu.Stufe = m.Stufe;
  }
  // Every member named: a new one does not compile until it is compared and set here.
  const auto ist = [&neu](const follower::einmessAnzeige& a) {
    const auto& [Stufe, Wartet, Phase, Gemessen, Ausgenommen, Gesamt, Prozent] = a;
    return Stufe == neu.Stufe && Wartet == neu.Wartet && Phase == neu.Phase &&
           Gemessen == neu.Gemessen && Ausgenommen == neu.Ausgenommen && Gesamt == neu.Gesamt &&
           Prozent == neu.Prozent;
  };
  const auto setzen = [&neu](follower::einmessAnzeige& a) {
    auto& [Stufe, Wartet, Phase, Gemessen, Ausgenommen, Gesamt, Prozent] = a;
    Stufe = neu.Stufe;
    Wartet.assign(neu.Wartet);
    Phase.assign(neu.Phase);
    Gemessen = neu.Gemessen;
    Ausgenommen = neu.Ausgenommen;
    Gesamt = neu.Gesamt;
    Prozent = neu.Prozent;
  };
  if (ist(o.MessAnzeige)) {
    if (!ist(o.MessAnzeigeKand)) setzen(o.MessAnzeigeKand);
    o.MessAnzeigeLauf = laeuft;
    return true;
  }
  if (laeuft == o.MessAnzeigeLauf) {
    if (!ist(o.MessAnzeigeKand)) {
      setzen(o.MessAnzeigeKand);
      o.MessAnzeigeSeit = now;
      return false;
    }
    if (now.sub(o.MessAnzeigeSeit) < std::chrono::seconds(2)) return false;
  }
  setzen(o.MessAnzeige);
  setzen(o.MessAnzeigeKand);
  o.MessAnzeigeLauf = laeuft;
  followerRoutesGeaendert(s);
  return true;
}

bool einmessMitschriebSchluesselIst(std::string_view key, int64_t step, std::string_view block,
                                    std::string_view wort, std::string_view wortRest) {
  char zahl[24];
  const auto [ende, fehler] = std::to_chars(zahl, zahl + sizeof zahl, step);
  if (fehler != std::errc()) return false;
  auto nimm = [&key](std::string_view teil) {
    if (!key.starts_with(teil)) return false;
    key.remove_prefix(teil.size());
    return true;
  };
  return nimm("FS ") && nimm(std::string_view(zahl, static_cast<size_t>(ende - zahl))) &&
         nimm(" ") && nimm(block) && nimm(" ") && nimm(wort) && nimm(wortRest) && key.empty();
}

bool einmessMitschrieb(Server& s, const project::Train& train, goOrder& o, const einmessFahrt* d,
                       const std::string& text, bool force) {
  if (d == nullptr) {
    o.MessMitschrieb.clear();
    return false;
  }
  // The word in two pieces, so that the unchanged key of most ticks is recognised without
  // making it.
  std::string_view wort = text, wortRest;
  if (wort.empty()) {
    if (d->Abgebrochen || !d->Grund.empty()) {
      wort = d->Abgebrochen ? "abgebrochen " : "verhindert ";
      wortRest = d->Kategorie;
    } else {
      wort = d->Gegriffen ? "greift" : "gewollt";
    }
  }
  // Unforced, these words are not written whatever the key says: it is not read.
  if (!force && ((wort == "gewollt" && wortRest.empty()) || wort.starts_with("verhindert ")))
    return false;
  if (einmessMitschriebSchluesselIst(o.MessMitschrieb, d->Stufe, d->Block, wort, wortRest))
    return false;
  // Written piece by piece over the last key, whose storage is kept: no format to parse and no
  // text made for the word.
  char zahl[24];
  const auto zahlEnde = std::to_chars(zahl, zahl + sizeof zahl, d->Stufe).ptr;
  o.MessMitschrieb.assign("FS ")
      .append(zahl, zahlEnde)
      .append(" ")
      .append(d->Block)
      .append(" ")
      .append(wort)
      .append(wortRest);
  assert(o.MessMitschrieb ==
         base::sprintf("FS %d %s %s", d->Stufe, d->Block, std::string(wort).append(wortRest)));
  assert(einmessMitschriebSchluesselIst(o.MessMitschrieb, d->Stufe, d->Block, wort, wortRest));
  // The line's text is "Messfahrt " and the word given, the drive's reason or a text made for
  // a pinned or wanted drive: the first two are read where they are, not copied into a text of
  // their own first.
  std::string_view vor;
  std::string gemacht;
  const std::string* zeile = &gemacht;
  bool genommen = false;
  if (!text.empty()) {
    vor = "Messfahrt ";
    zeile = &text;
  } else if (d->Abgebrochen || !d->Grund.empty()) {
    zeile = &d->Grund;
  } else if (d->Gegriffen) {
    gemacht = base::sprintf("greift — hält FS %d über %s, vorsichtige Obergrenze %.1f cm/s",
                            d->Stufe, d->Block, d->AnnCmS);
    genommen = true;
  } else {
    gemacht = base::sprintf(
        "gewollt — FS %d über %s (Erwartung %.1f, Ann %.1f cm/s, Nachlauf bis Hop %d)", d->Stufe,
        d->Block, d->ErwCmS, d->AnnCmS, d->NachlaufBisIdx);
  }
  // Written in place in the curve log: its texts keep their storage.
  s.kurven().curveLogSchreiben([&](kennlinie::curveSample& c) {
    c.Train.assign(train.ID);
    c.Name.assign(train.Name);
    c.Step = d->Stufe;
    c.CmS = d->AnnCmS;
    c.Source.assign("messfahrt");
    c.Where.assign("Messfahrt ").append(d->Block);
    c.Taken = genommen;
    if (!genommen) c.Reject.assign(vor).append(*zeile);
  });
  assert(base::sprintf("MESSFAHRT: %s — %s%s (%s)", train.Name, vor, *zeile, d->Phase) ==
         base::sprintf("MESSFAHRT: %s — %s (%s)", train.Name, std::string(vor).append(*zeile),
                       d->Phase));
  s.logf("MESSFAHRT: %s — %s%s (%s)", train.Name, vor, *zeile, d->Phase);
  return true;
}

kennlinie::einmessStand einmessTickLocked(Server& s, const project::Train& train,
                                          follower::followerTrainState& st, heldRoute* route,
                                          goOrder& o, const blockKarteM& blocks,
                                          const follower::FollowerSpeed* speed,
                                          const follower::FollowerSafety* safety,
                                          const einmessTakt& takt, kennlinie::einmessBild& bild) {
  return einmessTickLocked(s, train, st, route, o, blocks, speed, safety, takt, bild,
                           project::ZugKurve(&s.project, train));
}

const kennlinie::einmessStand& einmessTickLocked(Server& s, const project::Train& train,
                                          follower::followerTrainState& st, heldRoute* route,
                                          goOrder& o, const blockKarteM& blocks,
                                          const follower::FollowerSpeed* speed,
                                          const follower::FollowerSafety* safety,
                                          const einmessTakt& takt, kennlinie::einmessBild& bild,
                                          project::TrainLearnedCurve* curve) {
  // The order's drive and the text of its curve-log key are read further down, cold when the
  // train before did not load them: their loads start now and run while the picture is checked.
  if (o.Mess) base::bereichVorladen(o.Mess.get(), sizeof(einmessFahrt));
  base::bereichVorladen(o.MessMitschrieb.data(), 1);
  // So are the fields of the state and of the order that the checks below first read one after
  // the other, each a miss of its own; they lie together in a few stretches of their records.
  base::felderVorladen(st.ArmBlock, st.ArmDirty);
  base::felderVorladen(st.MessBlock, st.EinmessMerk);
  base::felderVorladen(o.Mess, o.MessMitschrieb);
  // And the order's holds the check of the operating state reads.
  base::felderVorladen(o.NotBefore, o.CarefulCrawl);
  // The turn's start ramp looks the curve's speeds up after this step, from the driving-curve
  // cache's entry, which is cold since the last tick.
  if (curve != nullptr) kennlinie::fahrKurveSpeicher().vorladen(*curve);
  const bool fwd = o.Dir >= 0;
  const kennlinie::einmessGrenzenWerte g = grenzenFuer(train, speed);
  const kennlinie::einmessStand* neu = &bild.stand(curve, o.MaxStep, g, o.MaxCmS);
  if (monotonieMitKurve(s, train, st, *neu, fwd, speed, curve))
    neu = &bild.stand(curve, o.MaxStep, g, o.MaxCmS);
  const kennlinie::einmessStand& stand = *neu;
  o.MessFertig = stand.Fertig;
  o.StufenLeiter = bild.stufenLeiter(curve, fwd);
  meldenMitKurve(s, train, st, stand, speed, curve);

  const int64_t headIdx = einmessHeadIdx(route, st.BlockID);
  if (!o.MessAbbruchBlock.empty()) {
    const int64_t i = follower::hopIndex(route, o.MessAbbruchBlock);
    if (i == -2 || i < headIdx) o.MessAbbruchBlock.clear();
  }

  // The order's drive worked on in place: nothing below reads the order's drive as it was, and
  // a copy of the pointer costs two atomic counts on a line of its own in every tick.
  std::shared_ptr<einmessFahrt>& d = o.Mess;
  // A drive ended in this step; freed at its end unless the next drive takes its storage.
  std::shared_ptr<einmessFahrt> frei;
  // The hop index of the drive's block, looked up once for the checks below while the drive
  // keeps its block (nothing in this step changes the route).
  int64_t messIdx = kMessIdxOffen;
  if (d && !d->Block.empty()) {
    const int64_t i = follower::hopIndex(route, d->Block);
    messIdx = i;
    if (i == -2 || i < headIdx) {
      if (d->Gegriffen && !d->Abgebrochen)
        kennlinie::einmessRuheLoesen(st.MessRuhe, d->Block, d->Stufe);
      if (o.Messfahrt && d->Gegriffen) ++o.Messfahrt->Versuche[d->Stufe];
      einmessMitschrieb(s, train, o, d.get(), "beendet", true);
      // Held by nothing else, its storage goes to the drive wanted next in this step.
      if (d.use_count() == 1)
        frei = std::move(d);
      else
        d.reset();
    }
  }
  if (d && d->Abgebrochen && einmessMitschrieb(s, train, o, d.get(), "", true)) {
    s.logbuch().logbuchAnhaengenLocked("einmess", train.Name, d->Grund, 2, {});
    kennlinie::einmessRuheMerken(st.MessRuhe, d->Block, d->Stufe, d->Kategorie, takt.now);
  }

  // Without a drive and none wanted the operating state changes nothing: it is not asked.
  const bool keineGewollt = !d && !o.Messfahrt && !mitmessenGewollt(curve, stand, fwd);
  const bool verweigert =
      !keineGewollt &&
      (route == nullptr ||
       einmessKeineMessfahrt(train, o, takt, s.eichfahrt().eichActiveFor(train.ID)));
  if (!verweigert && !keineGewollt) {
    if (d && d->Gegriffen && !d->Abgebrochen && st.BlockID == d->Block) {
      d->Grund.clear();
      d->Kategorie.clear();
    } else {
      // The route's blocks looked up once for this step and the decision of the same turn.
      const fahrstrasse::hopBloecke* hb = nullptr;
      if (takt.routeBloecke != nullptr && route != nullptr) {
        takt.routeBloecke->fuellenGemerkt(blocks, *route);
        hb = takt.routeBloecke;
      }
      // The wanted drive asks the curve's speeds of many steps and changes no curve.
      const kennlinie::fahrKurveRunde runde;
      einmessZielLocked(st, o, curve, stand, bild, fwd, headIdx, route, blocks, g, takt.now, d,
                        messIdx, hb, takt.gelesen ? &takt.gelesen->bloecke[0] : nullptr, frei);
    }
  } else if (d) {
    if (!d->Gegriffen || d->Abgebrochen) {
      d.reset();
    } else {
      d->Grund = "Betriebszustand erlaubt keine Messfahrt";
      d->Kategorie = "betrieb";
    }
  }
  if (d && d->Grund.empty() && !d->Abgebrochen && route != nullptr)
    einmessToreLocked(s, train, st, route, o, *d, blocks, speed, safety, takt, headIdx,
                      d->Block.empty() ? kMessIdxOffen : messIdx);

  // The mirror the position model and the emergency brake read.
  if (d && d->Gegriffen && !d->Abgebrochen && d->Grund.empty()) {
    st.MessBlock = d->Block;
    st.MessStufe = d->Stufe;
    st.MessAnnCmS = d->AnnCmS;
  } else if (!st.MessBlock.empty()) {
    // Mostly the drive's own block, whose index is known.
    const int64_t i = d && messIdx != kMessIdxOffen && st.MessBlock == d->Block
                          ? messIdx
                          : follower::hopIndex(route, st.MessBlock);
    assert(i == follower::hopIndex(route, st.MessBlock));
    if (i == -2 || i < headIdx) st.MessBlock.clear();
  }
  if (o.Commanded < 1 && st.EffStep < 0.5 && st.MessBlock.empty()) {
    st.MessStufe = 0;
    st.MessAnnCmS = 0;
  }
  einmessMitschrieb(s, train, o, d.get(), "", einmessAnzeigeLocked(s, o, stand, st, takt.now));
  return stand;
}

}  // namespace talvor::server
