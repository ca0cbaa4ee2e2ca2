#include "fahrstrasse/weltbau.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "fahrstrasse/namen.h"
#include "fahrstrasse/regeln.h"

namespace talvor::fahrstrasse {

namespace {

// The placed trains in the order of their ids, of equal ids in the order of the list, as
// positions in the list. The last moment's order is kept while it still is that one: it holds
// each position once, so a walk over neighbours proves it without sorting again.
void platzReiheOrdnen(std::vector<size_t>& reihe,
                      const std::vector<follower::followerCandidate>& platziert) {
  const auto vor = [&platziert](size_t a, size_t b) {
    const int c = platziert[a].trainID.compare(platziert[b].trainID);
    return c < 0 || (c == 0 && a < b);
  };
  bool gilt = reihe.size() == platziert.size();
  for (size_t i = 1; gilt && i < reihe.size(); ++i) gilt = vor(reihe[i - 1], reihe[i]);
  if (gilt) return;
  reihe.resize(platziert.size());
  std::iota(reihe.begin(), reihe.end(), size_t{0});
  std::sort(reihe.begin(), reihe.end(), vor);
}

#ifndef NDEBUG
// The same trains in the same order, with what the maps by train id take from them.
bool gleichePlatzListe(const std::vector<follower::followerCandidate>& a,
                       const std::vector<follower::followerCandidate>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const follower::followerCandidate& x, const follower::followerCandidate& y) {
                      return x.trainID == y.trainID && x.block == y.block && x.cab == y.cab &&
                             x.lenCm == y.lenCm;
                    });
}

// The same but for the blocks, which differ at the positions `neu` names alone.
bool gleichBisAufBloecke(const std::vector<follower::followerCandidate>& a,
                         const std::vector<follower::followerCandidate>& b,
                         const std::vector<size_t>& neu) {
  if (a.size() != b.size() || !std::is_sorted(neu.begin(), neu.end())) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool genannt = std::binary_search(neu.begin(), neu.end(), i);
    if (a[i].trainID != b[i].trainID || a[i].cab != b[i].cab || a[i].lenCm != b[i].lenCm ||
        (a[i].block != b[i].block) != genannt)
      return false;
  }
  return true;
}
#endif

// The block entry of `train` as the refill of the whole map makes it: of its entries, the last
// one with a block. `reihe` orders `platziert` as platzReiheOrdnen does.
void zugBlockSetzen(std::map<std::string, std::string>& trainBlock,
                    const std::vector<size_t>& reihe,
                    const std::vector<follower::followerCandidate>& platziert,
                    const std::string& train) {
  const std::string* block = nullptr;
  auto it = std::lower_bound(
      reihe.begin(), reihe.end(), train,
      [&platziert](size_t i, const std::string& t) { return platziert[i].trainID < t; });
  for (; it != reihe.end() && platziert[*it].trainID == train; ++it)
    if (!platziert[*it].block.empty()) block = &platziert[*it].block;
  auto e = trainBlock.find(train);
  if (!block) {
    if (e != trainBlock.end()) trainBlock.erase(e);
  } else if (e != trainBlock.end()) {
    e->second = *block;
  } else {
    trainBlock.emplace(train, *block);
  }
}

// `reihe` orders `platziert` as platzReiheOrdnen does: a train's entries stand side by side in
// it, in the list's order.
zugStart startVon(const std::string& train, const follower::ZugStaende& trainSt,
                  const std::vector<follower::followerCandidate>& platziert,
                  const std::vector<size_t>& reihe) {
  zugStart z;
  if (auto it = trainSt.find(train); it != trainSt.end()) {
    z.st = &it->second;
    if (!it->second.BlockID.empty()) {
      z.block = it->second.BlockID;
      z.fwd = it->second.ForwardEnd;
    }
  }
  auto it = std::lower_bound(
      reihe.begin(), reihe.end(), train,
      [&platziert](size_t i, const std::string& t) { return platziert[i].trainID < t; });
  for (; it != reihe.end() && platziert[*it].trainID == train; ++it) {
    const follower::followerCandidate& c = platziert[*it];
    z.platz = &c;
    if (z.block.empty()) z.block = c.block;
    if (z.fwd < 0 && c.fwd >= 0) z.fwd = c.fwd;
  }
#ifndef NDEBUG
  // The walk over the whole list finds the same.
  const follower::followerCandidate* platz = nullptr;
  std::string block;
  int64_t fwd = -1;
  if (auto st = trainSt.find(train); st != trainSt.end() && !st->second.BlockID.empty()) {
    block = st->second.BlockID;
    fwd = st->second.ForwardEnd;
  }
  for (const follower::followerCandidate& c : platziert) {
    if (c.trainID != train) continue;
    platz = &c;
    if (block.empty()) block = c.block;
    if (fwd < 0 && c.fwd >= 0) fwd = c.fwd;
  }
  auto st = trainSt.find(train);
  assert(platz == z.platz && block == z.block && fwd == z.fwd &&
         z.st == (st == trainSt.end() ? nullptr : &st->second));
#endif
  return z;
}

