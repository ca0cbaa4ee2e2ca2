/*
 * Builds the default driver list and hands it to the registry in one pass, so the order of the
 * push_back calls is the order of registration. Apart from that, MelderBus picks the addressing
 * rule for a device by its ProductID.
 */
#include "sirdal/drivers/setup.h"

#include <optional>

#include "sirdal/drivers/cs3/cs3.h"
#include "sirdal/drivers/ecos/ecos.h"
#include "sirdal/drivers/lenz/lenz.h"
#include "sirdal/drivers/ostrel/ostrel.h"
#include "sirdal/drivers/pravik/pravik.h"
#include "sirdal/drivers/s88/s88.h"
#include "sirdal/drivers/z21/melder.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers {

base::Result<void> alleRegistrieren(driver::Registry& reg,
                                    std::vector<std::shared_ptr<driver::Driver>> treiber) {
  std::optional<base::Error> erster;
  for (std::shared_ptr<driver::Driver>& d : treiber) {
    // The registry takes over the pointer, so the entry in `treiber` is empty afterwards.
    base::Result<void> r = reg.Register(std::move(d));
    // Keeps the first error and goes on: if the second and fifth drivers fail, the second's error
    // is returned and the others are still registered.
    if (!r && !erster) erster = r.error();
  }
  if (erster) return base::fail(*erster);
  return {};
}

base::Result<void> SetupDefault(driver::Registry& reg, driver::Requester requester) {
  // The drivers in their order; each is created here with `requester` where it needs one.
  std::vector<std::shared_ptr<driver::Driver>> treiber;
  treiber.push_back(ostrel::New(requester));
  treiber.push_back(s88::New(requester));  // 2
  treiber.push_back(pravik::New(requester));  // 3
  treiber.push_back(cs3::New());  // 4
  treiber.push_back(z21::New());  // 5
  treiber.push_back(lenz::New());  // 6
  treiber.push_back(ecos::New());  // 7
  return alleRegistrieren(reg, std::move(treiber));
}

std::optional<driver::MelderBusInfo> MelderBus(int64_t modul, int64_t kanal,
                                               const driver::Device& dev) {
  if (dev.ProductID == driver::kProduktZ21) return z21::MelderBus(modul, kanal, dev);
  // The ECoS rule needs the module number alone; `kanal` matters only for the Z21.
  if (dev.ProductID == driver::kProduktECoS) return ecos::MelderBus(modul, dev);
  return std::nullopt;
}

}  // namespace talvor::sirdal::drivers
