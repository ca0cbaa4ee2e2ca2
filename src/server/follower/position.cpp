// A train's stored placement kept in step with the engine where it changes outside the tick
// (head position, forward end), the lookups the engine seeds its trains with, and the
// "placement" push. Each operation takes the central lock itself and pushes after releasing it;
// none waits for the disk: a change only asks for the delayed save.
#include <algorithm>

#include "server/follower/follower.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

// Works on the placements inside the project's train list and hands out copies, not pointers into
// it, so results stay usable once the lock is gone. The position writer neither saves nor pushes,
// but returns its copy to the caller. The turn does both after copying the changed placement under
// the lock, because the push locks again to work out Push. Callers must therefore not hold the
// central lock.
std::pair<std::optional<project::TrainPlacement>, bool> Follower::persistTrainPosCm(
    const std::string& train, double posCm) {
  if (train.empty()) return {std::nullopt, false};
  base::MutexLock lock(s_.mu);
  for (project::Train& t : s_.project.Trains) {
    if (t.ID != train || !t.Placement || t.Placement->BlockID.empty()) continue;
    t.Placement->PosCm = posCm;
    return {*t.Placement, true};
  }
  return {std::nullopt, false};
}

// Turns the stored train on the spot: the head moves to the old tail. An empty result does not
// prove that nothing changed: without a position or a train length the new end is still stored,
// saved and pushed, just with no head to report.
std::optional<verfolgung::kopfNachWende> Follower::persistTrainForwardEnd(
    const std::string& train, int64_t end, const follower::FahrKarte& topo) {
  if (train.empty() || (end != 0 && end != 1)) return std::nullopt;
  project::TrainPlacement kopie;
  std::optional<verfolgung::kopfNachWende> kopf;
  {
    base::MutexLock lock(s_.mu);
    project::Train* t = zugMit(s_.project, train);
    // Asking for the end already stored must do nothing; a second pass would shift the head by
    // another train length.
    if (!t || !t->Placement || t->Placement->BlockID.empty() || t->Placement->ForwardEnd == end)
      return std::nullopt;
    project::TrainPlacement& p = *t->Placement;
    p.ForwardEnd = end;
    // The train runs backward when its forward end is not the one in Orient: Orient 1 with end 0
    // does. Without Orient, Push can only be flipped.
    const bool rueckwaerts = p.Orient && end != *p.Orient;
    p.Push = p.Orient ? verbandSchiebt(*t, rueckwaerts) : !p.Push;
    p.HeadW.reset();
    if (p.PosCm && t->LenCm > 0) {
      // The head is now where the tail was, which may be the block behind.
      follower::followerTrainState vorher;
      vorher.BlockID = p.BlockID;
      vorher.PosCm = *p.PosCm;
      // p.ForwardEnd already holds the new end, so the state before the turn needs the opposite
      // one.
      vorher.ForwardEnd = 1 - end;
      kopf = verfolgung::kopfNachWendeAus(topo, vorher, s_.project.TurnoutPos, t->LenCm);
      if (!kopf->gefunden) {
        // A block without a length: the other end of the train, within the block's start.
        const double neu = end == 1 ? *p.PosCm + t->LenCm : *p.PosCm - t->LenCm;
        // With the head at 30 and a length of 120, turning to end 1 gives 150; turning to end 0
        // gives -90, which is held at 0.
        kopf = verfolgung::kopfNachWende{true, p.BlockID, std::max(neu, 0.0), end};
      }
      if (kopf->block != p.BlockID) {
        // Ends are numbered per block, so Orient is rewritten to keep its relation to the forward
        // end: with a new forward end of 0 it becomes 1 when running backward, else 0.
        if (p.Orient) p.Orient = rueckwaerts ? 1 - kopf->forwardEnd : kopf->forwardEnd;
        p.BlockID = kopf->block;
        p.FromBlock.clear();
        p.ForwardEnd = kopf->forwardEnd;
        p.Dir = kopf->forwardEnd == 1 ? 1 : -1;
      }
      p.PosCm = kopf->cm;
    }
    kopie = p;
  }
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  followerBroadcastPlacement(train, kopie);
  return kopf;
}