// The train bodies as zugkoerperHalten marks them, the blocks' body names refilled in place:
// a block keeps its node while bodies stand on it, instead of a new one per moment.
// `sensorStand`, when not 0, is the stand of lager.sensorBelegt, from which the occupied blocks
// are refilled here first; 0: they hold the moment's sensor part already.
void koerperEintragen(const follower::FahrKarte& karte, const follower::ZugStaende& trainSt,
                      weltLager& lager, dispatchWorld& w, uint64_t sensorStand) {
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
      [&marken](const std::string& block, const std::string& train) {
        marken.emplace_back(&block, &train);
      });
  follower::blockMarkenFalten(marken);
  // The blocks' body names and the occupied blocks were made from the marks of the last refill:
  // with the same marks they stand, and so do the occupied blocks while the sensors' stand does
  // (when no caller changes them).
  auto& vorher = lager.markenVorher;
  const bool markenGleich =
      lager.nurLesend && std::equal(marken.begin(), marken.end(), vorher.begin(), vorher.end(),
                                    [](const auto& m, const auto& v) {
                                      return *m.first == v.first && *m.second == v.second;
                                    });
  lager.belegtGespart = markenGleich && sensorStand != 0 && sensorStand == lager.belegtStand;
  lager.koerperGespart = markenGleich;
  if (!lager.belegtGespart && sensorStand != 0) {
    // The sensors' blocks and the marks' merged by name, so that one refill keeps the nodes of
    // the blocks the bodies still reach, instead of erasing and making them anew.
    auto& namen = lager.belegtNamen;
    namen.clear();
    auto s = lager.sensorBelegt.begin();
    const auto sEnde = lager.sensorBelegt.end();
    for (size_t i = 0; s != sEnde || i < marken.size();) {
      const int c = s == sEnde ? 1 : i == marken.size() ? -1 : s->first.compare(*marken[i].first);
      namen.push_back(c <= 0 ? &s->first : marken[i].first);
      if (c <= 0) ++s;
      if (c >= 0) ++i;
    }
    // The sensors' part holds occupied blocks only.
    base::angleichenDurch(
        w.blockOccupied, namen, [](const std::string* b) -> const std::string& { return *b; },
        [](const std::string*) { return true; }, [](const std::string*) { return true; },
        lager.belegtKnoten);
  } else if (!lager.belegtGespart) {
    for (const auto& m : marken) w.blockOccupied[*m.first] = true;
  }
  lager.belegtStand = sensorStand;
  if (!markenGleich) {
    base::angleichenDurch(
        w.blockKoerper, marken, [](const auto& m) -> const std::string& { return *m.first; },
        [](const auto&) { return true; },
        [](const auto& m) -> const std::string& { return *m.second; }, lager.koerperKnoten);
    vorher.resize(marken.size());
    for (size_t i = 0; i < marken.size(); ++i) vorher[i] = {*marken[i].first, *marken[i].second};
  }
#ifndef NDEBUG
  {
    std::map<std::string, std::string> koerper;
    for (const auto& m : marken) koerper[*m.first] = *m.second;
    assert(koerper == w.blockKoerper);
    if (sensorStand != 0) {
      std::map<std::string, bool> belegt = lager.sensorBelegt;
      for (const auto& m : marken) belegt[*m.first] = true;
      assert(belegt == w.blockOccupied);
    }
  }
