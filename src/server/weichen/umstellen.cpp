#include "server/weichen/umstellen.h"

#include <cctype>

#include "base/text_trim.h"
#include "follower/halten.h"

namespace talvor::server {

melderStand stellMelderStand(const MelderZustaende& zustaende, const MelderGnade* gnade,
                             const std::function<bool(const std::string&)>& lebt,
                             const std::string& itf, const std::string& addr, base::Time now) {
  auto inGnade = [&](const std::string& i) {
    if (!gnade) return false;
    auto g = gnade->find(i);
    return g != gnade->end() && g->second.after(now);
  };
  if (!itf.empty()) {
    auto z = zustaende.find(itf);
    if (z == zustaende.end()) return {};
    if (auto a = z->second.find(addr); a != z->second.end() && a->second) return {true, true};
    if (!inGnade(itf) && lebt && lebt(itf)) return {false, true};
    return {};
  }
  for (const auto& [i, sensoren] : zustaende)
    if (auto a = sensoren.find(addr); a != sensoren.end() && a->second) return {true, true};
  if (zustaende.empty()) return {};
  for (const auto& [i, sensoren] : zustaende)
    if (inGnade(i)) return {};
  for (const auto& [i, sensoren] : zustaende)
    if (lebt && lebt(i)) return {false, true};
  return {};
}

std::map<std::string, bool> turnoutOhneBildKarte(
    const follower::FahrKarte& karte, const MelderZustaende& zustaende, const MelderGnade* gnade,
    const std::function<bool(const std::string&)>& lebt, base::Time now) {
  std::map<std::string, bool> gefragt;
  auto lebtEinmal = [&](const std::string& itf) {
    auto it = gefragt.find(itf);
    if (it != gefragt.end()) return it->second;
    const bool ja = lebt && lebt(itf);
    gefragt.emplace(itf, ja);
    return ja;
  };
  std::map<std::string, bool> ohne;
  for (const auto& [id, b] : karte)
    for (const auto& ende : b.Ends)
      for (const follower::FollowerHop& hop : ende)
        for (const follower::FollowerVia& v : hop.Via) {
          if (v.FbAddr.empty()) continue;
          if (!stellMelderStand(zustaende, gnade, lebtEinmal, v.FbItf, v.FbAddr, now).bekannt)
            ohne[follower::turnoutKey(v)] = true;
        }
  return ohne;
}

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

std::string weicheImSatz(const follower::FollowerVia& via) {
  std::string label(base::trimSpace(via.Name));
  if (label.empty())
    label = "Weiche " + std::to_string(via.Proto == "pv" ? via.Addr + 1 : via.Addr);
  static constexpr std::string_view kWeiche = "weiche";
  bool beginnt = label.size() >= kWeiche.size();
  for (size_t i = 0; beginnt && i < kWeiche.size(); ++i)
    beginnt = std::tolower(static_cast<unsigned char>(label[i])) == kWeiche[i];
  if (beginnt) return label;
  return "Weiche " + label;
}

std::string umstellSatz(const follower::FollowerVia& via, const follower::torGrund& g) {
  std::string satz = weicheImSatz(via);
  if (!g.WeicheID.empty() && g.WeicheID != via.ID && !g.Weiche.empty() && g.Weiche != g.WeicheID) {
    follower::FollowerVia andere;
    andere.Name = g.Weiche;
    satz = weicheImSatz(andere);
  }
  if (g.Code == "turnout-foreign" || g.Code == "weiche-mitlaeufer-fremd")
    return satz + " gebucht — nicht umgestellt";
  return satz + " belegt — nicht umgestellt";
}

}  // namespace talvor::server
