// The driving map's switching tables as the turnout part keeps them, position equality, the
// extended-command check and the raw-value rule of the manual command.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/projekt/lauf.h"
#include "server/weichen/draht.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace gg = gleisgeometrie;

namespace {

// The device type that sends extended accessory commands.
constexpr int64_t kProduktErweitert = 3;

template <typename M>
std::shared_ptr<const M> oderNichts(M m) {
  if (m.empty()) return nullptr;
  return std::make_shared<const M>(std::move(m));
}

int64_t adresseVon(const gg::Schaltbefehl& b) { return static_cast<int64_t>(std::llround(b.A)); }

// Turnout id (trimmed) to its commands per position; turnouts without id or positions left out.
template <class M, class W>
M tabellenAus(const W& weichen) {
  M m;
  for (const auto& w : weichen) {
    const std::string id(base::trimSpace(w.ID));
    if (id.empty() || w.Lagen.empty()) continue;
    typename M::mapped_type t;
    for (const auto& lage : w.Lagen) t.emplace_back(lage.begin(), lage.end());
    m[id] = std::move(t);
  }
  return m;
}

}  // namespace

std::shared_ptr<const WeichenTopo> weichenKarte(const gg::FahrKarte& karte) {
  return oderNichts(tabellenAus<WeichenTopo>(karte.Weichen));
}

FollowerWeichenTopo weichenKarte(const std::vector<follower::FollowerWeiche>& weichen) {
  return tabellenAus<FollowerWeichenTopo>(weichen);
}

std::shared_ptr<const WeichenPvTopo> weichenPvKarte(const gg::FahrKarte& karte) {
  WeichenPvTopo m;
  for (const gg::KartenWeiche& w : karte.Weichen) {
    const std::string id(base::trimSpace(w.ID));
    if (id.empty() || w.Pv.empty()) continue;
    m[id] = std::vector<int64_t>(w.Pv.begin(), w.Pv.end());
  }
  return oderNichts(std::move(m));
}

std::shared_ptr<const WeichenWartenTopo> weichenWartenKarte(const gg::FahrKarte& karte) {
  WeichenWartenTopo m;
  for (const gg::KartenWeiche& w : karte.Weichen) {
    const std::string id(base::trimSpace(w.ID));
    if (!id.empty() && w.Warten && !w.Lagen.empty()) m.insert(id);
  }
  return oderNichts(std::move(m));
}

std::shared_ptr<const WeichenUmlaufTopo> weichenUmlaufKarte(const gg::FahrKarte& karte) {
  WeichenUmlaufTopo m;
  for (const gg::KartenBlock& b : karte.Blocks)
    for (const auto& ende : b.Ends)
      for (const gg::KartenHop& hop : ende)
        for (const gg::ViaEintrag& v : hop.Via) {
          const std::string id(base::trimSpace(v.ID));
          if (!id.empty() && v.UmlaufS > 0) m.emplace(id, v.UmlaufS);
        }
  return oderNichts(std::move(m));
}

bool befehleGleich(const std::vector<gg::Schaltbefehl>& a, const std::vector<gg::Schaltbefehl>& b) {
  if (a.size() != b.size()) return false;
  auto sortiert = [](std::vector<gg::Schaltbefehl> v) {
    std::stable_sort(v.begin(), v.end(), [](const gg::Schaltbefehl& x, const gg::Schaltbefehl& y) {
      return x.A != y.A ? x.A < y.A : x.W < y.W;
    });
    return v;
  };
  const std::vector<gg::Schaltbefehl> sa = sortiert(a), sb = sortiert(b);
  for (size_t i = 0; i < sa.size(); ++i)
    if (sa[i].A != sb[i].A || sa[i].W != sb[i].W || sa[i].X != sb[i].X) return false;
  return true;
}

bool lagenGleich(int64_t a, int64_t b, const std::vector<int64_t>* pv,
                 const WeichenTabelle* tabelle) {
  if (a == b) return a >= 0;
  if (a < 0 || b < 0) return false;
  if (pv && a < static_cast<int64_t>(pv->size()) && b < static_cast<int64_t>(pv->size()) &&
      (*pv)[a] >= 0 && (*pv)[a] == (*pv)[b])
    return true;
  if (!tabelle || a >= static_cast<int64_t>(tabelle->size()) ||
      b >= static_cast<int64_t>(tabelle->size()))
    return false;
  const auto& la = (*tabelle)[a];
  return !la.empty() && befehleGleich(la, (*tabelle)[b]);
}

std::string befehlText(const gg::Schaltbefehl& b) {
  if (b.X) return base::sprintf("Adresse %d Aspekt %d (erweitert)", adresseVon(b), b.W);
  return base::sprintf("Adresse %d %s", adresseVon(b), b.W != 0 ? "rot" : "grün");
}

void Weichen::weichenKarteUebernehmen(const gg::FahrKarte& karte) {
  std::shared_ptr<const WeichenTopo> topo = weichenKarte(karte);
  std::shared_ptr<const WeichenPvTopo> pv = weichenPvKarte(karte);
  std::shared_ptr<const WeichenWartenTopo> warten = weichenWartenKarte(karte);
  std::shared_ptr<const WeichenUmlaufTopo> umlauf = weichenUmlaufKarte(karte);
  base::MutexLock lock(s_.mu);
  weichenTopo_ = std::move(topo);
  weichenPvTopo_ = std::move(pv);
  weichenWartenTopo_ = std::move(warten);
  weichenUmlaufTopo_ = std::move(umlauf);
}