#endif
}

// Steps 2 and 4 to 6: what every train of the moment sees alike.
void gemeinsamBauen(const dispatcher* d, const follower::FahrKarte& karte,
                    const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
                    const follower::MelderBelegung& melderOcc,
                    std::shared_ptr<const std::map<std::string, bool>> raeumtBald,
                    std::map<std::string, bool> geduldAus, weltQuellen& q, dispatchWorld& w,
                    weltLager& lager, uint64_t blockStand,
                    const base::StandKarte<follower::BlockBelegung>* blockKarte) {
  const regelSlots* r = d ? d->regeln : nullptr;
  // A kept world starts afresh; the maps filled entry by entry are refilled in place.
  {
    std::map<std::string, bool> belegt = std::move(w.blockOccupied);
    std::map<std::string, int64_t> lagen = std::move(w.turnoutPos);
    std::map<std::string, bool> wendezug = std::move(w.wendezug);
    std::map<std::string, std::string> trainBlock = std::move(w.trainBlock);
    std::map<std::string, nasenStand> nasen = std::move(w.nasen);
    std::map<std::string, std::string> blockKoerper = std::move(w.blockKoerper);
    std::map<std::string, std::string> rcSelf = std::move(w.turnoutRcSelf);
    kopfIndex koepfe;
    koepfe.tauschen(w.koepfe);
    w = dispatchWorld{};
    w.koepfe.tauschen(koepfe);
    w.turnoutRcSelf = std::move(rcSelf);
    w.blockKoerper = std::move(blockKoerper);
    w.blockOccupied = std::move(belegt);
    w.turnoutPos = std::move(lagen);
    w.wendezug = std::move(wendezug);
    w.trainBlock = std::move(trainBlock);
    w.nasen = std::move(nasen);
  }
  // 2. The placed trains, by id (lager.platzReihe orders them): each map is refilled by one walk
  // beside the kept nodes, the later of two entries with the same id winning.
  const std::vector<follower::followerCandidate>& platziert = q.platziert;
  // The same list as the last refill's: the maps hold it already, the world's ones unless a
  // caller may have changed them.
  const auto zugId = [&platziert](size_t i) -> const std::string& { return platziert[i].trainID; };
  if (lager.nurLesend && lager.nurBloeckeNeu) {
    // Only some trains moved to another block: their entries alone, instead of a walk over
    // every train's node.
    for (const size_t i : q.neueBloecke)
      zugBlockSetzen(w.trainBlock, lager.platzReihe, platziert, platziert[i].trainID);
  } else if (!lager.platzGleich || !lager.nurLesend) {
    base::angleichenDurch(
        w.wendezug, lager.platzReihe, zugId, [](size_t) { return true; },
        [&platziert](size_t i) { return platziert[i].cab; });
    base::angleichenDurch(
        w.trainBlock, lager.platzReihe, zugId,
        [&platziert](size_t i) { return !platziert[i].block.empty(); },
        [&platziert](size_t i) -> const std::string& { return platziert[i].block; });
  }
  // The heads by block, for callers that change no map by train id: kept with a map that kept
  // every entry.
  if (!lager.behalten || !lager.nurLesend)
    w.koepfe.vergessen();
  else if (!lager.platzGleich || !w.koepfe.fuer(w.trainBlock))
    w.koepfe.machen(w.trainBlock);
  // As a map by id filled in that order would hold them: of equal ids the last one's length.
  // They depend on the ids, lengths and order alone: a list that kept those keeps them.
  if (!lager.platzGleich && !lager.nurBloeckeNeu) {
    lager.laengen.clear();
    for (const size_t i : lager.platzReihe)
      follower::laengeAnhaengen(lager.laengen, platziert[i].trainID, platziert[i].lenCm);
  }
  lager.ausPlatzGefuellt = true;
#ifndef NDEBUG
  {
    std::map<std::string, bool> wendezug;
    std::map<std::string, std::string> trainBlock;
    follower::ZugLaengen laengen;
    for (const follower::followerCandidate& c : platziert) {
      wendezug[c.trainID] = c.cab;
      if (!c.block.empty()) trainBlock[c.trainID] = c.block;
      if (c.lenCm > 0) laengen[c.trainID] = c.lenCm;
    }
    assert(wendezug == w.wendezug);
    assert(trainBlock == w.trainBlock);
    assert(follower::gleicheLaengen(lager.laengen, laengen));
  }
#endif
  // 4. The snapshot proper.
  w.safeDistCm = q.safeDistCm;
  const auto belegt = [](bool occ) { return occ; };
  // The stand of lager.sensorBelegt when the occupied blocks are refilled from it: that waits
  // for the bodies' marks (step 5), which may leave the last moment's as they are.
  uint64_t sensorStand = 0;
  if (!lager.behalten || blockStand == 0) {
    base::angleichenWenn(w.blockOccupied, blockOcc, belegt);
  } else {
    // The same stand, the same occupancy: the occupied blocks of the last walk serve. At
    // another one the entries written since, where the map still knows them, are all that can
    // have changed; a block changes a few times a moment, the walk reads every one.
    if (blockStand != lager.blockStand) {
      auto& gesetzt = lager.gesetzt;
      gesetzt.clear();
      if (blockKarte && lager.blockStand != 0 &&
          blockKarte->gesetztSeit(lager.blockStand, gesetzt)) {
        for (const auto it : gesetzt) {
          if (it->second) {
            lager.sensorKnoten.setzen(lager.sensorBelegt, it->first, true);
          } else if (auto s = lager.sensorBelegt.find(it->first); s != lager.sensorBelegt.end()) {
            lager.sensorKnoten.wegnehmen(lager.sensorBelegt, s);
          }
        }
      } else {
        base::angleichenWenn(lager.sensorBelegt, blockOcc, belegt, lager.sensorKnoten);
      }
      lager.blockStand = blockStand;
    }
#ifndef NDEBUG
    std::map<std::string, bool> frisch;
    base::angleichenWenn(frisch, blockOcc, belegt);
    assert(frisch == lager.sensorBelegt);
#endif
    sensorStand = blockStand;
  }
  w.weichenPvTab = std::move(q.weichenPvTab);
  w.turnoutOccupied = turnoutOccFromTopo(karte, melderOcc, q.kontakte);
  w.pieceOccupied = pieceOccFromTopo(karte, melderOcc, q.kontakte);
  w.melderKontakte = melderKontakteAusTopo(karte, melderOcc, q.kontakte);
  // The same answer as last moment: the kept world's map is its copy already.
  std::shared_ptr<const std::map<std::string, std::string>> rcSelf =
      r && r->turnoutRcSelfFromTopo ? r->turnoutRcSelfFromTopo(karte, q.zentraleGehalten) : nullptr;
  if (!rcSelf) {
    w.turnoutRcSelf.clear();
  } else if (!lager.behalten || rcSelf != lager.rcSelf) {
    w.turnoutRcSelf = *rcSelf;
  }
  assert(rcSelf ? w.turnoutRcSelf == *rcSelf : w.turnoutRcSelf.empty());
  lager.rcSelf = std::move(rcSelf);
  w.raeumtBald = std::move(raeumtBald);
  w.geduldAus = std::move(geduldAus);
  // A kept world whose positions are of the sources' stand keeps them, the sources' map being
  // unfilled then; otherwise swapped, so that a kept source refills the last world's nodes.
  lager.lagenGespart =
      lager.behalten && q.turnoutPosStand != 0 && q.turnoutPosStand == lager.lagenStand;
  if (lager.lagenGespart)
    assert(w.turnoutPos == q.turnoutPos);
  else
    w.turnoutPos.swap(q.turnoutPos);
  lager.lagenStand = lager.behalten ? q.turnoutPosStand : 0;
  w.weichenTab = std::move(q.weichenTab);
  w.drahtPartner = std::move(q.drahtPartner);
  if (r && r->stromlosFuerWelt) w.stromlos = r->stromlosFuerWelt(karte, q.zentraleGehalten);
  w.karte = &karte;
  // The states are sorted by train as the heads are: one walk beside the kept nodes.
  const auto hatNase = [](const follower::followerTrainState& st) {
    return !st.BlockID.empty() && st.ForwardEnd >= 0;
  };
  base::angleichenDurch(
      w.nasen, trainSt, [](const auto& e) -> const std::string& { return e.first; },
      [&hatNase](const auto& e) { return hatNase(e.second); },
      [](const auto& e) {
        return nasenStand{e.second.BlockID, e.second.ForwardEnd};
      });
#ifndef NDEBUG
  {
    std::map<std::string, nasenStand> nasen;
    for (const auto& [id, st] : trainSt)
      if (hatNase(st)) nasen[id] = nasenStand{st.BlockID, st.ForwardEnd};
    assert(nasen.size() == w.nasen.size());
    assert(
        std::equal(nasen.begin(), nasen.end(), w.nasen.begin(), [](const auto& a, const auto& b) {
          return a.first == b.first && a.second.block == b.second.block &&
                 a.second.forwardEnd == b.second.forwardEnd;
        }));
  }
#endif
  w.jetzt = q.jetzt;
  // 5. Train bodies over blocks and turnouts.
  koerperEintragen(karte, trainSt, lager, w, sensorStand);
  // 6. Manual signal locks, sensor information and turnouts without a picture yet.
  if (r && r->signalHandSperren) w.signalHalt = r->signalHandSperren();
  if (d) w.auskunft = d->auskunft.get();
  if (r && r->turnoutOhneBildKarte)
    w.turnoutOhneBild = r->turnoutOhneBildKarte(karte, melderOcc, d->melderFrisch, q.jetzt,
                                                q.zentraleGehalten);
}

