#include "follower/strasse.h"

#include <algorithm>

namespace talvor::follower {

int64_t hopIndex(const heldRoute* route, const std::string& block) {
  if (!route) return -2;
  const auto n = static_cast<int64_t>(route->hops.size());
  for (int64_t i = std::max<int64_t>(route->releasedTo + 1, 0); i < n; ++i)
    if (route->hops[static_cast<size_t>(i)].Block == block) return i;
  if (route->from == block) return -1;
  for (int64_t i = 0; i <= route->releasedTo && i < n; ++i)
    if (route->hops[static_cast<size_t>(i)].Block == block) return i;
  return -2;
}

int64_t nextConfirmedHopIdx(const heldRoute* route, const std::string& block) {
  if (!route) return -1;
  const auto n = static_cast<int64_t>(route->hops.size());
  int64_t kopf = route->headHop;
  const bool kopfGilt = kopf == -1 || (kopf >= 0 && kopf < n &&
                                       route->hops[static_cast<size_t>(kopf)].Block == block);
  if (!kopfGilt) kopf = hopIndex(route, block);
  if (kopf < -1) return -1;
  const int64_t i = kopf + 1;
  return i <= route->confirmedTo && i < n ? i : -1;
}

double connCmToNextConfirmedCm(const heldRoute* route, const std::string& block) {
  const int64_t i = nextConfirmedHopIdx(route, block);
  if (i < 0) return 0;
  return std::max(0.0, route->hops[static_cast<size_t>(i)].ConnCm);
}

}  // namespace talvor::follower
