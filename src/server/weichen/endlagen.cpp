/*
 * Compares what the end-position contacts of turnouts report with the position each turnout should
 * have. The driving map, the target positions and the feedback pictures come in separately, and
 * each of these inputs leads to a fresh confirmation through bestaetigtLocked, whose result is
 * kept in ok. A new picture also sorts the unconfirmed turnouts: still switching, lying in another
 * position, or without a clear position since a certain time. Methods ending in Locked expect the
 * caller to hold mu; the others take it themselves and must not be called with it held.
 */
#include "server/weichen/endlagen.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "base/strings.h"

namespace talvor::server {

namespace gg = gleisgeometrie;

namespace {

// A picture of the same channels as the kept one changes only its states: they are written in
// place, with no node and no key made anew.
void bildKopieren(MelderBild& alt, const MelderBild& neu) {
  // Both maps are sorted by key, so equal channels meet in step. The size check comes first
  // because it keeps the second iterator from running past the end.
  bool gleicheKanaele = alt.size() == neu.size();
  auto a = alt.begin();
  for (auto n = neu.begin(); gleicheKanaele && n != neu.end(); ++a, ++n) {
    gleicheKanaele = a->first == n->first;
    a->second = n->second;
  }
  // Otherwise the states written so far are written over as well.
  if (!gleicheKanaele) alt = neu;
}

}  // namespace

void endlagenBuch::karteSetzen(EndlagenKarte neu, const std::map<std::string, int64_t>& lagen) {
  base::MutexLock lock(mu);
  karte = std::move(neu);
  // ok serves as the list of turnouts known so far, since each turnout of a map gets an entry
  // below. The id is copied because erasing the entry destroys its key.
  for (auto it = ok.begin(); it != ok.end();) {
    const std::string id = it->first;
    if (karte.count(id)) {
      ++it;
      continue;
    }
    it = ok.erase(it);
    offenSeit.erase(id);
    stoerung.erase(id);
    gemeldet.erase(id);
    stellt.erase(id);
  }
  for (const auto& [id, e] : karte) {
    // A turnout without a stored position keeps the target it had, if any.
    if (auto l = lagen.find(id); l != lagen.end()) soll[id] = l->second;
    ok[id] = bestaetigtLocked(id);
  }
}

// With an interface given, a channel missing from its picture counts as free, while a missing
// picture counts as unknown. Without an interface, one reporting contact in any picture is enough.
std::pair<bool, bool> endlagenBuch::kontaktLocked(const std::string& itf,
                                                  const std::string& key) const {
  if (!itf.empty()) {
    auto b = bild.find(itf);
    if (b == bild.end()) return {false, false};
    auto k = b->second.find(key);
    return {k != b->second.end() && k->second, true};
  }
  for (const auto& [i, b] : bild)
    if (auto k = b.find(key); k != b.end() && k->second) return {true, true};
  return {false, !bild.empty()};
}

// For v == 1 the red contact must report and the green one be free; for other values it is the
// reverse. One contact suffices: with green alone, v == 1 is reached when green is free. Without
// contacts nothing is decided; without a picture the answer is decided as not reached.
farbeUrteil endlagenBuch::farbeErreichtLocked(const std::string& itf, const std::string& gn,
                                              const std::string& rt, int64_t v) const {
  const std::string& melden = v == 1 ? rt : gn;
  const std::string& frei = v == 1 ? gn : rt;
  if (gn.empty() && rt.empty()) return {false, false};
  if (!melden.empty()) {
    auto [an, bekannt] = kontaktLocked(itf, melden);
    if (!bekannt || !an) return {false, true};
  }
  if (!frei.empty()) {
    auto [an, bekannt] = kontaktLocked(itf, frei);
    if (!bekannt || an) return {false, true};
  }
  return {true, true};
}

// A missing target, a target outside the map's positions or a row that does not fit the number of
// drives leaves the turnout unconfirmed. Drives without contacts cannot object, so a turnout whose
// drives all lack contacts is confirmed by a valid target alone.
bool endlagenBuch::bestaetigtLocked(const std::string& id) const {
  auto k = karte.find(id);
  auto s = soll.find(id);
  if (k == karte.end() || s == soll.end()) return false;
  const gg::KartenEndlagen& e = k->second;
  if (s->second < 0 || s->second >= static_cast<int64_t>(e.Soll.size())) return false;
  const auto& werte = e.Soll[static_cast<size_t>(s->second)];
  if (werte.size() != e.Antriebe.size()) return false;
  for (size_t i = 0; i < e.Antriebe.size(); ++i) {
    farbeUrteil u = farbeErreichtLocked(e.Itf, e.Antriebe[i].Gn, e.Antriebe[i].Rt, werte[i]);
    if (u.entschieden && !u.erreicht) return false;
  }
  return true;
}

// Reads the drives first and then returns the positions that fit, possibly several. Readings 0 and
// -1 against the rows {0,0}, {1,0} and {0,1} give positions 0 and 2, as -1 stands for a drive
// without contacts and fits both values.
std::vector<int64_t> endlagenBuch::kontaktLageLocked(const std::string& id) const {
  auto k = karte.find(id);
  if (k == karte.end()) return {};
  const gg::KartenEndlagen& e = k->second;
  std::vector<int64_t> lesen;
  for (const gg::EndlagenKontakt& a : e.Antriebe) {
    if (a.Gn.empty() && a.Rt.empty()) {
      lesen.push_back(-1);
      continue;
    }
    const bool gruen = farbeErreichtLocked(e.Itf, a.Gn, a.Rt, 0).erreicht;
    const bool rot = farbeErreichtLocked(e.Itf, a.Gn, a.Rt, 1).erreicht;
    // Neither colour is reached, as while the blades are moving or without a picture: one such
    // drive makes the whole position unreadable.
    if (gruen == rot) return {};
    lesen.push_back(gruen ? 0 : 1);
  }
  std::vector<int64_t> lagen;
  for (size_t p = 0; p < e.Soll.size(); ++p) {
    const auto& werte = e.Soll[p];
    if (werte.size() != lesen.size()) continue;
    bool passt = true;
    for (size_t i = 0; i < lesen.size() && passt; ++i)
      if (lesen[i] >= 0) passt = (werte[i] == 1 ? 1 : 0) == lesen[i];
    if (passt) lagen.push_back(static_cast<int64_t>(p));
  }
  return lagen;
}

bool endlagenBuch::wartetLocked(const std::string& id) const {
  return karte.count(id) && !bestaetigtLocked(id);
}

bool endlagenBuch::wartet(const std::string& id) const {
  base::MutexLock lock(mu);
  return wartetLocked(id);
}

bool endlagenBuch::stoert(const std::string& id) const {
  base::MutexLock lock(mu);
  auto it = stoerung.find(id);
  return it != stoerung.end() && it->second;
}

// Targets are taken only for turnouts of the map. A missing ok entry counts as unconfirmed, so a
// first confirmation is returned as a change.
bool endlagenBuch::sollSetzen(const std::string& id, int64_t pos) {
  base::MutexLock lock(mu);
  if (!karte.count(id)) return false;
  soll[id] = pos;
  const bool neu = bestaetigtLocked(id);
  auto it = ok.find(id);
  const bool alt = it != ok.end() && it->second;
  ok[id] = neu;
  return neu != alt;
}

// The mark in stellt keeps geteiltesBildNehmen from judging the turnout while it is unconfirmed. A
// recorded failure stays until the contacts confirm the target.
void endlagenBuch::stellen(const std::string& id, base::Time t) {
  base::MutexLock lock(mu);
  if (!karte.count(id)) return;
  stellt[id] = t;
  gemeldet[id] = false;
  offenSeit.erase(id);
  durch.erase(id);
}

std::string endlagenBuch::beschreibungLocked(const std::string& id) const {
  auto k = karte.find(id);
  if (k == karte.end()) return "";
  const gg::KartenEndlagen& e = k->second;
  auto zustand = [](std::pair<bool, bool> k) {
    return !k.second ? "kein Bild" : k.first ? "meldet" : "frei";
  };
  std::vector<std::string> antriebe;
  // Drives without contacts are left out but keep their number, so the text can begin with
  // "Antrieb 2: grün 14 meldet, rot 15 frei".
  for (size_t i = 0; i < e.Antriebe.size(); ++i) {
    std::vector<std::string> teile;
    if (!e.Antriebe[i].Gn.empty())
      teile.push_back(base::sprintf("%s %s %s", "grün", e.Antriebe[i].Gn,
                                    zustand(kontaktLocked(e.Itf, e.Antriebe[i].Gn))));
    if (!e.Antriebe[i].Rt.empty())
      teile.push_back(base::sprintf("%s %s %s", "rot", e.Antriebe[i].Rt,
                                    zustand(kontaktLocked(e.Itf, e.Antriebe[i].Rt))));
    if (teile.empty()) continue;
    antriebe.push_back(base::sprintf("Antrieb %d: %s", static_cast<int64_t>(i + 1),
                                     base::join(teile, ", ")));
  }
  return base::join(antriebe, "; ");
}

std::string endlagenBuch::anzeigeNameLocked(const std::string& id) const {
  auto k = karte.find(id);
  if (k != karte.end() && !k->second.Name.empty()) return k->second.Name;
  return "Weiche " + id;
}

// The fresh copy has a pointer of its own, so the picture is stored on each call, even with equal
// contents.
endlagenBuch::bildErgebnis endlagenBuch::bildNehmen(const std::string& itf, const MelderBild& neu,
                                                    bool abgleich, base::Time now) {
  return geteiltesBildNehmen(itf, std::make_shared<const MelderBild>(neu), abgleich, now);
}

endlagenBuch::bildErgebnis endlagenBuch::geteiltesBildNehmen(
    const std::string& itf, const std::shared_ptr<const MelderBild>& geteiltesBild, bool abgleich,
    base::Time now) {
  bildErgebnis erg;
  base::MutexLock lock(mu);
  std::shared_ptr<const MelderBild>& zuletzt = geteilt[itf];
  // The pointer alone decides whether the picture is new, so a picture must not change once handed
  // over. Holding it in geteilt also keeps its address from being reused. The evaluation below
  // runs in both cases, because targets may have changed meanwhile.
  if (zuletzt != geteiltesBild) {
    zuletzt = geteiltesBild;
    bildKopieren(bild[itf], *geteiltesBild);
  }
  for (const auto& [id, e] : karte) {
    // Turnouts without an interface are judged on the picture of any interface.
    if (!e.Itf.empty() && e.Itf != itf) continue;
    const bool conf = bestaetigtLocked(id);
    auto alt = ok.find(id);
    if (alt == ok.end() || alt->second != conf) {
      erg.geaendert = true;
      if (conf) erg.neuBestaetigt = true;
    }
    ok[id] = conf;
    // Confirmation ends the switching mark and the open time; a recorded failure is removed and
    // its turnout named once in wieder.
    if (conf) {
      offenSeit.erase(id);
      stellt.erase(id);
      if (auto st = stoerung.find(id); st != stoerung.end()) {
        stoerung.erase(st);
        erg.wieder.push_back(anzeigeNameLocked(id));
      }
      continue;
    }
    if (stellt.count(id)) continue;
    std::vector<int64_t> lagen = kontaktLageLocked(id);
    if (!lagen.empty()) {
      offenSeit.erase(id);
      auto s = soll.find(id);
      if (s != soll.end() && std::find(lagen.begin(), lagen.end(), s->second) != lagen.end())
        continue;
      // Without a target there is nothing to contradict, so the finding is marked like one from an
      // abgleich call.
      erg.fremde.push_back({id, e.Name, std::move(lagen), beschreibungLocked(id),
                            abgleich || s == soll.end()});
      continue;
    }
    // The time of the first unclear picture is kept, so later ones do not restart the wait. An
    // abgleich call does not start it.
    if (!offenSeit.count(id) && !abgleich) offenSeit[id] = now;
  }
  return erg;
}

}  // namespace talvor::server
