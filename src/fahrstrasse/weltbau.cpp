#include "fahrstrasse/weltbau.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <utility>
#include <vector>

#include "fahrstrasse/namen.h"
#include "fahrstrasse/regeln.h"

namespace talvor::fahrstrasse {

namespace {

// Step 1 and the asking train's entry of the placed trains: where it stands.
struct zugStart {
  std::string block;
  int64_t fwd = -1;
  const follower::followerCandidate* platz = nullptr;
};

zugStart startVon(const std::string& train, const follower::ZugStaende& trainSt,
                  const std::vector<follower::followerCandidate>& platziert) {
  zugStart z;
  if (auto it = trainSt.find(train); it != trainSt.end() && !it->second.BlockID.empty()) {
    z.block = it->second.BlockID;
    z.fwd = it->second.ForwardEnd;
  }
  for (const follower::followerCandidate& c : platziert) {
    if (c.trainID != train) continue;
    z.platz = &c;
    if (z.block.empty()) z.block = c.block;
    if (z.fwd < 0 && c.fwd >= 0) z.fwd = c.fwd;
  }
  return z;
}

// Makes `m` hold exactly the entries `fuellen` hands to its setter, later ones winning, in
// place: a key it had keeps its node, and only keys no longer handed over leave.
template <class M, class F>
void nachfuellenVoll(M& m, std::vector<const void*>& gesetzt, F fuellen) {
  gesetzt.clear();
  fuellen([&](const typename M::key_type& k, const auto& v) {
    auto it = m.lower_bound(k);
    if (it == m.end() || m.key_comp()(k, it->first))
      it = m.emplace_hint(it, k, v);
    else
      it->second = v;
    gesetzt.push_back(&*it);
  });
  std::sort(gesetzt.begin(), gesetzt.end(), std::less<const void*>());
  gesetzt.erase(std::unique(gesetzt.begin(), gesetzt.end()), gesetzt.end());
  if (gesetzt.size() == m.size()) return;
  std::erase_if(m, [&gesetzt](const auto& e) {
    return !std::binary_search(gesetzt.begin(), gesetzt.end(), static_cast<const void*>(&e),
                               std::less<const void*>());
  });
}

bool wertGleich(const nasenStand& a, const nasenStand& b) {
  return a.forwardEnd == b.forwardEnd && a.block == b.block;
}
template <class V>
bool wertGleich(const V& a, const V& b) {
  return a == b;
}

// The same, kept: the result depends on nothing but the handed entries, so when they are the
// ones of the last refill, the map is brought back to what that refill left by one ordered walk
// (which also undoes whatever a caller changed in it since), without searching each key.
template <class M, class F>
void nachfuellen(M& m, nachfuellStand<typename M::mapped_type>& stand, bool behalten,
                 std::vector<const void*>& gesetzt, F fuellen) {
  // A world built once has no next moment to spare the records for.
  if (!behalten) return nachfuellenVoll(m, gesetzt, fuellen);
  size_t n = 0;
  bool gleich = stand.gilt;
  if (gleich)
    fuellen([&](const std::string& k, const auto& v) {
      if (!gleich) return;
      if (n >= stand.gereicht.size() || stand.gereicht[n].first != k ||
          !wertGleich(stand.gereicht[n].second, v)) {
        gleich = false;
        return;
      }
      ++n;
    });
  if (gleich && n == stand.gereicht.size()) {
    base::angleichen(m, stand.ergebnis);
    return;
  }
  // Written over the last refill's records, so their strings keep their room.
  n = 0;
  nachfuellenVoll(m, gesetzt, [&](auto setzen) {
    fuellen([&](const std::string& k, const auto& v) {
      if (n == stand.gereicht.size()) stand.gereicht.emplace_back();
      stand.gereicht[n].first = k;
      stand.gereicht[n].second = v;
      ++n;
      setzen(k, v);
    });
  });
  stand.gereicht.resize(n);
  stand.ergebnis.resize(m.size());
  size_t i = 0;
  for (const auto& [k, v] : m) {
    stand.ergebnis[i].first = k;
    stand.ergebnis[i].second = v;
    ++i;
  }
  stand.gilt = true;
}

// The train bodies as zugkoerperHalten marks them, the blocks' body names refilled in place:
// a block keeps its node while bodies stand on it, instead of a new one per moment.
void koerperEintragen(const follower::FahrKarte& karte, const follower::ZugStaende& trainSt,
                      weltLager& lager, dispatchWorld& w) {
  auto& marken = lager.koerperMarken;
  marken.clear();
  // Each function holds one reference: neither needs a heap block.
  follower::zugkoerperMarken(
      karte, trainSt, lager.laengen, w.turnoutPos,
      [&w](std::string key, const std::string& train) {
        w.turnoutOccupied[key] = true;
        auto [it, neu] = w.turnoutKoerper.try_emplace(std::move(key), train);
        if (!neu && it->second != train) it->second = "*";
      },
      [&w, &marken](const std::string& block, const std::string& train) {
        w.blockOccupied[block] = true;
        marken.emplace_back(&block, &train);
      });
  // Per block the train whose body reaches it, or "*" where bodies of different trains do; that
  // does not depend on the order of a block's marks, so a plain sort groups them.
  std::sort(marken.begin(), marken.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  static const std::string kMehrere = "*";
  size_t n = 0;
  for (size_t i = 0; i < marken.size();) {
    const std::string* wer = marken[i].second;
    size_t j = i + 1;
    for (; j < marken.size() && *marken[j].first == *marken[i].first; ++j)
      if (*marken[j].second != *wer) wer = &kMehrere;
    marken[n++] = {marken[i].first, wer};
    i = j;
  }
  marken.resize(n);
  base::angleichenDurch(
      w.blockKoerper, marken, [](const auto& m) -> const std::string& { return *m.first; },
      [](const auto&) { return true; },
      [](const auto& m) -> const std::string& { return *m.second; });
}

// Steps 2 and 4 to 6: what every train of the moment sees alike.
void gemeinsamBauen(const dispatcher* d, const follower::FahrKarte& karte,
                    const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
                    const follower::MelderBelegung& melderOcc,
                    std::shared_ptr<const std::map<std::string, bool>> raeumtBald,
                    std::map<std::string, bool> geduldAus, weltQuellen& q, dispatchWorld& w,
                    weltLager& lager, uint64_t blockStand) {
  const regelSlots* r = d ? d->regeln : nullptr;
  // A kept world starts afresh; the maps filled entry by entry are refilled in place.
  {
    std::map<std::string, bool> belegt = std::move(w.blockOccupied);
    std::map<std::string, int64_t> lagen = std::move(w.turnoutPos);
    std::map<std::string, bool> wendezug = std::move(w.wendezug);
    std::map<std::string, std::string> trainBlock = std::move(w.trainBlock);
    std::map<std::string, nasenStand> nasen = std::move(w.nasen);
    std::map<std::string, std::string> blockKoerper = std::move(w.blockKoerper);
    w = dispatchWorld{};
    w.blockKoerper = std::move(blockKoerper);
    w.blockOccupied = std::move(belegt);
    w.turnoutPos = std::move(lagen);
    w.wendezug = std::move(wendezug);
    w.trainBlock = std::move(trainBlock);
    w.nasen = std::move(nasen);
  }
  // 2. The placed trains.
  nachfuellen(w.wendezug, lager.wendezug, lager.behalten, lager.gesetzt, [&](auto setzen) {
    for (const follower::followerCandidate& c : q.platziert) setzen(c.trainID, c.cab);
  });
  nachfuellen(w.trainBlock, lager.trainBlock, lager.behalten, lager.gesetzt, [&](auto setzen) {
    for (const follower::followerCandidate& c : q.platziert)
      if (!c.block.empty()) setzen(c.trainID, c.block);
  });
  nachfuellen(lager.laengen, lager.laengenStand, lager.behalten, lager.gesetzt, [&](auto setzen) {
    for (const follower::followerCandidate& c : q.platziert)
      if (c.lenCm > 0) setzen(c.trainID, c.lenCm);
  });
  // 4. The snapshot proper.
  w.safeDistCm = q.safeDistCm;
  const auto belegt = [](bool occ) { return occ; };
  if (!lager.behalten || blockStand == 0) {
    base::angleichenWenn(w.blockOccupied, blockOcc, belegt);
  } else {
    // The same stand, the same occupancy: the occupied blocks of the last walk serve.
    if (blockStand != lager.blockStand) {
      base::angleichenWenn(lager.sensorBelegt, blockOcc, belegt);
      lager.blockStand = blockStand;
    }
#ifndef NDEBUG
    std::map<std::string, bool> frisch;
    base::angleichenWenn(frisch, blockOcc, belegt);
    assert(frisch == lager.sensorBelegt);
#endif
    base::angleichen(w.blockOccupied, lager.sensorBelegt);
  }
  w.weichenPvTab = std::move(q.weichenPvTab);
  w.turnoutOccupied = turnoutOccFromTopo(karte, melderOcc, q.kontakte);
  w.pieceOccupied = pieceOccFromTopo(karte, melderOcc, q.kontakte);
  w.melderKontakte = melderKontakteAusTopo(karte, melderOcc, q.kontakte);
  if (r && r->turnoutRcSelfFromTopo)
    w.turnoutRcSelf = r->turnoutRcSelfFromTopo(karte, q.zentraleGehalten);
  w.raeumtBald = std::move(raeumtBald);
  w.geduldAus = std::move(geduldAus);
  // Swapped, so that a kept source refills the last world's nodes.
  w.turnoutPos.swap(q.turnoutPos);
  w.weichenTab = std::move(q.weichenTab);
  w.drahtPartner = std::move(q.drahtPartner);
  if (r && r->stromlosFuerWelt) w.stromlos = r->stromlosFuerWelt(karte, q.zentraleGehalten);
  w.karte = &karte;
  nachfuellen(w.nasen, lager.nasen, lager.behalten, lager.gesetzt, [&](auto setzen) {
    for (const auto& [id, st] : trainSt)
      if (!st.BlockID.empty() && st.ForwardEnd >= 0)
        setzen(id, nasenStand{st.BlockID, st.ForwardEnd});
  });
  w.jetzt = q.jetzt;
  // 5. Train bodies over blocks and turnouts.
  koerperEintragen(karte, trainSt, lager, w);
  // 6. Manual signal locks, sensor information and turnouts without a picture yet.
  if (r && r->signalHandSperren) w.signalHalt = r->signalHandSperren();
  if (d) w.auskunft = d->auskunft.get();
  if (r && r->turnoutOhneBildKarte)
    w.turnoutOhneBild = r->turnoutOhneBildKarte(karte, melderOcc, d->melderFrisch, q.jetzt,
                                                q.zentraleGehalten);
}

// Steps 7 and 8: the asking train's own tail and its request.
void zugEintragen(const dispatcher* d, const std::string& train, const zugStart& z,
                  const follower::ZugStaende& trainSt, dispatchWorld& w, routeRequest& req) {
  const regelSlots* r = d ? d->regeln : nullptr;
  // 7. The asking train's own tail.
  if (r && r->eigenesHeckEintragen) {
    auto st = trainSt.find(train);
    r->eigenesHeckEintragen(*d, train, z.platz ? z.platz->lenCm : 0,
                            st == trainSt.end() ? nullptr : &st->second, w);
  }
  // 8. The request.
  req.from = z.block;
  req.forwardEnd = z.fwd;
  req.trainID = train;
  if (const follower::followerCandidate* platz = z.platz) {
    req.gattung = platz->gattung;
    req.elok = platz->elok;
    req.cab = platz->cab;
    req.lenCm = platz->lenCm;
  }
  if (r && r->stationClosedFor) req.stationClosed = r->stationClosedFor(req.gattung);
  if (r && r->fzgRegelnFor) {
    fzgRegeln f = r->fzgRegelnFor(train);
    req.fzg = std::move(f.fzg);
    req.fzgWer = std::move(f.fzgWer);
  }
  if (r && r->eichWendenAllowed && r->eichWendenAllowed(train)) req.cab = true;
}

}  // namespace

weltErgebnis dispatchWeltBauen(const dispatcher* d, const std::string& train,
                               const follower::FahrKarte& karte,
                               const follower::ZugStaende& trainSt,
                               const follower::BlockBelegung& blockOcc,
                               const follower::MelderBelegung& melderOcc,
                               std::shared_ptr<const std::map<std::string, bool>> raeumtBald,
                               std::map<std::string, bool> geduldAus, weltQuellen q) {
  weltErgebnis out;
  // 3.
  const zugStart z = startVon(train, trainSt, q.platziert);
  if (z.block.empty()) {
    out.code = "train-not-placed";
    return out;
  }
  weltLager lager;
  gemeinsamBauen(d, karte, trainSt, blockOcc, melderOcc, std::move(raeumtBald),
                 std::move(geduldAus), q, out.welt, lager, 0);
  zugEintragen(d, train, z, trainSt, out.welt, out.req);
  out.placed = true;
  return out;
}

weltFuerAlle::weltFuerAlle(const dispatcher* d, const follower::FahrKarte& karte,
                           const follower::ZugStaende& trainSt,
                           const follower::BlockBelegung& blockOcc,
                           const follower::MelderBelegung& melderOcc,
                           std::function<weltQuellen()> quellen) {
  neu(d, karte, trainSt, blockOcc, melderOcc,
      [f = std::move(quellen)](weltQuellen& q) { q = f(); });
}

void weltFuerAlle::neu(const dispatcher* d, const follower::FahrKarte& karte,
                       const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
                       const follower::MelderBelegung& melderOcc, quellenFn quellen,
                       uint64_t blockStand) {
  d_ = d;
  blockStand_ = blockStand;
  karte_ = &karte;
  trainSt_ = &trainSt;
  blockOcc_ = &blockOcc;
  melderOcc_ = &melderOcc;
  quellen_ = std::move(quellen);
  gelesen_ = false;
  gebaut_ = false;
}

weltErgebnis* weltFuerAlle::fuer(const std::string& train) {
  if (!gelesen_) {
    quellen_(q_);
    gelesen_ = true;
  }
  const zugStart z = startVon(train, *trainSt_, q_.platziert);
  if (z.block.empty()) {
    leer_ = {};
    leer_.code = "train-not-placed";
    return &leer_;
  }
  dispatchWorld& w = e_.welt;
  if (!gebaut_) {
    lager_.behalten = true;
    gemeinsamBauen(d_, *karte_, *trainSt_, *blockOcc_, *melderOcc_, nullptr, {}, q_, w, lager_,
                   blockStand_);
    occ_ = w.turnoutOccupied;
    koerper_ = w.turnoutKoerper;
    stromlos_ = w.stromlos;
    gebaut_ = true;
  } else {
    // The previous train's own tail goes; what the caller cleared comes back.
    if (!w.eigenesHeck.empty()) {
      w.turnoutOccupied = occ_;
      w.turnoutKoerper = koerper_;
      w.eigenesHeck.clear();
    }
    if (w.stromlos != stromlos_) w.stromlos = stromlos_;
  }
  e_.req = {};
  zugEintragen(d_, train, z, *trainSt_, w, e_.req);
  e_.placed = true;
  return &e_;
}

}  // namespace talvor::fahrstrasse