// Step 7: the asking train's own tail.
void heckEintragen(const dispatcher* d, const std::string& train, const zugStart& z,
                   dispatchWorld& w) {
  const regelSlots* r = d ? d->regeln : nullptr;
  if (r && r->eigenesHeckEintragen)
    r->eigenesHeckEintragen(*d, train, d->heldOf(train), z.platz ? z.platz->lenCm : 0, z.st, w);
}

// Step 8: the request. `geschlossen`, when given, keeps the closed stations by kind of train
// for the moment's later trains.
void anfrageEintragen(
    const dispatcher* d, const std::string& train, const zugStart& z, routeRequest& req,
    std::vector<std::pair<std::string, std::map<std::string, bool>>>* geschlossen = nullptr) {
  const regelSlots* r = d ? d->regeln : nullptr;
  req.from = z.block;
  req.forwardEnd = z.fwd;
  req.trainID = train;
  if (const follower::followerCandidate* platz = z.platz) {
    req.gattung = platz->gattung;
    req.elok = platz->elok;
    req.cab = platz->cab;
    req.lenCm = platz->lenCm;
  }
  if (r && r->stationClosedFor) {
    if (!geschlossen) {
      req.stationClosed = r->stationClosedFor(req.gattung);
    } else {
      auto g = std::find_if(geschlossen->begin(), geschlossen->end(),
                            [&req](const auto& e) { return e.first == req.gattung; });
      if (g == geschlossen->end())
        g = geschlossen->emplace(g, req.gattung, r->stationClosedFor(req.gattung));
      else
        assert(g->second == r->stationClosedFor(req.gattung));
      req.stationClosed = g->second;
    }
  }
  if (r && r->fzgRegelnFor) {
    fzgRegeln f = r->fzgRegelnFor(train);
    req.fzg = std::move(f.fzg);
    req.fzgWer = std::move(f.fzgWer);
  }
  if (r && r->eichWendenAllowed && r->eichWendenAllowed(train)) req.cab = true;
}

}  // namespace

