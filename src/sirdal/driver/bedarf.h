// Whether browsers want the command stations' measurements: set while at least one browser
// holds the station-demand stream open. Drivers that read measurements on demand ask it without
// any lock.
#pragma once

#include <atomic>

namespace talvor::sirdal::driver {

namespace detail {
inline std::atomic<bool> zentralenBedarf{false};
}  // namespace detail

inline bool zentralenBedarf() { return detail::zentralenBedarf.load(std::memory_order_relaxed); }
inline void zentralenBedarfSetzen(bool an) {
  detail::zentralenBedarf.store(an, std::memory_order_relaxed);
}

}  // namespace talvor::sirdal::driver
