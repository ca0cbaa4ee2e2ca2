// nowSystem() for this test binary while the time library does not define it yet; a weak
// definition, so the library's own one takes over as soon as it exists.
#include <chrono>

#include "base/time.h"

namespace talvor::base {

[[gnu::weak]] Time nowSystem() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return Time::fromUnix(ns / 1'000'000'000, ns % 1'000'000'000);
}

}  // namespace talvor::base
