/*
 * Works out how fast a measuring run may go from where the train stands on its route, and why a
 * rung cannot be measured in its measuring way. Speeds are in cm/s, 0 means no limit, and the
 * lowest limit met counts. The cap allows for the distance left to brake before a turnout, while
 * the reason text compares the announced speed with the bare limits. Neither function keeps state
 * between calls.
 */
#include "server/messfahrt/grenzen.h"

#include <cmath>

#include "base/format.h"
#include "einheit/einheit.h"
#include "server/fahren/tempo.h"

namespace talvor::server {
namespace {

double rangierCmS(const follower::FollowerSpeed* speed, double nenner) {
  return kmhZuCmS(speed != nullptr && speed->Rangier > 0 ? speed->Rangier : 40, nenner);
}

// A limit takes the place of the one so far when it is lower or there is none yet.
void tiefer(double& grenze, double v) {
  if (v > 0 && (grenze <= 0 || v < grenze)) grenze = v;
}

double zuglast(const project::Train* train) {
  if (train == nullptr) return 0;
  if (train->Zuglast == "schwer") return 150;
  if (train->Zuglast == "sehrschwer") return 375;
  return 0;
}

}  // namespace

double messfahrtCapPhysik(const follower::BlockKarte& blocks, const follower::heldRoute* route,
                          const follower::messfahrtState* run, const project::Train* train,
                          const follower::followerTrainState* st,
                          const follower::FollowerSpeed* speed) {
  const double nenner = nennerVon(speed);
  double grenze = speed != nullptr && speed->Layout > 0 ? kmhZuCmS(speed->Layout, nenner) : 0;
  if (route == nullptr || run == nullptr) return grenze;
  if (route->rangier) tiefer(grenze, rangierCmS(speed, nenner));
  if (st == nullptr) return grenze;
  const int64_t i = follower::hopIndex(route, st->BlockID);
  if (i < -1 || st->ForwardEnd < 0) return grenze;
  // A heavier load brakes more weakly: 18 without one, 18 / 1.5 = 12 for 150 and 18 / 2.25 = 8 for
  // 375.
  const double a = 18 / (1 + zuglast(train) / 300);
  const double laenge = train != nullptr ? train->LenCm : 0;
  auto eigener = blocks.find(st->BlockID);
  const double eigeneLaenge = eigener != blocks.end() ? eigener->second.CmLen : 0;
  // The turnouts ahead: what the train can still brake down to from here.
  double b = std::max(0.0, st->ForwardEnd == 1 ? eigeneLaenge - st->PosCm : st->PosCm);
  for (size_t j = static_cast<size_t>(i + 1); j < route->hops.size(); ++j) {
    const follower::routeHop& hop = route->hops[j];
    // The turnout lies before the hop's block, so its limit is taken before that block's length is
    // added. With v = 20, a = 18 and b = 100 the cap is sqrt(400 + 2 * 6 * 100) = 40 cm/s.
    if (const double v = hopWeichenLimitCmS(speed, hop); v > 0)
      tiefer(grenze, std::sqrt(v * v + 2 * (a / 3) * b));
    auto bi = blocks.find(hop.Block);
    // Without this block's length no distance beyond it is known, so the look-ahead ends here.
    if (bi == blocks.end()) break;
    b += hop.ConnCm + bi->second.CmLen;
  }
  if (i == -1) return grenze;
  // The turnouts the train came through, while it still stands over them.
  const follower::routeHop& hop = route->hops[static_cast<size_t>(i)];
  const double v = hopWeichenLimitCmS(speed, hop);
  if (v <= 0 || eigener == blocks.end()) return grenze;
  // The way covered since entering the block. A train of 60 cm with a connection of 10 cm keeps
  // the turnout's limit until e reaches 70.
  const double e = st->ForwardEnd == 0 ? eigeneLaenge - st->PosCm : st->PosCm;
  if (e < laenge + hop.ConnCm) tiefer(grenze, v);
  return grenze;
}

std::string messfahrtMesswegGrund(int64_t messIdx, double annCmS, const follower::heldRoute* route,
                                  const follower::FollowerSpeed* speed, double leine, double nenner,
                                  double anlage) {
  if (route == nullptr) return "";
  nenner = nennerOder87(nenner);
  auto kmh = [nenner](double cmS) { return cmS > 0 ? einheit::Wert(cmS * nenner * 0.036) : 0; };
  double e = 0;
  std::string wo;
  if (route->rangier) {
    e = rangierCmS(speed, nenner);
    wo = "Rangierfahrt";
  }
  for (int64_t j : {messIdx, messIdx + 1}) {
    if (j < 0 || j >= static_cast<int64_t>(route->hops.size())) continue;
    const follower::routeHop& hop = route->hops[static_cast<size_t>(j)];
    if (const double v = hopWeichenLimitCmS(speed, hop); v > 0 && (e == 0 || v < e)) {
      e = v;
      wo = "Weiche vor " + hop.Block;
    }
  }
  if (e > 0 && e < annCmS)
    return einheit::Satz(base::sprintf("Tempo-Grenze %.0f km/h im Messweg (%s)", kmh(e), wo));
  // The layout speed is named only for a rung below `leine` yet above `anlage`; the factors keep
  // rounding differences of equal speeds from counting.
  if (anlage > 0 && leine > 0 && annCmS > 0 && annCmS < leine * 0.999999999 &&
      annCmS > anlage * 1.000000001)
    return einheit::Satz(
        base::sprintf("Tempo-Grenze %.0f km/h im Messweg (Anlagen-Tempo)", kmh(anlage)));
  return "";
}

}  // namespace talvor::server