std::optional<int64_t> Follower::followerForwardEndAusNase(const std::string& train, int64_t dir) {
  if (train.empty()) return std::nullopt;
  base::MutexLock lock(s_.mu);
  const project::Train* t = zugMit(s_.project, train);
  if (!t || !t->Placement || !t->Placement->Orient) return std::nullopt;
  const int64_t orient = *t->Placement->Orient;
  if (orient != 0 && orient != 1) return std::nullopt;
  const bool leitRueck = !t->Locos.empty() && t->Locos.front().Rev;
  // Orient 1 with an unreversed lead loco gives end 1 for dir 1 and end 0 for dir -1; a reversed
  // lead loco swaps the two. A dir of 0 counts as forward.
  return leitRueck == (dir < 0) ? orient : 1 - orient;
}

bool Follower::trainLeadLocoRueckwaerts(const std::string& train) {
  if (train.empty()) return false;
  int64_t adresse = 0;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Train& t : s_.project.Trains) {
      if (t.ID != train || t.Locos.empty()) continue;
      for (const project::Loco& l : s_.project.Locos)
        if (l.ID == t.Locos.front().ID) adresse = l.Address;
      break;
    }
  }
  // Asked after the lock is released. An address of 0 means no lead loco was found, which reads as
  // not backward.
  return adresse > 0 && s_.lok().lastLocoDir(adresse) == "reverse";
}

platzSaat Follower::followerPlacementSeedVoll(const std::string& train) {
  platzSaat p;
  base::MutexLock lock(s_.mu);
  const project::Train* t = zugMit(s_.project, train);
  if (!t || !t->Placement || t->Placement->BlockID.empty()) return p;
  p.gefunden = true;
  p.block = t->Placement->BlockID;
  if (t->Placement->ForwardEnd && (*t->Placement->ForwardEnd == 0 || *t->Placement->ForwardEnd == 1))
    p.fwd = *t->Placement->ForwardEnd;
  // Tells a stored position of 0 from a missing one, as posCm is 0 for both.
  p.hatPos = t->Placement->PosCm.has_value();
  p.posCm = t->Placement->PosCm.value_or(0);
  p.lenCm = t->LenCm;
  return p;
}

std::vector<std::string> Follower::followerTrainsForAddr(int64_t adresse) {
  std::vector<std::string> ids;
  base::MutexLock lock(s_.mu);
  std::set<std::string> loks;
  for (const project::Loco& l : s_.project.Locos)
    if (l.Address == adresse) loks.insert(l.ID);
  if (loks.empty()) return ids;
  // Only the lead loco counts: a train carrying the address further back is not listed. Several
  // trains can match.
  for (const project::Train& t : s_.project.Trains)
    if (!t.Locos.empty() && loks.contains(t.Locos.front().ID)) ids.push_back(t.ID);
  return ids;
}

// Zero stands for an unknown train as well as for one without a length.
double Follower::trainLenCm(const std::string& train) {
  base::MutexLock lock(s_.mu);
  const project::Train* t = zugMit(s_.project, train);
  return t ? t->LenCm : 0;
}

void Follower::followerBroadcastPlacement(const std::string& train,
                                          const project::TrainPlacement& placement) {
  project::TrainPlacement kopie = placement;
  {
    base::ReadOnlyLock lock(s_.mu);
    // Push is worked out afresh from the stored train; if the train is gone, the caller's value
    // goes out unchanged.
    if (const project::Train* z = zugMit(s_.project, train))
      kopie.Push = follower::placementPushFuer(z, &kopie);
  }
  std::optional<json::Raw> t = glied(train);
  std::optional<json::Raw> p = glied(kopie);
  if (t && p) senden("placement", {{"train", std::move(*t)}, {"placement", std::move(*p)}});
}

}  // namespace talvor::server
