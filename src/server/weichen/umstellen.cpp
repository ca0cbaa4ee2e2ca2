/*
 * Decides from passed-in snapshots whether turnouts may be switched, and words the refusals.
 * umstellWeltAus gathers sensors, train bodies and stored positions into one dispatchWorld, which
 * the checks then only read. The checks build on each other: umstellBelegt looks at occupancy,
 * umstellSperre adds reservations and the wire partner rule, umstellSperreHop asks it for a hop's
 * turnouts, and fensterOhneUmstellen cuts a booking window with that. An empty optional means no
 * obstacle, otherwise the torGrund carries the reason that umstellSatz turns into text. Crossings
 * take a separate path: kreuzungenEintragen fills the lists that kreuzungGebucht compares with the
 * held routes.
 */
#include "server/weichen/umstellen.h"

#include <algorithm>
#include <cctype>

#include "base/text_trim.h"
#include "fahrstrasse/namen.h"
#include "fahrstrasse/regeln.h"
#include "follower/halten.h"

namespace talvor::server {

melderStand stellMelderStand(const MelderZustaende& zustaende, const MelderGnade* gnade,
                             const std::function<bool(const std::string&)>& lebt,
                             const std::string& itf, const std::string& addr, base::Time now) {
  // The grace time ends exactly at the stored time; without a map or an entry there is none.
  auto inGnade = [&](const std::string& i) {
    if (!gnade) return false;
    auto g = gnade->find(i);
    return g != gnade->end() && g->second.after(now);
  };
  if (!itf.empty()) {
    auto z = zustaende.find(itf);
    if (z == zustaende.end()) return {};
    if (auto a = z->second.find(addr); a != z->second.end() && a->second) return {true, true};
    // An address the interface has no entry for counts as free here, not as unknown: only the
    // interface has to be alive and out of its grace time.
    if (!inGnade(itf) && lebt && lebt(itf)) return {false, true};
    return {};
  }
  // Without an interface id the address is looked up on all interfaces, and one occupied reading
  // is enough.
  for (const auto& [i, sensoren] : zustaende)
    if (auto a = sensoren.find(addr); a != sensoren.end() && a->second) return {true, true};
  if (zustaende.empty()) return {};
  // Any interface in its grace time may be the one that carries this sensor, so a single one makes
  // the answer unknown. After that one live interface is enough for free.
  for (const auto& [i, sensoren] : zustaende)
    if (inGnade(i)) return {};
  for (const auto& [i, sensoren] : zustaende)
    if (lebt && lebt(i)) return {false, true};
  return {};
}

std::map<std::string, bool> turnoutOhneBildKarte(
    const follower::FahrKarte& karte, const MelderZustaende& zustaende, const MelderGnade* gnade,
    const std::function<bool(const std::string&)>& lebt, base::Time now,
    const follower::KartenKontakte* kontakte) {
  std::map<std::string, bool> gefragt;
  // Many turnouts share an interface, so the answer is kept for the length of this call; it also
  // stays the same for all of them if the device drops out meanwhile.
  auto lebtEinmal = [&](const std::string& itf) {
    auto it = gefragt.find(itf);
    if (it != gefragt.end()) return it->second;
    const bool ja = lebt && lebt(itf);
    gefragt.emplace(itf, ja);
    return ja;
  };
  std::map<std::string, bool> ohne;
  follower::jederKontakt(
      karte, kontakte,
      [&](const follower::FollowerVia& v) {
        if (!stellMelderStand(zustaende, gnade, lebtEinmal, v.FbItf, v.FbAddr, now).bekannt)
          ohne[follower::turnoutKey(v)] = true;
      },
      [](const follower::FollowerPiece&) {});
  return ohne;
}

// The pointer leads into the map and is valid only as long as the map is neither changed nor
// destroyed.
const follower::FollowerVia* weicheInTopo(const follower::FahrKarte& karte, const std::string& id) {
  if (id.empty()) return nullptr;
  for (const auto& [bid, b] : karte)
    for (const auto& ende : b.Ends)
      for (const follower::FollowerHop& hop : ende)
        for (const follower::FollowerVia& v : hop.Via)
          if (v.ID == id) return &v;
  return nullptr;
}

// Cases of doubt answer true, because false lets umstellBelegt skip the occupancy check.
bool umstellenNoetig(const follower::FollowerVia& via, const fahrstrasse::dispatchWorld& w) {
  if (via.ID.empty()) return true;
  auto it = w.turnoutPos.find(via.ID);
  if (it == w.turnoutPos.end()) return true;
  return !fahrstrasse::lagenGleich(w, via.ID, it->second, via.Pos);
}

std::optional<follower::torGrund> umstellBelegt(const std::string& train, const std::string& block,
                                                const std::string& key, double distCm,
                                                double zugLenCm, const follower::FollowerVia& via,
                                                const fahrstrasse::dispatchWorld& w) {
  if (via.Hand || via.Spring || via.Fest || via.OhneBefehl) return std::nullopt;
  if (!umstellenNoetig(via, w)) return std::nullopt;
  auto occ = w.turnoutOccupied.find(key);
  const bool belegt = occ != w.turnoutOccupied.end() && occ->second;
  auto k = w.turnoutKoerper.find(key);
  const std::string koerper = k == w.turnoutKoerper.end() ? "" : k->second;
  auto ob = w.turnoutOhneBild.find(key);
  const bool ohneBild = ob != w.turnoutOhneBild.end() && ob->second;
  if (!belegt && koerper.empty() && !ohneBild) return std::nullopt;
  // Applies only when the holding body is the asking train's own. With a length of 120 cm and no
  // safety distance set, the turnout is free from 140 cm on and refused at 139 cm. A distance or
  // length of 0 switches the exemption off.
  if (distCm > 0 && !train.empty() && zugLenCm > 0 && koerper == train) {
    const double sicher = w.safeDistCm > 0 ? w.safeDistCm : 20;
    if (distCm >= zugLenCm + sicher) return std::nullopt;
  }
  follower::torGrund g;
  g.Code = via.LockOccupied ? "turnout-locked-occupied" : "turnout-occupied";
  g.Block = block;
  g.Weiche = via.Name.empty() ? via.ID : via.Name;
  g.WeicheID = via.ID;
  g.AspektDoppelt = via.AspektDoppelt;
  // A body is named before the contact. If neither holds the turnout, only the missing picture
  // refuses it, and Wer and Kontakt stay empty.
  if (!koerper.empty()) {
    g.Wer = koerper;
    g.Koerper = true;
  } else if (belegt) {
    g.Kontakt = via.FbAddr;
    if (auto m = w.melderKontakte.find(key); m != w.melderKontakte.end()) g.KontaktAn = m->second;
  }
  g.Umstellen = true;
  return g;
}

base::Error umstellAbsage(std::string satz) { return base::Error(std::move(satz), kNichtUmgestellt); }

bool melderLebtNachAuskunft(const std::map<std::string, bool>* aktiv, const std::string& itf,
                            const std::function<bool(const std::string&)>& ohneKarte) {
  if (aktiv) {
    auto it = aktiv->find(itf);
    return it != aktiv->end() && it->second;
  }
  return ohneKarte && ohneKarte(itf);
}

fahrstrasse::dispatchWorld umstellWeltAus(const follower::FahrKarte& karte,
                                          const follower::ZugStaende& trainSt,
                                          const MelderZustaende& melder, const MelderGnade* gnade,
                                          const std::function<bool(const std::string&)>& lebt,
                                          base::Time now, umstellQuellen q) {
  fahrstrasse::dispatchWorld w;
  w.safeDistCm = q.safeDistCm;
  w.weichenTab = std::move(q.weichenTab);
  w.weichenPvTab = std::move(q.weichenPvTab);
  w.drahtPartner = std::move(q.drahtPartner);
  w.turnoutOccupied = fahrstrasse::turnoutOccFromTopo(karte, melder);
  w.melderKontakte = fahrstrasse::melderKontakteAusTopo(karte, melder);
  w.turnoutPos = std::move(q.turnoutPos);
  // The world keeps a pointer, not a copy, so the map must outlive it.
  w.karte = &karte;
  w.jetzt = now;
  // The blocks a body covers are not part of the switching world.
  follower::BlockBelegung bloecke;
  // Must come after turnoutPos and turnoutOccupied are filled, since it is handed both;
  // turnoutKoerper gets its entries here.
  follower::zugkoerperHalten(karte, trainSt, q.laengen, w.turnoutPos, bloecke, w.turnoutOccupied,
                             nullptr, &w.turnoutKoerper);
  w.turnoutOhneBild = turnoutOhneBildKarte(karte, melder, gnade, lebt, now);
  return w;
}

std::optional<follower::torGrund> umstellSperre(const fahrstrasse::dispatcher* d,
                                                const std::string& train,
                                                const follower::FollowerVia& via,
                                                const fahrstrasse::dispatchWorld& w) {
  const std::string key = follower::turnoutKey(via);
  // Distance and length 0 mean that even the train's own body refuses. The block stays empty until
  // umstellSperreHop enters it.
  if (auto g = umstellBelegt(train, "", key, 0, 0, via, w)) return g;
  if (!d) return std::nullopt;
  if (via.Hand || via.Spring || via.Fest || via.OhneBefehl) return std::nullopt;
  if (umstellenNoetig(via, w)) {
    auto r = d->resTurnout.find(key);
    // A train's own reservation is no obstacle. With an empty train, a reservation by any named
    // owner refuses.
    if (r != d->resTurnout.end() && r->second.owner != train) {
      follower::torGrund g;
      g.Code = "turnout-foreign";
      g.Weiche = via.Name.empty() ? via.ID : via.Name;
      g.WeicheID = via.ID;
      g.AspektDoppelt = via.AspektDoppelt;
      g.Wer = r->second.owner;
      g.Umstellen = true;
      return g;
    }
  }
  // Also when it lies right: switching it again would move its wire partners.
  if (d->regeln && d->regeln->mitlaeuferGrund) {
    // The rule takes a hop, so the single turnout is wrapped in one that holds nothing else.
    follower::FollowerHop nur;
    nur.Via.push_back(via);
    if (auto g = d->regeln->mitlaeuferGrund(*d, train, nur, w)) {
      g->Umstellen = true;
      return g;
    }
  }
  return std::nullopt;
}

std::optional<follower::torGrund> umstellSperreHop(const fahrstrasse::dispatcher* d,
                                                   const std::string& train,
                                                   const follower::routeHop& hop,
                                                   const fahrstrasse::dispatchWorld& w) {
  for (const follower::FollowerVia& v : hop.Via)
    if (auto g = umstellSperre(d, train, v, w)) {
      g->Block = hop.Block;
      return g;
    }
  return std::nullopt;
}

int64_t fensterOhneUmstellen(const fahrstrasse::dispatcher* d, const std::string& train,
                             const std::vector<follower::routeHop>& hops, int64_t anzahl,
                             const fahrstrasse::dispatchWorld& w) {
  const auto n = static_cast<int64_t>(hops.size());
  // Starts at 1 because hop 0 is where the train stands. With a window of 4 and a refusal at hop 2
  // the result is 2, so hops 0 and 1 remain. Without a refusal the window comes back unchanged,
  // even if it is longer than the route.
  for (int64_t i = 1; i < anzahl && i < n; ++i)
    if (umstellSperreHop(d, train, hops[static_cast<size_t>(i)], w)) return i;
  return anzahl;
}

void kreuzungenEintragen(follower::FollowerTopo* topo, const std::set<std::string>& kreuzungen) {
  if (!topo || kreuzungen.empty()) return;
  for (follower::FollowerBlock& b : topo->Blocks)
    for (auto& ende : b.Ends)
      for (follower::FollowerHop& hop : ende) {
        // Cleared first, so a second run with another set leaves no crossing behind that is no
        // longer in it.
        hop.Kreuzungen.clear();
        auto dazu = [&](const std::string& id) {
          if (!kreuzungen.contains(id)) return;
          if (std::find(hop.Kreuzungen.begin(), hop.Kreuzungen.end(), id) == hop.Kreuzungen.end())
            hop.Kreuzungen.push_back(id);
        };
        for (const follower::FollowerTeil& t : hop.Teile) dazu(t.ID);
        for (const follower::FollowerPiece& p : hop.Pieces) dazu(p.ID);
      }
}

std::optional<follower::torGrund> kreuzungGebucht(const fahrstrasse::dispatcher& d,
                                                  const std::string& train,
                                                  const follower::FollowerHop& hop) {
  if (hop.Kreuzungen.empty() || d.held.empty()) return std::nullopt;
  // The held routes' map is ordered by train id, which is the order the check asks them.
  for (const std::string& c : hop.Kreuzungen)
    for (const auto& [andere, route] : d.held) {
      if (andere == train || !route) continue;
      const auto n = static_cast<int64_t>(route->hops.size());
      // Checks the hops after the last released one up to the last booked one: with releasedTo 1
      // and bookedTo 3 these are hops 2 and 3. The lower bound 0 guards the index against a
      // negative releasedTo, the upper one against a bookedTo beyond the route.
      for (int64_t i = std::max<int64_t>(route->releasedTo + 1, 0); i <= route->bookedTo && i < n;
           ++i) {
        // A hop marked here no longer blocks its crossings, although it is still inside the booked
        // range.
        if (auto f = route->einfahrtFrei.find(i); f != route->einfahrtFrei.end() && f->second)
          continue;
        const std::vector<std::string>& ks = route->hops[static_cast<size_t>(i)].Kreuzungen;
        if (std::find(ks.begin(), ks.end(), c) == ks.end()) continue;
        follower::torGrund g;
        g.Code = "kreuzung-gebucht";
        g.Block = hop.Block;
        g.WeicheID = c;
        // The id serves as the name unless a track part of the asking hop with the same id has
        // one.
        g.Weiche = c;
        for (const follower::FollowerTeil& t : hop.Teile)
          if (t.Art == "gleis" && t.ID == c && !t.Name.empty()) {
            g.Weiche = t.Name;
            break;
          }
        g.Wer = andere;
        return g;
      }
    }
  return std::nullopt;
}

std::string weicheImSatz(const follower::FollowerVia& via) {
  std::string label(base::trimSpace(fahrstrasse::turnoutLabel(via)));
  static constexpr std::string_view kWeiche = "weiche";
  bool beginnt = label.size() >= kWeiche.size();
  // Compares without regard to case: "weiche 12" stays as it is, "W12" becomes "Weiche W12". The
  // cast is needed because tolower is undefined for negative char values, which UTF-8 bytes of
  // umlauts can be.
  for (size_t i = 0; beginnt && i < kWeiche.size(); ++i)
    beginnt = std::tolower(static_cast<unsigned char>(label[i])) == kWeiche[i];
  if (beginnt) return label;
  return "Weiche " + label;
}

std::string umstellSatz(const follower::FollowerVia& via, const follower::torGrund& g) {
  std::string satz = weicheImSatz(via);
  // The reason can lie with another turnout, such as a wire partner. The sentence then names that
  // one, but only if it has a real name and not just its id.
  if (!g.WeicheID.empty() && g.WeicheID != via.ID && !g.Weiche.empty() && g.Weiche != g.WeicheID) {
    follower::FollowerVia andere;
    andere.Name = g.Weiche;
    satz = weicheImSatz(andere);
  }
  // These two codes mean a booking; every other code, a missing sensor picture included, is worded
  // as occupied.
  if (g.Code == "turnout-foreign" || g.Code == "weiche-mitlaeufer-fremd")
    return satz + " gebucht — nicht umgestellt";
  return satz + " belegt — nicht umgestellt";
}

}  // namespace talvor::server
