#include "follower/lauf.h"

namespace talvor::follower {

// The sensor information, the shadow-station memory and the watches join here with their
// areas; every map starts empty.
followerLauf neuerFollowerLauf() { return followerLauf{}; }

void goOrder::markCommanded(int64_t step, base::Time now) {
  if (step > Commanded) LastUpAt = now;
  if (step < Commanded) LastDownAt = now;
  Commanded = step;
  Acked = false;
  AckBy = now.add(std::chrono::seconds(4));
}

}  // namespace talvor::follower
