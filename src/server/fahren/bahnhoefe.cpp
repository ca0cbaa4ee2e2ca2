/*
 * Serves station lookups by block from a table parsed out of the project and shared as a constant
 * map, and wakes stored trains. Methods ending in Locked need the central lock already held; the
 * others that touch project or cache take it themselves.
 */
#include "server/fahren/bahnhoefe.h"

#include <optional>

#include "base/mutex.h"
#include "project/zug.h"
#include "server/follower/follower.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

Bahnhoefe::Bahnhoefe(Server& s) : s_(s) {}

std::shared_ptr<const stationMap> Bahnhoefe::stationsByBlockLocked() {
  s_.mu.assertHeld();
  s_.projektLauf().zentralGehalten();
  const uint64_t id = s_.projektLauf().projektIdentitaetLocked();
  // Both tests are needed: after a forget the identity may still be 7 as before, and only the null
  // pointer forces the rebuild.
  if (cache_ && cacheFuer_ == id) return cache_;
  cache_ = std::make_shared<const stationMap>(
      automatik::stationMapAus(automatik::parseFollowerStations(s_.project.Stations)));
  cacheFuer_ = id;
  ++aufbauten_;
  return cache_;
}

std::shared_ptr<const stationMap> Bahnhoefe::stationsByBlock() {
  // The table is derived from the project and kept by its identity: building it changes
  // nothing the lock's change count stands for.
  base::ReadOnlyLock lock(s_.mu);
  return stationsByBlockLocked();
}

void Bahnhoefe::stationsVergessenLocked() {
  s_.mu.assertHeld();
  // Drops only this reference; a caller still holding the old table keeps it alive.
  cache_.reset();
}

uint64_t Bahnhoefe::aufbauten() {
  base::MutexLock lock(s_.mu);
  return aufbauten_;
}

std::set<std::string> Bahnhoefe::stationClosedForLocked(const std::string& gattung) {
  return automatik::stationClosedAus(*stationsByBlockLocked(), gattung);
}

std::set<std::string> Bahnhoefe::stationClosedFor(const std::string& gattung) {
  std::shared_ptr<const stationMap> m = stationsByBlock();
  // Filters after the lock is released, on the table `m` keeps alive.
  return automatik::stationClosedAus(*m, gattung);
}

std::string Bahnhoefe::trainGattung(const std::string& train) {
  base::MutexLock lock(s_.mu);
  const project::Train* t = project::zugMit(s_.project, train);
  // An unknown train and one without a class both give an empty text.
  return t == nullptr ? std::string() : t->Gattung;
}

double Bahnhoefe::stationDwell(const followerStation* st, const std::string& gattung) {
  return automatik::stationDwellFor(st, gattung, s_.zufall());
}

void Bahnhoefe::wakeTrain(const std::string& train) {
  if (train.empty()) return;
  // Copied under the lock for the broadcast after it; stays empty when the train was not stored,
  // so a repeated call saves and sends nothing.
  std::optional<project::TrainPlacement> geweckt;
  {
    base::MutexLock lock(s_.mu);
    for (project::Train& t : s_.project.Trains) {
      if (t.ID != train || !t.Placement) continue;
      if (t.Placement->ParkedAt != 0) {
        t.Placement->ParkedAt = 0;
        geweckt = *t.Placement;
      }
      break;
    }
  }
  if (!geweckt) return;
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  s_.follower().followerBroadcastPlacement(train, *geweckt);
  s_.logf("🌑 %s geweckt (eingelagert → fährt wieder).", train);
}

}  // namespace talvor::server
