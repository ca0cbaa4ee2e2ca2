// The route-path, distance and operation-state pushes of the tick. The engine task computes
// them under the central lock and broadcasts after releasing it; the operation state takes the
// lock itself.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/knoten.h"
#include "base/vorladen.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/fremd.h"
#include "fahrstrasse/ursache.h"
#include "project/lokindex.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"

namespace talvor::server {

namespace {

// Distance changes are pushed at most this often; texts go out at once.
constexpr base::Duration kAnzeigeAbstand = std::chrono::milliseconds(200);

// Starts loading a path entry: its address and texts, from wherever in a line it starts.
void eintragVorladen(follower::Fahrwege::const_iterator it) {
  base::bereichVorladen(&*it, sizeof(*it) + 63);
}

}  // namespace

void Follower::fahrwegUpdateLocked(const project::Train& zug,
                                   const follower::followerTrainState& st,
                                   const follower::heldRoute* route,
                                   const follower::FahrKarte& topo, const project::LokIndex* loks,
                                   const project::Loco* leit,
                                   fahrstrasse::hopBloecke* routeBloecke,
                                   bool leitGeprueft) {
  if (zug.Locos.empty()) return;
  int64_t adresse = 0;
  // The caller's lookup of the same id in the same index, while the train still names it.
  if (leit && loks && (leitGeprueft || leit->ID == zug.Locos.front().ID)) {
    assert(leit == loks->mit(zug.Locos.front().ID));
    adresse = leit->Address;
  } else if (loks) {
    if (const project::Loco* l = loks->mit(zug.Locos.front().ID)) adresse = l->Address;
  } else {
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == zug.Locos.front().ID) {
        adresse = l.Address;
        break;
      }
  }
  if (adresse < 1) return;
  if (!route || route->hops.empty()) {
    if (!fahrwegDirty_ && fahrwegSent_.contains(adresse)) fahrwegDirty_ = true;
    // A kept place may be the node that leaves.
    if (fahrwege_.erase(adresse)) fahrwegOrte_.clear();
    return;
  }
  // The decision of this tick mostly looked the same blocks up already.
  if (routeBloecke) routeBloecke->fuellenGemerkt(topo, *route);
  // Measured on the route cut after hop `bis`, in place: the confirmed part needs no copy.
  auto rest = [&](int64_t bis) {
    if (!takt.remainingOnRouteCm || bis < 0) return 0.0;
    return takt
        .remainingOnRouteCm(topo, routeBloecke, *route, bis, st.BlockID, st.ForwardEnd, st.PosCm)
        .value_or(0.0);
  };
  // The n-th call of a tick mostly writes the entry the n-th call of the last tick wrote, as the
  // trains come in the project's order: its kept place spares the search.
  const size_t ruf = fahrwegRuf_++;
  // The next call's kept entries are cold by the time it reads them: loaded now, they arrive
  // while the tick drives the trains in between. A hint only.
  if (ruf + 1 < fahrwegOrte_.size()) eintragVorladen(fahrwegOrte_[ruf + 1]);
  if (ruf + 1 < fahrwegSentOrte_.size() &&
      fahrwegSentOrte_[ruf + 1].second != fahrwegSent_.end())
    eintragVorladen(fahrwegSentOrte_[ruf + 1].second);
  follower::Fahrwege::iterator ort;
  if (ruf < fahrwegOrte_.size() && fahrwegOrte_[ruf]->first == adresse) {
    ort = fahrwegOrte_[ruf];
  } else {
    ort = fahrwege_.try_emplace(adresse).first;
    if (ruf < fahrwegOrte_.size())
      fahrwegOrte_[ruf] = ort;
    else if (ruf == fahrwegOrte_.size() && ruf < fahrwege_.size())
      fahrwegOrte_.push_back(ort);
  }
  assert(ort == fahrwege_.find(adresse));
  // Written over last tick's entry in place: texts that fit keep their storage. Every member
  // is written, so the entry is what a new one would be.
  follower::FahrwegInfo& info = ort->second;
  info.Train = zug.Name;
  // Named from an index of the plan's blocks, made once per section of the lock: a search of
  // the plan per driving train and tick would walk a large plan's blocks again and again.
  if (zielNamenBei_ != s_.mu.writeCount()) {
    zielNamen_.neu(s_.project.TrackPlan.Model);
    zielNamenBei_ = s_.mu.writeCount();
  }
  info.Ziel = zielNamen_.label(route->hops.back().Block);
  assert(info.Ziel == blockLabelLocked(s_, route->hops.back().Block));
  // In the user's words: the turnout and the train that hold it, not the route's code.
  info.Warten.clear();
  if (const follower::torGrund g = fahrstrasse::heldGrund(route); !g.Code.empty())
    info.Warten = fahrstrasse::torSatz(namenGesperrt(s_, nullptr, nullptr,
                                                     static_cast<const std::set<std::string>*>(
                                                         nullptr)),
                                       g)
                      .Text;
  const int64_t letzter = static_cast<int64_t>(route->hops.size()) - 1;
  info.ZielCm = rest(letzter);
  info.FreiCm = route->confirmedTo < letzter ? rest(route->confirmedTo) : info.ZielCm;
  // A push already due this tick needs no further reason.
  if (fahrwegDirty_) return;
  follower::Fahrwege::const_iterator gesendet;
  if (ruf < fahrwegSentOrte_.size() && fahrwegSentOrte_[ruf].first == adresse) {
    gesendet = fahrwegSentOrte_[ruf].second;
  } else {
    gesendet = fahrwegSent_.find(adresse);
    if (ruf < fahrwegSentOrte_.size())
      fahrwegSentOrte_[ruf] = {adresse, gesendet};
    else if (ruf == fahrwegSentOrte_.size())
      fahrwegSentOrte_.emplace_back(adresse, gesendet);
  }
  assert(gesendet == std::as_const(fahrwegSent_).find(adresse));
  const bool zeitUm = !s_.clock().now().before(fahrwegAt_.add(kAnzeigeAbstand));
  static const follower::FahrwegInfo keinerGesendet;
  if (follower::fahrwegFaellig(gesendet != fahrwegSent_.end() ? gesendet->second : keinerGesendet,
                               info, zeitUm))
    fahrwegDirty_ = true;
}

