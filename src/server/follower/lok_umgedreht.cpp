// Turned lead locomotives: a placement's orientation (the block end the train's front points to)
// follows the lead locomotive's turned flag, while the direction of travel stays.
#include "server/follower/follower.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

namespace {

bool leitLokGedreht(const project::Train& t) { return !t.Locos.empty() && t.Locos.front().Rev; }

}  // namespace

bool Follower::zugRueckwaertsVon(const std::string& train, bool lokRueckwaerts) {
  base::ReadOnlyLock lock(s_.mu);
  const project::Train* t = zugMit(s_.project, train);
  return t && !t->Locos.empty() ? lokRueckwaerts != leitLokGedreht(*t) : lokRueckwaerts;
}

bool Follower::umgedrehteLokAbgleichen(const std::string& train, const std::string& grund) {
  const bool rueck = trainLeadLocoRueckwaerts(train);
  std::string name;
  project::TrainPlacement kopie;
  int64_t o = 0;
  {
    base::MutexLock lock(s_.mu);
    project::Train* t = zugMit(s_.project, train);
    if (!t || !t->Placement || t->Placement->BlockID.empty() || !t->Placement->Orient) return false;
    project::TrainPlacement& p = *t->Placement;
    if (!p.ForwardEnd || (*p.ForwardEnd != 0 && *p.ForwardEnd != 1)) return false;
    o = rueck != leitLokGedreht(*t) ? 1 - *p.ForwardEnd : *p.ForwardEnd;
    if (o == *p.Orient) return false;
    p.Orient = o;
    p.Push = follower::placementPushFuer(t, &p);
    name = t->Name;
    kopie = p;
  }
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  followerBroadcastPlacement(train, kopie);
  s_.logf("%s: %s — die Fahrtrichtung bleibt, die Lok steht jetzt am anderen Zugende (Spitze zu "
          "Blockende %d).",
          name, grund, o);
  return true;
}

const project::TrainPlacement& Follower::umgedrehteLokVormerken(const project::Train* alt,
                                                                const project::Train* neu,
                                                                const project::TrainPlacement& p) {
  if (!alt || !neu || leitLokGedreht(*alt) == leitLokGedreht(*neu)) return p;
  // The save handler holds the central lock: the task waits for it and then works on the
  // project installed by the save. It belongs to the follower's group, so stop() joins it.
  tasks_.go([this, id = neu->ID](base::Context) { umgedrehteLokAbgleichen(id, "führende Lok umgedreht"); });
  return p;
}

void Follower::umgedrehteLokenAbgleichen(const std::string& grund) {
  std::vector<std::string> zuege;
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Train& t : s_.project.Trains)
      if (leitLokGedreht(t)) zuege.push_back(t.ID);
  }
  for (const std::string& id : zuege) umgedrehteLokAbgleichen(id, grund);
}

}  // namespace talvor::server
