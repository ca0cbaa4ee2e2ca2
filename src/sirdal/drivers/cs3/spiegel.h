// The station status mirror's state: what the System frames and the GFP's measurements said,
// and the status last sent as an event.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/cs3/melder.h"
#include "sirdal/drivers/cs3/rahmen.h"

namespace talvor::sirdal::drivers::cs3 {

struct spiegelStand {
  bool bekannt = false;
  bool fahrstrom = false;
  bool kurzschluss = false;
  bool nothalt = false;
  std::map<uint8_t, KanalBeschreibung> kanaele{};
  std::map<uint8_t, int> rohwerte{};
  driver::ZentraleStatus gemeldet{};
  bool gemeldetGueltig = false;

  // Folds a System frame addressed to everybody or to this GFP; true when it said something.
  bool falteSystem(const Frame& f, uint32_t uid);
  // Whether the status changed enough to be sent, and the status.
  std::pair<bool, driver::ZentraleStatus> status();
  double wert(uint8_t kanal) const;
};

// The GFP's UID among the member answers within 2 s; 0 when only others answered.
base::Result<uint32_t> findeGFP(const base::Context& ctx, const base::Chan<Frame>& rahmen,
                                base::Clock& uhr);

}  // namespace talvor::sirdal::drivers::cs3
