// The default driver set-up: creates the hardware drivers with their starting settings and
// registers them in their fixed order (ostrel, s88, pravik, cs3, z21, lenz, ecos). Each driver
// joins the list with its own folder.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "sirdal/driver/registry.h"

namespace talvor::sirdal::drivers {

// Registers every default driver; the first registration's error, if any, is the answer, and
// a failed registration does not keep the later drivers out.
base::Result<void> SetupDefault(driver::Registry& reg, driver::Requester requester);

// Registers every driver in order and answers the first error.
base::Result<void> alleRegistrieren(driver::Registry& reg,
                                    std::vector<std::shared_ptr<driver::Driver>> treiber);

// On which bus of its command station a sensor address lies: the Z21's rule for type 122;
// nothing for every other device.
std::optional<driver::MelderBusInfo> MelderBus(int64_t modul, int64_t kanal,
                                               const driver::Device& dev);

}  // namespace talvor::sirdal::drivers