void eigenesHeckRaus(dispatchWorld& w) {
  // The built world marks occupied turnouts only, and a body's turnout is occupied.
  for (const auto& e : w.eigenesHeck) {
    w.turnoutOccupied.erase(e.first);
    w.turnoutKoerper.erase(e.first);
  }
  w.eigenesHeck.clear();
}

weltErgebnis dispatchWeltBauen(const dispatcher* d, const std::string& train,
                               const follower::FahrKarte& karte,
                               const follower::ZugStaende& trainSt,
                               const follower::BlockBelegung& blockOcc,
                               const follower::MelderBelegung& melderOcc,
                               std::shared_ptr<const std::map<std::string, bool>> raeumtBald,
                               std::map<std::string, bool> geduldAus, weltQuellen q) {
  weltErgebnis out;
  // 3.
  weltLager lager;
  platzReiheOrdnen(lager.platzReihe, q.platziert);
  const zugStart z = startVon(train, trainSt, q.platziert, lager.platzReihe);
  if (z.block.empty()) {
    out.code = "train-not-placed";
    return out;
  }
  gemeinsamBauen(d, karte, trainSt, blockOcc, melderOcc, std::move(raeumtBald),
                 std::move(geduldAus), q, out.welt, lager, 0, nullptr);
  heckEintragen(d, train, z, out.welt);
  anfrageEintragen(d, train, z, out.req);
  out.placed = true;
  return out;
}