bool Follower::fahrwegSnapshotLocked(follower::Fahrwege& aus) {
  // The tick's calls are over; the next tick counts them from the start.
  fahrwegRuf_ = 0;
  if (!fahrwegDirty_) return false;
  fahrwegDirty_ = false;
  // Written over in place: while the addresses stay, so do the nodes and the kept searches.
  if (!std::equal(fahrwegSent_.begin(), fahrwegSent_.end(), fahrwege_.begin(), fahrwege_.end(),
                  [](const auto& a, const auto& b) { return a.first == b.first; }))
    fahrwegSentOrte_.clear();
  base::angleichen(fahrwegSent_, fahrwege_);
  fahrwegAt_ = s_.clock().now();
  aus = fahrwege_;
  return true;
}

std::optional<follower::Fahrwege> Follower::fahrwegSnapshotLocked() {
  follower::Fahrwege aus;
  if (!fahrwegSnapshotLocked(aus)) return std::nullopt;
  return aus;
}

bool Follower::cmPushWennFaelligLocked(
    const std::map<int64_t, follower::FahrreglerBegriff>& begriffe, const follower::Fahrwege& wege,
    follower::CmStand& aus) {
  // Made only when it goes out, so a still layout costs no map per tick.
  const base::Time now = s_.clock().now();
  if (now.before(cmAt_.add(kAnzeigeAbstand)) || !follower::cmSpuerbar(cmSent_, begriffe, wege))
    return false;
  // Written over the last push, whose addresses mostly stay: their nodes are kept.
  follower::cmStandIn(cmSent_, begriffe, wege);
  cmAt_ = now;
  // The caller's kept map mostly holds the last push: written over in place, its nodes stay.
  base::angleichen(aus, cmSent_);
  assert(std::equal(aus.begin(), aus.end(), cmSent_.begin(), cmSent_.end(),
                    [](const auto& a, const auto& b) {
                      return a.first == b.first &&
                             std::memcmp(&a.second, &b.second, sizeof a.second) == 0;
                    }));
  return true;
}

