/*
 * Decides whether a train may book its way into a chain whose entrance turnout another train needs
 * for its way out. One side writes the deadline auswegBis on the route of the train inside; the
 * other estimates how long the entering train needs to clear the turnout and compares now plus
 * that time with the deadline. Both meet only in the dispatcher's held routes, so the deadline has
 * to be renewed as the train moves. The check itself changes nothing; a separate function on top
 * of it records and logs the wait.
 */
#include "server/fahrstrasse/schleife.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "base/format.h"
#include "base/zahl.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/einspur.h"
#include "fahrstrasse/kehrschleife.h"
#include "verfolgung/modell.h"

namespace talvor::server {

using follower::heldRoute;

namespace {

// The route with only its booked hops.
heldRoute gebuchterTeil(const heldRoute& r) {
  heldRoute k = r;
  // A bookedTo of -1 leaves no hops, and a value past the end leaves the list as it is. The cut is
  // made on a copy, so the held route keeps its unbooked hops.
  k.hops.resize(static_cast<size_t>(
      std::clamp<int64_t>(r.bookedTo + 1, 0, static_cast<int64_t>(r.hops.size()))));
  return k;
}

base::Duration sekunden(double s) { return base::Duration{base::ganzBegrenzt(s * 1e9)}; }

}  // namespace

// Example with d 100, e 0, a 10 and v 20: speeding up takes 2 s over 20 cm, the other 80 cm take 4
// s, together 6 s. For d 5 the top speed is not reached and the root gives 1 s.
double fahrzeitS(double d, double e, double a, double v) {
  if (d <= 0) return 0;
  if (v <= 0) return 1e9;
  if (a <= 0 || v <= e) return d / std::max(v, e);
  const double ta = (v - e) / a;
  const double sa = (e + v) / 2 * ta;
  if (d <= sa) return (std::sqrt(e * e + 2 * a * d) - e) / a;
  return (d - sa) / v + ta;
}

void auswegBisPflegen(const fensterZug& train, const follower::followerTrainState& st,
                      heldRoute* route, const follower::FahrKarte& karte,
                      const follower::FollowerSafety* safety, base::Time now, double v) {
  if (!route) return;
  heldRoute& r = *route;
  // Cleared first, so each early return below leaves no old deadline behind.
  r.auswegBis = base::Time{};
  const int64_t i = fahrstrasse::auswegIdx(r);
  if (i < 0 || i != r.bookedTo + 1 || !(v > 0) ||
      !fahrstrasse::auswegAmKettenEingang(karte, r.hops, i))
    return;
  const heldRoute teil = gebuchterTeil(r);
  const fahrstrasse::strecke rest = fahrstrasse::restImFensterCm(karte, &teil, st);
  if (!rest.ok) return;
  const double anfahrt = verfolgung::finalApproachCm(karte, &teil);
  const double need = needAheadCm(v, train.zuglast, safety);
  // The deadline is when the train, running on at v, reaches the point where it must begin to
  // brake. With 200 cm of window left, a need of 60, a final approach of 30 and v 20, that is (200
  // - 60) / 20 = 7 s from now. With no margin left it is now.
  r.auswegBis = now.add(sekunden(std::max(0.0, rest.cm - std::max(need, anfahrt + 20)) / v));
}

double schleifeRaeumtIn(const fensterZug& train, const follower::followerTrainState& st,
                        const heldRoute& route, int64_t i, const follower::FahrKarte& karte,
                        double v) {
  double pos = 0;
  if (route.bookedTo < 0) {
    if (auto it = karte.find(st.BlockID); it != karte.end())
      pos = st.ForwardEnd == 1 ? it->second.CmLen - st.PosCm : st.PosCm;
  } else {
    const heldRoute teil = gebuchterTeil(route);
    pos = fahrstrasse::restImFensterCm(karte, &teil, st).cm;
  }
  double conn = 0;
  if (i >= 0 && i < static_cast<int64_t>(route.hops.size()))
    conn = std::max(route.hops[static_cast<size_t>(i)].ConnCm, 0.0);
  // The tail has to be past the turnout too, so the train's length counts, with at least 50 cm.
  // Example: 100 cm to the window's end, a 10 cm connection and an 80 cm train give 230 cm; at a
  // steady 20 cm/s that is 11.5 s, and 20.25 s with the allowance.
  const double d = pos + 20 + conn + std::max(train.lenCm, 50.0) + 20;
  return 1.5 * fahrzeitS(d, st.ModellCmS, train.anfahrCmS2, v) + 3;
}

schleifeSpaet schleifeZuSpaet(const fahrstrasse::dispatcher* d, const fensterZug& train,
                              const follower::followerTrainState& st, const heldRoute& route,
                              const follower::FahrKarte& karte, base::Time now, double v) {
  schleifeSpaet s;
  const int64_t n = route.bookedTo + 1;
  if (!d || n < 0 || n >= static_cast<int64_t>(route.hops.size())) return s;
  const follower::routeHop& hop = route.hops[static_cast<size_t>(n)];
  if (!fahrstrasse::eingleisig(karte, hop.Block) || hop.Via.empty()) return s;
  // A train whose last booked hop already belongs to a chain is not held here; the check is for
  // the step into it.
  if (route.bookedTo >= 0 &&
      fahrstrasse::kettenHop(karte, route.hops[static_cast<size_t>(route.bookedTo)]))
    return s;
  std::set<std::string> keys;
  for (const follower::FollowerVia& v : hop.Via) keys.insert(fahrstrasse::eingangsSchluessel(v));
  // The time depends only on the entering train, so it is worked out once, at the first shared
  // turnout; -1 means not yet.
  double t = -1;
  for (const auto& [wer, rp] : d->held) {
    if (wer == train.ID || !rp) continue;
    const heldRoute& r2 = *rp;
    const int64_t e = fahrstrasse::auswegIdx(r2);
    if (e < 0 || !fahrstrasse::auswegAmKettenEingang(karte, r2.hops, e)) continue;
    const auto& vias = r2.hops[static_cast<size_t>(e)].Via;
    auto geteilt = std::find_if(vias.begin(), vias.end(), [&](const follower::FollowerVia& v) {
      return keys.contains(fahrstrasse::eingangsSchluessel(v));
    });
    if (geteilt == vias.end()) continue;
    if (t < 0) t = schleifeRaeumtIn(train, st, route, n, karte, v);
    // A zero deadline counts as too late, and so does arriving exactly on it. With t 20.25 s, a
    // deadline 30 s away lets the train in and one 15 s away holds it.
    if (!r2.auswegBis.isZero() && now.add(sekunden(t)).before(r2.auswegBis)) continue;
    const std::string key = fahrstrasse::eingangsSchluessel(*geteilt);
    // The search cannot fail, since the shared key was taken from this hop's own turnouts.
    const follower::FollowerVia& w = *std::find_if(
        hop.Via.begin(), hop.Via.end(),
        [&](const follower::FollowerVia& x) { return fahrstrasse::eingangsSchluessel(x) == key; });
    s.sekunden = t;
    s.zuSpaet = true;
    s.grund.Code = "schleife-vorlaeufer";
    s.grund.Block = hop.Block;
    s.grund.Weiche = w.Name.empty() ? w.ID : w.Name;
    s.grund.WeicheID = w.ID;
    s.grund.AspektDoppelt = w.AspektDoppelt;
    s.grund.Wer = wer;
    return s;
  }
  return s;
}

bool schleifeEinfahrtWartet(const fahrstrasse::dispatcher* d, const fensterNachbarn& n,
                            const fensterZug& train, const follower::followerTrainState& st,
                            heldRoute& route, const follower::FahrKarte& karte, base::Time now,
                            double v) {
  schleifeSpaet s = schleifeZuSpaet(d, train, st, route, karte, now, v);
  if (!s.zuSpaet) return false;
  // The other train is not part of this text, so if only that train changes, neither the log nor
  // waitGrund is renewed.
  const std::string warum = s.grund.Code + ":" + s.grund.Block;
  if (route.waitWhy != warum) {
    route.waitWhy = warum;
    const std::string wer = n.zugName ? n.zugName(s.grund.Wer) : s.grund.Wer;
    if (n.log)
      n.log(
          base::sprintf("B2: %s wartet vor %s — %s braucht Weiche %s gleich für die Ausfahrt aus "
                        "der Kehrschleife; %s bräuchte noch %.0f s, um darüber hinweg zu sein.",
                        train.Name, s.grund.Block, wer, s.grund.Weiche, train.Name, s.sekunden));
    // Moved last, because the log text above still reads the reason.
    route.waitGrund = std::move(s.grund);
  }
  // Set only when empty, so the wait's age counts from its beginning, across changes of reason.
  if (route.waitSince.isZero()) route.waitSince = now;
  return true;
}

bool schleifeNochZuFrueh(const fahrstrasse::dispatcher* d, const fensterZug& train,
                         const follower::followerTrainState& st, const heldRoute& route,
                         const follower::goOrder* order, const follower::FahrKarte& karte,
                         base::Time now) {
  // Without an order the speed is 0, the running time becomes 10⁹ s, and the train counts as too
  // late for any deadline nearer than that.
  return schleifeZuSpaet(d, train, st, route, karte, now, order ? order->MaxCmS : 0).zuSpaet;
}

}  // namespace talvor::server