weltFuerAlle::weltFuerAlle(const dispatcher* d, const follower::FahrKarte& karte,
                           const follower::ZugStaende& trainSt,
                           const follower::BlockBelegung& blockOcc,
                           const follower::MelderBelegung& melderOcc,
                           std::function<weltQuellen()> quellen) {
  neu(d, karte, trainSt, blockOcc, melderOcc,
      [f = std::move(quellen)](weltQuellen& q) {
        q = f();
        // A list made anew says nothing of the one it replaced.
        q.platzWieVorher.reset();
        q.neueBloecke.clear();
      });
}

void weltFuerAlle::neu(const dispatcher* d, const follower::FahrKarte& karte,
                       const follower::ZugStaende& trainSt, const follower::BlockBelegung& blockOcc,
                       const follower::MelderBelegung& melderOcc, quellenFn quellen,
                       uint64_t blockStand, bool nurWelten, bool nurLesend,
                       const base::StandKarte<follower::BlockBelegung>* blockKarte) {
  assert(!blockKarte || (&blockKarte->basis() == &blockOcc && blockKarte->stand() == blockStand));
  d_ = d;
  blockStand_ = blockStand;
  blockKarte_ = blockStand != 0 ? blockKarte : nullptr;
  nurWelten_ = nurWelten;
  nurLesend_ = nurLesend;
  karte_ = &karte;
  trainSt_ = &trainSt;
  blockOcc_ = &blockOcc;
  melderOcc_ = &melderOcc;
  quellen_ = std::move(quellen);
  geschlossen_.clear();
  gelesen_ = false;
  gebaut_ = false;
}

bool weltFuerAlle::blockGesetztBekannt() {
  lager_.gesetzt.clear();
  return blockKarte_ && lager_.blockStand != 0 &&
         blockKarte_->gesetztSeit(lager_.blockStand, lager_.gesetzt);
}

void weltFuerAlle::knotenVorladen() {
  const dispatchWorld& w = e_.welt;
  // In the order the moment walks them. The sources' map refills the previous world's
  // positions: the swap left them in q_. The occupancy only when it is walked.
  size_t i = 0;
  // The positions as well, unless the last moment kept the world's: they seldom change.
  const bool lagenLaden = !lager_.lagenGespart;
  if (lagenLaden) vorlauf_[i].vorladen(q_.turnoutPos);
  ++i;
  // The maps by train id only when the last moment refilled them: most moments keep them.
  if (!(lager_.platzGleich || lager_.nurBloeckeNeu) || !nurLesend_) {
    vorlauf_[i].vorladen(w.wendezug);
    vorlauf_[i + 1].vorladen(w.trainBlock);
  }
  i += 2;
  // Not when the entries written since serve instead of the walk.
  if (blockStand_ == 0 || (blockStand_ != lager_.blockStand && !blockGesetztBekannt()))
    vorlauf_[i].vorladen(*blockOcc_);
  ++i;
  // The occupied blocks and the bodies' names only when the last moment refilled them.
  if (!lager_.belegtGespart) {
    vorlauf_[i].vorladen(lager_.sensorBelegt);
    vorlauf_[i + 1].vorladen(w.blockOccupied);
  }
  i += 2;
  // The heads read each state's block and forward end, which lie beyond the lines loaded with
  // the node; the bodies its position, far into the record.
  vorlauf_[i++].vorladen(*trainSt_, [](const auto& e) { return &e.second.ForwardEnd; });
  vorlauf_[i++].vorladen(*trainSt_, [](const auto& e) { return &e.second.PosCm; });
  vorlauf_[i++].vorladen(w.nasen, [](const auto& e) { return &e.second.forwardEnd; });
  if (!lager_.koerperGespart) vorlauf_[i].vorladen(w.blockKoerper);
  ++i;
  if (lagenLaden) vorlauf_[i].vorladen(w.turnoutPos);
  ++i;
  assert(i == vorlauf_.size());
}