std::pair<follower::CmStand, bool> Follower::cmPushWennFaelligLocked(
    const std::map<int64_t, follower::FahrreglerBegriff>& begriffe,
    const follower::Fahrwege& wege) {
  std::pair<follower::CmStand, bool> r;
  r.second = cmPushWennFaelligLocked(begriffe, wege, r.first);
  return r;
}

namespace {

// A frame of one member, `{"follower":{"<name>":<value>,"kind":"<kind>"}}`, in one encoding as
// followerFrameAus joins it (the member's name sorts before "kind"): these go out every tick or
// two while trains drive, and the member's text, the members' map and the kind's text would
// each be made first. `glied` is the name as written, `"name":`; `laenge` the last frame's
// length, room for the next one up front.
template <class W>
followerFrame einGliedRahmen(std::string_view glied, std::string_view kind, size_t& laenge,
                             W wert) {
  json::Encoder e;
  e.reserve(laenge + laenge / 4 + 32);
  e.beginObject();
  e.keyLiteral("\"follower\":");
  e.beginObject();
  e.keyLiteral(glied);
  wert(e);
  e.keyLiteral("\"kind\":");
  e.string(kind);
  e.endObject();
  e.endObject();
  base::Result<std::string> text = std::move(e).finish();
  if (!text) return nullptr;
  laenge = text->size();
  return std::make_shared<const std::string>(std::move(*text));
}

#ifndef NDEBUG
// Whether a frame written in one encoding is the one joined from its member's text.
bool wieGefuegt(const followerFrame& f, const char* kind, const char* glied,
                base::Result<std::string> text) {
  if (text.has_value() != (f != nullptr)) return false;
  if (!text) return true;
  const followerFrame einzeln = followerFrameAus(kind, {{glied, json::Raw(std::move(*text))}});
  return einzeln && *einzeln == *f;
}
#endif

}  // namespace

void Follower::followerBroadcastCm(const follower::CmStand& cm) {
  // Only the engine's thread sends it in a tick.
  static thread_local size_t laenge = 0;
  followerFrame f = einGliedRahmen("\"cm\":", "cm", laenge,
                                   [&](json::Encoder& e) { follower::cmIn(e, cm); });
  assert(wieGefuegt(f, "cm", "cm", follower::cmText(cm)));
  if (f) hub_.broadcast(std::move(f));
}

void Follower::followerBroadcastFahrweg(const follower::Fahrwege& wege) {
  seq_.fahrweg.fetch_add(1);
  static thread_local size_t laenge = 0;
  followerFrame f = einGliedRahmen("\"fahrwege\":", "fahrweg", laenge,
                                   [&](json::Encoder& e) { follower::fahrwegeIn(e, wege); });
  assert(wieGefuegt(f, "fahrweg", "fahrwege", follower::fahrwegeText(wege)));
  if (f) hub_.broadcast(std::move(f));
}

void Follower::betriebsstandPushWennGeaendert(
    const std::map<std::string, follower::autoState>& autoSt,
    const std::map<int64_t, follower::followerLoco>& locoSt) {
  follower::betriebStand neu;
  // The home runs are counted here once the automatic state has them.
  (void)autoSt;
  for (const auto& [adr, l] : locoSt)
    if (l.Step > 0) ++neu.Fahren;
  {
    // An unchanged stand is only a look: the section then leaves the lock's change count.
    base::ReadOnlyLock lock(s_.mu);
    if (nachbarn.sbhRuhtListeLocked) {
      std::vector<std::string> ruht = nachbarn.sbhRuhtListeLocked();
      std::sort(ruht.begin(), ruht.end());
      ruht.erase(std::unique(ruht.begin(), ruht.end()), ruht.end());
      neu.Ruht = std::move(ruht);
    }
    if (neu == betriebStand_) return;
  }
  {
    base::MutexLock lock(s_.mu);
    betriebStand_ = neu;
  }
  followerBroadcastBetrieb(neu.Heim, neu.Fahren, neu.Ruht);
}

follower::betriebStand Follower::betriebsstandLesen() {
  base::ReadOnlyLock lock(s_.mu);
  return betriebStand_;
}

}  // namespace talvor::server
