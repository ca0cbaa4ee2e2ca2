/*
 * Decides whether a train stops at a block by narrowing a station pointer step by step, where null
 * means no stop. First the block must be a stop track, then the class must stop there, and last
 * the train's draw may let it pass. Home block and home run loosen the class step, and the home
 * block skips the draw. The stations returned belong to the map passed in and live only as long as
 * its records do. A separate calculation finds the class's own stop point in the last block of a
 * route.
 */
#include "automatik/halt.h"

#include <algorithm>
#include <cmath>

namespace talvor::automatik {

namespace {

Station gelistet(const stationMap* m, const std::string& block) {
  if (m == nullptr) return nullptr;
  auto it = m->find(block);
  return it == m->end() ? nullptr : it->second.get();
}

// `notfalls` widens the search to the through tracks that the parser filed as second choice.
Station haltGleis(const stationMap* m, const std::string& block, bool notfalls) {
  Station st = gelistet(m, block);
  if (st == nullptr) return nullptr;
  if (st->Halt.contains(block)) return st;
  if (notfalls && st->HaltNotfalls.contains(block)) return st;
  return nullptr;
}

// The order of the tests is the rule: mode "stop" beats a class lock, a lock beats a class dwell,
// and only then does the station's default decide. An empty class skips the middle two.
bool gattungHaelt(const followerStation& st, const std::string& gattung) {
  if (st.Mode == "stop") return true;
  if (!gattung.empty() && st.GattSperr.contains(gattung)) return false;
  if (!gattung.empty()) {
    auto it = st.GattDwellS.find(gattung);
    if (it != st.GattDwellS.end() && it->second > 0) return true;
  }
  return !st.VorgabeOhneHalt;
}

Station nachGattung(Station st, const std::string& gattung) {
  return st != nullptr && gattungHaelt(*st, gattung) ? st : nullptr;
}

Station zugHaltAuf(const stationMap* m, const std::string& block, const zugHalt& z, bool notfalls) {
  // The class may come back empty at home, and the same value must feed both the class test and
  // the draw.
  const std::string g = haltGattungFuer(m, block, z);
  return wurfLaesst(z, nachGattung(haltGleis(m, block, notfalls), g), block, g);
}

// Where the class stops in a block entered at `ende`, counted from end 0.
double haltStelle(const follower::FollowerBlock& b, int64_t ende) {
  // Both brake points count from the end of entry, so the reverse one is mirrored: in a block of
  // 200 cm, 150 from end 1 lies at 50. Without a brake point the far end is used, 200 or 0.
  if (ende == 0) return b.BrakeCm ? *b.BrakeCm : b.CmLen;
  return b.BrakeCmRev ? b.CmLen - *b.BrakeCmRev : 0;
}

}  // namespace

double haltProzent(const followerStation* st, const std::string& gattung) {
  if (st == nullptr || gattung.empty() || st->Mode == "stop" || st->Schatten || !st->GattHaltP)
    return 100;
  auto it = st->GattHaltP->find(gattung);
  return it == st->GattHaltP->end() ? 100 : static_cast<double>(it->second);
}

Station stationHaltBlock(const stationMap* m, const std::string& block) {
  return haltGleis(m, block, false);
}
Station stationHaltErlaubt(const stationMap* m, const std::string& block) {
  return haltGleis(m, block, true);
}
Station stationHaltBlockFuer(const stationMap* m, const std::string& block,
                             const std::string& gattung) {
  return nachGattung(haltGleis(m, block, false), gattung);
}
Station stationHaltErlaubtFuer(const stationMap* m, const std::string& block,
                               const std::string& gattung) {
  return nachGattung(haltGleis(m, block, true), gattung);
}
Station zugHaltBlock(const stationMap* m, const std::string& block, const zugHalt& z) {
  return zugHaltAuf(m, block, z, false);
}
Station zugHaltErlaubt(const stationMap* m, const std::string& block, const zugHalt& z) {
  return zugHaltAuf(m, block, z, true);
}

std::string haltGattungFuer(const stationMap* m, const std::string& block, const zugHalt& z) {
  // Away from home and not on a home run the class applies unchanged. The test for an empty home
  // keeps an empty block name from matching it.
  if (!z.heimfahrt && (z.heimat.empty() || block != z.heimat)) return z.gattung;
  // At home or going home a class lock or a missing class dwell keeps no train from stopping.
  Station st = gelistet(m, block);
  // The class is kept where it stops anyway, so its own dwell and stop percentage can still apply.
  if (st != nullptr && gattungHaelt(*st, z.gattung)) return z.gattung;
  // An empty class gets round lock and class dwell, yet a station whose default is no stop still
  // does not stop the train.
  return "";
}

Station wurfLaesst(const zugHalt& z, Station st, const std::string& block,
                   const std::string& gattung) {
  // Without a station there is nothing to draw for, so the draw is asked only once track and class
  // both allow a stop.
  if (st == nullptr || !z.wurf) return st;
  if (block == z.heimat) return st;
  return z.wurf(*st, gattung) ? nullptr : st;
}

Station ankunftBahnhof(const stationMap* m, const std::string& block, const zugHalt& z,
                       bool nurHalt, bool rueckfall) {
  if (Station st = nurHalt ? zugHaltBlock(m, block, z) : zugHaltErlaubt(m, block, z)) return st;
  if (!rueckfall) return nullptr;
  // The fall-back keeps the caller's choice of tracks and drops only the class test and the draw.
  Station st = haltGleis(m, block, !nurHalt);
  if (st == nullptr) return nullptr;
  if (auto it = st->GattDwellS.find(z.gattung); it != st->GattDwellS.end() && it->second > 0)
    return st;
  return st->DwellS > 0 ? st : nullptr;
}

bool abstellgleis(const followerStation& st, const std::string& block) {
  return st.Schatten && st.Blocks.contains(block) && !st.Through.contains(block);
}

bool roamHaeltHierZug(const stationMap* m, const std::string& block, const std::string& ziel,
                      const zugHalt& z) {
  if (block.empty()) return false;
  if (zugHaltBlock(m, block, z) != nullptr) return true;
  // On the way only a regular stop track counts; second-choice and storage tracks hold the train
  // only when the block is its target.
  if (block != ziel) return false;
  if (zugHaltErlaubt(m, block, z) != nullptr) return true;
  Station st = gelistet(m, block);
  return st != nullptr && abstellgleis(*st, block);
}

halteplatz zielHalteplatzZug(const stationMap* m, const std::string& block, const zugHalt& z) {
  if (m == nullptr) return {};
  Station st = gelistet(m, block);
  // Storage tracks are tested first, because the parser gives a shadow station no stop tracks
  // outside mode "stop". Neither class nor draw is asked here.
  if (st != nullptr && st->Schatten && st->Mode != "durchfahrt" && !st->Through.contains(block))
    return {st, false, true};
  if (Station h = zugHaltErlaubt(m, block, z)) return {h, !h->Through.contains(block), false};
  return {};
}

follower::gattungHalt gattungHaltNeu(const follower::FahrKarte& karte,
                                     const std::vector<follower::routeHop>& hops,
                                     const std::string& gattung) {
  follower::gattungHalt r;
  r.gattung = gattung;
  if (gattung.empty() || hops.empty()) return r;
  const follower::routeHop& letzter = hops.back();
  auto it = karte.find(letzter.Block);
  if (it == karte.end() || it->second.CmLen <= 0) return r;
  const follower::FollowerBlock& b = it->second;
  const follower::BlockHalt h = follower::haltFuer(b, gattung);
  // Equal brake points in both directions mean the class has no stop point of its own, so the view
  // for the class need not be built.
  if (h.BrakeCm == b.BrakeCm && h.BrakeCmRev == b.BrakeCmRev) return r;
  const follower::FollowerBlock sicht = follower::blkFuer(b, gattung);
  const double eigen = haltStelle(b, letzter.ToEnd);
  const double klasse = haltStelle(sicht, letzter.ToEnd);
  // The class may differ only in the opposite direction, which does not matter for this route.
  if (klasse == eigen) return r;
  r.block = letzter.Block;
  r.toEnd = letzter.ToEnd;
  const double ende = letzter.ToEnd == 0 ? 0 : b.CmLen;
  // Turns the position back into a distance from the end of entry: entered at end 1 of 200 cm with
  // the stop at 50, it is 150. The lower bound of 0.1 keeps the distance above zero.
  r.cm = std::max(std::abs(klasse - ende), 0.1);
  return r;
}

}  // namespace talvor::automatik
