// Target braking, the glide of the stop correction, and the end of the secured part.
#include <algorithm>
#include <cmath>

#include "kennlinie/fahrkurve.h"
#include "server/fahren/tempo.h"

namespace talvor::server {

namespace {

// Null for an unknown id. The pointer leads into `blocks`, so it holds only as long as that entry
// stays there.
const FollowerBlock* blockIn(const blockKarte& blocks, const std::string& id) {
  auto it = blocks.find(id);
  return it == blocks.end() ? nullptr : &it->second;
}

// The stretched soft distance of a target braking from speed v.
double streckung(double v, double w, double f, double a) {
  // The braking distance v * v / (2 * w), kept between f and a. With w = 80, f = 5 and a = 30, a
  // speed of 40 gives 1600 / 160 = 10, and a speed of 80 gives 40, cut to 30. When a is not above
  // f, as with a = 0, nothing is stretched.
  if (v > 0 && w > 0 && f < a) return std::max(f, std::min(v * v / (2 * w), a));
  return f;
}

}  // namespace

const std::string& zielBlock(const heldRoute& r) {
  return r.hops.empty() ? r.from : r.hops.back().Block;
}

// Applies only while headHop is below vorlauf: with vorlauf = 2 and headHop = 0, the block is
// compared with that of hops[1].
bool imVorlauf(const heldRoute& r, const std::string& block) {
  if (r.hops.empty() || r.headHop >= r.vorlauf) return false;
  // Checked before the index is formed: a vorlauf outside 1 to hops.size() falls back to the start
  // block.
  const bool ausserhalb = r.vorlauf < 1 || r.vorlauf > static_cast<int64_t>(r.hops.size());
  const std::string& vorlaufBlock =
      ausserhalb ? r.from : r.hops[static_cast<size_t>(r.vorlauf - 1)].Block;
  return block == vorlaufBlock;
}

// The id alone does not settle it, since a route may enter the same block twice; imVorlauf rules
// out the earlier visit.
bool amStrassenEnde(const heldRoute& r, const std::string& block) {
  return block == zielBlock(r) && !imVorlauf(r, block);
}

double restImZielblock(const heldRoute& route, const FollowerBlock& block, int64_t ende,
                       double posCm) {
  // A value from saegeRestCm takes precedence; the block's ordinary halt is measured only when
  // there is none.
  if (std::optional<double> saege = fahrstrasse::saegeRestCm(route, &block, ende, posCm))
    return *saege;
  return remainingToHalt(follower::haltFuer(block, route.gh.gattung), ende, posCm);
}

std::pair<double, bool> zielBremsung(goOrder& o, const heldRoute* route,
                                     const followerTrainState* st, const Train* train,
                                     const TrainLearnedCurve* curve, double b, double m,
                                     double f, double c, double t) {
  // The index of the last hop, so nothing is cut off; -1 for a missing or empty route, which gives
  // n = 0 below.
  const int64_t alle = route != nullptr ? static_cast<int64_t>(route->hops.size()) - 1 : -1;
  return zielBremsungBis(o, route, alle, st, train, curve, b, m, f, c, t);
}

// Keeps its memory in `o` from call to call: once the braking has begun, o.ZielVmax holds the
// speed it began from, and the second result is true from then on until the target changes or the
// memory is cleared.
std::pair<double, bool> zielBremsungBis(goOrder& o, const heldRoute* route, int64_t bis,
                                        const followerTrainState* st, const Train* train,
                                        const TrainLearnedCurve* curve, double b, double m,
                                        double f, double c, double t) {
  // The hop count of the route cut after hop `bis`.
  const size_t n =
      route == nullptr || bis < 0 ? 0 : std::min(route->hops.size(), static_cast<size_t>(bis) + 1);
  const double last = zugBremsLast(train);
  bool letzterBlock = false;
  // The head must be on the last hop left after the cut and the train reported in that hop's
  // block. Only then does the speed of step 1 replace c, and only if the curve yields one.
  if (route != nullptr && st != nullptr && n > 0 && route->headHop == static_cast<int64_t>(n) - 1 &&
      st->BlockID == route->hops[n - 1].Block) {
    const double eins = kennlinie::followerCmSForStep(curve, 1);
    if (eins > 0) {
      c = eins;
      letzterBlock = true;
    }
  }
  if (f <= 0 || route == nullptr) {
    o.ZielVmax = 0;
    o.ZielBlock.clear();
    o.ZielHop = 0;
    o.Weich.AbCm = 0;
    o.Weich.Gestreckt = false;
    return {brakeAuthSpeed(b, m, last, f, c, t), false};
  }
  const std::string& ziel = n == 0 ? route->from : route->hops[n - 1].Block;
  // Adding `trimmed` keeps the target's number steady when hops drop off the front: 5 hops with 0
  // trimmed and 3 hops with 2 trimmed both give ZielHop 4. The number also tells two visits to one
  // block apart.
  const int64_t k = static_cast<int64_t>(n) + route->trimmed;
  if (o.ZielBlock != ziel || o.ZielHop != k - 1) {
    o.ZielVmax = 0;
    o.ZielBlock = ziel;
    o.ZielHop = k - 1;
    o.Weich.AbCm = 0;
    o.Weich.Gestreckt = false;
  }
  double a = 0;
  if (o.Weich.Sicher) {
    // The distance b is taken once, at the first call with Sicher set, and then bounds the
    // stretch. Reading b anew each time would shrink the bound as the train comes closer.
    if (!(o.Weich.AbCm > 0)) o.Weich.AbCm = b;
    a = o.Weich.AbCm;
  } else {
    o.Weich.AbCm = 0;
  }
  const double w = haltWeichA(train);
  // A trial with the full speed m: as long as it stays within 0.01 of m, braking has not begun and
  // nothing is latched.
  const double u = brakeAuthSpeed(b, m, last, streckung(m, w, f, a), c, t);
  if (o.ZielVmax <= 0) {
    if (u >= m - 0.01) return {u, false};
    o.ZielVmax = m;
  }
  // A later rise of m does not speed the train up again: latched at 40, an m of 50 still gives z =
  // 40.
  const double z = std::min(m, o.ZielVmax);
  const double s2 = streckung(z, w, f, a);
  if (s2 > f) o.Weich.Gestreckt = true;
  // After a stretch the latch also follows a falling m. Latched at 40, an m of 30 lowers it to 30
  // for good; without a stretch 40 would remain.
  if (o.Weich.Gestreckt && z < o.ZielVmax) o.ZielVmax = z;
  double v = brakeAuthSpeed(b, z, last, s2, c, t);
  // The run-out may lower v, but not below c. A v of 0 skips this line, so c cannot turn a stop
  // into creeping.
  if (letzterBlock && v > 0) v = std::max(c, std::min(v, zielAuslaufCmS(b, z, last, s2, t)));
  return {v, true};
}

// Spreads the correction x over the way to the halt by shifting st->PosCm little by little, and
// returns the part of x not yet worked in. The first call only notes the anchor; gliding waits
// until AnkerNr changes.
double haltKorrekturGleiten(goOrder* o, const heldRoute* route, followerTrainState* st,
                            const blockKarte& blocks, double x) {
  if (o == nullptr || route == nullptr || st == nullptr) return x;
  if (!o->KorrInit) {
    o->KorrInit = true;
    o->KorrAnker = st->AnkerNr;
    o->KorrOhne = true;
  } else if (st->AnkerNr != o->KorrAnker) {
    o->KorrAnker = st->AnkerNr;
    o->KorrCm = 0;
    o->KorrStreckeCm = 0;
    o->KorrOhne = false;
  }
  const FollowerBlock* b = blockIn(blocks, st->BlockID);
  const bool gleitet = !o->KorrOhne && x != 0 && b != nullptr && b->CmLen > 0 &&
                       st->BlockID == zielBlock(*route) &&
                       (st->ForwardEnd == 0 || st->ForwardEnd == 1) &&
                       !imVorlauf(*route, st->BlockID);
  if (gleitet) {
    if (o->KorrStreckeCm <= 0) {
      o->KorrBasisCm = st->PosCm;
      o->KorrStreckeCm =
          std::max(1.0, restImZielblock(*route, *b, st->ForwardEnd, st->PosCm) + x);
    }
    const double sigma = st->ForwardEnd == 1 ? 1 : -1;
    // The share of the way covered, with the shift made so far taken out again. For x = 10, end 1,
    // base 100, length 50 and PosCm 125, q is 0.5: the position moves to 120, KorrCm becomes -5
    // and 5 is returned.
    const double q = std::min(
        1.0, std::abs(st->PosCm - sigma * o->KorrCm - o->KorrBasisCm) / o->KorrStreckeCm);
    double ziel = -x * q;
    if (std::abs(o->KorrCm) > std::abs(ziel)) ziel = o->KorrCm;
    const double p = std::clamp(st->PosCm + sigma * (ziel - o->KorrCm), 0.0, b->CmLen);
    // Books what the clamp let through, not what was wanted, so that PosCm and KorrCm stay in step
    // at the block's ends.
    o->KorrCm += sigma * (p - st->PosCm);
    st->PosCm = p;
  }
  return x + o->KorrCm;
}

// Answers only while the head has not entered the first hop. Facing end 1 at 150 of 200 with a
// CarryCm of 5, the rest to the block's end is 45.
restCm startblockRestCm(const blockKarte& blocks, const heldRoute* route,
                        const followerTrainState& st, bool mitHalt) {
  if (route == nullptr || route->headHop >= 0 || st.BlockID != route->from || st.ForwardEnd < 0)
    return {};
  const FollowerBlock* b = blockIn(blocks, route->from);
  if (b == nullptr) return {};
  double r =
      mitHalt ? remainingToHalt(follower::haltFuer(*b, route->gh.gattung), st.ForwardEnd, st.PosCm)
              : (st.ForwardEnd == 1 ? b->CmLen - st.PosCm : st.PosCm);
  if (st.CarryCm > 0) r -= st.CarryCm;
  return {true, std::max(r, 0.0)};
}

restCm gefahrenGrenzeCm(const blockKarte& blocks, const heldRoute* route, int64_t s,
                        const followerTrainState& st) {
  if (s < 0) return startblockRestCm(blocks, route, st, false);
  if (route == nullptr || route->hops.empty()) return {};
  // The route cut after hop s, measured without a copy.
  const restCm rest =
      fahrstrasse::remainingOnRouteBisCm(blocks, route, s, st.BlockID, st.ForwardEnd, st.PosCm);
  const routeHop& h = route->hops[static_cast<size_t>(
      std::min<int64_t>(s, static_cast<int64_t>(route->hops.size()) - 1))];
  const FollowerBlock* b = blockIn(blocks, h.Block);
  if (!rest.ok || b == nullptr || !(b->CmLen > 0)) return {};
  // A train that enters at one end leaves by the other: ToEnd 0 gives exit 1.
  const int64_t aus = 1 - h.ToEnd;
  const double halt = follower::brakeTargetCm(follower::haltFuer(*b, route->gh.gattung), aus);
  // The piece from the halt to the exit, the halt being counted from end 0: a halt at 170 in a
  // block of 200 leaves 30 towards end 1 and 170 towards end 0.
  const double q = aus == 1 ? b->CmLen - halt : halt;
  return {true, std::max(rest.cm - st.CarryCm, 0.0) + std::max(q, 0.0)};
}

double gefahrenHalt(const blockKarte& blocks, const heldRoute* route, int64_t s,
                    const followerTrainState& st, double h, double margin) {
  if (!(margin > 0)) margin = 20;
  const restCm g = gefahrenGrenzeCm(blocks, route, s, st);
  // With h = 100 and a margin of 20, a limit of 110 gives 90; without a known limit a flat 40
  // comes off, which gives 60.
  const double r = g.ok ? std::min(h, g.cm - margin) : std::min(h, h - 40);
  return std::max(r, 0.0);
}

double fensterPlusDeckelCm(const blockKarte& blocks, const heldRoute* route, int64_t s,
                           const followerTrainState& st, double h, double d, double margin) {
  if (d <= h) return d;
  if (!(margin > 0)) margin = 20;
  const restCm g = gefahrenGrenzeCm(blocks, route, s, st);
  // The cap cuts only what d adds beyond h. For h = 100, d = 150 and margin 20, a limit of 140
  // gives 120 and a limit of 110 gives 100.
  return g.ok ? std::min(d, std::max(h, g.cm - margin)) : d;
}

}  // namespace talvor::server
