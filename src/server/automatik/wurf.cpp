#include "server/automatik/wurf.h"

#include <utility>

namespace talvor::server {

bool haltWuerfe::durch(const std::string& zug, const automatik::followerStation& st,
                       const std::string& gattung) {
  const double p = automatik::haltProzent(&st, gattung);
  if (p >= 100) return false;
  base::MutexLock l(mu_);
  std::map<std::string, haltWurf>& bahnhoefe = wurf_[zug];
  if (auto it = bahnhoefe.find(st.ID); it != bahnhoefe.end()) return !it->second.haelt;
  const double r = zufall_();
  const bool haelt = p > r * 100;
  bahnhoefe[st.ID] = haltWurf{.haelt = haelt, .prozent = p};
  return !haelt;
}

automatik::haltWurfZug haltWuerfe::handle(const std::string& zug) {
  return [this, zug](const automatik::followerStation& st, const std::string& gattung) {
    return durch(zug, st, gattung);
  };
}

void haltWuerfe::angekommenIn(const std::string& zug, const std::string& bhf) {
  if (zug.empty() || bhf.empty()) return;
  base::MutexLock l(mu_);
  angekommen_[zug].insert(bhf);
}

void haltWuerfe::letzteFahrtSpiegeln(const std::map<std::string, follower::autoState>& autoSt) {
  base::MutexLock l(mu_);
  letzte_.clear();
  for (const auto& [zug, a] : autoSt)
    if (a.LetzteFahrt) letzte_.insert(zug);
}

bool haltWuerfe::aufLetzterFahrt(const std::string& zug) {
  base::MutexLock l(mu_);
  return letzte_.contains(zug);
}

void haltWuerfe::vergessenLocked(const std::string& zug, const std::string& bhf) {
  for (auto* m : {&eingefahren_, &angekommen_})
    if (auto it = m->find(zug); it != m->end()) {
      it->second.erase(bhf);
      if (it->second.empty()) m->erase(it);
    }
  if (auto it = wurf_.find(zug); it != wurf_.end()) {
    it->second.erase(bhf);
    if (it->second.empty()) wurf_.erase(it);
  }
}

std::vector<haltWurfMeldung> haltWuerfe::takt(
    const std::map<std::string, follower::followerTrainState>& st, const automatik::stationMap& m) {
  std::vector<haltWurfMeldung> meldungen;
  // The train states are large and cold at each tick: their nodes load together, not one after
  // the other as the walk reaches them.
  trainStVorlauf_.vorladen(st);
  base::MutexLock l(mu_);
  // A train no longer tracked keeps none of its draws, also those of stations not reached.
  // Called under the lock taken above.
  const auto vergessen = [&](size_t i) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    wurf_.erase(inBhf_[i].zug);
    eingefahren_.erase(inBhf_[i].zug);
    angekommen_.erase(inBhf_[i].zug);
    inBhf_.erase(inBhf_.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // Both lists are sorted by train id: one merging walk drops the trains no longer tracked,
  // adds the new ones right where they go and follows the others. Each train's work touches
  // only its own entries, so dropping the others along the way changes nothing for it.
  static const std::string kKeiner;
  size_t alt = 0;
  for (const auto& [zug, z] : st) {
    int vergleich = 0;
    while (alt < inBhf_.size() && (vergleich = inBhf_[alt].zug.compare(zug)) < 0) vergessen(alt);
    const std::string* jetzt = &kKeiner;
    if (auto b = m.find(z.BlockID); b != m.end() && b->second) jetzt = &b->second->ID;
    if (alt == inBhf_.size() || vergleich != 0) {
      inBhf_.insert(inBhf_.begin() + static_cast<std::ptrdiff_t>(alt++), {zug, *jetzt});
      continue;
    }
    zugBahnhof& eintrag = inBhf_[alt++];
    if (eintrag.bhf == *jetzt) continue;
    const std::string vorher = std::exchange(eintrag.bhf, *jetzt);
    if (!vorher.empty()) {
      const auto w = wurf_.find(zug);
      if (w != wurf_.end()) {
        auto d = w->second.find(vorher);
        if (d != w->second.end() && !d->second.haelt && eingefahren_[zug].contains(vorher) &&
            !angekommen_[zug].contains(vorher))
          meldungen.push_back({zug, vorher, d->second.prozent});
      }
      vergessenLocked(zug, vorher);
    }
    if (!jetzt->empty()) eingefahren_[zug].insert(*jetzt);
  }
  while (alt < inBhf_.size()) vergessen(alt);
  return meldungen;
}

}  // namespace talvor::server
