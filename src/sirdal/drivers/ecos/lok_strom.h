// The locomotive event stream's pictures: what one stream has seen of each locomotive and of
// the station's status, and the events a line or block makes of them. Pure, so tests and the
// bench drive them directly; the stream task (lok_strom.cpp) owns them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/ecos/ecos.h"
#include "sirdal/drivers/ecos/protokoll.h"

namespace talvor::sirdal::drivers::ecos {

struct lokZustand {
  lokEintrag eintrag{};
  std::string dir = "forward";
  int64_t stufe = 0;
  std::map<int64_t, bool> fns{};

  // Takes dir, func, funcset and speedstep; other options are skipped.
  void falte(const Option& o);
  driver::LocoEvent speed(base::Time at) const;
  driver::LocoEvent function(int64_t nr, bool an, base::Time at) const;
  // The current state as events: "speed" when moving or reversed, "function" for each one on.
  std::vector<driver::LocoEvent> schnappschuss(base::Time at) const;
  // A live event line: what changed ("func" always reports).
  std::vector<driver::LocoEvent> uebersetze(const Zeile& z, base::Time at);
};

struct zentraleMelder {
  bool gemeldet = false;
  bool an = false;
  int64_t grenzeMA = 0;
  // A "zentrale" event when the block names a status that differs from the last reported.
  std::optional<driver::LocoEvent> falte(const Block& b, base::Time at);
};

}  // namespace talvor::sirdal::drivers::ecos
