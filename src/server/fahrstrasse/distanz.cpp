/*
 * Both getters read shared state under the server's read lock; a denominator of 87 gives a buffer
 * of about 4.02 cm.
 */
#include "base/mutex.h"
#include "server/follower/follower.h"

namespace talvor::server {

double Follower::safeDistCmSnapshot() {
  base::ReadOnlyLock lock(s_.mu);
  return followerSafeDistCm_;
}

double Follower::saegePuffer() {
  base::ReadOnlyLock lock(s_.mu);
  return 350.0 / nennerFuerSpur(s_.project.TrackPlan.Model);
}

}  // namespace talvor::server
