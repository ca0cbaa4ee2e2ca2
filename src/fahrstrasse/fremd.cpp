/*
 * Pulls back a route's confirmed part while a turnout it has reserved ahead lies wrong or lacks
 * its end position, and gives it back afterwards. Each run of fremdFensterRechnen compares the
 * turnouts with the records in the route's hold, builds the new set and derives confirmedTo from
 * the first held hop. The hold keeps in bis how far the route had been confirmed. fremdGrund
 * explains the wait from the same records; warteCode and heldGrund use the route's own reason when
 * it has none to give.
 */
#include "fahrstrasse/fremd.h"

#include <algorithm>

#include "base/text_trim.h"

namespace talvor::fahrstrasse {

namespace {

// Name, block and wanted position are left out, so a difference in those alone does not count as a
// change.
bool gleicheStoerungen(const std::map<std::string, follower::fremdStoerung>& a,
                       const std::map<std::string, follower::fremdStoerung>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.Seit == y.second.Seit &&
           x.second.Zurueck == y.second.Zurueck && x.second.Endlage == y.second.Endlage;
  });
}

}  // namespace

fremdFensterErgebnis fremdFensterRechnen(follower::heldRoute* route, const std::string& train,
                                         const fremdFensterWelt& welt, base::Time now) {
  fremdFensterErgebnis erg;
  if (!route) return erg;
  follower::heldRoute& r = *route;
  // A hold stamped with another gen is dropped without restoring confirmedTo from its bis.
  if (r.fremd && r.fremd->gen != r.gen) {
    r.fremd.reset();
    erg.geaendert = true;
  }
  const auto n = static_cast<int64_t>(r.hops.size());
  int64_t oben = r.confirmedTo;
  if (r.fremd) oben = std::max(oben, r.fremd->bis);
  // Under a hold confirmedTo is already pulled back, so the scan has to reach to bis; otherwise
  // the held turnout would drop out of view and count as clear.
  oben = std::min({oben, r.bookedTo, n - 1});

  std::optional<int64_t> erster;
  std::map<std::string, follower::fremdStoerung> gehalten;
  for (int64_t i = std::max<int64_t>(r.headHop + 1, 0); i <= oben; ++i) {
    const follower::routeHop& hop = r.hops[static_cast<size_t>(i)];
    for (const follower::FollowerVia& v : hop.Via) {
      if (base::trimSpace(v.ID).empty() || (v.Spring && !v.Facing)) continue;
      const std::string key = follower::turnoutKey(v);
      if (!welt.reservierungen) continue;
      auto res = welt.reservierungen->find(key);
      if (res == welt.reservierungen->end() || res->second.owner != train) continue;
      const follower::fremdStoerung* alt = nullptr;
      if (r.fremd)
        if (auto a = r.fremd->weichen.find(key); a != r.fremd->weichen.end()) alt = &a->second;

      std::optional<int64_t> liegt;
      if (v.Fest) {
        if (welt.festLagen)
          if (auto f = welt.festLagen->find(v.ID); f != welt.festLagen->end()) liegt = f->second;
      } else if (welt.lagen) {
        if (auto l = welt.lagen->find(v.ID); l != welt.lagen->end()) liegt = l->second;
      }
      // An unknown position does not count as wrong; the turnout can still be held through stoert.
      const bool falsch =
          liegt && !(welt.gleich ? welt.gleich(v.ID, *liegt, v.Pos) : *liegt == v.Pos);
      const auto neuerSatz = [&](bool endlage) {
        follower::fremdStoerung s{.ID = v.ID,
                                  .Name = v.Name.empty() ? v.ID : v.Name,
                                  .Block = hop.Block,
                                  .Soll = v.Pos,
                                  .Seit = now,
                                  .Endlage = endlage};
        erg.neu.push_back(s);
        return s;
      };
      follower::fremdStoerung satz;
      if (falsch) {
        // The record keeps its start time while the turnout stays wrong. One that began as a lost
        // end position is replaced, because the reason has changed, and the replacement is
        // reported in neu.
        satz = alt && !alt->Endlage ? *alt : neuerSatz(false);
        satz.Zurueck = false;
      } else if (welt.stoert && welt.stoert(v.ID)) {
        satz = alt ? *alt : neuerSatz(true);
        satz.Zurueck = false;
      } else if (alt && welt.bewegt && welt.bewegt(v.ID)) {
        // Movement alone starts no hold. It prolongs an existing one, with Zurueck set so that
        // fremdGrund stops naming this turnout.
        satz = *alt;
        satz.Zurueck = true;
      } else {
        if (alt) erg.frei.push_back(*alt);
        continue;
      }
      gehalten[key] = std::move(satz);
      if (!erster) erster = i;
    }
  }

  if (!erster) {
    if (!r.fremd) return erg;
    // Confirmation returns to bis but not past the booking, and is not lowered if it already lies
    // further. The value is read before the hold is let go.
    const int64_t bis = std::min(r.fremd->bis, r.bookedTo);
    if (r.confirmedTo < bis) r.confirmedTo = bis;
    r.fremd.reset();
    r.cascadeConfirmed();
    erg.geaendert = true;
    return erg;
  }
  if (!r.fremd) {
    r.fremd = std::make_shared<follower::fremdHalt>();
    r.fremd->bis = r.confirmedTo;
    r.fremd->gen = r.gen;
    erg.geaendert = true;
  }
  follower::fremdHalt& h = *r.fremd;
  h.bis = std::max(h.bis, r.confirmedTo);
  if (!gleicheStoerungen(h.weichen, gehalten)) erg.geaendert = true;
  h.weichen = std::move(gehalten);
  // With confirmedTo 5 and the first held turnout at hop 3, bis stays 5 and confirmedTo becomes 2.
  // If hop 3 clears while hop 5 is still held, confirmedTo moves up to 4.
  const int64_t x = std::min(h.bis, *erster - 1);
  if (r.confirmedTo != x) {
    r.confirmedTo = x;
    erg.geaendert = true;
  }
  return erg;
}