dispatchWorld* weltFuerAlle::bereiten(const std::string& train, zugStart& z) {
  if (!gelesen_) {
    // The loads run while the sources are read.
    knotenVorladen();
    q_.nurWelten = nurWelten_;
    // The filler writes over the last moment's list and says whether it stayed: a second list
    // to compare with would be one more cold record per train. A filler that cannot say has
    // the maps refilled.
    const bool gefuellt = lager_.ausPlatzGefuellt;
    lager_.ausPlatzGefuellt = false;
#ifndef NDEBUG
    const std::vector<follower::followerCandidate> vorher = q_.platziert;
#endif
    q_.platzWieVorher.reset();
    q_.neueBloecke.clear();
    q_.turnoutPosStand = 0;
    q_.lagenDa = lager_.behalten ? lager_.lagenStand : 0;
    quellen_(q_);
    lager_.platzGleich = gefuellt && q_.platzWieVorher.value_or(false);
    lager_.nurBloeckeNeu = gefuellt && q_.platzWieVorher == false && !q_.neueBloecke.empty();
#ifndef NDEBUG
    // Debug builds: what the filler said is what the comparison finds.
    assert(!q_.platzWieVorher || *q_.platzWieVorher == gleichePlatzListe(q_.platziert, vorher));
    assert(q_.neueBloecke.empty() || (q_.platzWieVorher == false &&
                                      gleichBisAufBloecke(q_.platziert, vorher, q_.neueBloecke)));
#endif
    // The order depends on the ids alone.
    if (!lager_.platzGleich && !lager_.nurBloeckeNeu)
      platzReiheOrdnen(lager_.platzReihe, q_.platziert);
#ifndef NDEBUG
    std::vector<size_t> reihe;
    platzReiheOrdnen(reihe, q_.platziert);
    assert(reihe == lager_.platzReihe);
#endif
    gelesen_ = true;
  }
  z = startVon(train, *trainSt_, q_.platziert, lager_.platzReihe);
  if (z.block.empty()) return nullptr;
  dispatchWorld& w = e_.welt;
  if (!gebaut_) {
    lager_.behalten = true;
    lager_.nurLesend = nurLesend_;
    gemeinsamBauen(d_, *karte_, *trainSt_, *blockOcc_, *melderOcc_, nullptr, {}, q_, w, lager_,
                   blockStand_, blockKarte_);
#ifndef NDEBUG
    occ_ = w.turnoutOccupied;
    koerper_ = w.turnoutKoerper;
#endif
    stromlos_ = w.stromlos;
    gebaut_ = true;
  } else {
    // The previous train's own tail goes; what the caller cleared comes back.
    if (!w.eigenesHeck.empty()) {
      eigenesHeckRaus(w);
      assert(w.turnoutOccupied == occ_ && w.turnoutKoerper == koerper_);
    }
    if (w.stromlos != stromlos_) w.stromlos = stromlos_;
  }
  heckEintragen(d_, train, z, w);
  return &w;
}

weltErgebnis* weltFuerAlle::fuer(const std::string& train) {
  // A moment of worlds alone may lack what the request reads.
  assert(!nurWelten_);
  zugStart z;
  if (!bereiten(train, z)) {
    leer_ = {};
    leer_.code = "train-not-placed";
    return &leer_;
  }
  e_.req = {};
  anfrageEintragen(d_, train, z, e_.req, &geschlossen_);
  e_.placed = true;
  return &e_;
}

dispatchWorld* weltFuerAlle::weltFuer(const std::string& train) {
  zugStart z;
  return bereiten(train, z);
}

}  // namespace talvor::fahrstrasse
