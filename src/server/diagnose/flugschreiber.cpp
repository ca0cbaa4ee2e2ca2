/*
 * Keeps raw frames in one list per host and turns them into readable ones only for a reader.
 * merken appends and trims; auszug and nach look at a list through sichtbar, which hides the
 * surplus merken has not cut yet, and pass raw copies to dekodiert once the mutex is free. alle is
 * built on auszug, host by host, so its lists are not one common snapshot.
 */
#include "server/diagnose/flugschreiber.h"

#include <algorithm>
#include <span>

namespace talvor::server {

namespace {

// The newest frames a reader may see of one list.
std::span<const flugFrame> sichtbar(const std::vector<flugFrame>& liste) {
  // The view points into the list, so it may be used only while the mutex is held. With 2100
  // frames stored it starts at index 100.
  std::span<const flugFrame> s(liste);
  return s.size() > kFlugPlatz ? s.subspan(s.size() - kFlugPlatz) : s;
}

// Seq counts from 1 within this one answer, while Nr is the recorder's lasting number, the one
// nach compares against.
std::vector<ProtocolFrame> dekodiert(const std::vector<flugFrame>& frames) {
  std::vector<ProtocolFrame> aus;
  aus.reserve(frames.size());
  for (const flugFrame& f : frames) {
    ProtocolFrame p = decodeProtocolFrame(f.ev);
    p.Seq = static_cast<int64_t>(aus.size()) + 1;
    p.Nr = f.nr;
    aus.push_back(std::move(p));
  }
  return aus;
}

}  // namespace

flugschreiber::flugschreiber(base::Time erstellt) : nr_(erstellt.unixNano() / 1000) {}

int64_t flugschreiber::merken(dravo::FrameEvent ev) {
  // Gesamt has to be raised before the bytes are cut, or the full length is lost: 700 bytes with
  // Gesamt 0 become 512 bytes with Gesamt 700. A larger Gesamt stays.
  if (ev.Raw.size() > dravo::kTapMaxBytes) {
    if (static_cast<size_t>(ev.Gesamt) < ev.Raw.size()) ev.Gesamt = static_cast<int>(ev.Raw.size());
    ev.Raw.resize(dravo::kTapMaxBytes);
  }
  base::MutexLock lock(mu_);
  auto it = je_.find(ev.Host);
  if (it == je_.end()) {
    // Evicting before the insert keeps the map at 32 hosts or fewer.
    if (je_.size() >= kFlugHosts) {
      auto aeltester = je_.begin();
      auto neuestes = [](const std::vector<flugFrame>& l) {
        return l.empty() ? base::Time() : l.back().ev.At;
      };
      for (auto k = je_.begin(); k != je_.end(); ++k)
        if (neuestes(k->second) < neuestes(aeltester->second)) aeltester = k;
      je_.erase(aeltester);
    }
    it = je_.emplace(ev.Host, std::vector<flugFrame>()).first;
  }
  std::vector<flugFrame>& liste = it->second;
  // Numbering and appending under one lock keeps each list ascending by number, which the merge in
  // nach relies on.
  const int64_t nr = ++nr_;
  liste.push_back(flugFrame{nr, std::move(ev)});
  // The 2257th frame triggers the cut: 257 go, 2000 stay.
  if (liste.size() > kFlugGrenze)
    liste.erase(liste.begin(), liste.begin() + static_cast<ptrdiff_t>(liste.size() - kFlugPlatz));
  return nr;
}

std::vector<ProtocolFrame> flugschreiber::auszug(const std::string& host, base::Time ab,
                                                 int anzahl) {
  std::vector<flugFrame> kopie;
  {
    base::MutexLock lock(mu_);
    auto it = je_.find(host);
    if (it != je_.end()) {
      for (const flugFrame& f : sichtbar(it->second))
        if (ab.isZero() || !f.ev.At.before(ab)) kopie.push_back(f);
    }
  }
  // The count applies after the time filter and drops the oldest.
  if (anzahl > 0 && static_cast<size_t>(anzahl) < kopie.size())
    kopie.erase(kopie.begin(), kopie.end() - anzahl);
  return dekodiert(kopie);
}

std::vector<ProtocolFrame> flugschreiber::nach(const std::string& host, int64_t nr, int anzahl) {
  const size_t hoechstens =
      anzahl >= 1 && static_cast<size_t>(anzahl) <= kFlugPlatz ? static_cast<size_t>(anzahl)
                                                               : kFlugPlatz;
  std::vector<flugFrame> genommen;
  {
    base::MutexLock lock(mu_);
    // One cursor per list, from its newest frame backwards; the cursor is the count still left.
    struct Zeiger {
      std::span<const flugFrame> liste;
      size_t rest;
    };
    std::vector<Zeiger> zeiger;
    if (host.empty()) {
      for (const auto& [_, liste] : je_) zeiger.push_back({sichtbar(liste), sichtbar(liste).size()});
    } else if (auto it = je_.find(host); it != je_.end()) {
      zeiger.push_back({sichtbar(it->second), sichtbar(it->second).size()});
    }
    // Merges backwards by taking the highest number among the lists' ends. With lists 5, 9 and 7
    // and nr 5 it takes 9, then 7, then stops; the reversal below gives 7, 9.
    while (genommen.size() < hoechstens) {
      Zeiger* bester = nullptr;
      for (Zeiger& z : zeiger) {
        if (z.rest == 0 || z.liste[z.rest - 1].nr <= nr) continue;
        if (!bester || z.liste[z.rest - 1].nr > bester->liste[bester->rest - 1].nr) bester = &z;
      }
      if (!bester) break;
      genommen.push_back(bester->liste[--bester->rest]);
    }
  }
  std::reverse(genommen.begin(), genommen.end());
  return dekodiert(genommen);
}

std::map<std::string, std::vector<ProtocolFrame>> flugschreiber::alle(int anzahl) {
  std::vector<std::string> hosts;
  {
    base::MutexLock lock(mu_);
    // Only names are collected here because auszug takes the mutex itself; a host evicted in
    // between gets an empty list.
    for (const auto& [host, _] : je_) hosts.push_back(host);
  }
  std::map<std::string, std::vector<ProtocolFrame>> aus;
  for (const std::string& host : hosts) aus[host] = auszug(host, base::Time(), anzahl);
  return aus;
}

}  // namespace talvor::server