void Weichen::weichenWartenLeerenLocked() {
  s_.mu.assertHeld();
  weichenWartenTopo_.reset();
}

std::shared_ptr<const WeichenTopo> Weichen::weichenTopoSnapshot() {
  base::MutexLock lock(s_.mu);
  return weichenTopo_;
}

std::shared_ptr<const WeichenPvTopo> Weichen::weichenPvTopoSnapshot() {
  base::MutexLock lock(s_.mu);
  return weichenPvTopo_;
}

bool Weichen::weichenHatTabelle(std::string_view turnoutId) {
  std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot();
  return topo && topo->contains(std::string(base::trimSpace(turnoutId)));
}

double Weichen::weichenUmlaufEigenLocked(std::string_view turnoutId) {
  s_.mu.assertHeld();
  const std::string id(base::trimSpace(turnoutId));
  if (id.empty() || !weichenUmlaufTopo_) return 0;
  auto it = weichenUmlaufTopo_->find(id);
  return it != weichenUmlaufTopo_->end() && it->second > 0 ? it->second : 0;
}

DrahtPartnerKarte Weichen::drahtPartnerFuer(const gg::FahrKarte& karte) {
  std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot();
  std::shared_ptr<const WeichenPvTopo> pv = weichenPvTopoSnapshot();
  return drahtPartnerKarte(karte, topo.get(), pv.get());
}

std::function<bool(const std::string&, int64_t, int64_t)> Weichen::lageGleichFn() {
  std::shared_ptr<const WeichenTopo> topo;
  std::shared_ptr<const WeichenPvTopo> pv;
  {
    base::MutexLock lock(s_.mu);
    topo = weichenTopo_;
    pv = weichenPvTopo_;
  }
  return [topo, pv](const std::string& idRoh, int64_t a, int64_t b) {
    const std::string id(base::trimSpace(idRoh));
    const std::vector<int64_t>* aspekte = nullptr;
    const WeichenTabelle* tabelle = nullptr;
    if (pv)
      if (auto it = pv->find(id); it != pv->end()) aspekte = &it->second;
    if (topo)
      if (auto it = topo->find(id); it != topo->end()) tabelle = &it->second;
    return lagenGleich(a, b, aspekte, tabelle);
  };
}

void Weichen::zwillingeInDieWahrheit() {
  const auto gleich = lageGleichFn();
  std::vector<std::string> zwillinge;
  for (const auto& [id, pos] : turnoutPosSnapshot())
    if (pos == 0 && gleich(id, 0, 2)) zwillinge.push_back(id);
  for (const std::string& id : zwillinge) recordTurnoutPos(id, 2);
}

void Weichen::turnoutPosVergessen(std::string_view idRoh) {
  const std::string id(base::trimSpace(idRoh));
  if (id.empty()) return;
  bool weg = false;
  {
    base::MutexLock lock(s_.mu);
    weg = s_.project.TurnoutPos.erase(id) > 0;
  }
  if (weg && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

std::optional<std::set<std::string>> Weichen::karteErweitert() {
  std::set<std::string> ids;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.DeviceID == kProduktErweitert) ids.insert(i.ID);
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

base::Result<void> Weichen::erweitertRiegel(std::string_view protokollRoh, const std::string& name,
                                            const std::vector<gg::Schaltbefehl>& befehle,
                                            const drv::Device& dev) {
  if (std::none_of(befehle.begin(), befehle.end(), [](const gg::Schaltbefehl& b) { return b.X; }))
    return {};
  const std::string protokoll = zubehoerProtokoll(protokollRoh);
  std::string satz;
  if (protokoll != "dcc") {
    satz = base::sprintf(
        "%s: den erweiterten Zubehörbefehl gibt es nur in DCC — nicht gesendet. Befehlsart im "
        "Weichen-Inspektor prüfen.",
        name);
  } else if (dev.ProductID != kProduktErweitert) {
    std::string anzeige;
    {
      base::MutexLock lock(s_.mu);
      anzeige = anzeigeNameLocked(dev.ID);
    }
    satz = base::sprintf(
        "%s: %s kann den erweiterten Zubehörbefehl nicht — nicht gesendet. Befehlsart im "
        "Weichen-Inspektor prüfen.",
        name, anzeige);
  } else {
    return {};
  }
  s_.logf("%s", satz);
  return base::fail(satz);
}

bool Weichen::rawValuePflichtAblehnen(http::ResponseWriter& w, const std::string& turnoutIdRoh,
                                      const std::string& nameRoh, std::optional<int64_t> rawValue) {
  const std::string id(base::trimSpace(turnoutIdRoh));
  if (rawValue || id.empty()) return false;
  std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot();
  if (!topo) return false;
  auto it = topo->find(id);
  if (it == topo->end() || it->second.size() != 2) return false;
  const std::string_view n = base::trimSpace(nameRoh);
  const std::string name = n.empty() ? "Weiche " + id : std::string(n);
  const std::string satz = base::sprintf(
      "%s: Schaltbefehl ohne rawValue abgelehnt — an einer Weiche mit Schalt-Tabelle ist value "
      "nicht die Lage. Nichts gesendet.",
      name);
  s_.logf("%s", satz);
  writeJSONError(w, 400, "turnout_raw_value", satz);
  return true;
}

}  // namespace talvor::server
