/*
 * Reads the descriptor limit and lifts its soft value to the hard one; the result is read back, so
 * a refused change reports the old limit.
 */
#include <sys/resource.h>

#include "base/net/limits.h"

namespace talvor::net {

uint64_t descriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  return lim.rlim_cur == RLIM_INFINITY ? UINT64_MAX : lim.rlim_cur;
}

uint64_t raiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    // Failing leaves the old limit, which still works.
    (void)setrlimit(RLIMIT_NOFILE, &lim);
  }
  return descriptorLimit();
}

}  // namespace talvor::net
