// The vehicle extent of the project's trains: for block entry, the position events, the live
// state's "vorlauf" and the RailCom placement.
#include <algorithm>

#include "server/follower/follower.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

namespace {

// The overhang of a vehicle at its front or rear end, ignoring turned flags and reporting.
double ueberhangLocked(const project::File& f, const std::string& id, bool vorn) {
  // Locos are searched before wagons, so an id present in both lists resolves to the loco. A
  // negative offset counts as 0, and so does an unknown id.
  for (const project::Loco& l : f.Locos)
    if (l.ID == id) return std::max(0.0, vorn ? l.FrontOffset : l.RearOffset);
  for (const project::Wagon& w : f.Wagons)
    if (w.ID == id) return std::max(0.0, vorn ? w.FrontOffset : w.RearOffset);
  return 0;
}

}  // namespace

void Follower::zustandErgaenzen(Zustand& zustand) {
  zustand.liveErgaenzer.push_back([this](LiveResponse& l) {
    s_.mu.assertHeld();
    std::map<std::string, follower::VorlaufInfo> v = vorlaufSnapshotLocked();
    // With no train of known extent the field stays as it was, and the same holds when encoding
    // fails.
    if (v.empty()) return;
    if (base::Result<std::string> k = json::marshal(json::Map<std::string, follower::VorlaufInfo>(std::move(v))))
      l.vorlauf = json::Raw(std::move(*k));
  });
}

follower::zugAusdehnung Follower::zugAusdehnungLocked(const std::string& train, bool rueckwaerts) {
  const project::Train* t = zugMit(s_.project, train);
  if (!t) return {};
  return follower::zugAusdehnungFuer(t, s_.project.Locos, s_.project.Wagons, rueckwaerts);
}

void Follower::vorlaufStempelnLocked(follower::FollowerEvent& ev, bool rueckwaerts) {
  if (ev.Train.empty()) return;
  const follower::zugAusdehnung a = zugAusdehnungLocked(ev.Train, rueckwaerts);
  // An event whose train has no known extent keeps the blind lengths it came with.
  if (!a.bekannt) return;
  ev.BlindVornCm = a.blindVornCm;
  ev.BlindHintenCm = a.blindHintenCm;
}

// Takes the read lock itself; a caller already holding s_.mu uses vorlaufStempelnLocked.
void Follower::vorlaufStempeln(follower::FollowerEvent& ev, bool rueckwaerts) {
  base::ReadOnlyLock lock(s_.mu);
  vorlaufStempelnLocked(ev, rueckwaerts);
}

std::map<std::string, follower::VorlaufInfo> Follower::vorlaufSnapshotLocked() {
  std::map<std::string, follower::VorlaufInfo> r;
  for (const project::Train& t : s_.project.Trains) {
    if (!t.Placement || t.Placement->BlockID.empty()) continue;
    const project::TrainPlacement& p = *t.Placement;
    // A placement without a forward end is passed on as -1.
    const bool rueck = follower::reihungRueckwaerts(p, p.ForwardEnd.value_or(-1));
    const follower::zugAusdehnung a =
        follower::zugAusdehnungFuer(&t, s_.project.Locos, s_.project.Wagons, rueck);
    if (!a.bekannt) continue;
    r[t.ID] = follower::VorlaufInfo{a.blindVornCm, a.achsLenCm, a.blindHintenCm,
                                    follower::placementPushFuer(&t, &p)};
  }
  return r;
}

double Follower::zugAchsLaengeCm(const std::string& train) {
  base::ReadOnlyLock lock(s_.mu);
  if (const follower::zugAusdehnung a = zugAusdehnungLocked(train, false); a.bekannt)
    return a.achsLenCm;
  const project::Train* t = nullptr;
  // Fallback for a train whose extent is unknown: its entered total length, if positive, otherwise
  // the result is 0.
  for (const project::Train& z : s_.project.Trains)
    if (z.ID == train && z.LenCm > 0) {
      t = &z;
      break;
    }
  if (!t) return 0;
  const std::vector<std::string> reihung = follower::zugReihung(*t);
  if (reihung.empty()) return t->LenCm;
  // Takes off the first vehicle's front overhang and the last one's rear overhang: 120 cm with
  // overhangs of 5 and 7 gives 108. If the overhangs use up the length, as in 10 - 6 - 6 = -2, the
  // full 10 is returned, so a positive entered length never yields zero or less.
  const double w = t->LenCm - ueberhangLocked(s_.project, reihung.front(), true) -
                   ueberhangLocked(s_.project, reihung.back(), false);
  return w > 0 ? w : t->LenCm;
}

}  // namespace talvor::server