std::optional<follower::torGrund> fremdGrund(const follower::heldRoute* route) {
  if (!route || !route->fremd) return std::nullopt;
  const follower::fremdStoerung* best = nullptr;
  for (const auto& [key, s] : route->fremd->weichen) {
    if (s.Zurueck) continue;
    // The oldest record wins and equal times go to the smaller ID, so the choice does not depend
    // on the map's order.
    if (!best || s.Seit.before(best->Seit) || (s.Seit == best->Seit && s.ID < best->ID)) best = &s;
  }
  if (!best) return std::nullopt;
  follower::torGrund g;
  g.Code = best->Endlage ? kWeicheEndlageFehlt : kWeicheFremdUmgestellt;
  g.Block = best->Block;
  g.Weiche = best->Name;
  g.WeicheID = best->ID;
  return g;
}

std::string warteCode(const follower::heldRoute* route) {
  if (!route) return "";
  if (std::optional<follower::torGrund> g = fremdGrund(route)) return g->Code + ":" + g->Block;
  return route->waitWhy;
}

follower::torGrund heldGrund(const follower::heldRoute* route) {
  if (std::optional<follower::torGrund> g = fremdGrund(route)) return *g;
  if (!route || route->waitWhy.empty()) return {};
  if (!route->waitGrund.Code.empty()) return route->waitGrund;
  follower::torGrund g;
  // A plain text is split at its first colon: "x:B7" gives code "x" and block "B7". Without a
  // colon the whole text is the code.
  const size_t p = route->waitWhy.find(':');
  g.Code = route->waitWhy.substr(0, p);
  if (p != std::string::npos) g.Block = route->waitWhy.substr(p + 1);
  return g;
}

satz::Satz fremdOderEndlageSatz(const std::string& code, const std::string& weiche) {
  if (code == kWeicheEndlageFehlt)
    return satz::S(
        "Weiche {weiche} meldet ihre Endlage nicht — der Zug wartet, bis sie wieder "
        "gemeldet wird",
        "weiche", weiche);
  return satz::S(
      "Weiche {weiche} wurde von außen umgestellt — der Zug wartet, bis sie wieder "
      "richtig liegt",
      "weiche", weiche);
}

}  // namespace talvor::fahrstrasse
