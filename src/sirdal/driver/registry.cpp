/*
 * Keeps the drivers in a map under one lock and answers each question with a copy, so callers go
 * on working after the lock is released.
 */
#include "sirdal/driver/registry.h"

#include "base/text_trim.h"

namespace talvor::sirdal::driver {

base::Result<void> Registry::Register(std::shared_ptr<Driver> driver) {
  if (!driver) return base::fail("Treiber-ID fehlt");
  std::string id(base::trimSpace(driver->ID()));
  if (id.empty()) return base::fail("Treiber-ID fehlt");
  base::MutexLock lock(mu_);
  // emplace never replaces an entry: with "cs3" present, a driver calling itself " cs3 " trims to
  // the same key, is refused, and stand_ does not move.
  if (!drivers_.emplace(std::move(id), std::move(driver)).second)
    return base::fail("Treiber-ID ist bereits registriert");
  ++stand_;
  return {};
}

uint64_t Registry::Stand() const {
  base::MutexLock lock(mu_);
  return stand_;
}

std::vector<std::shared_ptr<Driver>> Registry::DriversFor(const Device& dev) const {
  std::vector<std::shared_ptr<Driver>> aus;
  base::MutexLock lock(mu_);
  // The map is ordered by id, which is the answer's order.
  for (const auto& [_, d] : drivers_)
    if (d->Supports(dev)) aus.push_back(d);
  return aus;
}

std::vector<std::string> Registry::IDs() const {
  std::vector<std::string> aus;
  base::MutexLock lock(mu_);
  for (const auto& [id, _] : drivers_) aus.push_back(id);
  return aus;
}

}  // namespace talvor::sirdal::driver
