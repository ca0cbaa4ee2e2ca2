#include "follower/lauf.h"

namespace talvor::follower {

// The sensor information, the shadow-station memory and the watches join here with their
// areas; every map starts empty.
followerLauf neuerFollowerLauf() { return followerLauf{}; }

}  // namespace talvor::follower
