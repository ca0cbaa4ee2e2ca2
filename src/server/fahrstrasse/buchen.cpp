// The engine's answer to a booking: the route found through the gate, checked along its whole
// first leg, the first window reserved and the held route stored. Nothing is switched here and
// no locomotive moves; the caller switches the window's turnouts.
#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "fahrstrasse/auskunft.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/einspur.h"
#include "fahrstrasse/route.h"
#include "fahrstrasse/saege.h"
#include "fahrstrasse/zufahrt.h"
#include "server/ablauf/ueber.h"
#include "server/buehne/buehne.h"
#include "server/fahrstrasse/buchen.h"
#include "server/fahren/stromlos.h"
#include "server/fahrstrasse/erklaerung.h"

#include "fahrstrasse/heck.h"
#include "server/fahrstrasse/freigabe.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/mitbuchen.h"
#include "server/fahrstrasse/fenster.h"
#include "server/fahrstrasse/fenster_server.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/umweg.h"
#include "server/fahrstrasse/vorlauf.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/auskunft.h"
#include "automatik/halt.h"
#include "server/automatik/automatik.h"
#include "server/follower/follower.h"
#include "server/weichen/umstellen.h"

namespace talvor::server {

using follower::followerBookMsg;
using follower::followerBookResult;
using follower::routeHop;

namespace {

json::Value blockListe(const std::vector<routeHop>& hops, size_t n) {
  json::Value::Array a;
  for (size_t i = 0; i < n && i < hops.size(); ++i) a.push_back(json::Value(hops[i].Block));
  return json::Value(a);
}

}  // namespace

followerBookResult followerAnswerBook(Server& s, fahrstrasse::dispatcher* d,
                                      follower::followerLauf& lauf, followerBookMsg& m) {
  followerBookResult r;
  const auto ablehnen = [&](std::string grund) {
    r.OK = false;
    r.Reason = std::move(grund);
    return r;
  };
  // 1.
  if (d == nullptr) return ablehnen("dispatcher-nil");
  // 2. World and request of the train.
  auto raeumt = std::make_shared<const std::map<std::string, bool>>(m.raeumt);
  fahrstrasse::weltErgebnis we =
      followerWorldFor(s, m.Train, lauf.topo, lauf.trainSt, lauf.blockOcc, lauf.melderOcc, raeumt, {},
                       lauf.kontakte.get());
  if (!we.placed) return ablehnen(we.code.empty() ? "train-not-placed" : we.code);
  fahrstrasse::dispatchWorld& welt = we.welt;
  fahrstrasse::routeRequest& req = we.req;
  req.noReverseStart = m.NurVorwaerts;
  req.zielMussRaus = m.ZielMussRaus;
  // 3. A train standing where the sensors say nothing is not sent off by anyone but the
  // operator.
  if (!m.Bediener) {
    auto [text, grund] = auskunftKopfAbsage(s, lauf.topo, req.from);
    if (!text.empty()) {
      r.Gesperrt = true;
      r.Grund = std::move(grund);
      return ablehnen(std::move(text));
    }
  }
  // 4. A train that may not start backwards needs a known forward end.
  if (req.forwardEnd < 0 && !req.cab)
    return ablehnen(
        "Fahrtrichtung nicht geeicht — einmal kurz von Hand fahren (der erste Melder eicht), "
        "dann buchen");
  // 5.
  req.to = m.To;
  req.asIs = m.AsIs;
  req.folge = m.Folge;
  req.runde = m.Runde;
  if (m.Rangier) {
    req.rangier = true;
    req.cab = true;
    req.kopfPufferCm = s.follower().saegePuffer();
  }
  // 6. The operator's drive lock over the whole layout.
  if (m.Bediener) {
    if (std::string sperre = fahrSperreWeg(s, lauf.topo, {}); !sperre.empty()) {
      r.Gesperrt = true;
      return ablehnen(std::move(sperre));
    }
  }
  // 2. (cont.) A target that must be left again is judged by the pocket map of the train's
  // request, over the stations of the blocks; made once here, not per hop.
  if (req.zielMussRaus) zielMussRausVorbereiten(s, lauf.topo, req);
  // 7. A destination station: its track is picked here, or under way when none is free.
  std::optional<automatik::zielbahnhofPlan> plan;
  std::vector<routeHop> ueberHops;
  if (!m.Ueber.empty()) {
    ueberErgebnis u = ueberPlanen(s, *d, m, lauf.topo, welt, req);
    if (u.hops.empty())
      return ablehnen(u.fehler.empty() ? "kein Weg über die Zwischenziele" : std::move(u.fehler));
    ueberHops = std::move(u.hops);
    if (u.plan) {
      req.to = u.plan->gleis;
      req.planFrei = u.plan->req.planFrei;
      plan = std::move(u.plan);
    }
  } else if (!m.Bahnhof.empty()) {
    auto [p, grund] = zielbahnhofPlanen(s, *d, m.Bahnhof, lauf.topo, welt, req);
    if (!p) return ablehnen(std::move(grund));
    req = p->req;
    plan = std::move(p);
  }
  // 7. (cont.) A plan does not send a train into a block where another one stands.
  if (std::string besetzt = folgeZielBesetzt(s, *d, m, welt, req.from); !besetzt.empty())
    return ablehnen(std::move(besetzt));
  // 8. A stored train leaves its storage with this booking.
  if (s.follower().nachbarn.wakeTrain) s.follower().nachbarn.wakeTrain(m.Train);
  // 9. The route.
  std::vector<routeHop> hops = !ueberHops.empty() ? std::move(ueberHops)
                               : plan             ? plan->hops
                                                  : std::vector<routeHop>{};
  // A hop across a bridge in the position it stands in comes before the ordinary search.
  if (hops.empty()) hops = s.buehne().drehscheibeHops(req);
  if (hops.empty()) hops = fahrstrasse::findRoute(*d, lauf.topo, welt, req);
  // The operator may drive across gaps in the sensor information: every later step of this
  // booking then uses the world that lets them pass.
  if (hops.empty() && m.Bediener) {
    auto [durch, mitDurchlass] = fahrstrasse::bedienerDurchlassSuche(*d, lauf.topo, welt, req);
    if (!durch.empty()) {
      hops = std::move(durch);
      welt = std::move(mitDurchlass);
    }
  }
  // 10.
  if (m.Bediener)
    for (routeHop& h : hops) h.bediener = true;
  // 11. No route: the own tail in the way first, then the explanation.
  if (hops.empty() && m.Bediener && s.follower().nachbarn.stromlosSperrWeg) {
    std::string sperre = s.follower().nachbarn.stromlosSperrWeg(lauf.topo, welt, req).second;
    if (!sperre.empty()) {
      r.Gesperrt = true;
      return ablehnen(std::move(sperre));
    }
  }
  if (hops.empty()) {
    follower::torGrund grund;
    std::string heck = heckWendeAbsage(s, *d, m.Train, lauf.topo, welt, req, grund);
    if (!heck.empty()) {
      r.Gesperrt = true;
      r.Grund = std::move(grund);
      return ablehnen(std::move(heck));
    }
  }
  if (hops.empty()) {
    // Where the way is blocked goes with the answer for the waiting cause, found or not.
    r.Grund = fahrstrasse::routeEngpass(d, lauf.topo, welt, req).second;
    return ablehnen(routeFailReason(s, *d, lauf.topo, welt, req));
  }
  // 12. The operator's drive lock along the route.
  if (m.Bediener) {
    std::vector<std::string> bloecke{req.from};
    for (const routeHop& h : hops) bloecke.push_back(h.Block);
    if (std::string sperre = fahrSperreWeg(s, lauf.topo, bloecke); !sperre.empty()) {
      r.Gesperrt = true;
      return ablehnen(std::move(sperre));
    }
  }
  // 13. A shunting move that starts forward although it reverses later.
  const bool wendetSpaeter = std::any_of(hops.begin(), hops.end(), [](const routeHop& h) { return h.Kopf; });
  const auto startIt = lauf.topo.find(req.from);
  const follower::FollowerBlock* start = startIt == lauf.topo.end() ? nullptr : &startIt->second;
  if (m.Rangier && !m.NurVorwaerts && wendetSpaeter && start && req.forwardEnd >= 0 &&
      static_cast<size_t>(req.forwardEnd) < start->Ends.size()) {
    bool vorwaerts = false;
    for (const follower::FollowerHop& h : start->Ends[static_cast<size_t>(req.forwardEnd)])
      if (h.Block == hops[0].Block && h.ToEnd == hops[0].ToEnd) vorwaerts = true;
    if (vorwaerts) {
      const auto [block, worte] = fahrstrasse::wendeAbgelehnt(
          start, req.forwardEnd, lauf.topo,
          [&](const follower::FollowerBlock& b, const follower::FollowerHop& h) {
            return d->hopFreeOnRouteGrund(b.ID, 0, req, h, welt).grund;
          },
          [](const follower::torGrund& g) { return g.Code; });
      if (!block.empty())
        s.logf("%s", fahrstrasse::saegeWendeSatz(blockLabel(s, req.from), blockLabel(s, block),
                                                 worte, blockLabel(s, hops[0].Block)));
    }
  }
  // 14. Zig-zag legs: only the first is booked.
  const double zugCm = req.lenCm;
  const double puffer = req.kopfPufferCm > 0 ? req.kopfPufferCm : fahrstrasse::kKopfPufferStandardCm;
  double saegeHalt = 0;
  std::map<std::string, bool> saegeWeiter;
  auto erster = std::find_if(hops.begin(), hops.end(), [](const routeHop& h) { return h.Kopf; });
  if (erster != hops.end() && erster != hops.begin()) {
    r.Stopps = fahrstrasse::saegeEtappenStopps(hops);
    saegeWeiter = fahrstrasse::saegeEtappeWeichen(hops, erster - hops.begin());
    hops.erase(erster, hops.end());
    s.logf("%s", fahrstrasse::saegeGemeldetSatz(blockLabel(s, m.To), r.Stopps,
                                                blockLabel(s, hops.back().Block)));
    saegeHalt = zugCm + puffer;
  }
  // 15.
  if (m.WendetAmZiel) saegeHalt = zugCm + puffer;
  // 16. The gate along the whole first leg.
  double cm = 0;
  for (const routeHop& h : hops) {
    follower::FollowerHop kh = fahrstrasse::kartenHopAus(h);
    const fahrstrasse::torAntwort t = d->hopFreeOnRouteGrund(h.Block, cm, req, kh, welt);
    if (!t.frei)
      return ablehnen(base::sprintf("Block %s nicht frei (%s)", blockLabel(s, h.Block), t.grund.Code));
    if (auto it = lauf.topo.find(h.Block); it != lauf.topo.end()) cm += it->second.CmLen;
  }
  // 17.–21. The start window: the category's look-ahead (1 to 3 hops), extended until the
  // train fits, cut where a turnout would come twice in another position and before traffic.
  const int64_t gesamt = static_cast<int64_t>(hops.size());
  int64_t fenster = std::min(gesamt, std::clamp<int64_t>(gattungLookahead(s, m.Train), 1, 3));
  fenster = std::min(gesamt, std::max(fenster, fahrstrasse::fensterFuerZuglaenge(
                                                   lauf.topo, hops, fenster, zugCm, welt.safeDistCm)));
  {
    const dispatchTabellen* tab = s.dispatchTab.get();
    const int64_t ohne = fensterOhneWeichenkonflikt(hops, fenster, tab ? tab->weichenTopo.get() : nullptr,
                                                    tab ? tab->weichenPv.get() : nullptr);
    if (ohne < fenster) {
      s.logf("B2: %s — Start-Fenster auf %d statt %d Hop(s) gekürzt: eine Weiche käme darin ein "
             "zweites Mal in anderer Lage vor. Der Rest wird nachgebucht, wenn das Stück "
             "abgefahren ist.",
             m.Train, ohne, fenster);
      fenster = ohne;
    }
  }
  // 18. The window ends before the first hop whose turnouts may not be switched now.
  fenster = fensterOhneUmstellen(d, m.Train, hops, fenster, welt);
  // Chain planning may have let the route pass blocks a train ahead still holds; the window
  // then stops before them, even at 0 hops, so it never takes over another train's block.
  fenster = fahrstrasse::fensterBisVerkehr(*d, hops, lauf.topo, fenster, req, welt);
  // 20. No track free yet: the window ends before the station.
  if (plan && plan->warten) {
    for (int64_t i = 0; i < fenster; ++i)
      if (plan->bloecke.contains(hops[static_cast<size_t>(i)].Block)) {
        fenster = i;
        break;
      }
    s.logf(
        "ZIELBAHNHOF: %s → %s — kein Gleis frei; fährt bis vor den Bahnhof (%s vorgemerkt), "
        "das Gleis wird unterwegs bestimmt.",
        m.Train, plan->name, plan->gleis);
  }
  // 21. A pass-through run is booked only with the block behind it, else not at all: the window
  // may end at 0 hops here and stays so.
  {
    const dispatchTabellen* tab = s.dispatchTab.get();
    fenster = fensterMitbuchen(d, m.Train, hops, fenster, lauf.topo, welt,
                               tab ? tab->weichenTopo.get() : nullptr,
                               tab ? tab->weichenPv.get() : nullptr);
  }
  const std::vector<routeHop> fensterHops(hops.begin(), hops.begin() + fenster);
  // 22.–23. What of the old route lies under the train stays booked as the lead-in; turnouts
  // under it that the new route does not cover refuse the booking.
  const base::Time jetzt = s.clock().now();
  std::shared_ptr<follower::heldRoute> alt;
  if (auto it = d->held.find(m.Train); it != d->held.end()) alt = it->second;
  const follower::followerTrainState* st = nullptr;
  if (auto it = lauf.trainSt.find(m.Train); it != lauf.trainSt.end()) st = &it->second;
  const std::vector<routeHop> vorlauf =
      heckVorlauf(alt.get(), req.from, st, lauf.topo, hops[0], zugCm, welt.safeDistCm);
  if (std::string nein = altWeichenUnterDemZug(*d, m.Train, alt.get(), vorlauf, st, lauf.topo,
                                               fensterHops, welt, zugCm);
      !nein.empty()) {
    r.Gesperrt = true;
    return ablehnen(std::move(nein));
  }
  const auto k = static_cast<int64_t>(vorlauf.size());
  // 24.
  releaseHeldAusser(*d, m.Train, vorlauf, jetzt);
  // 25. Reserve the window; no turnout is commanded here.
  if (auto ok = d->setFahrstrasse(m.Train, fensterHops,
                                  [](const follower::FollowerVia&) { return base::Result<void>(); });
      !ok)
    return ablehnen(ok.error().message());
  // 26.–27.
  std::vector<routeHop> alle = vorlauf;
  alle.insert(alle.end(), hops.begin(), hops.end());
  follower::heldRoute& neu =
      follower::storeHeld(d->held, d->genSeq, m.Train, vorlaufStart(alt.get(), req.from, k),
                          std::move(alle), m.AsIs, m.Rangier, jetzt);
  vorlaufUebernehmen(&neu, alt.get(), k);
  neu.zugName = s.follower().trainNameOf(m.Train);
  neu.bookedTo = fenster + k - 1;
  neu.saegeHalt = saegeHalt;
  neu.buehneHalt = s.buehne().buehneHaltFuer(m.Train, lauf.topo, hops);
  neu.saegeWeiter = std::move(saegeWeiter);
  neu.zielBenannt = m.ZielBenannt;
  neu.bahnsteigHalt =
      s.automatik().bahnsteigHaltBuchung(m.Train, m.ZielBenannt, m.ZielMussRaus, lauf.topo,
                                         req.from, req.forwardEnd, hops, saegeHalt > 0);
  neu.gh = automatik::gattungHaltNeu(lauf.topo, hops, req.gattung);
  if (plan) neu.bahnhof = plan->station;
  fahrstrasse::kettenAuswegPflegen(d, m.Train, &neu, lauf.topo, welt);
  r.Vorlauf = k;
  r.Gen = neu.gen;
  fahrstrasse::markenPruefen(neu);
  // 28.
  r.OK = true;
  r.Hops = fensterHops;
  r.Info["from"] = json::Value(req.from);
  r.Info["end"] = json::Value(hops.back().Block);
  r.Info["blocks"] = blockListe(hops, hops.size());
  r.Info["window"] = blockListe(hops, static_cast<size_t>(fenster));
  r.Info["planned"] = json::Value(static_cast<double>(gesamt - fenster));
  followerRoutesGeaendert(s);
  return r;
}

bool followerAnswerRelease(Server& s, fahrstrasse::dispatcher* d, follower::followerLauf& lauf,
                           const follower::followerReleaseMsg& m) {
  if (d == nullptr) return false;
  const bool ja = m.Ganz ? releaseHeld(*d, m.Train, s.clock().now())
                         : buchungFreigebenVoraus(s, *d, m.Train, &lauf, m.Bediener);
  if (ja) followerRoutesGeaendert(s);
  return ja;
}

}  // namespace talvor::server
