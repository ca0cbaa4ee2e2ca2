// The registry of the running system's drivers by id, and the capability look-ups.
//
// DriversFor(device) gives every driver whose Supports(device) is true, sorted by ID; a look-up
// gives the first of them that offers its capability, or null (also with no registry). The
// registry has a readers-writer lock of its own; Supports is called while it is held, so it
// must not call back into the registry. The server replaces its registry as a whole; a caller
// that took the old one finishes on it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "sirdal/driver/driver.h"

namespace talvor::sirdal::driver {

// The registry's lock: taken without the server's central lock, before the drivers' own locks.
inline constexpr int kRangTreiberRegistry = 500;

class Registry {
 public:
  // Adds a driver under its trimmed ID(): "Treiber-ID fehlt" for none or a blank id,
  // "Treiber-ID ist bereits registriert" for a taken one (the registry stays unchanged).
  base::Result<void> Register(std::shared_ptr<Driver> driver) TALVOR_EXCLUDES(mu_);
  std::vector<std::shared_ptr<Driver>> DriversFor(const Device& dev) const TALVOR_EXCLUDES(mu_);
  std::vector<std::string> IDs() const TALVOR_EXCLUDES(mu_);
  // How many drivers were registered: a match kept by a caller holds while this stands.
  uint64_t Stand() const TALVOR_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_{"treiberRegistry.mu", kRangTreiberRegistry};
  std::map<std::string, std::shared_ptr<Driver>> drivers_ TALVOR_GUARDED_BY(mu_);
  uint64_t stand_ TALVOR_GUARDED_BY(mu_) = 0;
};

// The first driver serving `dev` that offers Cap; null when none does or there is no registry.
template <class Cap>
std::shared_ptr<Cap> erstesMit(const Registry* reg, const Device& dev) {
  if (!reg) return nullptr;
  for (const std::shared_ptr<Driver>& d : reg->DriversFor(dev))
    if (std::shared_ptr<Cap> c = faehigkeit<Cap>(d)) return c;
  return nullptr;
}

#define TALVOR_MATCH(name, Cap)                                              \
  inline std::shared_ptr<Cap> name(const Registry* reg, const Device& dev) { \
    return erstesMit<Cap>(reg, dev);                                         \
  }
TALVOR_MATCH(MatchLoco, LocoController)
TALVOR_MATCH(MatchAccessory, AccessoryController)
TALVOR_MATCH(MatchTrackPower, TrackPowerController)
TALVOR_MATCH(MatchCVProgrammer, CVProgrammer)
TALVOR_MATCH(MatchCVSelfProgrammer, CVSelfProgrammer)
TALVOR_MATCH(MatchCVResponder, CVResponder)
TALVOR_MATCH(MatchDeviceConfigurator, DeviceConfigurator)
TALVOR_MATCH(MatchLocoInfoProber, LocoInfoProber)
TALVOR_MATCH(MatchAccessoryCVProgrammer, AccessoryCVProgrammer)
TALVOR_MATCH(MatchMfxBinder, MfxBinder)
TALVOR_MATCH(MatchMfxConfigReader, MfxConfigReader)
TALVOR_MATCH(MatchMfxConfigJobReader, MfxConfigJobReader)
TALVOR_MATCH(MatchMfxConfigWriter, MfxConfigWriter)
TALVOR_MATCH(MatchMfxLogicalWriter, MfxLogicalWriter)
TALVOR_MATCH(MatchAnalog, AnalogQuelle)
#undef TALVOR_MATCH

}  // namespace talvor::sirdal::driver
